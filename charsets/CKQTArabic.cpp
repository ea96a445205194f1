#include "charsets/CKQTArabic.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>

#include "foundation/Trace.h"

namespace {

constexpr WCHAR NO = CKQTCharacterset::kNoChar;

// Code page 864 by byte. Three rows differ from the published page: 0x25 holds the
// ASCII percent sign (the Arabic one reaches it through an extra pair), 0x9F the
// tail fragment and 0xA7 the euro sign, both unassigned there.
constexpr WCHAR kCodePage864[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,  // 0x00
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017, 0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,  // 0x10
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 0x20
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x30
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 0x40
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 0x50
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 0x60
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,  // 0x70
    0x00B0, 0x00B7, 0x2219, 0x221A, 0x2592, 0x2500, 0x2502, 0x253C, 0x2524, 0x252C, 0x251C, 0x2534, 0x2510, 0x250C, 0x2514, 0x2518,  // 0x80
    0x03B2, 0x221E, 0x03C6, 0x00B1, 0x00BD, 0x00BC, 0x2248, 0x00AB, 0x00BB, 0xFEF7, 0xFEF8, NO,     NO,     0xFEFB, 0xFEFC, 0xFE73,  // 0x90
    0x00A0, 0x00AD, 0xFE82, 0x00A3, 0x00A4, 0xFE84, NO,     0x20AC, 0xFE8E, 0xFE8F, 0xFE95, 0xFE99, 0x060C, 0xFE9D, 0xFEA1, 0xFEA5,  // 0xA0
    0x0660, 0x0661, 0x0662, 0x0663, 0x0664, 0x0665, 0x0666, 0x0667, 0x0668, 0x0669, 0xFED1, 0x061B, 0xFEB1, 0xFEB5, 0xFEB9, 0x061F,  // 0xB0
    0x00A2, 0xFE80, 0xFE81, 0xFE83, 0xFE85, 0xFECA, 0xFE8B, 0xFE8D, 0xFE91, 0xFE93, 0xFE97, 0xFE9B, 0xFE9F, 0xFEA3, 0xFEA7, 0xFEA9,  // 0xC0
    0xFEAB, 0xFEAD, 0xFEAF, 0xFEB3, 0xFEB7, 0xFEBB, 0xFEBF, 0xFEC1, 0xFEC5, 0xFECB, 0xFECF, 0x00A6, 0x00AC, 0x00F7, 0x00D7, 0xFEC9,  // 0xD0
    0x0640, 0xFED3, 0xFED7, 0xFEDB, 0xFEDF, 0xFEE3, 0xFEE7, 0xFEEB, 0xFEED, 0xFEEF, 0xFEF3, 0xFEBD, 0xFECC, 0xFECE, 0xFECD, 0xFEE1,  // 0xE0
    0xFE7D, 0x0651, 0xFEE5, 0xFEE9, 0xFEEC, 0xFEF0, 0xFEF2, 0xFED0, 0xFED5, 0xFEF5, 0xFEF6, 0xFEDD, 0xFED9, 0xFEF1, 0x25A0, NO,      // 0xF0
};

// Stored before the table: the base letters, which code page 864 only carries as
// presentation forms, go to the byte of their isolated glyph, and the Arabic
// punctuation to its ASCII neighbour.
struct ExtraPair {
    WCHAR unit;
    BYTE byte;
};
constexpr ExtraPair kExtraPairs[] = {
    {0x0621, 0xC1}, {0x062A, 0xAA}, {0x0633, 0xBC}, {0x0643, 0xFC},
    {0x0622, 0xC2}, {0x062B, 0xAB}, {0x0634, 0xBD}, {0x0644, 0xFB},
    {0x0623, 0xC3}, {0x062C, 0xAD}, {0x0635, 0xBE}, {0x0645, 0xEF},
    {0x0624, 0xC4}, {0x062D, 0xAE}, {0x0636, 0xEB}, {0x0646, 0xF2},
    {0x0626, 0xC6}, {0x062E, 0xAF}, {0x0637, 0xD7}, {0x0647, 0xF3},
    {0x0627, 0xC7}, {0x062F, 0xCF}, {0x0638, 0xD8}, {0x0648, 0xE8},
    {0x0628, 0xA9}, {0x0630, 0xD0}, {0x0639, 0xDF}, {0x0649, 0xE9},
    {0x0629, 0xC9}, {0x0631, 0xD1}, {0x063A, 0xEE}, {0x064A, 0xFD},
    {0x066A, 0x25}, {0x0632, 0xD2}, {0x0641, 0xBA}, {0x066B, 0x2C},
    {0x066C, 0x27}, {0x066D, 0x2A}, {0x0642, 0xF8},
};

// Alef with hamza below has no byte in the first Arabic table: it is printed from
// the printer's second one (ESC t 40, 0xC5, ESC t 22). The commands are stored back
// to front because the reordering reverses the word they stand in.
constexpr BYTE kAlefHamzaBelow[] = {0x16, 0x74, 0x1B, 0xC5, 0x28, 0x74, 0x1B};
constexpr WCHAR kAlefHamzaBelowUnit = 0x0625;

// Marks and rare letters that have no glyph of their own: left out.
bool IsPassedOver(WCHAR u) {
    return (u >= 0x063B && u <= 0x063F) || (u >= 0x064B && u <= 0x0650) || (u >= 0x0652 && u <= 0x065F) ||
           u == 0x0670;
}

// Glyph of a letter by its place in the word; the neighbours are not looked at.
constexpr int kDropped = -1;  // nothing is written at this place
struct ShapeRow {
    BYTE letter;
    int first;
    BYTE middle;
    BYTE last;
};
constexpr ShapeRow kShapes[] = {
    // letter  first  middle  last
    {0x99, 0x99, 0x9A, 0x9A},      // lam-alef with hamza above: isolated, final, final
    {0x9D, 0x9D, 0x9E, 0x9E},      // lam-alef
    {0xF9, 0xF9, 0xFA, 0xFA},      // lam-alef with madda above
    {0xA9, 0xC8, 0xC8, 0xA9},      // beh: initial, initial, isolated
    {0xAA, 0xCA, 0xCA, 0xAA},      // teh
    {0xAB, 0xCB, 0xCB, 0xAB},      // theh
    {0xAD, 0xCC, 0xCC, 0xAD},      // jeem
    {0xAE, 0xCD, 0xCD, 0xAE},      // hah
    {0xAF, 0xCE, 0xCE, 0xAF},      // khah
    {0xBA, 0xE1, 0xE1, 0xBA},      // feh
    {0xBC, 0xD3, 0xD3, 0xBC},      // seen
    {0xBD, 0xD4, 0xD4, 0xBD},      // sheen
    {0xBE, 0xD5, 0xD5, 0xBE},      // sad
    {0xEB, 0xD6, 0xD6, 0xEB},      // dad
    {0xEF, 0xE5, 0xE5, 0xEF},      // meem
    {0xF2, 0xE6, 0xE6, 0xF2},      // noon
    {0xF8, 0xE2, 0xE2, 0xF8},      // qaf
    {0xFB, 0xE4, 0xE4, 0xFB},      // lam
    {0xFC, 0xE3, 0xE3, 0xFC},      // kaf
    {0xDF, 0xD9, 0xEC, 0xC5},      // ain: initial, medial, final
    {0xEE, 0xDA, 0xF7, 0xED},      // ghain: initial, medial, final
    {0xF3, 0xE7, 0xF4, 0xF3},      // heh: initial, medial, isolated
    {0xFD, 0xEA, 0xEA, 0xF6},      // yeh: initial, initial, final
    {0xC1, 0xC1, 0xC1, 0xC1},      // hamza
    {0xC2, 0xC2, 0xA2, 0xA2},      // alef with madda above: isolated, final, final
    {0xC3, 0xC3, 0xA5, 0xA5},      // alef with hamza above
    {0xC7, 0xC7, 0xA8, 0xA8},      // alef
    {0xC9, kDropped, 0xC9, 0xC9},  // teh marbuta
    {0xE9, kDropped, 0xF5, 0xF5},  // alef maksura: -, final, final
};

struct Forms {
    bool listed = false;
    int first = 0;
    BYTE middle = 0;
    BYTE last = 0;
};

constexpr std::array<Forms, 256> MakeShapeIndex() {
    std::array<Forms, 256> index{};
    for (const ShapeRow& row : kShapes) index[row.letter] = Forms{true, row.first, row.middle, row.last};
    return index;
}
constexpr std::array<Forms, 256> kShapeIndex = MakeShapeIndex();

// A line or run can grow by a few bytes per word during reordering; converted text
// is kept well below the int range so that no later length can overflow.
constexpr long long kMaxConverted = INT_MAX / 8;

inline BYTE At(const char* p, int i) { return static_cast<BYTE>(p[i]); }

// Room for extra more bytes, doubling so that byte-wise building stays linear.
void Reserve(XStringA& s, int extra) {
    if (extra <= 0 || s.GetCapacity() - s.GetLength() >= extra) return;
    long long grow = std::max<long long>({extra, s.GetLength(), 64});
    grow = std::min<long long>(grow, static_cast<long long>(INT_MAX) - 1 - s.GetLength());
    s.Grow(static_cast<int>(grow));
}

void Put(XStringA& s, const char* p, int n) {
    if (n <= 0) return;
    Reserve(s, n);
    s.AppendBytes(p, n);
}

void Put(XStringA& s, char c) { Put(s, &c, 1); }

// Appends n bytes reversed.
void PutReversed(XStringA& s, const char* p, int n) {
    if (n <= 0) return;
    const int start = s.GetLength();
    Put(s, p, n);
    std::reverse(s.GetBuffer() + start, s.GetBuffer() + s.GetLength());
}

bool IsBlank(const char* p, int n) {
    for (int i = 0; i < n; ++i) {
        const char c = p[i];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
    }
    return true;
}

bool IsDigitByte(BYTE b) { return (b >= '0' && b <= '9') || (b >= 0xB0 && b <= 0xB9); }

bool IsTableSwitch(const char* p, int n, int i) {
    if (i + 3 > n) return false;
    const BYTE b = At(p, i);
    return (b == 0x28 || b == 0x16) && At(p, i + 1) == 0x74 && At(p, i + 2) == 0x1B;
}

bool IsArabicSpan(const char* p, int n) {
    int i = 0;
    while (i < n) {
        if (IsTableSwitch(p, n, i)) {
            i += 3;
            continue;
        }
        const BYTE b = At(p, i);
        if (b < 0x80 && (b < 0x21 || b > 0x3F)) return false;
        ++i;
    }
    return true;
}

// A decimal point or group separator counts only between two digits, so "12.5" and
// "1,250" keep their order while "12." or "1..2" do not count as numbers. (The Arabic
// decimal separator converts to the comma.)
bool IsNumberSpan(const char* p, int n) {
    for (int i = 0; i < n; ++i) {
        const BYTE b = At(p, i);
        if (IsDigitByte(b)) continue;
        if ((b == '.' || b == ',') && i > 0 && i + 1 < n && IsDigitByte(At(p, i - 1)) && IsDigitByte(At(p, i + 1)))
            continue;
        return false;
    }
    return true;
}

void ShapeWord(const char* p, int n, XStringA& out) {
    Reserve(out, n);
    for (int i = 0; i < n; ++i) {
        const BYTE b = At(p, i);
        const Forms& forms = kShapeIndex[b];
        if (!forms.listed) {
            Put(out, static_cast<char>(b));
        } else if (i == 0) {
            if (forms.first == kDropped) {
                TraceInfo("Arabic::ConvertArabicWord", __LINE__, "mismatch 0x%02X, begin", static_cast<unsigned>(b));
                continue;
            }
            Put(out, static_cast<char>(forms.first));
        } else if (i == n - 1) {
            Put(out, static_cast<char>(forms.last));
        } else {
            Put(out, static_cast<char>(forms.middle));
        }
    }
}

void ShapeLine(const char* p, int n, XStringA& out) {
    if (n <= 0) return;
    int start = 0;
    for (;;) {
        const void* space = std::memchr(p + start, ' ', static_cast<std::size_t>(n - start));
        const int end = space != nullptr ? static_cast<int>(static_cast<const char*>(space) - p) : n;
        ShapeWord(p + start, end - start, out);
        if (end >= n) break;
        Put(out, ' ');
        start = end + 1;
    }
}

void ReorderSpan(const char* p, int n, XStringA& out) {
    if (n <= 0) return;
    XStringA run;
    bool inRun = false;
    int start = 0;
    for (;;) {
        const void* space = std::memchr(p + start, ' ', static_cast<std::size_t>(n - start));
        const int end = space != nullptr ? static_cast<int>(static_cast<const char*>(space) - p) : n;
        const bool last = end >= n;
        const char* word = p + start;
        const int length = end - start;
        if (IsArabicSpan(word, length)) {
            inRun = true;
            if (!run.IsEmpty()) Put(run, ' ');
            // Numbers are reversed here so that reversing the run restores them.
            if (IsNumberSpan(word, length))
                PutReversed(run, word, length);
            else
                Put(run, word, length);
        } else if (last || !inRun) {
            if (!run.IsEmpty()) {
                PutReversed(out, run.GetBuffer(), run.GetLength());
                Put(out, ' ');
                run.Empty();
                inRun = false;
            }
            Put(out, word, length);
            if (!last) Put(out, ' ');
        } else {
            if (!run.IsEmpty()) Put(run, ' ');
            PutReversed(run, word, length);
            Put(run, ' ');
        }
        if (last) break;
        start = end + 1;
    }
    if (!run.IsEmpty()) {
        PutReversed(out, run.GetBuffer(), run.GetLength());
        if (inRun) Put(out, ' ');
    }
}

}  // namespace

