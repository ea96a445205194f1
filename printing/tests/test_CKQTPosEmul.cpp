/*
 * Checks that the POS emulation builder appends exactly the expected command bytes for each
 * emitter and returns how many it added. A table of named cases pairs one emitter call with its
 * byte run. One test plays every case after a marker byte, and another plays calls whose two-byte
 * fields would pass 65535 and expects nothing written. The last tests cover handing bytes to a
 * queue and long runs of single-byte appends. In the expected tables, numbers wider than a byte
 * appear low byte first.
 */
#include "printing/languages/CKQTPosEmul.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

// Copies the collected bytes, widened to int, so they compare directly with the int tables below
// and mismatches print as numbers.
Bytes Collected(const CKQTDeviceLanguage& lang) {
    return Bytes(lang.GetData(), lang.GetData() + lang.GetLength());
}

// One emitter check: name labels failures through SCOPED_TRACE, call runs a single emitter on the
// given emulator and returns the count it reports, and expected is the exact byte run that call
// must append.
struct EmitterCase {
    const char* name;
    std::function<int(CKQTPosEmul&)> call;
    Bytes expected;
};

// Ten data bytes for the 2D symbol case; its store block length of 13 is these 10 plus the three
// bytes 49, 80, 48 that precede them.
const XStringA kTen("0123456789");

