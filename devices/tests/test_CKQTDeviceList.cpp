// Building the catalogue: group texts parsed in catalogue order, members that make no
// record, the process-wide instance, and the delivered rows checked against the
// catalogue's published content (group sizes, detail types, keys, value ranges,
// aliases, shared product ids, RFID ranges, other firms).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "devices/catalogue/CKQTDeviceList.h"

namespace {

using Texts = CKQTDeviceList::GroupTexts;
using GroupField = XStringA Texts::*;

std::string S(const XStringA& s) { return s.c_str() ? s.c_str() : ""; }

// Value-initialised, so every group text is empty and a list built from it has no records.
Texts EmptyTexts() { return Texts{}; }

// The delivered catalogue reduced to one group.
std::unique_ptr<CKQTDeviceList> OnlyGroup(GroupField field) {
    // Copies one group's delivered text into an otherwise empty set, so the list holds only that
    // group's records, in their text order.
    const Texts all = CKQTDeviceList::DefaultGroupTexts();
    Texts one = EmptyTexts();
    one.*field = all.*field;
    return std::make_unique<CKQTDeviceList>(one);
}

// The model keys in list order, which the order tests compare whole.
std::vector<std::string> Keys(const CKQTDeviceList& list) {
    std::vector<std::string> keys;
    for (int i = 0; i < list.GetDeviceCount(); ++i) keys.push_back(S(list.GetDeviceAt(i)->m_strModel));
    return keys;
}

// The member names of the record's own object in text order. The prefix checks depend on that
// order.
std::vector<std::string> MemberNames(CKQTDeviceInfo& info) {
    std::vector<std::string> names;
    XStringAList list = info.GetJson().GetMemberNames(XStringA());
    for (int i = 0; i < list.GetCount(); ++i) names.push_back(S(list.GetAt(i)));
    return names;
}

// ---------------------------------------------------------------------------------
// Hand-made group texts

TEST(CKQTDeviceListBuild, GroupsAreParsedInCatalogueOrder) {
    // The groups are filled here in one order but parsed as label, labelMobile, kdy, halvo, kiosk,
    // mecha, mobile, pos. Members keep their text order within each group.
    Texts t;
    t.label = R"({"L1":{"detail_type":11},"L2":{"detail_type":12}})";
    t.labelMobile = R"({"LM":{"detail_type":70}})";
    t.pos = R"({"P":{"detail_type":21}})";
    t.mobile = R"({"MO":{"detail_type":31}})";
    t.kiosk = R"({"KI":{"detail_type":61}})";
    t.mecha = R"({"ME":{"detail_type":80}})";
    t.halvo = R"({"H":{"detail_type":40}})";
    t.kdy = R"({"KD":{"detail_type":51}})";
    CKQTDeviceList list(t);
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"L1", "L2", "LM", "KD", "H", "KI", "ME", "MO", "P"}));
    EXPECT_EQ(S(list.GetGroupTexts().pos), S(t.pos));
    // GetDeviceAt returns null for -1 and for the count itself.
    EXPECT_EQ(list.GetDeviceAt(-1), nullptr);
    EXPECT_EQ(list.GetDeviceAt(list.GetDeviceCount()), nullptr);
}

TEST(CKQTDeviceListBuild, AGroupThatDoesNotParseAddsNothing) {
    Texts t;
    // A group that fails to parse adds no records at all, not even the complete L1 before the cut.
    // The other groups still load.
    t.label = R"({"L1":{"detail_type":11},)";  // cut short
    t.halvo = "not json";
    t.pos = R"({"P":{"detail_type":21}})";
    CKQTDeviceList list(t);
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"P"}));
}

TEST(CKQTDeviceListBuild, MembersThatAreNotObjectsAreSkipped) {
    Texts t;
    // Members whose value is not an object make no record. The objects around them keep their
    // order.
    t.pos = R"({"A":{"detail_type":21},"B":12,"C":"text","D":[1],"E":null,"F":{"detail_type":23}})";
    CKQTDeviceList list(t);
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"A", "F"}));
}

