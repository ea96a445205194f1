// Barcode and 2D-symbol building, checked two ways: byte-exact tables of known
// symbols, and a decoder written from the published ESC/POS command layout that
// parses the emitted stream (function codes, pL pH lengths, data) back to the input.

#include "printing/pos/CPosBarcode.h"
#include "printing/pos/CPosPrinterImpl.h"

#include "foundation/TextConvert.h"
#include "foundation/Trace.h"
#include "tests/support/TempProgramFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

// Widens each byte to int so buffers compare directly against literal tables and print as numbers
// on failure.
Bytes Of(const BYTE* p, int n) { return Bytes(p, p + n); }
Bytes Of(const CKQTQueue& q) { return Of(q.GetData(), q.GetLength()); }
Bytes Of(const CPosBarcode& b) { return Of(b.GetData(), b.GetLength()); }
Bytes Of(const std::string& s) { return Bytes(s.begin(), s.end()); }
// Joins the parts in the order given, for building expected streams piece by piece.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
// Builds the string with an explicit length so data holding zero bytes, such as "\0\xff", reaches
// the builder whole.
XStringA X(const std::string& s) { return XStringA(s.data(), static_cast<int>(s.size())); }

// ---- decoder ------------------------------------------------------------------------

// One decoded command. For GS ( k: cn and fn are the two bytes after pL pH and args
// the remaining p - 2 bytes. For GS k: n is m and args the data.
struct Cmd {
    std::string name;  // "ESC a", "GS h", "GS k", "GS(k", "ESC T", "ESC $", "GS $", "ESC L", "ESC W", "FF", "text", ...
    // The single parameter byte of a one-byte command, the m type byte of GS k, or the
    // little-endian 16-bit value of ESC $ and GS $.
    int n = 0;
    int cn = 0;
    int fn = 0;
    // For GS k the data without its NUL or count byte, for ESC W four 16-bit values, and for
    // "text" the raw bytes of the run.
    Bytes args;
};

// Parses a stream; returns false (with a message) on a byte that starts no known
// command or a length field that runs past the end.
bool Decode(const Bytes& in, std::vector<Cmd>* out, std::string* error) {
    // Read position; every branch advances it past the bytes it consumed, so the loop always makes
    // progress.
    size_t k = 0;
    // True when count bytes remain from k; otherwise records the offset where the stream ran
    // short.
    auto need = [&](size_t count) {
        if (k + count > in.size()) {
            *error = "truncated at " + std::to_string(k);
            return false;
        }
        return true;
    };
    while (k < in.size()) {
        Cmd c;
        const int b = in[k];
        if (b == 0x1B || b == 0x1D) {
            if (!need(2)) return false;
            const int op = in[k + 1];
            const std::string prefix = b == 0x1B ? "ESC " : "GS ";
            k += 2;
            // pL pH count cn and fn as well as the data, so p below 2 cannot hold a function; e.g.
            // 1D 28 6B 03 00 31 43 04 gives p = 3, cn 49, fn 67 and args {4}.
            if (b == 0x1D && op == '(') {
                if (!need(3) || in[k] != 'k') {
                    *error = "GS ( without k";
                    return false;
                }
                const int p = in[k + 1] + 256 * in[k + 2];
                k += 3;
                if (p < 2 || !need(p)) {
                    *error = "bad pL pH";
                    return false;
                }
                c.name = "GS(k";
                c.cn = in[k];
                c.fn = in[k + 1];
                c.args.assign(in.begin() + k + 2, in.begin() + k + p);
                k += p;
            } else if (b == 0x1D && op == 'k') {
                if (!need(1)) return false;
                c.name = "GS k";
                c.n = in[k++];
                if (c.n <= 6) {  // function A: data ends with NUL
                    while (need(1) && in[k] != 0) c.args.push_back(in[k++]);
                    if (!need(1)) return false;
                    ++k;
                } else {  // function B: a count byte, then the data
                    if (!need(1)) return false;
                    // E.g. type 73 with count 6 takes the next six bytes as data and resumes after
                    // them.
                    const int count = in[k++];
                    if (!need(count)) return false;
                    c.args.assign(in.begin() + k, in.begin() + k + count);
                    k += count;
                }
            } else if ((b == 0x1B && op == '$') || (b == 0x1D && op == '$')) {
                // Both absolute-position commands take a little-endian two-byte value, stored in
                // n.
                if (!need(2)) return false;
                c.name = prefix + "$";
                c.n = in[k] + 256 * in[k + 1];
                k += 2;
            } else if (b == 0x1B && op == 'L') {
                c.name = "ESC L";
            } else if (b == 0x1B && op == 'W') {
                // Four little-endian 16-bit values, eight bytes in all.
                if (!need(8)) return false;
                c.name = "ESC W";
                for (int v = 0; v < 4; ++v) c.args.push_back(in[k + 2 * v] + 256 * in[k + 2 * v + 1]);
                k += 8;
            } else if ((b == 0x1B && std::string("aTE-!").find(static_cast<char>(op)) != std::string::npos) ||
                       (b == 0x1D && std::string("hwHfB!").find(static_cast<char>(op)) != std::string::npos)) {
                if (!need(1)) return false;
                c.name = prefix + static_cast<char>(op);
                c.n = in[k++];
            } else {
                *error = "unknown command " + prefix + std::to_string(op);
                return false;
            }
        } else if (b == 0x0C) {
            c.name = "FF";
            ++k;
        } else {
            // A text run ends at the next ESC, GS or FF byte, or at the end of the stream.
            c.name = "text";
            while (k < in.size() && in[k] != 0x1B && in[k] != 0x1D && in[k] != 0x0C) c.args.push_back(in[k++]);
        }
        out->push_back(c);
    }
    return true;
}

