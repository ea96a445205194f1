/*
 * Checks the factory and the UTF-8 entry that the printer calls with a page number. The factory
 * must pick the class listed for each number and fill the table of table-driven classes; any other
 * number gets the base class, which converts through the platform. The entry must always return a
 * zero-terminated array, also for empty, null or malformed text and for numbers without a page. A
 * last test converts from eight threads at once and requires the single-thread results.
 */
#include "charsets/ConvertToCodepage.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <typeinfo>
#include <vector>

#include "charsets/CKQTArabic.h"
#include "charsets/CKQTFarsi.h"
#include "charsets/CP437.h"
#include "charsets/CP928.h"
#include "charsets/KATAKANA.h"
#include "charsets/Khmer.h"
#include "charsets/TCVN3.h"
#include "charsets/Thai.h"
#include "charsets/VISCII.h"
#include "charsets/tests/CharsetTesting.h"
#include "platform/CodePage.h"

using namespace charset_testing;

namespace {

TEST(CreateCharacterset, EveryNumberGetsTheClassOfTheFactoryTable) {
    struct Row {
        int number;
        const std::type_info& type;
    };
    const Row rows[] = {
        {1, typeid(KATAKANA)},          {23, typeid(Thai42)},         {27, typeid(Farsi)},
        {31, typeid(Thai14)},           {34, typeid(Thai11)},         {35, typeid(Thai18)},
        {39, typeid(Thai16)},           {42, typeid(Khmer)},          {49, typeid(TCVN3)},
        {50, typeid(TCVN3_CAPITAL)},    {51, typeid(VISCII)},         {52, typeid(CP912)},
        {437, typeid(CP437)},           {737, typeid(CP737)},         {775, typeid(CP775)},
        {850, typeid(CP850)},           {852, typeid(CP852)},         {855, typeid(CP855)},
        {857, typeid(CP857)},           {858, typeid(CP858)},         {860, typeid(CP860)},
        {862, typeid(CP862)},           {863, typeid(CP863)},         {864, typeid(Arabic)},
        {865, typeid(CP865)},           {866, typeid(CP866)},         {874, typeid(CP874)},
        {928, typeid(CP928)},           {1250, typeid(Windows1250)},  {1251, typeid(Windows1251)},
        {1252, typeid(Windows1252)},    {1253, typeid(Windows1253)},  {1254, typeid(Windows1254)},
        {1255, typeid(Windows1255)},    {1256, typeid(Arabic)},       {1257, typeid(Windows1257)},
        {1258, typeid(Windows1258)},
        // Any other number: the base class with the platform form.
        {0, typeid(CKQTCharacterset)},  {24, typeid(CKQTCharacterset)}, {912, typeid(CKQTCharacterset)},
        {65001, typeid(CKQTCharacterset)}, {-7, typeid(CKQTCharacterset)},
    };
    for (const Row& r : rows) {
        // The test owns the created object and deletes it at scope end.
        std::unique_ptr<CKQTCharacterset> c(CreateCharacterset(r.number));
        ASSERT_NE(c, nullptr) << r.number;
        // typeid on the dereferenced pointer gives the object's dynamic class, so a subclass does
        // not pass for its base.
        EXPECT_EQ(typeid(*c), r.type) << r.number;
    }
}

TEST(CreateCharacterset, BuildsTheTableOfTableDrivenClassesOnly) {
    // More than 128 table entries means the factory filled the table beyond ASCII before
    // returning.
    for (int number : {1, 23, 31, 34, 35, 39, 42, 49, 50, 51, 52, 928}) {
        std::unique_ptr<CKQTCharacterset> c(CreateCharacterset(number));
        EXPECT_GT(c->GetTableSize(), 128u) << number;
    }
    for (int number : {437, 1252, 24}) {
        std::unique_ptr<CKQTCharacterset> c(CreateCharacterset(number));
        // Platform pages and unknown numbers keep an empty table.
        EXPECT_EQ(c->GetTableSize(), 0u) << number;
    }
}

TEST(ConvertToCodepage, EmptyOrNullTextGivesOneZeroByteForEveryNumber) {
    for (int number : {0, 1, 23, 27, 51, 52, 437, 864, 928, 1256, 1258, 24, 65001, -1}) {
        for (const char* text : {static_cast<const char*>(nullptr), ""}) {
            char* out = nullptr;
            // Null and empty text both return 0 and still hand out an array holding one zero byte,
            // freed with delete[].
            EXPECT_EQ(ConvertToCodepage(text, number, &out), 0) << number;
            ASSERT_NE(out, nullptr) << number;
            EXPECT_EQ(out[0], 0);
            delete[] out;
        }
    }
}

TEST(ConvertToCodepage, NumbersWithoutAPageGiveNoBytes) {
    // -437 is included so a negative number does not end up on page 437.
    for (int number : {24, 912, 99999, -437}) {
        char* out = nullptr;
        EXPECT_EQ(ConvertToCodepage("abc", number, &out), 0) << number;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out[0], 0);
        delete[] out;
    }
}