// Worked numbers: two-byte fields go low byte first, so 300 = 0x012C becomes 0x2C, 0x01 and 1662 =
// 0x067E becomes 0x7E, 0x06. One-byte parameters keep only the low byte, so AddAlignment(0x101)
// gives 1 and AddPresenterEjectAndRetract(0x105) ends in 0x05. The RLE header's 0x40, 0x02 is 576
// = 72 * 8 dots.
const EmitterCase kEmitters[] = {
    {"ThirdFont", [](CKQTPosEmul& e) { return e.AddThirdFont(); }, {0x08, 0x4D, 0x00, 0x43}},
    {"Alignment", [](CKQTPosEmul& e) { return e.AddAlignment(2); }, {0x1B, 0x61, 2}},
    {"AlignmentLowByte", [](CKQTPosEmul& e) { return e.AddAlignment(0x101); }, {0x1B, 0x61, 1}},
    {"LineSpacing", [](CKQTPosEmul& e) { return e.AddLineSpacing(30); }, {0x1B, 0x33, 30}},
    {"PartialCut", [](CKQTPosEmul& e) { return e.AddPartialCut(); }, {0x1D, 0x56, 0x01}},
    {"FeedAndCut", [](CKQTPosEmul& e) { return e.AddFeedAndCut(); }, {0x1D, 0x56, 0x42, 0x00}},
    {"CarriageReturn", [](CKQTPosEmul& e) { return e.AddCarriageReturn(); }, {0x0D}},
    {"FeedDots", [](CKQTPosEmul& e) { return e.AddFeedDots(16); }, {0x1B, 0x4A, 16}},
    {"FeedLines", [](CKQTPosEmul& e) { return e.AddFeedLines(3); }, {0x1B, 0x64, 3}},
    {"Underline", [](CKQTPosEmul& e) { return e.AddUnderline(1); }, {0x1B, 0x2D, 1}},
    {"Bold", [](CKQTPosEmul& e) { return e.AddBold(1); }, {0x1B, 0x45, 1}},
    {"PrintColor", [](CKQTPosEmul& e) { return e.AddPrintColor(1); }, {0x1B, 0x72, 1}},
    {"PrintMode", [](CKQTPosEmul& e) { return e.AddPrintMode(0x30); }, {0x1B, 0x21, 0x30}},
    {"HorizontalPosition", [](CKQTPosEmul& e) { return e.AddHorizontalPosition(300); },
     {0x1B, 0x24, 0x2C, 0x01}},
    {"HorizontalPositionMax", [](CKQTPosEmul& e) { return e.AddHorizontalPosition(65535); },
     {0x1B, 0x24, 0xFF, 0xFF}},
    {"Reverse", [](CKQTPosEmul& e) { return e.AddReverse(1); }, {0x1D, 0x42, 1}},
    {"TransmitInfo", [](CKQTPosEmul& e) { return e.AddTransmitInfo(66); }, {0x1D, 0x49, 0x42}},
    {"FormFeed", [](CKQTPosEmul& e) { return e.AddFormFeed(); }, {0x0C}},
    {"PageMode", [](CKQTPosEmul& e) { return e.AddPageMode(); }, {0x1B, 0x4C}},
    {"PrintArea", [](CKQTPosEmul& e) { return e.AddPrintArea(1, 2, 3, 4, 5, 6, 7, 8); },
     {0x1B, 0x57, 1, 2, 3, 4, 5, 6, 7, 8}},
    {"PrintDirection", [](CKQTPosEmul& e) { return e.AddPrintDirection(3); }, {0x1B, 0x54, 3}},
    {"CharacterSize", [](CKQTPosEmul& e) { return e.AddCharacterSize(0x11); }, {0x1D, 0x21, 0x11}},
    {"VerticalPosition", [](CKQTPosEmul& e) { return e.AddVerticalPosition(1662); },
     {0x1D, 0x24, 0x7E, 0x06}},
    {"BarcodeHeight", [](CKQTPosEmul& e) { return e.AddBarcodeHeight(50); }, {0x1D, 0x68, 50}},
    {"BarcodeWidth", [](CKQTPosEmul& e) { return e.AddBarcodeWidth(2); }, {0x1D, 0x77, 2}},
    {"HriPosition", [](CKQTPosEmul& e) { return e.AddHriPosition(2); }, {0x1D, 0x48, 2}},
    {"HriFont", [](CKQTPosEmul& e) { return e.AddHriFont(0); }, {0x1D, 0x66, 0}},
    {"BarcodeSymbology", [](CKQTPosEmul& e) { return e.AddBarcodeSymbology(73); }, {0x1D, 0x6B, 73}},
    {"2DSymbol", [](CKQTPosEmul& e) { return e.Add2DSymbol(49, kTen); },
     {0x1D, 0x28, 0x6B, 13, 0, 49, 80, 48, '0', '1', '2', '3', '4', '5', '6', '7', '8', '9',
      0x1D, 0x28, 0x6B, 3, 0, 49, 81, 48}},
    {"2DSymbolEmpty", [](CKQTPosEmul& e) { return e.Add2DSymbol(61, nullptr, 0); },
     {0x1D, 0x28, 0x6B, 3, 0, 61, 80, 48, 0x1D, 0x28, 0x6B, 3, 0, 61, 81, 48}},
    {"Pdf417Columns", [](CKQTPosEmul& e) { return e.AddPdf417Columns(5); },
     {0x1D, 0x28, 0x6B, 3, 0, 48, 65, 5}},
    {"Pdf417Rows", [](CKQTPosEmul& e) { return e.AddPdf417Rows(6); }, {0x1D, 0x28, 0x6B, 3, 0, 48, 66, 6}},
    {"Pdf417ModuleWidth", [](CKQTPosEmul& e) { return e.AddPdf417ModuleWidth(2); },
     {0x1D, 0x28, 0x6B, 3, 0, 48, 67, 2}},
    {"Pdf417RowHeight", [](CKQTPosEmul& e) { return e.AddPdf417RowHeight(3); },
     {0x1D, 0x28, 0x6B, 3, 0, 48, 68, 3}},
    {"Pdf417ErrorLevel", [](CKQTPosEmul& e) { return e.AddPdf417ErrorLevel(49); },
     {0x1D, 0x28, 0x6B, 4, 0, 48, 69, 48, 49}},
    {"Pdf417Truncated", [](CKQTPosEmul& e) { return e.AddPdf417Truncated(); },
     {0x1D, 0x28, 0x6B, 3, 0, 48, 70, 1}},
    {"QrModel", [](CKQTPosEmul& e) { return e.AddQrModel(50); }, {0x1D, 0x28, 0x6B, 4, 0, 49, 65, 50, 0}},
    {"QrModuleSize", [](CKQTPosEmul& e) { return e.AddQrModuleSize(4); },
     {0x1D, 0x28, 0x6B, 3, 0, 49, 67, 4}},
    {"QrErrorLevel", [](CKQTPosEmul& e) { return e.AddQrErrorLevel(48); },
     {0x1D, 0x28, 0x6B, 3, 0, 49, 69, 48}},
    {"DataMatrixModuleSize", [](CKQTPosEmul& e) { return e.AddDataMatrixModuleSize(3); },
     {0x1D, 0x28, 0x6B, 3, 0, 61, 67, 3}},
    {"Gs1ModuleWidth", [](CKQTPosEmul& e) { return e.AddGs1ModuleWidth(2); },
     {0x1D, 0x28, 0x6B, 3, 0, 51, 67, 2}},
    {"Gs1Symbol", [](CKQTPosEmul& e) { return e.AddGs1Symbol(72, XStringA("12")); },
     {0x1D, 0x28, 0x6B, 6, 0, 51, 80, 48, 72, '1', '2', 0x1D, 0x28, 0x6B, 3, 0, 51, 81, 48}},
    {"CompositeModuleWidth", [](CKQTPosEmul& e) { return e.AddCompositeModuleWidth(2); },
     {0x1D, 0x28, 0x6B, 3, 0, 52, 67, 2}},
    {"CompositeSymbol",
     [](CKQTPosEmul& e) { return e.AddCompositeSymbol(65, XStringA("123"), 66, XStringA("AB")); },
     {0x1D, 0x28, 0x6B, 8, 0, 52, 80, 48, 48, 65, '1', '2', '3',
      0x1D, 0x28, 0x6B, 7, 0, 52, 80, 48, 49, 66, 'A', 'B',
      0x1D, 0x28, 0x6B, 3, 0, 52, 81, 48}},
    {"BitImageLine", [](CKQTPosEmul& e) { return e.AddBitImageLine(200); }, {0x1B, 0x2A, 0, 200, 0}},
    {"RasterImage", [](CKQTPosEmul& e) { return e.AddRasterImage(72, 246); },
     {0x1D, 0x76, 0x30, 0x00, 0x48, 0x00, 0xF6, 0x00}},
    {"RasterImageTwoByte", [](CKQTPosEmul& e) { return e.AddRasterImage(300, 1000); },
     {0x1D, 0x76, 0x30, 0x00, 0x2C, 0x01, 0xE8, 0x03}},
    // p = 10 parameter bytes + 2 * 3 raster bytes; x = 16 dots, y = 3 rows.
    {"GraphicsHeader", [](CKQTPosEmul& e) { return e.AddGraphicsHeader(3, 2, 49); },
     {0x1D, 0x28, 0x4C, 16, 0, 48, 112, 48, 1, 1, 49, 16, 0, 3, 0}},
    {"GraphicsPrint", [](CKQTPosEmul& e) { return e.AddGraphicsPrint(); }, {0x1D, 0x28, 0x4C, 2, 0, 48, 50}},
    {"RleRasterHeader", [](CKQTPosEmul& e) { return e.AddRleRasterHeader(246, 72, 1); },
     {0x08, 0x43, 0x52, 1, 0, 0, 0, 0, 0x40, 0x02, 0xF6, 0x00}},
    {"RleRasterEnd", [](CKQTPosEmul& e) { return e.AddRleRasterEnd(); }, {0x08, 0x43, 0x52, 0xFF, 0x00}},
    {"PresenterEject", [](CKQTPosEmul& e) { return e.AddPresenterEject(true); }, {0x1D, 0x65, 0x03, 0x00}},
    {"PresenterHold", [](CKQTPosEmul& e) { return e.AddPresenterEject(false); }, {0x1D, 0x65, 0x05, 0x00}},
    {"PresenterRetract", [](CKQTPosEmul& e) { return e.AddPresenterRetract(); }, {0x1D, 0x65, 0x02}},
    {"PresenterEjectAndRetract", [](CKQTPosEmul& e) { return e.AddPresenterEjectAndRetract(0x105); },
     {0x1D, 0x65, 0x20, 0x00, 0x05}},
    {"PresenterStatus", [](CKQTPosEmul& e) { return e.AddPresenterStatus(); }, {0x1D, 0x65, 0x06}},
};

