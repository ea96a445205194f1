// The Persian printer code page (27): the byte table, glyphs from the neighbouring
// letters, visual order with readable left-to-right runs, lines, and input that must
// never break it.

#include "charsets/CKQTFarsi.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "charsets/tests/CharsetTesting.h"

using charset_testing::Bytes;
using charset_testing::ConvertWide;
using namespace std::string_literals;

namespace {

// Runs Farsi::ShapeLine into a target prefilled with 0xEE, so any position the shaper leaves
// unwritten shows up as 0xEE in the comparison; the return value must equal the line length, one
// glyph byte for each source byte.
Bytes Shape(const Bytes& line) {
    Bytes target(line.size(), 0xEE);
    const int n = Farsi::ShapeLine(reinterpret_cast<const char*>(line.data()), reinterpret_cast<char*>(target.data()),
                                   static_cast<int>(line.size()));
    EXPECT_EQ(n, static_cast<int>(line.size()));
    return target;
}

// Reorders into a separate target and in place; both must agree.
Bytes Reorder(const Bytes& line) {
    // The source is a copy handed over as a writable char pointer, so the check below can prove
    // that ReorderLine only reads it when the target is separate.
    Bytes source = line;
    Bytes target(line.size(), 0xEE);
    Farsi::ReorderLine(reinterpret_cast<char*>(source.data()), static_cast<int>(source.size()),
                       reinterpret_cast<char*>(target.data()));
    EXPECT_EQ(source, line) << "the source changed";
    // Passing the same buffer as source and target must give the same bytes as the separate run,
    // so ReorderLine has to read all it needs from a position before it overwrites it.
    Bytes inPlace = line;
    Farsi::ReorderLine(reinterpret_cast<char*>(inPlace.data()), static_cast<int>(inPlace.size()),
                       reinterpret_cast<char*>(inPlace.data()));
    EXPECT_EQ(inPlace, target) << "in place differs";
    return target;
}

}  // namespace

// ---------------------------------------------------------------- byte table

TEST(FarsiTable, EveryByteAndExtraPair) {
    // The expected bytes 0xB0-0xDF come from iconv's CP437, so the test stops here rather than
    // compare against empty expectations.
    ASSERT_TRUE(charset_testing::IconvHas("CP437"));
    Farsi farsi;
    farsi.InitTable();
    // Inverts the lookup: every 16-bit value that LookupByte accepts is filed under the byte it
    // converts to, so each byte ends up with the set of characters that produce it.
    std::map<int, std::set<char16_t>> owners;
    for (int u = 0; u < 0x10000; ++u) {
        char b;
        if (farsi.LookupByte(static_cast<WCHAR>(u), &b)) owners[static_cast<unsigned char>(b)].insert(static_cast<char16_t>(u));
    }

    // Rows 0x80-0xAF and 0xE0-0xFF; 0 marks a byte that no character is converted to.
    const char16_t rows[][16] = {
        {0x0660, 0x0661, 0x0662, 0x0663, 0x0664, 0x0665, 0x0666, 0x0667, 0x0668, 0x0669, 0x060C, 0x060D, 0x061F, 0x0622, 0x0643, 0},
        {0x0627, 0, 0, 0x0628, 0, 0x067E, 0, 0x062A, 0, 0x062B, 0x062C, 0, 0x0686, 0, 0x062D, 0},
        {0x062E, 0, 0x062F, 0x0630, 0x0631, 0x0632, 0x0698, 0x0633, 0, 0x0634, 0, 0x0635, 0, 0x0636, 0, 0x0637},
        {0x0638, 0x0639, 0, 0, 0, 0x063A, 0, 0, 0, 0x0641, 0, 0x0642, 0, 0x06A9, 0, 0x06AF},
        {0, 0, 0xFEFB, 0x0644, 0x0645, 0, 0, 0x0646, 0x0648, 0x0647, 0, 0, 0x06CC, 0x06CB, 0, 0},
    };
    // First byte of each row above; 0xB0-0xDF has no row because those bytes are taken from CP437
    // below.
    const int rowStart[] = {0x80, 0x90, 0xA0, 0xE0, 0xF0};
    std::map<int, std::set<char16_t>> expected;
    // Plain ASCII converts to itself.
    for (int b = 0; b < 0x80; ++b) expected[b] = {static_cast<char16_t>(b)};
    // Each byte in this range must be owned by exactly the character that iconv decodes it to in
    // CP437.
    for (int b = 0xB0; b <= 0xDF; ++b) {
        const auto u = charset_testing::IconvDecode("CP437", static_cast<unsigned char>(b));
        ASSERT_TRUE(u.has_value());
        expected[b] = {*u};
    }
    // Zero cells are skipped, so their bytes keep an empty expected set and no character may
    // convert to them.
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 16; ++c)
            if (rows[r][c] != 0) expected[rowStart[r] + c] = {rows[r][c]};
    // Extra pairs: the Persian digits, tatweel, yeh with hamza above, hamza.
    for (int d = 0; d < 10; ++d) expected[0x80 + d].insert(static_cast<char16_t>(0x06F0 + d));
    // These bytes end with two owners where the row has a character: 0x8B holds 0x060D from row 0
    // column 11 and 0x0640, 0x8E holds 0x0643 and 0x0626, while 0x8F, a zero cell, holds only
    // 0x0621.
    expected[0x8B].insert(0x0640);
    expected[0x8E].insert(0x0626);
    expected[0x8F].insert(0x0621);

    // operator[] creates an empty set on both sides for any byte not yet seen, so an unused byte
    // matches and a byte with an unexpected owner fails with its number in hex.
    for (int b = 0; b < 256; ++b) EXPECT_EQ(owners[b], expected[b]) << "byte 0x" << std::hex << b;
}

