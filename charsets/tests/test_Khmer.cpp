/*
 * Tests charset number 42 with the same pair of conversions as the other charset tests. It also
 * checks the whole 256-byte map: ASCII maps to itself, and two runs of bytes sit at a fixed offset
 * into the Khmer block.
 */
#include "charsets/Khmer.h"

#include <gtest/gtest.h>

#include "charsets/tests/CharsetTesting.h"

using namespace charset_testing;

namespace {

class KhmerExamples : public ::testing::TestWithParam<Example> {};

TEST_P(KhmerExamples, ConverterAndEntryWriteTheBytes) {
    const Example& e = GetParam();
    EXPECT_EQ(ConvertWide(e.number, e.text), e.expected);
    EXPECT_EQ(Convert(e.number, Utf8(e.text).c_str()), e.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, KhmerExamples,
                         ::testing::Values(Example{42, u"\u17E9", {0xE9}}, Example{42, u"\u17EA", {0x3F}},
                                           Example{42, u"\u1780\u17B6\u17D2", {0x80, 0xB6, 0xD2}},
                                           Example{42, u"\u17F0\u17F9\u17FA", {0xF0, 0xF9, 0x3F}},
                                           Example{42, u"A \u17E0", {'A', ' ', 0xE0}}));

// Compares every byte, so an extra mapping in a gap fails as surely as a missing one.
TEST(Khmer, EveryByteHoldsItsOwnCodeUnit) {
    const auto owners = ByteOwners(42);
    for (int b = 0; b < 256; ++b) {
        std::set<char16_t> expected;
        // For example, byte 0xB6 gives 0x1780 + 0xB6 - 0x80 = 0x17B6, matching the example above.
        // Bytes 0xEA-0xEF and 0xFA-0xFF keep an empty expected set.
        if (b < 0x80) expected = {static_cast<char16_t>(b)};
        else if (b <= 0xE9) expected = {static_cast<char16_t>(0x1780 + b - 0x80)};
        else if (b >= 0xF0 && b <= 0xF9) expected = {static_cast<char16_t>(0x17F0 + b - 0xF0)};
        const auto it = owners.find(b);
        // A byte missing from the map counts as an empty set, so gap bytes compare equal only when
        // nothing owns them.
        EXPECT_EQ(it != owners.end() ? it->second : std::set<char16_t>{}, expected) << "byte " << b;
    }
}

}  // namespace
