// The receipt operations against a fake network printer in printer mode: the bytes
// each operation puts on the wire, the model gates, page mode, the status, presenter
// and printing-finished queries, the open count and an off-line printer.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CPortInterface.h"
#include "devices/ports/CPortListMng.h"
#include "printing/pos/CMPosPrinterCtrl.h"
#include "printing/tests/ImageFixtures.h"
#include "printing/tests/PrinterBytes.h"
#include "tests/support/FakePrinter.h"

namespace {

using namespace std::chrono_literals;

using namespace printer_bytes;

// Tests drive a CMPosPrinterCtrl over Ethernet against a FakePrinter that answers scripted request
// bytes with scripted replies and records every byte it receives. NameReply builds the name the
// fake returns to the model query: an underscore, the model, then a NUL. The fixture opens the
// controller, waits for the query, then clears rules and received bytes, so each test sees only
// its own operation's traffic. SentBeforeFence then writes one BEL and compares what arrived with
// the expected bytes plus that BEL, which lets a test check both exact output and no output at
// all.
std::string NameReply(const std::string& model) { return "_" + model + std::string(1, '\0'); }

class PosPrinterCtrl : public ::testing::Test {
protected:
    // Opens the controller on the fake printer, which reports the model name.
    int Open(const std::string& model)
    {
        // The model query is answered only while opening; the rules are cleared right after, so
        // status and presenter tests start with no replies and script their own.
        printer.AddRule(BYTES("\x1d\x49\x43"), NameReply(model));
        ctrl.selectInterface(PORTTYPE_ETHERNET, printer.Address().c_str());
        ctrl.selectCommandMode();
        // Returns 0 on success; the tests below show kErrWrite both for a model the catalogue
        // lacks and for a printer that never answers.
        const int r = ctrl.openService();
        printer.ClearRules();
        return r;
    }
    void OpenOrFail(const std::string& model = "VKM-G581")
    {
        // ASSERT_* may only be used in a function returning void, which is why this helper and
        // Open are split.
        ASSERT_EQ(Open(model), 0);
        // What the open itself sent is not part of any test below.
        ASSERT_TRUE(printer.WaitForData(BYTES("\x1d\x49\x43"), 5000));
        // Clearing only after the query has arrived keeps late bytes of the open out of the next
        // test's received data.
        printer.ClearReceived();
    }
    // A BEL after the operation: everything before it has arrived once it has.
    ::testing::AssertionResult SentBeforeFence(const std::string& want)
    {
        // setAlarm(1) writes a single 0x07, as the bell cases in the command table show.
        if (ctrl.setAlarm(1) != 0) return ::testing::AssertionFailure() << "fence not written";
        // With an empty want only the BEL may have arrived, which is how the refusal tests prove
        // that nothing was written.
        return Received(printer, want + "\x07");
    }
    // closeService returns the count still open, and the port stays open until the count reaches
    // zero, so a test that opened twice needs two closes.
    void TearDown() override
    {
        while (ctrl.isOpen() && ctrl.getOpenCount() > 1) ctrl.closeService();
        if (ctrl.isOpen()) ctrl.closeService();
    }

