// The label-printer controller: both API sets byte for byte (counts, ranges, clamps,
// result codes, code pages), and the whole controller against the fake printer on
// loopback (connect with the model check, status answers through both status
// tables, a printer that cannot be reached, unsolicited status bytes, a job through
// the worker).

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CPortInterface.h"
#include "printing/controller/CJobReporter.h"
#include "printing/controller/CLabelPrinterController.h"
#include "printing/tests/LabelOnFakePrinter.h"
#include "printing/controller/CPrinterAlarm.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/jobs/JobResponse.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"

// fontconfig keeps its configuration caches until the process ends.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Copies by length, and a null buffer becomes empty text, so a null pointer is never handed to
// std::string.
std::string Str(const XStringA& s) { return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength()); }

// The controller's pending command buffer as bytes, by GetLength, so a row compares everything a
// call appended.
std::string Buffer(CLabelPrinterController& c)
{
    CLabelPrinter& p = c.GetPrinter();
    return std::string(reinterpret_cast<const char*>(p.GetData()), size_t(p.GetLength()));
}

// In these rows the result is 2 where the call went through, 3 where an argument was refused, and
// 6 where the name or the argument count does not fit.
struct Case {
    const char* name;
    std::vector<std::string> args;
    int result;
    const char* bytes;  // appended to the command buffer
};

// ---- new set ----------------------------------------------------------------------------

class NewSet : public ::testing::TestWithParam<Case> {};

// Each row gets a controller that was never connected, so a row checks only the code and what
// lands in the command buffer.
TEST_P(NewSet, AppendsTheCommandAndAnswers)
{
    const Case& c = GetParam();
    CLabelPrinterController controller;
    auto call = Call(c.name, c.args);
    EXPECT_EQ(controller.CallNewAPI(call.get(), "L1", 1, "r"), c.result);
    EXPECT_EQ(Buffer(controller), c.bytes);
}

// Some values are changed rather than refused: setLength with -3 writes 0, setMargin -1 writes 0,
// setBackFeedOption 5 writes 1,0, and the QR value 1 is written as 2. drawBlock with O drops the
// last value while B keeps it. drawCODABLOCK gains a trailing 0. A lower-case letter is refused
// where upper case is taken.
INSTANTIATE_TEST_SUITE_P(
    Label, NewSet,
    ::testing::Values(
        Case{"drawDeviceFont", {"Hi", "10", "20", "a", "2", "2", "0", "0", "1", "1"}, 2, "T10,20,a,2,2,0,0,N,B,L,'Hi'\r\n"},
        Case{"drawDeviceFont", {"Hi", "10", "20", "o", "2", "2", "0", "0", "1", "1"}, 3, ""},
        Case{"drawDeviceFont", {"Hi", "x", "20", "a", "2", "2", "0", "0", "1", "1"}, 3, ""},
        Case{"drawVectorFont", {"V", "1", "2", "U", "30", "40", "5", "1", "0", "1", "0", "2", "1"}, 2,
             "V1,2,U,30,40,5,B,N,I,0,C,1,'V'\r\n"},
        Case{"drawVectorFont", {"V", "1", "2", "X", "30", "40", "5", "1", "0", "1", "0", "2", "1"}, 3, ""},
        Case{"drawVectorFont", {"V", "1", "2", "U", "30", "40", "5", "1", "0", "1", "0", "3", "1"}, 3, ""},
        Case{"draw1DBarcode", {"123", "1", "2", "3", "2", "6", "50", "0", "8"}, 2, "B11,2,3,2,6,50,0,8,'123'\r\n"},
        Case{"draw1DBarcode", {"123", "1", "2", "17", "2", "6", "50", "0", "8"}, 3, ""},
        Case{"draw1DBarcode", {std::string(1025, '1'), "1", "2", "3", "2", "6", "50", "0", "8"}, 3, ""},
        Case{"drawQRCode", {"Q", "5", "6", "1", "M", "4", "0"}, 2, "B25,6,Q,2,M,4,0,'Q'\r\n"},
        Case{"drawQRCode", {"Q", "5", "6", "1", "m", "4", "0"}, 3, ""},
        Case{"drawPDF417", {"P", "1", "2", "30", "5", "0", "0", "1", "0", "3", "10", "0"}, 2,
             "B21,2,P,30,5,0,0,1,0,3,10,0,'P'\r\n"},
        Case{"drawDataMatrix", {"D", "1", "2", "3", "1", "0"}, 2, "B21,2,D,3,R,0,'D'\r\n"},
        Case{"drawCODABLOCK", {"C", "1", "2", "3", "4", "5", "1", "10", "A", "18"}, 2, "B21,2,C,3,4,5,1,10,A,18,0,'C'\r\n"},
        Case{"drawCODABLOCK", {"C", "1", "2", "3", "4", "5", "1", "10", "A", "19"}, 3, ""},
        Case{"drawCODABLOCK", {"C", "1", "2", "3", "4", "5", "1", "10", "E", "5"}, 3, ""},
        Case{"drawMaxiCode", {"M", "1", "2", "4"}, 2, "B21,2,M,4,'M'\r\n"},
        Case{"drawIMB", {"I", "1", "2", "3", "1"}, 2, "B31,2,I,3,1,'I'\r\n"},
        Case{"drawBlock", {"1", "2", "3", "4", "O", "5"}, 2, "BD1,2,3,4,O\r\n"},
        Case{"drawBlock", {"1", "2", "3", "4", "B", "5"}, 2, "BD1,2,3,4,B,5\r\n"},
        Case{"drawBlock", {"1", "2", "3", "4", "X", "5"}, 3, ""},
        Case{"drawCircle", {"1", "2", "6", "4"}, 2, "CD1,2,6,4\r\n"},
        Case{"drawCircle", {"1", "2", "7", "4"}, 3, ""},
        Case{"setCharacterset", {"2", "16"}, 2, "CS2,16\r\n"},
        Case{"setCharacterset", {"11", "0"}, 3, ""},
        Case{"setCharacterset", {"0", "23"}, 2, "CS0,23\r\n"},
        Case{"setOffset", {"-100"}, 2, "SA-100\r\n"},
        Case{"setOffset", {"-101"}, 3, ""},
        Case{"setLength", {"0", "24", "G", "0"}, 3, ""},
        Case{"setLength", {"100", "24", "g", "0"}, 3, ""},
        Case{"setLength", {"100", "-3", "C", "2"}, 2, "SL100,0,C,2\r\n"},
        Case{"setMargin", {"-1", "4"}, 2, "SM0,4\r\n"},
        Case{"setBackFeedOption", {"5"}, 2, "SF1,0\r\n"},
        Case{"setBackFeedOption", {"1", "2", "3"}, 6, ""},
        Case{"setAutoCutter", {"true", "3"}, 2, "CUTy,3\r\n"},
        Case{"setPrintingType", {"d"}, 2, "STd\r\n"},
        Case{"setOrientation", {"T"}, 2, "SOT\r\n"},
        Case{"setSpeed", {"31"}, 3, ""},
        // Without a model record there is no width limit to test against.
        Case{"setWidth", {"100"}, 3, ""},
        Case{"drawBitmap", {"no comma", "0", "0", "-2", "0"}, 3, ""},
        Case{"printBuffer", {"0"}, 3, ""},
        Case{"printBuffer", {"65536"}, 3, ""},
        Case{"printBuffer", {"many"}, 3, ""},
        Case{"noSuchCall", {}, 6, ""},
        Case{"clearBuffer", {"1"}, 6, ""}));

