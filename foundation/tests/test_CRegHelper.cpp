/*
 * Tests registry reads that are served from a registry.ini file in a temporary program folder. A
 * section name is a key path and each entry is a value; a prefix on the value text (dword:,
 * qword:, hex:, multi_sz:) picks its type, and plain or quoted text is a string. The fixture
 * writes the file before each test. The tests then read it through GetValueType, GetValue and the
 * typed wrappers, checking the type, the text form, the number, the byte buffer and the fallback
 * for missing or unparsable values.
 */
#include "foundation/CRegHelper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/TempProgramFolder.h"

namespace {

// Must match the fixture's section name exactly; a lookup that differs only in case finds nothing.
constexpr const char* kKey = "SOFTWARE\\Vorel\\Test";

class CRegHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Written with CRLF line ends and a leading ';' comment line, so both have to be skipped
        // or stripped when the file is read.
        folder.WriteFile("registry.ini",
                         "; stands in for HKEY_LOCAL_MACHINE\r\n"
                         "[SOFTWARE\\Vorel\\Test]\r\n"
                         "Text=plain text\r\n"
                         "Quoted=\"two words\"\r\n"
                         "Explicit=sz:dword:7\r\n"
                         "Empty=\r\n"
                         "Multi=multi_sz:a||b\r\n"
                         "MultiQuoted=\"multi_sz:one two|three\"\r\n"
                         "MultiEmpty=multi_sz:\r\n"
                         "Dword=dword:4294967295\r\n"
                         "DwordHex=dword:0x1F\r\n"
                         "Qword=qword:0x100000005\r\n"
                         "Binary=hex:01,02, ff 7F\r\n"
                         "BinaryEmpty=hex:\r\n"
                         "BadDword=dword:12x\r\n"
                         "BigDword=dword:4294967296\r\n"
                         "BadHex=hex:0\r\n"
                         "[Other]\r\n"
                         "Text=other\r\n");
    }
    TempProgramFolder folder;
};

// For each value, GetValueType and GetValue must report the same type. GetValue writes number only
// for DWORD and QWORD and leaves 12345 otherwise. The text holds a multi-string as its entries
// each followed by a line feed, with empty entries dropped, and a number in decimal, so 0x1F reads
// as "31". A binary value gives empty text. Text that does not parse, such as dword:12x,
// dword:4294967296 or hex:0, reads as REG_NONE.
TEST_F(CRegHelperTest, TypesAndTexts) {
    const struct {
        const char* name;
        DWORD type;
        const char* text;
        DWORD number;  // for the numeric types
    } cases[] = {
        {"Text", REG_SZ, "plain text", 0},
        {"Quoted", REG_SZ, "two words", 0},
        {"Explicit", REG_SZ, "dword:7", 0},
        {"Empty", REG_SZ, "", 0},
        {"Multi", REG_MULTI_SZ, "a\nb\n", 0},  // the empty string is left out
        {"MultiQuoted", REG_MULTI_SZ, "one two\nthree\n", 0},
        {"MultiEmpty", REG_MULTI_SZ, "", 0},
        {"Dword", REG_DWORD, "4294967295", 4294967295u},
        {"DwordHex", REG_DWORD, "31", 31},
        {"Qword", REG_QWORD, "5", 5},  // low 32 bits
        {"Binary", REG_BINARY, "", 0},
        {"Missing", REG_NONE, "", 0},
        {"BadDword", REG_NONE, "", 0},  // a text that does not parse reads as absent
        {"BigDword", REG_NONE, "", 0},
        {"BadHex", REG_NONE, "", 0},
        {"text", REG_NONE, "", 0},  // names are compared exactly
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CRegHelper::GetValueType(kKey, c.name, false), c.type);
        XStringA text;
        DWORD number = 12345;
        EXPECT_EQ(CRegHelper::GetValue(kKey, nullptr, c.name, text, &number, nullptr, true), c.type);
        EXPECT_STREQ(text.c_str(), c.text);
        if (c.type == REG_DWORD || c.type == REG_QWORD) EXPECT_EQ(number, c.number);
        else EXPECT_EQ(number, 12345u);
    }
    EXPECT_STREQ(CRegHelper::GetStringValue("Other", "Text").c_str(), "other");
}

// An unknown section, a section that differs only in case, or a deleted file each give type 0 and
// leave text unchanged; GetStringValue then gives "".
TEST_F(CRegHelperTest, MissingKeyOrFileGivesZero) {
    XStringA text = "unchanged";
    EXPECT_EQ(CRegHelper::GetValueType("SOFTWARE\\Nope", "Text", false), 0u);
    EXPECT_EQ(CRegHelper::GetValue("SOFTWARE\\Nope", nullptr, "Text", text, nullptr, nullptr, false), 0u);
    EXPECT_EQ(CRegHelper::GetValueType("software\\vorel\\test", "Text", false), 0u);
    EXPECT_STREQ(text.c_str(), "unchanged");
    std::remove(folder.Path("registry.ini").c_str());
    EXPECT_EQ(CRegHelper::GetValueType(kKey, "Text", false), 0u);
    EXPECT_STREQ(CRegHelper::GetStringValue(kKey, "Text").c_str(), "");
}