    FakePrinter printer;
    // Members are destroyed in reverse order, so the controller goes before the fake printer it
    // talks to.
    CMPosPrinterCtrl ctrl;
};

// ---- open and close ------------------------------------------------------------------

TEST_F(PosPrinterCtrl, OpenTakesTheModelFromTheDeviceAndItsCatalogueSettings)
{
    OpenOrFail("VKM-G581");
    EXPECT_EQ(std::string(ctrl.getModelName().c_str()), "VKM-G581");
    // The width of 576 dots and the cutter come from the catalogue entry for the reported model,
    // not from the device.
    EXPECT_EQ(ctrl.getImpl().GetPrintWidth(), 576);
    EXPECT_TRUE(ctrl.getImpl().HasCutter());
    EXPECT_EQ(ctrl.getOpenCount(), 1);
    EXPECT_EQ(ctrl.getDeviceId(), 0);  // printer mode
}

TEST_F(PosPrinterCtrl, OpenFailsForAModelTheCatalogueDoesNotKnow)
{
    // The name reply arrives, but the unknown model still makes the open fail with the same code
    // as a write failure.
    EXPECT_EQ(Open("NOPE-1"), CMPosCtrl::kErrWrite);
    // The controller's clean-up after a failed open closes the port again.
    EXPECT_EQ(ctrl.closeService(), 0);
    EXPECT_FALSE(ctrl.isOpen());
    EXPECT_EQ(ctrl.getOpenCount(), 0);
}

TEST_F(PosPrinterCtrl, OpenFailsWhenTheDeviceGivesNoName)
{
    // A silent fake never answers the name query, so the open fails and no model name is kept.
    printer.SetSilent(true);
    ctrl.selectInterface(PORTTYPE_ETHERNET, printer.Address().c_str());
    ctrl.selectCommandMode();
    EXPECT_EQ(ctrl.openService(), CMPosCtrl::kErrWrite);
    EXPECT_TRUE(ctrl.getModelName().IsEmpty());
    ctrl.closeService();
    EXPECT_FALSE(ctrl.isOpen());
}

TEST_F(PosPrinterCtrl, OpenCountKeepsThePortUntilTheLastClose)
{
    OpenOrFail();
    // The second open is refused with kAlreadyOpen yet still raises the count to 2.
    EXPECT_EQ(ctrl.openService(), CMPosCtrl::kAlreadyOpen);
    EXPECT_EQ(ctrl.getOpenCount(), 2);
    EXPECT_EQ(ctrl.closeService(), 1);
    EXPECT_TRUE(ctrl.isOpen());
    EXPECT_EQ(ctrl.closeService(), 0);
    EXPECT_FALSE(ctrl.isOpen());
}

TEST_F(PosPrinterCtrl, CloseWithoutOpenNeverDrivesTheCountBelowZero)
{
    // Without a prior open, close returns kErrOpen and the count stays at zero.
    EXPECT_EQ(ctrl.closeService(), CMPosCtrl::kErrOpen);
    EXPECT_EQ(ctrl.getOpenCount(), 0);
    OpenOrFail();
    EXPECT_EQ(ctrl.getOpenCount(), 1);
    EXPECT_EQ(ctrl.closeService(), 0);
    EXPECT_FALSE(ctrl.isOpen());
}

// ---- bytes of the fixed commands -----------------------------------------------------

struct CommandCase {
    const char* name;
    std::function<int(CMPosPrinterCtrl&)> run;
    // The exact bytes expected on the wire; an empty string means the operation must write
    // nothing.
    std::string bytes;
};

TEST_F(PosPrinterCtrl, FixedCommandsPutTheirBytesOnTheWire)
{
    OpenOrFail();
    // Worked values: 0x103 keeps only its low byte (ESC R 3, and 0x05 at the end of the GS e 0x20
    // command); cutPaper(65) becomes GS V 0x42 followed by a 0 byte; the openDrawer argument is
    // the fourth byte; 0 to 20 bells are accepted; the text escape ESC|100P is replaced by GS V 1;
    // in the barcode, height 50 is GS h 0x32 and the 12 digits follow GS k 0x41 with length 0x0C.
    const std::vector<CommandCase> cases = {
        {"code page 1252", [](CMPosPrinterCtrl& c) { return c.setCharacterset(1252); }, BYTES("\x1b\x74\x10")},
        {"code page 437", [](CMPosPrinterCtrl& c) { return c.setCharacterset(437); }, BYTES("\x1b\x74\x00")},
        {"international set", [](CMPosPrinterCtrl& c) { return c.setInternationalCharacterset(0x103); },
         BYTES("\x1b\x52\x03")},
        {"partial cut", [](CMPosPrinterCtrl& c) { return c.cutPaper(1); }, BYTES("\x1d\x56\x01")},
        {"feed and cut", [](CMPosPrinterCtrl& c) { return c.cutPaper(65); }, BYTES("\x1d\x56\x42\x00")},
        {"drawer", [](CMPosPrinterCtrl& c) { return c.openDrawer(1); }, BYTES("\x10\x14\x01\x01\x02")},
        {"three bells", [](CMPosPrinterCtrl& c) { return c.setAlarm(3); }, BYTES("\x07\x07\x07")},
        {"no bell", [](CMPosPrinterCtrl& c) { return c.setAlarm(0); }, ""},
        {"twenty bells", [](CMPosPrinterCtrl& c) { return c.setAlarm(20); }, std::string(20, '\x07')},
        {"eject", [](CMPosPrinterCtrl& c) { return c.ejectPaper(true); }, BYTES("\x1d\x65\x03\x00")},
        {"eject and hold", [](CMPosPrinterCtrl& c) { return c.ejectPaper(false); }, BYTES("\x1d\x65\x05\x00")},
        {"retract", [](CMPosPrinterCtrl& c) { return c.retractPaper(); }, BYTES("\x1d\x65\x02")},
        {"eject and retract", [](CMPosPrinterCtrl& c) { return c.ejectAndRetractPaper(0x105); },
         BYTES("\x1d\x65\x20\x00\x05")},
        {"text", [](CMPosPrinterCtrl& c) { return c.printText(nullptr, "AB\n"); }, "AB\n"},
        {"text cut by escape", [](CMPosPrinterCtrl& c) { return c.printText(nullptr, "A\x1b|100PB"); },
         BYTES("A\x1d\x56\x01" "B")},
        {"UPC-A", [](CMPosPrinterCtrl& c) { return c.print1DBarcode("123456789012", 101, 50, 2, 1, 2); },
         BYTES("\x1b\x61\x01\x1d\x68\x32\x1d\x77\x02\x1d\x48\x02\x1d\x66\x00\x1d\x6b\x41\x0c"
               "123456789012\x1b\x61\x00")},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        printer.ClearReceived();
        // Each case must return 0 and also leave getLastError at 0.
        EXPECT_EQ(c.run(ctrl), 0);
        EXPECT_EQ(ctrl.getLastError(), 0);
        EXPECT_TRUE(SentBeforeFence(c.bytes));
    }
}

TEST_F(PosPrinterCtrl, RefusedOperationsSendNothing)
{
    OpenOrFail();
    // Limits shown here: 21 bells, a 13-digit UPC-A, height 256 (above one byte), QR level 52,
    // page mode value 2, and any page mode setting made outside page mode are all refused.
    const std::vector<CommandCase> cases = {
        {"too many bells", [](CMPosPrinterCtrl& c) { return c.setAlarm(21); }, ""},
        {"UPC-A of 13 digits", [](CMPosPrinterCtrl& c) { return c.print1DBarcode("1234567890123", 101, 50, 2, 1, 2); },
         ""},
        {"barcode height 256", [](CMPosPrinterCtrl& c) { return c.print1DBarcode("12345", 110, 256, 2, 1, 2); }, ""},
        {"QR level 52", [](CMPosPrinterCtrl& c) { return c.printQRCode("abc", 205, 0, 3, 52); }, ""},
        {"page mode 2", [](CMPosPrinterCtrl& c) { return c.setPagemode(2); }, ""},
        {"area outside page mode", [](CMPosPrinterCtrl& c) { return c.setPagemodePrintArea(0, 0, 100, 100); }, ""},
        {"direction outside page mode", [](CMPosPrinterCtrl& c) { return c.setPagemodeDirection(1); }, ""},
        {"position outside page mode", [](CMPosPrinterCtrl& c) { return c.setPagemodePosition(1, 1); }, ""},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        printer.ClearReceived();
        // A refusal is both returned and stored as the last error.
        EXPECT_EQ(c.run(ctrl), CMPosCtrl::kErrInvalidParameter);
        EXPECT_EQ(ctrl.getLastError(), CMPosCtrl::kErrInvalidParameter);
        EXPECT_TRUE(SentBeforeFence(""));
    }
}

TEST_F(PosPrinterCtrl, ImagesThatCannotBeReadSendNothing)
{
    OpenOrFail();
    const BYTE pixels[4] = {0xFF, 0, 0xFF, 0};
    // Four bytes that form no image file cannot be decoded, and the result is kErrNotApplicable
    // rather than an invalid parameter.
    EXPECT_EQ(ctrl.printBitmap(pixels, 4, 16, 0, false), CMPosCtrl::kErrNotApplicable);
    EXPECT_EQ(ctrl.getLastError(), CMPosCtrl::kErrNotApplicable);
    EXPECT_EQ(ctrl.printBitmapFile("logo.bmp", -2, 1, 0, false, true), CMPosCtrl::kErrNotApplicable);
    EXPECT_TRUE(SentBeforeFence(""));
}

TEST_F(PosPrinterCtrl, ImagesGoOutInOneWrite)
{
    OpenOrFail();
    // A 16 by 1 image whose first four pixels are black and the rest white.
    const std::string png = image_fixtures::Png(16, 1, [](int x, int) { return image_fixtures::Grey(x < 4 ? 0 : 255); });
    EXPECT_EQ(ctrl.printBitmap(reinterpret_cast<const BYTE*>(png.data()), int(png.size()), -2, 1, false), 0);
    // The raster is 2 bytes wide (16 dots / 8) and 1 row high; 0xF0 sets the four dark dots, and
    // the fourth argument 1 matches the ESC a 1 before the raster and ESC a 0 after it.
    EXPECT_TRUE(SentBeforeFence(BYTES("\x1b\x61\x01\x1d\x76\x30\x00\x02\x00\x01\x00\xf0\x00\x1b\x61\x00")));
    // The same image with a fourth argument of 3 is refused.
    EXPECT_EQ(ctrl.printBitmap(reinterpret_cast<const BYTE*>(png.data()), int(png.size()), -2, 3, false),
              CMPosCtrl::kErrInvalidParameter);
    EXPECT_EQ(ctrl.getLastError(), CMPosCtrl::kErrInvalidParameter);
}

TEST_F(PosPrinterCtrl, AttributesCharacterSetBecomesTheCodePageForLaterTexts)
{
    OpenOrFail();
    PosTextAttributes attributes;
    attributes.characterSet = 1252;
    ASSERT_EQ(ctrl.printText(&attributes, "\xc3\xa9"), 0);  // é
    // Attributes first reset the print modes to 0, then the UTF-8 é (C3 A9) goes out as the single
    // byte 0xE9; no ESC t appears in the output.
    EXPECT_TRUE(SentBeforeFence(BYTES("\x1b\x21\x00\x1d\x21\x00\x1b\x45\x00\x1d\x42\x00\x1b\x2d\x00\x1b\x61\x00\xe9")));
    printer.ClearReceived();
    ASSERT_EQ(ctrl.printText(nullptr, "\xc3\xa9"), 0);
    // Without attributes the code page 1252 chosen before is still used, so é is again 0xE9.
    EXPECT_TRUE(SentBeforeFence("\xe9"));
}

TEST_F(PosPrinterCtrl, ModelWithoutCutterRefusesTheCut)
{
    // The catalogue entry for this model has no cutter, so both cut forms are refused.
    OpenOrFail("VKM-R200");  // mobile receipt printer
    EXPECT_EQ(ctrl.cutPaper(65), CMPosCtrl::kErrNotApplicable);
    EXPECT_EQ(ctrl.cutPaper(1), CMPosCtrl::kErrNotApplicable);
    EXPECT_TRUE(SentBeforeFence(""));
}

TEST_F(PosPrinterCtrl, ImpactModelTurnsBarcodesAndPageModeIntoSilentSuccesses)
{
    // Page mode arguments that would otherwise be refused (a second begin, direction 9, negative
    // position) all return 0, and none of these calls writes anything.
    OpenOrFail(CMPosPrinterCtrl::kImpactModel);
    EXPECT_EQ(ctrl.print1DBarcode("12345", 110, 50, 2, 1, 2), 0);
    EXPECT_EQ(ctrl.printQRCode("abc", 205, 0, 3, 49), 0);
    EXPECT_EQ(ctrl.printPDF417("abc", 201, 0, 0, 0, 2, 3, 49), 0);
    EXPECT_EQ(ctrl.printGS1Databar("0123", 133, 0, 2), 0);
    EXPECT_EQ(ctrl.printCompositeBarcode("0123", 140, "abc", 141, 0, 2), 0);
    EXPECT_EQ(ctrl.printDataMatrix("abc", 0, 2), 0);
    EXPECT_EQ(ctrl.setPagemode(1), 0);
    EXPECT_EQ(ctrl.setPagemode(1), 0);
    EXPECT_EQ(ctrl.setPagemodePrintArea(0, 0, 10, 10), 0);
    EXPECT_EQ(ctrl.setPagemodeDirection(9), 0);
    EXPECT_EQ(ctrl.setPagemodePosition(-5, -5), 0);
    EXPECT_EQ(ctrl.setPagemode(0), 0);
    EXPECT_FALSE(ctrl.isPagemode());
    EXPECT_TRUE(SentBeforeFence(""));

    // Text, cut and drawer still go out.
    printer.ClearReceived();
    EXPECT_EQ(ctrl.printText(nullptr, "A"), 0);
    EXPECT_EQ(ctrl.cutPaper(1), 0);
    EXPECT_EQ(ctrl.openDrawer(0), 0);
    // openDrawer(0) differs from the table's openDrawer(1) only in its fourth byte.
    EXPECT_TRUE(SentBeforeFence(BYTES("A\x1d\x56\x01\x10\x14\x01\x00\x02")));
}

// ---- page mode -----------------------------------------------------------------------

TEST_F(PosPrinterCtrl, PageIsSentWholeWhenPageModeEnds)
{
    OpenOrFail();
    ASSERT_EQ(ctrl.setPagemode(1), 0);
    ASSERT_EQ(ctrl.printText(nullptr, "A"), 0);
    // Text in page mode is held back; nothing is written until the page ends.
    EXPECT_TRUE(SentBeforeFence(""));
    printer.ClearReceived();
    ASSERT_EQ(ctrl.setPagemode(0), 0);
    // ESC L enters page mode, ESC W sets the area as little-endian pairs x 0, y 0, width 0x0240 =
    // 576 (the print width) and height 0x067E, then the text and FF print it.
    EXPECT_TRUE(SentBeforeFence(BYTES("\x1b\x4c\x1b\x57\x00\x00\x00\x00\x40\x02\x7e\x06"
                                      "A\x0c")));
}

TEST_F(PosPrinterCtrl, PageModeStateCodes)
{
    OpenOrFail();
    EXPECT_EQ(ctrl.setPagemode(1), 0);
    // A second begin is reported with its own code, not as an invalid parameter.
    EXPECT_EQ(ctrl.setPagemode(1), CMPosCtrl::kErrPageModeBegun);
    EXPECT_EQ(ctrl.setPagemodeDirection(4), CMPosCtrl::kErrInvalidParameter);
    EXPECT_EQ(ctrl.setPagemodeDirection(1), 0);
    // A negative width is refused while page mode stays active.
    EXPECT_EQ(ctrl.setPagemodePrintArea(0, 0, -1, 100), CMPosCtrl::kErrInvalidParameter);
    EXPECT_EQ(ctrl.setPagemode(0), 0);  // empty page: nothing sent
    // Ending again outside page mode sends nothing and repeats the last code.
    EXPECT_EQ(ctrl.setPagemodePosition(1, 1), CMPosCtrl::kErrInvalidParameter);
    // Trace: the refused position call stored kErrInvalidParameter, so ending again returns it;
    // setAlarm(0) succeeds and stores 0, so the next end returns 0.
    EXPECT_EQ(ctrl.setPagemode(0), CMPosCtrl::kErrInvalidParameter);
    EXPECT_EQ(ctrl.setAlarm(0), 0);
    EXPECT_EQ(ctrl.setPagemode(0), 0);
    EXPECT_TRUE(SentBeforeFence(""));
}

TEST_F(PosPrinterCtrl, ResetDropsAPageThatWasNeverEnded)
{
    OpenOrFail();
    ASSERT_EQ(ctrl.setPagemode(1), 0);
    ASSERT_EQ(ctrl.printText(nullptr, "LOST"), 0);
    // Reset leaves page mode and drops the buffered LOST without sending it.
    ctrl.resetPagemode();
    EXPECT_FALSE(ctrl.isPagemode());
    // Ending after the reset returns the stored code of the last successful call, 0.
    EXPECT_EQ(ctrl.setPagemode(0), 0);
    EXPECT_EQ(ctrl.printText(nullptr, "B"), 0);
    EXPECT_TRUE(SentBeforeFence("B"));
}

// ---- status, presenter, printing finished ---------------------------------------------

struct StatusCase {
    const char* name;
    // Replies to DLE EOT 1, 2 and 4 respectively.
    std::string reply1, reply2, reply4;  // "" = not answered
    int status;
};

TEST_F(PosPrinterCtrl, RealTimeStatusQueries)
{
    OpenOrFail();
    const std::vector<StatusCase> cases = {
        {"on-line", "\x16", "", "", CMPosPrinterCtrl::STATUS_NORMAL},
        {"cover open", "\x1e", "\x04", "", CMPosPrinterCtrl::STATUS_COVER_OPEN},
        {"paper end wins over near end", "\x1e", B("\x00", 1), "\x6c", CMPosPrinterCtrl::STATUS_PAPER_END},
        {"near end", "\x1e", B("\x00", 1), "\x0c", CMPosPrinterCtrl::STATUS_PAPER_NEAR_END},
        {"other error", "\x1e", B("\x00", 1), B("\x00", 1), CMPosPrinterCtrl::STATUS_ERROR},
        {"no reply", "", "", "", CMPosCtrl::kErrNoReply},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.name);
        printer.ClearRules();
        printer.ClearReceived();
        if (!c.reply1.empty()) printer.AddRule(BYTES("\x10\x04\x01"), c.reply1);
        if (!c.reply2.empty()) printer.AddRule(BYTES("\x10\x04\x02"), c.reply2);
        if (!c.reply4.empty()) printer.AddRule(BYTES("\x10\x04\x04"), c.reply4);
        // A first reply of 0x16 stops at normal; 0x1E leads to query 2, where 0x04 stops at cover
        // open, and otherwise query 4 decides between paper end, near end and other error.
        EXPECT_EQ(ctrl.checkPrinterStatus(), c.status);
        // Only the queries the answers lead to are sent.
        std::string want = BYTES("\x10\x04\x01");
        if (c.reply1 == "\x1e") want += BYTES("\x10\x04\x02");
        if (c.reply1 == "\x1e" && c.reply2 != "\x04") want += BYTES("\x10\x04\x04");
        EXPECT_TRUE(SentBeforeFence(want));
    }
}