// Reports a decode failure as a test failure but still returns the commands decoded before it.
std::vector<Cmd> MustDecode(const Bytes& in) {
    std::vector<Cmd> cmds;
    std::string error;
    EXPECT_TRUE(Decode(in, &cmds, &error)) << error;
    return cmds;
}

// The GS ( k command of function fn for symbol cn; fails the test when absent.
Cmd Find2D(const std::vector<Cmd>& cmds, int cn, int fn, int occurrence = 0) {
    for (const Cmd& c : cmds)
        if (c.name == "GS(k" && c.cn == cn && c.fn == fn && occurrence-- == 0) return c;
    ADD_FAILURE() << "no GS ( k cn " << cn << " fn " << fn;
    // An empty Cmd has no args, so callers comparing args also fail instead of reading garbage.
    return {};
}

// Code 128 brace form back to the characters it encodes.
std::string DecodeCode128(const Bytes& encoded) {
    std::string text;
    char set = 0;
    for (size_t k = 0; k < encoded.size(); ++k) {
        if (encoded[k] == '{' && k + 1 < encoded.size() &&
            (encoded[k + 1] == 'A' || encoded[k + 1] == 'B' || encoded[k + 1] == 'C')) {
            set = static_cast<char>(encoded[++k]);
            continue;
        }
        if (set == 'C') {
            EXPECT_LT(encoded[k], 100) << "code set C holds pairs 00-99";
            text += static_cast<char>('0' + encoded[k] / 10);
            text += static_cast<char>('0' + encoded[k] % 10);
        } else {
            EXPECT_NE(set, 0) << "a character before any code set";
            text += static_cast<char>(encoded[k]);
        }
    }
    return text;
}

const Bytes kAlignLeft = {0x1B, 0x61, 0x00};
// ESC a with alignment n.
Bytes Align(int n) { return {0x1B, 0x61, n}; }

// ---- one-dimensional builder --------------------------------------------------------

TEST(PosBarcodeCheckData, RulesPerType) {
    const std::string s255(255, 'A');
    const std::string d255(255, '1');
    struct Case {
        int type;
        std::string data;
        bool ok;
    } cases[] = {
        {65, "12345678901", true},   {65, "123456789012", true},  {65, "1234567890", false},
        {65, "1234567890123", false}, {65, "12345678901A", false},
        {66, "01234567890", true},   {66, "012345678901", true},  {66, "112345678901", false},
        {66, "0123456789", false},
        {67, "123456789012", true},  {67, "1234567890123", true}, {67, "12345678901", false},
        {68, "1234567", true},       {68, "12345678", true},      {68, "123456", false},
        {68, "123456789", false},
        {69, "CODE 39-$%+./", true}, {69, "code39", false},       {69, s255, true},
        {69, s255 + "A", false},
        {70, "1234", true},          {70, "12345", false},        {70, "12A4", false},
        {70, d255 + "1", false},
        {71, "A1234-$:/.+B", true},  {71, "1234A", false},        {71, "AX12", false},
        {71, "a123", false},         {71, "", false},
        {72, "Code 93 mixed case!", true}, {72, "\x80", false},
        {73, "AB", true},            {73, "A", false},            {73, std::string("\0\xff", 2), true},
        {73, s255, true},            {73, s255 + "A", false},
        {7, "12", true},             {7, "1", false},             {7, "1A", false},
        {74, "anything", true},      {78, "", true},              {78, s255 + "A", false},
        {64, "123", false},          {79, "123", false},          {0, "123", false},
    };
    for (const Case& c : cases) {
        // Only the first 20 characters go into the trace so the 255-byte cases stay readable.
        SCOPED_TRACE(std::to_string(c.type) + " '" + c.data.substr(0, 20) + "'");
        EXPECT_EQ(c.ok, CPosBarcode::CheckData(c.type, X(c.data)));
    }
}

// The expected layout is GS h height, GS w width, GS H text position, GS f font, then GS k with
// the type, a count of 12 and the digits; the builder also keeps the type and height.
TEST(PosBarcodeMake1D, UpcABytesAreExact) {
    CPosBarcode b;
    ASSERT_TRUE(b.Make1DBarcode(65, "012345678905", 2, 50, 2, 0));
    EXPECT_EQ(Of(b), Cat({{0x1D, 0x68, 50, 0x1D, 0x77, 2, 0x1D, 0x48, 2, 0x1D, 0x66, 0, 0x1D, 0x6B, 65, 12},
                          Of(std::string("012345678905"))}));
    EXPECT_EQ(65, b.m_nType);
    EXPECT_EQ(50, b.m_nHeight);
}

