// Layout files ("printINI") through the label-printer controller against the fake
// printer on loopback: the worked label byte for byte, the pairing of items and data
// texts in the three files, the set-up keys, the file name checks (only the three
// names, only in the program folder, only regular files) and items that are missing
// or bad.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "devices/ports/CPortInterface.h"
#include "foundation/Trace.h"
#include "printing/controller/CLabelPrinterController.h"
#include "printing/tests/LabelOnFakePrinter.h"
#include "printing/imaging/CKQTImage.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/tests/ImageFixtures.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

const char* const kMain = "Kestrum_KqtConfig.ini";
const char* const kS = "Kestrum_KqtConfig_S.ini";
const char* const kB = "Kestrum_KqtConfig_B.ini";

// The set-up of an empty [CONFIG] on a 203-dpi model.
const std::string kDefaultSetup = "SW0\r\nSL0,24,G,0\r\nSD8\r\nSM0,0\r\nSS3\r\nSOT\r\nTA0\r\n";

XStringA X(const std::string& s) { return XStringA(s.data(), int(s.size())); }

// The file name, then data 1 to 20: the given ones, "." for the rest (too short to
// print anything alone).
std::vector<std::string> Args(const std::string& file, std::vector<std::string> data)
{
    data.resize(20, ".");
    data.insert(data.begin(), file);
    return data;
}

// The port's idle probes (zero bytes) come only between writes: drop those at the start.
std::string_view SkipProbes(std::string_view s)
{
    while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
    return s;
}

// The builders themselves, unconnected: the bytes a TrueType text item must give.
std::string TrueType(const std::string& text, int x, int y, const std::string& face, int size, int rotation,
                     bool italic, bool bold, bool underline)
{
    CLabelPrinter reference;
    EXPECT_TRUE(reference.drawTrueTypeFont(X(text), x, y, X(face), size, rotation, italic, bold, underline, 2));
    return std::string(reinterpret_cast<const char*>(reference.GetData()), size_t(reference.GetLength()));
}

class LabelLayout : public ::testing::Test {
protected:
    void SetUp() override { Connect("DWK-PA730F"); }
    void TearDown() override
    {
        controller.reset();
        TraceRegistry::DeleteInstance();
    }

    void Connect(const std::string& model)
    {
        controller.reset();
        printer.ClearRules();
        controller = LabelController(printer, model);
        ASSERT_TRUE(controller->Connect());
        printer.ClearReceived();
    }

    int PrintIni(const std::vector<std::string>& args)
    {
        auto call = std::make_unique<CPrintFunc>();
        std::vector<XStringA> list;
        for (const std::string& a : args) list.push_back(X(a));
        call->SetFunctionArgs("printINI", list);
        return controller->CallNewAPI(call.get(), "Label1", 1, "r");
    }

    std::string Buffer()
    {
        CLabelPrinter& p = controller->GetPrinter();
        return std::string(reinterpret_cast<const char*>(p.GetData()), size_t(p.GetLength()));
    }

    // The raw items reach the port at once: what arrived once the marker sent after
    // them came back (the port keeps the order of writes).
    std::string SentAtOnce()
    {
        const char* marker = "~MARK\r\n";
        controller->GetPrinter().PrintDirect(marker, 1);
        EXPECT_TRUE(printer.WaitForData(marker, 5000)) << printer.Received();
        std::string got = printer.ReceivedWithoutNulls();
        const size_t at = got.rfind(marker);
        return at == std::string::npos ? got : got.substr(0, at);
    }

    TempProgramFolder folder;
    FakePrinter printer;
    std::unique_ptr<CLabelPrinterController> controller;
};

