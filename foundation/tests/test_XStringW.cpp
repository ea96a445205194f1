/*
 * Tests of XStringW, a string of 16-bit characters whose length and capacity are counted in bytes
 * while GetCount counts characters. The cases cover the empty string, embedded zeros, assignment
 * from itself and from its own buffer, moves, buffer sizing, Format and its bounded number helper,
 * and conversion to multibyte code pages.
 */
#include "foundation/XStringW.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/XStringA.h"

namespace {

// Halves the byte length to get the character count, and passes that count so that embedded zeros
// are kept.
std::u16string Chars(const XStringW& s) {
    return std::u16string(s.GetBuffer(), static_cast<size_t>(s.GetLength() / 2));
}

// Formats into a fresh string each time, so every Format case starts from empty.
template <typename... Args>
std::u16string Fmt(const WCHAR* format, const Args&... args) {
    XStringW s;
    s.Format(format, args...);
    return Chars(s);
}

// Five characters with a zero in the middle; the explicit length is needed because the literal
// alone would stop at the zero.
const std::u16string kWithZero(u"ab\0cd", 5);

}  // namespace

// Even an empty string hands out a readable buffer holding a terminator, with zero capacity.
TEST(XStringW, EmptyAndLengthsInBytes) {
    XStringW empty;
    ASSERT_NE(empty.GetBuffer(), nullptr);
    EXPECT_EQ(empty.GetBuffer()[0], 0);
    EXPECT_EQ(empty.GetLength(), 0);
    EXPECT_EQ(empty.GetCapacity(), 0);
    EXPECT_EQ(empty.GetCharSize(), 2);

    XStringW s;
    s = u"abc";
    // Three characters make 6 bytes, and the capacity of 6 leaves out the terminator.
    EXPECT_EQ(s.GetLength(), 6);
    EXPECT_EQ(s.GetCapacity(), 6);
    EXPECT_EQ(s.GetCount(), 3);
    EXPECT_EQ(s.GetBuffer()[3], 0);
    s.Append(u"de");
    // Appending 2 characters to 3 gives exactly 5 characters, or 10 bytes, with no spare room.
    EXPECT_EQ(s.GetCapacity(), 10);  // exact growth
    EXPECT_EQ(Chars(s), u"abcde");
}

// A copy keeps all 5 characters, while Append of a string stops at its first zero ("xab");
// AppendBytes takes the 10 bytes as they are.
TEST(XStringW, CopyKeepsZerosAppendStopsAtThem) {
    XStringW withZero(kWithZero.data(), 5);
    XStringW copy(withZero);
    EXPECT_EQ(Chars(copy), kWithZero);
    EXPECT_EQ(copy.GetCapacity(), 10);
    XStringW assigned;
    assigned = withZero;
    EXPECT_EQ(Chars(assigned), kWithZero);

    XStringW target(u"x");
    target.Append(withZero);
    EXPECT_EQ(Chars(target), u"xab");
    target.AppendBytes(withZero.GetBuffer(), withZero.GetLength());
    EXPECT_EQ(Chars(target), u"xab" + kWithZero);
}

TEST(XStringW, AssignmentEdgeCases) {
    XStringW s(u"text");
    s = static_cast<const WCHAR*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetBuffer()[0], 0);
    s = u"again";
    const XStringW& same = s;
    s = same;
    EXPECT_EQ(Chars(s), u"again");
    s = XStringW();
    EXPECT_TRUE(s.IsEmpty());
    s = u"prefix-tail";
    // "prefix-" is 7 characters, so the pointer aims at "tail" inside the string's own buffer, and
    // the text must survive being replaced.
    s = s.GetBuffer() + 7;  // text from its own buffer
    EXPECT_EQ(Chars(s), u"tail");
    // The moved-from string is left empty and can still be appended to.
    XStringW moved(std::move(s));
    EXPECT_EQ(Chars(moved), u"tail");
    EXPECT_TRUE(s.IsEmpty());
    s.Append(u"ok");
    EXPECT_EQ(Chars(s), u"ok");
}

TEST(XStringW, BufferOperations) {
    XStringW s;
    // Init counts characters: 4 characters give 8 bytes, and Clear of an empty string keeps them.
    s.Init(4);
    EXPECT_EQ(s.GetCapacity(), 8);
    s.Clear(2);  // empty: untouched
    EXPECT_EQ(s.GetCapacity(), 8);
    s.Append(u"ab");
    // Two characters use 4 bytes, and with 6 more the capacity becomes 10; Clear(1) then shrinks
    // it to one character, or 2 bytes.
    s.Grow(6);
    EXPECT_EQ(s.GetCapacity(), 10);
    s.Clear(1);
    EXPECT_EQ(s.GetCapacity(), 2);
    EXPECT_TRUE(s.IsEmpty());

    XStringW w(kWithZero.data(), 5);
    WCHAR* out = nullptr;
    // Returns the character count and a new array that has a terminator after the 5 characters;
    // the caller frees it with delete[]. An empty string returns 0 and leaves the pointer as it
    // was.
    ASSERT_EQ(w.CopyToNew(&out), 5);
    EXPECT_EQ(std::u16string(out, 6), kWithZero + std::u16string(1, u'\0'));
    delete[] out;
    WCHAR* untouched = nullptr;
    EXPECT_EQ(XStringW().CopyToNew(&untouched), 0);
    EXPECT_EQ(untouched, nullptr);
}

