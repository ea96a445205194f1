/*
 * Emits ESC/POS commands for receipt printers: text style, positioning, cutting, barcode and
 * two-dimensional symbols, raster and graphics images, run-length raster and the presenter.
 * Single-byte arguments are masked to their low byte without checks. Most two-byte fields are
 * checked with FitsTwoBytes, and the command is dropped with a return of 0 when a value does not
 * fit. The symbol methods reserve room for everything first, then append a store command carrying
 * the caller's data followed by the matching print command.
 */
#include "printing/languages/CKQTPosEmul.h"

namespace {
constexpr BYTE ESC = 0x1B;
constexpr BYTE GS = 0x1D;

// Only bits 0-7 are kept, so 300 is sent as 0x2C.
BYTE Low(int v) { return static_cast<BYTE>(v & 0xFF); }
// These split a value into little-endian low and high bytes, 300 giving 0x2C then 0x01; most
// callers check FitsTwoBytes before splitting.
BYTE TwoLow(int v) { return static_cast<BYTE>(v % 256); }
BYTE TwoHigh(int v) { return static_cast<BYTE>((v / 256) & 0xFF); }
}  // namespace

int CKQTPosEmul::AddTwoBytes(int v) { return AddBytes({TwoLow(v), TwoHigh(v)}); }

int CKQTPosEmul::AddThirdFont() { return AddBytes({0x08, 0x4D, 0x00, 0x43}); }
int CKQTPosEmul::AddAlignment(int n) { return AddBytes({ESC, 'a', Low(n)}); }
int CKQTPosEmul::AddLineSpacing(int n) { return AddBytes({ESC, '3', Low(n)}); }
int CKQTPosEmul::AddPartialCut() { return AddBytes({GS, 'V', 0x01}); }
int CKQTPosEmul::AddFeedAndCut() { return AddBytes({GS, 'V', 66, 0x00}); }
int CKQTPosEmul::AddCarriageReturn() { return AddByte(0x0D); }
int CKQTPosEmul::AddFeedDots(int n) { return AddBytes({ESC, 'J', Low(n)}); }
int CKQTPosEmul::AddFeedLines(int n) { return AddBytes({ESC, 'd', Low(n)}); }
int CKQTPosEmul::AddUnderline(int n) { return AddBytes({ESC, '-', Low(n)}); }
int CKQTPosEmul::AddBold(int n) { return AddBytes({ESC, 'E', Low(n)}); }
int CKQTPosEmul::AddPrintColor(int n) { return AddBytes({ESC, 'r', Low(n)}); }
int CKQTPosEmul::AddPrintMode(int n) { return AddBytes({ESC, '!', Low(n)}); }

int CKQTPosEmul::AddHorizontalPosition(int x) {
    // A value outside 0..65535 appends nothing rather than wrapping; x = 512 gives 1B 24 00 02.
    if (!FitsTwoBytes(x)) return 0;
    return AddBytes({ESC, '$', TwoLow(x), TwoHigh(x)});
}

int CKQTPosEmul::AddReverse(int n) { return AddBytes({GS, 'B', Low(n)}); }
int CKQTPosEmul::AddTransmitInfo(int n) { return AddBytes({GS, 'I', Low(n)}); }
int CKQTPosEmul::AddFormFeed() { return AddByte(0x0C); }
int CKQTPosEmul::AddPageMode() { return AddBytes({ESC, 'L'}); }

// The caller passes each low and high byte separately, and each is masked to 8 bits, giving a
// fixed 10-byte ESC W command.
int CKQTPosEmul::AddPrintArea(int xL, int xH, int yL, int yH, int dxL, int dxH, int dyL, int dyH) {
    return AddBytes({ESC, 'W', Low(xL), Low(xH), Low(yL), Low(yH), Low(dxL), Low(dxH), Low(dyL),
                     Low(dyH)});
}

int CKQTPosEmul::AddPrintDirection(int n) { return AddBytes({ESC, 'T', Low(n)}); }
int CKQTPosEmul::AddCharacterSize(int n) { return AddBytes({GS, '!', Low(n)}); }

int CKQTPosEmul::AddVerticalPosition(int y) {
    if (!FitsTwoBytes(y)) return 0;
    return AddBytes({GS, '$', TwoLow(y), TwoHigh(y)});
}

int CKQTPosEmul::AddBarcodeHeight(int n) { return AddBytes({GS, 'h', Low(n)}); }
int CKQTPosEmul::AddBarcodeWidth(int n) { return AddBytes({GS, 'w', Low(n)}); }
int CKQTPosEmul::AddHriPosition(int n) { return AddBytes({GS, 'H', Low(n)}); }
int CKQTPosEmul::AddHriFont(int n) { return AddBytes({GS, 'f', Low(n)}); }
int CKQTPosEmul::AddBarcodeSymbology(int m) { return AddBytes({GS, 'k', Low(m)}); }