// Accepted ranges: width 1-8, height 1-255, text position 0-3 or 48-51, font 0-1 or 48-49; any
// refusal leaves the buffer empty.
TEST(PosBarcodeMake1D, ParameterRanges) {
    struct Case {
        int width, height, hriPosition, hriFont;
        bool ok;
    } cases[] = {
        {1, 1, 0, 0, true},   {8, 255, 3, 1, true},  {2, 50, 48, 48, true}, {2, 50, 51, 49, true},
        {0, 50, 0, 0, false}, {9, 50, 0, 0, false},  {2, 0, 0, 0, false},   {2, 256, 0, 0, false},
        {2, 50, 4, 0, false}, {2, 50, 47, 0, false}, {2, 50, 52, 0, false}, {2, 50, -1, 0, false},
        {2, 50, 0, 2, false}, {2, 50, 0, 47, false}, {2, 50, 0, 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "/" << c.height << "/" << c.hriPosition << "/" << c.hriFont);
        CPosBarcode b;
        EXPECT_EQ(c.ok, b.Make1DBarcode(69, "ABC", c.width, c.height, c.hriPosition, c.hriFont));
        if (!c.ok) {
            EXPECT_EQ(0, b.GetLength());
        }
    }
}

// Refused data and an unknown type leave the buffer empty, even when the same object is reused
// after a failure.
TEST(PosBarcodeMake1D, RefusedDataLeavesTheBufferEmpty) {
    CPosBarcode b;
    EXPECT_FALSE(b.Make1DBarcode(65, "1234567890123", 2, 50, 2, 0));
    EXPECT_EQ(0, b.GetLength());
    EXPECT_FALSE(b.Make1DBarcode(0, "123", 2, 50, 2, 0));
    EXPECT_EQ(0, b.GetLength());
}

