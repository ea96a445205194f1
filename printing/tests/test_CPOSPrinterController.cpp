// The receipt-printer controller against a fake network printer: the dispatch of both
// API sets (argument counts, names, ranges, result codes), the status and presenter
// results, the printer-type and model rules, whole jobs through the worker (bytes at
// the printer, the printing-finished time-out, a printer that cannot be reached, page
// mode after a failed job), the sample receipt and the hub's channel mode.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CPortInterface.h"
#include "printing/controller/CJobReporter.h"
#include "printing/controller/CPOSPrinterController.h"
#include "printing/controller/CPrinterAlarm.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/jobs/JobResponse.h"
#include "printing/tests/ImageFixtures.h"
#include "printing/tests/PrintCall.h"
#include "printing/tests/PrinterBytes.h"
#include "foundation/Codecs.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"

namespace {

using namespace std::chrono_literals;

using namespace printer_bytes;

// Copies exactly GetLength() bytes instead of stopping at the first zero byte, so ids and bodies
// that hold zeros compare whole. A null buffer falls back to an empty literal.
std::string Str(const XStringA& s) { return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength()); }

// Collects what the workers report.
class Reporter : public CJobReporter {
public:
    // Keeps only the latest state and body for each response id, because a later report for the
    // same id overwrites the earlier one. Waiters therefore see progress states being replaced by
    // the final one.
    void SetResult(const XStringA& responseId, int state, const XStringA& body) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_states[Str(responseId)] = state;
            m_bodies[Str(responseId)] = Str(body);
        }
        // Notifies after the guard's scope has closed, so a woken waiter can take the lock at
        // once.
        m_changed.notify_all();
    }
    // Socket output and the response-id lookup are not used by these tests. The lookup always
    // answers false.
    void SendWebSocketText(SOCKET, const XStringA&) override {}
    bool ExistsResponseID(const XStringA&) override { return false; }

    // The final state of the job, or -1 when none came in time.
    int WaitFinal(const XStringA& responseId)
    {
        // Waits on the same mutex that SetResult takes, so a result reported between the check and
        // the wait cannot be missed.
        std::unique_lock<std::mutex> g(m_lock);
        const std::string id = Str(responseId);
        // The predicate is checked again on every notify and on spurious wake-ups. count() comes
        // first so that operator[] never inserts a default entry for an unknown id.
        m_changed.wait_for(g, 30s, [&] { return m_states.count(id) && IsFinalResult(m_states[id]); });
        // The return value of wait_for is ignored, and the predicate is evaluated again here. A
        // job that never reached a final state within 30 s yields -1, a value no result code uses
        // in these tests.
        return m_states.count(id) && IsFinalResult(m_states[id]) ? m_states[id] : -1;
    }
    // Waits until the job has reached that state (or a later one).
    bool WaitState(const XStringA& responseId, int state)
    {
        std::unique_lock<std::mutex> g(m_lock);
        const std::string id = Str(responseId);
        // "Later" means numerically larger: any state with a value of at least `state` counts. The
        // call returns false after 30 s without such a report.
        return m_changed.wait_for(g, 30s, [&] { return m_states.count(id) && m_states[id] >= state; });
    }
    std::string Body(const XStringA& responseId)
    {
        std::lock_guard<std::mutex> g(m_lock);
        // operator[] inserts an empty body for an id that never reported, so an unknown id reads
        // as "".
        return m_bodies[Str(responseId)];
    }

private:
    // Guards both maps and is the mutex the condition variable waits with.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, int> m_states;
    std::map<std::string, std::string> m_bodies;
};

// Attribute commands of a "printText" without any attribute.
const std::string kPlainAttributes = BYTES("\x1b\x21\x00\x1d\x21\x00\x1b\x45\x00\x1d\x42\x00\x1b\x2d\x00\x1b\x61\x00");
// Exact bytes expected for the 12-digit "123456789012". They are shared by the new-set row
// ("0","2","50","2","1"), the old-set row ("101","50","2","1","2") and the whole-job test, which
// all must produce the same output.
const std::string kUpcA = BYTES("\x1b\x61\x01\x1d\x68\x32\x1d\x77\x02\x1d\x48\x02\x1d\x66\x00\x1d\x6b\x41\x0c"
                                "123456789012\x1b\x61\x00");
// Sent by the controller when it opens the port. Make answers it with the model name.
const std::string kNameQuery = BYTES("\x1d\x49\x43");
// Sent after a job's calls to wait for printing to finish. Make answers it with nine bytes unless
// answersPrinting is false.
const std::string kPrintingQuery = BYTES("\x1d\x49\x42");

// One row of a dispatch table: call name, string arguments, expected return value and the exact
// bytes the call must send.
struct DispatchCase {
    const char* name;
    std::vector<std::string> args;
    int result;
    std::string bytes;  // what reaches the printer
};

class PosController : public ::testing::Test {
protected:
    // Each call of the table, its result and exactly the bytes it sent.
    void RunTable(const std::vector<DispatchCase>& cases, bool oldSet)
    {
        // Clears the received bytes before each call, so the fence check sees only that call's
        // output. EXPECT rather than ASSERT lets every row be checked even after one fails.
        for (const DispatchCase& c : cases) {
            SCOPED_TRACE(std::string(oldSet ? "old " : "new ") + c.name);
            printer.ClearReceived();
            EXPECT_EQ(oldSet ? Old(c.name, c.args) : New(c.name, c.args), c.result);
            // An empty `bytes` field means the call must send nothing at all, so only the fence
            // arrives.
            EXPECT_TRUE(SentBeforeFence(c.bytes));
        }
    }

    void SetUp() override
    {
        // The reporter is installed before any controller exists, so every worker reports into it
        // from its first job on.
        reporter = std::make_shared<Reporter>();
        SetJobReporter(reporter);
        alarms = std::make_shared<CPrinterAlarmRecorder>();
        // Alarms go to the recorder for the lifetime of the scope object, so tests can read them
        // instead of having them shown.
        alarmScope = std::make_unique<CScopedPrinterAlarmSink>(alarms);
    }
    void TearDown() override
    {
        // The controller is destroyed first, so no worker of it is still running when the alarm
        // sink and the job reporter are removed.
        controller.reset();
        alarmScope.reset();
        SetJobReporter(nullptr);
    }