TEST(CKQTDeviceListBuild, MemberNamesAreTrimmed) {
    Texts t;
    // Member names are trimmed before they become keys, so the trimmed name is what FindByName
    // finds.
    t.pos = R"({"  VKM-G581 ":{"detail_type":21},"\tA|B\n":{"detail_type":21}})";
    CKQTDeviceList list(t);
    EXPECT_EQ(Keys(list), (std::vector<std::string>{"VKM-G581", "A|B"}));
    EXPECT_NE(list.FindByName("VKM-G581", 0), nullptr);
}

TEST(CKQTDeviceListBuild, DuplicateMembersBothTakeTheFirstValues) {
    Texts t;
    // Both duplicate members become records, but each reads the first member's values. So the
    // second pid, 2222, is never found.
    t.pos = R"({"X":{"pid":"1111","dpi":180},"X":{"pid":"2222","dpi":203}})";
    CKQTDeviceList list(t);
    ASSERT_EQ(list.GetDeviceCount(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(S(list.GetDeviceAt(i)->m_strPid), "1111");
        EXPECT_EQ(list.GetDeviceAt(i)->m_nDpi, 180);
    }
    EXPECT_EQ(list.FindByPid("2222", 0), nullptr);
}

TEST(CKQTDeviceListBuild, TypeNamesByPrinterType) {
    // With no texts there are no records. The eight type names are fixed and every filter starts
    // empty.
    CKQTDeviceList list(EmptyTexts());
    EXPECT_EQ(list.GetDeviceCount(), 0);
    const char* expected[] = {"Unknown Device", "Label Printer", "POSPrinter",    "Mobile Receipt Printer",
                              "Halvo",          "Customer Display", "Kiosk Printer", "Mobile Label Printer"};
    ASSERT_EQ(list.m_typeNames.GetCount(), 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(S(list.m_typeNames.GetAt(i)), expected[i]);
    EXPECT_EQ(list.m_vendorFilter.GetCount(), 0);
    EXPECT_EQ(list.m_printerTypeFilter.GetCount(), 0);
    EXPECT_EQ(list.m_modelFilter.GetCount(), 0);
}

TEST(CKQTDeviceListBuild, TheMakersVendorIdGoesIntoItsRows) {
    // The maker's vendor id is four lower-case hex digits.
    EXPECT_EQ(std::string(CKQTDeviceList::kMakerUsbVendorId).size(), 4u);
    for (char c : std::string(CKQTDeviceList::kMakerUsbVendorId)) {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::isupper(static_cast<unsigned char>(c)));
    }
    const Texts t = CKQTDeviceList::DefaultGroupTexts();
    for (GroupField f : {&Texts::label, &Texts::labelMobile, &Texts::pos, &Texts::mobile, &Texts::kiosk,
                         &Texts::mecha, &Texts::halvo, &Texts::kdy}) {
        // No delivered group text still holds a $VID placeholder. Each starts with '{'; an empty
        // text yields 0 here, so the check fails instead of indexing an empty string.
        EXPECT_EQ((t.*f).Find("$VID", 0), -1);
        EXPECT_EQ((t.*f).GetLength() > 0 ? (t.*f)[0] : 0, '{');
    }
}

// ---------------------------------------------------------------------------------
// The process-wide instance

TEST(CKQTDeviceListSingleton, BuiltOnFirstUseAndAgainAfterDeletion) {
    // Deleting first makes the test start without an instance whatever earlier tests left behind.
    XSingleton<CKQTDeviceList>::DeleteInstance();
    CKQTDeviceList* first = XSingleton<CKQTDeviceList>::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(XSingleton<CKQTDeviceList>::GetInstance(), first);
    EXPECT_EQ(first->GetDeviceCount(), 229);
    // The filter is changed so the next check can show that a rebuilt instance starts fresh.
    first->m_vendorFilter.Add(CKQTDeviceList::kMakerVendorName);

    XSingleton<CKQTDeviceList>::DeleteInstance();
    EXPECT_FALSE(XSingleton<CKQTDeviceList>::HasInstance());
    CKQTDeviceList* second = XSingleton<CKQTDeviceList>::GetInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetDeviceCount(), 229);
    EXPECT_EQ(second->m_vendorFilter.GetCount(), 0);
    // Deleted again so later tests do not share this instance.
    XSingleton<CKQTDeviceList>::DeleteInstance();
}

