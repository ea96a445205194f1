// The byte formats in which images reach the printers: GS v 0 and run-length raster
// bands of 246 rows, the two-colour bit image of detail types 22, 24 and 25, the
// label image bodies, and the receipt operations "printBitmap" and "printBitmapFile"
// around them (parameter checks, refusals, alignment framing, page mode).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Trace.h"
#include "printing/imaging/CLabelImage.h"
#include "printing/imaging/CPosImage.h"
#include "printing/pos/CPosPrinterImpl.h"
#include "printing/tests/ImageFixtures.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using image_fixtures::Grey;
using image_fixtures::Rgba;

// Copies exactly GetLength() bytes from GetData() into a string, so tests can compare, slice and
// search the emitted command bytes as ordinary text.
std::string Bytes(const CKQTDeviceLanguage& e) {
    return std::string(reinterpret_cast<const char*>(e.GetData()), e.GetLength());
}
std::string Bytes(const CKQTQueue& q) { return std::string(reinterpret_cast<const char*>(q.GetData()), q.GetLength()); }
const BYTE* Data(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }
// Writes a value as two bytes, low byte first, the order every header here uses; for example 246
// gives F6 00 and 576 gives 40 02.
std::string Le16(int v) { return std::string{char(v & 0xFF), char((v >> 8) & 0xFF)}; }

// A black and white test pattern: dots on a diagonal lattice and a solid block.
bool Dot(int x, int y) { return (x + 2 * y) % 7 == 0 || (x >= 100 && x < 200 && y >= 240 && y < 260); }
// Lattice dots and the solid block become grey 0, which prints; every other pixel is grey 255 and
// stays blank.
Rgba PatternPixel(int x, int y) { return Grey(Dot(x, y) ? 0 : 255); }

// The pattern's rows y0..y0+rows-1 packed by hand.
std::string PackedPattern(int width, int y0, int rows) {
    // Bytes per row, rounded up so a partial last byte still counts: 576 dots give 72, and 9 dots
    // give 2.
    const int x = (width + 7) / 8;
    // Starts all zero, so only black pixels need a bit set and the padding bits at the end of each
    // row stay 0.
    std::string out(size_t(x) * rows, '\0');
    // The leftmost pixel of each byte sits in the most significant bit: column 9 lands in byte 1
    // under mask 0x40.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < width; ++c)
            if (Dot(c, y0 + r)) out[size_t(r) * x + c / 8] |= char(0x80 >> (c % 8));
    return out;
}

// Undoes the run-length form: 0x00 or 0xFF followed by a count, other bytes as they are.
std::string RunLengthDecode(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        const unsigned char b = in[i];
        // A 0x00 or 0xFF as the very last byte has no count after it, so it is copied as itself; a
        // count of 0 adds nothing.
        if ((b == 0x00 || b == 0xFF) && i + 1 < in.size()) {
            // The count is read unsigned, so one pair expands to at most 255 copies.
            out.append(size_t(static_cast<unsigned char>(in[++i])), char(b));
        } else {
            out += char(b);
        }
    }
    return out;
}

// Every band test shares one 576 x 500 pattern PNG, which gtest builds again for each test.
class RasterBands : public ::testing::Test {
protected:
    std::string pattern = image_fixtures::Png(576, 500, PatternPixel);
};

// 500 rows split into bands of 246, 246 and 8; each band gets its own GS v 0 header with 72 bytes
// per row (0x48) and its own row count.
TEST_F(RasterBands, StandardRasterOf576By500IsThreeBands) {
    CPosImageFacade image;
    ASSERT_TRUE(image.LoadFromMemory(Data(pattern), int(pattern.size())));
    ASSERT_TRUE(image.MakeRaster(576, 0, 0));
    const std::string got = Bytes(image);
    std::string want;
    for (auto [y0, rows] : {std::pair{0, 246}, std::pair{246, 246}, std::pair{492, 8}})
        want += std::string("\x1D\x76\x30\x00\x48\x00", 6) + Le16(rows) + PackedPattern(576, y0, rows);
    ASSERT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    // Spells out the first header on its own: 246 rows are written as F6 00.
    EXPECT_EQ(got.substr(0, 8), std::string("\x1D\x76\x30\x00\x48\x00\xF6\x00", 8));
}

