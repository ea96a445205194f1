// One catalogue record: how a member's JSON text becomes its fields, and the name
// helpers the lookups build on.

#include <gtest/gtest.h>

#include <string>

#include "devices/catalogue/CKQTDeviceInfo.h"

namespace {

// Owns the record for the length of one test case.
class Record {
public:
    // Parses at construction, so each case gets a fresh record. The Parse result is kept so a test
    // can assert it before reading any field.
    Record(const char* name, const char* json) { m_ok = m_info.Parse(name, json); }
    bool ok() const { return m_ok; }
    // Access is const only. A test that needs GetJson casts the constness away, because the tests
    // call GetJson only through a non-const reference.
    const CKQTDeviceInfo& operator*() const { return m_info; }
    const CKQTDeviceInfo* operator->() const { return &m_info; }

private:
    CKQTDeviceInfo m_info;
    bool m_ok;
};

// Turns a string into std::string and maps a null c_str to "". This lets an unset string compare
// equal to "" and never builds a std::string from null.
std::string S(const XStringA& s) { return s.c_str() ? s.c_str() : ""; }

// A full label record with every key that Parse reads. The model key is the name argument, kept
// whole with its bar-separated aliases, and never comes from the JSON.
TEST(CKQTDeviceInfoParse, FullLabelRecordFillsEveryField) {
    Record r("DWK-PA410|DWK-PA410E",
             R"({"vendor":"QUENTAR","vid":"1d90","pid":"1a10","detail_type":11,"dpi":203,"inch":4,)"
             R"("width_max":832,"unicode":1,"length_max":25400,"speed_min":2,"speed_max":6,)"
             R"("auto_cutter":1,"rfid":0})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(S(r->m_strVendor), "QUENTAR");
    EXPECT_EQ(S(r->m_strVid), "1d90");
    EXPECT_EQ(S(r->m_strModel), "DWK-PA410|DWK-PA410E");
    EXPECT_EQ(S(r->m_strPid), "1a10");
    EXPECT_EQ(r->m_nDetailType, 11);
    // The printer type is derived from the detail type: this test expects 1 for detail type 11,
    // and the defaults test expects 0 for 0.
    EXPECT_EQ(r->GetPrinterType(), 1);
    EXPECT_EQ(r->m_nDpi, 203);
    EXPECT_EQ(r->m_nInch, 4);
    EXPECT_EQ(r->m_nWidthMax, 832);
    EXPECT_TRUE(r->m_bUnicode);
    EXPECT_EQ(r->m_nLengthMax, 25400);
    EXPECT_EQ(r->m_nSpeedMin, 2);
    EXPECT_EQ(r->m_nSpeedMax, 6);
    EXPECT_TRUE(r->m_bAutoCutter);
    EXPECT_FALSE(r->m_bRfid);
    // No key sets the maximum density. It comes out as 20 both here and in the record with no
    // keys.
    EXPECT_EQ(r->m_nMaxDensity, 20);
}

// With only vendor present, text fields are empty and dpi, inch and width are 0. The print limits
// are -1, so an absent limit differs from an explicit 0, which the integer cases show is kept.
TEST(CKQTDeviceInfoParse, AbsentKeysGiveTheDefaults) {
    Record r("KDY-D240", R"({"vendor":"QUENTAR"})");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(S(r->m_strVid), "");
    EXPECT_EQ(S(r->m_strPid), "");
    EXPECT_EQ(r->m_nDetailType, 0);
    EXPECT_EQ(r->GetPrinterType(), 0);
    EXPECT_EQ(r->m_nDpi, 0);
    EXPECT_EQ(r->m_nInch, 0);
    EXPECT_EQ(r->m_nWidthMax, 0);
    EXPECT_FALSE(r->m_bUnicode);
    EXPECT_EQ(r->m_nLengthMax, -1);
    EXPECT_EQ(r->m_nSpeedMin, -1);
    EXPECT_EQ(r->m_nSpeedMax, -1);
    EXPECT_FALSE(r->m_bAutoCutter);
    EXPECT_FALSE(r->m_bRfid);
    // The RFID ranges hold their built-in defaults even when no rfid key is given.
    EXPECT_EQ(r->m_nRfidWritingPowerDef, 15);
    EXPECT_EQ(r->m_nRfidWritingPowerMin, 0);
    EXPECT_EQ(r->m_nRfidWritingPowerMax, 30);
    EXPECT_EQ(r->m_nRfidTransPosDef, 0);
    EXPECT_EQ(r->m_nRfidTransPosMin, -300);
    EXPECT_EQ(r->m_nRfidTransPosMax, 8000);
    EXPECT_EQ(r->m_nRfidNumOfRetryDef, 3);
    EXPECT_EQ(r->m_nRfidNumOfRetryMin, 0);
    EXPECT_EQ(r->m_nRfidNumOfRetryMax, 10);
    EXPECT_EQ(r->m_nRfidNumOfLabelDef, 2);
    EXPECT_EQ(r->m_nRfidNumOfLabelMin, 0);
    EXPECT_EQ(r->m_nRfidNumOfLabelMax, 5);
    EXPECT_EQ(r->m_nMaxDensity, 20);
}

TEST(CKQTDeviceInfoParse, OnlyAnObjectMakesARecord) {
    // Each text that is not exactly one object fails: empty, a number, a string, an array, null, a
    // cut-off object, and two objects in a row. A new info is made per text so one failure cannot
    // carry state into the next.
    for (const char* text : {"", "12", "\"text\"", "[1,2]", "null", "{\"dpi\":", "{} {}"}) {
        CKQTDeviceInfo info;
        EXPECT_FALSE(info.Parse("X", text)) << "'" << text << "'";
    }
    CKQTDeviceInfo empty;
    // An empty object is enough for success and leaves every field at its default.
    EXPECT_TRUE(empty.Parse("X", "{}"));
}

// Texts and product ids: trimmed, "0000" means none, any JSON type becomes text.
struct TextCase {
    const char* json;
    const char* vendor;
    const char* vid;
    const char* pid;
};

TEST(CKQTDeviceInfoTexts, VendorVidAndPid) {
    // Texts are trimmed. A pid of "0000", also after trimming, becomes empty, but "00000" is kept
    // and letter case is not changed. A non-string value becomes its JSON text, so 4010 gives
    // "4010", true gives "true" and null gives "null", not "".
    const TextCase cases[] = {
        {R"({"vendor":"QUENTAR","vid":"1d90","pid":"0000"})", "QUENTAR", "1d90", ""},
        {R"({"vendor":" QUENTAR ","vid":" 1d90","pid":" 1a2b "})", "QUENTAR", "1d90", "1a2b"},
        {R"({"pid":" 0000 "})", "", "", ""},
        {R"({"pid":"00000"})", "", "", "00000"},
        {R"({"pid":"1A2B"})", "", "", "1A2B"},
        {R"({"pid":4010,"vid":true})", "", "true", "4010"},
        {R"({"vendor":null})", "null", "", ""},
    };
    for (const TextCase& c : cases) {
        // Names the JSON in any failure from this iteration.
        SCOPED_TRACE(c.json);
        Record r("M", c.json);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(S(r->m_strVendor), c.vendor);
        EXPECT_EQ(S(r->m_strVid), c.vid);
        EXPECT_EQ(S(r->m_strPid), c.pid);
    }
}

// Integers: only a JSON integer that fits 32 bits is taken.
struct IntCase {
    const char* json;
    int dpi;
    int lengthMax;
};

TEST(CKQTDeviceInfoInts, OnlyIntegersAreRead) {
    // Quoted numbers, 203.0, true and null leave the defaults 0 and -1. So do 4294967296 and
    // 2147483648, which do not fit 32 bits, while -2147483648 is taken. That value is written as
    // -2147483647 - 1 because 2147483648 alone is not an int literal.
    const IntCase cases[] = {
        {R"({"dpi":203,"length_max":0})", 203, 0},
        {R"({"dpi":"203","length_max":"8000"})", 0, -1},
        {R"({"dpi":203.0,"length_max":8000.5})", 0, -1},
        {R"({"dpi":true,"length_max":null})", 0, -1},
        {R"({"dpi":4294967296,"length_max":2147483648})", 0, -1},
        {R"({"dpi":-1,"length_max":-2147483648})", -1, -2147483647 - 1},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.json);
        Record r("M", c.json);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->m_nDpi, c.dpi);
        EXPECT_EQ(r->m_nLengthMax, c.lengthMax);
    }
}