    // A controller for the fake printer, which reports model and answers the
    // printing-finished query.
    void Make(int printerType = 2, const std::string& model = "VKM-G581", bool answersPrinting = true)
    {
        // The reply is "_", the model and one zero byte. For the default it is "_VKM-G581"
        // followed by NUL.
        printer.AddRule(kNameQuery, "_" + model + std::string(1, '\0'));
        // Without this rule the printing-finished query gets no answer, which the time-out test
        // needs.
        if (answersPrinting) printer.AddRule(kPrintingQuery, std::string(9, 'x'));
        // Only the settings are given here and Connect is not called. Jobs and PrintSample open
        // the port themselves, which is why the job tests expect kNameQuery at the start of the
        // received bytes.
        controller = std::make_unique<CPOSPrinterController>();
        CDeviceInfo info;
        info.m_nPrinterType = printerType;
        info.m_strModelName = model.c_str();
        info.m_strLogicalName = "Receipt1";
        info.m_nPortType = PORTTYPE_ETHERNET;
        info.m_strPortName = printer.Address().c_str();
        controller->SetDeviceInfo(info);
    }
    // A controller for a loopback port nothing listens on.
    void MakeUnreachable()
    {
        // The controller has no model name and no printer rules, since nothing answers on the
        // port.
        controller = std::make_unique<CPOSPrinterController>();
        CDeviceInfo info;
        info.m_nPrinterType = 2;
        info.m_strLogicalName = "Receipt1";
        info.m_nPortType = PORTTYPE_ETHERNET;
        info.m_strPortName = ("127.0.0.1:" + std::to_string(FreeTcpPort())).c_str();
        controller->SetDeviceInfo(info);
    }
    void Connected(int printerType = 2, const std::string& model = "VKM-G581")
    {
        // Connects, then waits up to 5000 ms for the name query, so the connection handshake is
        // complete. The received bytes are then cleared, so later checks start from nothing.
        Make(printerType, model);
        ASSERT_TRUE(controller->Connect());
        ASSERT_TRUE(printer.WaitForData(kNameQuery, 5000));
        printer.ClearReceived();
    }

    int New(const std::string& name, const std::vector<std::string>& args = {})
    {
        // The logical name "Receipt1" matches the one given in Make, and the other two arguments
        // are passed unchanged on every call.
        return controller->CallNewAPI(Call(name, args).get(), "Receipt1", 1, "ABCDEFGH");
    }
    int Old(const std::string& name, const std::vector<std::string>& args = {})
    {
        XStringA readStatus;
        // The old API also fills a read status. Every old-set call in these tests must leave it
        // empty.
        const int r = controller->CallOldAPI(Call(name, args).get(), "Receipt1", 1, "ABCDEFGH", readStatus);
        EXPECT_TRUE(readStatus.IsEmpty());
        return r;
    }
    // A BEL after the calls: everything before it has arrived once it has.
    ::testing::AssertionResult SentBeforeFence(const std::string& want)
    {
        // setAlarm with count 1 sends one BEL: the new-set table shows count 2 giving two BELs and
        // count 0 giving none. The fake printer receives in order, so once the BEL is there every
        // earlier byte has arrived too.
        if (New("setAlarm", {"1"}) != RESULT_SUCCESS) return ::testing::AssertionFailure() << "fence not written";
        // The received bytes must equal the wanted bytes followed by that single BEL, so an extra
        // or missing byte from the call under test fails the check.
        return Received(printer, want + "\x07");
    }
    // Queues a job parsed from the request text and waits for its final result.
    int RunJob(const std::string& request)
    {
        // The request keeps its full length, so raw text with zero bytes is not cut short.
        CPelorinData* job = CPelorinData::Create("Receipt1", XStringA(request.data(), (int)request.size()));
        // -100 and -101 mark failures of the test's own set-up. The controller's results and
        // WaitFinal's -1 never use these values.
        if (!job) return -100;
        // The id is read before the job is handed to the controller. lastResponseId lets a test
        // fetch the reported body afterwards.
        const XStringA id = job->GetResponseID();
        lastResponseId = id;
        if (!controller->PushRequest(job)) return -101;
        return reporter->WaitFinal(id);
    }

    // The fake printer is declared before the controller, so it outlives the controller even if
    // TearDown is skipped.
    FakePrinter printer;
    std::shared_ptr<Reporter> reporter;
    std::shared_ptr<CPrinterAlarmRecorder> alarms;
    std::unique_ptr<CScopedPrinterAlarmSink> alarmScope;
    std::unique_ptr<CPOSPrinterController> controller;
    XStringA lastResponseId;
};


// ---- dispatch: names and argument counts ---------------------------------------------

TEST_F(PosController, WrongCountsAndUnknownNamesGive6AndSendNothing)
{
    // Every row expects 6 and no bytes. A wrong argument count or an unknown name is refused
    // before anything is written.
    Connected();
    // Eight arguments are the right count for printText. Reusing them with "PrintText" shows that
    // the name alone is what fails.
    const std::vector<std::string> eight = {"a", "0", "0", "false", "false", "false", "0", "0"};
    const std::vector<DispatchCase> newSet = {
        {"printText", {"a", "0", "0", "false", "false", "false", "0"}, 6, ""},
        {"cutPaper", {"0", "1"}, 6, ""},
        {"pagemodeBegin", {"1"}, 6, ""},
        {"checkPrinterStatus", {"1"}, 6, ""},
        {"PrintText", eight, 6, ""},  // names are case-sensitive
        {"", {}, 6, ""},
        // names of the old set only
        {"asbEnable", {"1"}, 6, ""},
        {"setTextEncoding", {"1252"}, 6, ""},
        {"setPagemode", {"1"}, 6, ""},
        {"setPagemodePrintArea", {"0", "0", "1", "1"}, 6, ""},
        {"setPagemodeDirection", {"1"}, 6, ""},
        {"setPagemodePosition", {"1", "1"}, 6, ""},
        {"checkStatus", {}, 6, ""},
        {"DirectPrintData", {"abc", "3"}, 6, ""},
    };
    RunTable(newSet, false);
    const std::vector<DispatchCase> oldSet = {
        {"printText", {"a", "0", "0", "false", "false", "false", "0"}, 6, ""},
        {"cutPaper", {}, 6, ""},
        {"printQRCode", {"a", "1", "2", "3"}, 6, ""},
        {"directPrintText", {"abc"}, 6, ""},  // new set only
        {"pagemodeBegin", {}, 6, ""},
        {"nothing", {}, 6, ""},
    };
    RunTable(oldSet, true);
}

