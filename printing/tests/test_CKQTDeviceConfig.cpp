// The query builders: the bytes of every query slot for receipt, mobile and label
// printers, the reply parsers, and the card reader's sentinel reply.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "printing/languages/CKQTDeviceConfig.h"

namespace {

std::string Out(const CKQTDeviceLanguage& b)
{
    // The explicit length keeps the NUL bytes that some commands contain.
    return std::string(reinterpret_cast<const char*>(b.GetData()), static_cast<std::size_t>(b.GetLength()));
}

// One query slot with the bytes each builder should append. An empty expected string means that
// builder appends nothing for the slot and returns 0.
struct QueryCase {
    const char* what;
    std::function<int(CKQTDeviceConfig&)> call;
    std::string pos;     // CKqtPosConfig
    std::string mobile;  // CMobileConfig
    std::string label;   // CLabelConfig
};

// Printing only the slot name keeps the lambda and raw bytes out of gtest's messages.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.what; }

// Fifteen characters, so the receipt form's length byte in write1_fifteen is 0x0f.
const std::string kFifteen = "ABCDEFGHIJKLMNO";

class QueryTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryTest, EachBuilderAppendsItsBytes)
{
    const QueryCase& c = GetParam();
    CKqtPosConfig pos;
    CMobileConfig mobile;
    CLabelConfig label;
    // All three builders run the same call, each on a fresh object, and each is checked against
    // its own column.
    const std::pair<CKQTDeviceConfig*, const std::string*> rows[] = {
        {&pos, &c.pos}, {&mobile, &c.mobile}, {&label, &c.label}};
    for (const auto& [builder, expected] : rows) {
        // A byte already in the buffer stays in front: queries append.
        builder->AddByte('#');
        // The return value must equal the number of bytes appended, not the buffer's total length.
        EXPECT_EQ(c.call(*builder), static_cast<int>(expected->size())) << c.what;
        EXPECT_EQ(Out(*builder), "#" + *expected) << c.what;
    }
}