// Each case starts from a fresh emulator holding one marker byte, 0xAA. The emitter must append
// after that byte, leave it first, and return only the number of bytes it added, not the buffer's
// total length.
TEST(CKQTPosEmul, EveryEmitterAppendsItsBytesAndReturnsTheirCount) {
    for (const EmitterCase& c : kEmitters) {
        SCOPED_TRACE(c.name);
        CKQTPosEmul emul;
        emul.AddByte(0xAA);  // bytes already collected stay in front
        const int n = c.call(emul);
        Bytes expected{0xAA};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(static_cast<int>(c.expected.size()), n);
        EXPECT_EQ(expected, Collected(emul));
    }
}

// Values a two-byte field cannot carry are refused whole rather than wrapped.
TEST(CKQTPosEmul, TwoByteFieldsRefuseValuesTheyCannotCarry) {
    std::string big(65533, 'x');  // 65533 + 3 = 65536
    // Each call sits just past a limit: a position of 65536 or a negative one; 8192 * 8 = 65536
    // dots for graphics and RLE; 10 + 1000 * 66 = 66010 graphics parameter bytes; and symbol store
    // lengths reaching 65536, counted as data plus 3 (2D), plus 4 (GS1) or plus 5 (composite).
    const EmitterCase refused[] = {
        {"HorizontalPosition65536", [](CKQTPosEmul& e) { return e.AddHorizontalPosition(65536); }, {}},
        {"HorizontalPositionNegative", [](CKQTPosEmul& e) { return e.AddHorizontalPosition(-1); }, {}},
        {"VerticalPosition65536", [](CKQTPosEmul& e) { return e.AddVerticalPosition(65536); }, {}},
        {"RasterWidth", [](CKQTPosEmul& e) { return e.AddRasterImage(65536, 1); }, {}},
        {"RasterRows", [](CKQTPosEmul& e) { return e.AddRasterImage(1, 70000); }, {}},
        {"GraphicsDots", [](CKQTPosEmul& e) { return e.AddGraphicsHeader(1, 8192, 49); }, {}},
        {"GraphicsLength", [](CKQTPosEmul& e) { return e.AddGraphicsHeader(1000, 66, 49); }, {}},
        {"RleDots", [](CKQTPosEmul& e) { return e.AddRleRasterHeader(1, 8192, 0); }, {}},
        {"2DSymbol", [&](CKQTPosEmul& e) { return e.Add2DSymbol(49, big.data(), 65533); }, {}},
        {"2DSymbolNegative", [](CKQTPosEmul& e) { return e.Add2DSymbol(49, "x", -1); }, {}},
        {"Gs1Symbol", [&](CKQTPosEmul& e) { return e.AddGs1Symbol(72, big.data(), 65532); }, {}},
        {"CompositeFirst", [&](CKQTPosEmul& e) { return e.AddCompositeSymbol(65, big.data(), 65531, 66, "A", 1); }, {}},
        {"CompositeSecond", [&](CKQTPosEmul& e) { return e.AddCompositeSymbol(65, "A", 1, 66, big.data(), 65531); }, {}},
    };
    for (const EmitterCase& c : refused) {
        SCOPED_TRACE(c.name);
        CKQTPosEmul emul;
        // Zero is returned and the length stays zero, so a refused command leaves no partial
        // prefix in the buffer.
        EXPECT_EQ(0, c.call(emul));
        EXPECT_EQ(0, emul.GetLength());
    }
    // The largest lengths that fit are still built.
    CKQTPosEmul emul;
    // 65532 data bytes plus 3 make a store length of 65535, written as 0xFF, 0xFF at offsets 3 and
    // 4 right after 0x1D, 0x28, 0x6B. The returned total is the data plus the 8-byte store header
    // and the 8-byte print block.
    EXPECT_EQ(65532 + 16, emul.Add2DSymbol(49, big.data(), 65532));
    EXPECT_EQ(0xFF, emul.GetData()[3]);
    EXPECT_EQ(0xFF, emul.GetData()[4]);
    // The header stays 15 bytes whatever it describes; here only its parameter count lands on the
    // two-byte ceiling, with one column byte of width 8 dots.
    CKQTPosEmul graphics;
    EXPECT_EQ(15, graphics.AddGraphicsHeader(65525, 1, 49));  // p = 65535
}