// ---- dispatch: the new set -----------------------------------------------------------

TEST_F(PosController, NewSetChecksRangesAndSendsTheCommands)
{
    Connected();
    // A row whose arguments are out of range returns 3 and sends nothing. For example, cutPaper
    // accepts "0" and "1" but refuses "2". openDrawer accepts "5" but refuses "3". setAlarm "2"
    // sends two BELs, "21" is refused, and "0" succeeds without output. directPrintHex skips
    // spaces but refuses a non-hex digit ("1G") and an odd digit count ("1B4"). The order matters
    // only for the last two rows.
    const std::vector<DispatchCase> cases = {
        {"printText", {"Hi", "8", "0", "false", "false", "false", "0", "0"}, 3, ""},
        {"printText", {"Hi", "0", "0", "yes", "false", "false", "0", "0"}, 3, ""},
        {"printText", {"Hi", "0", "0", "false", "false", "false", "3", "0"}, 3, ""},
        {"setCharacterset", {"936"}, 2, BYTES("\x1b\x74\x00")},
        {"setCharacterset", {"1252"}, 2, BYTES("\x1b\x74\x10")},
        {"setCharacterset", {"1259"}, 3, ""},
        {"setCharacterset", {"12x"}, 3, ""},
        {"setInternationalCharset", {"3"}, 2, BYTES("\x1b\x52\x03")},
        {"cutPaper", {}, 2, BYTES("\x1d\x56\x01")},
        {"cutPaper", {"0"}, 2, BYTES("\x1d\x56\x01")},
        {"cutPaper", {"1"}, 2, BYTES("\x1d\x56\x42\x00")},
        {"cutPaper", {"2"}, 3, ""},
        {"print1DBarcode", {"123456789012", "0", "2", "50", "2", "1"}, 2, kUpcA},
        {"print1DBarcode", {"123456789012", "9", "2", "50", "2", "1"}, 3, ""},
        {"print1DBarcode", {"123456789012", "0", "7", "50", "2", "1"}, 3, ""},
        {"print1DBarcode", {"123456789012", "0", "2", "0", "2", "1"}, 3, ""},
        // passes the ranges, refused by the barcode builder: still 3, never 1004
        {"print1DBarcode", {"1234567890123", "0", "2", "50", "2", "1"}, 3, ""},
        {"printQRCode", {"abc", "1", "0", "3", "1"}, 2,
         BYTES("\x1b\x61\x00\x1d\x28\x6b\x04\x00\x31\x41\x32\x00\x1d\x28\x6b\x03\x00\x31\x43\x03"
               "\x1d\x28\x6b\x03\x00\x31\x45\x31\x1d\x28\x6b\x06\x00\x31\x50\x30"
               "abc\x1d\x28\x6b\x03\x00\x31\x51\x30\x1b\x61\x00")},
        {"printQRCode", {"abc", "1", "0", "8", "1"}, 3, ""},
        {"printQRCode", {"abc", "1", "0", "3", "4"}, 3, ""},
        {"printPDF417", {"abc", "0", "0", "0", "2", "2", "3", "1"}, 3, ""},
        {"printGS1Databar", {"0123", "2", "0", "2"}, 3, ""},
        {"printDataMatrix", {"abc", "0", "4"}, 3, ""},
        {"printCompositeBarcode", {"0123", "abc", "11", "0", "0", "2"}, 3, ""},
        {"openDrawer", {"5"}, 2, BYTES("\x10\x14\x01\x05\x02")},
        {"openDrawer", {"3"}, 3, ""},
        {"setAlarm", {"2"}, 2, BYTES("\x07\x07")},
        {"setAlarm", {"21"}, 3, ""},
        {"setAlarm", {"0"}, 2, ""},
        {"directPrintText", {B("A\0B", 3)}, 2, B("A\0B", 3)},
        {"directPrintHex", {" 1B 40 0a "}, 2, BYTES("\x1b\x40\x0a")},
        {"directPrintHex", {"1G"}, 3, ""},
        {"directPrintHex", {"1B4"}, 3, ""},
        {"ejectPaper", {"1"}, 2, BYTES("\x1d\x65\x03\x00")},
        {"ejectPaper", {"0"}, 2, BYTES("\x1d\x65\x05\x00")},
        {"retractPaper", {}, 2, BYTES("\x1d\x65\x02")},
        {"ejectAndRetractPaper", {"7"}, 2, BYTES("\x1d\x65\x20\x00\x07")},
        // images that cannot be read fail without output
        {"printBitmap", {"data:image/png;base64,AAAA", "100", "0", "false"}, 3, ""},
        {"printBitmapFile", {"logo.bmp", "100", "0", "false"}, 3, ""},
        {"printBitmap", {"data:image/png;base64,AAAA", "100", "3", "false"}, 3, ""},
        {"pagemodePrintDirection", {"5"}, 3, ""},
        {"pagemodePrintArea", {"100", "100"}, 3, ""},  // outside page mode
        // Last: its attributes stay set until a text without attributes ends.
        {"printText", {"Hi", "1", "0", "true", "false", "true", "1", "2"}, 2,
         BYTES("\x1b\x21\x01\x1d\x21\x10\x1b\x45\x01\x1d\x42\x00\x1b\x2d\x01\x1b\x61\x02Hi")},
        {"cutPaper", {}, 2, BYTES("\x1d\x56\x01\x1b\x21\x00\x1b\x45\x00\x1b\x2d\x00\x1b\x61\x00")},
    };
    // The new set is used because these rows use new-set argument counts.
    RunTable(cases, false);
}

TEST_F(PosController, NewSetStatusResults)
{
    Connected();
    // One status case: the replies to the three status queries and the expected result. An empty
    // reply installs no rule, so that query goes unanswered.
    const struct {
        const char* name;
        std::string reply1, reply2, reply4;
        int result;
    } cases[] = {
        {"normal", "\x16", "", "", RESULT_SUCCESS},
        {"cover open", "\x1e", "\x04", "", RESULT_COVER_OPEN},
        {"paper empty", "\x1e", B("\x00", 1), "\x60", RESULT_PAPER_EMPTY},
        {"near end", "\x1e", B("\x00", 1), "\x0c", RESULT_ERROR},
        {"off-line", "\x1e", B("\x00", 1), B("\x00", 1), RESULT_ERROR},
        {"no reply", "", "", "", RESULT_ERROR},
    };
    // Clearing the rules each time keeps a reply of an earlier case from answering a query of this
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        printer.ClearRules();
        if (!c.reply1.empty()) printer.AddRule(BYTES("\x10\x04\x01"), c.reply1);
        if (!c.reply2.empty()) printer.AddRule(BYTES("\x10\x04\x02"), c.reply2);
        if (!c.reply4.empty()) printer.AddRule(BYTES("\x10\x04\x04"), c.reply4);
        EXPECT_EQ(New("checkPrinterStatus"), c.result);
    }
    EXPECT_TRUE(alarms->Alarms().empty());  // the new set shows no alarms
}