// Receipt and mobile printers share the 0x1d 0x49 queries, while label printers use text lines
// such as "^PI0\r\n". A receipt setting frame is 0x08 0x5e 0x53, the slot 1 to 3, the text length,
// 'R', 'W' or 'E', then a byte that follows the bool argument. The mobile write1 uses that same
// frame when true and 0x1f 0x1f 0x05 0x05 plus the text when false. For write_inquiry all three
// builders write the two numbers as digits, then the second text and CR, then the first text and
// CR.
INSTANTIATE_TEST_SUITE_P(
    Slots, QueryTest,
    ::testing::Values(
        QueryCase{"name", [](CKQTDeviceConfig& b) { return b.AddReadPrinterName(); }, "\x1d\x49\x43", "\x1d\x49\x43",
                  "^PI0\r\n"},
        QueryCase{"firmware", [](CKQTDeviceConfig& b) { return b.AddReadFirmwareVersion(); }, "\x1d\x49\x41",
                  "\x1d\x49\x41", "^PI2\r\n"},
        QueryCase{"maker", [](CKQTDeviceConfig& b) { return b.AddReadManufacturer(); }, "\x1d\x49\x42", "\x1d\x49\x42",
                  ""},
        QueryCase{"font", [](CKQTDeviceConfig& b) { return b.AddReadFontType(); }, "\x1d\x49\x45", "\x1d\x49\x45", ""},
        QueryCase{"read1", [](CKQTDeviceConfig& b) { return b.AddReadSetting1(); },
                  std::string("\x08\x5e\x53\x01\x01\x52\x01", 7), "\x1f\x1f\x06\x05", "^PI5\r\n"},
        QueryCase{"read2", [](CKQTDeviceConfig& b) { return b.AddReadSetting2(); },
                  std::string("\x08\x5e\x53\x02\x01\x52\x01", 7), "", "^PI4\r\n"},
        QueryCase{"read3", [](CKQTDeviceConfig& b) { return b.AddReadSetting3(); },
                  std::string("\x08\x5e\x53\x03\x01\x52\x01", 7), "", ""},
        QueryCase{"write1", [](CKQTDeviceConfig& b) { return b.AddWriteSetting1("AB", true); },
                  std::string("\x08\x5e\x53\x01\x02\x57\x01" "AB", 9), std::string("\x08\x5e\x53\x01\x02\x57\x01" "AB", 9),
                  "\x1b\x1c\x2d" "AB\r\n"},
        QueryCase{"write1_fifteen", [](CKQTDeviceConfig& b) { return b.AddWriteSetting1(kFifteen.c_str(), false); },
                  std::string("\x08\x5e\x53\x01\x0f\x57\x00", 7) + kFifteen, "\x1f\x1f\x05\x05" + kFifteen,
                  "\x1b\x1c\x2d" + kFifteen + "\r\n"},
        QueryCase{"write2", [](CKQTDeviceConfig& b) { return b.AddWriteSetting2("X", false); },
                  std::string("\x08\x5e\x53\x02\x01\x57\x00" "X", 8), "", "\x1b\x1c\x1d" "X\r\n"},
        QueryCase{"write3", [](CKQTDeviceConfig& b) { return b.AddWriteSetting3("X", true); },
                  std::string("\x08\x5e\x53\x03\x01\x57\x01" "X", 8), "", ""},
        QueryCase{"enable1", [](CKQTDeviceConfig& b) { return b.AddEnableSetting1(true); },
                  std::string("\x08\x5e\x53\x01\x00\x45\x01", 7), "", ""},
        QueryCase{"enable3", [](CKQTDeviceConfig& b) { return b.AddEnableSetting3(false); },
                  std::string("\x08\x5e\x53\x03\x00\x45\x00", 7), "", ""},
        QueryCase{"inquiry_d", [](CKQTDeviceConfig& b) { return b.AddInquiryD(); }, "\x1f\x1f\x69" "d",
                  "\x1f\x1f\x69" "d", "\x1f\x1f\x69" "d"},
        QueryCase{"inquiry_c", [](CKQTDeviceConfig& b) { return b.AddInquiryC(); }, "\x1f\x1f\x69" "c",
                  "\x1f\x1f\x69" "c", "\x1f\x1f\x69" "c"},
        QueryCase{"write_inquiry", [](CKQTDeviceConfig& b) { return b.AddWriteInquiry("one", "two", 1, 2); },
                  "\x1f\x1f\x70" "12two\rone\r", "\x1f\x1f\x70" "12two\rone\r", "\x1f\x1f\x70" "12two\rone\r"}),
    [](const auto& info) { return std::string(info.param.what); });

// The text length goes into a single byte. 256 characters are refused and nothing is appended,
// while 255 fits: 7 + 255 bytes with 0xFF at index 4.
TEST(QueryBuilders, WriteSettingRefusesTextsLongerThanItsLengthByte)
{
    CKqtPosConfig pos;
    const std::string longText(256, 'x');
    EXPECT_EQ(pos.AddWriteSetting1(longText.c_str(), true), 0);
    EXPECT_EQ(pos.GetLength(), 0);
    const std::string fits(255, 'x');
    EXPECT_EQ(pos.AddWriteSetting1(fits.c_str(), true), 7 + 255);
    EXPECT_EQ(pos.GetData()[4], 0xFF);
}

TEST(QueryBuilders, ExtendedReadsOfReceiptPrinters)
{
    CKqtPosConfig pos;
    pos.AddReadExtended1();
    pos.AddReadExtended2();
    pos.AddReadExtended3();
    // Three 7-byte frames that differ only in their last byte: 'c', 'f' and 'h'.
    EXPECT_EQ(Out(pos), std::string("\x08\x0e\x53\x23\x1e\x01\x63\x08\x0e\x53\x23\x1e\x01\x66\x08\x0e\x53\x23\x1e\x01\x68", 21));
    // The extended reads leave GetConfigText empty.
    EXPECT_EQ(pos.GetConfigText().GetLength(), 0);
}