// The RFID calls: without a connection there is no model name, so no position range.
INSTANTIATE_TEST_SUITE_P(
    RFID, NewSet,
    ::testing::Values(
        Case{"setupRFID", {"1", "3", "2", "15"}, 2, ">RFS,1,3,2,15\r\n"},
        Case{"setupRFID", {"-1", "0", "-30", "99"}, 2, ">RFS,-1,0,-30,99\r\n"},
        Case{"setupRFID", {"1", "3", "two", "15"}, 3, ""},
        Case{"setupRFID", {"1", "3", "2"}, 6, ""},
        Case{"calibrateRFID", {}, 2, ">RFCP\r\n"},
        Case{"calibrateRFID", {"1"}, 6, ""},
        Case{"setRFIDPosition", {"9000"}, 2, ">RFTP,9000\r\n"},
        Case{"setRFIDPosition", {"-5000"}, 2, ">RFTP,-5000\r\n"},
        Case{"setRFIDPosition", {"far"}, 3, ""},
        Case{"setRFIDPosition", {}, 6, ""},
        // The data type as a letter or a number; H and U count half the data length.
        Case{"writeRFID", {"H", "2", "0", "ABCDEF"}, 2, ">RFW,H,2,3,'ABCDEF'\r\n"},
        Case{"writeRFID", {"72", "2", "0", "ABCDEFG"}, 2, ">RFW,H,2,3,'ABCDEFG'\r\n"},
        Case{"writeRFID", {"3", "0", "9", "3034ABCD"}, 2, ">RFW,U,0,4,'3034ABCD'\r\n"},
        Case{"writeRFID", {"1", "0", "5", "AB"}, 2, ">RFW,A,0,5,'AB'\r\n"},
        Case{"writeRFID", {"A", "1", "5", "AB"}, 2, ">RFW,A,1,5,'AB'\r\n"},
        Case{"writeRFID", {"E", "0", "99", "AB"}, 2, ">RFW,E,0,99,'AB'\r\n"},
        Case{"writeRFID", {"4", "0", "99", "AB"}, 2, ">RFW,E,0,99,'AB'\r\n"},
        Case{"writeRFID", {"U", "0", "0", "AB"}, 3, ""},
        Case{"writeRFID", {"X", "0", "0", "AB"}, 3, ""},
        Case{"writeRFID", {"5", "0", "0", "AB"}, 3, ""},
        Case{"writeRFID", {"2", "start", "0", "AB"}, 3, ""},
        Case{"writeRFID", {"2", "0", "0"}, 6, ""},
        // Texts go in as they are, commas and quotes included.
        Case{"setRFIDPassword", {"1", "2", "3", "4"}, 2, ">RFZ,'1,2,3,4'\r\n"},
        Case{"setRFIDPassword", {"a,b", "c'd", "", "e"}, 2, ">RFZ,'a,b,c'd,,e'\r\n"},
        Case{"setRFIDPassword", {"1", "2", "3"}, 6, ""},
        Case{"lockRFID", {}, 2, ">RFLK\r\n"},
        Case{"lockRFID", {"now"}, 6, ""},
        // The layout's fields must add up to the total.
        Case{"setEPCDataStructure", {"96", "8,3,3,20,24,38"}, 2, ">RFES96,'8,3,3,20,24,38'\r\n"},
        Case{"setEPCDataStructure", {"96", ",48,,48,"}, 2, ">RFES96,',48,,48,'\r\n"},
        Case{"setEPCDataStructure", {"96", "100,-4"}, 2, ">RFES96,'100,-4'\r\n"},
        Case{"setEPCDataStructure", {"96", "48bits,48"}, 2, ">RFES96,'48bits,48'\r\n"},
        Case{"setEPCDataStructure", {"96", "8,3,3,20,24"}, 3, ""},
        Case{"setEPCDataStructure", {"96", "8,3,3,20,24,39"}, 3, ""},
        Case{"setEPCDataStructure", {"96", ""}, 3, ""},
        Case{"setEPCDataStructure", {"0", ""}, 2, ">RFES0,''\r\n"},
        Case{"setEPCDataStructure", {"96", "99999999999999999999,-99999999999999999999,96"}, 2,
             ">RFES96,'99999999999999999999,-99999999999999999999,96'\r\n"},
        Case{"setEPCDataStructure", {"bits", "96"}, 3, ""},
        Case{"setEPCDataStructure", {"96"}, 6, ""}));