TEST_F(PosController, NewSetPresenterResults)
{
    // Printer type 6 is used, whose presenter status query the controller answers from a
    // single-byte reply.
    Connected(6, "VKM-G581");
    const struct {
        std::string reply;
        int result;
    } cases[] = {
        {B("\x00", 1), RESULT_SUCCESS},        {"\x04", RESULT_PAPER_EMPTY},      {"\x01", RESULT_PAPER_NEAR_END},
        {"\x08", RESULT_PRESENTER_PAPER_IN}, {"\x80", RESULT_PRESENTER_JAMMED}, {"", RESULT_ERROR},
    };
    for (const auto& c : cases) {
        // The trace shows the reply byte in hex, since most of these replies are not printable.
        SCOPED_TRACE(Hex(c.reply));
        printer.ClearRules();
        // With no reply installed, the query goes unanswered and the expected result is
        // RESULT_ERROR.
        if (!c.reply.empty()) printer.AddRule(BYTES("\x1d\x65\x06\x00"), c.reply);
        EXPECT_EQ(New("getPresenterStatus"), c.result);
    }
}

TEST_F(PosController, MobilePrinterNeitherCutsNorOpensADrawer)
{
    // With type 3 and model VKM-R200, new-set cuts and drawer openings return success but send
    // nothing. openDrawer "3" is still checked against the range and refused.
    Connected(3, "VKM-R200");
    const std::vector<DispatchCase> cases = {
        {"cutPaper", {}, 2, ""},
        {"cutPaper", {"1"}, 2, ""},
        {"openDrawer", {"0"}, 2, ""},
        {"openDrawer", {"3"}, 3, ""},
        {"printText", {"A", "0", "0", "false", "false", "false", "0", "0"}, 2, kPlainAttributes + "A"},
    };
    RunTable(cases, false);
    // The old set has no such rule: the cut reaches a model without cutter and fails.
    printer.ClearReceived();
    // The same model through the old set gets RESULT_ERROR for the cut, and the fence shows that
    // no cut bytes went out.
    EXPECT_EQ(Old("cutPaper", {"1"}), RESULT_ERROR);
    EXPECT_TRUE(SentBeforeFence(""));
}

TEST_F(PosController, PageModeBeginTwiceFailsAndTheImpactModelSkipsIt)
{
    // A second pagemodeBegin while a page is open fails, while the page itself continues. The page
    // bytes reach the printer as one block that ends after the text, once pagemodeEnd is called.
    Connected();
    EXPECT_EQ(New("pagemodeBegin"), RESULT_SUCCESS);
    EXPECT_EQ(New("pagemodeBegin"), RESULT_ERROR);
    EXPECT_EQ(New("pagemodePrintArea", {"200", "100"}), RESULT_SUCCESS);
    EXPECT_EQ(New("printText", {"P", "0", "0", "false", "false", "false", "0", "0"}), RESULT_SUCCESS);
    EXPECT_EQ(New("pagemodeEnd"), RESULT_SUCCESS);
    // The area arguments 200 and 100 appear as their two-byte little-endian forms, c8 00 and 64
    // 00.
    EXPECT_TRUE(SentBeforeFence(BYTES("\x1b\x4c\x1b\x57\x00\x00\x00\x00\xc8\x00\x64\x00") + kPlainAttributes +
                                "P\x0c"));
    // Disconnecting frees the fake printer for the second controller, which Connected creates and
    // which replaces this one.
    controller->Disconnect();

    // The name-query rule of the first model has to go, so the next connection reports the impact
    // model instead.
    printer.ClearRules();
    printer.ClearReceived();
    Connected(2, CMPosPrinterCtrl::kImpactModel);
    // For the impact model, every page-mode call, even a repeated Begin and position -1, succeeds.
    // Neither these calls nor the barcode and QR code inside the page send any bytes.
    EXPECT_EQ(New("pagemodeBegin"), RESULT_SUCCESS);
    EXPECT_EQ(New("pagemodeBegin"), RESULT_SUCCESS);
    EXPECT_EQ(New("pagemodePrintPosition", {"-1", "-1"}), RESULT_SUCCESS);
    EXPECT_EQ(New("print1DBarcode", {"123456789012", "0", "2", "50", "2", "1"}), RESULT_SUCCESS);
    EXPECT_EQ(New("printQRCode", {"abc", "1", "0", "3", "1"}), RESULT_SUCCESS);
    EXPECT_EQ(New("pagemodeEnd"), RESULT_SUCCESS);
    EXPECT_TRUE(SentBeforeFence(""));
}

// ---- dispatch: the old set -----------------------------------------------------------