// Flags: a non-zero integer sets them; a JSON true does not.
struct FlagCase {
    const char* json;
    bool rfid;
    bool cutter;
};

TEST(CKQTDeviceInfoFlags, NonZeroIntegersSetFlags) {
    // Any non-zero integer sets a flag, so 2 and -1 count. True, "1" and 1.0 do not.
    const FlagCase cases[] = {
        {R"({"rfid":1,"auto_cutter":0})", true, false},
        {R"({"rfid":2,"auto_cutter":-1})", true, true},
        {R"({"rfid":true,"auto_cutter":true})", false, false},
        {R"({"rfid":"1","auto_cutter":1.0})", false, false},
    };
    for (const FlagCase& c : cases) {
        SCOPED_TRACE(c.json);
        Record r("M", c.json);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->m_bRfid, c.rfid);
        EXPECT_EQ(r->m_bAutoCutter, c.cutter);
    }
}

TEST(CKQTDeviceInfoParse, RfidRangesAreReadOnlyWhenRfidIsSet) {
    // The ranges text carries the closing brace, so each record below is the rfid flag followed by
    // these same keys.
    const char* ranges =
        R"("rfid_writing_power_def":12,"rfid_writing_power_min":1,"rfid_writing_power_max":29,)"
        R"("rfid_trans_pos_def":5,"rfid_trans_pos_min":-900,"rfid_trans_pos_max":24000,)"
        R"("rfid_num_of_retry_def":4,"rfid_num_of_retry_min":1,"rfid_num_of_retry_max":9,)"
        R"("rfid_num_of_label_def":3,"rfid_num_of_label_min":1,"rfid_num_of_label_max":4})";
    Record on("JF2-89SF", (std::string(R"({"rfid":1,)") + ranges).c_str());
    ASSERT_TRUE(on.ok());
    EXPECT_EQ(on->m_nRfidWritingPowerDef, 12);
    EXPECT_EQ(on->m_nRfidWritingPowerMin, 1);
    EXPECT_EQ(on->m_nRfidWritingPowerMax, 29);
    EXPECT_EQ(on->m_nRfidTransPosDef, 5);
    EXPECT_EQ(on->m_nRfidTransPosMin, -900);
    EXPECT_EQ(on->m_nRfidTransPosMax, 24000);
    EXPECT_EQ(on->m_nRfidNumOfRetryDef, 4);
    EXPECT_EQ(on->m_nRfidNumOfRetryMin, 1);
    EXPECT_EQ(on->m_nRfidNumOfRetryMax, 9);
    EXPECT_EQ(on->m_nRfidNumOfLabelDef, 3);
    EXPECT_EQ(on->m_nRfidNumOfLabelMin, 1);
    EXPECT_EQ(on->m_nRfidNumOfLabelMax, 4);

    // With rfid 0 the same keys are ignored and every range keeps its default.
    Record off("JF2-89S", (std::string(R"({"rfid":0,)") + ranges).c_str());
    ASSERT_TRUE(off.ok());
    EXPECT_EQ(off->m_nRfidWritingPowerDef, 15);
    EXPECT_EQ(off->m_nRfidTransPosMin, -300);
    EXPECT_EQ(off->m_nRfidTransPosMax, 8000);
    EXPECT_EQ(off->m_nRfidNumOfRetryMax, 10);
    EXPECT_EQ(off->m_nRfidNumOfLabelMax, 5);

    // The other spelling of the retry and label counts is not read.
    Record other("PG7-26uF",
                 R"({"rfid":1,"rfid_trans_pos_min":-450,"rfid_label_retry_def":7,"rfid_label_count_max":9})");
    ASSERT_TRUE(other.ok());
    // With rfid set, rfid_trans_pos_min is read, but rfid_label_retry_def and rfid_label_count_max
    // are not. The retry default stays 3 and the label maximum stays 5.
    EXPECT_EQ(other->m_nRfidTransPosMin, -450);
    EXPECT_EQ(other->m_nRfidNumOfRetryDef, 3);
    EXPECT_EQ(other->m_nRfidNumOfLabelMax, 5);
}

