// The label builders behind both API sets that the controller's first tables leave
// out: the remaining symbols, direct text, label images from base64 and from files,
// binary files and the buffer clear. Every row runs on a controller connected to the
// fake printer on loopback, so the rows that write straight to the port are checked
// byte for byte as well as the command buffer.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "devices/ports/CPortInterface.h"
#include "foundation/Codecs.h"
#include "printing/controller/CLabelPrinterController.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/tests/ImageFixtures.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

std::string Str(const XStringA& s) { return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength()); }

// Bytes from hex pairs separated by blanks.
std::string H(const char* hex)
{
    std::string out;
    for (const char* p = hex; *p;) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out += char(std::stoi(std::string(p, 2), nullptr, 16));
        p += 2;
    }
    return out;
}

// ---- the images and files the rows name -----------------------------------------------------

// 12 x 3 dots: the top row black, the middle row white, four black dots at the left of
// the bottom row. Packed: FF F0 / 00 00 / F0 00 (12 dots make two bytes a row).
std::string PictureFile()
{
    using namespace image_fixtures;
    return Png(12, 3, [](int x, int y) { return y == 0 || (y == 2 && x < 4) ? Grey(0) : Grey(255); });
}

// One black dot: a body of one byte, 80.
std::string DotFile()
{
    using namespace image_fixtures;
    return Png(1, 1, [](int, int) { return Grey(0); });
}

const char kBinaryBytes[] = "\x1b@\x01\xfe\xffSW832\r\n";

// The program folder with the files the rows name: {pic} and {dot} images, {bin} a
// binary file, {empty} an empty one, {fifo}, {folder}, and {missing} that is not there.
void FillProgramFolder(const TempProgramFolder& folder)
{
    folder.WriteFile("pic.png", PictureFile());
    folder.WriteFile("dot.png", DotFile());
    folder.WriteFile("data.bin", kBinaryBytes);
    folder.WriteFile("empty.bin", "");
    ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.Path("folder").c_str(), 0700), 0);
}

// Tokens in the rows' arguments: {b64} is the picture's base64 text, the others
// name files of the program folder.
std::string Expand(std::string arg)
{
    static const std::string b64 = [] {
        const std::string png = PictureFile();
        return Str(Base64EncodeString(png.data(), int(png.size())));
    }();
    const std::pair<const char*, std::string> tokens[] = {
        {"{b64}", b64},         {"{pic}", "pic.png"}, {"{dot}", "dot.png"},       {"{bin}", "data.bin"},
        {"{empty}", "empty.bin"}, {"{fifo}", "fifo"},   {"{folder}", "folder"}, {"{missing}", "missing.png"},
    };
    for (const auto& [token, value] : tokens)
        for (std::size_t at; (at = arg.find(token)) != std::string::npos;) arg.replace(at, std::strlen(token), value);
    return arg;
}

std::unique_ptr<CPrintFunc> Call(const std::string& name, const std::vector<std::string>& args)
{
    auto call = std::make_unique<CPrintFunc>();
    std::vector<XStringA> list;
    for (const std::string& a : args) {
        const std::string e = Expand(a);
        list.emplace_back(e.data(), static_cast<int>(e.size()));
    }
    call->SetFunctionArgs(XStringA(name.data(), static_cast<int>(name.size())), list);
    return call;
}

// ---- the table ---------------------------------------------------------------------------

struct Row {
    const char* name;
    std::vector<std::string> args;
    int result;
    std::string buffer;       // the command buffer afterwards
    std::string port = "";    // written straight to the port
    std::string before = "";  // in the command buffer before the call
};

// The call with its arguments cut short, bytes outside printable ASCII written as hex.
void PrintTo(const Row& r, std::ostream* os)
{
    *os << r.name << "(";
    for (std::size_t k = 0; k < r.args.size(); ++k) {
        *os << (k ? ", " : "") << '"';
        for (unsigned char c : r.args[k].substr(0, 24)) {
            if (c >= 0x20 && c < 0x7F) {
                *os << char(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof(hex), "\\x%02X", c);
                *os << hex;
            }
        }
        *os << '"';
    }
    *os << ")";
}