// The buffer accumulates across calls on one controller in call order. The hex write of "3034"
// records length 2, half its four characters.
TEST(NewSetRFID, CallsOfOneJobFollowEachOtherInTheBuffer)
{
    CLabelPrinterController c;
    auto block = Call("drawBlock", {"1", "2", "3", "4", "O", "0"});
    auto setup = Call("setupRFID", {"1", "3", "2", "15"});
    auto write = Call("writeRFID", {"H", "0", "0", "3034"});
    auto lock = Call("lockRFID", {});
    for (auto* call : {block.get(), setup.get(), write.get(), lock.get()})
        EXPECT_EQ(c.CallNewAPI(call, "L1", 1, "r"), 2) << Str(call->GetName());
    EXPECT_EQ(Buffer(c), "BD1,2,3,4,O\r\n>RFS,1,3,2,15\r\n>RFW,H,0,2,'3034'\r\n>RFLK\r\n");
}

// The code page is controller state that later calls can change. A character set of 2,16 gives
// 1251 and 0,23 gives 0. Device font letter n gives 950 and vector letter K gives 949.
TEST(NewSetCodePages, FontLettersAndCharactersetChooseTheCodePage)
{
    CLabelPrinterController c;
    auto cs = Call("setCharacterset", {"2", "16"});
    EXPECT_EQ(c.CallNewAPI(cs.get(), "L1", 1, "r"), 2);
    EXPECT_EQ(c.GetCodePage(), 1251);
    auto cs2 = Call("setCharacterset", {"0", "23"});
    c.CallNewAPI(cs2.get(), "L1", 1, "r");
    EXPECT_EQ(c.GetCodePage(), 0);
    auto font = Call("drawDeviceFont", {"x", "0", "0", "n", "1", "1", "0", "0", "0", "0"});
    c.CallNewAPI(font.get(), "L1", 1, "r");
    EXPECT_EQ(c.GetCodePage(), 950);
    // A letter outside the lists keeps the code page.
    auto vector = Call("drawVectorFont", {"x", "0", "0", "U", "1", "1", "1", "0", "0", "0", "0", "0", "0"});
    c.CallNewAPI(vector.get(), "L1", 1, "r");
    EXPECT_EQ(c.GetCodePage(), 950);
    auto k = Call("drawVectorFont", {"x", "0", "0", "K", "1", "1", "1", "0", "0", "0", "0", "0", "0"});
    c.CallNewAPI(k.get(), "L1", 1, "r");
    EXPECT_EQ(c.GetCodePage(), 949);
}

// The text is rendered with an installed font, so only the size is checked: more than ten bytes,
// longer than a raw image header alone. Rotation 4 is refused with 3 where 0 goes through.
TEST(NewSetText, TrueTypeTextBecomesALabelImage)
{
    CLabelPrinterController c;
    auto call = Call("drawTrueTypeFont", {"Label", "10", "20", "Liberation Sans", "20", "0", "0", "1", "0", "7"});
    ASSERT_EQ(c.CallNewAPI(call.get(), "L1", 1, "r"), 2);
    EXPECT_GT(Buffer(c).size(), 10u);
    auto bad = Call("drawTrueTypeFont", {"Label", "10", "20", "Liberation Sans", "20", "4", "0", "1", "0", "0"});
    EXPECT_EQ(c.CallNewAPI(bad.get(), "L1", 1, "r"), 3);
}

// ---- old set ----------------------------------------------------------------------------

class OldSet : public ::testing::TestWithParam<Case> {};

// The same as the new set, with a status text that the old call may fill; these rows check only
// the result and the buffer.
TEST_P(OldSet, AppendsTheCommandAndAnswers)
{
    const Case& c = GetParam();
    CLabelPrinterController controller;
    auto call = Call(c.name, c.args);
    XStringA status;
    EXPECT_EQ(controller.CallOldAPI(call.get(), "L1", 1, "r", status), c.result);
    EXPECT_EQ(Buffer(controller), c.bytes);
}