// ---------------------------------------------------------------- glyphs

TEST(FarsiShaping, JoiningClassOfEveryByte) {
    // The bytes for which IsNonJoining must be false; every other byte, ASCII, digits and the rest
    // included, must report that it does not join.
    const std::set<int> joining = {0x8E, 0x93, 0x97, 0x99, 0x9A, 0x9C, 0x9E, 0xA0, 0xA7, 0xA9, 0xAB, 0xAD, 0xAF,
                                   0xE0, 0xE1, 0xE5, 0xE9, 0xEB, 0xED, 0xEF, 0xF1, 0xF4, 0xF7, 0xF9, 0xFC};
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(Farsi::IsNonJoining(static_cast<unsigned char>(b)), joining.count(b) == 0) << std::hex << b;
}

// Every letter before a break and otherwise, after a joining letter (beh) and after
// a letter that does not join (peh).
TEST(FarsiShaping, EveryLetterByContext) {
    // The expected glyph of the letter after joining beh (0x93) and after non-joining peh (0x95),
    // each before a break (space, line feed or the end) and before any other byte.
    struct Row {
        int letter, joinedBreak, joinedOther, aloneBreak, aloneOther;
    };
    // The columns show which neighbours matter: 0x93 gives 0x92 before a break and 0x93 otherwise
    // in both contexts, so only what follows counts; 0x90 gives 0x91 after beh and stays 0x90
    // alone, so only what precedes counts; 0xE1 gives four different glyphs.
    const Row rows[] = {
        {0x93, 0x92, 0x93, 0x92, 0x93}, {0x95, 0x94, 0x95, 0x94, 0x95}, {0x97, 0x96, 0x97, 0x96, 0x97},
        {0x99, 0x98, 0x99, 0x98, 0x99}, {0x9A, 0x9A, 0x9B, 0x9A, 0x9B}, {0x9C, 0x9C, 0x9D, 0x9C, 0x9D},
        {0x9E, 0x9E, 0x9F, 0x9E, 0x9F}, {0xA0, 0xA0, 0xA1, 0xA0, 0xA1}, {0xA7, 0xA7, 0xA8, 0xA7, 0xA8},
        {0xA9, 0xA9, 0xAA, 0xA9, 0xAA}, {0xAB, 0xAB, 0xAC, 0xAB, 0xAC}, {0xAD, 0xAD, 0xAE, 0xAD, 0xAE},
        {0xE9, 0xE9, 0xEA, 0xE9, 0xEA}, {0xEB, 0xEB, 0xEC, 0xEB, 0xEC}, {0xED, 0xED, 0xEE, 0xED, 0xEE},
        {0xEF, 0xEF, 0xF0, 0xEF, 0xF0}, {0xF3, 0xF1, 0xF3, 0xF1, 0xF3}, {0xF4, 0xF4, 0xF5, 0xF4, 0xF5},
        {0xF7, 0xF6, 0xF7, 0xF6, 0xF7}, {0x90, 0x91, 0x91, 0x90, 0x90}, {0xE1, 0xE2, 0xE3, 0xE1, 0xE4},
        {0xE5, 0xE6, 0xE7, 0xE5, 0xE8}, {0xF9, 0xF9, 0xFA, 0xF9, 0xFB}, {0xFA, 0xF9, 0xFA, 0xF9, 0xFB},
        {0xFB, 0xF9, 0xFA, 0xF9, 0xFB}, {0xFC, 0xFD, 0xFE, 0xFC, 0xFE},
        // Not in the tables: copied unchanged (reh, waw, alef with madda, lam-alef).
        {0xA4, 0xA4, 0xA4, 0xA4, 0xA4}, {0xF8, 0xF8, 0xF8, 0xF8, 0xF8}, {0x8D, 0x8D, 0x8D, 0x8D, 0x8D},
        {0xF2, 0xF2, 0xF2, 0xF2, 0xF2},
    };
    for (const Row& r : rows) {
        // Tags every failure in the loop with the letter under test.
        SCOPED_TRACE(::testing::Message() << "letter 0x" << std::hex << r.letter);
        const unsigned char l = static_cast<unsigned char>(r.letter);
        // Converts an int to a byte; without it, an int variable in the braced Bytes lists would
        // be a narrowing conversion and fail to compile.
        const auto g = [](int v) { return static_cast<unsigned char>(v); };
        // At the end of the line the letter sees a break, just as before the space and line feed
        // in the next two checks.
        EXPECT_EQ(Shape({0x93, l}), (Bytes{0x93, g(r.joinedBreak)}));
        EXPECT_EQ(Shape({0x93, l, 0x20}), (Bytes{0x93, g(r.joinedBreak), 0x20}));
        EXPECT_EQ(Shape({0x93, l, 0x0A}), (Bytes{0x93, g(r.joinedBreak), 0x0A}));
        // A Latin letter after it is the other context.
        EXPECT_EQ(Shape({0x93, l, 'x'}), (Bytes{0x93, g(r.joinedOther), 'x'}));
        // Alone, with nothing on either side.
        EXPECT_EQ(Shape({l}), (Bytes{g(r.aloneBreak)}));
        // After peh, which does not join, so the letter takes its unjoined form.
        EXPECT_EQ(Shape({0x95, l, 'x'}), (Bytes{0x95, g(r.aloneOther), 'x'}));
        // After a Latin letter, which counts as not joining as well.
        EXPECT_EQ(Shape({'a', l, 'x'}), (Bytes{'a', g(r.aloneOther), 'x'}));
    }
}

