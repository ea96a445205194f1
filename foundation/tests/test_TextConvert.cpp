/*
 * Exercises the text conversion helpers: hex text to bytes, the number check, UTF-8 to UTF-16,
 * UTF-16 to a code page, and the copy, resize and free helpers. It then tests the platform
 * code-page layer beneath them: Windows-style call shapes, the pages it opens, the settable ANSI
 * page and concurrent use. Each conversion returns a length and hands back a heap buffer that the
 * matching Free call releases and nulls. An empty or failed result returns 0 and leaves the
 * pointer null, and a filled buffer carries one zero beyond the returned length.
 */
#include "foundation/TextConvert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"

TEST(TextConvert, HexToBytes) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // Hex pairs may be split by spaces or run together, in either letter case; an odd digit count
    // ("1B4") or a non-hex digit ("1G") fails the whole call with 0 instead of returning a partial
    // result.
    const Case cases[] = {
        {"1b 40", std::string("\x1B\x40", 2)},
        {"1B40", std::string("\x1B\x40", 2)},
        {" 00 ff Aa ", std::string("\x00\xFF\xAA", 3)},
        {"1B4", ""},
        {"", ""},
        {"  ", ""},
        {"1G", ""},
    };
    for (const auto& c : cases) {
        unsigned char* out = nullptr;
        const int n = HexToBytes(XStringA(c.text), &out);
        ASSERT_EQ(n, static_cast<int>(c.bytes.size())) << c.text;
        // A zero count must come with a null pointer, so there is nothing to free.
        if (n == 0) {
            EXPECT_EQ(out, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.bytes) << c.text;
        EXPECT_EQ(out[n], 0);  // one zero byte beyond the result
        // FreeBuffer takes the length along with the pointer and nulls the caller's pointer.
        FreeBuffer(n, &out);
        EXPECT_EQ(out, nullptr);
    }
}

// HexToByte takes exactly one two-digit byte, surrounding spaces allowed; four digits, one digit
// or empty text return 0 and leave the output as it was (b stays 7), and a null output pointer
// also returns 0.
TEST(TextConvert, HexToByte) {
    unsigned char b = 0;
    EXPECT_EQ(HexToByte(XStringA("4F"), &b), 1);
    EXPECT_EQ(b, 0x4F);
    EXPECT_EQ(HexToByte(XStringA(" a0 "), &b), 1);
    EXPECT_EQ(b, 0xA0);
    b = 7;
    EXPECT_EQ(HexToByte(XStringA("4F4F"), &b), 0);
    EXPECT_EQ(HexToByte(XStringA("4"), &b), 0);
    EXPECT_EQ(HexToByte(XStringA(""), &b), 0);
    EXPECT_EQ(b, 7);
    EXPECT_EQ(HexToByte(XStringA("4F"), nullptr), 0);
}

TEST(TextConvert, IsNumber) {
    struct Case {
        const char* text;
        bool expected;
    };
    // Only an optional leading minus followed by digits passes; the empty string and a lone "-"
    // pass too, while a plus sign, a decimal point, a trailing minus or a leading space fail.
    const Case cases[] = {{"-12", true}, {"", true},     {"-", true},   {"+12", false},
                          {"1.5", false}, {"12-", false}, {"0042", true}, {" 1", false}};
    for (const auto& c : cases) EXPECT_EQ(IsNumber(XStringA(c.text)), c.expected) << '"' << c.text << '"';
}

TEST(TextConvert, Utf8ToUnicode) {
    WCHAR* out = nullptr;
    // The result counts UTF-16 units without the terminator, so the character outside the basic
    // plane below counts as 2.
    ASSERT_EQ(Utf8ToUnicode("\xC3\xA9", &out), 1);
    EXPECT_EQ(out[0], u'\u00E9');
    EXPECT_EQ(out[1], 0);
    FreeWideString(&out);
    EXPECT_EQ(out, nullptr);

    ASSERT_EQ(Utf8ToUnicode("\xF0\x9F\x98\x80", &out), 2);  // one surrogate pair
    EXPECT_EQ(std::u16string(out), u"\U0001F600");
    FreeWideString(&out);

    // Empty and null input both return 0 without allocating.
    EXPECT_EQ(Utf8ToUnicode("", &out), 0);
    EXPECT_EQ(Utf8ToUnicode(nullptr, &out), 0);
    EXPECT_EQ(out, nullptr);

    // A bad byte from a web page becomes U+FFFD, as on Windows, instead of losing the
    // whole text.
    ASSERT_EQ(Utf8ToUnicode("\xC3", &out), 1);  // cut sequence
    EXPECT_EQ(std::u16string(out), u"\uFFFD");
    FreeWideString(&out);
    ASSERT_EQ(Utf8ToUnicode("a\xFF" "b", &out), 3);  // invalid byte
    EXPECT_EQ(std::u16string(out), u"a\uFFFDb");
    FreeWideString(&out);
}

