/*
 * Tests charset number 1 in two ways. A parameterised table converts each example from UTF-16 with
 * ConvertWide and from UTF-8 with Convert, and both results must equal the expected bytes. A
 * byte-table test reads the byte-to-code-unit map from ByteOwners. Code units with no byte give
 * 0x3F, so the non-BMP U+1F600 gives two of them, one per surrogate.
 */
#include "charsets/KATAKANA.h"

#include <gtest/gtest.h>

#include "charsets/tests/CharsetTesting.h"

using namespace charset_testing;

namespace {

class KatakanaExamples : public ::testing::TestWithParam<Example> {};

// Running both entry points on one example keeps the UTF-16 and UTF-8 paths from drifting apart.
TEST_P(KatakanaExamples, ConverterAndEntryWriteTheBytes) {
    const Example& e = GetParam();
    EXPECT_EQ(ConvertWide(e.number, e.text), e.expected);
    EXPECT_EQ(Convert(e.number, Utf8(e.text).c_str()), e.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KatakanaExamples,
    ::testing::Values(
        Example{1, u"\u30A2", {0xB1}},  // katakana a
        Example{1, u"\uFF71", {0x3F}},  // its halfwidth form is not in the table
        Example{1, u"\u3002\u300C\u30F2\u30FC\u30F3", {0xA1, 0xA2, 0xA6, 0xB0, 0xDD}},
        Example{1, u"\u309B\u309C", {0xDE, 0xDF}},  // spacing sound marks
        Example{1, u"\u30AC", {0x3F}},              // ga: precomposed, no byte of its own
        Example{1, u"\u2581\u253C\u2570", {0x80, 0x8F, 0x9F}},
        Example{1, u"\u3013\u25E2\u2572\u2573\u5186\u4EBA\u2592", {0xE0, 0xE4, 0xEF, 0xF0, 0xF1, 0xFD, 0xFE}},
        Example{1, u"AZ 09", {'A', 'Z', ' ', '0', '9'}}, Example{1, u"\U0001F600", {0x3F, 0x3F}}));

TEST(KATAKANA, HalfwidthBlockMapsToTheFullwidthForms) {
    // 0xA1-0xDD carry the compatibility forms of U+FF61-U+FF9D, one to one.
    const auto owners = ByteOwners(1);
    // Each of the 61 bytes must have exactly one owner, so no two characters share a byte in this
    // block.
    for (int b = 0xA1; b <= 0xDD; ++b) {
        ASSERT_EQ(owners.count(b), 1u) << b;
        const auto& units = owners.at(b);
        ASSERT_EQ(units.size(), 1u) << b;
        const char16_t u = *units.begin();
        EXPECT_TRUE((u >= 0x3001 && u <= 0x300D) || (u >= 0x30A1 && u <= 0x30FC)) << b;
    }
    // These bytes are expected to have no owner at all.
    for (int b : {0xA0, 0xE1, 0xE2, 0xE3, 0xFF}) EXPECT_EQ(owners.count(b), 0u) << b;
    // Every halfwidth code unit, U+FF9E and U+FF9F included, falls back to 0x3F.
    for (char16_t u = 0xFF61; u <= 0xFF9F; ++u) EXPECT_EQ(ConvertWide(1, std::u16string(1, u)), Bytes{0x3F});
}

}  // namespace