struct ShapeCase {
    const char* name;
    Bytes line;
    Bytes expected;
};
// Googletest finds this overload through the argument type and prints the case name in failure
// messages instead of the raw bytes.
void PrintTo(const ShapeCase& c, std::ostream* os) { *os << c.name; }

class FarsiShapes : public ::testing::TestWithParam<ShapeCase> {};

// Compares the shaped bytes with the expected ones; Shape also checks the return value and that
// every position was written.
TEST_P(FarsiShapes, ShapeLine) { EXPECT_EQ(Shape(GetParam().line), GetParam().expected); }

// The lambda makes each case name the test name, so names must stay unique and contain only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Examples, FarsiShapes,
    ::testing::Values(ShapeCase{"BehAlefBeh", {0x93, 0x90, 0x93}, {0x93, 0x91, 0x92}},
                      ShapeCase{"LamDoesNotJoinAlef", {0xF3, 0x90}, {0xF3, 0x90}},
                      ShapeCase{"PehDoesNotJoinAlef", {0x95, 0x90}, {0x95, 0x90}},
                      // Facts come from the source: the glyph 0xF1 of the first lam would
                      // join, the source byte 0xF3 does not.
                      ShapeCase{"ReadFromTheSourceNotTheGlyphs", {0xF3, 0x20, 0x90}, {0xF1, 0x20, 0x90}},
                      ShapeCase{"HehAndYehInsideAWord", {0xF9, 0xFC, 0x93}, {0xFB, 0xFE, 0x92}}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero-length line returns 0 and leaves the target alone; the 0x55 sentinel proves nothing was
// written.
TEST(FarsiShaping, NothingToShape) {
    char target[1] = {0x55};
    EXPECT_EQ(Farsi::ShapeLine("", target, 0), 0);
    EXPECT_EQ(target[0], 0x55);
}

// ---------------------------------------------------------------- visual order

struct ReorderCase {
    const char* name;
    Bytes line;
    Bytes expected;
};
void PrintTo(const ReorderCase& c, std::ostream* os) { *os << c.name; }

class FarsiReorder : public ::testing::TestWithParam<ReorderCase> {};

// Each case passes through Reorder, so it also checks the in-place run and that the source is left
// unchanged.
TEST_P(FarsiReorder, ReorderLine) { EXPECT_EQ(Reorder(GetParam().line), GetParam().expected); }

// 0x93, 0x92, 0x91 and 0xF4 stand for Persian letters.
INSTANTIATE_TEST_SUITE_P(
    Examples, FarsiReorder,
    ::testing::Values(
        ReorderCase{"WordReversed", {0x93, 0x91, 0x92}, {0x92, 0x91, 0x93}},
        ReorderCase{"NumberAtTheLeftInItsOrder", {0x93, 0x91, 0x92, 0x20, '1', '2', '3'},
                    {'1', '2', '3', 0x20, 0x92, 0x91, 0x93}},
        ReorderCase{"ListNumberRotatedToTheLeft", {'1', '.', 0x20, 0x93, 0x20, 0xF4},
                    {'1', '.', 0x20, 0xF4, 0x20, 0x93}},
        ReorderCase{"ListLetterRotatedToTheLeft", {'a', '.', 0x20, 0x93}, {'a', '.', 0x20, 0x93}},
        ReorderCase{"ArabicCommaWrittenAs0x89", {0x93, 0x8A, 0x20, 0x92}, {0x92, 0x89, 0x20, 0x93}},
        ReorderCase{"TwoLatinWordsSwapped", {0x93, 0x20, 'a', 'b', 0x20, 'c', 'd', 0x20, 0xF4},
                    {0xF4, 0x20, 'c', 'd', 0x20, 'a', 'b', 0x20, 0x93}},
        ReorderCase{"DecimalNumberInsidePersianKeepsItsOrder", {0x93, 0x20, '1', '2', '.', '5', 0x20, 0xF4},
                    {0xF4, 0x20, '1', '2', '.', '5', 0x20, 0x93}},
        ReorderCase{"DecimalNumberFirst", {'1', '2', '.', '5', 0x20, 0x93}, {0x93, 0x20, '1', '2', '.', '5'}},
        ReorderCase{"ListNumberBeforeADecimalNumber", {'1', '.', 0x20, 0x93, 0x20, '2', '.', '5'},
                    {'1', '.', 0x20, '2', '.', '5', 0x20, 0x93}},
        ReorderCase{"SeparatorsBetweenDigits", {0x93, 0x20, '0', '2', '1', '-', '5', '5', '/', '7'},
                    {'0', '2', '1', '-', '5', '5', '/', '7', 0x20, 0x93}},
        ReorderCase{"PlusBeforeDigits", {0x93, 0x20, '+', '9', '8'}, {'+', '9', '8', 0x20, 0x93}},
        ReorderCase{"PersianDigitsAndPercent", {0x93, 0x20, 0x81, 0x82, '%'}, {0x81, 0x82, '%', 0x20, 0x93}},
        ReorderCase{"SeparatorAtTheEndsIsRightToLeft", {'.', 0x93, 0x92, ','}, {',', 0x92, 0x93, '.'}},
        ReorderCase{"LoneCrStaysInPlace", {0x92, 0x0D, 0x93}, {0x93, 0x0D, 0x92}}),
    [](const auto& info) { return std::string(info.param.name); });

// 300 Persian bytes push the number and the Latin word past index 255, where any position held in
// an 8-bit value would wrap.
TEST(FarsiReorderLong, PositionsBeyond256) {
    // Persian bytes, then a number and a Latin word far past any 8-bit position.
    Bytes line(300, 0x93);
    const Bytes tail = {0x20, '1', '2', '.', '5', 0x20, 0xF4, 0x20, 'a', 'b', 'c'};
    line.insert(line.end(), tail.begin(), tail.end());
    // The runs come out in reverse order while each one keeps its inner order: abc, space, 0xF4,
    // space, 12.5, space, then the 300 Persian bytes.
    Bytes expected = {'a', 'b', 'c', 0x20, 0xF4, 0x20, '1', '2', '.', '5', 0x20};
    expected.insert(expected.end(), 300, 0x93);
    EXPECT_EQ(Reorder(line), expected);
}

// A 5000-byte Latin run after one Persian word must come out intact on the left, followed by the
// space and the word.
TEST(FarsiReorderLong, LongLatinRun) {
    std::string latin(5000, 'x');
    // A different first letter makes a reversed run detectable, since 'A' would then land at the
    // run's end.
    latin[0] = 'A';
    Bytes line = {0x93, 0x20};
    line.insert(line.end(), latin.begin(), latin.end());
    Bytes expected(latin.begin(), latin.end());
    expected.push_back(0x20);
    expected.push_back(0x93);
    EXPECT_EQ(Reorder(line), expected);
}

// A zero-length line leaves the target unwritten; the sentinel 0x55 must survive.
TEST(FarsiReorderLong, EmptyLineIsLeftAlone) {
    char target[1] = {0x55};
    char line[1] = {0x66};
    Farsi::ReorderLine(line, 0, target);
    EXPECT_EQ(target[0], 0x55);
}

// ---------------------------------------------------------------- whole conversion

struct LineCase {
    const char* name;
    std::u16string text;
    Bytes expected;
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class FarsiLines : public ::testing::TestWithParam<LineCase> {};

// Runs the whole conversion for page 27 on UTF-16 text; every non-empty result closes with a line
// feed.
TEST_P(FarsiLines, Convert27) { EXPECT_EQ(ConvertWide(27, GetParam().text), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Examples, FarsiLines,
    ::testing::Values(
        LineCase{"BehAlefBeh", u"\u0628\u0627\u0628", {0x92, 0x91, 0x93, 0x0A}},
        LineCase{"WordThenNumber", u"\u0628\u0627\u0628 123", {'1', '2', '3', 0x20, 0x92, 0x91, 0x93, 0x0A}},
        LineCase{"ArabicComma", u"\u0628\u060C \u0628", {0x92, 0x89, 0x20, 0x93, 0x0A}},
        LineCase{"ListNumber", u"1. \u0628 \u0645", {'1', '.', 0x20, 0xF4, 0x20, 0x92, 0x0A}},
        LineCase{"DecimalNumber", u"\u0628 12.5 \u0645", {0xF4, 0x20, '1', '2', '.', '5', 0x20, 0x92, 0x0A}},
        LineCase{"EmptyLinesVanish", u"\n\n\u0628\n\n\u0628\n", {0x92, 0x0A, 0x92, 0x0A}},
        LineCase{"CrLfLineIsShapedWithoutItsCr", u"\u0628\u0628\r\n\u0628", {0x92, 0x93, 0x0D, 0x0A, 0x92, 0x0A}},
        LineCase{"CrAtTheEndOfTheText", u"\u0628\u0628\r", {0x92, 0x93, 0x0D, 0x0A}},
        LineCase{"LinesOfOnlyCr", u"\r\n\r\n", {0x0D, 0x0A, 0x0D, 0x0A}},
        LineCase{"LoneCrInsideALine", u"\u0628\r\u0628", {0x92, 0x0D, 0x93, 0x0A}},
        LineCase{"PersianAndArabicIndicDigitsShareBytes", u"\u06F1\u0661", {0x81, 0x81, 0x0A}},
        LineCase{"KafAndYehWithHamzaShare0x8E", u"\u0643 \u0626", {0x8E, 0x20, 0x8E, 0x0A}},
        LineCase{"TatweelOn0x8B", u"\u0640", {0x8B, 0x0A}},
        LineCase{"HarakatBecomeQuestionMarks", u"\u0628\u064E", {0x3F, 0x93, 0x0A}},
        LineCase{"EmojiGivesTwoQuestionMarks", u"\U0001F600", {0x3F, 0x3F, 0x0A}},
        LineCase{"TextAfterU0000IsLost", u"\u0628\u0000\u0628"s, {0x92, 0x0A}},
        LineCase{"OnlyLineFeeds", u"\n\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With no text set, the conversion returns 0 and writes not even a line feed.
TEST(FarsiLines, NoTextGivesNothing) {
    Farsi farsi;
    farsi.InitTable();
    EXPECT_EQ(farsi.ConvertUni2Codepage(), 0);
    EXPECT_EQ(farsi.GetOutput().GetLength(), 0);
}

// The first line gives 0x92, 0x91, 0x93 and a line feed (4 bytes), the empty line is dropped and
// the last beh gives 0x92 and a line feed (2 bytes), 6 in all.
TEST(FarsiLines, ReturnValueIsTheOutputLength) {
    Farsi farsi;
    farsi.InitTable();
    const std::u16string text = u"\u0628\u0627\u0628\n\n\u0628";
    farsi.SetText(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(farsi.ConvertUni2Codepage(), 6);
    EXPECT_EQ(farsi.GetOutput().GetLength(), 6);
}

// ---------------------------------------------------------------- bad input

TEST(FarsiBadInput, InvalidUtf8) {
    // Malformed UTF-8; the test only requires that conversion returns, and that any output ends in
    // a line feed.
    const char* texts[] = {"\x80\x80 \xD8", "\xD8\xA8\xD8", "\xC0\xAF\xE0\x80\xAF", "\xED\xA0\x80 abc", "\xFF\xFE\xFD",
                           "\xD8\xA8 \r"};
    for (const char* t : texts) {
        // Convert takes narrow UTF-8, unlike ConvertWide.
        const Bytes out = charset_testing::Convert(27, t);
        if (!out.empty()) {
            EXPECT_EQ(out.back(), 0x0A) << t;
        }
    }
}

// 50000 words of beh alef beh and a space, then 123, all on one line.
TEST(FarsiBadInput, VeryLongLine) {
    std::u16string text;
    const int words = 50000;
    for (int i = 0; i < words; ++i) text += u"\u0628\u0627\u0628 ";
    text += u"123";
    const Bytes out = ConvertWide(27, text);
    // Each word gives three glyphs plus a space (4 bytes), then 3 digits and the closing line
    // feed: 200004 bytes.
    ASSERT_EQ(out.size(), static_cast<size_t>(words) * 4 + 3 + 1);
    // The number is the last run, so visual order puts it first, followed by the space before it.
    EXPECT_EQ((Bytes(out.begin(), out.begin() + 4)), (Bytes{'1', '2', '3', 0x20}));
    // The first word ends up last, shaped 0x92 0x91 0x93, before the line feed.
    EXPECT_EQ((Bytes(out.end() - 4, out.end())), (Bytes{0x92, 0x91, 0x93, 0x0A}));
}

TEST(FarsiBadInput, RandomMixedScripts) {
    // Letters, digits of three kinds, separators, Latin, spaces, CR, LF, zeros and
    // lone surrogates in every order. The sanitizers catch any stray access; each
    // result must end in a line feed and hold no empty line.
    const std::u16string pool = u"\u0628\u0627\u0644\u0647\u06CC\u0639\u063A\u067E\u060C\u064E\u06F1\u0661"
                                u"aZ09.,-+/%() \r\n\n\t\u00E9\u2500\xD800\xDC00\uFEFB\u0000"s;
    // A fixed seed makes every round reproducible when a check fails.
    std::mt19937 random(54321);
    for (int round = 0; round < 3000; ++round) {
        std::u16string text;
        // Lengths run from 0 to 39, so empty text is drawn too.
        const int length = static_cast<int>(random() % 40);
        for (int i = 0; i < length; ++i) text.push_back(pool[random() % pool.size()]);
        const Bytes out = ConvertWide(27, text);
        // An empty result is allowed, for instance from text made only of line feeds or zeros.
        if (out.empty()) continue;
        ASSERT_EQ(out.back(), 0x0A);
        // No leading line feed and no two in a row: empty lines must vanish.
        ASSERT_NE(out.front(), 0x0A);
        for (size_t i = 0; i + 1 < out.size(); ++i) ASSERT_FALSE(out[i] == 0x0A && out[i + 1] == 0x0A);
        // No zero byte: text after U+0000 is dropped rather than written.
        for (unsigned char b : out) ASSERT_NE(b, 0);
    }
}