struct AsbCase {
    const char* name;
    unsigned char bytes[4];
    int status;
};

TEST_F(PosPrinterCtrl, AutomaticStatusIsDecodedWithoutQueries)
{
    OpenOrFail();
    // With automatic status off and no reply scripted, the status query times out.
    EXPECT_EQ(ctrl.checkPrinterStatus(), CMPosCtrl::kErrNoReply);  // no reply scripted, ASB off
    printer.ClearReceived();
    ASSERT_EQ(ctrl.asbEnable(true), 0);
    // A second enable writes nothing more; the fence at the end expects a single GS a 1.
    ASSERT_EQ(ctrl.asbEnable(true), 0);  // once only
    EXPECT_TRUE(ctrl.isAsbEnabled());
    // Before any automatic status has arrived, the status reads as normal.
    EXPECT_EQ(ctrl.checkPrinterStatus(), CMPosPrinterCtrl::STATUS_NORMAL);  // nothing arrived yet
    const AsbCase cases[] = {
        {"cover open", {0x20, 0, 0, 0}, CMPosPrinterCtrl::STATUS_COVER_OPEN},
        {"paper end", {0, 0, 0x0C, 0}, CMPosPrinterCtrl::STATUS_PAPER_END},
        {"off-line", {0x08, 0, 0, 0}, CMPosPrinterCtrl::STATUS_ERROR},
        {"cutter error", {0, 0x08, 0, 0}, CMPosPrinterCtrl::STATUS_ERROR},
        {"near end", {0, 0, 0x03, 0}, CMPosPrinterCtrl::STATUS_PAPER_NEAR_END},
        {"presenter", {0, 0x01, 0, 0}, CMPosPrinterCtrl::STATUS_PRESENTER},
        {"normal", {0, 0, 0, 0}, CMPosPrinterCtrl::STATUS_NORMAL},
    };
    for (const AsbCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling the static receiver directly stands in for the four status bytes arriving from
        // the printer.
        CMPosPrinterCtrl::AsbReceiverCallback(c.bytes, &ctrl);
        // With automatic status on, the status comes from the last bytes received and no DLE EOT
        // query is sent.
        EXPECT_EQ(ctrl.checkPrinterStatus(), c.status);
    }
    EXPECT_TRUE(SentBeforeFence(BYTES("\x1d\x61\x01")));

    // The last close switches it off again.
    printer.ClearReceived();
    EXPECT_EQ(ctrl.closeService(), 0);
    EXPECT_FALSE(ctrl.isAsbEnabled());
    // No fence here: after the last close the port is shut, so setAlarm could not write one.
    EXPECT_TRUE(Received(printer, BYTES("\x1d\x61\x00")));
}

