/*
 * Checks barcode data against the rules of each GS k symbology and turns one barcode or
 * two-dimensional symbol into ESC/POS command bytes in the builder's buffer. Each Make* checks its
 * parameter ranges first and returns false before anything is appended. Only then do the base's
 * Add* steps append commands. When the data part or symbol cannot be added, ResetData drops
 * everything appended so far, so the buffer holds a whole symbol or nothing. Code 128 data is
 * first rewritten with code-set switches by Code128Data, and the one-byte count is checked against
 * the rewritten length.
 */
#include "printing/pos/CPosBarcode.h"

#include "foundation/TextConvert.h"
#include "foundation/Trace.h"

namespace {

// A GS k data part carries its length in one byte.
constexpr int kMaxOneByteCount = 255;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Code 39 takes digits, capital letters and the seven symbols listed; lower case is refused.
bool IsCode39Char(char c) {
    switch (c) {
        case ' ': case '$': case '%': case '+': case '-': case '.': case '/':
            return true;
        default:
            return IsDigit(c) || IsUpper(c);
    }
}

// Codabar takes digits and the listed letters and symbols; CheckData also requires the first
// character to be a capital letter.
bool IsCodabarChar(char c) {
    switch (c) {
        case 'A': case 'B': case 'C': case 'D': case 'E': case 'M': case 'T':
        case '*': case '$': case '-': case '+': case '.': case '/': case ':':
            return true;
        default:
            return IsDigit(c);
    }
}

template <typename Pred>
bool All(const XStringA& data, Pred pred) {
    for (int k = 0; k < data.GetLength(); ++k)
        if (!pred(data[k])) return false;
    return true;
}

}  // namespace

CPosBarcode::~CPosBarcode() = default;  // the base wipes the buffer

