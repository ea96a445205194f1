/*
 * Tests a JSON reader that repairs a text, parses it into a tree and then answers lookups by
 * member name. Each test parses into a fresh or reused CKQTJson and reads values back through
 * GetString, GetInt, GetType, HasKey, GetMemberNames or FindValue. Together the tests pin down
 * four things: the lookup order (root members first, then depth first through objects, never into
 * arrays), how non-string values render as text joined by a separator, that a failed parse leaves
 * no document behind, and that copies from FindValue stay valid after a later parse. Repair is
 * also checked on its own as a static text-to-text pass.
 */
#include "foundation/CKQTJson.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies the member names into a std::vector so a whole list compares in one EXPECT_EQ and prints
// readably when it fails.
std::vector<std::string> Names(const XStringAList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.emplace_back(list.GetAt(i).c_str());
    return out;
}

// Builds the std::string from the buffer and GetLength rather than from a terminator, so embedded
// NUL bytes and the exact length take part in the comparison.
std::string Str(const XStringA& s) { return std::string(s.GetBuffer(), static_cast<std::size_t>(s.GetLength())); }

// Each row parses a body and reads one member back as text. Raw control characters inside strings
// survive. A backslash that starts no known escape is kept together with the character after it.
// The standard escapes still decode, so a\\b reads back with a single backslash.
TEST(CKQTJson, RepairedBodiesReadBack) {
    struct Row {
        const char* body;
        const char* name;
        const char* expected;
    } rows[] = {
        {"{\"a\":\"x\ny\"}", "a", "x\ny"},                       // raw line feed
        {"{\"a\":\"1\r2\t3\f4\b5\"}", "a", "1\r2\t3\f4\b5"},    // other raw controls
        {R"({"p":"C:\users\a.bmp"})", "p", R"(C:\users\a.bmp)"},  // stray backslashes kept
        {R"({"t":"\u0041"})", "t", R"(\u0041)"},                  // \u reaches the text as is
        {R"({"t":"a\/b"})", "t", R"(a\/b)"},
        {R"({"t":"a\tb"})", "t", "a\tb"},                         // real escapes still work
        {R"({"t":"q\"q","u":1})", "t", "q\"q"},                   // escaped quote does not end it
        {R"({"t":"a\\b"})", "t", R"(a\b)"},
    };
    for (const Row& r : rows) {
        CKQTJson json;
        // ASSERT_TRUE ends the whole test at the first body that fails to parse, since reading a
        // member from it would mean nothing.
        ASSERT_TRUE(json.Parse(r.body)) << r.body;
        EXPECT_EQ(Str(json.GetString(XStringA(r.name))), r.expected) << r.body;
    }
}

// Repair escapes only a line feed that stands inside a string. When a backslash directly precedes
// that line feed, the backslash is doubled and the line feed stays raw, and RejectedTexts shows
// that Parse then refuses the result. A quote as the very first character does not open a string
// for this pass.
TEST(CKQTJson, RepairPass) {
    struct Row {
        const char* in;
        const char* out;
    } rows[] = {
        {"{\"a\":\"x\ny\"}", "{\"a\":\"x\\ny\"}"},
        {"{\n\"a\":1}", "{\n\"a\":1}"},                     // outside strings unchanged
        {"{\"a\":\"\\\ny\"}", "{\"a\":\"\\\\\ny\"}"},       // LF right after a backslash stays raw
        {"{\"a\":\"\x01\"}", "{\"a\":\"\x01\"}"},           // other controls unchanged
        {"\"\n\"", "\"\n\""},                               // the first character never counts
    };
    // Repair is static and works on plain text, so no parsed object is involved.
    for (const Row& r : rows) EXPECT_EQ(Str(CKQTJson::Repair(r.in)), r.out) << r.in;
}

// Each text must fail to parse: empty text, an unclosed object, trailing text, the raw line feed
// that Repair leaves after a backslash, a trailing comma and an incomplete literal. After each
// failure HasKey must find nothing.
TEST(CKQTJson, RejectedTexts) {
    const char* rows[] = {"", "{", "{\"a\":1} x", "{\"a\":\"\\\ny\"}", "{\"a\":1,}", "nul"};
    for (const char* body : rows) {
        CKQTJson json;
        EXPECT_FALSE(json.Parse(body)) << body;
        EXPECT_FALSE(json.HasKey("a")) << body;
    }
    CKQTJson json;
    EXPECT_FALSE(json.Parse(nullptr));
}

// A failed parse empties the object instead of keeping the previous document: "a" disappears and
// GetType gives -1 as for any absent name. The following successful parse then starts from an
// empty tree.
TEST(CKQTJson, FailedParseForgetsThePreviousDocument) {
    CKQTJson json;
    ASSERT_TRUE(json.Parse(R"({"a":1})"));
    EXPECT_FALSE(json.Parse(R"({"a":2)"));
    EXPECT_FALSE(json.HasKey("a"));
    EXPECT_EQ(json.GetType(XStringA("a")), -1);
    ASSERT_TRUE(json.Parse(R"({"b":3})"));
    EXPECT_FALSE(json.HasKey("a"));
    EXPECT_TRUE(json.HasKey("b"));
}