// ---------------------------------------------------------------------------------
// The delivered rows

const std::vector<std::string> kBaseKeys = {"vendor", "vid", "pid", "detail_type"};
// The longer key lists extend the shorter ones in the same order, which is what the prefix check
// relies on.
const std::vector<std::string> kPrintKeys = {"vendor", "vid",  "pid",       "detail_type",
                                             "dpi",    "inch", "width_max", "unicode"};
const std::vector<std::string> kLabelKeys = {"vendor",     "vid",       "pid",       "detail_type", "dpi",
                                             "inch",       "width_max", "unicode",   "length_max",  "speed_min",
                                             "speed_max",  "auto_cutter", "rfid"};

// low and high are the minimum and maximum over the records that carry the key.
struct Range {
    const char* key;
    int low;
    int high;
    std::set<int> values;  // when not empty: exactly these values occur
};

// Per-group totals. unicodeOn counts records with the flag set and aliased counts keys that
// contain a bar. others counts records whose vendor is not the maker's name, and otherFirms counts
// the distinct such vendors.
struct GroupRow {
    const char* name;
    GroupField field;
    int records;
    std::map<int, int> detailTypes;  // detail type -> records
    std::map<int, int> keyCounts;    // keys per record -> records
    std::vector<Range> ranges;       // over the records that carry the key
    int unicodeOn;
    int aliased;
    int others;
    int otherFirms;
};

const std::vector<GroupRow>& Table() {
    // Each row's tallies sum to its record count. For example, Label has 55+2+11+24 = 92 by detail
    // type and 68+22+2 = 92 by key count; Pos has 72+8 = 80 by key count.
    static const std::vector<GroupRow> rows = {
        {"Label", &Texts::label, 92, {{11, 55}, {12, 2}, {13, 11}, {14, 24}}, {{13, 68}, {25, 22}, {8, 2}},
         {{"dpi", 203, 600, {203, 300, 600}}, {"inch", 2, 6, {2, 3, 4, 6}}, {"width_max", 432, 2496, {}},
          {"length_max", 2600, 32000, {}}, {"speed_min", 0, 3, {}}, {"speed_max", 2, 14, {}}},
         0, 31, 12, 4},
        {"LabelMobile", &Texts::labelMobile, 12, {{70, 9}, {71, 3}}, {{13, 12}},
         {{"dpi", 203, 203, {203}}, {"inch", 2, 4, {}}, {"width_max", 432, 832, {}},
          {"length_max", 8000, 8000, {8000}}, {"speed_min", 0, 0, {0}}, {"speed_max", 3, 5, {}}},
         0, 3, 3, 2},
        {"KDY", &Texts::kdy, 3, {{51, 2}, {52, 1}}, {{4, 3}}, {}, 0, 1, 0, 0},
        {"Halvo", &Texts::halvo, 9, {{40, 8}, {41, 1}}, {{8, 7}, {4, 2}},
         {{"dpi", 180, 203, {180, 203}}, {"inch", 3, 3, {3}}, {"width_max", 512, 576, {512, 576}}},
         2, 0, 0, 0},
        {"Kiosk", &Texts::kiosk, 6, {{61, 6}}, {{8, 6}},
         {{"dpi", 203, 203, {203}}, {"inch", 2, 4, {}}, {"width_max", 432, 864, {}}}, 0, 4, 0, 0},
        {"Mecha", &Texts::mecha, 7, {{80, 7}}, {{8, 7}},
         {{"dpi", 203, 203, {203}}, {"inch", 2, 3, {2, 3}}, {"width_max", 384, 576, {384, 576}}}, 0, 0, 0, 0},
        {"Mobile", &Texts::mobile, 20, {{31, 14}, {32, 6}}, {{8, 20}},
         {{"dpi", 203, 203, {203}}, {"inch", 2, 4, {}}, {"width_max", 384, 832, {384, 576, 832}}}, 0, 0, 4, 1},
        {"Pos", &Texts::pos, 80, {{21, 55}, {22, 2}, {23, 9}, {24, 5}, {25, 1}, {26, 8}}, {{8, 72}, {4, 8}},
         {{"dpi", 180, 300, {180, 203, 300}}, {"inch", 2, 3, {2, 3}}, {"width_max", 384, 864, {}}},
         5, 0, 16, 6},
    };
    return rows;
}