// The old set often clamps where the new set refuses. SetConfigOfPrinter turns speed and density
// -5 into 0 and 1, and 40 and 30 into 30 and 20. PrintCircle 9 becomes 6, PrintDataMatrix 9
// becomes 4, and PrintBlock type 9 falls back to O. SetPaper media type 2 writes B and 7 writes G.
// Connect and Disconnect answer 2 without touching the buffer.
INSTANTIATE_TEST_SUITE_P(
    Label, OldSet,
    ::testing::Values(
        Case{"SetConfigOfPrinter", {"-5", "-5", "1", "1", "0", "1"}, 2, "SS0\r\nSD1\r\nSF1\r\nCUTy\r\nSOB\r\n"},
        Case{"SetConfigOfPrinter", {"40", "30", "0", "1", "2", "0"}, 2, "SS30\r\nSD20\r\nSF0\r\nCUTy,2\r\nSOT\r\n"},
        Case{"SetConfigOfPrinterII", {"3", "14", "0", "1", "3"}, 2, "SS3\r\nSD14\r\nSOT\r\n"},
        Case{"SetPaper", {"1", "2", "300", "400", "2", "5", "6"}, 2, "SM1,2\r\nSL400,6,B,5\r\nSW300\r\n"},
        Case{"SetPaper", {"1", "2", "300", "400", "7", "5", "6"}, 2, "SM1,2\r\nSL400,6,G,5\r\nSW300\r\n"},
        Case{"SetPaperII", {"0", "0", "73", "187", "159"}, 2, "SM0,0\r\nSW73\r\nKA159,187\r\n"},
        Case{"PrintDeviceFont", {"1", "2", "50", "1", "1", "0", "1", "A"}, 2, "T1,2,2,1,1,0,0,N,B,F,'A'\r\n"},
        Case{"PrintDeviceFont", {"1", "2", "10", "1", "1", "0", "1", "A"}, 3, ""},
        Case{"PrintDeviceFont", {"1", "2", "100", "2", "2", "0", "0", "A"}, 2, "T1,2,d,2,2,0,0,N,N,F,'A'\r\n"},
        Case{"PrintQRCode", {"1", "2", "5", "3", "0", "9", "q"}, 2, "B21,2,Q,2,Q,4,0,'q'\r\n"},
        Case{"PrintPDF417", {"1", "2", "100", "5", "0", "0", "1", "1", "3", "10", "0", "p"}, 2,
             "B21,2,P,30,5,0,0,1,1,3,10,0,'p'\r\n"},
        Case{"PrintCircle", {"1", "2", "9", "0"}, 2, "CD1,2,6,1\r\n"},
        Case{"PrintBlock", {"1", "2", "3", "4", "4", "5"}, 2, "BD1,2,3,4,B,5\r\n"},
        Case{"PrintBlock", {"1", "2", "3", "4", "9", "5"}, 2, "BD1,2,3,4,O\r\n"},
        Case{"Print1DBarcode", {"1", "2", "3", "2", "6", "50", "7", "12", "9"}, 2, "B11,2,3,2,6,50,3,8,'9'\r\n"},
        Case{"PrintDataMatrix", {"1", "2", "9", "1", "7", "d"}, 2, "B21,2,D,4,R,0,'d'\r\n"},
        Case{"RFIDSetup", {"1", "2", "3", "4"}, 2, ">RFS,1,2,3,4\r\n"},
        Case{"RFIDCalibration", {"any", "count"}, 2, ">RFCP\r\n"},
        Case{"RFIDWrite", {"2", "0", "4", "ABCD"}, 2, ">RFW,H,0,4,'ABCD'\r\n"},
        Case{"RFIDWrite", {"4", "0", "4", "ABCD"}, 3, ""},
        Case{"RFIDPassword", {"a", "b", "c", "d"}, 2, ">RFZ,'a,b,c,d'\r\n"},
        Case{"RFIDLock", {}, 2, ">RFLK\r\n"},
        Case{"RFIDLock", {"1"}, 6, ""},
        // A number that does not read counts as 0 in the old set.
        Case{"PrintCircle", {"x", "2", "3", "2"}, 2, "CD0,2,3,2\r\n"},
        Case{"PrintTrueFontLib", {"1", "2", "F", "20", "0", "0", "0", "0", "", "0"}, 2, ""},
        Case{"Connect", {"1", "2", "3"}, 2, ""},
        Case{"Disconnect", {}, 2, ""},
        Case{"Unknown", {}, 6, ""}));

// ---- against the fake printer -----------------------------------------------------------

using LabelOnPort = LabelOnFakePrinterTest;

// Connect must succeed and read back the model name the fake printer reports. ClearReceived drops
// the connect traffic, so WaitForData sees only what follows. With a model known, width 832 is
// taken and 833 refused. printBuffer sends the buffer followed by P1,1. directDrawHex sends the
// bytes its hex pairs give and refuses an odd count of digits.
TEST_F(LabelOnPort, ConnectsAndPrintsTheBufferWithThePrintCommand)
{
    Make();
    ASSERT_TRUE(controller->Connect());
    EXPECT_EQ(Str(controller->GetPrinter().GetModelName()), "DWK-PA730F");
    printer.ClearReceived();
    EXPECT_EQ(New("setWidth", {"832"}), 2);
    EXPECT_EQ(New("setWidth", {"833"}), 3);
    EXPECT_EQ(New("drawBlock", {"1", "2", "3", "4", "O", "0"}), 2);
    EXPECT_EQ(New("printBuffer"), 2);
    EXPECT_TRUE(printer.WaitForData("SW832\r\nBD1,2,3,4,O\r\nP1,1\r\n", 5000)) << printer.Received();
    EXPECT_EQ(New("directDrawHex", {"1B 40"}), 2);
    EXPECT_TRUE(printer.WaitForData("\x1b\x40", 5000));
    EXPECT_EQ(New("directDrawHex", {"1B4"}), 3);
    controller->Disconnect();
    EXPECT_FALSE(controller->IsConnected());
}

