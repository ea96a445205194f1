// The label printer's status paths against the fake printer on loopback: the "^cp"
// answer decoded in both text columns (label and mobile label printers), the status
// texts, the alarm of the old "checkStatus", the unsolicited status bytes of
// "ReadStatus" with its count and time-out, stale and split answers, a printer that
// never answers "^cu", and a port that goes off-line in the middle of a job.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "devices/ports/CPortInterface.h"
#include "devices/ports/CPortListMng.h"
#include "printing/controller/CLabelPrinterController.h"
#include "printing/tests/LabelOnFakePrinter.h"
#include "printing/controller/CPrinterAlarm.h"
#include "printing/tests/ScriptedNetPort.h"
#include "tests/support/FakePrinter.h"

// fontconfig keeps its configuration caches until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// A label printer (detail type 14) and a mobile label printer (detail type 70).
const char* const kLabelModel = "DWK-PA730F";
const char* const kMobileModel = "VKM-L210";

std::string Str(const XStringA& s) { return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength()); }

std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

int Count(const std::string& text, const std::string& piece)
{
    int n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++n;
    return n;
}

class LabelStatus : public LabelOnFakePrinterTest {
protected:
    CLabelPrinter& Printer() { return controller->GetPrinter(); }
    // The next "^cp" is answered with these bytes (once).
    void AnswerCP(const std::string& answer) { printer.AddRule(FakePrinter::Rule{"^cp\r\n", {answer}, 0, true}); }
    int ReadStatus(int timeoutMs, int count, std::string& text)
    {
        XStringA status;
        const int r = Old("ReadStatus", {std::to_string(timeoutMs), std::to_string(count)}, status);
        text = Str(status);
        return r;
    }
    // Waits (on the port's own event) until at least count received bytes are queued.
    bool WaitQueued(int count)
    {
        return CPortListMng::GetInstance()->WaitReadAvailable(Printer().GetPortId(), 0, count, 5000) >= count;
    }
    // The printer stops answering the port's echo check: the port goes off-line
    // (needs a port made by scripted::ScopedFactory).
    bool TakeOffline()
    {
        scripted::ScopedFactory::SetPingAnswers(false);
        CPortListMng::GetInstance()->WaitReadAvailable(Printer().GetPortId(), 0, 1 << 30, 10000, true);
        return !Printer().IsReady();
    }
};

// ---- "^cp" decoding ---------------------------------------------------------------------

struct CPCase {
    std::string answer;
    int code;
    const char* labelText;   // detail type 1x
    const char* mobileText;  // every other detail type
};

const CPCase kCPCases[] = {
    {Bytes({0x00, 0x00}), 0, "No Error", "No Error"},
    {Bytes({0x80, 0x00}), 1, "Paper Empty", "Paper Empty"},
    {Bytes({0x40, 0x00}), 2, "Cover Open", "Cover Open"},
    {Bytes({0x20, 0x00}), 3, "Cutter jam", "Motor overheat"},
    {Bytes({0x10, 0x00}), 4, "Thermal Head(TPH) overheat", "Thermal Head(TPH) overheat"},
    {Bytes({0x08, 0x00}), 5, "Gap detection Error (Auto-sensing failure)",
     "Gap detection Error (Auto-sensing failure)"},
    {Bytes({0x04, 0x00}), 6, "Ribbon end", "Board overheat"},
    // Bits 1 and 0 name a text but leave the code to the second byte.
    {Bytes({0x02, 0x00}), 0, "Unknown error", "Wait for paper to be taken"},
    {Bytes({0x01, 0x00}), 0, "Unknown error", "Unknown error"},
    {Bytes({0x03, 0x20}), 13, "Unknown error", "Wait for paper to be taken"},
    {Bytes({0x01, 0x80}), 9, "Unknown error", "Unknown error"},
    // Several bits: the highest one decides text and code.
    {Bytes({0x84, 0x00}), 1, "Paper Empty", "Paper Empty"},
    {Bytes({0x26, 0x00}), 3, "Cutter jam", "Motor overheat"},
    {Bytes({0x06, 0x00}), 6, "Ribbon end", "Board overheat"},
    {Bytes({0x7F, 0x00}), 2, "Cover Open", "Cover Open"},
    // The second byte only counts when bits 7 to 2 of the first are clear.
    {Bytes({0x10, 0xC0}), 4, "Thermal Head(TPH) overheat", "Thermal Head(TPH) overheat"},
    {Bytes({0x00, 0x80}), 9, "No Error", "No Error"},
    {Bytes({0x00, 0x40}), 9, "No Error", "No Error"},
    {Bytes({0x00, 0xA0}), 9, "No Error", "No Error"},
    {Bytes({0x00, 0x20}), 13, "No Error", "No Error"},
    {Bytes({0x00, 0x1F}), 0, "No Error", "No Error"},
};