// A second Parse on the same object resets every field first. Nothing from the earlier dpi, rfid,
// range or pid survives, and the model key becomes the new name.
TEST(CKQTDeviceInfoParse, ReparsingStartsFromTheDefaults) {
    CKQTDeviceInfo info;
    ASSERT_TRUE(info.Parse("A", R"({"dpi":300,"rfid":1,"rfid_trans_pos_min":-900,"pid":"1a2b"})"));
    ASSERT_TRUE(info.Parse("B", R"({"vendor":"QUENTAR"})"));
    EXPECT_EQ(S(info.m_strModel), "B");
    EXPECT_EQ(info.m_nDpi, 0);
    EXPECT_FALSE(info.m_bRfid);
    EXPECT_EQ(info.m_nRfidTransPosMin, -300);
    EXPECT_EQ(S(info.m_strPid), "");
}

TEST(CKQTDeviceInfoParse, TheRecordKeepsItsOwnObject) {
    Record r("M", R"({"vendor":"QUENTAR","vid":"1d90","pid":"1a10","detail_type":11})");
    ASSERT_TRUE(r.ok());
    // Record gives only const access, and GetJson is used through a non-const reference.
    CKQTDeviceInfo& info = const_cast<CKQTDeviceInfo&>(*r);
    // The record keeps the parsed object itself, so its member count equals the 4 keys in the
    // text.
    EXPECT_EQ(info.GetJson().GetMemberNames(XStringA()).GetCount(), 4);
}