TEST(ConvertToCodepage, Examples) {
    struct Row {
        int number;
        // u8 literals make the source text UTF-8 whatever the compiler's narrow character set.
        const char8_t* text;
        Bytes expected;
    };
    const Row rows[] = {
        {65001, u8"a\u20AC\U0001F600", {0x61, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}},
        {437, u8"a\u20AC", {0x61, 0x3F}},
        {0, u8"\u20AC\u00E9", {0x80, 0xE9}},  // the ANSI page, 1252 unless set
        {23, u8"\u0E3F", {0x3F}},
        {23, u8"\U0001F600", {0x3F, 0x3F}},
        {858, u8"\u20AC", {0xD5}},
        {52, u8"\u2500\u0104", {0x94, 0xA1}},
        {928, u8"\u20AC\u0386", {0xA4, 0xB6}},
        {1253, u8"\u0386", {0xA2}},
        // Arabic: the word shaped, reversed, closed by a space and a line feed.
        {864, u8"\u0645\u0631\u062D\u0628\u0627", {0xA8, 0xC8, 0xCD, 0xD1, 0xE5, 0x20, 0x0A}},
        {1256, u8"\u0645\u0631\u062D\u0628\u0627", {0xA8, 0xC8, 0xCD, 0xD1, 0xE5, 0x20, 0x0A}},
        // Farsi: beh alef beh shaped and in visual order.
        {27, u8"\u0628\u0627\u0628", {0x92, 0x91, 0x93, 0x0A}},
    };
    // Convert runs the entry and returns the bytes without the terminating zero.
    for (const Row& r : rows) EXPECT_EQ(Convert(r.number, r.text), r.expected) << r.number;
}

TEST(ConvertToCodepage, AnsiPageFollowsItsSetting) {
    const UINT saved = platform::GetAnsiCodePage();
    // Number 0 follows the current ANSI page setting, here 1251, where U+0416 is 0xC6.
    platform::SetAnsiCodePage(1251);
    EXPECT_EQ(Convert(0, u8"\u0416"), Bytes{0xC6});
    // After restoring, the check expects 0x3F, so it relies on the restored page lacking U+0416,
    // as 1252 does.
    platform::SetAnsiCodePage(saved);
    EXPECT_EQ(Convert(0, u8"\u0416"), Bytes{0x3F});
}

TEST(ConvertToCodepage, InvalidUtf8NeverCrashes) {
    for (const char* text : {"\xC3", "\xFF\xFE", "a\xE2\x82", "\xED\xA0\x80"}) {
        for (int number : {437, 23, 51, 65001, 864, 27}) {
            char* out = nullptr;
            // Only survival is checked: an array is handed out, the count is not negative and the
            // byte at the count is zero.
            const int n = ConvertToCodepage(text, number, &out);
            ASSERT_NE(out, nullptr);
            EXPECT_GE(n, 0);
            EXPECT_EQ(out[n], 0);
            delete[] out;
        }
    }
}

TEST(ConvertToCodepage, WithoutAnAddressReturnsTheCountOnly) {
    // Without an address the entry still converts and returns the byte count.
    EXPECT_EQ(ConvertToCodepage("abc", 437, nullptr), 3);
}

TEST(ConvertToCodepage, PrinterThreadsConvertAtOnce) {
    // The printer workers all convert through the entry at the same time, on the
    // same and on different numbers; every result must equal the one-thread result.
    const int numbers[] = {437, 850, 1252, 1255, 1258, 0, 65001, 1, 23, 31, 42, 49, 51, 52, 928, 864, 1256, 27, 24};
    const char* text = reinterpret_cast<const char*>(
        u8"Total 12.50 \u20AC \u00E9\u00FC\u0416 \u0E01\u0E48 \u1EA1\u0103 \u30A2 \u0645\u0631\u062D\u0628\u0627\n\u0628\u0627\u0628");
    std::vector<Bytes> expected;
    // Results from one thread, computed before any worker starts, serve as the reference.
    for (int n : numbers) expected.push_back(Convert(n, text));
    constexpr int kThreads = 8;
    // Each thread counts into its own slot, so no two threads write the same element.
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int rep = 0; rep < 30; ++rep)
                for (size_t i = 0; i < std::size(numbers); ++i) {
                    // Offsetting by the thread index makes threads start on different numbers
                    // while they still meet on the same ones.
                    const size_t k = (i + static_cast<size_t>(t)) % std::size(numbers);
                    if (Convert(numbers[k], text) != expected[k]) ++failures[t];
                }
        });
    // All threads must finish before their failure counts are read.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