class CPAnswer : public LabelStatus, public ::testing::WithParamInterface<const char*> {};

TEST_P(CPAnswer, GivesTheCodeAndTheTextOfTheModelsColumn)
{
    const bool mobile = std::string(GetParam()) == kMobileModel;
    Make(GetParam());
    ASSERT_TRUE(controller->Connect());
    for (const CPCase& c : kCPCases) {
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        AnswerCP(c.answer);
        EXPECT_EQ(Printer().CheckStatus(), c.code);
        EXPECT_EQ(Str(Printer().GetLastStatusText()), mobile ? c.mobileText : c.labelText);
    }
    // No answer: 99, and the text of the last answer stays.
    EXPECT_EQ(Printer().CheckStatus(), CLabelPrinter::kStatusNoAnswer);
    EXPECT_EQ(Str(Printer().GetLastStatusText()), "No Error");
    // Disconnecting forgets it.
    controller->Disconnect();
    EXPECT_EQ(Str(Printer().GetLastStatusText()), "");
}

INSTANTIATE_TEST_SUITE_P(Label, CPAnswer, ::testing::Values(kLabelModel, kMobileModel));

TEST_F(LabelStatus, StaleSplitAndShortAnswersToCP)
{
    Make(kLabelModel);
    ASSERT_TRUE(controller->Connect());
    // A byte the printer sent before the query is not part of the answer.
    ASSERT_TRUE(printer.Send(Bytes({0x80})));
    ASSERT_TRUE(WaitQueued(1));
    AnswerCP(Bytes({0x00, 0x00}));
    EXPECT_EQ(New("checkLabelStatus"), 2);
    EXPECT_EQ(Str(Printer().GetLastStatusText()), "No Error");
    // An answer that comes in two parts is still one answer.
    printer.AddRule(FakePrinter::Rule{"^cp\r\n", {Bytes({0x84}), Bytes({0x00})}, 300, true});
    EXPECT_EQ(New("checkLabelStatus"), 11);
    // One byte only: the query is sent again and the second answer counts alone.
    AnswerCP(Bytes({0x40}));
    AnswerCP(Bytes({0x00, 0x20}));
    EXPECT_EQ(New("checkLabelStatusV2"), 17);
    // One query each for the first two, two for the short answer.
    const std::string sent = printer.ReceivedWithoutNulls();
    EXPECT_EQ(Count(sent, "^cp\r\n"), 4) << sent;
}

// ---- status texts and the "checkStatus" alarm ------------------------------------------

TEST(LabelStatusText, NamesStatusAndConnectCodes)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {0, "No Error"},
        {1, "Paper Empty"},
        {2, "Cover Open"},
        {3, "Cutter jammed"},
        {4, "Thermal Head(TPH) overheat"},
        {5, "Gap detection Error (Auto-sensing failure)"},
        {6, "Ribbon End"},
        {71, "Port open error"},
        {72, "Unknown (or Not supported) printer name"},
        {7, "Unknown error"},
        {9, "Unknown error"},
        {13, "Unknown error"},
        {70, "Unknown error"},
        {73, "Unknown error"},
        {99, "Unknown error"},
        {100, "Unknown error"},
        {-1, "Unknown error"},
    };
    for (const auto& c : cases) EXPECT_EQ(Str(CLabelPrinterController::LabelStatusText(c.code)), c.text) << c.code;
}

