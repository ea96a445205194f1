/*
 * Tests XStringA, a byte string that keeps a length and a capacity, always has a readable buffer,
 * and keeps every byte from the length through the terminator at zero. The tests separate text
 * operations, which stop at the first NUL, from byte operations, which use every byte. Most tests
 * build the five-byte kABNulCD with Make and read results back with Bytes, so an embedded NUL is
 * visible in each comparison. Tables of cases check the index clipping, search, split and number
 * conversions. A final group checks the conversion to UTF-16 for several code pages.
 */
#include "foundation/XStringA.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "foundation/XStringAList.h"
#include "platform/CodePage.h"

namespace {

// Bytes copies exactly GetLength bytes, so a NUL inside the content is compared instead of ending
// the string.
std::string Bytes(const XStringA& s) { return std::string(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

// Make goes through the (pointer, length) constructor, the only way these tests put NUL bytes into
// an XStringA.
XStringA Make(const std::string& bytes) { return XStringA(bytes.data(), static_cast<int>(bytes.size())); }

// Every byte from the length up to the capacity, and the terminator, must be zero.
::testing::AssertionResult TailIsZero(const XStringA& s) {
    // The loop stops at index capacity inclusive, so the buffer must hold capacity + 1 bytes, the
    // last one being the terminator.
    for (int i = s.GetLength(); i <= s.GetCapacity(); ++i)
        if (s.GetBuffer()[i] != 0) return ::testing::AssertionFailure() << "byte " << i << " not zero";
    return ::testing::AssertionSuccess();
}

// kABNulCD has a NUL at index 2. Text operations see only "ab", while byte operations see all five
// bytes.
const std::string kABNulCD("ab\0cd", 5);

}  // namespace

TEST(XStringAConstruct, EmptyHasOneZeroByte) {
    XStringA s;
    ASSERT_NE(s.GetBuffer(), nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_EQ(s.GetCharSize(), 1);
    EXPECT_EQ(s.GetBuffer()[0], 0);
}

TEST(XStringAConstruct, NulCharacterCountsAsContent) {
    // The constructor counts a NUL char as one byte of content, yet equality and TextLength treat
    // the string as empty text.
    XStringA s(char(0));
    EXPECT_EQ(s.GetLength(), 1);
    EXPECT_EQ(s.GetCapacity(), 1);
    EXPECT_TRUE(s == "");
    EXPECT_EQ(s.TextLength(), 0);
}

TEST(XStringAConstruct, FromTextBytesAndParts) {
    XStringA nullText(static_cast<const char*>(nullptr));
    EXPECT_EQ(nullText.GetLength(), 0);

    XStringA text("hello");
    EXPECT_EQ(text.GetLength(), 5);
    EXPECT_EQ(text.GetCapacity(), 5);

    XStringA bytes = Make(kABNulCD);
    EXPECT_EQ(bytes.GetLength(), 5);
    EXPECT_EQ(Bytes(bytes), kABNulCD);

    XStringA nullBytes(nullptr, 4);
    EXPECT_EQ(nullBytes.GetLength(), 0);

    // Building from a CString keeps only the text before the first NUL, so "ab\0cd" becomes "ab".
    XStringA fromCString(CString("ab\0cd", 5));
    EXPECT_EQ(Bytes(fromCString), "ab");

    // All bytes of the first part, the text of the second.
    XStringA joined(bytes, "xy");
    EXPECT_EQ(Bytes(joined), kABNulCD + "xy");
    // An XStringA given as the second part is read as text, so only "ab" of kABNulCD follows "x".
    XStringA joined2(XStringA("x"), bytes);
    EXPECT_EQ(Bytes(joined2), "xab");
    XStringA joinedNull(XStringA("x"), static_cast<const char*>(nullptr));
    EXPECT_EQ(Bytes(joinedNull), "x");
}

TEST(XStringAConstruct, CopyIsDeepAndKeepsAllBytes) {
    XStringA a = Make(kABNulCD);
    XStringA b(a);
    EXPECT_EQ(Bytes(b), kABNulCD);
    EXPECT_EQ(b.GetCapacity(), 5);
    // The two buffers differ, so the copy is deep, and upper-casing b leaves a unchanged.
    EXPECT_NE(a.GetBuffer(), b.GetBuffer());
    b.MakeUpper();
    EXPECT_EQ(Bytes(a), kABNulCD);
}

TEST(XStringAConstruct, MoveLeavesSourceEmptyButUsable) {
    XStringA a("moved");
    XStringA b(std::move(a));
    EXPECT_EQ(Bytes(b), "moved");
    // The moved-from string keeps a valid empty buffer, and appending to it works without any
    // reinitialising.
    ASSERT_NE(a.GetBuffer(), nullptr);
    EXPECT_EQ(a.GetLength(), 0);
    a.Append("again");
    EXPECT_EQ(Bytes(a), "again");
    XStringA c;
    c = std::move(b);
    EXPECT_EQ(Bytes(c), "moved");
    EXPECT_EQ(b.GetLength(), 0);
}

TEST(XStringAAssign, ReplacesContent) {
    XStringA s("old text");
    s = "new";
    EXPECT_EQ(Bytes(s), "new");
    // Assignment fits the capacity to the new content: "new" leaves a capacity of 3, not the 8 of
    // "old text".
    EXPECT_EQ(s.GetCapacity(), 3);
    s = static_cast<const char*>(nullptr);
    EXPECT_EQ(s.GetLength(), 0);
    s = 'x';
    EXPECT_EQ(Bytes(s), "x");
    s = CString("cs");
    EXPECT_EQ(Bytes(s), "cs");
    s = CString();
    EXPECT_TRUE(s.IsEmpty());
    XStringA bytes = Make(kABNulCD);
    s = bytes;
    EXPECT_EQ(Bytes(s), kABNulCD);
    s = XStringA();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_TRUE(TailIsZero(s));
}

TEST(XStringAAssign, SelfAndOverlappingAssignment) {
    XStringA s("keep");
    const XStringA& same = s;
    s = same;
    EXPECT_EQ(Bytes(s), "keep");
    // The new text lies inside the old buffer.
    XStringA t("prefix-tail");
    // The source points at offset 7 of t's own buffer, so the assignment has to read "tail" before
    // it releases or overwrites the old bytes.
    t = t.GetBuffer() + 7;
    EXPECT_EQ(Bytes(t), "tail");
}

TEST(XStringABuffer, AppendsDoubleTheRoomGrowIsExactAndBothZero) {
    XStringA s;
    s.Append("abc");
    EXPECT_EQ(s.GetCapacity(), 3);  // more than double the room: what is needed
    s.Append("de");
    // Appending 2 bytes at length 3 and capacity 3 doubles the room to 6, which is enough for
    // length 5.
    EXPECT_EQ(s.GetCapacity(), 6);
    EXPECT_TRUE(TailIsZero(s));
    s.Grow(4);
    // Grow(4) at length 5 sizes the room exactly to 5 + 4 = 9 instead of doubling to 12.
    EXPECT_EQ(s.GetCapacity(), 9);
    EXPECT_EQ(s.GetLength(), 5);
    EXPECT_TRUE(TailIsZero(s));
    s.Grow(2);  // room already there
    EXPECT_EQ(s.GetCapacity(), 9);
    s.Append("xy");
    // Length 7 still fits in capacity 9, so no reallocation happens.
    EXPECT_EQ(s.GetCapacity(), 9);
    EXPECT_EQ(Bytes(s), "abcdexy");
}

// A long text built from many appends (a request body arriving in pieces) keeps
// every byte, embedded NULs included, and the room behind it stays zero.
TEST(XStringABuffer, ManyAppendsKeepEveryByte) {
    XStringA s;
    std::string expected;
    for (int i = 0; i < 20000; ++i) {
        // Each step appends 1, 2 or 3 bytes of a letter, a NUL and a byte cycling through 0 to
        // 250, so NULs and high bytes are spread through the whole string.
        const char piece[3] = {static_cast<char>('a' + i % 26), 0, static_cast<char>(i % 251)};
        s.AppendBytes(piece, 1 + i % 3);
        expected.append(piece, static_cast<size_t>(1 + i % 3));
    }
    EXPECT_EQ(s.GetLength(), static_cast<int>(expected.size()));
    // Doubling never asks for more than twice the length, so the capacity stays within twice the
    // final length after 20000 appends.
    EXPECT_LE(s.GetCapacity(), 2 * s.GetLength());
    EXPECT_TRUE(Bytes(s) == expected);
    EXPECT_TRUE(TailIsZero(s));
}

TEST(XStringABuffer, InitClearEmpty) {
    XStringA s;
    // Init(10) sets the room to 10 with length 0 and all 11 bytes zero.
    s.Init(10);
    EXPECT_EQ(s.GetCapacity(), 10);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_TRUE(TailIsZero(s));
    s.Clear(4);  // an empty string is left alone
    EXPECT_EQ(s.GetCapacity(), 10);
    s.Append("abc");
    // Clear(4) on a non-empty string drops the content and resizes the room to exactly 4.
    s.Clear(4);
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_EQ(s.GetCapacity(), 4);
    s.Append("z");
    s.Empty();
    // Empty releases the room completely, but a one-byte zero terminator is still readable.
    EXPECT_EQ(s.GetCapacity(), 0);
    EXPECT_EQ(s.GetBuffer()[0], 0);
}

TEST(XStringABuffer, CopyToNew) {
    XStringA s = Make(kABNulCD);
    char* out = nullptr;
    // CopyToNew returns the length and allocates length + 1 bytes, including the terminator, which
    // the caller frees with delete[].
    ASSERT_EQ(s.CopyToNew(&out), 5);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string(out, 6), kABNulCD + std::string(1, '\0'));
    delete[] out;

    XStringA empty;
    char* untouched = nullptr;
    // An empty string returns 0 and neither allocates nor writes the output pointer.
    EXPECT_EQ(empty.CopyToNew(&untouched), 0);
    EXPECT_EQ(untouched, nullptr);
}

TEST(XStringAAppend, TextVersusBytes) {
    const XStringA withNul = Make(kABNulCD);
    XStringA text("x");
    // Append with an XStringA takes its text ("ab"), while AppendBytes takes all five bytes and
    // returns how many it added.
    text.Append(withNul);
    EXPECT_EQ(Bytes(text), "xab");
    XStringA bytes("x");
    EXPECT_EQ(bytes.AppendBytes(withNul), 5);
    EXPECT_EQ(Bytes(bytes), "x" + kABNulCD);
    EXPECT_EQ(bytes.AppendBytes(XStringA()), 0);

    XStringA s;
    s.Append(static_cast<const char*>(nullptr));
    // A count of zero or a negative count appends nothing, like a null text.
    s.AppendBytes("abc", 0);
    s.AppendBytes("abc", -3);
    EXPECT_TRUE(s.IsEmpty());
    // Appending '\0' adds one byte, as the char constructor does, so the final result begins with
    // a NUL.
    s.Append('\0');
    EXPECT_EQ(s.GetLength(), 1);
    s.Append(CString("cs"));
    s += "+";
    s += XStringA("q");
    EXPECT_EQ(Bytes(s), std::string("\0cs+q", 5));
}

TEST(XStringAAppend, SelfAppend) {
    XStringA s("ab");
    // Each call reads from the string's own buffer: "ab" doubles to "abab", then bytes 1 and 2
    // ("ba") give "ababba", then the whole text doubles to 12 bytes. The source must be read
    // before the buffer grows.
    s.Append(s);
    EXPECT_EQ(Bytes(s), "abab");
    s.AppendBytes(s.GetBuffer() + 1, 2);
    EXPECT_EQ(Bytes(s), "ababba");
    s += s.GetBuffer();
    EXPECT_EQ(Bytes(s), "ababbaababba");
}

TEST(XStringAAppend, Concatenation) {
    const XStringA withNul = Make(kABNulCD);
    // operator+ keeps all bytes of a left XStringA, but a right XStringA or C text adds only text,
    // so "x" + kABNulCD gives "xab".
    EXPECT_EQ(Bytes(withNul + "x"), kABNulCD + "x");
    EXPECT_EQ(Bytes(withNul + static_cast<const char*>(nullptr)), kABNulCD);
    EXPECT_EQ(Bytes(XStringA("x") + withNul), "xab");
    EXPECT_EQ(Bytes("pre-" + withNul), "pre-ab");
}

TEST(XStringAExtract, Table) {
    struct Case {
        const char* what;
        XStringA result;
        std::string expected;
    };
    const XStringA s("abcdef");
    const XStringA abc("abc");
    const XStringA wxyz("wxyz");
    const XStringA empty;
    // Mid(start, count) treats count 0 as the rest of the string, a negative count as nothing, and
    // clips an overlong count. Left and Right clip to the length. Substring(begin, end) excludes
    // end and treats -1 as the end, and end <= begin or begin at the length gives an empty result.
    const Case cases[] = {
        {"Mid(2,0)", s.Mid(2, 0), "cdef"},
        {"Mid(6,1)", s.Mid(6, 1), ""},
        {"Mid(4,10)", s.Mid(4, 10), "ef"},
        {"Mid(0,-1)", s.Mid(0, -1), ""},
        {"Mid(1,2)", s.Mid(1, 2), "bc"},
        {"Mid on empty", empty.Mid(0, 1), ""},
        {"Left(2)", s.Left(2), "ab"},
        {"Left(0)", s.Left(0), ""},
        {"Left(-1)", s.Left(-1), ""},
        {"Left(10)", abc.Left(10), "abc"},
        {"Right(2)", s.Right(2), "ef"},
        {"Right(10)", abc.Right(10), "abc"},
        {"Right(0)", s.Right(0), ""},
        {"Substring(1,-1)", wxyz.Substring(1, -1), "xyz"},
        {"Substring(3,2)", wxyz.Substring(3, 2), ""},
        {"Substring(1,3)", wxyz.Substring(1, 3), "xy"},
        {"Substring(2,99)", wxyz.Substring(2, 99), "yz"},
        {"Substring(4,5)", wxyz.Substring(4, 5), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Bytes(c.result), c.expected) << c.what;
}

TEST(XStringAExtract, KeepsEmbeddedNul) {
    const XStringA s = Make(kABNulCD);
    // Extraction counts bytes, so slices across index 2 keep the NUL.
    EXPECT_EQ(Bytes(s.Left(5)), kABNulCD);
    EXPECT_EQ(Bytes(s.Mid(1, 3)), std::string("b\0c", 3));
    EXPECT_EQ(Bytes(s.Right(3)), std::string("\0cd", 3));
}

TEST(XStringAModify, Trim) {
    struct Case {
        const char* in;
        const char* both;
        const char* left;
        const char* right;
    };
    // White space here is space, tab, CR, LF, vertical tab and form feed. Each trim shortens the
    // length and must zero the freed bytes behind it.
    const Case cases[] = {
        {" \t\r\n\v\f ", "", "", ""},
        {" a b ", "a b", "a b ", " a b"},
        {"x", "x", "x", "x"},
        {"", "", "", ""},
        {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // high bytes are not white space
    };
    for (const auto& c : cases) {
        XStringA both(c.in), left(c.in), right(c.in);
        both.Trim();
        left.TrimLeft();
        right.TrimRight();
        EXPECT_EQ(Bytes(both), c.both) << '"' << c.in << '"';
        EXPECT_EQ(Bytes(left), c.left) << '"' << c.in << '"';
        EXPECT_EQ(Bytes(right), c.right) << '"' << c.in << '"';
        EXPECT_TRUE(TailIsZero(both));
        EXPECT_TRUE(TailIsZero(left));
        EXPECT_TRUE(TailIsZero(right));
    }
}

TEST(XStringAModify, CaseAndReverse) {
    XStringA s("aZ\xE4-\x7F");
    // Only ASCII letters change case: 0xE4 and 0x7F pass through both conversions unchanged.
    s.MakeUpper();
    EXPECT_EQ(Bytes(s), "AZ\xE4-\x7F");
    s.MakeLower();
    EXPECT_EQ(Bytes(s), "az\xE4-\x7F");
    XStringA r = Make(kABNulCD);
    // MakeReverse swaps all five bytes, so the NUL stays in the middle.
    r.MakeReverse();
    EXPECT_EQ(Bytes(r), std::string("dc\0ba", 5));
}

TEST(XStringAModify, Insert) {
    XStringA s("abc");
    // An index past the length is ignored, while an index equal to the length appends. A null text
    // is also ignored.
    s.Insert(4, 'x');
    EXPECT_EQ(Bytes(s), "abc");
    s.Insert(3, 'x');
    EXPECT_EQ(Bytes(s), "abcx");
    s.Insert(0, '<');
    EXPECT_EQ(Bytes(s), "<abcx");
    s.Insert(1, "12");
    EXPECT_EQ(Bytes(s), "<12abcx");
    s.Insert(99, "no");
    s.Insert(0, static_cast<const char*>(nullptr));
    EXPECT_EQ(Bytes(s), "<12abcx");
    // The inserted text is "cx", read from the string's own buffer at offset 5, and it must be
    // copied before the buffer moves.
    s.Insert(7, s.GetBuffer() + 5);  // own text
    EXPECT_EQ(Bytes(s), "<12abcxcx");
}

TEST(XStringAModify, Delete) {
    XStringA s("abcdef");
    // Delete(index, count) removes one byte by default, does nothing at the length or with count
    // 0, and clips a count past the end.
    s.Delete(6);
    EXPECT_EQ(Bytes(s), "abcdef");
    s.Delete(0);
    EXPECT_EQ(Bytes(s), "bcdef");
    s.Delete(1, 2);
    EXPECT_EQ(Bytes(s), "bef");
    s.Delete(1, 100);
    EXPECT_EQ(Bytes(s), "b");
    EXPECT_TRUE(TailIsZero(s));
    s.Delete(0, 0);
    EXPECT_EQ(Bytes(s), "b");
}

TEST(XStringAModify, Replace) {
    struct Case {
        const char* in;
        const char* from;
        const char* to;
        const char* out;
    };
    // Matches are replaced left to right without overlap, and the search resumes after each
    // inserted text. An empty pattern replaces nothing.
    const Case cases[] = {
        {"aXa", "a", "aa", "aaXaa"},  // replaced text is not searched again
        {"xabyab", "ab", "", "xy"},
        {"one two one", "one", "1", "1 two 1"},
        {"abab", "ab", "cd", "cdcd"},
        {"aaa", "a", "bcd", "bcdbcdbcd"},
        {"abc", "", "x", "abc"},
        {"", "a", "b", ""},
        {"same", "same", "same", "same"},
        {"abc", "zz", "y", "abc"},
        {"tail-x", "x", "xyz", "tail-xyz"},
    };
    for (const auto& c : cases) {
        XStringA s(c.in);
        s.Replace(XStringA(c.from), XStringA(c.to));
        EXPECT_EQ(Bytes(s), c.out) << c.in << " / " << c.from << " -> " << c.to;
        EXPECT_TRUE(TailIsZero(s));
    }
    XStringA self("abc");
    // Using the string as its own pattern matches the whole text once, so the pattern must survive
    // while the string is rewritten.
    self.Replace(self, XStringA("x"));
    EXPECT_EQ(Bytes(self), "x");
}

TEST(XStringACompare, EqualityUsesText) {
    // Equality compares text up to the first NUL, from either side. A null pointer equals an empty
    // string, and a char compares as a one-character text, with '\0' equal to empty.
    XStringA s = Make(kABNulCD);
    EXPECT_TRUE(s == "ab");
    EXPECT_TRUE("ab" == s);
    EXPECT_FALSE(s != "ab");
    EXPECT_TRUE("abc" != s);
    EXPECT_TRUE(s == XStringA("ab"));
    EXPECT_FALSE(s != XStringA("ab"));
    EXPECT_TRUE(XStringA("") == static_cast<const char*>(nullptr));
    EXPECT_FALSE(XStringA("a") != 'a');
    EXPECT_TRUE(XStringA("ab") != 'a');
    EXPECT_FALSE(XStringA() != '\0');
}

TEST(XStringACompare, CompareUsesUnsignedBytes) {
    // Compare returns exactly -1, 0 or 1 and compares bytes as unsigned, so 0xE9 sorts after 'a',
    // and "a" compares greater than null.
    EXPECT_EQ(XStringA("abc").Compare("abc"), 0);
    EXPECT_EQ(XStringA("abc").Compare("abd"), -1);
    EXPECT_EQ(XStringA("abd").Compare("abc"), 1);
    EXPECT_EQ(XStringA("\xE9").Compare("a"), 1);
    EXPECT_EQ(XStringA("").Compare("a"), -1);
    EXPECT_EQ(XStringA("a").Compare(nullptr), 1);
}

TEST(XStringACompare, StartsAndEndsWithUseAllBytes) {
    // StartsWith and EndsWith compare every byte, NULs included. An empty pattern always matches,
    // and a pattern longer than the string never does.
    const XStringA s = Make(kABNulCD);
    EXPECT_TRUE(s.StartsWith(XStringA()));
    EXPECT_TRUE(s.StartsWith(Make(std::string("ab\0c", 4))));
    EXPECT_FALSE(s.StartsWith(XStringA("ac")));
    EXPECT_TRUE(s.EndsWith(Make(std::string("\0cd", 3))));
    EXPECT_TRUE(s.EndsWith(XStringA()));
    EXPECT_FALSE(XStringA("ab").StartsWith(XStringA("abc")));
    EXPECT_FALSE(XStringA("ab").EndsWith(XStringA("xab")));
}

TEST(XStringASearch, Find) {
    struct Case {
        const char* s;
        const char* p;
        int start;
        int expected;
    };
    // Find returns the first match at or after start, or -1. A negative start searches from 0, and
    // an empty or null pattern gives -1. "aab" checks that a partial match at 0 does not skip the
    // match at 1.
    const Case cases[] = {
        {"abcd", "cd", 0, 2}, {"abcd", "de", 0, -1}, {"abcd", "a", 4, -1}, {"abcd", "a", 0, 0},
        {"abab", "ab", 1, 2}, {"", "a", 0, -1},      {"abcd", "", 0, -1},  {"aab", "ab", 0, 1},
        {"abc", "c", -5, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(XStringA(c.s).Find(c.p, c.start), c.expected) << c.s << " " << c.p;
    EXPECT_EQ(XStringA("abc").Find(nullptr, 0), -1);
    EXPECT_EQ(Make(kABNulCD).Find("cd", 0), 3);  // bytes after a NUL are searched
}

TEST(XStringASearch, ReverseFind) {
    // ReverseFind returns where the last match starts: "abab" gives 2, not 0.
    EXPECT_EQ(XStringA("a.b.c").ReverseFind("."), 3);
    EXPECT_EQ(XStringA("abc").ReverseFind("."), -1);
    EXPECT_EQ(XStringA("abab").ReverseFind("ab"), 2);
    EXPECT_EQ(XStringA("").ReverseFind("."), -1);
    EXPECT_EQ(XStringA("a").ReverseFind(nullptr), -1);
}

TEST(XStringASplit, Table) {
    struct Case {
        const char* in;
        const char* separators;
        bool dropEmpty;
        bool keepSeparator;
        std::vector<std::string> tokens;
    };
    // Each byte of separators splits the string. dropEmpty removes empty tokens, and keepSeparator
    // leaves each separator at the end of its token. A trailing separator yields a final empty
    // token, and an empty input yields none.
    const Case cases[] = {
        {"a,,b,", ",", false, false, {"a", "", "b", ""}},
        {"a,,b,", ",", true, false, {"a", "b"}},
        {"a,,b,", ",", false, true, {"a,", ",", "b,", ""}},
        {"a,,b,", ",", true, true, {"a,", "b,"}},
        {"a b;c", " ;", false, false, {"a", "b", "c"}},
        {"abc", "", false, false, {"abc"}},
        {"", ",", false, false, {}},
        {",", ",", false, false, {"", ""}},
    };
    for (const auto& c : cases) {
        XStringAList list = XStringA(c.in).Split(XStringA(c.separators), c.dropEmpty, c.keepSeparator);
        ASSERT_EQ(list.GetCount(), static_cast<int>(c.tokens.size())) << c.in << " " << c.dropEmpty << c.keepSeparator;
        for (int i = 0; i < list.GetCount(); ++i) EXPECT_EQ(Bytes(list.GetAt(i)), c.tokens[i]) << c.in << " #" << i;
    }
}

TEST(XStringASplit, NulSeparatorAndTextTokens) {
    // A separator string holding a NUL splits at NUL bytes too.
    XStringAList list = Make(kABNulCD).Split(Make(std::string(",\0", 2)), false, false);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(Bytes(list.GetAt(0)), "ab");
    EXPECT_EQ(Bytes(list.GetAt(1)), "cd");
}

TEST(XStringAConvert, ToCString) {
    // ToCString stops at the first NUL.
    EXPECT_EQ(Make(kABNulCD).ToCString(), "ab");
    EXPECT_EQ(XStringA().ToCString(), "");
}

TEST(XStringAConvert, ToIntTable) {
    struct Case {
        const char* in;
        int expected;
    };
    // ToInt accepts only an optional leading '-' and digits. Anything else gives -1, including
    // "+5", a space, "1-2" and empty. A lone "-" gives 0, and overflow clamps to INT_MAX or
    // INT_MIN.
    const Case cases[] = {
        {"-12", -12}, {"12a", -1}, {" 12", -1}, {"", -1},      {"-", 0},
        {"0", 0},     {"007", 7},  {"+5", -1},  {"1-2", -1},   {"2147483647", INT_MAX},
        {"99999999999", INT_MAX},  {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases) EXPECT_EQ(XStringA(c.in).ToInt(), c.expected) << '"' << c.in << '"';
    // The literal is split so "\0" and "2" are not read as one octal escape. The NUL is then
    // checked like any other byte, which gives -1.
    EXPECT_EQ(Make(std::string("1\0" "2", 3)).ToInt(), -1);
}

TEST(XStringAConvert, ToUIntTable) {
    struct Case {
        const char* in;
        unsigned expected;
    };
    // Every failure, including empty, "-1", a trailing space and overflow, returns 4294967295, the
    // same value as the valid input "4294967295".
    const Case cases[] = {
        {"4294967295", 4294967295u}, {"-1", 4294967295u}, {"", 4294967295u}, {"0", 0u},
        {"123", 123u},               {"12 ", 4294967295u}, {"4294967296", 4294967295u},
    };
    for (const auto& c : cases) EXPECT_EQ(XStringA(c.in).ToUInt(), c.expected) << '"' << c.in << '"';
}

TEST(XStringAConvert, ToBoolTable) {
    struct Case {
        const char* in;
        bool expected;
    };
    // Only "false" in any letter case or exactly "0" is false. Every other text, empty included,
    // is true.
    const Case cases[] = {{"FALSE", false}, {"false", false}, {"fAlSe", false}, {"0", false},
                          {"00", true},     {"", true},       {"true", true},   {"no", true}};
    for (const auto& c : cases) EXPECT_EQ(XStringA(c.in).ToBool(), c.expected) << '"' << c.in << '"';
}

TEST(XStringAConvert, IsNumericTable) {
    struct Case {
        const char* in;
        bool minus;
        bool dot;
        bool expected;
    };
    // minus allows one leading '-', and dot allows one '.'. Empty text passes, and so do "-" and
    // "." alone when they are allowed.
    const Case cases[] = {
        {"-1.5", true, true, true}, {"1.2.3", true, true, false}, {"", true, true, true},
        {"-", true, false, true},   {"-1", false, false, false},  {"1.5", false, false, false},
        {"123", false, false, true}, {"1-", true, false, false},  {"a", true, true, false},
        {".", false, true, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XStringA(c.in).IsNumeric(c.minus, c.dot), c.expected) << '"' << c.in << '"' << c.minus << c.dot;
}

TEST(XStringAConvert, IsHexStringTable) {
    struct Case {
        const char* in;
        bool expected;
    };
    // In these cases only hex digits and spaces pass, with at least one digit and an even count of
    // digits in total: "1B4" fails with three digits, "a b" passes with two, and a tab fails.
    const Case cases[] = {{"1B 40", true}, {"1B4", false},   {"   ", false}, {"", false},
                          {"1b40", true},  {" 0A ", true},   {"0G", false},  {"1B\t40", false},
                          {"a b", true},   {"ffFF", true}};
    for (const auto& c : cases) EXPECT_EQ(XStringA(c.in).IsHexString(), c.expected) << '"' << c.in << '"';
}

TEST(XStringAConvert, ToWide) {
    XStringA utf8("\xC3\xA9t\xC3\xA9");  // été
    const WCHAR* w = utf8.ToWide(CP_UTF8);
    ASSERT_NE(w, nullptr);
    // The count is UTF-16 units: five UTF-8 bytes give 3.
    EXPECT_EQ(utf8.GetWideLength(), 3);
    EXPECT_EQ(std::u16string(w), u"\u00E9t\u00E9");

    // All bytes are converted, embedded NULs included.
    XStringA withNul = Make(kABNulCD);
    w = withNul.ToWide(CP_UTF8);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w, 5), std::u16string(u"ab\0cd", 5));

    XStringA ansi("\x80");  // euro sign in the default ANSI page
    w = ansi.ToWide(CP_ACP);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], u'\u20AC');

    XStringA empty;
    w = empty.ToWide(CP_UTF8);
    ASSERT_NE(w, nullptr);
    // An empty string still gives a non-null pointer to a single zero unit.
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(empty.GetWideLength(), 0);

    XStringA invalid("\xC3(");  // a cut sequence becomes U+FFFD, the rest is kept
    w = invalid.ToWide(CP_UTF8);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::u16string(w), u"\uFFFD(");
    EXPECT_EQ(invalid.GetWideLength(), 2);
    EXPECT_EQ(XStringA("x").ToWide(12345), nullptr);  // unknown page

    XStringA korean("\xB0\xA1");  // U+AC00 in page 949
    w = korean.ToWide(949);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w[0], u'\uAC00');
}