// A connected controller; a marker written after the call ends the wait for the port
// bytes, so a row that must send nothing is checked as surely as one that sends.
class Builders : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        FillProgramFolder(folder);
        printer.AddRule("^PI0\r\n", "DWK-PA730F\r\n");
        printer.AddRule("^cu\r\n", "@");
        CDeviceInfo info;
        info.m_nPrinterType = 1;
        info.m_strLogicalName = "Label1";
        info.m_nPortType = PORTTYPE_ETHERNET;
        info.m_strPortName = printer.Address().c_str();
        controller.SetDeviceInfo(info);
        ASSERT_TRUE(controller.Connect());
        printer.ClearReceived();
        const Row& r = GetParam();
        controller.GetPrinter().Add(r.before.data(), int(r.before.size()));
    }
    void TearDown() override { controller.Disconnect(); }

    void Check(int result)
    {
        const Row& r = GetParam();
        EXPECT_EQ(result, r.result);
        CLabelPrinter& p = controller.GetPrinter();
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.GetData()), size_t(p.GetLength())), r.buffer);
        const std::string marker = "#end of row#";
        ASSERT_EQ(p.Write(marker.data(), int(marker.size())), int(marker.size()));
        ASSERT_TRUE(printer.WaitForData(marker, 10000)) << printer.Received();
        EXPECT_EQ(printer.ReceivedWithoutNulls(), r.port + marker);
    }

    TempProgramFolder folder;
    FakePrinter printer;
    CLabelPrinterController controller;
};

class NewBuilders : public Builders {};
class OldBuilders : public Builders {};

TEST_P(NewBuilders, AppendOrWriteTheCommand)
{
    auto call = Call(GetParam().name, GetParam().args);
    Check(controller.CallNewAPI(call.get(), "Label1", 1, "r"));
}

TEST_P(OldBuilders, AppendOrWriteTheCommand)
{
    auto call = Call(GetParam().name, GetParam().args);
    XStringA status;
    Check(controller.CallOldAPI(call.get(), "Label1", 1, "r", status));
}

// The picture as run-length label image at (5, 300): LCR 00, x, y, 2 bytes a row,
// 3 rows, then FF F0 00 00 F0 00 encoded (FF 01, F0, 00 02, F0, 00 01).
const std::string kPictureRLE = H("4C 43 52 00 05 00 2C 01 02 00 03 00 FF 01 F0 00 02 F0 00 01");
// The same at x 0 (a negative x becomes 0).
const std::string kPictureRLEAtZero = H("4C 43 52 00 00 00 2C 01 02 00 03 00 FF 01 F0 00 02 F0 00 01");
// Scaled to 24 dots: every dot doubled both ways, 3 bytes a row, 6 rows:
// FF FF FF twice, 00 00 00 twice, FF 00 00 twice.
const std::string kPicture24RLE =
    H("4C 43 52 00 05 00 2C 01 03 00 06 00 FF 06 00 06 FF 01 00 02 FF 01 00 02");
// The raw label image: LD, x, y, width in bytes, rows, the packed rows as they are.
const std::string kPictureRaw = H("4C 44 05 00 2C 01 02 00 03 00 FF F0 00 00 F0 00");
const std::string kPicture24Raw =
    H("4C 44 05 00 2C 01 03 00 06 00 FF FF FF FF FF FF 00 00 00 00 00 00 FF 00 00 FF 00 00");