// Wraps one object in depth-1 arrays, so the object sits at level depth; Nested(3) gives
// [[{"k":1}]].
std::string Nested(int depth) {
    return std::string(static_cast<std::size_t>(depth - 1), '[') + "{\"k\":1}" + std::string(static_cast<std::size_t>(depth - 1), ']');
}

// Exactly 64 levels parse and 65 fail. The two long inputs are also unterminated, so the only
// thing they add is that a very deep text returns false instead of crashing.
TEST(CKQTJson, NestingIsLimitedTo64Levels) {
    CKQTJson json;
    EXPECT_TRUE(json.Parse(Nested(64).c_str()));
    EXPECT_FALSE(json.Parse(Nested(65).c_str()));
    // Far deeper input is refused without exhausting the stack.
    std::string deep(200000, '[');
    EXPECT_FALSE(json.Parse(deep.c_str()));
    std::string objects;
    for (int i = 0; i < 100000; ++i) objects += "{\"a\":";
    EXPECT_FALSE(json.Parse(objects.c_str()));
}

// HasKey and GetInt must agree on whether "k" is found, and a found row must give the value from
// the first match in the order the row comments describe.
TEST(CKQTJson, LookupOrder) {
    struct Row {
        const char* body;
        bool found;
        int expected;
    } rows[] = {
        {R"({"x":{"k":1},"k":2})", true, 2},               // root members first
        {R"({"a":{"k":1},"b":{"k":2}})", true, 1},         // then in document order
        {R"({"a":{"x":{"k":1},"k":3}})", true, 1},         // depth first inside an object
        {R"({"a":[{"k":1}]})", false, 0},                  // arrays are never searched
        {R"([{"k":1}])", false, 0},                        // a root array has no members
    };
    for (const Row& r : rows) {
        CKQTJson json;
        ASSERT_TRUE(json.Parse(r.body)) << r.body;
        // The sentinel -99 shows that a found lookup really wrote k.
        int k = -99;
        EXPECT_EQ(json.HasKey("k"), r.found) << r.body;
        EXPECT_EQ(json.GetInt("k", &k), r.found) << r.body;
        if (r.found) {
            EXPECT_EQ(k, r.expected) << r.body;
        }
    }
}

// GetInt succeeds only for an integer that fits a signed 32-bit int. 2147483647 just fits, while
// 4294967295 is too large, 5.0 is a double and "12" is a string. On every failure out keeps its
// 12345 and the call returns false.
TEST(CKQTJson, GetIntOnlyFor32BitIntegers) {
    CKQTJson json;
    ASSERT_TRUE(json.Parse(R"({"i":-7,"n":5.0,"s":"12","u":4294967295,"m":2147483647})"));
    struct Row {
        const char* name;
        bool ok;
        int value;
    } rows[] = {{"i", true, -7}, {"m", true, 2147483647}, {"n", false, 0}, {"s", false, 0}, {"u", false, 0}, {"none", false, 0}};
    for (const Row& r : rows) {
        int out = 12345;
        EXPECT_EQ(json.GetInt(XStringA(r.name), &out), r.ok) << r.name;
        EXPECT_EQ(out, r.ok ? r.value : 12345) << r.name;
    }
}

// GetString renders any value as text. A double gets six decimals, integers up to 4294967295 come
// out in full and 1099511627776 gives an empty text. Null and false come out as their names and an
// object as compact JSON. An array gives each non-empty scalar followed by the separator, so "" in
// "l" leaves no trace. In "nest" the inner array yields x|y| and then gets one more separator of
// its own, giving x|y||z|.
TEST(CKQTJson, ValuesAsText) {
    CKQTJson json;
    ASSERT_TRUE(json.Parse(R"({"n":5.0,"i":-7,"u":4294967295,"big":1099511627776,"l":["a",1,"",true],)"
                           R"("o":{"b":[1,2]},"z":null,"f":false,"e":[],"nest":[["x","y"],"z"]})"));
    struct Row {
        const char* name;
        const char* expected;
    } rows[] = {
        {"n", "5.000000"}, {"i", "-7"}, {"u", "4294967295"}, {"big", ""}, {"l", "a|1|true|"},
        {"o", R"({"b":[1,2]})"}, {"z", "null"}, {"f", "false"}, {"e", ""}, {"nest", "x|y||z|"}, {"absent", ""},
    };
    for (const Row& r : rows) EXPECT_EQ(Str(json.GetString(XStringA(r.name))), r.expected) << r.name;

    // GetObjectString gives text only for an object; "b" is found inside "o", but it is an array,
    // so the result is empty.
    EXPECT_EQ(Str(json.GetObjectString(XStringA("o"))), R"({"b":[1,2]})");
    EXPECT_EQ(Str(json.GetObjectString(XStringA("b"))), "");

    // The separator is kept in the object and used by every later GetString call on it.
    json.SetSeparator(",");
    EXPECT_EQ(Str(json.GetString(XStringA("l"))), "a,1,true,");
}