TEST(XStringW, Format) {
    const XStringW name(u"Run");
    const XStringW withZero(kWithZero.data(), 5);
    struct Case {
        std::u16string got;
        std::u16string expected;
    };
    // %@ takes an XStringW, while %s and %S both take wide text; %c keeps the low 16 bits (0x1AC00
    // gives 0xAC00). Width pads %d but not %s. Narrow text, an XStringA, a missing argument and a
    // lone trailing % all give nothing.
    const Case cases[] = {
        {Fmt(u"mismatch char %04x", 0x3A), u"mismatch char 003a"},
        {Fmt(u"%@(%d) : ", name, 12), u"Run(12) : "},
        {Fmt(u"%s|%S", u"\u00E9t\u00E9", u"x"), u"\u00E9t\u00E9|x"},
        {Fmt(u"[%s]", static_cast<const WCHAR*>(nullptr)), u"[]"},
        {Fmt(u"%c", 0x1AC00), u"\uAC00"},  // low 16 bits
        {Fmt(u"%C", u'\u20AC'), u"\u20AC"},
        {Fmt(u"%.1f", 0.5), u"0.5"},
        {Fmt(u"%5d|%5s", 42, u"ab"), u"   42|ab"},
        {Fmt(u"%@", withZero), u"ab"},
        {Fmt(u"[%s]", "narrow"), u"[]"},  // 8-bit text is not wide text
        {Fmt(u"[%@]", XStringA("a")), u"[]"},
        {Fmt(u"[%d]"), u"[]"},
        {Fmt(u"tail%"), u"tail"},
        {Fmt(u"\u4E2D%d\u6587", 1), u"\u4E2D1\u6587"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);

    XStringW zero;
    // A zero character still counts as one character of 2 bytes.
    zero.Format(u"%c", 0);
    EXPECT_EQ(zero.GetLength(), 2);

    XStringW s(u"old");
    s.Format(u"%d", 1);
    // Formatting with the string itself as an argument sees its old value "1", and the capacity
    // afterwards matches the length exactly.
    s.AppendFormat(u"-%@", s);
    EXPECT_EQ(Chars(s), u"1-1");
    EXPECT_EQ(s.GetCapacity(), s.GetLength());
}

TEST(XStringW, FormatNumberBounded) {
    WCHAR buffer[256];
    // Writes into the caller's 256-character buffer and returns the count; a huge double is cut at
    // 255, and %n or a non-ASCII character in the spec gives 0.
    EXPECT_EQ(XStringW::FormatNumber(buffer, u"%03d", 7, 0, false), 3);
    EXPECT_EQ(std::u16string(buffer), u"007");
    EXPECT_EQ(XStringW::FormatNumber(buffer, u"%f", 0, 1e300, true), 255);
    EXPECT_EQ(XStringW::FormatNumber(buffer, u"%n", 1, 0, false), 0);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(XStringW::FormatNumber(buffer, u"%\u0964d", 1, 0, false), 0);
}

TEST(XStringW, ToMultiByte) {
    XStringW text(u"\u00E9\u20AC");
    // Two characters become 5 UTF-8 bytes (2 + 3). A character the ANSI page lacks turns into '?',
    // zeros are kept, and a code page that cannot be used gives null.
    const char* utf8 = text.ToMultiByte(CP_UTF8);
    ASSERT_NE(utf8, nullptr);
    EXPECT_STREQ(utf8, "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(text.GetMultiByteLength(), 5);

    // Characters the ANSI page cannot hold still give a text.
    XStringW hangul(u"A\uAC00");
    const char* ansi = hangul.ToMultiByte(CP_ACP);
    ASSERT_NE(ansi, nullptr);
    EXPECT_STREQ(ansi, "A?");

    XStringW empty;
    const char* none = empty.ToMultiByte(CP_ACP);
    ASSERT_NE(none, nullptr);
    EXPECT_STREQ(none, "");

    XStringW withZero(kWithZero.data(), 5);
    const char* all = withZero.ToMultiByte(1252);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(std::string(all, 5), std::string("ab\0cd", 5));

    EXPECT_EQ(XStringW(u"x").ToMultiByte(4242), nullptr);
}