// The cutter value set by SetConfigOfPrinterII (its last argument, 3) goes out as CUTy,3 ahead of
// each print command. This holds for the old Prints and for the new printBuffer, whose 5 becomes
// P5,1.
TEST_F(LabelOnPort, PrintTimeCutGoesAheadOfEveryPrint)
{
    Make();
    ASSERT_TRUE(controller->Connect());
    XStringA status;
    EXPECT_EQ(Old("SetConfigOfPrinterII", {"3", "14", "0", "1", "3"}, status), 2);
    EXPECT_EQ(Old("Prints", {"2", "1"}, status), 2);
    EXPECT_TRUE(printer.WaitForData("SS3\r\nSD14\r\nSOT\r\nCUTy,3\r\nP2,1\r\n", 5000)) << printer.Received();
    EXPECT_EQ(New("printBuffer", {"5"}), 2);
    EXPECT_TRUE(printer.WaitForData("CUTy,3\r\nP5,1\r\n", 5000)) << printer.Received();
}

// A printer reporting a model of another kind is refused, and the port is left closed. A free TCP
// port, where nothing listens, fails to connect too, and the settings query gives empty text
// rather than JSON.
TEST_F(LabelOnPort, ReceiptModelOrUnreachablePortDoesNotConnect)
{
    Make("VKM-G581");
    EXPECT_FALSE(controller->Connect());
    EXPECT_FALSE(controller->GetPrinter().IsPortOpened());

    controller = LabelControllerOnPort("127.0.0.1:" + std::to_string(FreeTcpPort()));
    EXPECT_FALSE(controller->Connect());
    EXPECT_TRUE(controller->GetSettingValues().IsEmpty());
}

// One status answer and what each call must return for it: checkLabelStatus, checkLabelStatusV2
// and the old checkStatus, plus the status text left after the first.
struct StatusCase {
    std::string answer;
    int v1, v2, old;
    const char* text;
};

// The same answer bytes go through three tables. Some answers give one code in both new calls,
// some only a code in V2, and the old set answers only 2 or 3. An answer that the first table does
// not know leaves "No Error" there while V2 reports its own code.
TEST_F(LabelOnPort, StatusAnswersThroughBothTables)
{
    const StatusCase cases[] = {
        {std::string("\x00\x00", 2), 2, 2, 2, "No Error"},
        {std::string("\x84\x00", 2), 11, 11, 3, "Paper Empty"},
        {std::string("\x40\x00", 2), 10, 10, 3, "Cover Open"},
        {std::string("\x20\x00", 2), 13, 13, 3, "Cutter jam"},
        {std::string("\x10\x00", 2), 12, 12, 3, "Thermal Head(TPH) overheat"},
        {std::string("\x08\x00", 2), 21, 3, 3, "Gap detection Error (Auto-sensing failure)"},
        {std::string("\x04\x00", 2), 20, 3, 3, "Ribbon end"},
        {std::string("\x00\x80", 2), 2, 19, 3, "No Error"},
        {std::string("\x00\x20", 2), 2, 17, 3, "No Error"},
        {std::string("\x02\x00", 2), 2, 2, 2, "Unknown error"},
    };
    Make();
    ASSERT_TRUE(controller->Connect());
    for (const StatusCase& c : cases) {
        // A rule is added before each of the three calls, so each call meets the same answer.
        printer.AddRule(FakePrinter::Rule{"^cp\r\n", {c.answer}, 0, true});
        EXPECT_EQ(New("checkLabelStatus"), c.v1) << c.text;
        EXPECT_EQ(Str(controller->GetPrinter().GetLastStatusText()), c.text);
        printer.AddRule(FakePrinter::Rule{"^cp\r\n", {c.answer}, 0, true});
        EXPECT_EQ(New("checkLabelStatusV2"), c.v2) << c.text;
        printer.AddRule(FakePrinter::Rule{"^cp\r\n", {c.answer}, 0, true});
        XStringA status;
        EXPECT_EQ(Old("checkStatus", {}, status), c.old) << c.text;
    }
    // No answer at all: 3 in every set.
    EXPECT_EQ(New("checkLabelStatus"), 3);
}

// The printer sends bytes unasked, and ReadStatus takes a wait in milliseconds and a count of
// places. A full count answers 2. A place the wait leaves empty holds 100 and makes the answer 3.
TEST_F(LabelOnPort, ReadStatusCollectsUnsolicitedBytes)
{
    Make();
    ASSERT_TRUE(controller->Connect());
    ASSERT_TRUE(printer.Send(std::string("\x00\x40\x00", 3)));
    XStringA status;
    // The three bytes sent fill two places here and the third stays 100. The following read,
    // asking one place, is filled with 0.
    EXPECT_EQ(Old("ReadStatus", {"3000", "3"}, status), 3);
    EXPECT_EQ(Str(status), "0, 2, 100");
    EXPECT_EQ(Old("ReadStatus", {"3000", "1"}, status), 2);
    EXPECT_EQ(Str(status), "0");
    // Nothing more comes: the time-out ends it with 100 in the open places.
    EXPECT_EQ(Old("ReadStatus", {"300", "2"}, status), 3);
    EXPECT_EQ(Str(status), "100, 100");
    // A count far beyond the bound is capped, never written past the array.
    ASSERT_TRUE(printer.Send(std::string("\xC0", 1)));
    // A count of 100000 asks far more places than the status holds. Only the first place is
    // checked, holding 99 for the single byte sent.
    EXPECT_EQ(Old("ReadStatus", {"3000", "100000"}, status), 3);
    EXPECT_EQ(Str(status).substr(0, 4), "99, ");
}