TEST(QueryBuilders, ReplyParsers)
{
    CKqtPosConfig pos;
    // The parsers remove CR and LF and then drop a "7B" plus letter prefix. If the letter does not
    // match, the whole text is returned. The numeric parsers give -1 for empty or non-numeric
    // text, yet they also return a real negative value such as -3.
    EXPECT_STREQ(pos.ParseInquiryD("7BdNAME\r\n").c_str(), "NAME");
    EXPECT_STREQ(pos.ParseInquiryM("\r7Bm\nM1\r\n").c_str(), "M1");  // CR and LF go first
    EXPECT_STREQ(pos.ParseInquiryK("7BdKEY").c_str(), "7BdKEY");      // another prefix stays
    EXPECT_EQ(pos.ParseInquiryS("7Bs42\r\n"), 42);
    EXPECT_EQ(pos.ParseInquiryC("7Bc-3"), -3);
    EXPECT_EQ(pos.ParseInquiryC("7Bcx1"), -1);
    EXPECT_EQ(pos.ParseInquiryS(""), -1);
}

TEST(QueryBuilders, CardReaderQueries)
{
    CMobileConfig mobile;
    // The two frames are concatenated, 7 bytes each. The memory switch frame is GS ( E with a
    // little-endian length of 2, then 4 and the switch number. The sentinel frame ends with the
    // ASCII digit of the track.
    mobile.AddReadMemorySwitch(3);
    mobile.AddReadMsrSentinel(2);
    EXPECT_EQ(Out(mobile), std::string("\x1d\x28\x45\x02\x00\x04\x03\x08\x4d\x53\x02\x00\x34\x32", 14));
}

struct SentinelCase {
    const char* what;
    std::string reply;
    int track;
    bool ok;
    std::string start;
    std::string end;
};

void PrintTo(const SentinelCase& c, std::ostream* os) { *os << c.what; }

class SentinelTest : public ::testing::TestWithParam<SentinelCase> {};

TEST_P(SentinelTest, ReplyIsSplitAtTheSeparator)
{
    const SentinelCase& c = GetParam();
    // The buffers have 4 bytes but only 3 are offered as room, so a write into the fourth byte
    // shows up as an overrun. The counts start at -1 so that a count left unset stands out.
    BYTE start[4] = {};
    BYTE end[4] = {};
    int startCount = -1;
    int endCount = -1;
    EXPECT_EQ(CMobileConfig::ParseMsrSentinel(reinterpret_cast<const BYTE*>(c.reply.data()),
                                              static_cast<int>(c.reply.size()), c.track, start, 3, &startCount, end, 3,
                                              &endCount),
              c.ok);
    // The output buffers are checked only when the reply was accepted.
    if (!c.ok) return;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(start), static_cast<std::size_t>(startCount)), c.start);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(end), static_cast<std::size_t>(endCount)), c.end);
    EXPECT_EQ(start[3], 0);  // nothing past the caller's room
    EXPECT_EQ(end[3], 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SentinelTest,
    ::testing::Values(SentinelCase{"plain", std::string("\x37\x81\x31%\x1f?\x00", 7), 1, true, "%", "?"},
                      SentinelCase{"to_the_end", std::string("\x37\x81\x32;;\x1f??"), 2, true, ";;", "??"},
                      SentinelCase{"cut_to_room", std::string("\x37\x81\x33" "ABCDE\x1f" "VWXYZ\x00", 15), 3, true,
                                   "ABC", "VWX"},
                      SentinelCase{"other_track", std::string("\x37\x81\x31%\x1f?", 6), 2, false, "", ""},
                      SentinelCase{"empty_start", std::string("\x37\x81\x31\x1f?", 5), 1, false, "", ""},
                      SentinelCase{"empty_end", std::string("\x37\x81\x31%\x1f\x00", 6), 1, false, "", ""},
                      SentinelCase{"no_separator", std::string("\x37\x81\x31%?"), 1, false, "", ""},
                      SentinelCase{"short", std::string("\x37\x81"), 1, false, "", ""}),
    [](const auto& info) { return std::string(info.param.what); });

}  // namespace