TEST_F(RasterBands, RunLengthRasterFramesEveryBand) {
    CPosImageFacade image;
    ASSERT_TRUE(image.LoadFromMemory(Data(pattern), int(pattern.size())));
    ASSERT_TRUE(image.MakeRLE(576, 1, 0));  // ordered dither leaves black and white alone
    const std::string got = Bytes(image);
    // Every band closes with this five-byte mark.
    const std::string end("\x08\x43\x52\xFF\x00", 5);
    size_t at = 0;
    for (auto [y0, rows] : {std::pair{0, 246}, std::pair{246, 246}, std::pair{492, 8}}) {
        // Unlike GS v 0, this header gives the width in dots, 40 02 = 576, followed by the band's
        // row count.
        ASSERT_EQ(got.substr(at, 12), std::string("\x08\x43\x52\x00\x00\x00\x00\x00\x40\x02", 10) + Le16(rows)) << y0;
        // The search starts after the 12-byte header, so header bytes can never be taken for the
        // end mark.
        const size_t close = got.find(end, at + 12);
        ASSERT_NE(close, std::string::npos);
        // The encoded data never holds the end mark by chance here: check it whole.
        EXPECT_TRUE(RunLengthDecode(got.substr(at + 12, close - at - 12)) == PackedPattern(576, y0, rows)) << y0;
        // The next band header must follow the end mark directly.
        at = close + end.size();
    }
    // After the third band's end mark there must be no trailing bytes.
    EXPECT_EQ(at, got.size());
}

TEST(RasterRows, NarrowRowsPadToWholeBytes) {
    // 9 and 10 pixels wide, all black: 2 bytes per row, the last bits 0.
    for (int width : {9, 10}) {
        const std::string png = image_fixtures::Png(width, 1, [](int, int) { return Grey(0); });
        CPosImageFacade raster;
        ASSERT_TRUE(raster.LoadFromMemory(Data(png), int(png.size())));
        ASSERT_TRUE(raster.MakeRaster(width, 0, 0));
        // One row of 2 bytes: the first 8 pixels give 0xFF, and the last byte keeps 1 bit (0x80)
        // for 9 pixels or 2 bits (0xC0) for 10.
        EXPECT_EQ(Bytes(raster), std::string("\x1D\x76\x30\x00\x02\x00\x01\x00\xFF", 9) +
                                     char(width == 9 ? 0x80 : 0xC0));
        CPosImageFacade rle;
        ASSERT_TRUE(rle.LoadFromMemory(Data(png), int(png.size())));
        ASSERT_TRUE(rle.MakeRLE(width, 0, 0));
        // The width field reads 16 dots for both widths, the padded row; FF 01 is a run of one
        // 0xFF byte, then the last byte comes literally, then the end mark.
        EXPECT_EQ(Bytes(rle), std::string("\x08\x43\x52\x00\x00\x00\x00\x00\x10\x00\x01\x00\xFF\x01", 14) +
                                  char(width == 9 ? 0x80 : 0xC0) + std::string("\x08\x43\x52\xFF\x00", 5));
    }
}

TEST(RasterRows, TransparentPixelsNeverPrint) {
    // Transparent black, opaque black, opaque white, white at alpha 128.
    const Rgba row[] = {{0, 0, 0, 0}, {0, 0, 0, 255}, {255, 255, 255, 255}, {255, 255, 255, 128}};
    const std::string png = image_fixtures::Png(4, 1, [&](int x, int) { return row[x]; }, true);
    CPosImageFacade image;
    ASSERT_TRUE(image.LoadFromMemory(Data(png), int(png.size())));
    // The result 0x50 sets bits for pixel 1 (opaque black) and pixel 3 (white at alpha 128);
    // transparent black, pixel 0, stays clear.
    ASSERT_TRUE(image.MakeRaster(-2, 0, 0));
    // The dithered picture keeps its alpha: threshold -1 (255); half-transparent
    // white darkens to 127 and prints.
    EXPECT_EQ(Bytes(image), std::string("\x1D\x76\x30\x00\x01\x00\x01\x00\x50", 9));
}