struct AlarmCase {
    std::string answer;  // empty: no answer at all
    const char* alarm;   // null: success without an alarm
};

const AlarmCase kAlarmCases[] = {
    {Bytes({0x00, 0x00}), nullptr},
    {Bytes({0x02, 0x00}), nullptr},
    {Bytes({0x01, 0x00}), nullptr},
    {Bytes({0x80, 0x00}), "Paper Empty"},
    {Bytes({0x40, 0x00}), "Cover Open"},
    // The alarm names the code, not the answer's status text.
    {Bytes({0x20, 0x00}), "Cutter jammed"},
    {Bytes({0x10, 0x00}), "Thermal Head(TPH) overheat"},
    {Bytes({0x08, 0x00}), "Gap detection Error (Auto-sensing failure)"},
    {Bytes({0x04, 0x00}), "Ribbon End"},
    {Bytes({0x00, 0x80}), "Unknown error"},
    {Bytes({0x00, 0x20}), "Unknown error"},
    {"", "Unknown error"},
};

class CheckStatusAlarm : public LabelStatus, public ::testing::WithParamInterface<const char*> {};

TEST_P(CheckStatusAlarm, NamesThePrinterAndTheStatus)
{
    Make(GetParam());
    ASSERT_TRUE(controller->Connect());
    for (const AlarmCase& c : kAlarmCases) {
        SCOPED_TRACE(::testing::PrintToString(c.answer));
        alarms->Clear();
        if (!c.answer.empty()) AnswerCP(c.answer);
        XStringA status("untouched");
        EXPECT_EQ(Old("checkStatus", {}, status, "Dock 3"), c.alarm ? 3 : 2);
        EXPECT_EQ(Str(status), "untouched");
        const auto shown = alarms->Alarms();
        if (c.alarm == nullptr) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(Str(shown[0].title), "Dock 3");
            EXPECT_EQ(Str(shown[0].text), c.alarm);
        }
    }
    // The new set's status calls never raise the alarm.
    alarms->Clear();
    AnswerCP(Bytes({0x40, 0x00}));
    EXPECT_EQ(New("checkLabelStatus"), 10);
    EXPECT_TRUE(alarms->Alarms().empty());
}

INSTANTIATE_TEST_SUITE_P(Label, CheckStatusAlarm, ::testing::Values(kLabelModel, kMobileModel));

// ---- "ReadStatus" ----------------------------------------------------------------------

TEST_F(LabelStatus, ReadStatusDecodesEachUnsolicitedByte)
{
    const struct {
        int byte;
        int code;
    } cases[] = {
        {0x80, 1}, {0x40, 2}, {0x20, 3}, {0x10, 4}, {0x08, 5}, {0x04, 6}, {0x00, 0},
        // Anything but a single known bit is no answer.
        {0x02, 99}, {0x01, 99}, {0xC0, 99}, {0x84, 99}, {0xFF, 99},
    };
    Make(kLabelModel);
    ASSERT_TRUE(controller->Connect());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        ASSERT_TRUE(printer.Send(Bytes({c.byte})));
        std::string text;
        EXPECT_EQ(ReadStatus(3000, 1, text), c.code == 0 ? 2 : 3);
        EXPECT_EQ(text, std::to_string(c.code));
    }
}

TEST_F(LabelStatus, ReadStatusStopsAtTheFirstStateAndKeepsTheRest)
{
    Make(kLabelModel);
    ASSERT_TRUE(controller->Connect());
    ASSERT_TRUE(printer.Send(Bytes({0x00, 0x08, 0x00, 0x00})));
    ASSERT_TRUE(WaitQueued(4));
    std::string text;
    EXPECT_EQ(ReadStatus(3000, 4, text), 3);
    EXPECT_EQ(text, "0, 5, 100, 100");
    // The two bytes behind the gap error come with the next call.
    EXPECT_EQ(ReadStatus(3000, 2, text), 2);
    EXPECT_EQ(text, "0, 0");
    // One 0, then nothing until the time-out: the open place keeps 100 and it fails.
    ASSERT_TRUE(printer.Send(Bytes({0x00})));
    ASSERT_TRUE(WaitQueued(1));
    EXPECT_EQ(ReadStatus(300, 2, text), 3);
    EXPECT_EQ(text, "0, 100");
    // A count of 0 still reads into one place and ends with its time-out.
    EXPECT_EQ(ReadStatus(300, 0, text), 3);
    EXPECT_EQ(text, "100");
}