TEST(TextConvert, UnicodeToMultiByte) {
    struct Case {
        std::u16string text;
        UINT page;
        std::string bytes;
    };
    // Characters the page cannot hold each become one "?", a surrogate pair gives a single "?",
    // and a lone surrogate is converted instead of failing the call.
    const Case cases[] = {
        {u"\uD55C\uAE00", 949, "\xC7\xD1\xB1\xDB"},  // two Hangul syllables: 4 bytes
        {u"\u3042", 932, "\x82\xA0"},
        {u"\u4E2D", 936, "\xD6\xD0"},
        {u"\u4E2D", 950, "\xA4\xA4"},
        {u"\u00E9\u20AC", 1252, "\xE9\x80"},
        {u"\u0416", 1251, "\xC6"},
        {u"\u0416", 866, "\x86"},
        {u"\u00C7", 437, "\x80"},
        {u"\u20AC", 858, "\xD5"},
        {u"\u0E01", 874, "\xA1"},
        {u"\u05D0", 862, "\x80"},
        {u"\u0106", 852, "\x8F"},
        {u"\u0106", 1250, "\xC6"},
        {u"\u00E9", 65001, "\xC3\xA9"},
        {std::u16string(u"a\0b", 3), 1252, std::string("a\0b", 3)},  // zeros included
        {u"\uAC00x", 1252, "?x"},                                     // not in the page
        {u"\U0001F600", 1252, "?"},                                   // one "?" per pair
        {std::u16string(1, u'\xD800') + u"x", 1252, "?x"},             // lone surrogate
        {std::u16string(1, u'\xDC00'), 65001, "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        char* out = nullptr;
        // The length is passed explicitly, so embedded zeros are converted rather than ending the
        // text.
        const int n = UnicodeToMultiByte(static_cast<int>(c.text.size()), c.text.data(), &out, c.page);
        ASSERT_EQ(n, static_cast<int>(c.bytes.size())) << "page " << c.page;
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::string(out, n), c.bytes) << "page " << c.page;
        EXPECT_EQ(out[n], 0);
        FreeBuffer(n, &out);
    }
    char* out = nullptr;
    // A zero length, a null source and an unknown page number each return 0 and allocate nothing.
    EXPECT_EQ(UnicodeToMultiByte(0, u"x", &out, 1252), 0);
    EXPECT_EQ(UnicodeToMultiByte(1, nullptr, &out, 1252), 0);
    EXPECT_EQ(UnicodeToMultiByte(1, u"x", &out, 99999), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(TextConvert, CopiesAndFrees) {
    char* out = nullptr;
    // An empty source copies nothing and returns 0, the same as a null one.
    EXPECT_EQ(CopyString("", &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(CopyString(nullptr, &out), 0);
    ASSERT_EQ(CopyString("abc", &out), 3);
    EXPECT_STREQ(out, "abc");

    // ResizeString keeps the contents and only grows; the request for 2 later leaves both the
    // buffer and the text as they are.
    ResizeString(10, &out);
    EXPECT_STREQ(out, "abc");
    std::strcat(out, "defghij");  // room for 10 characters and the terminator
    EXPECT_STREQ(out, "abcdefghij");
    ResizeString(2, &out);  // never cuts the text
    EXPECT_STREQ(out, "abcdefghij");
    FreeString(&out);
    EXPECT_EQ(out, nullptr);
    FreeString(&out);  // a second free does nothing

    WCHAR* wide = nullptr;
    // CopyWideString copies exactly the given count of units, here 2 of "abc", and adds a
    // terminator; a zero count or a null source returns 0.
    EXPECT_EQ(CopyWideString(0, u"abc", &wide), 0);
    EXPECT_EQ(CopyWideString(2, nullptr, &wide), 0);
    EXPECT_EQ(wide, nullptr);
    ASSERT_EQ(CopyWideString(2, u"abc", &wide), 2);
    EXPECT_EQ(std::u16string(wide), u"ab");
    FreeWideString(&wide);
    EXPECT_EQ(wide, nullptr);

    char* buffer = nullptr;
    // Freeing a buffer that is already null just leaves the pointer null.
    FreeBuffer(4, &buffer);
    EXPECT_EQ(buffer, nullptr);
}

TEST(CodePage, WindowsCallShapes) {
    // Size query, then the conversion; -1 takes the terminator along.
    EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, "ab", -1, nullptr, 0), 3);
    WCHAR wide[3] = {1, 1, 1};
    EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, "ab", -1, wide, 3), 3);
    EXPECT_EQ(wide[2], 0);
    EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, "abc", 3, wide, 2), 0);  // too small
    // A zero length and a null source both fail with 0 rather than writing anything.
    EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, "abc", 0, wide, 3), 0);
    EXPECT_EQ(platform::MultiByteToWideChar(CP_UTF8, nullptr, 3, wide, 3), 0);

    bool usedDefault = false;
    char bytes[8];
    // A character missing from the page is replaced by the default and sets usedDefault; the plain
    // ASCII call clears it again, and with -1 the returned 3 includes the terminator.
    EXPECT_EQ(platform::WideCharToMultiByte(1252, u"\uAC00", 1, bytes, sizeof bytes, &usedDefault), 1);
    EXPECT_TRUE(usedDefault);
    EXPECT_EQ(platform::WideCharToMultiByte(1252, u"ab", -1, bytes, sizeof bytes, &usedDefault), 3);
    EXPECT_FALSE(usedDefault);
    EXPECT_STREQ(bytes, "ab");
    // A 2-byte destination cannot hold 3 characters, so the call fails with 0 rather than
    // truncating.
    EXPECT_EQ(platform::WideCharToMultiByte(1252, u"abc", 3, bytes, 2), 0);

    // Invalid multi-byte input fails instead of guessing.
    EXPECT_EQ(platform::MultiByteToWideChar(949, "\xB0", 1, nullptr, 0), 0);
    EXPECT_EQ(platform::MultiByteToWideChar(932, "\x82", 1, nullptr, 0), 0);

    // The unassigned bytes of page 1252 come through as C1 controls, as on Windows.
    WCHAR c1[3] = {};
    EXPECT_EQ(platform::MultiByteToWideChar(1252, "\x81\x80\x9D", 3, c1, 3), 3);
    EXPECT_EQ(std::u16string(c1, 3), u"\u0081\u20AC\u009D");
    // The same byte under page 1253 is not passed through: the call fails with 0.
    EXPECT_EQ(platform::MultiByteToWideChar(1253, "\x81", 1, c1, 3), 0);
}