TEST(BitImage, TwoColourBlocksOfEightRows) {
    // 3 x 9: column 0 black, column 1 red (second colour), column 2 white.
    const std::string png = image_fixtures::Png(3, 9, [](int x, int) {
        return x == 0 ? Grey(0) : (x == 1 ? Rgba{200, 0, 0, 255} : Grey(255));
    });
    CPosImage image;
    ASSERT_TRUE(image.LoadFromMemory(Data(png), int(png.size())));
    image.AddBitImage(127);
    // Each block sends colour 0 then colour 1 (ESC r), each as an ESC * pass of 3 columns with one
    // byte per column and the top row in bit 7, a carriage return between them, then ESC J with
    // 16.
    const std::string block1 = std::string("\x1B\x72\x00\x1B\x2A\x00\x03\x00\xFF\x00\x00\x0D", 12) +
                               std::string("\x1B\x72\x01\x1B\x2A\x00\x03\x00\x00\xFF\x00", 11) +
                               std::string("\x1B\x4A\x10", 3);
    // The second block holds row 8 only; rows below the picture print nothing.
    const std::string block2 = std::string("\x1B\x72\x00\x1B\x2A\x00\x03\x00\x80\x00\x00\x0D", 12) +
                               std::string("\x1B\x72\x01\x1B\x2A\x00\x03\x00\x00\x80\x00", 11) +
                               std::string("\x1B\x4A\x10", 3);
    EXPECT_EQ(Bytes(image), block1 + block2);
}

// The label bodies here begin "LD" and the run-length ones "LCR" plus a zero byte; the 5 and 7
// passed in come back as two Le16 fields, followed by bytes per row and rows.
TEST(LabelImageBodies, RawAndRunLength) {
    struct Case {
        const char* what;
        int width, height;
        bool black;
        bool rle;
        std::string want;
    };
    const Case cases[] = {
        {"one printing pixel", 1, 1, true, false, std::string("LD\x05\x00\x07\x00\x01\x00\x01\x00\x80\x00", 12)},
        {"one blank pixel", 1, 1, false, false, std::string("LD\x05\x00\x07\x00\x01\x00\x01\x00\x00\x00", 12)},
        {"9 wide", 9, 1, true, false, std::string("LD\x05\x00\x07\x00\x02\x00\x01\x00\xFF\x80", 12)},
        {"run-length", 16, 2, true, true, std::string("LCR\x00\x05\x00\x07\x00\x02\x00\x02\x00\xFF\x04", 14)},
        {"run-length blank", 16, 2, false, true, std::string("LCR\x00\x05\x00\x07\x00\x02\x00\x02\x00\x00\x04", 14)},
    };
    for (const Case& c : cases) {
        const bool black = c.black;
        const std::string png = image_fixtures::Png(c.width, c.height, [&](int, int) { return Grey(black ? 0 : 255); });
        CLabelImageFacade image;
        ASSERT_TRUE(image.LoadFromMemory(Data(png), int(png.size())));
        // The returned count must equal the number of body bytes written.
        const int n = c.rle ? image.MakeRLE(-11, 0, 5, 7) : image.MakeImage(-11, 0, 5, 7);
        EXPECT_EQ(n, int(c.want.size())) << c.what;
        EXPECT_EQ(Bytes(image), c.want) << c.what;
    }
    // A facade with no picture loaded returns 0 and holds no bytes.
    CLabelImageFacade empty;
    EXPECT_EQ(empty.MakeImage(100, 0, 0, 0), 0);
    EXPECT_EQ(empty.GetLength(), 0);
}

TEST(LabelImageBodies, TextImageWithThreshold255) {
    CLabelImageFacade image;
    ASSERT_TRUE(image.LoadFromText("AB", "Arial", 10, false, false, false, false));
    const int w = image.GetWidth(), h = image.GetHeight();
    const int n = image.MakeTextImage(0, 0, 1);  // rotated: the sides swap
    ASSERT_GT(n, 10);
    const std::string got = Bytes(image);
    // After the rotation the bytes per row come from the height and the row count from the width:
    // a height of 13 gives 2 bytes per row.
    EXPECT_EQ(got.substr(0, 10), std::string("LD\x00\x00\x00\x00", 6) + Le16((h + 7) / 8) + Le16(w));
    // The body is the 10-byte header plus exactly bytes-per-row times rows.
    EXPECT_EQ(int(got.size()), 10 + (h + 7) / 8 * w);
    EXPECT_NE(got.substr(10).find_first_not_of('\0'), std::string::npos) << "the text prints";
}

// ---- the receipt operations ------------------------------------------------------------

