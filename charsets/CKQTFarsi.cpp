#include "charsets/CKQTFarsi.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "foundation/CKQTTokenizer.h"
#include "foundation/XStringA.h"

namespace {

constexpr WCHAR NO = CKQTCharacterset::kNoChar;

// The Persian printer page by byte. The bytes left without a character hold the
// contextual glyphs that ShapeLine writes, or are reached through an extra pair.
// 0xB0-0xDF are the box drawing and block elements of code page 437.
constexpr WCHAR kFarsiTable[256] = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F,  // 0x00
    0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017, 0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F,  // 0x10
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,  // 0x20
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,  // 0x30
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,  // 0x40
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,  // 0x50
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,  // 0x60
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F,  // 0x70
    0x0660, 0x0661, 0x0662, 0x0663, 0x0664, 0x0665, 0x0666, 0x0667, 0x0668, 0x0669, 0x060C, 0x060D, 0x061F, 0x0622, 0x0643, NO,      // 0x80
    0x0627, NO,     NO,     0x0628, NO,     0x067E, NO,     0x062A, NO,     0x062B, 0x062C, NO,     0x0686, NO,     0x062D, NO,      // 0x90
    0x062E, NO,     0x062F, 0x0630, 0x0631, 0x0632, 0x0698, 0x0633, NO,     0x0634, NO,     0x0635, NO,     0x0636, NO,     0x0637,  // 0xA0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD0
    0x0638, 0x0639, NO,     NO,     NO,     0x063A, NO,     NO,     NO,     0x0641, NO,     0x0642, NO,     0x06A9, NO,     0x06AF,  // 0xE0
    NO,     NO,     0xFEFB, 0x0644, 0x0645, NO,     NO,     0x0646, 0x0648, 0x0647, NO,     NO,     0x06CC, 0x06CB, NO,     NO,      // 0xF0
};

struct ExtraPair {
    WCHAR unit;
    BYTE byte;
};
// Stored before the table: the Persian digits share the bytes of the Arabic-Indic
// ones, and tatweel shares 0x8B with U+060D.
constexpr ExtraPair kExtraPairs[] = {
    {0x06F0, 0x80}, {0x06F1, 0x81}, {0x06F2, 0x82}, {0x06F3, 0x83}, {0x06F4, 0x84},
    {0x06F5, 0x85}, {0x06F6, 0x86}, {0x06F7, 0x87}, {0x06F8, 0x88}, {0x06F9, 0x89},
    {0x0640, 0x8B}, {0x0626, 0x8E}, {0x0621, 0x8F},
};

// Bytes that join the following letter; every other byte does not (note that 0x95,
// peh, and 0xF3, lam, are not among them).
constexpr BYTE kJoining[] = {0x8E, 0x93, 0x97, 0x99, 0x9A, 0x9C, 0x9E, 0xA0, 0xA7, 0xA9, 0xAB, 0xAD, 0xAF,
                             0xE0, 0xE1, 0xE5, 0xE9, 0xEB, 0xED, 0xEF, 0xF1, 0xF4, 0xF7, 0xF9, 0xFC};

// Letters whose glyph depends only on whether a break follows.
struct BreakRow {
    BYTE letter;
    BYTE beforeBreak;
    BYTE otherwise;
};
constexpr BreakRow kBreakShapes[] = {
    {0x93, 0x92, 0x93},  // beh
    {0x95, 0x94, 0x95},  // peh
    {0x97, 0x96, 0x97},  // teh
    {0x99, 0x98, 0x99},  // theh
    {0x9A, 0x9A, 0x9B},  // jeem
    {0x9C, 0x9C, 0x9D},  // tcheh
    {0x9E, 0x9E, 0x9F},  // hah
    {0xA0, 0xA0, 0xA1},  // khah
    {0xA7, 0xA7, 0xA8},  // seen
    {0xA9, 0xA9, 0xAA},  // sheen
    {0xAB, 0xAB, 0xAC},  // sad
    {0xAD, 0xAD, 0xAE},  // dad
    {0xE9, 0xE9, 0xEA},  // feh
    {0xEB, 0xEB, 0xEC},  // qaf
    {0xED, 0xED, 0xEE},  // keheh
    {0xEF, 0xEF, 0xF0},  // gaf
    {0xF3, 0xF1, 0xF3},  // lam
    {0xF4, 0xF4, 0xF5},  // meem
    {0xF7, 0xF6, 0xF7},  // noon
};