// Fixed-length symbologies accept the length with or without the check digit: UPC-A 11 or 12,
// EAN-13 12 or 13, EAN-8 7 or 8. UPC-E also needs a leading '0'. Types not listed, 0 included, are
// refused.
bool CPosBarcode::CheckData(int type, const XStringA& data) {
    const int n = data.GetLength();
    switch (type) {
        case kUpcA:
            return (n == 11 || n == 12) && IsNumber(data);
        case kUpcE:
            return (n == 11 || n == 12) && data[0] == '0' && IsNumber(data);
        case kEan13:
            return (n == 12 || n == 13) && IsNumber(data);
        case kEan8:
            return (n == 7 || n == 8) && IsNumber(data);
        case kCode39:
            return n <= kMaxOneByteCount && All(data, IsCode39Char);
        case kItf:
            // ITF packs digits in pairs, so an odd count is refused; empty data passes.
            return n <= kMaxOneByteCount && n % 2 == 0 && IsNumber(data);
        case kCodabar:
            // data[0] is read only after n >= 1 has passed, so empty data is refused without
            // reading past it.
            return n >= 1 && n <= kMaxOneByteCount && IsUpper(data[0]) && All(data, IsCodabarChar);
        case kCode93:
            return n <= kMaxOneByteCount &&
                   All(data, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        case kCode128:
            // Any byte value passes, since Code128Data adds the code set switches.
            return n >= 2 && n <= kMaxOneByteCount;
        case kCode128Numeric:
            return n >= 2 && n <= kMaxOneByteCount && IsNumber(data);
        case 74: case 75: case 76: case 77: case 78:
            // No rule of their own, but the count is one byte: longer data would
            // leave its tail to be read as printer commands.
            return n <= kMaxOneByteCount;
        default:
            return false;
    }
}

// Walks data once, left to right. Two digits in a row are packed into one set C byte, switching to
// C first. Any other character goes out in set B, unless a '{A' or '{B' in data chose a set, which
// then keeps digits as characters. Examples: "12AB" gives "{C", 0x0C, "{B", 'A', 'B' (7 bytes);
// "{A12" stays "{A12"; "123" gives "{C", 0x0C, "{B", '3'.
XStringA CPosBarcode::Code128Data(const XStringA& data) {
    enum { kNone = 0, kSetA = 'A', kSetB = 'B', kSetC = 'C' };
    const int n = data.GetLength();
    XStringA result;
    int current = kNone;
    bool explicitSet = false;
    int d = 0;
    while (d < n) {
        const int i = d + 1;
        const char c = data[d];
        // A '{' not followed by A, B or C clears the explicit choice and is then written as an
        // ordinary character.
        if (c == '{') {
            explicitSet = false;
            if (i < n && (data[i] == 'A' || data[i] == 'B' || data[i] == 'C')) {
                result.Append(c);
                result.Append(data[i]);
                current = data[i];
                explicitSet = true;
                d += 2;
                continue;
            }
        }
        if (IsDigit(c) && i < n && IsDigit(data[i])) {
            // A set chosen explicitly keeps its digits as characters.
            const bool keepAsCharacters = explicitSet && current != kSetC;
            if (!keepAsCharacters) {
                if (current != kSetC) result += "{C";
                result.Append(static_cast<char>((c - '0') * 10 + (data[i] - '0')));
                current = kSetC;
                d += 2;
                continue;
            }
        }
        // Leaving set C for a single character ends any explicit choice, so a later digit pair can
        // pack into set C again.
        if (current == kSetC) explicitSet = false;
        if (current == kSetC || (!explicitSet && current == kNone)) {
            result += "{B";
            current = kSetB;
        }
        result.Append(c);
        d += 1;
    }
    return result;
}

bool CPosBarcode::MakeCode128Data(const XStringA& data) {
    const XStringA result = Code128Data(data);
    // Barcode data is print data: dumped only at debug level, and never more than the
    // one-byte count can describe.
    if (TraceRegistry::GetInstance()->GetLevel(TRACE_MAIN_MODULE) >= 2) {
        const int shown = result.GetLength() < kMaxOneByteCount ? result.GetLength() : kMaxOneByteCount;
        TraceDebugHex("CPosBarcode::MakeCode128Data", reinterpret_cast<const BYTE*>(result.GetBuffer()),
                      shown, "Code128");
    }
    // Code set switches make the result longer than the data; a count that wrapped
    // would let the printer read the rest of the data as commands.
    if (result.GetLength() > kMaxOneByteCount) return false;
    AddByte(static_cast<BYTE>(result.GetLength()));
    AddBytes(result.GetBuffer(), result.GetLength());
    return true;
}

// Types 65 to 72 and 74 to 78 get a count byte and the data as given; 73 and 7 take the Code 128
// path. Any other type, or a refusal, empties the whole buffer, including the commands
// Make1DBarcode appended before this call.
bool CPosBarcode::AddData(int type, const XStringA& data) {
    if ((type >= kUpcA && type <= kCode93) || (type >= 74 && type <= 78)) {
        if (data.GetLength() > kMaxOneByteCount) {
            ResetData();
            return false;
        }
        AddByte(static_cast<BYTE>(data.GetLength() & 0xFF));
        AddBytes(data.GetBuffer(), data.GetLength());
        return true;
    }
    if (type == kCode128Numeric || type == kCode128) {
        if (MakeCode128Data(data)) return true;
    }
    ResetData();
    return false;
}

bool CPosBarcode::Make1DBarcode(int type, const XStringA& data, int moduleWidth, int height,
                                int hriPosition, int hriFont) {
    // Every range is checked before any field or byte changes, so a refused call leaves the
    // builder as it was.
    if (moduleWidth < 1 || moduleWidth > 8) return false;
    if (height < 1 || height > 255) return false;
    if (!((hriPosition >= 0 && hriPosition <= 3) || (hriPosition >= 48 && hriPosition <= 51))) return false;
    if (!((hriFont >= 0 && hriFont <= 1) || (hriFont >= 48 && hriFont <= 49))) return false;
    if (!CheckData(type, data)) return false;

    // The fields are stored before AddData runs, so they hold this call's values even when AddData
    // then refuses.
    m_nType = type;
    m_strData = data;
    m_nModuleWidth = moduleWidth;
    m_nHeight = height;
    m_nHriPosition = hriPosition;
    m_nHriFont = hriFont;

    AddBarcodeHeight(height);
    AddBarcodeWidth(moduleWidth);
    AddHriPosition(hriPosition);
    AddHriFont(hriFont);
    AddBarcodeSymbology(type);
    return AddData(type, data);  // wipes and empties the buffer when it refuses
}

bool CPosBarcode::MakePDF417(bool truncated, int columns, int rows, int errorLevel, int moduleWidth,
                             int rowHeight, const XStringA& data) {
    if (columns < 0 || columns > 30) return false;
    if (!(rows == 0 || (rows >= 3 && rows <= 90))) return false;
    if (moduleWidth < 1 || moduleWidth > 4) return false;
    if (rowHeight < 2 || rowHeight > 8) return false;
    if (errorLevel < 48 || errorLevel > 56) return false;
    if (data.GetLength() > kMax2DDataLength) return false;
    AddPdf417Columns(columns);
    AddPdf417Rows(rows);
    AddPdf417ModuleWidth(moduleWidth);
    AddPdf417RowHeight(rowHeight);
    AddPdf417ErrorLevel(errorLevel);
    if (truncated) AddPdf417Truncated();
    // Add2DSymbol gives 0 on failure; the settings already appended are then dropped with it.
    if (Add2DSymbol(48, data) == 0) {
        ResetData();
        return false;
    }
    return true;
}

bool CPosBarcode::MakeQRCode(int model, int moduleSize, int errorLevel, const XStringA& data) {
    if (model != 0x31 && model != 0x32) return false;
    if (moduleSize < 0 || moduleSize > 8) return false;
    if (errorLevel < 48 || errorLevel > 51) return false;
    if (data.GetLength() > kMax2DDataLength) return false;
    AddQrModel(model);
    AddQrModuleSize(moduleSize);
    AddQrErrorLevel(errorLevel);
    if (Add2DSymbol(49, data) == 0) {
        ResetData();
        return false;
    }
    return true;
}

bool CPosBarcode::MakeDataMatrix(int moduleSize, const XStringA& data) {
    if (moduleSize < 2) return false;
    if (data.GetLength() > kMax2DDataLength) return false;
    AddDataMatrixModuleSize(moduleSize);
    if (Add2DSymbol(61, data) == 0) {
        ResetData();
        return false;
    }
    return true;
}

bool CPosBarcode::MakeGS1Databar(int type, int moduleWidth, const XStringA& data) {
    if (type != 72 && type != 73) return false;
    if (moduleWidth < 1 || moduleWidth > 8) return false;
    if (data.GetLength() > kMaxGs1DataLength) return false;
    AddGs1ModuleWidth(moduleWidth);
    if (AddGs1Symbol(type, data) == 0) {
        ResetData();
        return false;
    }
    return true;
}

bool CPosBarcode::MakeCompositeBarcode(int moduleWidth, int linearType, const XStringA& linearData,
                                       int twoDType, const XStringA& twoDData) {
    if (moduleWidth < 1 || moduleWidth > 8) return false;
    if (linearData.GetLength() > kMaxCompositeDataLength || twoDData.GetLength() > kMaxCompositeDataLength)
        return false;
    AddCompositeModuleWidth(moduleWidth);
    if (AddCompositeSymbol(linearType, linearData, twoDType, twoDData) == 0) {
        ResetData();
        return false;
    }
    return true;
}