class PrintBitmap : public ::testing::Test {
protected:
    // Logging opens before each test so refusals can be found in the logs, and every test starts
    // on the model set here.
    void SetUp() override {
        TraceOpen(2, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
        ASSERT_EQ(0, impl.setModel("VKM-G571"));
    }
    void TearDown() override { TraceClose(TRACE_MAIN_MODULE); }
    // Reads the logs between closing and reopening the trace, so calls made after reading still
    // log.
    std::string Logs() {
        TraceClose(TRACE_MAIN_MODULE);
        const std::string logs = folder.ReadLogs();
        TraceOpen(2, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
        return logs;
    }

    // Declared before impl, so the folder is built before the printer object and destroyed after
    // it.
    TempProgramFolder folder;
    CPosPrinterImpl impl;
    // An 8 x 2 all-black picture: one byte per row, two rows, FF FF.
    std::string black = image_fixtures::Png(8, 2, [](int, int) { return Grey(0); });
};

TEST_F(PrintBitmap, AlignmentFramesTheRaster) {
    CKQTQueue out;
    // Alignment 2 puts ESC a 2 before the raster and ESC a 0 after it.
    ASSERT_EQ(0, impl.printBitmap(-2, Data(black), int(black.size()), 2, false, out));
    EXPECT_EQ(Bytes(out), std::string("\x1B\x61\x02\x1D\x76\x30\x00\x01\x00\x02\x00\xFF\xFF\x1B\x61\x00", 16));
    // Width 16 doubles both sides.
    CKQTQueue wide;
    ASSERT_EQ(0, impl.printBitmap(16, Data(black), int(black.size()), 0, true, wide));
    // substr(3, 8) skips the three alignment bytes; the 8 x 2 picture becomes 2 bytes per row and
    // 4 rows.
    EXPECT_EQ(Bytes(wide).substr(3, 8), std::string("\x1D\x76\x30\x00\x02\x00\x04\x00", 8));
}

// Each refusal returns its code, writes no byte to the queue, and leaves one line in the logs:
// 1004 for bad parameters, 1003 for unreadable image data, 1000 when nothing is left to print.
TEST_F(PrintBitmap, RefusalsSendNothing) {
    struct Case {
        const char* what;
        int width, alignment;
        std::string image;
        int code;
        const char* line;
    };
    const Case cases[] = {
        {"width -3", -3, 0, black, 1004, "Invalid Width<-3> in CheckImageParameters"},
        {"alignment 3", 10, 3, black, 1004, "Invalid Alignment<3> in CheckImageParameters"},
        {"not an image", 10, 0, "GIF89a?", 1003, "Invalid image file in PrintBitmap"},
        {"no bytes", 10, 0, "", 1003, "Invalid image file in PrintBitmap"},
        {"JPEG cut after its header", -2, 0, image_fixtures::Photo(445, 570).substr(0, 700), 1003,
         "Invalid image file in PrintBitmap"},
        {"width 0", 0, 0, black, 1000, "-PrintBitmap : Image data length is zero."},
        {"width 1 of 8 x 2", 1, 0, black, 1000, "-PrintBitmap : Image data length is zero."},
    };
    for (const Case& c : cases) {
        CKQTQueue out;
        EXPECT_EQ(impl.printBitmap(c.width, Data(c.image), int(c.image.size()), c.alignment, false, out), c.code)
            << c.what;
        EXPECT_EQ(out.GetLength(), 0) << c.what;
        const std::string logs = Logs();
        EXPECT_NE(logs.find(c.line), std::string::npos) << c.what << "\n" << logs;
    }
    // The parameter refusals also log the name of the checking method.
    EXPECT_NE(Logs().find("CPosPrinterImpl::checkImageParameters"), std::string::npos);
}

TEST_F(PrintBitmap, FilesByTheirNameAsGiven) {
    folder.WriteFile("pic.png", black);
    CKQTQueue out;
    // The sixth argument chooses the run-length form; 1 centres. Width 8 dots, 2 rows, and FF 02
    // stands for both 0xFF rows.
    ASSERT_EQ(0, impl.printBitmapFile(-2, folder.Path("pic.png").c_str(), 1, 0, false, true, out));
    EXPECT_EQ(Bytes(out), std::string("\x1B\x61\x01\x08\x43\x52\x00\x00\x00\x00\x00\x08\x00\x02\x00\xFF\x02"
                                      "\x08\x43\x52\xFF\x00\x1B\x61\x00",
                                      25));
    CKQTQueue raw;
    // The same file with false comes out as GS v 0 instead.
    ASSERT_EQ(0, impl.printBitmapFile(-2, folder.Path("pic.png").c_str(), 1, 0, false, false, raw));
    EXPECT_EQ(Bytes(raw).substr(3, 4), std::string("\x1D\x76\x30\x00", 4));
    CKQTQueue missing;
    EXPECT_EQ(1003, impl.printBitmapFile(-2, folder.Path("none.png").c_str(), 1, 0, false, false, missing));
    EXPECT_NE(Logs().find("Invalid image file in printBitmapFile"), std::string::npos);
    // A path that names a directory is refused like a missing file.
    EXPECT_EQ(1003, impl.printBitmapFile(-2, folder.Dir().c_str(), 1, 0, false, false, missing));
    EXPECT_EQ(1000, impl.printBitmapFile(0, folder.Path("pic.png").c_str(), 1, 0, false, false, missing));
    EXPECT_NE(Logs().find("-printBitmapFile : Image data length is zero."), std::string::npos);
    // None of the refused calls above wrote to this queue.
    EXPECT_EQ(missing.GetLength(), 0);
}

TEST_F(PrintBitmap, WidthTheRunLengthHeaderCannotCarryIsRefused) {
    // 65535 dots are 8192 bytes a row: 65536 dots do not fit the header's two bytes.
    folder.WriteFile("wide.png", image_fixtures::Png(65535, 1, [](int x, int) { return Grey(x % 3 ? 255 : 0); }));
    CKQTQueue out;
    // The run-length form is refused with 1004 and writes nothing, while the raster form takes the
    // same file: 00 20 is 8192 bytes per row, over 1 row.
    EXPECT_EQ(1004, impl.printBitmapFile(-2, folder.Path("wide.png").c_str(), 0, 0, false, true, out));
    EXPECT_EQ(out.GetLength(), 0);
    ASSERT_EQ(0, impl.printBitmapFile(-2, folder.Path("wide.png").c_str(), 0, 0, false, false, out));
    EXPECT_EQ(Bytes(out).substr(3, 8), std::string("\x1D\x76\x30\x00\x00\x20\x01\x00", 8));
}

TEST_F(PrintBitmap, InPageModeTheImageJoinsThePage) {
    CKQTQueue begin;
    // Once page mode is on, printBitmap leaves its queue empty and adds its framed raster to the
    // page buffer instead.
    ASSERT_EQ(0, impl.setPagemode(1, begin));
    CKQTQueue out;
    ASSERT_EQ(0, impl.printBitmap(-2, Data(black), int(black.size()), 1, false, out));
    EXPECT_EQ(out.GetLength(), 0);
    const std::string page = Bytes(impl.GetPageBuffer());
    EXPECT_NE(page.find(std::string("\x1B\x61\x01\x1D\x76\x30\x00\x01\x00\x02\x00\xFF\xFF\x1B\x61\x00", 16)),
              std::string::npos);
}

TEST_F(PrintBitmap, BitImageModels) {
    // 300 x 12 black picture on the models of detail types 22, 24 and 25: scaled to
    // 200 x 8, one block; line spacing 16 around it, colour 0 after it.
    const std::string wide = image_fixtures::Png(300, 12, [](int, int) { return Grey(0); });
    for (const char* model : {"VKM-548Q", "VKM-E110", "VKM-B310"}) {
        ASSERT_EQ(0, impl.setModel(model)) << model;
        CKQTQueue out;
        ASSERT_EQ(0, impl.printBitmap(-2, Data(wide), int(wide.size()), 1, false, out)) << model;
        const std::string got = Bytes(out);
        // ESC 3 sets line spacing 16 before the image, and C8 00 gives 200 columns for each ESC *
        // pass.
        const std::string front = std::string("\x1B\x61\x01\x1B\x33\x10\x1B\x72\x00\x1B\x2A\x00\xC8\x00", 14);
        ASSERT_EQ(got.substr(0, front.size()), front) << model;
        EXPECT_EQ(got.substr(front.size(), 200), std::string(200, '\xFF'));
        const std::string back = std::string("\x1B\x4A\x10\x1B\x61\x00\x1B\x33\x18\x1B\x72\x00", 12);
        EXPECT_EQ(got.substr(got.size() - back.size()), back) << model;
        // The total is the front, 200 bytes for colour 0, the carriage return, the 8-byte ESC r 1
        // and ESC * header, 200 bytes for colour 1, and the back, whose ESC 3 sets the line
        // spacing to 24.
        EXPECT_EQ(got.size(), front.size() + 200 + 1 + 8 + 200 + back.size()) << model;
    }
}

}  // namespace
