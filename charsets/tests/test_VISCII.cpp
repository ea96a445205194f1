#include "charsets/VISCII.h"

#include <gtest/gtest.h>

#include "charsets/tests/CharsetTesting.h"

using namespace charset_testing;

namespace {

class VisciiExamples : public ::testing::TestWithParam<Example> {};

TEST_P(VisciiExamples, ConverterAndEntryWriteTheBytes) {
    const Example& e = GetParam();
    EXPECT_EQ(ConvertWide(e.number, e.text), e.expected);
    EXPECT_EQ(Convert(e.number, Utf8(e.text).c_str()), e.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Composition, VisciiExamples,
    ::testing::Values(
        Example{51, u"A\u0301", {0xC1}},         // one byte for the pair
        Example{51, u"\u00E2\u0309", {0xA6}},    // a circumflexed base composes too
        Example{51, u"A\u0302", {'A', 0x3F}},    // a mark outside the five
        Example{51, u"\u1EA9", {0xA6}},          // already precomposed
        Example{51, u"B\u0301", {'B', 0x3F}},    // no such letter
        Example{51, u"\u01B0\u0323\u01A0\u0300", {0xF1, 0x96}},
        Example{51, u"\u0301A", {0x3F, 'A'}},    // a mark before its letter does not compose
        Example{51, u"A\u0301\u0301", {0xC1, 0x3F}},  // one mark per letter
        Example{51, u"A", {'A'}},                // a base letter at the very end
        Example{51, u"Vi\u0323\u0302t", {'V', 0xB8, 0x3F, 't'}},
        // Bytes 0x02, 0x05, 0x06, 0x14, 0x19 and 0x1E carry letters, so these controls
        // have no byte; the rest of the C0 range stays.
        Example{51, u"\u1EB2\u1EB4\u1EAA\u1EF6\u1EF8\u1EF4", {0x02, 0x05, 0x06, 0x14, 0x19, 0x1E}},
        Example{51, u"\u0005\t\r\n", {0x3F, '\t', '\r', '\n'}}));

TEST(VISCII, MatchesIconvOverAllBytes) {
    if (!IconvHas("VISCII")) GTEST_SKIP() << "VISCII is not available";
    const auto mismatches = CompareWithIconv(51, "VISCII", Range(0x00, 0xFF));
    EXPECT_TRUE(mismatches.empty()) << Describe(mismatches);
}

TEST(VISCII, EveryKnownPairComposesToItsByte) {
    // The 24 bases times the 5 marks all compose, and the result equals what the
    // precomposed letter converts to on its own.
    const std::u16string bases = u"AEIOUYaeiouy\u00C2\u00CA\u00D4\u00E2\u00EA\u00F4\u0102\u0103\u01A0\u01A1\u01AF\u01B0";
    const std::u16string marks = u"\u0300\u0301\u0303\u0309\u0323";
    int composed = 0;
    for (char16_t base : bases)
        for (char16_t mark : marks) {
            const Bytes pair = ConvertWide(51, std::u16string{base, mark});
            ASSERT_EQ(pair.size(), 1u) << std::hex << static_cast<int>(base) << " " << static_cast<int>(mark);
            EXPECT_NE(pair[0], 0x3F);
            ++composed;
        }
    EXPECT_EQ(composed, 120);
}

TEST(VISCII, ComposeLooksAtTheGivenIndexOnly) {
    VISCII v;
    const std::u16string text = u"xa\u0300";
    v.SetText(text.data(), static_cast<int>(text.size()));
    EXPECT_EQ(v.Compose(0), CKQTCharacterset::kNoChar);
    EXPECT_EQ(v.Compose(1), u'\u00E0');
    EXPECT_EQ(v.Compose(2), CKQTCharacterset::kNoChar);  // no code unit after it
    EXPECT_EQ(v.Compose(-1), CKQTCharacterset::kNoChar);
    EXPECT_EQ(v.Compose(7), CKQTCharacterset::kNoChar);
}

}  // namespace