// Model key, model name and name matching.
struct NameCase {
    const char* member;  // as written in the group text
    const char* key;     // stored, trimmed
    const char* model;   // GetModelName
};

// The key is trimmed only at its outer edges. GetModelName is the text before the first bar,
// untrimmed, so " A | B " gives key "A | B" and model "A ". "|B" gives an empty model name.
TEST(CKQTDeviceInfoNames, KeyAndModelName) {
    const NameCase cases[] = {
        {"VKM-G581", "VKM-G581", "VKM-G581"},
        {"  VKM-G581\t", "VKM-G581", "VKM-G581"},
        {"A|B|C", "A|B|C", "A"},
        {" A | B ", "A | B", "A "},
        {"|B", "|B", ""},
        {"", "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.key);
        Record r(c.member, "{}");
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(S(r->m_strModel), c.key);
        EXPECT_EQ(S(r->GetModelName()), c.model);
    }
}

struct MatchCase {
    const char* key;
    const char* name;
    bool match;
};

// A name matches when it equals one bar-separated part of the key, ignoring ASCII case. Parts are
// not trimmed: "A | B" splits into "A " and " B", so "B" fails and " B" matches. The whole
// multi-part key never matches. An empty name never matches, even against empty parts. Bytes
// outside ASCII are compared as they are.
TEST(CKQTDeviceInfoMatch, MatchName) {
    const MatchCase cases[] = {
        {"VKM-G581", "VKM-G581", true},
        {"VKM-G581", "vkm-g581", true},
        {"VKM-G581", "VKM-G58", false},
        {"VKM-G581", "VKM-G5811", false},
        {"DWK-PA410|DWK-PA410E|DWK-PA410W", "DWK-PA410", true},
        {"DWK-PA410|DWK-PA410E|DWK-PA410W", "dwk-pa410e", true},
        {"DWK-PA410|DWK-PA410E|DWK-PA410W", "DWK-PA410W", true},
        {"DWK-PA410|DWK-PA410E|DWK-PA410W", "DWK-PA410|DWK-PA410E", false},
        {"A | B", "B", false},
        {"A | B", " B", true},
        {"A||B", "", false},
        {"A|", "", false},
        {"", "", false},
        {"VKM-\xC9", "vkm-\xE9", false},
    };
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.key);
        Record r(c.key, "{}");
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r->MatchName(c.name), c.match) << "key '" << c.key << "' name '" << c.name << "'";
    }
}

}  // namespace