TEST_F(LabelStatus, ReadStatusWithTimeoutZeroWaitsFiveSeconds)
{
    Make(kLabelModel);
    ASSERT_TRUE(controller->Connect());
    // The printer reports ready at once and again a while later, well inside 5000 ms
    // but after any short wait.
    printer.AddRule(FakePrinter::Rule{"GO\r\n", {Bytes({0x00}), Bytes({0x00})}, 1500, true});
    EXPECT_EQ(New("directDrawText", {"GO"}), 2);
    ASSERT_TRUE(WaitQueued(1));
    std::string text;
    EXPECT_EQ(ReadStatus(0, 2, text), 2);
    EXPECT_EQ(text, "0, 0");
}

// ---- "^cu" and a port that goes off-line ---------------------------------------------------

TEST_F(LabelStatus, PrinterThatNeverAnswersCUStillConnects)
{
    Make(kMobileModel, false);
    ASSERT_TRUE(controller->Connect());
    EXPECT_EQ(Str(Printer().GetModelName()), kMobileModel);
    // Three tries, then the model name query decides.
    const std::string sent = printer.ReceivedWithoutNulls();
    EXPECT_EQ(Count(sent, "^cu\r\n"), 3) << sent;
    EXPECT_EQ(sent.rfind("^cu\r\n^cu\r\n^cu\r\n", 0), 0u) << sent;
    EXPECT_NE(sent.find("^PI0\r\n", 15), std::string::npos) << sent;
    AnswerCP(Bytes({0x04, 0x00}));
    EXPECT_EQ(New("checkLabelStatus"), 20);
    EXPECT_EQ(Str(Printer().GetLastStatusText()), "Board overheat");
}

TEST_F(LabelStatus, PortOfflineDuringCUMakesTheConnectFail)
{
    scripted::ScopedFactory factory;
    Make(kLabelModel, false);
    const XStringA address = printer.Address().c_str();
    auto connect = std::async(std::launch::async, [&] { return Printer().ConnectPrinter(PORTTYPE_ETHERNET, address); });
    ASSERT_TRUE(printer.WaitForData("^cu\r\n", 10000));
    scripted::ScopedFactory::SetPingAnswers(false);
    ASSERT_EQ(connect.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // No model name can come any more: not a known printer, and the port is closed.
    EXPECT_EQ(connect.get(), CLabelPrinter::kUnknownPrinter);
    EXPECT_FALSE(Printer().IsPortOpened());
    EXPECT_EQ(Printer().GetModelRecord(), nullptr);
}

TEST_F(LabelStatus, PortOfflineDuringAJobEndsTheStatusCalls)
{
    scripted::ScopedFactory factory;
    Make(kLabelModel);
    ASSERT_TRUE(controller->Connect());
    ASSERT_TRUE(printer.Send(Bytes({0x00, 0x00})));
    ASSERT_TRUE(WaitQueued(2));
    std::string text;
    EXPECT_EQ(ReadStatus(3000, 1, text), 2);
    EXPECT_EQ(text, "0");
    ASSERT_TRUE(TakeOffline());

    // The code already taken from the port is still handed out; then nothing can
    // come, and the call ends without sitting out its long time-out.
    auto read = std::async(std::launch::async, [&] { return ReadStatus(60000, 3, text); });
    ASSERT_EQ(read.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(read.get(), 3);
    EXPECT_EQ(text, "0, 100, 100");

    EXPECT_EQ(New("checkLabelStatus"), 3);
    EXPECT_EQ(New("checkLabelStatusV2"), 3);
    XStringA status;
    EXPECT_EQ(Old("checkStatus", {}, status), 3);
    const auto shown = alarms->Alarms();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(Str(shown[0].text), "Unknown error");
    EXPECT_EQ(New("printBuffer"), 3);
}

}  // namespace