// Moving appends the collected bytes after whatever the queue already holds and returns the count
// moved (Bold 3 + FormFeed 1 = 4). The emulator is left empty, so a second move returns 0 and
// leaves the queue at 5 bytes.
TEST(CKQTPosEmul, MoveBytesToHandsOverAndEmpties) {
    CKQTPosEmul emul;
    emul.AddBold(1);
    emul.AddFormFeed();
    CKQTQueue queue;
    queue.AddByte('x');
    EXPECT_EQ(4, emul.MoveBytesTo(queue));
    EXPECT_EQ(0, emul.GetLength());
    EXPECT_EQ((Bytes{'x', 0x1B, 0x45, 1, 0x0C}), Bytes(queue.GetData(), queue.GetData() + queue.GetLength()));
    EXPECT_EQ(0, emul.MoveBytesTo(queue));
    EXPECT_EQ(5, queue.GetLength());
}

// A long run of single-byte appends must keep every byte in order. Values are i truncated to BYTE,
// so they wrap every 256, and any byte lost or shifted along the way breaks the
// position-by-position check.
TEST(CKQTPosEmul, ManySmallAppendsKeepEveryByte) {
    CKQTPosEmul emul;
    for (int i = 0; i < 20000; ++i) emul.AddByte(static_cast<BYTE>(i));
    ASSERT_EQ(20000, emul.GetLength());
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(static_cast<BYTE>(i), emul.GetData()[i]);
}

}  // namespace