// Letters whose glyph also depends on whether the previous byte joins.
struct JoinRow {
    BYTE letter;
    BYTE joinedBeforeBreak;
    BYTE joinedOtherwise;
    BYTE aloneBeforeBreak;
    BYTE aloneOtherwise;
};
constexpr JoinRow kJoinShapes[] = {
    {0x90, 0x91, 0x91, 0x90, 0x90},  // alef
    {0xE1, 0xE2, 0xE3, 0xE1, 0xE4},  // ain
    {0xE5, 0xE6, 0xE7, 0xE5, 0xE8},  // ghain
    {0xF9, 0xF9, 0xFA, 0xF9, 0xFB},  // heh
    {0xFA, 0xF9, 0xFA, 0xF9, 0xFB},  // heh
    {0xFB, 0xF9, 0xFA, 0xF9, 0xFB},  // heh
    {0xFC, 0xFD, 0xFE, 0xFC, 0xFE},  // yeh
};

// The four glyphs of every byte (joined/alone x before a break/otherwise); bytes
// without a row keep their value.
struct Glyphs {
    BYTE joinedBeforeBreak, joinedOtherwise, aloneBeforeBreak, aloneOtherwise;
};

constexpr std::array<Glyphs, 256> MakeGlyphIndex() {
    std::array<Glyphs, 256> index{};
    for (int b = 0; b < 256; ++b) {
        const BYTE v = static_cast<BYTE>(b);
        index[b] = Glyphs{v, v, v, v};
    }
    for (const BreakRow& r : kBreakShapes)
        index[r.letter] = Glyphs{r.beforeBreak, r.otherwise, r.beforeBreak, r.otherwise};
    for (const JoinRow& r : kJoinShapes)
        index[r.letter] = Glyphs{r.joinedBeforeBreak, r.joinedOtherwise, r.aloneBeforeBreak, r.aloneOtherwise};
    return index;
}
constexpr std::array<Glyphs, 256> kGlyphIndex = MakeGlyphIndex();

constexpr std::array<bool, 256> MakeJoiningIndex() {
    std::array<bool, 256> index{};
    for (BYTE b : kJoining) index[b] = true;
    return index;
}
constexpr std::array<bool, 256> kJoiningIndex = MakeJoiningIndex();

inline BYTE At(const char* p, int i) { return static_cast<BYTE>(p[i]); }

bool IsAsciiDigit(BYTE b) { return b >= '0' && b <= '9'; }
bool IsAsciiLetter(BYTE b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
bool IsDigitOrLetter(BYTE b) { return IsAsciiDigit(b) || IsAsciiLetter(b); }
// The Arabic-Indic and Persian digits and the Arabic comma.
bool IsPersianDigit(BYTE b) { return b >= 0x80 && b <= 0x8A; }
bool IsLeftToRightNeighbour(BYTE b) { return IsDigitOrLetter(b) || IsPersianDigit(b); }

bool IsSeparator(BYTE b) {
    return b == 0x2C || b == 0x2D || b == 0x2E || b == 0x3A || b == 0x2F || b == 0x28 || b == 0x29 || b == 0x40;
}

bool IsLeftToRight(const char* s, int n, int j) {
    const BYTE c = At(s, j);
    if (IsDigitOrLetter(c) || c == 0x25 || IsPersianDigit(c)) return true;
    const bool inner = j > 0 && j < n - 1;
    if (IsSeparator(c) && inner)
        return IsLeftToRightNeighbour(At(s, j - 1)) || IsLeftToRightNeighbour(At(s, j + 1)) || At(s, j + 1) == 0x2B;
    if (c == 0x20 && j > 0) return At(s, j - 1) == 0x2E || IsPersianDigit(At(s, j - 1));
    if (c == 0x2B && inner) return IsAsciiDigit(At(s, j + 1));
    return false;
}

// A byte buffer that is wiped before it goes, for the line copies.
class WipedBuffer {
public:
    explicit WipedBuffer(std::size_t n) : m_bytes(n, 0) {}
    ~WipedBuffer() {
        if (!m_bytes.empty()) SecureZero(m_bytes.data(), m_bytes.size());
    }
    WipedBuffer(const WipedBuffer&) = delete;
    WipedBuffer& operator=(const WipedBuffer&) = delete;
    char* Data() { return m_bytes.data(); }

private:
    std::vector<char> m_bytes;
};

}  // namespace