INSTANTIATE_TEST_SUITE_P(
    Label, NewBuilders,
    ::testing::Values(
        // Aztec: values 2 and 4 are bools; 1st 1-10, 3rd 0-300, 5th 1-26, 6th 0-24, 7th 0-3.
        Row{"drawAztec", {"AZ", "10", "20", "10", "1", "300", "0", "26", "24", "3"}, 2,
            "B210,20,A,10,1,300,0,26,24,3,'AZ'\r\n"},
        Row{"drawAztec", {"AZ", "0", "0", "1", "FALSE", "0", "true", "1", "0", "0"}, 2,
            "B20,0,A,1,0,0,1,1,0,0,'AZ'\r\n"},
        Row{"drawAztec", {"AZ", "0", "0", "0", "0", "0", "0", "1", "0", "0"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "11", "0", "0", "0", "1", "0", "0"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "1", "0", "301", "0", "1", "0", "0"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "1", "0", "-1", "0", "1", "0", "0"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "1", "0", "0", "0", "0", "0", "0"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "1", "0", "0", "0", "27", "0", "0"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "1", "0", "0", "0", "1", "25", "0"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "1", "0", "0", "0", "1", "-1", "0"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "1", "0", "0", "0", "1", "0", "4"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "1", "2", "0", "0", "1", "0", "0"}, 3, ""},
        Row{"drawAztec", {"AZ", "0", "0", "1", "0", "0", "0", "1", "0"}, 6, ""},
        // Code 49: only the last three values have ranges (0-3, 0-7, 0-3).
        Row{"drawCode49", {"C49", "1", "2", "-3", "99", "7", "3", "7", "3"}, 2, "B21,2,F,-3,99,7,3,7,3,'C49'\r\n"},
        Row{"drawCode49", {"C49", "1", "2", "0", "0", "0", "0", "0", "0"}, 2, "B21,2,F,0,0,0,0,0,0,'C49'\r\n"},
        Row{"drawCode49", {"C49", "1", "2", "0", "0", "0", "4", "0", "0"}, 3, ""},
        Row{"drawCode49", {"C49", "1", "2", "0", "0", "0", "-1", "0", "0"}, 3, ""},
        Row{"drawCode49", {"C49", "1", "2", "0", "0", "0", "0", "8", "0"}, 3, ""},
        Row{"drawCode49", {"C49", "1", "2", "0", "0", "0", "0", "0", "4"}, 3, ""},
        Row{"drawCode49", {"C49", "1", "2", "0", "0", "0", "0", "0"}, 6, ""},
        // MicroPDF: 2-8, 1-99, 0-33, 0-3.
        Row{"drawMicroPDF", {"MP", "3", "4", "2", "1", "0", "0"}, 2, "B23,4,B,2,1,0,0,'MP'\r\n"},
        Row{"drawMicroPDF", {"MP", "3", "4", "8", "99", "33", "3"}, 2, "B23,4,B,8,99,33,3,'MP'\r\n"},
        Row{"drawMicroPDF", {"MP", "3", "4", "1", "1", "0", "0"}, 3, ""},
        Row{"drawMicroPDF", {"MP", "3", "4", "9", "1", "0", "0"}, 3, ""},
        Row{"drawMicroPDF", {"MP", "3", "4", "2", "0", "0", "0"}, 3, ""},
        Row{"drawMicroPDF", {"MP", "3", "4", "2", "100", "0", "0"}, 3, ""},
        Row{"drawMicroPDF", {"MP", "3", "4", "2", "1", "34", "0"}, 3, ""},
        Row{"drawMicroPDF", {"MP", "3", "4", "2", "1", "-1", "0"}, 3, ""},
        Row{"drawMicroPDF", {"MP", "3", "4", "2", "1", "0", "4"}, 3, ""},
        Row{"drawMicroPDF", {"MP", "3", "4", "2", "1", "0", "0", "0"}, 6, ""},
        // MSI: the 5th value a bool, the 7th sent only as 0 or 1 (anything else as 0);
        // 4th and 6th 0-3.
        Row{"drawMSIBarcode", {"123", "5", "6", "1", "2", "3", "3", "1", "3", "1"}, 2,
            "B35,6,M,1,2,3,3,1,3,1,'123'\r\n"},
        Row{"drawMSIBarcode", {"123", "5", "6", "-1", "2", "3", "0", "false", "0", "2"}, 2,
            "B35,6,M,-1,2,3,0,0,0,0,'123'\r\n"},
        Row{"drawMSIBarcode", {"123", "5", "6", "1", "2", "3", "0", "0", "0", "-1"}, 2,
            "B35,6,M,1,2,3,0,0,0,0,'123'\r\n"},
        Row{"drawMSIBarcode", {"123", "5", "6", "1", "2", "3", "4", "0", "0", "0"}, 3, ""},
        Row{"drawMSIBarcode", {"123", "5", "6", "1", "2", "3", "-1", "0", "0", "0"}, 3, ""},
        Row{"drawMSIBarcode", {"123", "5", "6", "1", "2", "3", "0", "0", "4", "0"}, 3, ""},
        Row{"drawMSIBarcode", {"123", "5", "6", "1", "2", "3", "0", "yes", "0", "0"}, 3, ""},
        Row{"drawMSIBarcode", {"123", "5", "6", "1", "2", "3", "0", "0", "0"}, 6, ""},
        // Plessey: the 4th value a bool; 5th 0-3, 6th 0-2.
        Row{"drawPlesseyBarcode", {"P1", "7", "8", "1", "2", "3", "TRUE", "3", "2"}, 2,
            "B37,8,P,1,2,3,1,3,2,'P1'\r\n"},
        Row{"drawPlesseyBarcode", {"P1", "7", "8", "-1", "-2", "-3", "0", "0", "0"}, 2,
            "B37,8,P,-1,-2,-3,0,0,0,'P1'\r\n"},
        Row{"drawPlesseyBarcode", {"P1", "7", "8", "1", "2", "3", "1", "4", "0"}, 3, ""},
        Row{"drawPlesseyBarcode", {"P1", "7", "8", "1", "2", "3", "1", "0", "3"}, 3, ""},
        Row{"drawPlesseyBarcode", {"P1", "7", "8", "1", "2", "3", "1", "0", "-1"}, 3, ""},
        Row{"drawPlesseyBarcode", {"P1", "7", "8", "1", "2", "3", "1", "0", "0", "0"}, 6, ""},
        // TLC39: 4th 1-255, 5th 1-10, 6th 0-3.
        Row{"drawTLC39Barcode", {"T", "1", "2", "3", "4", "5", "1", "1", "0"}, 2, "B31,2,T,3,4,5,1,1,0,'T'\r\n"},
        Row{"drawTLC39Barcode", {"T", "1", "2", "3", "4", "5", "255", "10", "3"}, 2,
            "B31,2,T,3,4,5,255,10,3,'T'\r\n"},
        Row{"drawTLC39Barcode", {"T", "1", "2", "3", "4", "5", "0", "1", "0"}, 3, ""},
        Row{"drawTLC39Barcode", {"T", "1", "2", "3", "4", "5", "256", "1", "0"}, 3, ""},
        Row{"drawTLC39Barcode", {"T", "1", "2", "3", "4", "5", "1", "0", "0"}, 3, ""},
        Row{"drawTLC39Barcode", {"T", "1", "2", "3", "4", "5", "1", "11", "0"}, 3, ""},
        Row{"drawTLC39Barcode", {"T", "1", "2", "3", "4", "5", "1", "1", "4"}, 3, ""},
        Row{"drawTLC39Barcode", {"T", "1", "2", "3", "4", "5", "1", "1"}, 6, ""},
        // RSS: 1st 0-11, 2nd 1-10, 3rd 1-2, 4th free, 5th 0-22, 6th 0-3.
        Row{"drawRSSBarcode", {"R", "1", "2", "0", "1", "1", "-7", "0", "0"}, 2, "B31,2,R,0,1,1,-7,0,0,'R'\r\n"},
        Row{"drawRSSBarcode", {"R", "1", "2", "11", "10", "2", "500", "22", "3"}, 2,
            "B31,2,R,11,10,2,500,22,3,'R'\r\n"},
        Row{"drawRSSBarcode", {"R", "1", "2", "12", "1", "1", "0", "0", "0"}, 3, ""},
        Row{"drawRSSBarcode", {"R", "1", "2", "-1", "1", "1", "0", "0", "0"}, 3, ""},
        Row{"drawRSSBarcode", {"R", "1", "2", "0", "0", "1", "0", "0", "0"}, 3, ""},
        Row{"drawRSSBarcode", {"R", "1", "2", "0", "11", "1", "0", "0", "0"}, 3, ""},
        Row{"drawRSSBarcode", {"R", "1", "2", "0", "1", "0", "0", "0", "0"}, 3, ""},
        Row{"drawRSSBarcode", {"R", "1", "2", "0", "1", "3", "0", "0", "0"}, 3, ""},
        Row{"drawRSSBarcode", {"R", "1", "2", "0", "1", "1", "0", "23", "0"}, 3, ""},
        Row{"drawRSSBarcode", {"R", "1", "2", "0", "1", "1", "0", "0", "4"}, 3, ""},
        Row{"drawRSSBarcode", {"R", "1", "2", "0", "1", "1", "0", "0", "0", "0"}, 6, ""},
        // Direct text goes to the port with its line end completed, unconverted; the
        // command buffer stays as it was.
        Row{"directDrawText", {"AB"}, 2, "SS3\r\n", "AB\r\n", "SS3\r\n"},
        Row{"directDrawText", {"AB\r"}, 2, "", "AB\r\n"},
        Row{"directDrawText", {"AB\r\n"}, 2, "", "AB\r\n"},
        Row{"directDrawText", {"AB\n"}, 2, "", "AB\n\r\n"},
        Row{"directDrawText", {"\xc3\xa9"}, 2, "", "\xc3\xa9\r\n"},
        Row{"directDrawText", {""}, 3, ""},
        Row{"directDrawText", {}, 6, ""},
        Row{"directDrawText", {"AB", "CD"}, 6, ""},
        // An image text: whatever stands before the first comma is dropped.
        Row{"drawBitmap", {"data:image/png;base64,{b64}", "5", "300", "-2", "0"}, 2, kPictureRLE},
        Row{"drawBitmap", {",{b64}", "5", "300", "12", "0"}, 2, kPictureRLE},
        Row{"drawBitmap", {",{b64}", "5", "300", "-2", "1"}, 2, kPictureRLE},
        Row{"drawBitmap", {",{b64}", "5", "300", "24", "0"}, 2, kPicture24RLE},
        Row{"drawBitmap", {",{b64}", "-5", "300", "-2", "0"}, 2, kPictureRLEAtZero},
        Row{"drawBitmap", {"{b64}", "5", "300", "-2", "0"}, 3, ""},
        Row{"drawBitmap", {"data:,AAAA", "5", "300", "-2", "0"}, 3, ""},
        Row{"drawBitmap", {",{b64}", "5", "300", "-2", "2"}, 3, ""},
        Row{"drawBitmap", {",{b64}", "5", "300", "-2"}, 6, ""},
        // Image files from the program folder, always run-length encoded.
        Row{"drawBitmapFile", {"{pic}", "5", "300", "-2", "0"}, 2, kPictureRLE},
        Row{"drawBitmapFile", {"{pic}", "5", "300", "-11", "0"}, 2, kPictureRLE},
        Row{"drawBitmapFile", {"{pic}", "5", "300", "24", "1"}, 2, kPicture24RLE},
        Row{"drawBitmapFile", {"{pic}", "-5", "300", "-2", "0"}, 2, kPictureRLEAtZero},
        Row{"drawBitmapFile", {"{missing}", "5", "300", "-2", "0"}, 3, ""},
        Row{"drawBitmapFile", {"{fifo}", "5", "300", "-2", "0"}, 3, ""},
        Row{"drawBitmapFile", {"{pic}", "5", "300", "-2", "0", "1"}, 6, ""}));

