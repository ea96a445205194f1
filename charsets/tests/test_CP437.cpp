/*
 * Checks the platform code pages, which convert directly by page number. Examples go both through
 * the wide-text converter and through the UTF-8 entry, and the two must agree. Each page's table
 * is compared byte by byte with iconv when iconv has it. A last check covers iconv encoders that
 * write a letter missing from 1258 as a base letter plus a combining mark, where this converter
 * writes a question mark.
 */
#include "charsets/CP437.h"

#include <gtest/gtest.h>

#include "charsets/tests/CharsetTesting.h"

using namespace charset_testing;

namespace {

class PlatformPageExamples : public ::testing::TestWithParam<Example> {};

// The same text is converted once as UTF-16 and once as UTF-8 through the entry; both must give
// the expected bytes.
TEST_P(PlatformPageExamples, ConverterAndEntryWriteTheBytes) {
    const Example& e = GetParam();
    EXPECT_EQ(ConvertWide(e.number, e.text), e.expected);
    EXPECT_EQ(Convert(e.number, Utf8(e.text).c_str()), e.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PlatformPageExamples,
    ::testing::Values(
        Example{437, u"a\u20AC", {0x61, 0x3F}},  // no euro sign in 437
        Example{437, u"\u00C7\u2592\u00A0", {0x80, 0xB1, 0xFF}},
        Example{858, u"\u20AC", {0xD5}}, Example{850, u"\u20AC", {0x3F}},
        Example{1253, u"\u0386", {0xA2}},  // 928 puts it on 0xB6
        Example{1252, u"\u20AC\u00E9", {0x80, 0xE9}},
        // Windows keeps 1252's five unassigned bytes as the C1 controls of the same value.
        Example{1252, u"\u0081\u008D\u008F\u0090\u009D\u0080", {0x81, 0x8D, 0x8F, 0x90, 0x9D, 0x3F}},
        Example{1251, u"\u0416", {0xC6}}, Example{866, u"\u0416", {0x86}},
        Example{874, u"\u0E01\u20AC", {0xA1, 0x80}}, Example{862, u"\u05D0", {0x80}},
        // A character outside the BMP is one character: one "?".
        Example{437, u"x\U0001F600y", {'x', 0x3F, 'y'}},
        // Letters 1255 and 1258 lack become "?", not base letter plus combining mark.
        Example{1258, u"\u1EA0\u00C0", {0x3F, 0xC0}}, Example{1255, u"\uFB2A\u05E9", {0x3F, 0xF9}},
        Example{1258, u"A\u0323", {'A', 0xF2}}));  // decomposed input still converts

struct PlatformPage {
    int number;
    const char* iconvName;
};

// Lets googletest show the page number in test names and failure messages.
std::ostream& operator<<(std::ostream& os, const PlatformPage& p) { return os << p.number; }

class PlatformPageTables : public ::testing::TestWithParam<PlatformPage> {};

TEST_P(PlatformPageTables, MatchesIconvOverAllBytes) {
    const PlatformPage& p = GetParam();
    // Pages missing from the local iconv are skipped, not failed.
    if (!IconvHas(p.iconvName)) GTEST_SKIP() << p.iconvName << " is not available";
    std::vector<int> bytes = Range(0x00, 0xFF);
    // The five bytes 1252 leaves unassigned are dropped, since this converter maps them to the C1
    // controls of the same value, as the example above shows.
    if (p.number == 1252) std::erase_if(bytes, [](int b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; });
    // Compares every remaining byte; Describe lists the mismatches in the failure message.
    const auto mismatches = CompareWithIconv(p.number, p.iconvName, bytes);
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, PlatformPageTables,
    ::testing::Values(PlatformPage{437, "IBM437"}, PlatformPage{737, "CP737"}, PlatformPage{775, "CP775"},
                      PlatformPage{850, "IBM850"}, PlatformPage{852, "IBM852"}, PlatformPage{855, "IBM855"},
                      PlatformPage{857, "IBM857"}, PlatformPage{858, "IBM858"}, PlatformPage{860, "IBM860"},
                      PlatformPage{862, "IBM862"}, PlatformPage{863, "IBM863"}, PlatformPage{865, "IBM865"},
                      PlatformPage{866, "IBM866"}, PlatformPage{874, "WINDOWS-874"},
                      PlatformPage{1250, "WINDOWS-1250"}, PlatformPage{1251, "WINDOWS-1251"},
                      PlatformPage{1252, "WINDOWS-1252"}, PlatformPage{1253, "WINDOWS-1253"},
                      PlatformPage{1254, "WINDOWS-1254"}, PlatformPage{1255, "WINDOWS-1255"},
                      PlatformPage{1257, "WINDOWS-1257"}, PlatformPage{1258, "WINDOWS-1258"}));

TEST(CP437, DecomposingPagesDifferFromDirectIconvOnlyWhereIconvDecomposes) {
    // glibc's encoder writes a letter 1258 lacks as two bytes; the printer gets "?".
    const std::string direct = IconvEncode("CP1258", u"\u1EA0");
    // When this iconv writes the letter as one byte or none, the difference under test does not
    // arise, so the test is skipped.
    if (direct.size() != 2) GTEST_SKIP() << "this iconv does not decompose";
    EXPECT_EQ(ConvertWide(1258, u"\u1EA0"), Bytes{0x3F});
}

}  // namespace