int CKQTPosEmul::Add2DSymbol(int cn, const void* data, int length) {
    if (length < 0 || (data == nullptr && length > 0)) return 0;
    // The parameter count covers cn, 80 and 48 plus the data, so 10 data bytes give p = 13, sent
    // as 0D 00. It is computed in long long so a huge length cannot overflow before the check.
    const long long p = static_cast<long long>(length) + 3;
    if (!FitsTwoBytes(p)) return 0;
    const int pv = static_cast<int>(p);
    // Room is reserved for the store header, the data and the 8-byte print command, which repeats
    // cn.
    Reserve(8 + length + 8);
    int n = AddBytes({GS, '(', 'k', TwoLow(pv), TwoHigh(pv), Low(cn), 80, 48});
    n += AddBytes(data, length);
    n += AddBytes({GS, '(', 'k', 3, 0, Low(cn), 81, 48});
    return n;
}

int CKQTPosEmul::Add2DSymbol(int cn, const XStringA& data) {
    return Add2DSymbol(cn, data.GetBuffer(), data.GetLength());
}

// PDF417 settings share GS ( k 03 00 48 followed by a function byte from 65 to 70. The error level
// carries one more byte, so its count is 4.
int CKQTPosEmul::AddPdf417Columns(int n) { return AddBytes({GS, '(', 'k', 3, 0, 48, 65, Low(n)}); }
int CKQTPosEmul::AddPdf417Rows(int n) { return AddBytes({GS, '(', 'k', 3, 0, 48, 66, Low(n)}); }
int CKQTPosEmul::AddPdf417ModuleWidth(int n) { return AddBytes({GS, '(', 'k', 3, 0, 48, 67, Low(n)}); }
int CKQTPosEmul::AddPdf417RowHeight(int n) { return AddBytes({GS, '(', 'k', 3, 0, 48, 68, Low(n)}); }
int CKQTPosEmul::AddPdf417ErrorLevel(int n) {
    return AddBytes({GS, '(', 'k', 4, 0, 48, 69, 48, Low(n)});
}
int CKQTPosEmul::AddPdf417Truncated() { return AddBytes({GS, '(', 'k', 3, 0, 48, 70, 1}); }
// The QR model carries two parameter bytes, n and 0, hence a count of 4.
int CKQTPosEmul::AddQrModel(int n) { return AddBytes({GS, '(', 'k', 4, 0, 49, 65, Low(n), 0}); }
int CKQTPosEmul::AddQrModuleSize(int n) { return AddBytes({GS, '(', 'k', 3, 0, 49, 67, Low(n)}); }
int CKQTPosEmul::AddQrErrorLevel(int n) { return AddBytes({GS, '(', 'k', 3, 0, 49, 69, Low(n)}); }
int CKQTPosEmul::AddDataMatrixModuleSize(int n) {
    return AddBytes({GS, '(', 'k', 3, 0, 61, 67, Low(n)});
}
int CKQTPosEmul::AddGs1ModuleWidth(int n) { return AddBytes({GS, '(', 'k', 3, 0, 51, 67, Low(n)}); }

int CKQTPosEmul::AddGs1Symbol(int type, const void* data, int length) {
    if (length < 0 || (data == nullptr && length > 0)) return 0;
    // Four bytes precede the data in the count (51, 80, 48 and type), so 20 data bytes give p =
    // 24.
    const long long p = static_cast<long long>(length) + 4;
    if (!FitsTwoBytes(p)) return 0;
    const int pv = static_cast<int>(p);
    Reserve(9 + length + 8);
    int n = AddBytes({GS, '(', 'k', TwoLow(pv), TwoHigh(pv), 51, 80, 48, Low(type)});
    n += AddBytes(data, length);
    n += AddBytes({GS, '(', 'k', 3, 0, 51, 81, 48});
    return n;
}

int CKQTPosEmul::AddGs1Symbol(int type, const XStringA& data) {
    return AddGs1Symbol(type, data.GetBuffer(), data.GetLength());
}

int CKQTPosEmul::AddCompositeModuleWidth(int n) {
    return AddBytes({GS, '(', 'k', 3, 0, 52, 67, Low(n)});
}