TEST(CodePage, KnownPagesOpen) {
    // Every listed page, 0 included, must report valid; converting one byte must give one unit,
    // except for page 1200, where the test expects 0.
    const UINT pages[] = {0,    437,  737,  775,  850,  852,  855,  857,  858,  860,  861,  862,  863,
                          864,  865,  866,  869,  874,  932,  936,  949,  950,  1250, 1251, 1252, 1253,
                          1254, 1255, 1256, 1257, 1258, 1200, 20127, 28591, 28605, 54936, 65001};
    for (UINT page : pages) {
        EXPECT_TRUE(platform::IsValidCodePage(page)) << page;
        EXPECT_EQ(platform::MultiByteToWideChar(page, "A", 1, nullptr, 0), page == 1200 ? 0 : 1) << page;
    }
    // A page number outside the known set is reported invalid.
    EXPECT_FALSE(platform::IsValidCodePage(4242));
}

TEST(CodePage, AnsiPageIsASetting) {
    // The ANSI page starts at 1252, and CP_ACP follows whatever SetAnsiCodePage last set; the test
    // puts 1252 back so that later tests see the starting value.
    EXPECT_EQ(platform::GetAnsiCodePage(), 1252u);
    platform::SetAnsiCodePage(1251);
    char b[4] = {};
    EXPECT_EQ(platform::WideCharToMultiByte(CP_ACP, u"\u0416", 1, b, sizeof b), 1);
    EXPECT_EQ(b[0], '\xC6');
    platform::SetAnsiCodePage(1252);
    EXPECT_EQ(platform::WideCharToMultiByte(CP_ACP, u"\u0416", 1, b, sizeof b), 1);
    // Under 1252 the same character has no byte and becomes "?".
    EXPECT_EQ(b[0], '?');
}

TEST(CodePage, ThreadsConvertAtOnce) {
    // Printer workers convert text concurrently; each must get its own state.
    struct Job {
        UINT page;
        std::u16string text;
        std::string bytes;
    };
    // Each thread converts its own page in both directions 500 times; any failed call or mismatch
    // adds to the shared atomic counter, which must stay 0.
    const Job jobs[] = {{949, u"\uD55C\uAE00", "\xC7\xD1\xB1\xDB"},
                        {932, u"\u3042\u3044", "\x82\xA0\x82\xA2"},
                        {1251, u"\u0416\u0416", "\xC6\xC6"},
                        {65001, u"\u00E9", "\xC3\xA9"}};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (const Job& job : jobs)
        threads.emplace_back([&job, &failures] {
            for (int i = 0; i < 500; ++i) {
                std::string out;
                if (!platform::FromUtf16(job.page, job.text.data(), static_cast<int>(job.text.size()), out) ||
                    out != job.bytes)
                    ++failures;
                std::u16string back;
                if (!platform::ToUtf16(job.page, job.bytes.data(), static_cast<int>(job.bytes.size()), back) ||
                    back != job.text)
                    ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}