TEST_F(PosController, OldSetReadsArgumentsWithoutChecks)
{
    // Old-set arguments are converted without range checks. Size "136" goes out as the byte 0x88
    // (136 = 0x88), and bold "1" is read as a number. DirectPrintData takes the smaller of the
    // count and the data length: "2" sends "AB" of "ABCD", "10" sends only "AB", and "-4" or no
    // arguments send nothing yet succeed.
    Connected();
    const std::vector<DispatchCase> cases = {
        // any size byte goes out as given
        {"printText", {"Hi", "0", "136", "1", "0", "0", "0", "0"}, 2,
         BYTES("\x1b\x21\x00\x1d\x21\x88\x1b\x45\x01\x1d\x42\x00\x1b\x2d\x00\x1b\x61\x00Hi")},
        // unreadable arguments read as 0
        {"printText", {"Hi", "x", "y", "maybe", "0", "0", "-", "0"}, 2, kPlainAttributes + "Hi"},
        {"DirectPrintData", {B("A\0B\0C", 5), "5"}, 2, B("A\0B\0C", 5)},
        {"DirectPrintData", {"ABCD", "2"}, 2, "AB"},
        {"DirectPrintData", {"AB", "10"}, 2, "AB"},  // never beyond the data
        {"DirectPrintData", {"AB", "-4"}, 2, ""},
        {"DirectPrintData", {}, 2, ""},
        {"printCompositeBarcode", {"0123", "1", "2", "3"}, 2, ""},
        {"setCharacterset", {"1252"}, 2, BYTES("\x1b\x74\x10")},
        {"setInternationalCharacterset", {"3"}, 2, BYTES("\x1b\x52\x03")},
        {"cutPaper", {"1"}, 2, BYTES("\x1d\x56\x01")},
        {"cutPaper", {"65"}, 2, BYTES("\x1d\x56\x42\x00")},
        {"openDrawer", {"0"}, 2, BYTES("\x10\x14\x01\x00\x02")},
        {"print1DBarcode", {"123456789012", "101", "50", "2", "1", "2"}, 2, kUpcA},
        {"print1DBarcode", {"12", "101", "50", "2", "1", "2"}, 3, ""},
        {"printBitmapFile", {"logo.bmp", "-2", "1", "0", "0", "1"}, 3, ""},
        {"setPagemodeDirection", {"1"}, 3, ""},  // outside page mode
        {"asbEnable", {"true"}, 2, BYTES("\x1d\x61\x01")},
        {"asbEnable", {"1"}, 2, ""},
        {"asbEnable", {"0"}, 2, BYTES("\x1d\x61\x00")},
    };
    // The old set is used because these rows use old-set names and argument orders.
    RunTable(cases, true);
}

TEST_F(PosController, ImagesFromRequestBytesAndFiles)
{
    TempProgramFolder folder;
    // Eight dots of grey 0 in a single row pack into one band byte with all bits set, the final
    // 0xff of `band`.
    const std::string png = image_fixtures::Png(8, 1, [](int, int) { return image_fixtures::Grey(0); });
    folder.WriteFile("dot.png", png);
    const std::string path = folder.Path("dot.png");
    // A JPEG that ends after its header decodes to a grey picture with a warning only.
    const std::string cutJpeg = image_fixtures::Photo(445, 570).substr(0, 700);
    folder.WriteFile("cut.jpg", cutJpeg);
    // The image bytes are encoded whole, so the base64 text carries the exact file content.
    const std::string cutBase64 = Base64EncodeString(cutJpeg.data(), int(cutJpeg.size())).c_str();
    // The new printBitmap accepts this text with or without the "data:image/png;base64," prefix,
    // as the first two rows show.
    const std::string base64 = Base64EncodeString(png.data(), int(png.size())).c_str();
    const std::string band = BYTES("\x1d\x76\x30\x00\x01\x00\x01\x00\xff");
    // The old printBitmapFile sends this band when its last argument is 1, and `band` when it is
    // 0.
    const std::string rleBand = BYTES("\x08\x43\x52\x00\x00\x00\x00\x00\x08\x00\x01\x00\xff\x01\x08\x43\x52\xff\x00");
    Connected();
    // Width "-2" is accepted while "-3" and "0" are refused. An empty data part, a missing file
    // and a directory path all give 3. The alignment argument changes only the byte sent before
    // the band.
    const std::vector<DispatchCase> newSet = {
        {"printBitmap", {"data:image/png;base64," + base64, "-2", "1", "false"}, 2,
         BYTES("\x1b\x61\x01") + band + BYTES("\x1b\x61\x00")},
        {"printBitmap", {base64, "8", "2", "true"}, 2, BYTES("\x1b\x61\x02") + band + BYTES("\x1b\x61\x00")},
        {"printBitmap", {"data:image/png;base64," + base64, "-3", "1", "false"}, 3, ""},
        {"printBitmap", {"data:image/png;base64,", "-2", "1", "false"}, 3, ""},
        {"printBitmap", {"data:image/png;base64," + base64, "0", "1", "false"}, 3, ""},
        {"printBitmap", {"data:image/jpeg;base64," + cutBase64, "-2", "1", "false"}, 3, ""},
        {"printBitmapFile", {path, "-2", "0", "true"}, 2, BYTES("\x1b\x61\x00") + band + BYTES("\x1b\x61\x00")},
        {"printBitmapFile", {folder.Path("cut.jpg"), "-2", "0", "true"}, 3, ""},
        {"printBitmapFile", {path + ".missing", "-2", "0", "true"}, 3, ""},
    };
    RunTable(newSet, false);
    const std::vector<DispatchCase> oldSet = {
        {"printBitmapFile", {path, "-2", "1", "0", "0", "1"}, 2, BYTES("\x1b\x61\x01") + rleBand + BYTES("\x1b\x61\x00")},
        {"printBitmapFile", {path, "-2", "1", "0", "0", "0"}, 2, BYTES("\x1b\x61\x01") + band + BYTES("\x1b\x61\x00")},
        {"printBitmapFile", {folder.Dir(), "-2", "1", "0", "0", "0"}, 3, ""},
        {"printBitmapFile", {folder.Path("cut.jpg"), "-2", "1", "0", "0", "1"}, 3, ""},
    };
    RunTable(oldSet, true);
}

TEST_F(PosController, SamplePrintStartsWithTheLogoOfTheProgramFolder)
{
    TempProgramFolder folder;
    // The logo is 16 dots wide and one row high. The first eight dots are grey 0 and the last
    // eight are grey 255, which gives the logo band below.
    folder.WriteFile("logo.bmp", image_fixtures::Encode("BMP", 16, 1, image_fixtures::Pixels(16, 1, [](int x, int) {
                                                            return image_fixtures::Grey(x < 8 ? 0 : 255);
                                                        })));
    // The controller is not connected first, so PrintSample opens the port itself.
    Make(2);
    ASSERT_TRUE(controller->PrintSample());
    // Centred run-length band of the logo (one row, 16 dots), then the address.
    const std::string logo = BYTES("\x1b\x61\x01\x08\x43\x52\x00\x00\x00\x00\x00\x10\x00\x01\x00\xff\x01\x00\x01"
                                   "\x08\x43\x52\xff\x00\x1b\x61\x00");
    // The drawer bytes are the last thing the sample sends, as the layout test's expected bytes
    // show. Once they arrive, the whole receipt is there.
    ASSERT_TRUE(printer.WaitForData(BYTES("\x10\x14\x01\x00\x02"), 5000));
    EXPECT_NE(printer.Received().find(logo), std::string::npos) << Hex(printer.Received().substr(0, 80));
    EXPECT_LT(printer.Received().find(logo), printer.Received().find(CPOSPrinterController::SampleAddress()));
}