void Farsi::InitTable() {
    PrepareMap();
    for (const ExtraPair& pair : kExtraPairs) AddPair(pair.unit, pair.byte);
    BuildTable(kFarsiTable);
}

bool Farsi::IsNonJoining(unsigned char byte) { return !kJoiningIndex[byte]; }

int Farsi::ShapeLine(const char* source, char* target, int length) {
    if (source == nullptr || target == nullptr || length <= 0) return 0;
    for (int i = 0; i < length; ++i) {
        const bool previousJoins = i > 0 && !IsNonJoining(At(source, i - 1));
        const bool breakFollows = i == length - 1 || source[i + 1] == 0x20 || source[i + 1] == 0x0A;
        const Glyphs& g = kGlyphIndex[At(source, i)];
        const BYTE glyph = previousJoins ? (breakFollows ? g.joinedBeforeBreak : g.joinedOtherwise)
                                         : (breakFollows ? g.aloneBeforeBreak : g.aloneOtherwise);
        target[i] = static_cast<char>(glyph);
    }
    return length;
}

void Farsi::ReorderLine(char* line, int length, char* target) {
    if (line == nullptr || target == nullptr || length <= 0) return;
    const int n = length;
    WipedBuffer work(static_cast<std::size_t>(n));
    char* w = work.Data();
    std::memcpy(w, line, static_cast<std::size_t>(n));

    // 1. Which positions read left to right, all judged on the line as it came.
    std::vector<bool> leftToRight(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) leftToRight[static_cast<std::size_t>(j)] = IsLeftToRight(line, n, j);

    // 2. Each run of them is reversed, so that 3. reversing the line restores it.
    for (int j = 0; j < n;) {
        if (!leftToRight[static_cast<std::size_t>(j)]) {
            ++j;
            continue;
        }
        int end = j;
        while (end < n && leftToRight[static_cast<std::size_t>(end)]) ++end;
        std::reverse(w + j, w + end);
        j = end;
    }
    std::reverse(w, w + n);

    // 4. A leading list number ("1. ") ends up at the right end; it is rotated back
    // to the left. A full stop between two digits is a decimal point, not a list
    // number, and stays where it is.
    for (int c = 0; c + 1 < n; ++c) {
        const BYTE b = At(w, c);
        if (!IsDigitOrLetter(b) || At(w, c + 1) != 0x2E) continue;
        if (IsAsciiDigit(b) && c + 2 < n && IsAsciiDigit(At(w, c + 2))) continue;
        std::rotate(w, w + c, w + n);
        break;
    }

    // 5. The printer has its Arabic comma glyph on 0x89.
    for (int j = 0; j < n; ++j)
        if (At(w, j) == 0x8A) w[j] = static_cast<char>(0x89);

    std::memcpy(target, w, static_cast<std::size_t>(n));
}

int Farsi::ConvertCodepage() {
    const int length = m_pConverted != nullptr
                           ? static_cast<int>(strnlen(m_pConverted, static_cast<std::size_t>(m_nConvertedLength)))
                           : 0;
    XStringA out;
    if (length > 0) {
        // Empty lines are dropped, so the output outgrows the text by at most the line
        // feed behind its last line.
        out.Init(length + 1);
        CKQTTokenizer lines(XStringA(m_pConverted, length), XStringA("\n"));
        XStringA line;
        while (lines.NextToken(line)) {
            int n = line.GetLength();
            // A CR LF line end: the CR would count as a letter of the last word and
            // land at the start of the reversed line, so it is held back from shaping
            // and reordering and put back in front of the line feed.
            const bool carriageReturn = n > 0 && line[n - 1] == '\r';
            if (carriageReturn) --n;

            WipedBuffer buffer(static_cast<std::size_t>(n) + 1);
            if (m_bShaping)
                ShapeLine(line.GetBuffer(), buffer.Data(), n);
            else if (n > 0)
                std::memcpy(buffer.Data(), line.GetBuffer(), static_cast<std::size_t>(n));
            if (m_bReorder) ReorderLine(buffer.Data(), n, buffer.Data());

            out.AppendBytes(buffer.Data(), n);
            if (carriageReturn) out.Append('\r');
            out.Append('\n');
        }
    }
    m_Output.Reset(out.GetLength());
    m_Output.Add(out.GetBuffer(), out.GetLength());
    return m_Output.GetLength();
}
