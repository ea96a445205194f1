#include "charsets/Thai.h"

#include <gtest/gtest.h>

#include "charsets/tests/CharsetTesting.h"

using namespace charset_testing;

namespace {

class ThaiExamples : public ::testing::TestWithParam<Example> {};

TEST_P(ThaiExamples, ConverterAndEntryWriteTheBytes) {
    const Example& e = GetParam();
    EXPECT_EQ(ConvertWide(e.number, e.text), e.expected);
    EXPECT_EQ(Convert(e.number, Utf8(e.text).c_str()), e.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ThaiExamples,
    ::testing::Values(
        // Thai14 (31): box elements below 0x8C, U+0E44 moved to 0xFF.
        Example{31, u"\u0E44", {0xFF}}, Example{31, u"\u250F\u25A0", {0x80, 0x8B}},
        Example{31, u"\u0E40\u0E42\u0E43", {0xE0, 0xE2, 0xE3}}, Example{31, u"\u0E5B", {0xFA}},
        Example{31, u"\u0E5A\u2190", {0x3F, 0x3F}},
        // Thai16 (39) and Thai18 (35) share one table.
        Example{39, u"\u0E01\u0E48", {0xA1, 0xE8}}, Example{35, u"\u0E01\u0E48", {0xA1, 0xE8}},
        Example{39, u"\u0E44", {0xEE}}, Example{35, u"\u0E44", {0xEE}}, Example{39, u"\u0E4E", {0x3F}},
        Example{39, u"\u2190\u2193\u0E5A\u0E5B", {0x8C, 0x8F, 0xFA, 0xFB}},
        Example{35, u"\u254B\u0E40", {0x8A, 0xE0}},
        // Thai11 (34): box elements at 0x99-0x9F and 0xDB-0xDE, U+0E40 also on 0xA0.
        Example{34, u"\u250F\u2523\u252B", {0x99, 0x9E, 0x9F}},
        Example{34, u"\u2501\u254B", {0xDB, 0xDE}}, Example{34, u"\u0E40", {0xE0}},
        Example{34, u"\u25A0\u2190", {0x3F, 0x3F}},
        // Thai42 (23): a layout of its own.
        Example{23, u"\u0E01\u0E26\u0E3A", {0xA1, 0xCD, 0xE5}},
        Example{23, u"\u0E50\u0E59\u0E03\u0E05", {0x90, 0x99, 0x9A, 0x9B}},
        Example{23, u"\u0E40\u0E42\u0E43\u0E44", {0xD0, 0xD2, 0xD3, 0xD4}},
        Example{23, u"\u2190\u2193\u25A0", {0x8C, 0x8F, 0x8B}},
        Example{23, u"\u0E3F", {0x3F}},         // baht sign: not in the table
        Example{23, u"\U0001F600", {0x3F, 0x3F}},  // two code units, two default bytes
        // Marks keep their own bytes in input order in every Thai page.
        Example{31, u"Tk \u0E01\u0E35\u0E48", {'T', 'k', ' ', 0xA1, 0xD5, 0xE8}}));

struct SharedRange {
    int number;
    std::vector<int> bytes;          // where the page equals TIS-620 / code page 874
    std::set<char16_t> movedAway;    // characters the page writes on a byte outside
};

std::ostream& operator<<(std::ostream& os, const SharedRange& r) { return os << "number " << r.number; }

class ThaiAgainstIconv : public ::testing::TestWithParam<SharedRange> {};

TEST_P(ThaiAgainstIconv, MatchesTis620AndCp874) {
    const SharedRange& r = GetParam();
    for (const char* page : {"TIS-620", "CP874"}) {
        if (!IconvHas(page)) GTEST_SKIP() << page << " is not available";
        const auto mismatches = CompareWithIconv(r.number, page, r.bytes, r.movedAway);
        EXPECT_TRUE(mismatches.empty()) << page << ":\n" << Describe(mismatches);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pages, ThaiAgainstIconv,
    ::testing::Values(SharedRange{34, Join(Join(Range(0x00, 0x7F), Range(0xA1, 0xDA)), Range(0xDF, 0xFB)), {}},
                      SharedRange{31, Join(Range(0x00, 0x7F), Range(0xA1, 0xF9)), {u'\u0E44'}},
                      SharedRange{39, Join(Join(Range(0x00, 0x7F), Range(0xA1, 0xED)), Range(0xEF, 0xFB)), {u'\u0E44'}},
                      SharedRange{35, Join(Join(Range(0x00, 0x7F), Range(0xA1, 0xED)), Range(0xEF, 0xFB)), {u'\u0E44'}}));

TEST(Thai, BytesOutsideTheSharedRangeHoldOnlyTheirOwnCharacters) {
    // Thai14 leaves 0x92-0x9E, 0xA0, 0xFB and 0xFC-0xFE empty; Thai11 0x80-0x98.
    const auto thai14 = ByteOwners(31);
    for (int b : Join(Join(Range(0x92, 0x9E), {0xA0, 0xFB}), Range(0xFC, 0xFE)))
        EXPECT_EQ(thai14.count(b), 0u) << "Thai14 byte " << b;
    const auto thai11 = ByteOwners(34);
    for (int b : Range(0x80, 0x98)) EXPECT_EQ(thai11.count(b), 0u) << "Thai11 byte " << b;
    const auto thai42 = ByteOwners(23);
    for (int b : Join({0xA0}, Range(0xE6, 0xFF))) EXPECT_EQ(thai42.count(b), 0u) << "Thai42 byte " << b;
}

}  // namespace
