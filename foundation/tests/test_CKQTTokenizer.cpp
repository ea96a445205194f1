/*
 * Tests a tokenizer that splits a text at any of a set of separator characters and skips empty
 * fields the way strtok does. NextToken is called until it returns false. GetRemainder gives the
 * text behind the separator that ended the last token.
 */
#include "foundation/CKQTTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Collects tokens until NextToken fails, then checks that the failing call left the token empty.
std::vector<std::string> AllTokens(CKQTTokenizer& t) {
    std::vector<std::string> out;
    XStringA token;
    while (t.NextToken(token)) out.emplace_back(token.c_str());
    EXPECT_TRUE(token.IsEmpty());
    return out;
}

TEST(CKQTTokenizer, TokensFollowStrtokRules) {
    struct Row {
        const char* text;
        const char* separators;
        std::vector<std::string> expected;
    } rows[] = {
        {",,a,,b,", ",", {"a", "b"}},
        {"a", ",", {"a"}},
        {"", ",", {}},
        {",,,", ",", {}},
        {"COM1:9600:8:N", ":", {"COM1", "9600", "8", "N"}},
        {"a;b, c", ";, ", {"a", "b", "c"}},
        {"abc", "", {"abc"}},
    };
    for (const Row& r : rows) {
        CKQTTokenizer t{XStringA(r.text), XStringA(r.separators)};
        EXPECT_EQ(AllTokens(t), r.expected) << '"' << r.text << '"';
    }
}

// Before any token there is no remainder and out is left untouched. After "a", only the one
// separator that ended it is consumed, so the remainder is ",b,".
TEST(CKQTTokenizer, RemainderIsTextBehindTheEndingSeparator) {
    CKQTTokenizer t{XStringA(",,a,,b,"), XStringA(",")};
    XStringA out("unchanged");
    EXPECT_FALSE(t.GetRemainder(out));
    EXPECT_STREQ(out.c_str(), "unchanged");

    XStringA token;
    ASSERT_TRUE(t.NextToken(token));
    EXPECT_STREQ(token.c_str(), "a");
    EXPECT_TRUE(t.GetRemainder(out));
    EXPECT_STREQ(out.c_str(), ",b,");

    ASSERT_TRUE(t.NextToken(token));
    EXPECT_STREQ(token.c_str(), "b");
    EXPECT_FALSE(t.GetRemainder(out));  // the final "," was consumed: nothing left
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_FALSE(t.NextToken(token));
    EXPECT_FALSE(t.NextToken(token));  // and stays at the end
}

TEST(CKQTTokenizer, EmptyTextHasNoTokenAndNoRemainder) {
    CKQTTokenizer t{XStringA(""), XStringA(",")};
    XStringA token("x");
    EXPECT_FALSE(t.NextToken(token));
    EXPECT_TRUE(token.IsEmpty());
    XStringA out;
    EXPECT_FALSE(t.GetRemainder(out));
}

// The text and the separator set are both used only up to their first NUL, so "c" and 'x' are
// never seen.
TEST(CKQTTokenizer, WorksOnTextUpToFirstNul) {
    CKQTTokenizer t{XStringA("a,b\0,c", 6), XStringA(",\0x", 3)};
    EXPECT_EQ(AllTokens(t), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