TEST_F(PosController, TextEncodingOfTheOldSetIsTheCodePageOfNewTexts)
{
    Connected();
    // The old set's text encoding sets the code page that the new set's printText converts to.
    EXPECT_EQ(Old("setTextEncoding", {"1252"}), RESULT_SUCCESS);
    EXPECT_EQ(controller->GetTextEncoding(), 1252);
    // "é" arrives as the UTF-8 pair c3 a9 and must go out as the single Windows-1252 byte e9.
    EXPECT_EQ(New("printText", {"\xc3\xa9", "0", "0", "false", "false", "false", "0", "0"}), RESULT_SUCCESS);
    EXPECT_TRUE(SentBeforeFence(kPlainAttributes + "\xe9"));
}

TEST_F(PosController, OldSetStatusShowsAlarmsForRealPrinterStates)
{
    Connected();
    // One case of the old-set status check. `queries` counts how often the first status query
    // reached the printer.
    const struct {
        const char* name;
        std::string reply1, reply2, reply4;
        int result;
        const char* alarm;  // null: none
        int queries;        // DLE EOT 1 sent that many times
    } cases[] = {
        {"normal", "\x16", "", "", RESULT_SUCCESS, nullptr, 1},
        {"cover open", "\x1e", "\x04", "", RESULT_ERROR, "Cover open!!", 1},
        {"paper empty", "\x1e", B("\x00", 1), "\x60", RESULT_ERROR, "Paper empty!!", 1},
        {"off-line", "\x1e", B("\x00", 1), B("\x00", 1), RESULT_ERROR, "Printer error!!", 1},
        {"near end", "\x1e", B("\x00", 1), "\x0c", RESULT_SUCCESS, nullptr, 1},
        {"unreadable: tried twice", "", "", "", RESULT_SUCCESS, nullptr, 2},
    };
    // Even rows call checkPrinterStatus and odd rows call checkStatus, so both old names run
    // through the same cases.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        printer.ClearRules();
        printer.ClearReceived();
        // Clearing the alarms first means each case sees only its own alarm.
        alarms->Clear();
        if (!c.reply1.empty()) printer.AddRule(BYTES("\x10\x04\x01"), c.reply1);
        if (!c.reply2.empty()) printer.AddRule(BYTES("\x10\x04\x02"), c.reply2);
        if (!c.reply4.empty()) printer.AddRule(BYTES("\x10\x04\x04"), c.reply4);
        // Only the three error states raise an alarm, titled with the logical name. Near end and
        // an unanswered printer both return success without an alarm.
        EXPECT_EQ(Old(i % 2 == 0 ? "checkPrinterStatus" : "checkStatus"), c.result);
        const auto shown = alarms->Alarms();
        if (c.alarm) {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(Str(shown[0].title), "Receipt1");
            EXPECT_EQ(Str(shown[0].text), c.alarm);
        } else {
            EXPECT_TRUE(shown.empty());
        }
        const std::string got = printer.Received();
        int queries = 0;
        // Counts each place where the first status query starts in the received bytes. The
        // unanswered case expects two of them.
        for (std::size_t at = got.find("\x10\x04\x01"); at != std::string::npos; at = got.find("\x10\x04\x01", at + 1))
            ++queries;
        EXPECT_EQ(queries, c.queries);
    }
}

// ---- whole jobs through the worker ---------------------------------------------------

std::string TextCall(int i, const std::string& text)
{
    // The text goes into the JSON unescaped. Callers pass "\\n", which is the two characters
    // backslash and n, and the request parser turns them into a newline byte.
    return "\"func" + std::to_string(i) + "\":{\"printText\":[\"" + text + "\",0,0,false,false,false,0,0]}";
}

TEST_F(PosController, JobOfTextLinesBarcodeAndCutGivesTheExactBytes)
{
    // The job itself opens the port, so the expected bytes begin with kNameQuery.
    Make();
    std::string request = R"({"id":7,"functions":{)";
    std::string expected = kNameQuery;
    for (int i = 0; i < 10; ++i) {
        const std::string line = "Line " + std::to_string(i);
        request += TextCall(i, line + "\\n") + ",";
        expected += kPlainAttributes + line + "\n";
    }
    request += R"("func10":{"print1DBarcode":["123456789012",0,2,50,2,1]},"func11":{"cutPaper":[1]}}})";
    // The printing-finished query comes once, after the cut, so the worker waits only after all of
    // the job's calls.
    expected += kUpcA + BYTES("\x1d\x56\x42\x00") + kPrintingQuery;

    // RunJob waits for the final result, so every byte of the job has been sent before the check
    // that follows.
    EXPECT_EQ(RunJob(request), RESULT_SUCCESS);
    EXPECT_TRUE(Received(printer, expected));
    const std::string body = reporter->Body(lastResponseId);
    EXPECT_NE(body.find("\"RequestID\":7"), std::string::npos) << body;
    EXPECT_NE(body.find("\"Result\":\"success\""), std::string::npos) << body;
}

TEST_F(PosController, PrinterThatNeverFinishesGivesTimeout)
{
    // With the printing-finished query left unanswered, the job runs its cut and then ends with
    // RESULT_TIMEOUT.
    Make(2, "VKM-G581", /*answersPrinting=*/false);
    EXPECT_EQ(RunJob(R"({"id":1,"functions":{"f":{"cutPaper":[]}}})"), RESULT_TIMEOUT);
    EXPECT_TRUE(Received(printer, kNameQuery + BYTES("\x1d\x56\x01") + kPrintingQuery));
}

TEST_F(PosController, FailingCallsGiveTheirResultAndSkipTheWait)
{
    // Within one job, the failing cutPaper of "a" does not stop the drawer call of "b".
    Make();
    // new set: the last failing call's result, no printing-finished query
    EXPECT_EQ(RunJob(R"({"functions":{"a":{"cutPaper":[5]},"b":{"openDrawer":[0]}}})"), RESULT_ERROR);
    EXPECT_TRUE(Received(printer, kNameQuery + BYTES("\x10\x14\x01\x00\x02")));
    // old set: the last call decides
    printer.ClearReceived();
    // In mode 1 the old-set cutPaper without arguments has a wrong count, yet the job succeeds
    // because its last call did. The port is still open, so no name query is sent.
    EXPECT_EQ(RunJob(R"({"mode":1,"functions":{"a":{"cutPaper":[]},"b":{"openDrawer":[0]}}})"), RESULT_SUCCESS);
    EXPECT_TRUE(Received(printer, BYTES("\x10\x14\x01\x00\x02") + kPrintingQuery));
}