TEST_F(LabelLayout, WorkedExamplePrintsByteForByte)
{
    TraceRegistry::DeleteInstance();
    TraceOpen(1, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
    // A 16 x 8 logo, its left half black: rows FF 00.
    const auto logo = image_fixtures::Pixels(16, 8, [](int x, int) { return image_fixtures::Grey(x < 8 ? 0 : 255); });
    folder.WriteFile("logo.bmp", image_fixtures::Encode("BMP", 16, 8, logo));
    folder.WriteFile(kMain,
                     "[CONFIG]\r\nPAPER_WIDTH = 100\r\nPAPER_HEIGHT = 50\r\nMARGIN_LEFT = 2\r\nMARGIN_TOP = 1\r\n"
                     "SPEED = 4\r\nDARK = 10\r\nDIRECTION = 1\r\nCUT = 1\r\n"
                     "[PRINT]\r\nBARCODE = 1\r\n0 = B1,50,300,1,2,6,100,0,1,8\r\n1 = TTF,50,50,Arial,24,0,0,1,0\r\n"
                     "2 = BMP,400,50\r\n3 = T50,200,3,1,1,0,0,N,N,\r\n");
    std::vector<std::string> data = {"123456", "logo.bmp", "Tea"};
    for (char c = 'd'; c < 'd' + 17; ++c) data.push_back(std::string(1, c));

    ASSERT_EQ(PrintIni(Args(kMain, data)), 2);

    std::string image = "LD";
    image += std::string("\x90\x01\x32\x00\x02\x00\x08\x00", 8);
    for (int row = 0; row < 8; ++row) image += std::string("\xFF\x00", 2);
    const std::string expected = "SW800\r\nSL400,24,G,0\r\nSD10\r\nSM16,8\r\nSS4\r\nSOB\r\nTA0\r\nCUTy,1\r\n" +
                                 TrueType("123456", 50, 50, "Arial", 24, 0, false, true, false) + image +
                                 "B150,300,1,2,6,100,0,1,'00123456'\r\nCUTy,1\r\n";
    EXPECT_EQ(Buffer(), expected);

    // The raw item went out ahead of everything in the buffer; the buffer follows
    // with the job's print.
    auto print = std::make_unique<CPrintFunc>();
    print->SetFunctionArgs("printBuffer", {});
    ASSERT_EQ(controller->CallNewAPI(print.get(), "Label1", 1, "r"), 2);
    const std::string raw = "T50,200,3,1,1,0,0,N,N,'Tea'\r\n";
    ASSERT_TRUE(printer.WaitForData(raw, 5000));
    ASSERT_TRUE(printer.WaitForData("CUTy,1\r\nP1,1\r\n", 5000)) << printer.Received();
    const std::string received = printer.Received();
    std::string_view got = SkipProbes(received);
    ASSERT_EQ(got.substr(0, raw.size()), raw);
    got = SkipProbes(got.substr(raw.size()));
    EXPECT_EQ(got.substr(0, expected.size() + 6), expected + "P1,1\r\n");

    // Print data stays out of the log below the debug level; the items are in it.
    const std::string log = folder.ReadLogs();
    TraceRegistry::DeleteInstance();
    EXPECT_NE(log.find("Print KqtConfig\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("3 Param  : T50,200,3,1,1,0,0,N,N,"), std::string::npos) << log;
    EXPECT_EQ(log.find("123456"), std::string::npos) << log;
    EXPECT_EQ(log.find("Tea"), std::string::npos) << log;
}

struct PairingCase {
    const char* file;
    const char* barcode;       // the BARCODE line, or nullptr for none
    std::string sent;          // the raw items, in order
    std::string barcodeBytes;  // the barcode item "0" in the buffer
};

TEST_F(LabelLayout, ItemsTakeTheirDataTextsByVariant)
{
    // Raw items 1-20 and the barcode item; data n is "Dn".
    std::vector<std::string> data;
    for (int n = 1; n <= 20; ++n) data.push_back("D" + std::to_string(n));
    auto sent = [](int shift) {
        std::string s;
        for (int n = 1; n <= 20; ++n) {
            const int d = n == 20 ? 20 : n + shift;
            s += "R" + std::to_string(n) + "'D" + std::to_string(d) + "'\r\n";
        }
        return s;
    };
    const PairingCase cases[] = {
        {kMain, "BARCODE = 1", sent(0), "B10,0,1,2,2,50,0,0,'D1'\r\n"},
        {kS, "BARCODE = 1", sent(1), "B10,0,1,2,2,50,0,0,'D2'\r\n"},
        {kB, nullptr, sent(1), "B10,0,1,2,2,50,0,0,'D2'\r\n"},
        // The barcode item is read only for BARCODE 1 to 20; its data stays item 1's.
        {kMain, "BARCODE = 20", sent(0), "B10,0,1,2,2,50,0,0,'D1'\r\n"},
        {kMain, "BARCODE = 0", sent(0), ""},
        {kMain, "BARCODE = 21", sent(0), ""},
        {kMain, "BARCODE = off", sent(0), ""},
    };
    for (const PairingCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + (c.barcode ? c.barcode : "(no BARCODE)"));
        std::string ini = "[PRINT]\n";
        if (c.barcode) ini += std::string(c.barcode) + "\n";
        ini += "0 = B1,0,0,1,2,2,50\n";
        for (int n = 1; n <= 20; ++n) ini += std::to_string(n) + " = R" + std::to_string(n) + "\n";
        folder.WriteFile(c.file, ini);
        controller->GetPrinter().WipeBuffer();
        printer.ClearReceived();
        ASSERT_EQ(PrintIni(Args(c.file, data)), 2);
        EXPECT_EQ(SentAtOnce(), c.sent);
        EXPECT_EQ(Buffer(), kDefaultSetup + c.barcodeBytes);
    }
}

TEST_F(LabelLayout, TextItemsTakeFurtherDataTextsAndSkipTheirItems)
{
    // Item 2 adds data 3 and skips item 3; item 19 of the S file would add data 21,
    // which does not exist, and skips item 20.
    folder.WriteFile(kMain, "[PRINT]\nBARCODE=0\n2 = TTF,10,10,Arial,20,0,0,0,0, No. ,1\n3 = R3\n4 = R4\n");
    ASSERT_EQ(PrintIni(Args(kMain, {"D1", "A", "77", "D4"})), 2);
    EXPECT_EQ(Buffer(), kDefaultSetup + TrueType("A No. 77", 10, 10, "Arial", 20, 0, false, false, false));
    EXPECT_EQ(SentAtOnce(), "R4'D4'\r\n");

    controller->GetPrinter().WipeBuffer();
    printer.ClearReceived();
    std::vector<std::string> data(20, "Dx");
    data[18] = "S19";  // data 19
    data[19] = "S20";  // data 20: paired with item 19 in the S file
    folder.WriteFile(kS, "[PRINT]\nBARCODE=0\n19 = TTF,0,0,Arial,20,2,1,0,1,-,1,+,1,=,1\n20 = R20\n");
    ASSERT_EQ(PrintIni(Args(kS, data)), 2);
    EXPECT_EQ(Buffer(), kDefaultSetup + TrueType("S20-+=", 0, 0, "Arial", 20, 2, true, false, true));
    EXPECT_EQ(SentAtOnce(), "");

    // The barcode item's further texts are those after item BARCODE.
    controller->GetPrinter().WipeBuffer();
    folder.WriteFile(kMain, "[PRINT]\nBARCODE=3\n0 = TTF,5,5,Arial,20,0,0,0,0,/,1\n");
    ASSERT_EQ(PrintIni(Args(kMain, {"first", "D2", "D3", "fourth"})), 2);
    EXPECT_EQ(Buffer(), kDefaultSetup + TrueType("first/fourth", 5, 5, "Arial", 20, 0, false, false, false));
}

struct SetupCase {
    const char* model;
    std::string config;
    std::string setup;  // the buffer; no items
};

TEST_F(LabelLayout, SetUpFollowsTheConfigKeys)
{
    const SetupCase cases[] = {
        {"DWK-PA730F", "", kDefaultSetup},
        {"DWK-PA730F", "DIRECTION=0\nPAPER_SENSING=2\nCUT=0\nTA=-5\n", "SW0\r\nSL0,24,B,0\r\nSD8\r\nSM0,0\r\nSS3\r\nSOT\r\nTA-5\r\n"},
        {"DWK-PA730F", "PAPER_SENSING=1\nDIRECTION=7\nSPEED=fast\nDARK=\"12\"\n",
         "SW0\r\nSL0,24,C,0\r\nSD-1\r\nSM0,0\r\nSS-1\r\nSOT\r\n" "TA0\r\n"},
        {"DWK-PA730F", "CUT=3\n", kDefaultSetup + "CUTy,3\r\nCUTy,3\r\n"},
        {"DWK-PA730F", "CUT=-2\n", kDefaultSetup},
        // 300 dpi: 12 dots per millimetre; 600 dpi: 16.
        {"DWK-PA731F", "PAPER_WIDTH=10\nPAPER_HEIGHT=20\nMARGIN_LEFT=1\nMARGIN_TOP=2\n",
         "SW120\r\nSL240,24,G,0\r\nSD8\r\nSM12,24\r\nSS3\r\nSOT\r\nTA0\r\n"},
        {"DWK-PA737F", "PAPER_WIDTH=10\nPAPER_HEIGHT=20\nMARGIN_LEFT=1\nMARGIN_TOP=2\n",
         "SW160\r\nSL320,24,G,0\r\nSD8\r\nSM16,32\r\nSS3\r\nSOT\r\nTA0\r\n"},
        // Values far out of range saturate instead of overflowing.
        {"DWK-PA737F", "PAPER_WIDTH=99999999999\nMARGIN_LEFT=-2000000000\n",
         "SW2147483647\r\nSL0,24,G,0\r\nSD8\r\nSM-2147483648,0\r\nSS3\r\nSOT\r\nTA0\r\n"},
    };
    std::string model = "DWK-PA730F";
    for (const SetupCase& c : cases) {
        SCOPED_TRACE(std::string(c.model) + ": " + c.config);
        if (model != c.model) {
            Connect(c.model);
            model = c.model;
        }
        folder.WriteFile(kMain, "[CONFIG]\n" + c.config + "[PRINT]\nBARCODE=0\n");
        controller->GetPrinter().WipeBuffer();
        ASSERT_EQ(PrintIni(Args(kMain, {})), 2);
        EXPECT_EQ(Buffer(), c.setup);
    }
}

struct NameCase {
    std::string name;
    int result;
    const char* sent = "";
};

TEST_F(LabelLayout, OnlyTheThreeNamesInTheProgramFolderOpen)
{
    const std::string ini = "[PRINT]\nBARCODE=0\n1 = R1\n";
    folder.WriteFile(kMain, ini);
    folder.WriteFile(kS, ini);
    // A layout elsewhere, or under another name, is never read.
    ASSERT_EQ(mkdir(folder.Path("sub").c_str(), 0755), 0);
    folder.WriteFile("sub/Kestrum_KqtConfig.ini", ini);
    folder.WriteFile("Other.ini", ini);
    const NameCase cases[] = {
        {kMain, 2, "R1'one'\r\n"},
        {"KESTRUM_KQTCONFIG.INI", 2, "R1'one'\r\n"},
        {"kestrum_kqtconfig_s.ini", 2, "R1'two'\r\n"},
        {kB, 3},  // not in the folder
        {"Other.ini", 3},
        {"sub/Kestrum_KqtConfig.ini", 3},
        {"./Kestrum_KqtConfig.ini", 3},
        {"../Kestrum_KqtConfig.ini", 3},
        {folder.Path(kMain), 3},
        {"sub\\Kestrum_KqtConfig.ini", 3},
        {std::string("Kestrum_KqtConfig.ini\0.x", 24), 3},
        {" Kestrum_KqtConfig.ini", 3},
        {"", 3},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        controller->GetPrinter().WipeBuffer();
        printer.ClearReceived();
        ASSERT_EQ(PrintIni(Args(c.name, {"one", "two"})), c.result);
        EXPECT_EQ(SentAtOnce(), c.sent);
        if (c.result != 2) {
            EXPECT_EQ(Buffer(), "");
        }
    }
    // A file whose name differs only in letter case is found under any of them.
    std::remove(folder.Path(kMain).c_str());
    folder.WriteFile("kestrum_KQTconfig.ini", "[PRINT]\nBARCODE=0\n1 = R9\n");
    controller->GetPrinter().WipeBuffer();
    printer.ClearReceived();
    ASSERT_EQ(PrintIni(Args(kMain, {"one"})), 2);
    EXPECT_EQ(SentAtOnce(), "R9'one'\r\n");
}

TEST_F(LabelLayout, ArgumentCountIsExact)
{
    folder.WriteFile(kMain, "[PRINT]\nBARCODE=0\n");
    std::vector<std::string> args = Args(kMain, {});
    args.pop_back();
    EXPECT_EQ(PrintIni(args), 6);
    args.push_back(".");
    args.push_back(".");
    EXPECT_EQ(PrintIni(args), 6);
    EXPECT_EQ(Buffer(), "");
}

TEST_F(LabelLayout, FilesThatAreNoRegularFilesAreRefusedWithoutHanging)
{
    // A fifo as the layout file or as an item's image: nothing waits for a writer.
    ASSERT_EQ(mkfifo(folder.Path(kMain).c_str(), 0600), 0);
    EXPECT_EQ(PrintIni(Args(kMain, {})), 3);
    EXPECT_EQ(Buffer(), "");
    ASSERT_EQ(mkdir(folder.Path(kS).c_str(), 0755), 0);
    EXPECT_EQ(PrintIni(Args(kS, {})), 3);

    ASSERT_EQ(mkfifo(folder.Path("pipe.bmp").c_str(), 0600), 0);
    folder.WriteFile(kB, "[PRINT]\nBARCODE=0\n2 = BMP,0,0\n3 = BMP,0,0\n4 = R4\n");
    ASSERT_EQ(PrintIni(Args(kB, {".", ".", "pipe.bmp", "missing.bmp", "four"})), 2);
    EXPECT_EQ(Buffer(), kDefaultSetup);
    EXPECT_EQ(SentAtOnce(), "R4'four'\r\n");
}

TEST_F(LabelLayout, BadOrMissingItemsAddNothingAndTheOthersGoOn)
{
    // Binary junk: every key missing, so the defaults and no items.
    const char junk[] = "\x01\x02[\xff]=\n==\n\x00[PRINT]\n1 = R1\n";
    folder.WriteFile(kMain, std::string(junk, sizeof(junk) - 1));
    ASSERT_EQ(PrintIni(Args(kMain, {"dat"})), 2);
    EXPECT_EQ(Buffer(), kDefaultSetup);
    EXPECT_EQ(SentAtOnce(), "");

    controller->GetPrinter().WipeBuffer();
    printer.ClearReceived();
    folder.WriteFile(kMain,
                     "[PRINT]\nBARCODE=0\n"
                     "1 = B1,1,2,17,2,2,50\n"                      // type above 16
                     "2 = B1,1,2,3,2,2,50,9,1,2000000000\n"        // padding beyond any barcode
                     "3 = B1,1,2,3,2,2,50,9,1,4\n"                 // rotation clamped, long data unchanged
                     "4 = B1,,1,,2,3,,2,2,50,0,7,5\n"              // empty fields shift the rest forward
                     "5 = TTF,0,0,Arial,20,9,0,0,0\n"              // rotation clamped to 3
                     "6 = TTF\n"                                   // every field left out
                     "7 = T1,1,'quote\n"                           // cut at the quote
                     "9 = X\n"                                     // too short with a short text
                     "11 = FOOTER\n");
    std::vector<std::string> data = {"12", "34", "123456", "77", "rot", "six", "q7", "", "ab", "abcd", ""};
    ASSERT_EQ(PrintIni(Args(kMain, data)), 2);
    const std::string buffer = Buffer();
    const std::string expected = kDefaultSetup + "B11,2,3,2,2,50,3,1,'123456'\r\nB11,2,3,2,2,50,0,0,'00077'\r\n" +
                                 TrueType("rot", 0, 0, "Arial", 20, 3, false, false, false);
    // Item 6 (no face, size 0) may add an image or nothing; it only must not stop the rest.
    EXPECT_EQ(buffer.substr(0, expected.size()), expected);
    // Item 8 is missing with an empty text; item 10 is missing with a text long enough
    // to go alone; item 11 is a command without data.
    EXPECT_EQ(SentAtOnce(), "T1,1,'q7'\r\n'abcd'\r\nFOOTER\r\n");
}

TEST_F(LabelLayout, UnconnectedPrinterStillBuildsTheBuffer)
{
    controller->Disconnect();
    folder.WriteFile(kMain, "[PRINT]\n0 = B1,0,0,1,2,2,50\n1 = R1\n");
    ASSERT_EQ(PrintIni(Args(kMain, {"data"})), 2);
    // No model record: 8 dots per millimetre; the raw item cannot be written.
    EXPECT_EQ(Buffer(), kDefaultSetup + "B10,0,1,2,2,50,0,0,'data'\r\n");
}

}  // namespace