// PrintSample opens the port itself, sends CB, then the sample label ending in P1,1, and closes
// the port again, leaving the controller disconnected.
TEST_F(LabelOnPort, SampleLabelPrintsAndClosesThePort)
{
    Make();
    ASSERT_TRUE(controller->PrintSample());
    EXPECT_TRUE(printer.WaitForData("QRCode sample test 123'\r\nP1,1\r\n", 5000));
    EXPECT_NE(printer.Received().find("CB\r\n"), std::string::npos);
    EXPECT_NE(printer.Received().find("PDF417 Barocde Printing, This is for test.'BD") , std::string::npos);
    EXPECT_FALSE(controller->GetPrinter().IsPortOpened());
    EXPECT_FALSE(controller->IsConnected());
}

// ---- RFID positions per model ----------------------------------------------------------

TEST(RFIDPosition, OutOfRangeBecomesTheModelsLowestPosition)
{
    // Each model keeps an asked position inside its range and sends its lowest position outside
    // it, above as well as below. On the first model, 24001 and -1000 both send -900.
    struct PositionCase {
        const char* model;
        std::vector<std::pair<int, int>> sent;  // position asked, position sent
    };
    const PositionCase cases[] = {
        {"JF2-89SF", {{500, 500}, {-1000, -900}, {-900, -900}, {24000, 24000}, {24001, -900}}},
        {"JF2-85SF", {{30001, -450}, {30000, 30000}, {-451, -450}}},
        {"JF2-81SF", {{32000, 32000}, {32001, -300}, {-300, -300}}},
        {"DWK-PA736F", {{12000, 12000}, {12001, -450}}},
        {"PG7-29uF", {{-451, -450}, {100, 100}}},
        {"DWK-PA731F", {{9000, -300}, {-301, -300}, {8000, 8000}}},
        {"PG7-26uF", {{8000, 8000}, {8001, -300}}},
        // A model outside the table takes any position.
        {"DWK-PA730F", {{99999, 99999}, {-99999, -99999}}},
    };
    // A fresh fake printer and controller for each model, since the model name is read at connect.
    // The expected buffer gets one >RFTP line per asked position.
    for (const PositionCase& c : cases) {
        FakePrinter printer;
        auto controller = LabelController(printer, c.model);
        ASSERT_TRUE(controller->Connect()) << c.model;
        std::string want;
        for (const auto& [position, sent] : c.sent) {
            auto call = Call("setRFIDPosition", {std::to_string(position)});
            EXPECT_EQ(controller->CallNewAPI(call.get(), "Label1", 1, "r"), 2);
            want += ">RFTP," + std::to_string(sent) + "\r\n";
        }
        EXPECT_EQ(Buffer(*controller), want) << c.model;
        controller->Disconnect();
    }
}

// The range table matches model names exactly. A lower-case name, a longer name or an empty name
// finds no entry, so 30000 passes through unchanged.
TEST(RFIDPosition, ModelNamesCompareExactly)
{
    EXPECT_EQ(CLabelPrinter::RFIDPositionFor("JF2-89SF", 30000), -900);
    EXPECT_EQ(CLabelPrinter::RFIDPositionFor("jf2-89sf", 30000), 30000);
    EXPECT_EQ(CLabelPrinter::RFIDPositionFor("JF2-89SFX", 30000), 30000);
    EXPECT_EQ(CLabelPrinter::RFIDPositionFor("", 30000), 30000);
}

// ---- setting queries ---------------------------------------------------------------------

std::string SettingQuery(int n) { return std::string("\x1b\x1c?") + char(n) + "\r\n"; }

// The replies of a printer with ordinary settings, by query number.
std::map<int, std::vector<std::string>> OrdinaryReplies()
{
    // Query 4's reply carries its own line end, which the JSON keeps as escaped text.
    return {{1, {"0832"}}, {2, {"1200"}}, {3, {"T"}},    {4, {"0010,0020\r\n"}}, {5, {"6"}},
            {6, {"12.5"}}, {7, {"d"}},    {8, {"G"}},    {9, {"+010"}},            {10, {"-005"}}};
}

// One rule per query, its parts sent gapMs apart. A query left out of the map gets no answer.
void AnswerSettings(FakePrinter& printer, const std::map<int, std::vector<std::string>>& replies, int gapMs = 0)
{
    for (const auto& [n, parts] : replies) printer.AddRule(FakePrinter::Rule{SettingQuery(n), parts, gapMs});
}

// The last six members come from the model's record, not from replies, so they stay the same
// whatever this model's printer answers.
const char* const kModelMembers =
    R"("cutterSupport":"1","minSpeed":"2","maxSpeed":"8","maxDensity":"20","maxWidth":"832","maxHeight":"32000"})";