INSTANTIATE_TEST_SUITE_P(
    Label, OldBuilders,
    ::testing::Values(
        // Vector text with its own code letter, alignment letter and last value.
        Row{"PrintVectorFont", {"1", "2", "U", "30", "40", "K", "1", "0", "1", "3", "R", "7", "Hi"}, 2,
            "V1,2,U,30,40,K,B,N,I,3,R,7,'Hi'\r\n"},
        Row{"PrintVectorFont", {"1", "2", "a", "30", "40", "X", "0", "5", "0", "0", "C", "-1", "Hi"}, 2,
            "V1,2,a,30,40,X,N,R,N,0,C,-1,'Hi'\r\n"},
        Row{"PrintVectorFont", {"x", "2", "b", "30", "40", "G", "0", "0", "0", "0", "L", "0", "Hi"}, 2,
            "V0,2,b,30,40,G,N,N,N,0,L,0,'Hi'\r\n"},
        Row{"PrintVectorFont", {"1", "2", "U", "30", "40", "K", "0", "0", "0", "0", "l", "0", "Hi"}, 3, ""},
        Row{"PrintVectorFont", {"1", "2", "U", "30", "40", "K", "0", "0", "0", "0", "0", "0", "Hi"}, 3, ""},
        Row{"PrintVectorFont", {"1", "2", "U", "30", "40", "K", "0", "0", "0", "4", "L", "0", "Hi"}, 3, ""},
        Row{"PrintVectorFont", {"1", "2", "X", "30", "40", "K", "0", "0", "0", "0", "L", "0", "Hi"}, 3, ""},
        Row{"PrintVectorFont", {"1", "2", "U", "30", "40", "K", "0", "0", "0", "0", "L", "0"}, 6, ""},
        // An empty text goes on to the renderer, which has nothing to draw.
        Row{"PrintTrueFont", {"1", "2", "Liberation Sans", "20", "0", "0", "0", "0", "", "0"}, 3, ""},
        Row{"PrintTrueFont", {"1", "2", "Liberation Sans", "20", "0", "0", "0", "0", "A"}, 6, ""},
        // MaxiCode without clamps: mode 0-4, at most 4096 bytes.
        Row{"PrintMaxiCode", {"1", "2", "0", "M"}, 2, "B21,2,M,0,'M'\r\n"},
        Row{"PrintMaxiCode", {"1", "2", "4", std::string(4096, 'm')}, 2,
            "B21,2,M,4,'" + std::string(4096, 'm') + "'\r\n"},
        Row{"PrintMaxiCode", {"1", "2", "5", "M"}, 3, ""},
        Row{"PrintMaxiCode", {"1", "2", "-1", "M"}, 3, ""},
        Row{"PrintMaxiCode", {"1", "2", "4", std::string(4097, 'm')}, 3, ""},
        Row{"PrintMaxiCode", {"1", "2", "4"}, 6, ""},
        // The image's own size; raw unless compress is set.
        Row{"PrintImageLib", {"5", "300", "{pic}", "0", "0"}, 2, kPictureRaw},
        Row{"PrintImageLib", {"5", "300", "{pic}", "1", "0"}, 2, kPictureRaw},
        Row{"PrintImageLib", {"5", "300", "{pic}", "0", "1"}, 2, kPictureRLE},
        Row{"PrintImageLib", {"5", "300", "{pic}", "0", "9"}, 2, kPictureRLE},
        // A raw body of one byte has a 0x00 after it; the run-length one has not.
        Row{"PrintImageLib", {"5", "300", "{dot}", "0", "0"}, 2, H("4C 44 05 00 2C 01 01 00 01 00 80 00")},
        Row{"PrintImageLib", {"5", "300", "{dot}", "0", "1"}, 2, H("4C 43 52 00 05 00 2C 01 01 00 01 00 80")},
        Row{"PrintImageLib", {"5", "300", "{missing}", "0", "0"}, 3, ""},
        Row{"PrintImageLib", {"5", "300", "{pic}", "0"}, 6, ""},
        // Argument 3 is not used, whatever it holds.
        Row{"PrintImageLibWithSize", {"5", "300", "12", "999", "{pic}", "0", "0"}, 2, kPictureRaw},
        Row{"PrintImageLibWithSize", {"5", "300", "12", "-5", "{pic}", "0", "0"}, 2, kPictureRaw},
        Row{"PrintImageLibWithSize", {"5", "300", "12", "none", "{pic}", "0", "1"}, 2, kPictureRLE},
        Row{"PrintImageLibWithSize", {"5", "300", "-2", "0", "{pic}", "0", "0"}, 2, kPictureRaw},
        Row{"PrintImageLibWithSize", {"5", "300", "24", "0", "{pic}", "0", "0"}, 2, kPicture24Raw},
        Row{"PrintImageLibWithSize", {"5", "300", "24", "0", "{pic}", "1", "1"}, 2, kPicture24RLE},
        Row{"PrintImageLibWithSize", {"5", "300", "12", "0", "{missing}", "0", "0"}, 3, ""},
        Row{"PrintImageLibWithSize", {"5", "300", "12", "{pic}", "0", "0"}, 6, ""},
        // A regular file goes to the port byte for byte; anything else is refused.
        Row{"PrintBinaryFile", {"{bin}"}, 2, "SS3\r\n", kBinaryBytes, "SS3\r\n"},
        Row{"PrintBinaryFile", {"{empty}"}, 3, ""},
        Row{"PrintBinaryFile", {"{missing}"}, 3, ""},
        Row{"PrintBinaryFile", {"{fifo}"}, 3, ""},
        Row{"PrintBinaryFile", {"{folder}"}, 3, ""},
        Row{"PrintBinaryFile", {}, 6, ""},
        Row{"PrintBinaryFile", {"{bin}", "{bin}"}, 6, ""},
        // Direct data: any argument count, line end completed, no conversion.
        Row{"DirectPrintData", {"AB"}, 2, "SS3\r\n", "AB\r\n", "SS3\r\n"},
        Row{"DirectPrintData", {"AB\r"}, 2, "", "AB\r\n"},
        Row{"DirectPrintData", {"AB\r\n", "and", "more"}, 2, "", "AB\r\n"},
        Row{"DirectPrintData", {"\xc3\xa9"}, 2, "", "\xc3\xa9\r\n"},
        Row{"DirectPrintData", {""}, 3, ""},
        Row{"DirectPrintData", {}, 3, ""},
        // The buffer is dropped and CB goes to the port.
        Row{"ClearBuffer", {}, 2, "", "CB\r\n", "SS3\r\nSD14\r\n"},
        Row{"ClearBuffer", {"1"}, 6, "SS3\r\n", "", "SS3\r\n"},
        // The line end only when the flag is not 0.
        Row{"PrintDirect", {"AB\r", "1"}, 2, "", "AB\r\n"},
        Row{"PrintDirect", {"AB\r\n", "1"}, 2, "", "AB\r\n"},
        Row{"PrintDirect", {"AB", "7"}, 2, "SS3\r\n", "AB\r\n", "SS3\r\n"},
        Row{"PrintDirect", {"AB\r", "0"}, 2, "", "AB\r"},
        Row{"PrintDirect", {"AB", "no"}, 2, "", "AB"},
        Row{"PrintDirect", {"", "1"}, 3, ""},
        Row{"PrintDirect", {"AB"}, 6, ""},
        Row{"PrintDirect", {"AB", "1", "1"}, 6, ""}));