void Arabic::InitTable() {
    PrepareMap();
    for (const ExtraPair& pair : kExtraPairs) AddPair(pair.unit, pair.byte);
    BuildTable(kCodePage864);
}

int Arabic::ConvertUni2Codepage() {
    if (m_pText == nullptr || m_nTextLength <= 0) return 0;

    long long size = 0;
    for (int i = 0; i < m_nTextLength; ++i)
        size += m_pText[i] == kAlefHamzaBelowUnit ? static_cast<long long>(sizeof kAlefHamzaBelow) : 1;
    if (size > kMaxConverted) {
        TraceError("Arabic::ConvertUni2Codepage", __LINE__, "text too long, cut at %d bytes",
                   static_cast<int>(kMaxConverted));
        size = kMaxConverted;
    }

    char* bytes = new char[static_cast<std::size_t>(size) + 1]();
    int length = 0;
    for (int i = 0; i < m_nTextLength; ++i) {
        const WCHAR unit = m_pText[i];
        char byte;
        if (LookupByte(unit, &byte)) {
            if (length + 1 > size) break;
            bytes[length++] = byte;
        } else if (unit == kAlefHamzaBelowUnit) {
            if (length + static_cast<long long>(sizeof kAlefHamzaBelow) > size) break;
            std::memcpy(bytes + length, kAlefHamzaBelow, sizeof kAlefHamzaBelow);
            length += static_cast<int>(sizeof kAlefHamzaBelow);
        } else if (IsPassedOver(unit)) {
            TraceInfo("Arabic::ConvertUni2Codepage", __LINE__, "passing char %04x", static_cast<unsigned>(unit));
        } else {
            if (length + 1 > size) break;
            TraceInfo("Arabic::ConvertUni2Codepage", __LINE__, "mismatch char %04x", static_cast<unsigned>(unit));
            bytes[length++] = m_cDefaultChar;
        }
    }
    SetConverted(bytes, length);
    return ConvertCodepage();
}