TEST_F(PosPrinterCtrl, PresenterStatus)
{
    OpenOrFail();
    const struct {
        std::string reply;
        int status;
    } cases[] = {
        {"\x05", CMPosPrinterCtrl::PRESENTER_NEAR_END},  // bit 0 before bit 2
        {"\x04", CMPosPrinterCtrl::PRESENTER_PAPER_EMPTY},
        {"\x08", CMPosPrinterCtrl::PRESENTER_PAPER_IN},
        {"\x80", CMPosPrinterCtrl::PRESENTER_JAMMED},
        {B("\x00", 1), 0},
        {"", CMPosCtrl::kErrNoReply},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        printer.ClearRules();
        printer.ClearReceived();
        // The query GS e 6 0 is sent in every case, including the one with no reply.
        if (!c.reply.empty()) printer.AddRule(BYTES("\x1d\x65\x06\x00"), c.reply);
        EXPECT_EQ(ctrl.getPresenterStatus(), c.status);
        EXPECT_TRUE(SentBeforeFence(BYTES("\x1d\x65\x06\x00")));
    }
}

TEST_F(PosPrinterCtrl, WaitForPrintingEndsWithAnyReplyAndTimesOutWithout)
{
    OpenOrFail();
    // Any 9-byte reply to GS I B counts as printing finished.
    printer.AddRule(BYTES("\x1d\x49\x42"), std::string(9, 'x'));
    EXPECT_EQ(ctrl.waitForPrinting(3000), 0);
    printer.ClearRules();
    // Without a reply the wait ends after the given 300 ms and stores kErrNoReply.
    EXPECT_EQ(ctrl.waitForPrinting(300), CMPosCtrl::kErrNoReply);
    EXPECT_EQ(ctrl.getLastError(), CMPosCtrl::kErrNoReply);
}

TEST_F(PosPrinterCtrl, WritesToAPrinterThatWentAwayFail)
{
    OpenOrFail();
    printer.StopListening();
    printer.CloseConnections();
    // The port notices the lost link on its read thread; from then on writes fail.
    int code = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 20 ms for up to 10 s until a write fails, since the failure appears only after
    // the read thread sees the closed link.
    while (std::chrono::steady_clock::now() < deadline) {
        code = ctrl.printText(nullptr, "A");
        if (code != 0) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(code, CMPosCtrl::kErrWrite);
    EXPECT_EQ(ctrl.getLastError(), CMPosCtrl::kErrWrite);
    // Once the link is known to be lost, every other write operation fails with the same code.
    EXPECT_EQ(ctrl.openDrawer(0), CMPosCtrl::kErrWrite);
    EXPECT_EQ(ctrl.setAlarm(2), CMPosCtrl::kErrWrite);
    EXPECT_EQ(ctrl.cutPaper(1), CMPosCtrl::kErrWrite);
    printer.ResumeListening();
}

}  // namespace
