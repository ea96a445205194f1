#include "charsets/TCVN3.h"

#include <gtest/gtest.h>

#include "charsets/tests/CharsetTesting.h"

using namespace charset_testing;

namespace {

class Tcvn3Examples : public ::testing::TestWithParam<Example> {};

TEST_P(Tcvn3Examples, ConverterAndEntryWriteTheBytes) {
    const Example& e = GetParam();
    EXPECT_EQ(ConvertWide(e.number, e.text), e.expected);
    EXPECT_EQ(Convert(e.number, Utf8(e.text).c_str()), e.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, Tcvn3Examples,
    ::testing::Values(
        Example{49, u"\u0103", {0xA8}}, Example{50, u"\u0102", {0xA1}},
        Example{50, u"\u00D3", {0xE3}},  // on 0xAC and 0xE3: the higher byte is written
        Example{50, u"\u01A0", {0x3F}},  // no byte
        Example{49, u"\u0111\u1EF5\u00FD", {0xAE, 0xFE, 0xFD}},
        Example{50, u"\u0110\u1EF4\u00DD", {0xA7, 0xFE, 0xFD}},
        // Each table holds one case only (ASCII aside).
        Example{49, u"\u0102\u00C0Ab", {0x3F, 0x3F, 'A', 'b'}},
        Example{50, u"\u0103\u00E0Ab", {0x3F, 0x3F, 'A', 'b'}},
        // "Vi\u1EC7t Nam" in lower case.
        Example{49, u"vi\u1EC7t nam", {'v', 'i', 0xD6, 't', ' ', 'n', 'a', 'm'}}));

TEST(TCVN3, C1RangeIsEmpty) {
    for (int number : {49, 50}) {
        const auto owners = ByteOwners(number);
        for (int b = 0x80; b <= 0x9F; ++b) EXPECT_EQ(owners.count(b), 0u) << number << " byte " << b;
    }
}

TEST(TCVN3, CapitalTableIsTheLowerCaseTableUpperCased) {
    // Where both tables hold a letter on a byte, the capital table holds its capital
    // (0xAC and 0xF3 aside, where the capital table puts other letters).
    const auto lower = ByteOwners(49);
    const auto upper = ByteOwners(50);
    int compared = 0;
    for (int b = 0xB5; b <= 0xFE; ++b) {
        if (!lower.count(b) || !upper.count(b) || b == 0xF3) continue;
        const char16_t l = *lower.at(b).begin();
        const char16_t u = *upper.at(b).begin();
        // Latin-1 and Latin Extended Additional put each capital just below or 0x20 below.
        EXPECT_TRUE(u == l - 1 || u == l - 0x20 || (l == 0x0129 && u == 0x0128) || (l == 0x0169 && u == 0x0168))
            << "byte " << b;
        ++compared;
    }
    EXPECT_GE(compared, 55);
}

}  // namespace