// Every type yields exactly the five commands with its parameters, and the data comes back byte
// for byte, including 255 bytes for type 78.
TEST(PosBarcodeMake1D, EveryTypeDecodesBackToItsData) {
    struct Case {
        int type;
        std::string data;
    } cases[] = {
        {65, "12345678901"}, {66, "01234567890"}, {67, "4006381333931"}, {68, "9638507"},
        {69, "ABC-123"},     {70, "123456"},      {71, "A40156B"},       {72, "abc"},
        {74, "x"},           {78, std::string(255, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        CPosBarcode b;
        ASSERT_TRUE(b.Make1DBarcode(c.type, X(c.data), 3, 80, 1, 1));
        const std::vector<Cmd> cmds = MustDecode(Of(b));
        ASSERT_EQ(5u, cmds.size());
        EXPECT_EQ("GS h", cmds[0].name);
        EXPECT_EQ(80, cmds[0].n);
        EXPECT_EQ("GS w", cmds[1].name);
        EXPECT_EQ(3, cmds[1].n);
        EXPECT_EQ("GS H", cmds[2].name);
        EXPECT_EQ("GS f", cmds[3].name);
        EXPECT_EQ("GS k", cmds[4].name);
        EXPECT_EQ(c.type, cmds[4].n);
        EXPECT_EQ(Of(c.data), cmds[4].args);
    }
}

// ---- Code 128 -----------------------------------------------------------------------

TEST(PosBarcodeCode128, SwitchesCodeSets) {
    struct Case {
        std::string data;
        Bytes encoded;
    } cases[] = {
        {"12345678", {'{', 'C', 12, 34, 56, 78}},
        {"AB1234", {'{', 'B', 'A', 'B', '{', 'C', 12, 34}},
        {"12345", {'{', 'C', 12, 34, '{', 'B', '5'}},
        {"{A1234", {'{', 'A', '1', '2', '3', '4'}},
        {"{B12", {'{', 'B', '1', '2'}},
        {"{C1234", {'{', 'C', 12, 34}},
        {"00", {'{', 'C', 0}},
        {"A", {'{', 'B', 'A'}},
        {"1", {'{', 'B', '1'}},
        {"12A34", {'{', 'C', 12, '{', 'B', 'A', '{', 'C', 34}},
        {"{X1", {'{', 'B', '{', 'X', '1'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data);
        // Converts twice only to take the buffer and length of the same result.
        EXPECT_EQ(c.encoded, Of(std::string(CPosBarcode::Code128Data(X(c.data)).GetBuffer(),
                                            CPosBarcode::Code128Data(X(c.data)).GetLength())));
    }
}

TEST(PosBarcodeCode128, GsKCarriesCountAndSwitchedData) {
    CPosBarcode b;
    ASSERT_TRUE(b.Make1DBarcode(73, "12345678", 2, 50, 0, 0));
    const Bytes bytes = Of(b);
    // The count is 6, the length of "{C" plus four pairs, not the eight input characters.
    const Bytes tail = {0x1D, 0x6B, 73, 6, '{', 'C', 12, 34, 56, 78};
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(tail, Bytes(bytes.end() - tail.size(), bytes.end()));
}

TEST(PosBarcodeCode128, DecodesBackForMixedData) {
    const std::string inputs[] = {"12345678",         "AB1234",       "12345",    "9",
                                  "0000000000000001", "A1B22C333D4444", "HELLO-42", "1a2b33c444",
                                  "  12  ",           "12\x01" "34"};
    // Type 7 is fed only numeric inputs, and single characters are skipped since both types refuse
    // data under two bytes.
    for (int type : {73, 7}) {
        for (const std::string& in : inputs) {
            if (type == 7 && !IsNumber(X(in))) continue;
            if (in.size() < 2) continue;
            SCOPED_TRACE(std::to_string(type) + " " + in);
            CPosBarcode b;
            ASSERT_TRUE(b.Make1DBarcode(type, X(in), 2, 50, 0, 0));
            const std::vector<Cmd> cmds = MustDecode(Of(b));
            ASSERT_EQ("GS k", cmds.back().name);
            EXPECT_EQ(in, DecodeCode128(cmds.back().args));
        }
    }
}

// The count is one byte: data whose code-set switches would take it past 255 bytes is
// refused rather than sent with a wrapped count.
TEST(PosBarcodeCode128, RefusesSwitchedDataBeyondTheCountByte) {
    std::string grows;
    while (grows.size() + 3 <= 255) grows += "A12";  // each group gains two switch pairs
    ASSERT_GT(CPosBarcode::Code128Data(X(grows)).GetLength(), 255);
    CPosBarcode b;
    EXPECT_FALSE(b.Make1DBarcode(73, X(grows), 2, 50, 0, 0));
    EXPECT_EQ(0, b.GetLength());

    const std::string digits(254, '1');  // packs into 127 bytes plus "{C"
    EXPECT_TRUE(b.Make1DBarcode(73, X(digits), 2, 50, 0, 0));
}

// ---- two-dimensional builders -------------------------------------------------------

TEST(PosBarcode2D, QrCodeBytesAreExact) {
    // Expected QR sequence for symbol cn 49: fn 65 model and 0, fn 67 size, fn 69 level, fn 80
    // store with 48 before the data (p = 3 + 3), fn 81 print with 48.
    CPosBarcode b;
    ASSERT_TRUE(b.MakeQRCode(0x32, 4, 49, "ABC"));
    EXPECT_EQ(Of(b), (Bytes{0x1D, 0x28, 0x6B, 4, 0, 49, 65, 0x32, 0,  //
                            0x1D, 0x28, 0x6B, 3, 0, 49, 67, 4,       //
                            0x1D, 0x28, 0x6B, 3, 0, 49, 69, 49,      //
                            0x1D, 0x28, 0x6B, 6, 0, 49, 80, 48, 'A', 'B', 'C',
                            0x1D, 0x28, 0x6B, 3, 0, 49, 81, 48}));
}

// Accepted ranges: model 0x31 or 0x32, size 0-8, level 48-51; refusals leave the buffer empty.
TEST(PosBarcode2D, QrCodeRanges) {
    struct Case {
        int model, size, level;
        bool ok;
    } cases[] = {
        {0x31, 0, 48, true},  {0x32, 8, 51, true},  {0x30, 4, 48, false}, {0x33, 4, 48, false},
        {0x31, -1, 48, false}, {0x31, 9, 48, false}, {0x31, 4, 47, false}, {0x31, 4, 52, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << "/" << c.size << "/" << c.level);
        CPosBarcode b;
        EXPECT_EQ(c.ok, b.MakeQRCode(c.model, c.size, c.level, "x"));
        if (!c.ok) {
            EXPECT_EQ(0, b.GetLength());
        }
    }
}

// Expected PDF417 sequence for cn 48: fn 65 columns, 66 rows, 67 width, 68 height, 69 48 and
// level, 70 with 1 only when the first flag is true, then store and print.
TEST(PosBarcode2D, Pdf417BytesAreExact) {
    CPosBarcode b;
    ASSERT_TRUE(b.MakePDF417(true, 5, 10, 50, 3, 4, "PDF"));
    EXPECT_EQ(Of(b), (Bytes{0x1D, 0x28, 0x6B, 3, 0, 48, 65, 5,       //
                            0x1D, 0x28, 0x6B, 3, 0, 48, 66, 10,      //
                            0x1D, 0x28, 0x6B, 3, 0, 48, 67, 3,       //
                            0x1D, 0x28, 0x6B, 3, 0, 48, 68, 4,       //
                            0x1D, 0x28, 0x6B, 4, 0, 48, 69, 48, 50,  //
                            0x1D, 0x28, 0x6B, 3, 0, 48, 70, 1,       //
                            0x1D, 0x28, 0x6B, 6, 0, 48, 80, 48, 'P', 'D', 'F',
                            0x1D, 0x28, 0x6B, 3, 0, 48, 81, 48}));
    CPosBarcode standard;
    ASSERT_TRUE(standard.MakePDF417(false, 5, 10, 50, 3, 4, "PDF"));
    EXPECT_EQ(b.GetLength() - 8, standard.GetLength());  // no GS ( k 48 70
    for (const Cmd& c : MustDecode(Of(standard))) EXPECT_NE(70, c.fn);
}

// Accepted ranges: columns 0-30, rows 0 or 3-90, level 48-56, width 1-4, height 2-8.
TEST(PosBarcode2D, Pdf417Ranges) {
    struct Case {
        int columns, rows, level, width, height;
        bool ok;
    } cases[] = {
        {0, 0, 48, 1, 2, true},    {30, 90, 56, 4, 8, true}, {0, 3, 48, 2, 3, true},
        {31, 0, 48, 2, 3, false},  {-1, 0, 48, 2, 3, false}, {0, 1, 48, 2, 3, false},
        {0, 2, 48, 2, 3, false},   {0, 91, 48, 2, 3, false}, {0, 0, 47, 2, 3, false},
        {0, 0, 57, 2, 3, false},   {0, 0, 48, 0, 3, false},  {0, 0, 48, 5, 3, false},
        {0, 0, 48, 2, 1, false},   {0, 0, 48, 2, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << "/" << c.rows << "/" << c.level << "/" << c.width << "/"
                                        << c.height);
        CPosBarcode b;
        EXPECT_EQ(c.ok, b.MakePDF417(false, c.columns, c.rows, c.level, c.width, c.height, "x"));
        if (!c.ok) {
            EXPECT_EQ(0, b.GetLength());
        }
    }
}

TEST(PosBarcode2D, DataMatrixGs1AndCompositeBytesAreExact) {
    CPosBarcode dm;
    ASSERT_TRUE(dm.MakeDataMatrix(300, "DM"));  // the low byte of the size is sent
    // 300 mod 256 is 44, the size byte in the table.
    EXPECT_EQ(Of(dm), (Bytes{0x1D, 0x28, 0x6B, 3, 0, 61, 67, 44,  //
                             0x1D, 0x28, 0x6B, 5, 0, 61, 80, 48, 'D', 'M',
                             0x1D, 0x28, 0x6B, 3, 0, 61, 81, 48}));
    CPosBarcode gs1;
    ASSERT_TRUE(gs1.MakeGS1Databar(72, 2, "0101"));
    // The GS1 store carries 48, the type byte 72 and the data, so p = 2 + 2 + 4 = 8.
    EXPECT_EQ(Of(gs1), (Bytes{0x1D, 0x28, 0x6B, 3, 0, 51, 67, 2,  //
                              0x1D, 0x28, 0x6B, 8, 0, 51, 80, 48, 72, '0', '1', '0', '1',
                              0x1D, 0x28, 0x6B, 3, 0, 51, 81, 48}));
    CPosBarcode comp;
    ASSERT_TRUE(comp.MakeCompositeBarcode(3, 65, "123", 66, "XY"));
    // A composite symbol stores its linear part as 48 48 type data and its 2D part as 48 49 type
    // data; the linear store has p = 2 + 3 + 3 = 8.
    EXPECT_EQ(Of(comp), (Bytes{0x1D, 0x28, 0x6B, 3, 0, 52, 67, 3,  //
                               0x1D, 0x28, 0x6B, 8, 0, 52, 80, 48, 48, 65, '1', '2', '3',
                               0x1D, 0x28, 0x6B, 7, 0, 52, 80, 48, 49, 66, 'X', 'Y',
                               0x1D, 0x28, 0x6B, 3, 0, 52, 81, 48}));
}

TEST(PosBarcode2D, ModuleRangesOfDataMatrixGs1AndComposite) {
    // DataMatrix sizes below 2 are refused; GS1 DataBar and composite widths must lie in 1-8.
    for (int size : {-1, 0, 1}) {
        CPosBarcode b;
        EXPECT_FALSE(b.MakeDataMatrix(size, "x")) << size;
        EXPECT_EQ(0, b.GetLength());
    }
    for (int width : {0, 9, -1}) {
        CPosBarcode g, c;
        EXPECT_FALSE(g.MakeGS1Databar(72, width, "x")) << width;
        EXPECT_FALSE(c.MakeCompositeBarcode(width, 65, "1", 65, "x")) << width;
        EXPECT_EQ(0, g.GetLength() + c.GetLength());
    }
    for (int width : {1, 8}) {
        CPosBarcode g, c;
        EXPECT_TRUE(g.MakeGS1Databar(73, width, "x")) << width;
        EXPECT_TRUE(c.MakeCompositeBarcode(width, 65, "1", 65, "x")) << width;
    }
}

// pL pH hold at most 65535: the largest data that fits is accepted and decodes back
// whole; one byte more is refused instead of wrapping the length.
TEST(PosBarcode2D, TwoByteLengthLimit) {
    // The data limit is 65535 less the other bytes p counts: cn, fn and 48 give 65532; the GS1
    // type byte makes 65531; a composite's 48, 49 and type make 65530.
    struct Case {
        const char* what;
        int limit;
        std::function<bool(CPosBarcode&, const XStringA&)> make;
        int cn, fn;
    } cases[] = {
        {"QR", 65532, [](CPosBarcode& b, const XStringA& d) { return b.MakeQRCode(0x32, 3, 48, d); }, 49, 80},
        {"PDF417", 65532,
         [](CPosBarcode& b, const XStringA& d) { return b.MakePDF417(false, 0, 0, 48, 2, 3, d); }, 48, 80},
        {"DataMatrix", 65532, [](CPosBarcode& b, const XStringA& d) { return b.MakeDataMatrix(4, d); }, 61, 80},
        {"GS1", 65531, [](CPosBarcode& b, const XStringA& d) { return b.MakeGS1Databar(72, 2, d); }, 51, 80},
        {"composite", 65530,
         [](CPosBarcode& b, const XStringA& d) { return b.MakeCompositeBarcode(2, 65, "1", 65, d); }, 52, 80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fits(c.limit, 'q');
        CPosBarcode ok;
        ASSERT_TRUE(c.make(ok, X(fits)));
        const std::vector<Cmd> cmds = MustDecode(Of(ok));
        // A composite's first store holds the linear "1", so its data sits in the second store.
        const Cmd store = Find2D(cmds, c.cn, c.fn, c.cn == 52 ? 1 : 0);
        ASSERT_FALSE(store.args.empty());
        // Bytes ahead of the data in the store args: 48 alone, 48 and the type for GS1, or 48, 49
        // and the type for a composite.
        const size_t skip = c.cn == 52 ? 3 : (c.cn == 51 ? 2 : 1);  // m, then type bytes
        EXPECT_EQ(Of(fits), Bytes(store.args.begin() + skip, store.args.end()));

        CPosBarcode refused;
        EXPECT_FALSE(c.make(refused, X(fits + "q")));
        EXPECT_EQ(0, refused.GetLength());
    }
}

// ---- printer operations -------------------------------------------------------------

class PosBarcodeOps : public ::testing::Test {
protected:
    // A fresh trace registry and log let Logged see only lines written by this test; the model set
    // here is one for which the barcode operations succeed.
    void SetUp() override {
        TraceRegistry::DeleteInstance();
        TraceOpen(1, TRACE_MAIN_MODULE, "Test", "", false);
        ASSERT_EQ(0, impl.setModel("VKM-G571"));
    }
    void TearDown() override { TraceRegistry::DeleteInstance(); }

    // Everything the main log holds so far.
    std::string Log() const { return program.ReadLogs(); }
    // Looks for the function name followed by "(" and, somewhere after it, an ERROR line carrying
    // exactly the given message.
    bool Logged(const std::string& function, const std::string& message) const {
        const std::string log = Log();
        const size_t at = log.find(function + "(");
        return at != std::string::npos && log.find("<ERROR> " + message + "\r\n", at) != std::string::npos;
    }

    TempProgramFolder program{"Server.exe"};
    CPosPrinterImpl impl;
};

// The symbol is framed by ESC a with the requested alignment before it and a return to left
// alignment after it.
TEST_F(PosBarcodeOps, UpcAIsFramedByAlignment) {
    CKQTQueue out;
    ASSERT_EQ(0, impl.print1DBarcode("012345678905", 101, 50, 2, 1, 2, out));
    EXPECT_EQ(Of(out), Cat({Align(1),
                            {0x1D, 0x68, 50, 0x1D, 0x77, 2, 0x1D, 0x48, 2, 0x1D, 0x66, 0, 0x1D, 0x6B, 65, 12},
                            Of(std::string("012345678905")),
                            kAlignLeft}));
}

// Each symbology maps to its GS k type; type 73 data goes through Code 128 switching, so it is
// compared after decoding.
TEST_F(PosBarcodeOps, SymbologiesReachTheirTypeByte) {
    struct Case {
        int symbology;
        std::string data;
        int type;
    } cases[] = {
        {101, "12345678901", 65}, {102, "01234567890", 66}, {103, "1234567", 68},  {104, "123456789012", 67},
        {106, "1234", 70},        {107, "A123B", 71},       {108, "CODE39", 69},    {109, "code93", 72},
        {110, "12345678", 73},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.symbology);
        CKQTQueue out;
        ASSERT_EQ(0, impl.print1DBarcode(X(c.data), c.symbology, 60, 3, 2, 0, out));
        const std::vector<Cmd> cmds = MustDecode(Of(out));
        // ESC a, four GS parameter commands, GS k and the closing ESC a.
        ASSERT_EQ(7u, cmds.size());
        EXPECT_EQ("ESC a", cmds.front().name);
        EXPECT_EQ(2, cmds.front().n);
        EXPECT_EQ("GS k", cmds[5].name);
        EXPECT_EQ(c.type, cmds[5].n);
        if (c.type == 73)
            EXPECT_EQ(c.data, DecodeCode128(cmds[5].args));
        else
            EXPECT_EQ(Of(c.data), cmds[5].args);
        EXPECT_EQ("ESC a", cmds.back().name);
        EXPECT_EQ(0, cmds.back().n);
    }
}

// Every refusal returns 1004 with nothing written; height 256 and text position 3 are refused
// before the builder runs, with their own messages.
TEST_F(PosBarcodeOps, OneDimensionalRefusals) {
    struct Case {
        std::string data;
        int symbology, height, width, alignment, textPosition;
        int code;
        std::string message;  // empty: no error line expected
    } cases[] = {
        {"1234567890123", 101, 50, 2, 1, 2, 1004, "Make1DBarcode error"},
        {"12345", 105, 50, 2, 1, 2, 1004, "Make1DBarcode error"},
        {"112345678901", 102, 50, 2, 1, 2, 1004, "Make1DBarcode error"},
        {"12345", 106, 50, 2, 1, 2, 1004, "Make1DBarcode error"},
        {"abc", 108, 50, 2, 1, 2, 1004, "Make1DBarcode error"},
        {"1234", 107, 50, 2, 1, 2, 1004, "Make1DBarcode error"},
        {"12345", 999, 50, 2, 1, 2, 1004, "Make1DBarcode error"},
        {"12345", 110, 50, 0, 1, 2, 1004, "Make1DBarcode error"},
        {"12345", 110, 0, 2, 1, 2, 1004, "Make1DBarcode error"},
        {"12345", 110, 50, 2, 1, -1, 1004, "Make1DBarcode error"},
        {"12345", 110, 256, 2, 1, 2, 1004, "-print1DBarcode : Height is toobig(256/255)"},
        {"12345", 110, 50, 2, 1, 3, 1004, "-PrintBarCode : Invalid TextPosition(3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message + " " + c.data);
        CKQTQueue out;
        EXPECT_EQ(c.code, impl.print1DBarcode(X(c.data), c.symbology, c.height, c.width, c.alignment,
                                              c.textPosition, out));
        EXPECT_EQ(0, out.GetLength());
        EXPECT_TRUE(Logged("CPosPrinterImpl::print1DBarcode", c.message));
    }
}

// All six operations share the same checks: empty data or alignment 3 gives 1004, and a model
// without barcode support gives 1003, each with nothing written.
TEST_F(PosBarcodeOps, CommonChecksOfEveryOperation) {
    using Op = std::function<int(CPosPrinterImpl&, const XStringA&, int, CKQTQueue&)>;
    const Op ops[] = {
        [](CPosPrinterImpl& p, const XStringA& d, int a, CKQTQueue& o) { return p.print1DBarcode(d, 110, 50, 2, a, 0, o); },
        [](CPosPrinterImpl& p, const XStringA& d, int a, CKQTQueue& o) { return p.printQRCode(d, 204, a, 4, 48, o); },
        [](CPosPrinterImpl& p, const XStringA& d, int a, CKQTQueue& o) {
            return p.printPDF417(d, 201, a, 0, 0, 2, 3, 48, o);
        },
        [](CPosPrinterImpl& p, const XStringA& d, int a, CKQTQueue& o) { return p.printGS1Databar(d, 133, a, 2, o); },
        [](CPosPrinterImpl& p, const XStringA& d, int a, CKQTQueue& o) {
            return p.printCompositeBarcode(d, "2D", 140, 141, a, 2, o);
        },
        [](CPosPrinterImpl& p, const XStringA& d, int a, CKQTQueue& o) { return p.printDataMatrix(d, a, 4, o); },
    };
    for (size_t k = 0; k < std::size(ops); ++k) {
        SCOPED_TRACE(k);
        CKQTQueue out;
        EXPECT_EQ(0, ops[k](impl, "12345678", 2, out));
        EXPECT_GT(out.GetLength(), 0);
        CKQTQueue empty;
        EXPECT_EQ(1004, ops[k](impl, "", 0, empty));
        EXPECT_EQ(1004, ops[k](impl, "12345678", 3, empty));
        EXPECT_EQ(0, empty.GetLength());
        for (const char* model : {"VKM-548Q", "VKM-E110"}) {
            CPosPrinterImpl noBarcodes;
            ASSERT_EQ(0, noBarcodes.setModel(model));
            EXPECT_EQ(1003, ops[k](noBarcodes, "12345678", 0, empty)) << model;
            EXPECT_EQ(0, empty.GetLength());
        }
    }
    EXPECT_TRUE(Logged("CPosPrinterImpl::checkBarcodeParameters", "data is Empty in checkBarcodeParameters"));
    EXPECT_TRUE(Logged("CPosPrinterImpl::checkBarcodeParameters", "Invalid alignment=3 in checkBarcodeParameters"));
    EXPECT_TRUE(Logged("CPosPrinterImpl::checkBarcodeParameters", "Not supported barcode"));
}

TEST_F(PosBarcodeOps, QrCodeModelLevelAndRefusals) {
    // Symbology 204 selects model 0x31, while 205 and 0 both select 0x32.
    for (const auto& [symbology, model] : {std::pair{204, 0x31}, std::pair{205, 0x32}, std::pair{0, 0x32}}) {
        CKQTQueue out;
        ASSERT_EQ(0, impl.printQRCode("https://example.invalid/q?1", symbology, 1, 5, 50, out));
        const std::vector<Cmd> cmds = MustDecode(Of(out));
        EXPECT_EQ((Bytes{model, 0}), Find2D(cmds, 49, 65).args) << symbology;
        EXPECT_EQ(Bytes{5}, Find2D(cmds, 49, 67).args);
        EXPECT_EQ(Bytes{50}, Find2D(cmds, 49, 69).args);
        EXPECT_EQ(Cat({{48}, Of(std::string("https://example.invalid/q?1"))}), Find2D(cmds, 49, 80).args);
        EXPECT_EQ(Bytes{48}, Find2D(cmds, 49, 81).args);
        const Bytes bytes = Of(out);
        EXPECT_EQ(Align(1), Bytes(bytes.begin(), bytes.begin() + 3));
    }
    // Size 4 with level 52, or size 9, is refused by the builder and logged.
    for (const auto& [size, level] : {std::pair{4, 52}, std::pair{9, 48}}) {
        CKQTQueue out;
        EXPECT_EQ(1004, impl.printQRCode("x", 204, 0, size, level, out));
        EXPECT_EQ(0, out.GetLength());
    }
    EXPECT_TRUE(Logged("CPosPrinterImpl::printQRCode", "MakeQRCode error"));
}

// Symbology 202 adds fn 70 with 1 and passes level 49 as 48 49; symbology 203 is refused without a
// log line, and rows 1 or 2 are refused by the builder.
TEST_F(PosBarcodeOps, Pdf417SymbologiesAndRows) {
    CKQTQueue truncated;
    ASSERT_EQ(0, impl.printPDF417("pdf data", 202, 0, 2, 0, 2, 3, 49, truncated));
    std::vector<Cmd> cmds = MustDecode(Of(truncated));
    EXPECT_EQ(Bytes{1}, Find2D(cmds, 48, 70).args);
    EXPECT_EQ((Bytes{48, 49}), Find2D(cmds, 48, 69).args);
    EXPECT_EQ(Cat({{48}, Of(std::string("pdf data"))}), Find2D(cmds, 48, 80).args);

    CKQTQueue out;
    EXPECT_EQ(1004, impl.printPDF417("x", 203, 0, 2, 0, 2, 3, 49, out));
    // The log is still empty here, so the successful call before wrote no error either.
    EXPECT_EQ("", Log()) << "symbology 203 is refused without a line";
    for (int rows : {1, 2}) EXPECT_EQ(1004, impl.printPDF417("x", 201, 0, 2, rows, 2, 3, 49, out)) << rows;
    EXPECT_EQ(0, out.GetLength());
    EXPECT_TRUE(Logged("CPosPrinterImpl::printPDF417", "MakePDF417 error"));
}

TEST_F(PosBarcodeOps, Gs1DatabarAndDataMatrix) {
    // Symbology 133 stores type byte 73 and 134 stores 72.
    for (const auto& [symbology, type] : {std::pair{133, 73}, std::pair{134, 72}}) {
        CKQTQueue out;
        ASSERT_EQ(0, impl.printGS1Databar("0112345678901231", symbology, 0, 2, out));
        EXPECT_EQ(Cat({{48, type}, Of(std::string("0112345678901231"))}),
                  Find2D(MustDecode(Of(out)), 51, 80).args);
    }
    CKQTQueue out;
    // Symbology 135 is refused without a log line, width 9 with one; DataMatrix size 1 is refused
    // and size 2 accepted.
    EXPECT_EQ(1004, impl.printGS1Databar("01", 135, 0, 2, out));
    EXPECT_EQ("", Log()) << "unknown symbology is refused without a line";
    EXPECT_EQ(1004, impl.printGS1Databar("01", 133, 0, 9, out));
    EXPECT_TRUE(Logged("CPosPrinterImpl::printGS1Databar", "error"));

    EXPECT_EQ(1004, impl.printDataMatrix("dm", 0, 1, out));
    EXPECT_TRUE(Logged("CPosPrinterImpl::printDataMatrix", "error"));
    EXPECT_EQ(0, out.GetLength());
    ASSERT_EQ(0, impl.printDataMatrix("dm", 2, 2, out));
    const std::vector<Cmd> cmds = MustDecode(Of(out));
    EXPECT_EQ(Bytes{2}, Find2D(cmds, 61, 67).args);
    EXPECT_EQ((Bytes{48, 'd', 'm'}), Find2D(cmds, 61, 80).args);
}

// Each listed linear and 2D symbology maps to the type byte that precedes its data in the two
// stores; every pair is tried together.
TEST_F(PosBarcodeOps, CompositeSymbologyMaps) {
    const std::pair<int, int> linear[] = {{140, 65}, {139, 66}, {137, 67}, {138, 69}, {131, 70}, {132, 75},
                                          {133, 73}, {134, 72}, {135, 71}, {136, 74}, {143, 77}};
    const std::pair<int, int> twoD[] = {{141, 65}, {142, 66}};
    for (const auto& [ls, lt] : linear) {
        for (const auto& [ts, tt] : twoD) {
            SCOPED_TRACE(testing::Message() << ls << "/" << ts);
            CKQTQueue out;
            ASSERT_EQ(0, impl.printCompositeBarcode("0101234", "21ABC", ls, ts, 1, 4, out));
            const std::vector<Cmd> cmds = MustDecode(Of(out));
            EXPECT_EQ(Bytes{4}, Find2D(cmds, 52, 67).args);
            EXPECT_EQ(Cat({{48, 48, lt}, Of(std::string("0101234"))}), Find2D(cmds, 52, 80, 0).args);
            EXPECT_EQ(Cat({{48, 49, tt}, Of(std::string("21ABC"))}), Find2D(cmds, 52, 80, 1).args);
        }
    }
    CKQTQueue out;
    // A 2D symbology in the linear slot or a linear one in the 2D slot is refused without a log
    // line; width 0 is refused with one.
    EXPECT_EQ(1004, impl.printCompositeBarcode("01", "21", 141, 141, 0, 2, out));
    EXPECT_EQ(1004, impl.printCompositeBarcode("01", "21", 140, 143, 0, 2, out));
    EXPECT_EQ("", Log()) << "unknown symbologies are refused without a line";
    EXPECT_EQ(1004, impl.printCompositeBarcode("01", "21", 140, 141, 0, 0, out));
    EXPECT_TRUE(Logged("CPosPrinterImpl::printCompositeBarcode", "error"));
    EXPECT_EQ(0, out.GetLength());
}

// In page mode nothing goes to out; the page buffer holds the symbol, opening with ESC T 2 and ESC
// a 0 and ending with left alignment, and the log notes the addition.
TEST_F(PosBarcodeOps, InPageModeTheSymbolLandsInThePageBuffer) {
    CKQTQueue none;
    ASSERT_EQ(0, impl.setPagemode(1, none));
    ASSERT_EQ(0, impl.setPagemodeDirection(2));
    CKQTQueue out;
    ASSERT_EQ(0, impl.printQRCode("page", 204, 2, 3, 48, out));
    EXPECT_EQ(0, out.GetLength());
    const Bytes page = Of(impl.GetPageBuffer());
    ASSERT_GE(page.size(), 6u);
    EXPECT_EQ((Bytes{0x1B, 0x54, 2, 0x1B, 0x61, 0}), Bytes(page.begin(), page.begin() + 6));
    EXPECT_EQ(kAlignLeft, Bytes(page.end() - 3, page.end()));
    const std::vector<Cmd> cmds = MustDecode(page);
    EXPECT_EQ(Cat({{48}, Of(std::string("page"))}), Find2D(cmds, 49, 80).args);
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("CPosPrinterImpl::processBarcodeData("));
    EXPECT_NE(std::string::npos, log.find("added in pagemode"));
}

}  // namespace
