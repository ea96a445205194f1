// The Arabic printer code page (864 and 1256): the byte table against glibc's
// IBM864, characters to bytes, glyphs by position, visual order, lines, and input
// that must never break it.

#include "charsets/CKQTArabic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "charsets/tests/CharsetTesting.h"
#include "foundation/Trace.h"
#include "tests/support/TempProgramFolder.h"

using charset_testing::Bytes;
using charset_testing::ConvertWide;
using namespace std::string_literals;

namespace {

Bytes ToBytes(const XStringA& s) {
    return Bytes(reinterpret_cast<const unsigned char*>(s.GetBuffer()),
                 reinterpret_cast<const unsigned char*>(s.GetBuffer()) + s.GetLength());
}

XStringA FromBytes(const Bytes& b) {
    return XStringA(reinterpret_cast<const char*>(b.data()), static_cast<int>(b.size()));
}

// Step 1 alone: the converted bytes before any line work.
Bytes Converted(const std::u16string& text) {
    // Runs only step 1: the table is built and the text converted without SetCodePage or
    // SetDefaultChar, and the buffer is read from GetConverted before any line work, so the bytes
    // come out in input order as isolated glyphs.
    Arabic arabic;
    arabic.InitTable();
    arabic.SetText(text.data(), static_cast<int>(text.size()));
    arabic.ConvertUni2Codepage();
    return Bytes(reinterpret_cast<const unsigned char*>(arabic.GetConverted()),
                 reinterpret_cast<const unsigned char*>(arabic.GetConverted()) + arabic.GetConvertedLength());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Words used across the examples, as text and as their shaped bytes reversed (the
// form a lone Arabic word takes in the output).
const std::u16string kMarhaba = u"\u0645\u0631\u062D\u0628\u0627";  // meem reh hah beh alef
// The shaped form of kMarhaba reversed: shaping EF D1 AE A9 C7 gives E5 D1 CD C8 A8 (first meem
// E5, reh unchanged, middle hah CD, middle beh C8, last alef A8), which read backwards is this
// list.
const Bytes kMarhabaOut = {0xA8, 0xC8, 0xCD, 0xD1, 0xE5};
const std::u16string kSalam = u"\u0633\u0644\u0627\u0645";  // seen lam alef meem
// kSalam converts to BC FB C7 EF; shaping gives first seen D3, middle lam E4, middle alef A8 and
// last meem EF, and reversed that is EF A8 E4 D3.
const Bytes kSalamOut = {0xEF, 0xA8, 0xE4, 0xD3};

}  // namespace

// ---------------------------------------------------------------- byte table

TEST(ArabicTable, MatchesIbm864OutsideTheChangedRows) {
    // Without glibc's IBM864 the comparison below would have no reference, so the test stops here
    // instead of passing on empty expectations.
    ASSERT_TRUE(charset_testing::IconvHas("IBM864"));
    Arabic arabic;
    arabic.InitTable();
    // Maps each byte to every BMP code unit the table writes as it, so a byte held by two units
    // shows both.
    std::map<int, std::set<char16_t>> owners;
    for (int u = 0; u < 0x10000; ++u) {
        char b;
        if (arabic.LookupByte(static_cast<WCHAR>(u), &b)) owners[static_cast<unsigned char>(b)].insert(static_cast<char16_t>(u));
    }

    // Extra pairs, stored before the table: base letters to their isolated glyph,
    // Arabic punctuation to its ASCII neighbour.
    const std::map<char16_t, int> extraPairs = {
        {0x0621, 0xC1}, {0x062A, 0xAA}, {0x0633, 0xBC}, {0x0643, 0xFC}, {0x0622, 0xC2}, {0x062B, 0xAB},
        {0x0634, 0xBD}, {0x0644, 0xFB}, {0x0623, 0xC3}, {0x062C, 0xAD}, {0x0635, 0xBE}, {0x0645, 0xEF},
        {0x0624, 0xC4}, {0x062D, 0xAE}, {0x0636, 0xEB}, {0x0646, 0xF2}, {0x0626, 0xC6}, {0x062E, 0xAF},
        {0x0637, 0xD7}, {0x0647, 0xF3}, {0x0627, 0xC7}, {0x062F, 0xCF}, {0x0638, 0xD8}, {0x0648, 0xE8},
        {0x0628, 0xA9}, {0x0630, 0xD0}, {0x0639, 0xDF}, {0x0649, 0xE9}, {0x0629, 0xC9}, {0x0631, 0xD1},
        {0x063A, 0xEE}, {0x064A, 0xFD}, {0x066A, 0x25}, {0x0632, 0xD2}, {0x0641, 0xBA}, {0x066B, 0x2C},
        {0x066C, 0x27}, {0x066D, 0x2A}, {0x0642, 0xF8},
    };
    // The three rows that differ from the published page.
    const std::map<int, char16_t> changed = {{0x25, 0x0025}, {0x9F, 0xFE73}, {0xA7, 0x20AC}};

    // For each of the 256 bytes the expected set is the changed row or iconv's decoding, plus
    // every extra pair on that byte. For example, byte 0x25 expects both U+0025 and U+066A.
    for (int b = 0; b < 256; ++b) {
        std::set<char16_t> expected;
        if (changed.count(b)) {
            expected.insert(changed.at(b));
        } else if (auto u = charset_testing::IconvDecode("IBM864", static_cast<unsigned char>(b))) {
            expected.insert(*u);
        }
        for (const auto& [unit, byte] : extraPairs)
            if (byte == b) expected.insert(unit);
        // operator[] yields an empty set for a byte no unit maps to, so an unassigned byte must
        // also be unassigned in iconv and have no extra pair.
        EXPECT_EQ(owners[b], expected) << "byte 0x" << std::hex << b;
    }
    // The bytes without a character in both.
    for (int b : {0x9B, 0x9C, 0xA6, 0xFF}) EXPECT_TRUE(owners[b].empty()) << std::hex << b;
}

// ---------------------------------------------------------------- step 1

struct ConvertedCase {
    const char* name;
    std::u16string text;
    Bytes expected;
};

// gtest prints a parameter through this, so a failing case is named instead of dumped byte by
// byte.
void PrintTo(const ConvertedCase& c, std::ostream* os) { *os << c.name; }

class ArabicCharacters : public ::testing::TestWithParam<ConvertedCase> {};

TEST_P(ArabicCharacters, ConvertToBytes) { EXPECT_EQ(Converted(GetParam().text), GetParam().expected); }

// U+0625 becomes a seven-byte group around 0xC5, and two of them give the group twice. A surrogate
// pair gives one 0x3F per code unit, and a lone surrogate gives one 0x3F.
INSTANTIATE_TEST_SUITE_P(
    Examples, ArabicCharacters,
    ::testing::Values(
        ConvertedCase{"BaseLettersToIsolatedGlyphs", kMarhaba, {0xEF, 0xD1, 0xAE, 0xA9, 0xC7}},
        ConvertedCase{"AlefHamzaBelowIsATableSwitch", u"\u0625", {0x16, 0x74, 0x1B, 0xC5, 0x28, 0x74, 0x1B}},
        ConvertedCase{"TwoAlefsHamzaBelowGrowTheBuffer", u"\u0625\u0625",
                      {0x16, 0x74, 0x1B, 0xC5, 0x28, 0x74, 0x1B, 0x16, 0x74, 0x1B, 0xC5, 0x28, 0x74, 0x1B}},
        ConvertedCase{"HarakatAreDropped", u"\u0628\u064E\u0628\u0650\u0652\u065F\u0670", {0xA9, 0xA9}},
        ConvertedCase{"RareLettersAreDropped", u"\u063B\u063F\u0628", {0xA9}},
        ConvertedCase{"ShaddaIsKept", u"\u0628\u0651", {0xA9, 0xF1}},
        ConvertedCase{"PercentSigns", u"%\u066A", {0x25, 0x25}},
        ConvertedCase{"ArabicPunctuationToAscii", u"\u066B\u066C\u066D", {0x2C, 0x27, 0x2A}},
        ConvertedCase{"EuroAndTailFragment", u"\u20AC\uFE73", {0xA7, 0x9F}},
        ConvertedCase{"PresentationFormsAsPublished", u"\uFEF5\uFEF7\uFEFB\uFE91", {0xF9, 0x99, 0x9D, 0xC8}},
        ConvertedCase{"UnmappedBecomesQuestionMark", u"a\u00E9\u4E2D", {0x61, 0x3F, 0x3F}},
        ConvertedCase{"EmojiGivesTwoQuestionMarks", u"\U0001F600", {0x3F, 0x3F}},
        ConvertedCase{"LoneSurrogate", u"\xD800\u0628", {0x3F, 0xA9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArabicCharacters, NoTextGivesNothing) {
    Arabic arabic;
    arabic.InitTable();
    // SetText is never called, so the conversion has no text: it returns 0 and the output stays
    // empty.
    EXPECT_EQ(arabic.ConvertUni2Codepage(), 0);
    EXPECT_EQ(arabic.GetOutput().GetLength(), 0);
}

// ---------------------------------------------------------------- step 3

// Each letter of the shaping table as first, middle and last byte of a word.
TEST(ArabicShaping, EveryLetterByPosition) {
    struct Row {
        // The bytes a word of three of the same letter is expected to give; first -1 means the
        // letter is dropped at the start of the word, so only two bytes remain.
        int letter, first, middle, last;  // first -1: dropped
    };
    const Row rows[] = {
        {0x99, 0x99, 0x9A, 0x9A}, {0x9D, 0x9D, 0x9E, 0x9E}, {0xF9, 0xF9, 0xFA, 0xFA}, {0xA9, 0xC8, 0xC8, 0xA9},
        {0xAA, 0xCA, 0xCA, 0xAA}, {0xAB, 0xCB, 0xCB, 0xAB}, {0xAD, 0xCC, 0xCC, 0xAD}, {0xAE, 0xCD, 0xCD, 0xAE},
        {0xAF, 0xCE, 0xCE, 0xAF}, {0xBA, 0xE1, 0xE1, 0xBA}, {0xBC, 0xD3, 0xD3, 0xBC}, {0xBD, 0xD4, 0xD4, 0xBD},
        {0xBE, 0xD5, 0xD5, 0xBE}, {0xEB, 0xD6, 0xD6, 0xEB}, {0xEF, 0xE5, 0xE5, 0xEF}, {0xF2, 0xE6, 0xE6, 0xF2},
        {0xF8, 0xE2, 0xE2, 0xF8}, {0xFB, 0xE4, 0xE4, 0xFB}, {0xFC, 0xE3, 0xE3, 0xFC}, {0xDF, 0xD9, 0xEC, 0xC5},
        {0xEE, 0xDA, 0xF7, 0xED}, {0xF3, 0xE7, 0xF4, 0xF3}, {0xFD, 0xEA, 0xEA, 0xF6}, {0xC1, 0xC1, 0xC1, 0xC1},
        {0xC2, 0xC2, 0xA2, 0xA2}, {0xC3, 0xC3, 0xA5, 0xA5}, {0xC7, 0xC7, 0xA8, 0xA8}, {0xC9, -1, 0xC9, 0xC9},
        {0xE9, -1, 0xF5, 0xF5},
    };
    // Each word is the letter three times. For 0xA9 the word A9 A9 A9 gives C8 C8 A9: first and
    // middle forms C8, last form A9.
    for (const Row& r : rows) {
        const unsigned char l = static_cast<unsigned char>(r.letter);
        Bytes expected;
        if (r.first >= 0) expected.push_back(static_cast<unsigned char>(r.first));
        expected.push_back(static_cast<unsigned char>(r.middle));
        expected.push_back(static_cast<unsigned char>(r.last));
        EXPECT_EQ(ToBytes(Arabic::ConvertArabicWord(FromBytes({l, l, l}))), expected) << std::hex << r.letter;
    }
}

struct WordCase {
    const char* name;
    Bytes word;
    Bytes expected;
};

void PrintTo(const WordCase& c, std::ostream* os) { *os << c.name; }

class ArabicWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(ArabicWords, Shape) {
    EXPECT_EQ(ToBytes(Arabic::ConvertArabicWord(FromBytes(GetParam().word))), GetParam().expected);
}

// A lone letter takes the first form, so A9 alone gives C8. The seven-byte group sits between the
// two A9s, so the first is shaped as first (C8) and the last keeps its last form (A9).
INSTANTIATE_TEST_SUITE_P(
    Examples, ArabicWords,
    ::testing::Values(
        WordCase{"Marhaba", {0xEF, 0xD1, 0xAE, 0xA9, 0xC7}, {0xE5, 0xD1, 0xCD, 0xC8, 0xA8}},
        WordCase{"OneLetterWordTakesTheFirstForm", {0xA9}, {0xC8}},
        WordCase{"LamAlefIsNotALigature", {0xFB, 0xC7}, {0xE4, 0xA8}},
        WordCase{"TehMarbutaFirstIsDropped", {0xC9, 0xA9}, {0xA9}},
        WordCase{"AlefMaksuraAloneIsDropped", {0xE9}, {}},
        WordCase{"AsciiAndNonJoiningUnchanged", {0x61, 0x31, 0xD1, 0xCF, 0xE8}, {0x61, 0x31, 0xD1, 0xCF, 0xE8}},
        WordCase{"TableSwitchCountsAsPositions",
                 {0xA9, 0x16, 0x74, 0x1B, 0xC5, 0x28, 0x74, 0x1B, 0xA9},
                 {0xC8, 0x16, 0x74, 0x1B, 0xC5, 0x28, 0x74, 0x1B, 0xA9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArabicShaping, LineKeepsEverySpace) {
    const Bytes line = {0x20, 0xA9, 0xA9, 0x20, 0x20, 0xA9, 0x20};
    // Spaces at the start, doubled and at the end all stay where they were. Each word is shaped on
    // its own: A9 A9 gives C8 A9, and a lone A9 gives C8.
    EXPECT_EQ(ToBytes(Arabic::ConvertArabicLine(FromBytes(line))), (Bytes{0x20, 0xC8, 0xA9, 0x20, 0x20, 0xC8, 0x20}));
}

// ---------------------------------------------------------------- step 4

struct WordTestCase {
    // The expected answers of IsArabicWord and IsNumberWord for word.
    Bytes word;
    bool arabic;
    bool number;
};

TEST(ArabicReorder, WordTests) {
    // An empty word counts as both Arabic and a number, punctuation counts as Arabic, and digits
    // count as both. Only a single separator between digits keeps a word a number: a trailing dot,
    // a leading dot, a doubled dot or a percent sign makes it not one. A 0x0D byte or a cut-off
    // group makes the word not Arabic.
    const WordTestCase cases[] = {
        {{}, true, true},
        {{0xA9, 0xC8}, true, false},
        {{'a', 'b'}, false, false},
        {{'(', '!', '?'}, true, false},
        {{'1', '2', '3'}, true, true},
        {{0xB1, 0xB2}, true, true},
        {{'1', '2', '.', '5'}, true, true},  // a decimal number keeps its order
        {{0xB1, 0x2C, 0xB5}, true, true},    // with the Arabic decimal separator
        {{'1', ',', '2', '5', '0'}, true, true},
        {{'1', '2', '.'}, true, false},
        {{'.', '5'}, true, false},
        {{'1', '.', '.', '2'}, true, false},
        {{'1', '2', '%'}, true, false},
        {{0xC8, 0x16, 0x74, 0x1B, 0xC5, 0x28, 0x74, 0x1B, 0xA9}, true, false},
        {{0xC8, 0x28, 0x74, 0x1B}, true, false},  // a switch that ends the word
        {{0x28, 0x74}, false, false},             // only part of a switch
        {{0xA9, 0x0D}, false, false},
    };
    for (const WordTestCase& c : cases) {
        const XStringA word = FromBytes(c.word);
        EXPECT_EQ(Arabic::IsArabicWord(word), c.arabic) << ::testing::PrintToString(c.word);
        EXPECT_EQ(Arabic::IsNumberWord(word), c.number) << ::testing::PrintToString(c.word);
    }
}

TEST(ArabicReorder, LeadingSpaceStartsAnEmptyRun) {
    // The empty first word opens the run, so the Latin word after it is kept reversed
    // inside the run and comes out in its own order.
    EXPECT_EQ(ToBytes(Arabic::ReorderLine(FromBytes({0x20, 'a', 'b', 0x20, 0xA9}))),
              (Bytes{0xA9, 0x20, 0x20, 'a', 'b', 0x20}));
}

// ---------------------------------------------------------------- whole conversion

struct LineCase {
    const char* name;
    std::u16string text;
    Bytes expected;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ArabicLines : public ::testing::TestWithParam<LineCase> {};

// ConvertWide goes through CreateCharacterset with the number, SetDefaultChar 0x3F and CopyResult,
// the same path the entry takes.
TEST_P(ArabicLines, Convert864) { EXPECT_EQ(ConvertWide(864, GetParam().text), GetParam().expected); }

// 1256 is the same printer code page, not Windows-1256.
TEST_P(ArabicLines, Convert1256) { EXPECT_EQ(ConvertWide(1256, GetParam().text), GetParam().expected); }

// Each line that holds Arabic comes out with its runs in right-to-left order and a space before
// the line feed, while a Latin-only line ends straight in 0x0A. A text ending in a line feed gives
// an extra 0x0A, and text after a U+0000 is not converted. Text made only of dropped marks gives
// no bytes at all.
INSTANTIATE_TEST_SUITE_P(
    Examples, ArabicLines,
    ::testing::Values(
        LineCase{"OneWord", kMarhaba, {0xA8, 0xC8, 0xCD, 0xD1, 0xE5, 0x20, 0x0A}},
        LineCase{"TwoArabicWords", kMarhaba + u" " + kSalam, Cat({kSalamOut, {0x20}, kMarhabaOut, {0x20, 0x0A}})},
        LineCase{"ArabicLatinArabic", kMarhaba + u" abc " + kSalam,
                 Cat({kSalamOut, {0x20, 0x20, 'a', 'b', 'c', 0x20}, kMarhabaOut, {0x20, 0x0A}})},
        LineCase{"LatinThenArabic", u"abc " + kMarhaba, Cat({{'a', 'b', 'c', 0x20}, kMarhabaOut, {0x20, 0x0A}})},
        LineCase{"ArabicThenLatin", kMarhaba + u" abc", Cat({kMarhabaOut, {0x20, 'a', 'b', 'c', 0x0A}})},
        LineCase{"LatinOnly", u"abc def", {'a', 'b', 'c', 0x20, 'd', 'e', 'f', 0x0A}},
        LineCase{"NumberLeftOfArabic", kMarhaba + u" 123", Cat({{'1', '2', '3', 0x20}, kMarhabaOut, {0x20, 0x0A}})},
        LineCase{"DecimalNumberKeepsItsOrder", kMarhaba + u" 12.5",
                 Cat({{'1', '2', '.', '5', 0x20}, kMarhabaOut, {0x20, 0x0A}})},
        LineCase{"ArabicIndicDecimalKeepsItsOrder", kMarhaba + u" \u0661\u0662\u066B\u0665",
                 Cat({{0xB1, 0xB2, 0x2C, 0xB5, 0x20}, kMarhabaOut, {0x20, 0x0A}})},
        LineCase{"CrLfLineIsShapedWithoutItsCr", kMarhaba + u" " + kSalam + u"\r\n" + kMarhaba,
                 Cat({kSalamOut, {0x20}, kMarhabaOut, {0x20, 0x0D, 0x0A}, kMarhabaOut, {0x20, 0x0A}})},
        LineCase{"CrAtTheEndOfTheText", kMarhaba + u"\r", Cat({kMarhabaOut, {0x20, 0x0D, 0x0A}})},
        LineCase{"LoneCrInsideAWord", u"\u0628\r\u0628", {0xC8, 0x0D, 0xA9, 0x0A}},
        LineCase{"TrailingLineFeedGivesTwo", kMarhaba + u"\n", Cat({kMarhabaOut, {0x20, 0x0A, 0x0A}})},
        LineCase{"EmptyLinesAreKept", u"\n\n", {0x0A, 0x0A, 0x0A}},
        LineCase{"BlankLineUnchanged", u"   ", {0x20, 0x20, 0x20, 0x0A}},
        LineCase{"BlankCrLfLineUnchanged", u"  \r\nabc", {0x20, 0x20, 0x0D, 0x0A, 'a', 'b', 'c', 0x0A}},
        LineCase{"WordStartingWithTehMarbutaLosesIt", u"\u0629\u0628", {0xA9, 0x20, 0x0A}},
        LineCase{"AlefHamzaBelowComesOutInPrinterOrder", u"\u0628\u0625\u0628",
                 {0xA9, 0x1B, 0x74, 0x28, 0xC5, 0x1B, 0x74, 0x16, 0xC8, 0x20, 0x0A}},
        LineCase{"HarakatLeaveNoByte", u"\u0628\u064E\u0628\u0627", {0xA8, 0xC8, 0xC8, 0x20, 0x0A}},
        LineCase{"TextAfterU0000IsLost", u"\u0628\u0000\u0628"s, {0xC8, 0x20, 0x0A}},
        LineCase{"OnlyMarksGiveNothing", u"\u064E\u064F", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArabicLines, ReturnValueIsTheOutputLength) {
    Arabic arabic;
    arabic.InitTable();
    const std::u16string text = kMarhaba + u"\n" + kSalam;
    arabic.SetText(text.data(), static_cast<int>(text.size()));
    // 13 bytes: the first line is kMarhabaOut, a space and 0x0A (7 bytes), and the second is
    // kSalamOut, a space and 0x0A (6 bytes).
    EXPECT_EQ(arabic.ConvertUni2Codepage(), 13);
    EXPECT_EQ(arabic.GetOutput().GetLength(), 13);
}

// What was dropped or replaced is named in the main module's information lines.
TEST(ArabicLines, DroppedAndReplacedCharactersAreLogged) {
    TempProgramFolder program;
    // The registry is deleted before opening and after closing, so this test writes to a fresh
    // main-module trace in the temporary program folder and leaves no trace open for later tests.
    TraceRegistry::DeleteInstance();
    TraceOpen(1, TRACE_MAIN_MODULE, "App", "", false);
    // Each part is built to produce one logged line: fatha dropped ("passing char 064e"), U+00E9
    // replaced ("mismatch char 00e9"), teh marbuta first in a word ("mismatch 0xC9, begin") and
    // alef maksura first in a word ("mismatch 0xE9, begin").
    ConvertWide(864, u"\u0628\u064E\u0628 \u00E9 \u0629\u0628 \u0649\u0628"s);
    TraceClose(TRACE_MAIN_MODULE);
    TraceRegistry::DeleteInstance();

    const std::string log = program.ReadLogs();
    for (const char* line : {"Arabic::ConvertUni2Codepage(", ") :  passing char 064e\r\n", ") :  mismatch char 00e9\r\n",
                             "Arabic::ConvertArabicWord(", ") :  mismatch 0xC9, begin\r\n",
                             ") :  mismatch 0xE9, begin\r\n"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// ---------------------------------------------------------------- bad input

TEST(ArabicBadInput, InvalidUtf8) {
    // Stray continuation bytes, a cut sequence, overlong forms and a lone surrogate:
    // whatever the UTF-8 decoder makes of them, the result is whole lines.
    const char* texts[] = {"\x80\x80 \xD9", "\xD9\x85\xD8", "\xC0\xAF\xE0\x80\xAF", "\xED\xA0\x80 abc",
                           "\xFF\xFE\xFD", "\xD9\x85\xD8\xB1 \r"};
    for (const char* t : texts) {
        // The UTF-8 entry may hand out nothing for such text, so an empty result is accepted; any
        // other result must end in a line feed.
        const Bytes out = charset_testing::Convert(864, t);
        if (!out.empty()) {
            EXPECT_EQ(out.back(), 0x0A) << t;
        }
    }
}

TEST(ArabicBadInput, VeryLongLineOfWords) {
    // Far beyond any 8-bit or 16-bit position: the whole line is one run.
    const int words = 100000;
    std::u16string text;
    for (int i = 0; i < words; ++i) text += (i ? u" " : u"") + kSalam;
    const Bytes out = ConvertWide(864, text);
    // Each word is four bytes plus the space after it, and the last word also gets a trailing
    // space before the final 0x0A, so the size is words * 5 + 1. The words are identical, so their
    // reversed order cannot be seen here.
    ASSERT_EQ(out.size(), static_cast<size_t>(words) * 5 + 1);
    for (int i = 0; i < words; ++i) {
        ASSERT_TRUE(std::equal(kSalamOut.begin(), kSalamOut.end(), out.begin() + i * 5)) << i;
        ASSERT_EQ(out[static_cast<size_t>(i) * 5 + 4], 0x20);
    }
    EXPECT_EQ(out.back(), 0x0A);
}

TEST(ArabicBadInput, VeryLongWordAndNumber) {
    std::u16string text(300000, u'\u0628');
    text += u" " + std::u16string(70000, u'7') + u".5";
    const Bytes out = ConvertWide(864, text);
    // The number (70002 bytes) comes first with a space after it, then the 300000-byte word, its
    // trailing space and 0x0A: 370005 bytes in all.
    ASSERT_EQ(out.size(), 300000u + 1 + 70002 + 2);
    EXPECT_EQ(out[0], '7');
    EXPECT_EQ(out[70000], '.');
    EXPECT_EQ(out[70001], '5');
    EXPECT_EQ(out[70002], 0x20);
    // The word is written reversed, so its last-form A9 opens the run and its first-form C8 sits
    // 299999 bytes later, at the last position of the word.
    EXPECT_EQ(out[70003], 0xA9);             // the word's last letter, now first
    EXPECT_EQ(out[70003 + 299999], 0xC8);    // its first letter
    EXPECT_EQ(out.back(), 0x0A);
}

TEST(ArabicBadInput, RandomMixedScripts) {
    // Letters, marks, digits, Latin, spaces, CR, LF, alef with hamza below, zeros and
    // lone surrogates in every order. The sanitizers catch any stray access; each
    // result must end in a line feed and hold no zero byte.
    const std::u16string pool = u"\u0628\u0627\u0644\u0629\u0649\u0639\u0647\u0625\u064E\u0651\u0660\u0669"
                                u"aZ09.,%() \r\n\n\t\u00E9\u4E2D\xD800\xDC00\uFEFB\u20AC\u0000"s;
    // A fixed seed makes every run feed the same 3000 texts of 0 to 39 code units, so a failure
    // can be repeated.
    std::mt19937 random(12345);
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) text.push_back(pool[random() % pool.size()]);
        const Bytes out = ConvertWide(864, text);
        // Texts with nothing convertible, such as only marks, give no bytes and are skipped.
        if (out.empty()) continue;
        ASSERT_EQ(out.back(), 0x0A);
        for (unsigned char b : out) ASSERT_NE(b, 0);
    }
}