// GetStringValue gives text only for string types, so a DWORD gives "", and the overload with true
// first returns a multi-string. ReadString returns false and leaves out untouched for a non-string
// or missing value. GetDwordValue takes a DWORD, and in the call with true as the last argument it
// takes a QWORD's low 32 bits; on failure number stays 99.
TEST_F(CRegHelperTest, TypedWrappers) {
    EXPECT_STREQ(CRegHelper::GetStringValue(kKey, "Text").c_str(), "plain text");
    EXPECT_STREQ(CRegHelper::GetStringValue(true, kKey, "Multi").c_str(), "a\nb\n");
    EXPECT_STREQ(CRegHelper::GetStringValue(kKey, "Dword").c_str(), "");

    XStringA out = "unchanged";
    EXPECT_FALSE(CRegHelper::ReadString(kKey, "Dword", out));
    EXPECT_FALSE(CRegHelper::ReadString(kKey, "Missing", out));
    EXPECT_STREQ(out.c_str(), "unchanged");
    EXPECT_TRUE(CRegHelper::ReadString(kKey, "Quoted", out));
    EXPECT_STREQ(out.c_str(), "two words");

    int number = 99;
    EXPECT_FALSE(CRegHelper::GetDwordValue(kKey, "Text", number, false));
    EXPECT_FALSE(CRegHelper::GetDwordValue(kKey, "Binary", number, false));
    EXPECT_FALSE(CRegHelper::GetDwordValue(kKey, "Missing", number, false));
    EXPECT_EQ(number, 99);
    EXPECT_TRUE(CRegHelper::GetDwordValue(kKey, "DwordHex", number, false));
    EXPECT_EQ(number, 31);
    EXPECT_TRUE(CRegHelper::GetDwordValue(kKey, "Qword", number, true));
    EXPECT_EQ(number, 5);
    EXPECT_TRUE(CRegHelper::GetDwordValue(kKey, "Dword", number, false));
    EXPECT_EQ(number, -1);  // 0xFFFFFFFF in a signed int
}

TEST_F(CRegHelperTest, BinaryValues) {
    // The two-call pattern: length first, then the bytes.
    XStringA text;
    // With no buffer, the call only stores the value's length, 4, in size. The second call copies
    // the bytes, and data[4] stays 0xEE, showing that nothing past the value is written.
    DWORD size = 0;
    EXPECT_EQ(CRegHelper::GetValue(kKey, nullptr, "Binary", text, nullptr, &size, false), REG_BINARY);
    EXPECT_EQ(size, 4u);
    unsigned char data[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(CRegHelper::GetValue(kKey, data, "Binary", text, nullptr, &size, false), REG_BINARY);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), std::string("\x01\x02\xff\x7f\xee", 5));

    // A buffer smaller than the value is not overrun.
    unsigned char small[3] = {0, 0, 0xEE};
    // With size set to 2, only two bytes are copied and small[2] stays 0xEE. size comes back as
    // the full 4, so the caller can retry with enough room.
    size = 2;
    EXPECT_EQ(CRegHelper::GetValue(kKey, small, "Binary", text, nullptr, &size, false), REG_BINARY);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(small[0], 0x01);
    EXPECT_EQ(small[1], 0x02);
    EXPECT_EQ(small[2], 0xEE);

    // GetBinaryValue hands the caller a buffer one byte longer than the value, ending in a zero.
    // The caller owns it and frees it with delete[] through the unique_ptr.
    unsigned char* bytes = nullptr;
    int length = 0;
    ASSERT_TRUE(CRegHelper::GetBinaryValue(kKey, "Binary", &bytes, length, false));
    std::unique_ptr<unsigned char[]> owned(bytes);
    ASSERT_EQ(length, 4);
    EXPECT_EQ(bytes[3], 0x7F);
    EXPECT_EQ(bytes[4], 0);  // zero-terminated

    // bytes is preset to a non-null dummy, so the check proves that an empty value sets it to
    // null. A string value or a missing key then gives false.
    bytes = reinterpret_cast<unsigned char*>(1);
    ASSERT_TRUE(CRegHelper::GetBinaryValue(kKey, "BinaryEmpty", &bytes, length));
    EXPECT_EQ(length, 0);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_FALSE(CRegHelper::GetBinaryValue(kKey, "Text", &bytes, length));
    EXPECT_FALSE(CRegHelper::GetBinaryValue("SOFTWARE\\Nope", "Binary", &bytes, length));
}

}  // namespace