// The replies come back as one JSON object in query order. A leading zero is dropped from numbers,
// and darkness and text members are kept as read.
TEST(SettingQueries, AnswerTheSettingsAsJsonInTheirOrder)
{
    FakePrinter printer;
    AnswerSettings(printer, OrdinaryReplies());
    auto controller = LabelController(printer, "DWK-PA730F");
    const std::string json = Str(controller->GetSettingValues());
    EXPECT_EQ(json, std::string(R"({"paperWidth":"832","paperHeight":"1200","orientation":"T",)"
                                R"("margin":"0010,0020\r\n","speed":"6","darkness":"12.5","printMode":"d",)"
                                R"("mediaType":"G","tearOffPosition":"+010","offset":"-005",)") +
                        kModelMembers);
    // The ten queries went out in the order of their numbers, query 10 as 1B 1C 3F 0A 0D 0A.
    std::string queries;
    for (int n = 1; n <= 10; ++n) queries += SettingQuery(n);
    EXPECT_NE(printer.ReceivedWithoutNulls().find(queries), std::string::npos);
    // char(10) is a line feed, so query 10 carries one before its own line end; it is spelled out
    // byte for byte for that reason.
    EXPECT_EQ(SettingQuery(10), std::string("\x1b\x1c\x3f\x0a\x0d\x0a"));
    // The query opens the port for itself and closes it again.
    EXPECT_FALSE(controller->GetPrinter().IsPortOpened());
    EXPECT_FALSE(controller->IsConnected());
}

// The named query is answered with these parts, or not at all when the list is empty, while the
// other nine keep the ordinary replies.
struct SettingCase {
    const char* what;
    int query;
    std::vector<std::string> reply;  // empty: the printer does not answer this query
    std::string member;              // expected in the JSON
};

void PrintTo(const SettingCase& c, std::ostream* os) { *os << "query " << c.query << ", " << c.what; }

class SettingReplies : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingReplies, ConvertTheReply)
{
    const SettingCase& c = GetParam();
    auto replies = OrdinaryReplies();
    // Erasing the rule leaves that query unanswered, so it runs into its time-out.
    if (c.reply.empty()) replies.erase(c.query);
    else replies[c.query] = c.reply;
    FakePrinter printer;
    // Parts of a reply come 20 ms apart: a query waits for the whole reply.
    AnswerSettings(printer, replies, 20);
    auto controller = LabelController(printer, "DWK-PA730F");
    const std::string json = Str(controller->GetSettingValues());
    EXPECT_NE(json.find(c.member), std::string::npos) << json;
    // Every answer is well-formed JSON of the same sixteen members.
    EXPECT_EQ(json.substr(json.size() - std::string(kModelMembers).size()), kModelMembers) << json;
}

// Number members accept digits after an optional minus and fall back to -1, or -1.0 for darkness,
// which also gains ".0" when whole. A line end inside the reply spoils the number. Text members
// keep at most eleven bytes and are empty without a reply.
INSTANTIATE_TEST_SUITE_P(
    Label, SettingReplies,
    ::testing::Values(
        SettingCase{"leading zero", 1, {"0832"}, R"("paperWidth":"832")"},
        SettingCase{"negative", 1, {"-012"}, R"("paperWidth":"-12")"},
        SettingCase{"in two parts", 1, {"08", "32"}, R"("paperWidth":"832")"},
        SettingCase{"line end cut in", 1, {"832\r"}, R"("paperWidth":"-1")"},
        SettingCase{"letters", 1, {"08a2"}, R"("paperWidth":"-1")"},
        SettingCase{"minus alone", 5, {"-"}, R"("speed":"-1")"},
        SettingCase{"no reply", 2, {}, R"("paperHeight":"-1")"},
        SettingCase{"decimal", 6, {"12.5"}, R"("darkness":"12.5")"},
        SettingCase{"whole", 6, {"15"}, R"("darkness":"15.0")"},
        SettingCase{"two points", 6, {"1.2.3"}, R"("darkness":"-1.0")"},
        SettingCase{"letters", 6, {"dark"}, R"("darkness":"-1.0")"},
        SettingCase{"point alone", 6, {"."}, R"("darkness":"-1.0")"},
        SettingCase{"no reply", 6, {}, R"("darkness":"-1.0")"},
        SettingCase{"one byte", 3, {"B"}, R"("orientation":"B")"},
        SettingCase{"no reply", 3, {}, R"("orientation":"")"},
        SettingCase{"eleven bytes", 4, {"12345678901"}, R"("margin":"12345678901")"},
        SettingCase{"shorter", 4, {"12"}, R"("margin":"12")"},
        SettingCase{"longer", 4, {"123456789012345"}, R"("margin":"12345678901")"},
        // Reply bytes are JSON text: quotes, backslashes and control bytes escaped,
        // a byte that is not UTF-8 as its Latin-1 character.
        SettingCase{"quote and backslash", 9, {"a\"\\b"}, R"("tearOffPosition":"a\"\\b")"},
        SettingCase{"control byte", 10, {"\x01\x1f\t"}, R"("offset":"\u0001\u001F\t")"},
        SettingCase{"not UTF-8", 10, {"\xb0\xff"}, "\"offset\":\"\xc2\xb0\xc3\xbf\""},
        SettingCase{"UTF-8", 10, {"\xc2\xb0"}, "\"offset\":\"\xc2\xb0\""},
        SettingCase{"zero byte ends the text", 9, {std::string("1\0" "23", 4)}, R"("tearOffPosition":"1")"},
        // Bytes beyond one reply's length are not the next query's answer.
        SettingCase{"longer than asked", 1, {"0832XYZ"}, R"("paperWidth":"832","paperHeight":"1200")"}));