TEST_F(PosController, RawDataKeepsEmbeddedZeroBytes)
{
    Make();
    // Mode 2 sends the hex data as raw bytes, and the 00 byte is kept.
    EXPECT_EQ(RunJob(R"({"mode":2,"data":"41 00 42 0A"})"), RESULT_SUCCESS);
    EXPECT_TRUE(Received(printer, kNameQuery + B("A\0B\n", 4) + kPrintingQuery));
}

TEST_F(PosController, PrinterThatCannotBeReachedGives18)
{
    MakeUnreachable();
    // The job fails to open the port and reports RESULT_OPEN_FAIL. No job bytes can reach any
    // printer.
    EXPECT_EQ(RunJob(R"({"id":3,"functions":{"f":{"cutPaper":[]}}})"), RESULT_OPEN_FAIL);
    EXPECT_FALSE(controller->IsConnected());
}

TEST_F(PosController, JobThatFailsInsidePageModeLeavesNoPageBehind)
{
    // The barcode "12" is refused, as the old-set rows show, so the job fails after its page has
    // been opened.
    Make();
    EXPECT_EQ(RunJob(R"({"functions":{"a":{"pagemodeBegin":[]},)"
                     R"("b":{"printText":["LOST",0,0,false,false,false,0,0]},)"
                     R"("c":{"print1DBarcode":["12",0,2,50,2,1]}}})"),
              RESULT_ERROR);
    // The next job prints at once, in standard mode, on the port that is still open.
    EXPECT_EQ(RunJob(R"({"functions":{"a":{"printText":["B",0,0,false,false,false,0,0]}}})"), RESULT_SUCCESS);
    // Nothing of the first job follows the name query: no page, no "LOST" and no printing-finished
    // query.
    EXPECT_TRUE(Received(printer, kNameQuery + kPlainAttributes + "B" + kPrintingQuery));
}

TEST_F(PosController, SuccessfulJobMayLeaveAPageForTheNextJob)
{
    // The job succeeds while its page is still open. Its printing-finished query goes out, but its
    // page content does not yet.
    Make();
    EXPECT_EQ(RunJob(R"({"functions":{"a":{"pagemodeBegin":[]},)"
                     R"("b":{"printText":["A",0,0,false,false,false,0,0]}}})"),
              RESULT_SUCCESS);
    // pagemodeEnd in a later job sends the whole page of the first job. No print-area call was
    // made, so its area bytes differ from the 200×100 ones of the page-mode test.
    EXPECT_EQ(RunJob(R"({"functions":{"a":{"pagemodeEnd":[]}}})"), RESULT_SUCCESS);
    EXPECT_TRUE(Received(printer, kNameQuery + kPrintingQuery +
                                      BYTES("\x1b\x4c\x1b\x57\x00\x00\x00\x00\x40\x02\x7e\x06") + kPlainAttributes +
                                      "A\x0c" + kPrintingQuery));
}

TEST_F(PosController, JobsBackToBackAllPrintInOrderOnOneConnection)
{
    Make();
    // All 200 jobs are queued before any result is awaited, so the worker has to run them in queue
    // order.
    constexpr int kJobs = 200;
    std::vector<XStringA> ids;
    std::string expected = kNameQuery;
    for (int i = 0; i < kJobs; ++i) {
        const std::string line = "Job " + std::to_string(i);
        const std::string request = R"({"id":)" + std::to_string(i) + R"(,"functions":{)" + TextCall(0, line) + "}}";
        CPelorinData* job = CPelorinData::Create("Receipt1", XStringA(request.data(), (int)request.size()));
        ASSERT_NE(job, nullptr);
        // The id is kept before the push, so each job can be awaited afterwards.
        ids.push_back(job->GetResponseID());
        ASSERT_TRUE(controller->PushRequest(job));
        expected += kPlainAttributes + line + kPrintingQuery;
    }
    for (const XStringA& id : ids) EXPECT_EQ(reporter->WaitFinal(id), RESULT_SUCCESS);
    EXPECT_TRUE(Received(printer, expected));
    // The fake printer accepted only one connection, so the port stayed open across every job.
    EXPECT_EQ(printer.AcceptCount(), 1);
}

// A printer that stops reading in the middle of a big job: stopping the controller
// ends the job's blocked write at once, the job gets its final result, and the
// controller is gone well before the printer waits would have run out.
TEST_F(PosController, StopDuringALongSendEndsTheJobWithError)
{
    // The fake printer is built with 4096 and answers only the name query.
    FakePrinter stalling(4096);
    stalling.AddRule(kNameQuery, "_VKM-G581" + std::string(1, '\0'));
    controller = std::make_unique<CPOSPrinterController>();
    CDeviceInfo info;
    info.m_nPrinterType = 2;
    info.m_strLogicalName = "Receipt1";
    info.m_nPortType = PORTTYPE_ETHERNET;
    info.m_strPortName = stalling.Address().c_str();
    controller->SetDeviceInfo(info);
    ASSERT_TRUE(controller->Connect());
    // Reading stops only after the connection is made, so the connect handshake completes first.
    stalling.SetReading(false);

    // 'W' needs no JSON escaping, so the text can go into the request raw.
    const std::string big(6 * 1024 * 1024, 'W');  // more than the socket buffers hold
    const std::string request = R"({"id":5,"functions":{"a":{"directPrintText":[")" + big +
                                R"("]},"b":{"cutPaper":[]}}})";
    CPelorinData* job = CPelorinData::Create("Receipt1", XStringA(request.data(), (int)request.size()));
    ASSERT_NE(job, nullptr);
    const XStringA id = job->GetResponseID();
    ASSERT_TRUE(controller->PushRequest(job));
    // The job has reported progress, so its write has begun before the stop starts.
    ASSERT_TRUE(reporter->WaitState(id, RESULT_PROGRESS));

    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    // Destroying the controller on its own thread lets the test time the stop instead of blocking
    // on it.
    std::thread stopper([&] {
        controller.reset();
        std::lock_guard<std::mutex> g(lock);
        done = true;
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> g(lock);
        // The controller has to be gone within 8 s.
        EXPECT_TRUE(changed.wait_for(g, 8s, [&] { return done; }));
    }
    // Joining waits for the destruction even if the timed wait ran out, so the checks below never
    // race with it.
    stopper.join();
    // The final error result arrived before destruction finished, so the short wait here finds it
    // at once.
    EXPECT_EQ(reporter->WaitFinal(id), RESULT_ERROR);
    EXPECT_NE(reporter->Body(id).find("\"Result\":\"error\""), std::string::npos);
    // Reading is turned back on before the fake printer is destroyed.
    stalling.SetReading(true);
}

