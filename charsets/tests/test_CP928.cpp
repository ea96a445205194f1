/*
 * Checks the ISO 8859 variants 928 (Greek) and 52 (CP912, Latin-2). Worked examples go both
 * through the wide-text converter and through the UTF-8 entry. Each table is compared with iconv
 * outside the C1 range. The C1 range is checked separately: it must stay empty in 928 and hold box
 * elements in CP912.
 */
#include "charsets/CP928.h"

#include <gtest/gtest.h>

#include "charsets/tests/CharsetTesting.h"

using namespace charset_testing;

namespace {

class IsoVariantExamples : public ::testing::TestWithParam<Example> {};

TEST_P(IsoVariantExamples, ConverterAndEntryWriteTheBytes) {
    const Example& e = GetParam();
    EXPECT_EQ(ConvertWide(e.number, e.text), e.expected);
    EXPECT_EQ(Convert(e.number, Utf8(e.text).c_str()), e.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, IsoVariantExamples,
    ::testing::Values(
        // CP928 (928): ISO 8859-7, 2003 edition, without C1.
        Example{928, u"\u20AC", {0xA4}}, Example{928, u"\u0080", {0x3F}}, Example{928, u"\u0386", {0xB6}},
        Example{928, u"\u20AF\u037A", {0xA5, 0xAA}}, Example{928, u"\u03A9\u03C9", {0xD9, 0xF9}},
        // CP912 (52): ISO 8859-2 with box elements in place of C1.
        Example{52, u"\u2500", {0x94}}, Example{52, u"\u0104", {0xA1}},
        Example{52, u"\u2591\u00A9\u00AE", {0x80, 0x88, 0x9F}}, Example{52, u"\u0085", {0x3F}},
        Example{52, u"\u0141\u00F3d\u017A", {0xA3, 0xF3, 'd', 0xBC}}));

// Only 0x00-0x7F and 0xA0-0xFF are compared with iconv; C1 is checked below.
TEST(CP928, MatchesIso8859_7OutsideC1) {
    if (!IconvHas("ISO-8859-7")) GTEST_SKIP() << "ISO-8859-7 is not available";
    const auto mismatches = CompareWithIconv(928, "ISO-8859-7", Join(Range(0x00, 0x7F), Range(0xA0, 0xFF)));
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
    const auto owners = ByteOwners(928);
    // No character may convert to a byte in 0x80-0x9F, which is why U+0080 becomes 0x3F in the
    // examples.
    for (int b = 0x80; b <= 0x9F; ++b) EXPECT_EQ(owners.count(b), 0u) << "byte " << b;
}

TEST(CP912, MatchesIso8859_2OutsideC1) {
    if (!IconvHas("ISO-8859-2")) GTEST_SKIP() << "ISO-8859-2 is not available";
    // Number 52 selects CP912.
    const auto mismatches = CompareWithIconv(52, "ISO-8859-2", Join(Range(0x00, 0x7F), Range(0xA0, 0xFF)));
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

TEST(CP912, C1RangeHoldsTheBoxElements) {
    const std::u16string c1 =
        u"\u2591\u2592\u2593\u2502\u2524\u2518\u250C\u2588\u00A9\u2563\u2551\u2557\u255D\u00A2\u00A5\u2510"
        u"\u2514\u2534\u252C\u251C\u2500\u253C\u2584\u2580\u255A\u2554\u2569\u2566\u2560\u2550\u256C\u00AE";
    Bytes expected;
    for (int b = 0x80; b <= 0x9F; ++b) expected.push_back(static_cast<unsigned char>(b));
    // The 32 characters above, in order, must land on 0x80 through 0x9F, one byte each.
    EXPECT_EQ(ConvertWide(52, c1), expected);
}

}  // namespace