TEST(DeliveredCatalogue, EachGroupMatchesItsPublishedContent) {
    for (const GroupRow& row : Table()) {
        SCOPED_TRACE(row.name);
        auto list = OnlyGroup(row.field);
        ASSERT_EQ(list->GetDeviceCount(), row.records);

        std::map<int, int> detailTypes, keyCounts;
        std::map<std::string, std::vector<int>> values;
        std::set<std::string> firms;
        int unicodeOn = 0, aliased = 0, others = 0;
        for (int i = 0; i < list->GetDeviceCount(); ++i) {
            CKQTDeviceInfo& info = *list->GetDeviceAt(i);
            SCOPED_TRACE(S(info.m_strModel));
            ++detailTypes[info.m_nDetailType];
            const std::vector<std::string> keys = MemberNames(info);
            ++keyCounts[static_cast<int>(keys.size())];
            // Every record starts with the identity keys, and the longer forms extend
            // the shorter ones in their order.
            const std::vector<std::string>& prefix =
                keys.size() >= 13 ? kLabelKeys : (keys.size() >= 8 ? kPrintKeys : kBaseKeys);
            // Stops a record with fewer keys than its prefix before std::equal reads past the end
            // of keys.
            ASSERT_GE(keys.size(), prefix.size());
            EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), keys.begin()));
            if (info.m_bUnicode) ++unicodeOn;
            if (info.m_strModel.Find("|", 0) >= 0) ++aliased;
            if (S(info.m_strVendor) != CKQTDeviceList::kMakerVendorName) {
                ++others;
                firms.insert(S(info.m_strVendor));
            } else {
                // Each of the maker's rows must carry the maker's USB vendor id.
                EXPECT_EQ(S(info.m_strVid), CKQTDeviceList::kMakerUsbVendorId);
            }
            const std::pair<const char*, int> fields[] = {
                {"dpi", info.m_nDpi},           {"inch", info.m_nInch},           {"width_max", info.m_nWidthMax},
                {"length_max", info.m_nLengthMax}, {"speed_min", info.m_nSpeedMin}, {"speed_max", info.m_nSpeedMax}};
            for (const auto& [key, value] : fields) {
                // Only keys present in the object count toward the ranges. Otherwise a default 0
                // or -1 from an absent key would pull the minimum down.
                if (info.GetJson().HasKey(key)) values[key].push_back(value);
            }
            EXPECT_EQ(info.m_nMaxDensity, 20);
        }
        EXPECT_EQ(detailTypes, row.detailTypes);
        EXPECT_EQ(keyCounts, row.keyCounts);
        EXPECT_EQ(unicodeOn, row.unicodeOn);
        EXPECT_EQ(aliased, row.aliased);
        EXPECT_EQ(others, row.others);
        EXPECT_EQ(static_cast<int>(firms.size()), row.otherFirms);
        for (const Range& range : row.ranges) {
            SCOPED_TRACE(range.key);
            const std::vector<int>& v = values[range.key];
            // Asserted before min_element and max_element are dereferenced, since an empty vector
            // would give end().
            ASSERT_FALSE(v.empty());
            EXPECT_EQ(*std::min_element(v.begin(), v.end()), range.low);
            EXPECT_EQ(*std::max_element(v.begin(), v.end()), range.high);
            if (!range.values.empty()) {
                EXPECT_EQ(std::set<int>(v.begin(), v.end()), range.values);
            }
        }
        // Keys that a group does not list are not in its rows.
        if (row.ranges.empty()) {
            // A group with no ranges, such as KDY, must carry none of the six keys.
            EXPECT_TRUE(values.empty());
        }
    }
}