// ---- sample receipt ------------------------------------------------------------------

TEST_F(PosController, SampleReceiptLayout)
{
    // The item text must end with a newline, since a line without one fails the ASSERT. Each of
    // the 19 lines holds exactly 42 characters before its newline.
    const XStringA items = CPOSPrinterController::SampleItems();
    const std::string text = Str(items);
    int lines = 0;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(end - start, 42u) << text.substr(start, end - start);
        start = end + 1;
        ++lines;
    }
    EXPECT_EQ(lines, 19);
}

TEST_F(PosController, SamplePrintSendsTheReceiptAndClosesThePort)
{
    // PrintSample is called without Connect. It returns after the receipt is sent, with the port
    // closed and sample printing over.
    Make(2);
    ASSERT_TRUE(controller->PrintSample());
    EXPECT_FALSE(controller->IsConnected());
    EXPECT_FALSE(controller->IsSamplePrinting());
    const std::string centred = BYTES("\x1b\x21\x00\x1d\x21\x00\x1b\x45\x00\x1d\x42\x00\x1b\x2d\x00\x1b\x61\x01");
    // Code 128 of the 16 digits packs into eight pairs behind "{C".
    const std::string barcode = BYTES("\x1b\x61\x01\x1d\x68\x64\x1d\x77\x03\x1d\x48\x02\x1d\x66\x00\x1d\x6b\x49\x0a"
                                      "{C\x0c\x22\x38\x4e\x5a\x0c\x22\x38\x1b\x61\x00");
    // The whole receipt is checked in order: name query, centred address, items, web addresses,
    // barcode, cut and finally the drawer bytes.
    const std::string expected = kNameQuery + centred + CPOSPrinterController::SampleAddress() +
                                 Str(CPOSPrinterController::SampleItems()) +
                                 // the centring of the address ends with the first plain text
                                 BYTES("\x1b\x61\x00") + centred + CPOSPrinterController::SampleWebAddresses() +
                                 barcode + BYTES("\x1d\x56\x42\x00\x1b\x61\x00\x10\x14\x01\x00\x02");
    EXPECT_TRUE(Received(printer, expected));
}

TEST_F(PosController, SamplePrintOfAKioskPrinterCutsWithoutDrawer)
{
    // For printer type 6 the sample still cuts, but the drawer command's leading bytes must never
    // appear.
    Make(6);
    ASSERT_TRUE(controller->PrintSample());
    ASSERT_TRUE(printer.WaitForData(BYTES("\x1d\x56\x42\x00"), 5000));
    EXPECT_EQ(printer.Received().find("\x10\x14\x01"), std::string::npos);
}

TEST_F(PosController, SamplePrintFailsWhenThePrinterCannotBeReached)
{
    MakeUnreachable();
    // PrintSample fails, and it leaves neither a connection nor a sample in progress behind.
    EXPECT_FALSE(controller->PrintSample());
    EXPECT_FALSE(controller->IsConnected());
    EXPECT_FALSE(controller->IsSamplePrinting());
}

// ---- the hub's channel mode ----------------------------------------------------------

std::string Packet(int device, const std::string& payload)
{
    // A packet is "KQT", one device byte, a two-byte length with the high byte first, then the
    // payload. A 300-byte payload gives the length bytes 01 2C.
    std::string p = "KQT";
    // Only the low eight bits of the device survive the cast to char.
    p += static_cast<char>(device);
    p += static_cast<char>((payload.size() >> 8) & 0xFF);
    p += static_cast<char>(payload.size() & 0xFF);
    return p + payload;
}

std::string ToDevice(int device, const std::string& payload)
{
    // Every payload for a device is wrapped between a "p" packet and a "q" packet sent to device
    // 0, each carrying the device id.
    return Packet(0, std::string("p") + static_cast<char>(device)) + Packet(device, payload) +
           Packet(0, std::string("q") + static_cast<char>(device));
}

TEST_F(PosController, HubPrinterGetsItsBytesInPacketsForItsDeviceId)
{
    // The hub names itself and reports devices 12 and 15; the printer becomes 12.
    printer.AddRule(Packet(0, "P"), Packet(0, B("P\0_VKM-G581\0", 12)));
    printer.AddRule(Packet(255, "\x01"), Packet(255, "\x0c\x0f"));
    // The printing-finished query is answered only when it arrives inside a packet for device 12.
    printer.AddRule(Packet(12, kPrintingQuery), Packet(12, std::string(9, 'x')));
    controller = std::make_unique<CPOSPrinterController>();
    CDeviceInfo info;
    info.m_nPrinterType = 4;  // "Halvo": channel mode
    info.m_strLogicalName = "Receipt1";
    info.m_nPortType = PORTTYPE_ETHERNET;
    info.m_strPortName = printer.Address().c_str();
    controller->SetDeviceInfo(info);

    // Connecting through the hub picks the device id and reads the model name from the packet
    // replies.
    ASSERT_TRUE(controller->Connect());
    EXPECT_EQ(controller->GetPrinterCtrl().getDeviceId(), 12);
    EXPECT_EQ(Str(controller->GetPrinterCtrl().getModelName()), "VKM-G581");
    printer.ClearReceived();
    EXPECT_EQ(New("printText", {"Hub", "0", "0", "false", "false", "false", "0", "0"}), RESULT_SUCCESS);
    EXPECT_EQ(New("cutPaper", {}), RESULT_SUCCESS);
    // Returns 0 once the answered printing-finished query has come back within 3000 ms.
    EXPECT_EQ(controller->WaitForPrinting(3000), 0);
    // Each call's bytes, and the printing-finished query too, reach the printer wrapped for device
    // 12 and in call order.
    EXPECT_TRUE(Received(printer, ToDevice(12, kPlainAttributes + "Hub") + ToDevice(12, BYTES("\x1d\x56\x01")) +
                                      ToDevice(12, kPrintingQuery)));
    // Disconnecting closes the hub connection, and the controller then reports that it is not
    // connected.
    controller->Disconnect();
    EXPECT_FALSE(controller->IsConnected());
}

}  // namespace
