/*
 * Tests XStringA::Format, which replaces the contents, AppendFormat, which adds to them, and the
 * FormatNumber helper. Integer specs take 32-bit values and ignore length modifiers, real specs
 * take doubles, %s, %S and %@ copy text verbatim, and %c writes one byte. A spec whose argument is
 * missing or of the wrong kind writes no text but still uses up that argument. Fmt formats into a
 * fresh string and returns all of its bytes, so a NUL written by %c stays visible.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/XStringA.h"

namespace {

std::string Bytes(const XStringA& s) { return std::string(s.GetBuffer(), static_cast<size_t>(s.GetLength())); }

// The arguments are passed by const reference to Format, so the type each spec receives is the
// type written at the call.
template <typename... Args>
std::string Fmt(const char* format, const Args&... args) {
    XStringA s;
    s.Format(format, args...);
    return Bytes(s);
}

}  // namespace

TEST(XStringFormat, SystemFormats) {
    const XStringA run("Run");
    EXPECT_EQ(Fmt("%02X %02X", 27, 64), "1B 40");
    // %@ takes an XStringA and writes its text.
    EXPECT_EQ(Fmt("%@(%d) : ", run, 12), "Run(12) : ");
    EXPECT_EQ(Fmt("%d", -7), "-7");
    EXPECT_EQ(Fmt("%s", "text"), "text");
    EXPECT_EQ(Fmt("%c", 'A'), "A");
    EXPECT_EQ(Fmt("%02d:%03d", 5, 7), "05:007");
    EXPECT_EQ(Fmt("%02x%04x%08x", 10, 0xBEEF, 1), "0abeef00000001");
    EXPECT_EQ(Fmt("%.1f", 0.5), "0.5");
    EXPECT_EQ(Fmt("plain only"), "plain only");
}

TEST(XStringFormat, NumbersHonourFlagsTextIgnoresThem) {
    struct Case {
        std::string got;
        std::string expected;
    };
    // Width and precision apply only to numbers. Text and chars ignore them: "%5s" gives unpadded
    // "ab", and "%-5.1s" gives all of "abc".
    const Case cases[] = {
        {Fmt("%5s", "ab"), "ab"},
        {Fmt("%-5.1s|", "abc"), "abc|"},
        {Fmt("%5d", 42), "   42"},
        {Fmt("%-5d|", 42), "42   |"},
        {Fmt("%+d", 3), "+3"},
        {Fmt("%#x", 255), "0xff"},
        {Fmt("%o", 8), "10"},
        {Fmt("%5c|", 'z'), "z|"},
        {Fmt("%8.3f", 3.14159), "   3.142"},
        {Fmt("%g", 0.0001), "0.0001"},
        {Fmt("%G", 1e20), "1E+20"},
        {Fmt("%F", 1.5), "1.500000"},
        {Fmt("%i", 9), "9"},
        {Fmt("%S", "wide-or-not"), "wide-or-not"},
        {Fmt("%C", 'q'), "q"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(XStringFormat, IntegersAreThirtyTwoBits) {
    // Length modifiers are dropped; the value is taken as 32 bits whatever they say.
    EXPECT_EQ(Fmt("%u", -1), "4294967295");
    EXPECT_EQ(Fmt("%x", -1), "ffffffff");
    EXPECT_EQ(Fmt("%ld", 5L), "5");
    EXPECT_EQ(Fmt("%lld", 0x100000005LL), "5");
    EXPECT_EQ(Fmt("%I64d", 12LL), "12");
    EXPECT_EQ(Fmt("%5I64d", 12LL), "   12");
    EXPECT_EQ(Fmt("%I32x", 255), "ff");
    EXPECT_EQ(Fmt("%hd", 70000), "70000");
    EXPECT_EQ(Fmt("%lu", 4294967296ULL + 3), "3");
    EXPECT_EQ(Fmt("%d", 2147483648LL), "-2147483648");
    EXPECT_EQ(Fmt("%d", true), "1");
    EXPECT_EQ(Fmt("%lf", 2.5), "2.500000");
}

TEST(XStringFormat, CharAppendsOneByteEvenZero) {
    XStringA s;
    s.Format("%c", 0);
    ASSERT_EQ(s.GetLength(), 1);
    EXPECT_EQ(s.GetBuffer()[0], 0);
    // 0x141 keeps its low byte, 0x41, which is 'A'.
    EXPECT_EQ(Fmt("%c", 0x141), "A");  // low 8 bits
}

TEST(XStringFormat, TextArguments) {
    EXPECT_EQ(Fmt("[%s]", static_cast<const char*>(nullptr)), "[]");
    EXPECT_EQ(Fmt("[%s]", nullptr), "[]");
    const XStringA withNul(std::string("ab\0cd", 5).c_str(), 5);
    EXPECT_EQ(Fmt("%@", withNul), "ab");
    EXPECT_EQ(withNul.GetLength(), 5);  // the argument is untouched
    EXPECT_EQ(std::memcmp(withNul.GetBuffer(), "ab\0cd", 5), 0);
    EXPECT_EQ(Fmt("%s", std::string("std")), "std");
    // Either text spec takes either kind of 8-bit text, and an XStringA still stops at its first
    // NUL.
    EXPECT_EQ(Fmt("%s|%@", withNul, "c-text"), "ab|c-text");  // both take 8-bit text
    char buffer[] = "mutable";
    EXPECT_EQ(Fmt("%s", buffer), "mutable");
}

TEST(XStringFormat, FormatReplacesAppendFormatKeeps) {
    XStringA s("old");
    s.Format("%d", 1);
    EXPECT_EQ(Bytes(s), "1");
    s.AppendFormat("-%d", 2);
    EXPECT_EQ(Bytes(s), "1-2");
    EXPECT_EQ(s.GetCapacity(), s.GetLength());  // exact fit

    XStringA same("self");
    same.Format("[%@]", same);  // the argument is read before the string changes
    EXPECT_EQ(Bytes(same), "[self]");
    same.AppendFormat("%@", same);
    EXPECT_EQ(Bytes(same), "[self][self]");
}

TEST(XStringFormat, OpenSpecificationsAndPercent) {
    EXPECT_EQ(Fmt("abc%"), "abc");
    // A specification still open at the end of the format is dropped along with its width digits.
    EXPECT_EQ(Fmt("abc%5"), "abc");
    EXPECT_EQ(Fmt("100%%"), "100%");
    EXPECT_EQ(Fmt("%5%d", 7), "7");  // a second "%" restarts the specification
    EXPECT_EQ(Fmt("%e%d", 4), "4");  // letters that end nothing are collected, not converted
    EXPECT_EQ(Fmt("x%p|", 4), "x");  // still open at the end: dropped
}

TEST(XStringFormat, MismatchedOrMissingArgumentsGiveNoText) {
    const XStringA name("n");
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {Fmt("[%d]"), "[]"},
        {Fmt("[%d][%d]", 1), "[1][]"},
        {Fmt("[%s]", 5), "[]"},
        {Fmt("[%@]", 5), "[]"},
        {Fmt("[%d]", "text"), "[]"},
        {Fmt("[%d]", name), "[]"},
        {Fmt("[%f]", 3), "[]"},
        {Fmt("[%d]", 2.5), "[]"},
        {Fmt("[%c]", "x"), "[]"},
        {Fmt("[%s]", u"wide"), "[]"},
        {Fmt("[%d][%s]", "a", "b"), "[][b]"},  // a mismatch still consumes its argument
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(XStringFormat, OutsideTextNeverReachesTheCLibrary) {
    // "%n" must not write anywhere and "*" must not read a width from the arguments.
    EXPECT_EQ(Fmt("a%nd", 5), "a5");
    EXPECT_EQ(Fmt("%*d", 5, 9), "5");        // "*" dropped: the 5 is the value, 9 is left over
    // A skipped "*" makes 2 the first argument of %.1f, and an int for a real spec gives no text.
    EXPECT_EQ(Fmt("%.*f", 2, 1.5), "");      // the 2 is not a real: no text
    EXPECT_EQ(Fmt("%s%s%s%s%s%s"), "");      // no arguments: nothing is read
    const char* hostile = "%s%n%x%p";
    EXPECT_EQ(Fmt("%s", hostile), hostile);  // text arguments are copied, not formatted
    XStringA evil(hostile);
    EXPECT_EQ(Fmt("%@", evil), hostile);
}

TEST(XStringFormat, NumberTextIsBounded) {
    // The 300 width is capped, so the text is 255 bytes long.
    EXPECT_EQ(Fmt("%300d", 1).size(), 255u);   // width capped
    // 2 + 253 = 255 bytes, the same limit as the width.
    EXPECT_EQ(Fmt("%.300f", 1.0), "1." + std::string(253, '0'));  // precision capped, text cut
    EXPECT_EQ(Fmt("%f", 1e300).size(), 255u);  // C text cut to the 255-byte buffer
}

TEST(XStringFormat, FormatNumberAcceptsOnlyOneConversion) {
    char buffer[256];
    struct Case {
        const char* spec;
        bool isReal;
        const char* expected;
    };
    const Case cases[] = {
        {"%02X", false, "2A"}, {"%-4d", false, "42  "}, {"%.1f", true, "42.0"}, {"%d", true, ""},
        {"%f", false, ""},     {"%d%d", false, ""},     {"x%d", false, ""},     {"%n", false, ""},
        {"%*d", false, ""},    {"%ld", false, ""},      {"%s", false, ""},      {"%d ", false, ""},
        {"", false, ""},       {"%99999d", false, ""},
    };
    for (const auto& c : cases) {
        const int n = XStringA::FormatNumber(buffer, c.spec, 42, 42.0, c.isReal);
        EXPECT_STREQ(buffer, c.expected) << c.spec;
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected))) << c.spec;
    }
    // A null spec or a null buffer returns 0.
    EXPECT_EQ(XStringA::FormatNumber(buffer, nullptr, 1, 0, false), 0);
    EXPECT_EQ(XStringA::FormatNumber(nullptr, "%d", 1, 0, false), 0);
}

TEST(XStringFormat, NullFormatAppendsNothing) {
    XStringA s("keep");
    // A null format adds nothing and leaves the existing contents as they are.
    s.AppendFormat(nullptr, 1);
    EXPECT_EQ(Bytes(s), "keep");
}