TEST(DeliveredCatalogue, CatalogueOrderIsTheGroupsInParseOrder) {
    // Built from the delivered texts. The expected order is the single-group lists joined in parse
    // order.
    CKQTDeviceList full;
    std::vector<std::string> expected;
    for (GroupField f : {&Texts::label, &Texts::labelMobile, &Texts::kdy, &Texts::halvo, &Texts::kiosk,
                         &Texts::mecha, &Texts::mobile, &Texts::pos}) {
        const std::vector<std::string> keys = Keys(*OnlyGroup(f));
        expected.insert(expected.end(), keys.begin(), keys.end());
    }
    EXPECT_EQ(full.GetDeviceCount(), 229);
    EXPECT_EQ(Keys(full), expected);
}

TEST(DeliveredCatalogue, LabelCutterAndRfidFlags) {
    auto list = OnlyGroup(&Texts::label);
    // Of 92 label rows, 90 carry rfid and 30 of those have it set. 22 have ranges and 8 have none,
    // and the 22 split into 10 with the read spelling and 12 with the other.
    int full = 0, cutter = 0, rfid = 0, withRanges = 0, readCounts = 0, otherCountNames = 0, rfidWithoutKeys = 0;
    for (int i = 0; i < list->GetDeviceCount(); ++i) {
        CKQTDeviceInfo& info = *list->GetDeviceAt(i);
        SCOPED_TRACE(S(info.m_strModel));
        CKQTJson& json = info.GetJson();
        if (!json.HasKey("rfid")) {
            // The two short rows have no print limits at all.
            EXPECT_EQ(info.m_nLengthMax, -1);
            EXPECT_EQ(info.m_nSpeedMin, -1);
            EXPECT_EQ(info.m_nSpeedMax, -1);
            continue;
        }
        ++full;
        if (info.m_bAutoCutter) ++cutter;
        if (info.m_bRfid) ++rfid;
        EXPECT_LE(info.m_nSpeedMin, info.m_nSpeedMax);
        // A row without rfid_trans_pos_min carries no range keys at all.
        if (!json.HasKey("rfid_trans_pos_min")) {
            if (info.m_bRfid) ++rfidWithoutKeys;
            EXPECT_FALSE(json.HasKey("rfid_writing_power_def"));
            continue;
        }
        ++withRanges;
        EXPECT_TRUE(info.m_bRfid);
        EXPECT_TRUE(info.m_nRfidWritingPowerDef == 12 || info.m_nRfidWritingPowerDef == 15);
        EXPECT_EQ(info.m_nRfidWritingPowerMin, 0);
        EXPECT_EQ(info.m_nRfidWritingPowerMax, 30);
        EXPECT_EQ(info.m_nRfidTransPosDef, 0);
        EXPECT_TRUE(info.m_nRfidTransPosMin == -900 || info.m_nRfidTransPosMin == -450 ||
                    info.m_nRfidTransPosMin == -300);
        EXPECT_GE(info.m_nRfidTransPosMax, 8000);
        EXPECT_LE(info.m_nRfidTransPosMax, 32000);
        const bool read = json.HasKey("rfid_num_of_retry_def");
        const bool other = json.HasKey("rfid_label_retry_def");
        // Each ranged row uses exactly one spelling of the retry and label counts.
        EXPECT_NE(read, other);
        if (read) ++readCounts;
        if (other) ++otherCountNames;
        // Either way the counts come out as 3, 0, 10 and 2, 0, 5.
        EXPECT_EQ(info.m_nRfidNumOfRetryDef, 3);
        EXPECT_EQ(info.m_nRfidNumOfRetryMin, 0);
        EXPECT_EQ(info.m_nRfidNumOfRetryMax, 10);
        EXPECT_EQ(info.m_nRfidNumOfLabelDef, 2);
        EXPECT_EQ(info.m_nRfidNumOfLabelMin, 0);
        EXPECT_EQ(info.m_nRfidNumOfLabelMax, 5);
        // The ignored spelling is still present in the object as integers.
        if (other) {
            int v = 0;
            for (const char* key : {"rfid_label_retry_def", "rfid_label_retry_min", "rfid_label_retry_max",
                                    "rfid_label_count_def", "rfid_label_count_min", "rfid_label_count_max"}) {
                EXPECT_TRUE(json.GetInt(key, &v)) << key;
            }
        }
    }
    EXPECT_EQ(full, 90);
    EXPECT_EQ(cutter, 86);
    EXPECT_EQ(rfid, 30);
    EXPECT_EQ(withRanges, 22);
    EXPECT_EQ(readCounts, 10);
    EXPECT_EQ(otherCountNames, 12);
    EXPECT_EQ(rfidWithoutKeys, 8);
}

