#include "charsets/CKQTCharacterset.h"

#include <gtest/gtest.h>

#include <cstring>

#include "charsets/tests/CharsetTesting.h"
#include "platform/CodePage.h"

using namespace charset_testing;

namespace {

// A small table-driven converter: ASCII, a character on two bytes and an extra pair
// that the table overrides.
class SampleTable : public CKQTCharacterset {
public:
    void InitTable() override {
        AddPair(u'\u00E9', 0x90);  // replaced below by the table's 0xE9
        AddPair(u'\u00FC', 0x91);  // stays
        WCHAR table[256];
        for (int b = 0; b < 256; ++b) table[b] = b < 0x80 ? static_cast<WCHAR>(b) : kNoChar;
        table[0xA0] = u'\u2500';
        table[0xB0] = u'\u2500';  // on two bytes: 0xB0 is written
        table[0xE9] = u'\u00E9';
        BuildTable(table);
    }
    int ConvertUni2Codepage() override { return ConvertByTable(); }
};

Bytes RunOn(CKQTCharacterset& c, const std::u16string& text, int codePage = 0) {
    c.SetText(text.data(), static_cast<int>(text.size()));
    c.SetCodePage(codePage);
    const int n = c.ConvertUni2Codepage();
    char* out = nullptr;
    const int copied = c.CopyResult(&out);
    EXPECT_EQ(n, copied);
    EXPECT_EQ(out[copied], 0) << "result not zero-terminated";
    Bytes bytes = ToBytes(out, copied);
    delete[] out;
    return bytes;
}

TEST(CKQTCharacterset, NewObjectStartsEmptyWithTheQuestionMarkDefault) {
    CKQTCharacterset c;
    EXPECT_EQ(c.GetCodePage(), 0);
    EXPECT_EQ(c.GetDefaultChar(), 0x3F);
    EXPECT_EQ(c.GetText(), nullptr);
    EXPECT_EQ(c.GetOutput().GetLength(), 0);
    EXPECT_EQ(c.GetOutput().GetCapacity(), 64);
    EXPECT_EQ(c.GetTableSize(), 0u);
    c.InitTable();  // nothing in the base class
    EXPECT_EQ(c.GetTableSize(), 0u);
}

TEST(CKQTCharacterset, TableFormWritesOneBytePerCodeUnit) {
    struct Row {
        std::u16string text;
        Bytes expected;
    };
    const Row rows[] = {
        {u"abc", {'a', 'b', 'c'}},
        {u"\u2500", {0xB0}},                 // the higher of two bytes
        {u"\u00E9\u00FC", {0xE9, 0x91}},     // table beats the extra pair; the other pair stays
        {u"x\u20ACy", {'x', 0x3F, 'y'}},     // absent character
        {u"\U0001F600", {0x3F, 0x3F}},       // two code units, two default bytes
        {std::u16string(u"a\0b", 3), {'a', 0x00, 'b'}},  // zeros are characters too
    };
    for (const Row& r : rows) {
        SampleTable t;
        t.InitTable();
        EXPECT_EQ(RunOn(t, r.text), r.expected) << r.expected.size();
    }
}

TEST(CKQTCharacterset, TableFormUsesTheDefaultCharacterAndLookup) {
    SampleTable t;
    t.InitTable();
    t.SetDefaultChar('*');
    EXPECT_EQ(RunOn(t, u"\u20ACa"), (Bytes{'*', 'a'}));
    char b = 0;
    EXPECT_TRUE(t.LookupByte(u'\u2500', &b));
    EXPECT_EQ(static_cast<unsigned char>(b), 0xB0);
    EXPECT_FALSE(t.LookupByte(u'\u20AC', &b));
    EXPECT_FALSE(t.LookupByte(CKQTCharacterset::kNoChar, &b));  // the marker itself is never stored
}

TEST(CKQTCharacterset, TableFormWithoutTextLeavesTheOutputEmpty) {
    SampleTable t;
    t.InitTable();
    EXPECT_EQ(t.ConvertByTable(), 0);
    EXPECT_EQ(t.GetOutput().GetLength(), 0);
    char* out = nullptr;
    EXPECT_EQ(t.CopyResult(&out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out[0], 0);
    delete[] out;
}

TEST(CKQTCharacterset, ConvertCodepageReplacesTheOutput) {
    SampleTable t;
    t.InitTable();
    EXPECT_EQ(RunOn(t, u"long text here"), ToBytes("long text here", 14));
    EXPECT_EQ(RunOn(t, u"ab"), (Bytes{'a', 'b'}));  // the second conversion does not append
    EXPECT_EQ(t.GetOutput().GetCapacity(), 2);
    EXPECT_EQ(t.ConvertCodepage(), 2);  // moving the same bytes again changes nothing
    EXPECT_EQ(t.GetOutput().GetLength(), 2);
}

TEST(CKQTCharacterset, PlatformFormConvertsWithTheCodePage) {
    struct Row {
        int codePage;
        std::u16string text;
        Bytes expected;
    };
    const Row rows[] = {
        {437, u"a\u20AC", {0x61, 0x3F}},
        {65001, u"a\u20AC", {0x61, 0xE2, 0x82, 0xAC}},
        {65001, u"\U0001F600", {0xF0, 0x9F, 0x98, 0x80}},
        {1252, u"\u20AC", {0x80}},
        {932, u"\u30A2", {0x83, 0x41}},  // a multi-byte page converts directly
        {37, u"A\u20AC", {0xC1, 0x6F}},  // an EBCDIC page's "?" is 0x6F
        {437, u"\xD800x", {0x3F, 'x'}},  // a lone surrogate is one unconvertible character
        {24, u"abc", {}},                // not a code page: no bytes
        {912, u"abc", {}},
        {-1, u"abc", {}},
        {0x10000 + 437, u"abc", {}},     // must not wrap onto 437
    };
    for (const Row& r : rows) {
        CKQTCharacterset c;
        EXPECT_EQ(RunOn(c, r.text, r.codePage), r.expected) << r.codePage;
    }
}

TEST(CKQTCharacterset, PageZeroIsTheAnsiPageSetting) {
    const UINT saved = platform::GetAnsiCodePage();
    {
        CKQTCharacterset c;
        EXPECT_EQ(RunOn(c, u"\u20AC\u0416", 0), (Bytes{0x80, 0x3F}));  // 1252 unless set
    }
    platform::SetAnsiCodePage(1251);
    {
        CKQTCharacterset c;
        EXPECT_EQ(RunOn(c, u"\u20AC\u0416", 0), (Bytes{0x88, 0xC6}));
    }
    platform::SetAnsiCodePage(saved);
}

TEST(CKQTCharacterset, PlatformFormWithoutTextGivesNothing) {
    CKQTCharacterset c;
    c.SetCodePage(437);
    EXPECT_EQ(c.ConvertUni2Codepage(), 0);
    EXPECT_EQ(c.GetOutput().GetLength(), 0);
}

TEST(CKQTCharacterset, SetTextKeepsACopy) {
    std::u16string text = u"abc";
    CKQTCharacterset c;
    c.SetText(text.data(), 3);
    text[0] = u'z';
    EXPECT_EQ(c.GetText()[0], u'a');
    EXPECT_EQ(c.GetTextLength(), 3);
    c.SetText(nullptr, 5);  // replaces the text by none
    EXPECT_EQ(c.GetText(), nullptr);
    EXPECT_EQ(c.GetTextLength(), 0);
}

TEST(CKQTCharacterset, CopyResultHandsOutAnArrayOneLonger) {
    SampleTable t;
    t.InitTable();
    RunOn(t, u"ab");
    char* out = nullptr;
    ASSERT_EQ(t.CopyResult(&out), 2);
    EXPECT_EQ(std::memcmp(out, "ab\0", 3), 0);
    delete[] out;
    EXPECT_EQ(t.CopyResult(nullptr), 2);  // no address: nothing handed out
}

}  // namespace
