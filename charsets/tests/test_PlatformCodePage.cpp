/*
 * Tests PlatformCodePage. Resolve maps symbolic page numbers to real ones, and HasByteTable
 * decides which pages get a byte table. Pages without a table go through Convert's direct path. A
 * final test shows that table building stays consistent when many threads use new pages at once.
 */
#include "charsets/PlatformCodePage.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "charsets/tests/CharsetTesting.h"
#include "platform/CodePage.h"

using namespace charset_testing;

namespace {

// Convert hands back a new[] buffer and its length. This helper checks that a zero result leaves
// out null, copies the bytes, and frees the buffer.
Bytes Encode(int page, const std::u16string& text) {
    char* out = nullptr;
    const int n = PlatformCodePage::Convert(page, text.data(), static_cast<int>(text.size()), &out);
    if (n == 0) {
        EXPECT_EQ(out, nullptr);
        return {};
    }
    // The terminator lies past the counted length, so zero bytes inside the output, as in
    // UTF-16LE, are still counted.
    EXPECT_EQ(out[n], 0);
    Bytes b = ToBytes(out, n);
    delete[] out;
    return b;
}

// Symbolic pages: 0 and 3 follow the platform ANSI page, 1 the OEM page, and 2 resolves to 10000.
// Any other number passes through unchanged.
TEST(PlatformCodePage, ResolvesTheSymbolicPages) {
    EXPECT_EQ(PlatformCodePage::Resolve(0), platform::GetAnsiCodePage());
    EXPECT_EQ(PlatformCodePage::Resolve(3), platform::GetAnsiCodePage());
    EXPECT_EQ(PlatformCodePage::Resolve(1), platform::GetOemCodePage());
    EXPECT_EQ(PlatformCodePage::Resolve(2), 10000u);
    EXPECT_EQ(PlatformCodePage::Resolve(850), 850u);
}

// Tables go only to single-byte pages, symbolic page 0 included. UTF, multi-byte, stateful and
// out-of-range numbers, including negatives, get none.
TEST(PlatformCodePage, OnlyPlainSingleBytePagesGetATable) {
    struct Row {
        int page;
        bool table;
    };
    const Row rows[] = {{437, true},    {1252, true},   {1258, true},   {874, true},    {37, true},
                        {0, true},      {65001, false}, {932, false},   {936, false},   {1200, false},
                        {65000, false}, {50220, false}, {12000, false}, {24, false},    {-5, false}};
    for (const Row& r : rows) EXPECT_EQ(PlatformCodePage::HasByteTable(r.page), r.table) << r.page;
}

// These pages have no table, so their results come from direct conversion. Characters the page
// lacks still become 0x3F.
TEST(PlatformCodePage, MultiByteAndStatefulPagesConvertDirectly) {
    EXPECT_EQ(Encode(65001, u"\u00E9"), (Bytes{0xC3, 0xA9}));
    EXPECT_EQ(Encode(949, u"\uAC00\uAC01"), (Bytes{0xB0, 0xA1, 0xB0, 0xA2}));
    EXPECT_EQ(Encode(932, u"a\u20AC"), (Bytes{'a', 0x3F}));  // Shift-JIS has no euro sign
    EXPECT_EQ(Encode(1200, u"A"), (Bytes{'A', 0x00}));       // UTF-16LE keeps its zero bytes
}

// A null input, a zero or negative length, or a null out pointer each return 0 and leave out
// untouched.
TEST(PlatformCodePage, RefusesBadArguments) {
    const std::u16string text = u"abc";
    char* out = nullptr;
    EXPECT_EQ(PlatformCodePage::Convert(437, nullptr, 3, &out), 0);
    EXPECT_EQ(PlatformCodePage::Convert(437, text.data(), 0, &out), 0);
    EXPECT_EQ(PlatformCodePage::Convert(437, text.data(), -2, &out), 0);
    EXPECT_EQ(PlatformCodePage::Convert(437, text.data(), 3, nullptr), 0);
    EXPECT_EQ(out, nullptr);
}

// The expected bytes come from iconv once, before any thread starts.
TEST(PlatformCodePage, TablesBuiltByManyThreadsAtOnceAgree) {
    // Every thread converts on pages none has used yet in this process, in its own
    // order, so the first uses race; each result must equal direct iconv.
    const std::vector<std::pair<int, const char*>> pages = {
        {437, "CP437"},   {850, "CP850"},   {852, "CP852"},   {866, "CP866"},   {1250, "CP1250"},
        {1251, "CP1251"}, {1253, "CP1253"}, {1254, "CP1254"}, {1257, "CP1257"}, {737, "CP737"}};
    const std::u16string text = u"Gr\u00FC\u00DFe \u0416\u03A9\u0141 \u2592\u20AC 123";
    std::vector<Bytes> expected;
    for (const auto& p : pages) {
        const std::string d = IconvEncode(p.second, text);
        expected.emplace_back(d.begin(), d.end());
    }
    constexpr int kThreads = 8;
    std::vector<std::vector<Bytes>> results(kThreads, std::vector<Bytes>(pages.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (size_t k = 0; k < pages.size(); ++k) {
                // Thread t starts at page t and wraps around. With 8 threads over 10 pages, the
                // first uses of eight different pages overlap.
                const size_t i = (k + static_cast<size_t>(t)) % pages.size();
                // Twenty repetitions mix first-use conversions with conversions on tables that are
                // already built.
                for (int rep = 0; rep < 20; ++rep) results[t][i] = Encode(pages[i].first, text);
            }
        });
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(results[t][i], expected[i]) << pages[i].first;
}

}  // namespace