TEST(DeliveredCatalogue, GroupsWithoutLimitsLeaveThemUnset) {
    // Mobile label rows carry the print limits, but neither the cutter nor the rfid flag is ever
    // set.
    auto mobileLabels = OnlyGroup(&Texts::labelMobile);
    for (int i = 0; i < mobileLabels->GetDeviceCount(); ++i) {
        EXPECT_FALSE(mobileLabels->GetDeviceAt(i)->m_bAutoCutter);
        EXPECT_FALSE(mobileLabels->GetDeviceAt(i)->m_bRfid);
    }
    // In these groups the print limits stay -1 and rfid stays off.
    for (GroupField f : {&Texts::pos, &Texts::mobile, &Texts::kiosk, &Texts::mecha, &Texts::halvo, &Texts::kdy}) {
        auto list = OnlyGroup(f);
        for (int i = 0; i < list->GetDeviceCount(); ++i) {
            const CKQTDeviceInfo& info = *list->GetDeviceAt(i);
            SCOPED_TRACE(S(info.m_strModel));
            EXPECT_EQ(info.m_nLengthMax, -1);
            EXPECT_EQ(info.m_nSpeedMin, -1);
            EXPECT_EQ(info.m_nSpeedMax, -1);
            EXPECT_FALSE(info.m_bRfid);
        }
    }
}