int Arabic::ConvertCodepage() {
    const char* text = m_pConverted;
    const int length =
        text != nullptr ? static_cast<int>(strnlen(text, static_cast<std::size_t>(m_nConvertedLength))) : 0;

    XStringA out;
    out.Init(length + length / 4 + 16);
    int start = 0;
    // Every line feed ends a line, and the text behind the last one is a line too (an
    // empty one when the text ends in a line feed); an empty text has no line.
    while (length > 0) {
        const void* feed = std::memchr(text + start, '\n', static_cast<std::size_t>(length - start));
        const int end = feed != nullptr ? static_cast<int>(static_cast<const char*>(feed) - text) : length;
        int lineLength = end - start;
        // A CR LF line end: the CR is no part of the last word, so it is held back from
        // shaping and reordering and put back in front of the line feed.
        const bool carriageReturn = lineLength > 0 && text[start + lineLength - 1] == '\r';
        if (carriageReturn) --lineLength;

        const char* line = text + start;
        if (IsBlank(line, lineLength)) {
            Put(out, line, lineLength);
        } else {
            XStringA shaped;
            if (m_bShaping) {
                shaped.Init(lineLength);
                ShapeLine(line, lineLength, shaped);
            } else {
                shaped = XStringA(line, lineLength);
            }
            if (m_bReorder) {
                XStringA ordered;
                ordered.Init(shaped.GetLength() + 16);
                ReorderSpan(shaped.GetBuffer(), shaped.GetLength(), ordered);
                Put(out, ordered.GetBuffer(), ordered.GetLength());
            } else {
                Put(out, shaped.GetBuffer(), shaped.GetLength());
            }
        }
        if (carriageReturn) Put(out, '\r');
        Put(out, '\n');
        if (feed == nullptr) break;
        start = end + 1;
    }

    m_Output.Reset(out.GetLength());
    m_Output.Add(out.GetBuffer(), out.GetLength());
    return m_Output.GetLength();
}

XStringA Arabic::ConvertArabicLine(const XStringA& line) {
    XStringA out;
    out.Init(line.GetLength());
    ShapeLine(line.GetBuffer(), line.GetLength(), out);
    return out;
}

XStringA Arabic::ConvertArabicWord(const XStringA& word) {
    XStringA out;
    out.Init(word.GetLength());
    ShapeWord(word.GetBuffer(), word.GetLength(), out);
    return out;
}

XStringA Arabic::ReorderLine(const XStringA& line) {
    XStringA out;
    out.Init(line.GetLength() + 16);
    ReorderSpan(line.GetBuffer(), line.GetLength(), out);
    return out;
}

bool Arabic::IsArabicWord(const XStringA& word) { return IsArabicSpan(word.GetBuffer(), word.GetLength()); }

bool Arabic::IsNumberWord(const XStringA& word) { return IsNumberSpan(word.GetBuffer(), word.GetLength()); }