// GetType gives a fixed code per kind, from 0 for null to 6 for a number, and -1 when the name is
// absent.
TEST(CKQTJson, Types) {
    CKQTJson json;
    ASSERT_TRUE(json.Parse(R"({"z":null,"f":false,"t":true,"o":{},"a":[],"s":"x","n":1})"));
    struct Row {
        const char* name;
        int type;
    } rows[] = {{"z", 0}, {"f", 1}, {"t", 2}, {"o", 3}, {"a", 4}, {"s", 5}, {"n", 6}, {"absent", -1}};
    for (const Row& r : rows) EXPECT_EQ(json.GetType(XStringA(r.name)), r.type) << r.name;
}

// An empty name lists the root members in document order rather than sorted ("b" before "a"). A
// string member, an absent name and a root array each give an empty list.
TEST(CKQTJson, MemberNames) {
    CKQTJson json;
    ASSERT_TRUE(json.Parse(R"({"b":1,"a":2,"functions":{"func0":{},"func1":{}},"s":"x"})"));
    EXPECT_EQ(Names(json.GetMemberNames(XStringA(""))), (std::vector<std::string>{"b", "a", "functions", "s"}));
    EXPECT_EQ(Names(json.GetMemberNames(XStringA("functions"))), (std::vector<std::string>{"func0", "func1"}));
    EXPECT_EQ(json.GetMemberNames(XStringA("s")).GetCount(), 0);
    EXPECT_EQ(json.GetMemberNames(XStringA("absent")).GetCount(), 0);

    CKQTJson array;
    ASSERT_TRUE(array.Parse("[1]"));
    EXPECT_EQ(array.GetMemberNames(XStringA("")).GetCount(), 0);
}

// FindValue copies the first match into a Value the caller owns, so it can be indexed on its own.
// FindValueIn searches inside a given Value; a null out pointer only reports whether the name is
// present, and a Value that is not an object finds nothing. ConvertString renders a Value the same
// way GetString renders a member.
TEST(CKQTJson, FindValueMakesADeepCopy) {
    CKQTJson json;
    ASSERT_TRUE(json.Parse(R"({"functions":{"func0":{"printText":["hello\n",0,0,false]}}})"));
    CKQTJson::Value v;
    ASSERT_TRUE(json.FindValue(v, "printText"));
    ASSERT_TRUE(v.IsArray());
    ASSERT_EQ(v.Size(), 4u);
    EXPECT_STREQ(v[0].GetString(), "hello\n");
    EXPECT_FALSE(json.FindValue(v, "absent"));

    CKQTJson::Value f;
    ASSERT_TRUE(json.FindValue(f, "func0"));
    EXPECT_TRUE(json.FindValueIn(f, "printText", nullptr));
    CKQTJson::Value inner;
    EXPECT_TRUE(json.FindValueIn(f, "printText", &inner));
    EXPECT_EQ(Str(json.ConvertString(inner)), "hello\n|0|0|false|");
    EXPECT_FALSE(json.FindValueIn(inner, "x", nullptr));  // not an object
}

// Far more than the tree's first block holds: every member reads back, and a copy
// handed out before a later parse on the same object stays intact.
TEST(CKQTJson, LargeDocumentsAndCopiesThatOutliveAParse) {
    // Builds 5000 members, each an array holding a string and its index (for example "k7":["value
    // 7",7]), then a 100000-byte string, so the tree must grow well past its initial size.
    std::string text = "{";
    for (int i = 0; i < 5000; ++i) {
        if (i) text += ",";
        text += "\"k" + std::to_string(i) + "\":[\"value " + std::to_string(i) + "\"," + std::to_string(i) + "]";
    }
    text += ",\"big\":\"" + std::string(100000, 'b') + "\"}";
    CKQTJson json;
    ASSERT_TRUE(json.Parse(text.c_str()));
    EXPECT_EQ(Str(json.GetString("k0")), "value 0|0|");
    EXPECT_EQ(Str(json.GetString("k4999")), "value 4999|4999|");
    EXPECT_EQ(json.GetString("big").GetLength(), 100000);
    CKQTJson::Value kept;
    ASSERT_TRUE(json.FindValue(kept, "k2500"));

    ASSERT_TRUE(json.Parse(R"({"small":1})"));
    int small = 0;
    EXPECT_TRUE(json.GetInt("small", &small));
    EXPECT_EQ(small, 1);
    // k0 being gone shows the tree was replaced, so the reads of kept below touch data that the
    // new parse did not rebuild.
    EXPECT_FALSE(json.HasKey("k0"));
    ASSERT_TRUE(kept.IsArray());
    EXPECT_STREQ(kept[0].GetString(), "value 2500");
    EXPECT_EQ(kept[1].GetInt(), 2500);
}

}  // namespace