TEST(DeliveredCatalogue, IdsAndNames) {
    CKQTDeviceList full;
    std::map<std::string, int> namesSeen;  // lower case -> keys holding the name
    size_t longest = 0;
    for (int i = 0; i < full.GetDeviceCount(); ++i) {
        const CKQTDeviceInfo& info = *full.GetDeviceAt(i);
        SCOPED_TRACE(S(info.m_strModel));
        const std::string vid = S(info.m_strVid), pid = S(info.m_strPid);
        ASSERT_EQ(vid.size(), 4u);
        // The vendor id and product id contain only digits and a to f, so no upper-case hex
        // appears.
        for (char c : vid + pid) EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'));
        EXPECT_TRUE(pid.empty() || pid.size() == 4u);
        EXPECT_FALSE(info.m_strModel.IsEmpty());
        std::string key = S(info.m_strModel);
        // Splits the key on bars, checks that each part is non-empty, and counts each lower-cased
        // name across all keys.
        size_t names = 0, start = 0;
        for (;;) {
            const size_t bar = key.find('|', start);
            std::string name = key.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
            EXPECT_FALSE(name.empty());
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            ++namesSeen[name];
            ++names;
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        longest = std::max(longest, names);
        // No model key could be mistaken for a product id or a device path.
        EXPECT_FALSE(key.size() == 4 && info.m_strModel.IsHexString());
        EXPECT_NE(key.rfind("pid_", 0), 0u);
    }
    // No key holds more than three names.
    EXPECT_EQ(longest, 3u);
    std::vector<std::string> repeated;
    for (const auto& [name, count] : namesSeen) {
        if (count > 1) repeated.push_back(name);
    }
    // The three short keys listed again on their own.
    EXPECT_EQ(repeated, (std::vector<std::string>{"dwk-pa410", "dwk-pa450", "dwk-pa731"}));
}

// Product ids are tallied per group, and each id also notes every group it occurs in.
TEST(DeliveredCatalogue, SharedAndMissingProductIds) {
    // Product ids shared inside a group, and across groups.
    std::map<std::string, std::set<std::string>> groupsOfPid;
    std::map<std::string, int> sharedInGroup;
    const std::pair<const char*, GroupField> groups[] = {
        {"Label", &Texts::label}, {"LabelMobile", &Texts::labelMobile}, {"KDY", &Texts::kdy},
        {"Halvo", &Texts::halvo}, {"Kiosk", &Texts::kiosk},             {"Mecha", &Texts::mecha},
        {"Mobile", &Texts::mobile}, {"Pos", &Texts::pos}};
    int emptyPids = 0;
    for (const auto& [name, field] : groups) {
        auto list = OnlyGroup(field);
        std::map<std::string, int> pids;
        for (int i = 0; i < list->GetDeviceCount(); ++i) {
            const CKQTDeviceInfo& info = *list->GetDeviceAt(i);
            const std::string pid = S(info.m_strPid);
            // The two empty pids are both in Pos. Their own object still holds "0000"; only the
            // stored field is emptied.
            if (pid.empty()) {
                ++emptyPids;
                EXPECT_STREQ(name, "Pos");
                EXPECT_EQ(S(const_cast<CKQTDeviceInfo&>(info).GetJson().GetString("pid")), "0000");
                continue;
            }
            ++pids[pid];
            groupsOfPid[pid].insert(name);
        }
        for (const auto& [pid, count] : pids) {
            // Counts the ids that appear more than once within one group.
            if (count > 1) ++sharedInGroup[name];
        }
    }
    EXPECT_EQ(emptyPids, 2);
    EXPECT_GT(sharedInGroup["Label"], 0);
    EXPECT_GT(sharedInGroup["Pos"], 0);
    EXPECT_GT(sharedInGroup["Halvo"], 0);
    std::vector<std::string> acrossGroups;
    for (const auto& [pid, names] : groupsOfPid) {
        // Exactly one id occurs in more than one group, and it occurs only in Halvo and Pos.
        if (names.size() > 1) {
            acrossGroups.push_back(pid);
            EXPECT_EQ(names, (std::set<std::string>{"Halvo", "Pos"}));
        }
    }
    ASSERT_EQ(acrossGroups.size(), 1u);

    // The hub variant is found by that id, the Halvo group coming first.
    CKQTDeviceList full;
    // With the filter set to the maker, Find given that id returns the Halvo record, which
    // precedes Pos in catalogue order. GetPidByModelName maps the model name back to the same id.
    full.m_vendorFilter.Add(CKQTDeviceList::kMakerVendorName);
    const CKQTDeviceInfo* hub = full.Find(acrossGroups[0].c_str(), 0);
    ASSERT_NE(hub, nullptr);
    EXPECT_EQ(hub->GetPrinterType(), 4);
    EXPECT_EQ(S(hub->GetModelName()), "VKM-G581X");
    EXPECT_EQ(S(full.GetPidByModelName("VKM-G581")), acrossGroups[0]);
}

}  // namespace