// A printer that answers nothing still yields all sixteen members, with -1, -1.0 or empty text for
// the replies. The last six are this model's own limits, different from the other model's.
TEST(SettingQueries, SilentPrinterAnswersWithoutValues)
{
    FakePrinter printer;
    auto controller = LabelController(printer, "JF2-89SF");
    EXPECT_EQ(Str(controller->GetSettingValues()),
              R"({"paperWidth":"-1","paperHeight":"-1","orientation":"","margin":"","speed":"-1",)"
              R"("darkness":"-1.0","printMode":"","mediaType":"","tearOffPosition":"","offset":"",)"
              R"("cutterSupport":"1","minSpeed":"1","maxSpeed":"6","maxDensity":"20","maxWidth":"2496",)"
              R"("maxHeight":"12000"})");
}

// Once the fake printer stops listening, the query cannot open the port and gives empty text. A
// model of another kind also gives empty text, and query 1 is never sent to it.
TEST(SettingQueries, PrinterThatCannotBeReachedAnswersNothing)
{
    FakePrinter printer;
    auto controller = LabelController(printer, "DWK-PA730F");
    printer.StopListening();
    EXPECT_TRUE(controller->GetSettingValues().IsEmpty());
    // A receipt printer's model is no label printer either.
    FakePrinter receipt;
    AnswerSettings(receipt, OrdinaryReplies());
    auto other = LabelController(receipt, "VKM-G581");
    EXPECT_TRUE(other->GetSettingValues().IsEmpty());
    EXPECT_EQ(receipt.ReceivedWithoutNulls().find(SettingQuery(1)), std::string::npos);
}

// The pushed job runs five functions on the worker, and the slow status answer keeps it running
// when GetSettingValues is called. The first query must come after the job's last print, so
// queries never mix with job output.
TEST(SettingQueries, WaitForTheRunningJobAndNeverAskInsideIt)
{
    FakePrinter printer;
    AnswerSettings(printer, OrdinaryReplies());
    // The status answer comes slowly, so the job is still running when the query comes.
    printer.AddRule(FakePrinter::Rule{"^cp\r\n", {std::string(1, '\0'), std::string(1, '\0')}, 400});
    auto controller = LabelController(printer, "DWK-PA730F");
    CPelorinData* job = CPelorinData::Create(
        "Label1",
        R"({"id":3,"functions":{"func0":{"drawBlock":[1,2,3,4,"O",0]},"func1":{"printBuffer":[]},)"
        R"("func2":{"checkLabelStatus":[]},"func3":{"drawBlock":[5,6,7,8,"O",0]},"func4":{"printBuffer":[]}}})");
    ASSERT_NE(job, nullptr);
    ASSERT_TRUE(controller->PushRequest(job));
    // Seeing the status command shows the job is mid-run before the settings query starts.
    ASSERT_TRUE(printer.WaitForData("^cp\r\n", 10000)) << printer.Received();
    const std::string json = Str(controller->GetSettingValues());
    EXPECT_NE(json.find(R"("paperWidth":"832")"), std::string::npos) << json;
    const std::string received = printer.ReceivedWithoutNulls();
    const std::size_t jobEnd = received.find("BD5,6,7,8,O\r\nP1,1\r\n");
    ASSERT_NE(jobEnd, std::string::npos) << received;
    EXPECT_GT(received.find(SettingQuery(1)), jobEnd) << received;
}

// The reverse order: queries are under way on another thread when the job is pushed. The job still
// queues, its output comes only after the tenth query, and the settings read -1 since nothing
// answers.
TEST(SettingQueries, JobThatComesDuringTheQueryWaitsForIt)
{
    // The printer does not answer the queries, so asking takes ten reply time-outs.
    FakePrinter printer;
    auto controller = LabelController(printer, "DWK-PA730F");
    std::string json;
    // GetSettingValues blocks through ten reply time-outs, so it runs on its own thread while this
    // one pushes the job.
    std::thread query([&] { json = Str(controller->GetSettingValues()); });
    // Waiting for query 1 makes sure asking has begun before the job is pushed.
    const bool asking = printer.WaitForData(SettingQuery(1), 10000);
    CPelorinData* job = CPelorinData::Create(
        "Label1", R"({"id":4,"functions":{"func0":{"drawBlock":[1,2,3,4,"O",0]},"func1":{"printBuffer":[]}}})");
    const bool queued = job != nullptr && controller->PushRequest(job);
    // The join comes before the asserts, so the thread never outlives json or the controller when
    // an assertion fails.
    query.join();
    ASSERT_TRUE(asking && queued);
    EXPECT_NE(json.find(R"("paperWidth":"-1")"), std::string::npos) << json;
    // The job prints after the last query, on a port of its own.
    ASSERT_TRUE(printer.WaitForData("BD1,2,3,4,O\r\nP1,1\r\n", 10000)) << printer.Received();
    const std::string received = printer.ReceivedWithoutNulls();
    EXPECT_GT(received.find("BD1,2,3,4,O\r\n"), received.find(SettingQuery(10))) << received;
}

}  // namespace