// ---- TrueType text of the old set ----------------------------------------------------------

std::string Buffer(CLabelPrinterController& c)
{
    CLabelPrinter& p = c.GetPrinter();
    return std::string(reinterpret_cast<const char*>(p.GetData()), size_t(p.GetLength()));
}

std::string OldTrueType(const char* name, const char* rotation, const char* text)
{
    CLabelPrinterController c;
    auto call = Call(name, {"10", "20", "Liberation Sans", "20", rotation, "0", "1", "0", text, "0"});
    XStringA status;
    if (c.CallOldAPI(call.get(), "L1", 1, "r", status) != 2) return "failed";
    return Buffer(c);
}

TEST(OldTrueTypeText, RotationIsClampedAndTheTextRenderedAsTheNewSetDoes)
{
    CLabelPrinterController c;
    auto call = Call("drawTrueTypeFont", {"Label", "10", "20", "Liberation Sans", "20", "3", "0", "1", "0", "0"});
    ASSERT_EQ(c.CallNewAPI(call.get(), "L1", 1, "r"), 2);
    const std::string turned = Buffer(c);
    // A raw label image at (10, 20).
    ASSERT_GT(turned.size(), 10u);
    EXPECT_EQ(turned.substr(0, 6), H("4C 44 0A 00 14 00"));
    EXPECT_EQ(OldTrueType("PrintTrueFont", "3", "Label"), turned);
    EXPECT_EQ(OldTrueType("PrintTrueFont", "9", "Label"), turned);
    EXPECT_EQ(OldTrueType("PrintTrueFont", "-4", "Label"), OldTrueType("PrintTrueFont", "0", "Label"));
    EXPECT_NE(OldTrueType("PrintTrueFont", "0", "Label"), turned);
    // The library form takes an empty text as done; the other one goes on and fails.
    EXPECT_EQ(OldTrueType("PrintTrueFontLib", "0", ""), "");
    EXPECT_EQ(OldTrueType("PrintTrueFont", "0", ""), "failed");
}

TEST(OldVectorText, TheCodeLetterChoosesTheCodePage)
{
    CLabelPrinterController c;
    const std::pair<const char*, int> letters[] = {{"K", 949}, {"X", 949}, {"B", 950}, {"G", 936}, {"J", 932}};
    for (const auto& [letter, page] : letters) {
        auto call = Call("PrintVectorFont", {"1", "2", "U", "30", "40", letter, "0", "0", "0", "0", "L", "0", "Hi"});
        XStringA status;
        EXPECT_EQ(c.CallOldAPI(call.get(), "L1", 1, "r", status), 2) << letter;
        EXPECT_EQ(c.GetCodePage(), page) << letter;
    }
}

}  // namespace