int CKQTPosEmul::AddCompositeSymbol(int type1, const void* data1, int length1, int type2,
                                    const void* data2, int length2) {
    if (length1 < 0 || length2 < 0 || (data1 == nullptr && length1 > 0) ||
        (data2 == nullptr && length2 > 0)) {
        return 0;
    }
    // Each store part counts 52, 80, 48, its 48 or 49 part selector and its type, so 12 data bytes
    // give 17. Both parts must fit before anything is appended.
    const long long p1 = static_cast<long long>(length1) + 5;
    const long long p2 = static_cast<long long>(length2) + 5;
    if (!FitsTwoBytes(p1) || !FitsTwoBytes(p2)) return 0;
    const int v1 = static_cast<int>(p1);
    const int v2 = static_cast<int>(p2);
    // This covers two 10-byte store headers, both data blocks and the 8-byte print command.
    Reserve(10 + length1 + 10 + length2 + 8);
    int n = AddBytes({GS, '(', 'k', TwoLow(v1), TwoHigh(v1), 52, 80, 48, 48, Low(type1)});
    n += AddBytes(data1, length1);
    n += AddBytes({GS, '(', 'k', TwoLow(v2), TwoHigh(v2), 52, 80, 48, 49, Low(type2)});
    n += AddBytes(data2, length2);
    n += AddBytes({GS, '(', 'k', 3, 0, 52, 81, 48});
    return n;
}

int CKQTPosEmul::AddCompositeSymbol(int type1, const XStringA& data1, int type2,
                                    const XStringA& data2) {
    return AddCompositeSymbol(type1, data1.GetBuffer(), data1.GetLength(), type2,
                              data2.GetBuffer(), data2.GetLength());
}

// Bit-image mode 0 with n as the low width byte. The high byte is fixed at 0, so widths above 255
// cannot be expressed.
int CKQTPosEmul::AddBitImageLine(int n) { return AddBytes({ESC, '*', 0, Low(n), 0}); }

int CKQTPosEmul::AddRasterImage(int widthBytes, int rows) {
    // Example: 48 bytes wide by 200 rows gives 1D 76 30 00 30 00 C8 00.
    if (!FitsTwoBytes(widthBytes) || !FitsTwoBytes(rows)) return 0;
    return AddBytes({GS, 'v', '0', 0, TwoLow(widthBytes), TwoHigh(widthBytes), TwoLow(rows),
                     TwoHigh(rows)});
}

int CKQTPosEmul::AddGraphicsHeader(int rows, int widthBytes, int colour) {
    if (rows < 0 || widthBytes < 0) return 0;
    // The width goes out in dots, eight per byte, and p counts the ten parameter bytes plus the
    // image data. 48 bytes by 100 rows gives x = 384 (80 01) and p = 4810 (CA 12).
    const long long dots = static_cast<long long>(widthBytes) * 8;
    const long long p = static_cast<long long>(widthBytes) * rows + 10;
    // A field out of range drops the whole header; 100 bytes by 700 rows gives p = 70010, so the
    // method returns 0.
    if (!FitsTwoBytes(dots) || !FitsTwoBytes(rows) || !FitsTwoBytes(p)) return 0;
    const int x = static_cast<int>(dots);
    const int pv = static_cast<int>(p);
    return AddBytes({GS, '(', 'L', TwoLow(pv), TwoHigh(pv), 48, 112, 48, 1, 1, Low(colour),
                     TwoLow(x), TwoHigh(x), TwoLow(rows), TwoHigh(rows)});
}

int CKQTPosEmul::AddGraphicsPrint() { return AddBytes({GS, '(', 'L', 2, 0, 48, 50}); }

int CKQTPosEmul::AddRleRasterHeader(int rows, int widthBytes, int mode) {
    if (rows < 0 || widthBytes < 0) return 0;
    const long long dots = static_cast<long long>(widthBytes) * 8;
    if (!FitsTwoBytes(dots) || !FitsTwoBytes(rows)) return 0;
    const int x = static_cast<int>(dots);
    // Mode, four zero bytes, then the width in dots and the row count, both little-endian.
    return AddBytes({0x08, 0x43, 0x52, Low(mode), 0, 0, 0, 0, TwoLow(x), TwoHigh(x), TwoLow(rows),
                     TwoHigh(rows)});
}

// Same 08 43 52 prefix as the header, with 0xFF in the mode position.
int CKQTPosEmul::AddRleRasterEnd() { return AddBytes({0x08, 0x43, 0x52, 0xFF, 0x00}); }

int CKQTPosEmul::AddPresenterEject(bool flag) {
    // The flag picks function byte 3, otherwise 5; both forms end in 0.
    return AddBytes({GS, 'e', static_cast<BYTE>(flag ? 3 : 5), 0});
}
int CKQTPosEmul::AddPresenterRetract() { return AddBytes({GS, 'e', 2}); }
// Function 32 takes one more argument byte, n masked to 8 bits.
int CKQTPosEmul::AddPresenterEjectAndRetract(int n) { return AddBytes({GS, 'e', 32, 0, Low(n)}); }
int CKQTPosEmul::AddPresenterStatus() { return AddBytes({GS, 'e', 6}); }
