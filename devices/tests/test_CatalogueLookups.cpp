// The catalogue's lookups: how Find reads a device text, first-match order, the
// printer-type filter, the supported-model filters, the type answers, and every model
// name the rest of the system names, found in the delivered catalogue.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "devices/catalogue/CKQTDeviceList.h"

namespace {

using Texts = CKQTDeviceList::GroupTexts;

std::string S(const XStringA& s) { return s.c_str() ? s.c_str() : ""; }

// Model name of a lookup result, "-" for none.
std::string Name(const CKQTDeviceInfo* info) { return info ? S(info->GetModelName()) : "-"; }

// A small catalogue with one case of each kind the delivered rows cannot all show.
Texts SmallTexts() {
    Texts t;
    t.label = R"({"DWK-PA410|DWK-PA410E":{"vendor":"QUENTAR","pid":"1a10","detail_type":11},)"
              R"("BEEF":{"vendor":"QUENTAR","pid":"0b0b","detail_type":12},)"
              R"("C0FFEE":{"vendor":"QUENTAR","pid":"0c0f","detail_type":12},)"
              R"("BLX-420":{"vendor":"BRAVIK","pid":"1a11","detail_type":11},)"
              R"("DWK-PA420":{"vendor":"QUENTAR","pid":"1a11","detail_type":11},)"
              R"("DUP":{"vendor":"QUENTAR","pid":"1a12","detail_type":13}})";
    t.kdy = R"({"KDY-D220":{"vendor":"QUENTAR","pid":"1c01","detail_type":51}})";
    t.halvo = R"({"VKM-G581X":{"vendor":"QUENTAR","pid":"1e10","detail_type":40}})";
    t.kiosk = R"({"VKM-K310|VKM-K310P":{"vendor":"QUENTAR","pid":"1f02","detail_type":61}})";
    t.mecha = R"({"MTP-M210":{"vendor":"QUENTAR","pid":"2001","detail_type":80}})";
    t.mobile = R"({"VKM-R200":{"vendor":"QUENTAR","pid":"2101","detail_type":31}})";
    t.labelMobile = R"({"VKM-L200":{"vendor":"QUENTAR","pid":"1b01","detail_type":70}})";
    t.pos = R"({"GRW-P82":{"vendor":"GARLOW","pid":"0000","detail_type":21},)"
            R"("VKM-548Q":{"vendor":"QUENTAR","pid":"0000","detail_type":22},)"
            R"("VKM-G581":{"vendor":"QUENTAR","pid":"1e10","detail_type":21},)"
            R"("DUP":{"vendor":"QUENTAR","pid":"1e20","detail_type":21},)"
            R"("ODD":{"vendor":"QUENTAR","pid":"1e99","detail_type":95},)"
            R"("NEG":{"vendor":"QUENTAR","pid":"1e98","detail_type":-15},)"
            R"("NOTYPE":{"vendor":"QUENTAR","pid":"1e97"}})";
    return t;
}

class SmallCatalogue : public ::testing::Test {
protected:
    void SetUp() override { list.m_vendorFilter.Add(CKQTDeviceList::kMakerVendorName); }
    CKQTDeviceList list{SmallTexts()};
};

// ---------------------------------------------------------------------------------
// Find: the form of the text chooses the lookup

struct FindCase {
    const char* text;
    int filter;
    const char* found;  // model name, "-" for none
};

TEST_F(SmallCatalogue, FindReadsTheFormOfTheText) {
    const FindCase cases[] = {
        // "pid_" in any case, then the product id as written.
        {"pid_1a10", 0, "DWK-PA410"},
        {"PID_1a10", 0, "DWK-PA410"},
        {"Pid_1a10", 0, "DWK-PA410"},
        {"pid_1A10", 0, "-"},      // product ids are compared with their case
        {"pid_1a10x", 0, "-"},     // the rest stays part of the product id
        {"pid_1a1", 0, "-"},
        {"pid_", 0, "VKM-548Q"},   // empty product id: first supported record without one
        // Four hex characters alone.
        {"1a10", 0, "DWK-PA410"},
        {"1A10", 0, "-"},
        {"BEEF", 0, "-"},          // a four-hex model name is taken as a product id
        {"0b0b", 0, "BEEF"},
        {"C0FFEE", 0, "C0FFEE"},   // only four characters make a product id
        {"1 0 ", 0, "-"},          // blanks pass the hex test, then match no product id
        // USB device paths.
        {"\\\\?\\usb#vid_1d90&pid_1a10#0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", 0, "DWK-PA410"},
        {"\\\\?\\usb#vid_1d90&pid_1a10", 0, "DWK-PA410"},
        {"\\\\?\\usb#vid_1d90&pid_1a1", 0, "-"},
        {"\\\\?\\usb#vid_1d90&spid1&pid_1a10#1", 0, "DWK-PA410"},
        {"\\\\?\\USB#VID_1D90&PID_1A10#0001", 0, "-"},  // upper-case prefix: a model name
        {"\\\\?\\usb#vid_1d90&PID_1a10#0001", 0, "VKM-548Q"},  // no "pid_": empty product id
        {"\\\\?\\usb#vid_1d90", 0, "VKM-548Q"},
        {"\\\\?\\usb#vid_1d90&pid_", 0, "VKM-548Q"},
        // Names and aliases, ignoring ASCII case.
        {"DWK-PA410", 0, "DWK-PA410"},
        {"dwk-pa410e", 0, "DWK-PA410"},
        {"VKM-K310P", 0, "VKM-K310"},
        {"DWK-PA41", 0, "-"},
        {"DWK-PA410|DWK-PA410E", 0, "-"},
        {"", 0, "-"},
        // The printer-type filter works on names only: printer type or detail type.
        {"DWK-PA410", 1, "DWK-PA410"},
        {"DWK-PA410", 11, "DWK-PA410"},
        {"DWK-PA410", 2, "-"},
        {"DWK-PA410", 12, "-"},
        {"DUP", 2, "DUP"},
        {"1a10", 2, "DWK-PA410"},
        {"pid_1a10", 7, "DWK-PA410"},
        {"\\\\?\\usb#vid_1d90&pid_1a10", 5, "DWK-PA410"},
        // Records of other firms are never returned.
        {"BLX-420", 0, "-"},
        {"1a11", 0, "DWK-PA420"},
        // A shared product id gives the first in catalogue order: Halvo before Pos.
        {"1e10", 0, "VKM-G581X"},
        {"VKM-G581", 0, "VKM-G581"},
    };
    for (const FindCase& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "' filter " + std::to_string(c.filter));
        EXPECT_EQ(Name(list.Find(c.text, c.filter)), c.found);
    }
}

TEST_F(SmallCatalogue, FindTakesTheTextUpToItsFirstNul) {
    const char bytes[] = "VKM-G581\0junk";
    EXPECT_EQ(Name(list.Find(XStringA(bytes, sizeof bytes - 1), 0)), "VKM-G581");
    const char pid[] = "1a10\0zz";
    EXPECT_EQ(Name(list.Find(XStringA(pid, sizeof pid - 1), 0)), "DWK-PA410");
}

TEST_F(SmallCatalogue, FirstMatchWithTheFilterWins) {
    // "DUP" is a Label key and a Pos key; the type filter chooses between them.
    EXPECT_EQ(list.FindByName("DUP", 0)->GetPrinterType(), 1);
    EXPECT_EQ(list.FindByName("DUP", 2)->GetPrinterType(), 2);
    EXPECT_EQ(list.FindByName("DUP", 13)->m_nDetailType, 13);
    EXPECT_EQ(list.FindByName("DUP", 21)->m_nDetailType, 21);
    EXPECT_EQ(list.FindByName("DUP", 3), nullptr);
    // FindByPid applies the filter it is given.
    EXPECT_EQ(Name(list.FindByPid("1e10", 0)), "VKM-G581X");
    EXPECT_EQ(Name(list.FindByPid("1e10", 2)), "VKM-G581");
    EXPECT_EQ(Name(list.FindByPid("1e10", 21)), "VKM-G581");
    EXPECT_EQ(list.FindByPid("1e10", 1), nullptr);
}

TEST_F(SmallCatalogue, DirectLookupsByNameAndProductId) {
    // The name lookup does find a four-hex model name that Find reads as a product id.
    EXPECT_EQ(Name(list.FindByName("BEEF", 0)), "BEEF");
    EXPECT_EQ(Name(list.FindByName("beef", 0)), "BEEF");
    EXPECT_EQ(S(list.GetPidByModelName("BEEF")), "0b0b");
    EXPECT_EQ(list.FindByName("", 0), nullptr);
    EXPECT_EQ(S(list.GetPidByModelName("")), "");
    EXPECT_EQ(S(list.GetPidByModelName("dwk-pa410e")), "1a10");
    EXPECT_EQ(S(list.GetPidByModelName("VKM-548Q")), "");
    EXPECT_EQ(S(list.GetPidByModelName("BLX-420")), "");
    // An empty product id finds the first supported record that has none.
    EXPECT_EQ(Name(list.FindByPid("", 0)), "VKM-548Q");
    EXPECT_EQ(S(list.GetModelNameByPid("")), "VKM-548Q");
    EXPECT_EQ(S(list.GetModelNameByPid("1a10")), "DWK-PA410");
    EXPECT_EQ(S(list.GetModelNameByPid("1f02")), "VKM-K310");
    EXPECT_EQ(S(list.GetModelNameByPid("1a11")), "DWK-PA420");
    EXPECT_EQ(S(list.GetModelNameByPid("1A10")), "");
    EXPECT_EQ(S(list.GetModelNameByPid("pid_1a10")), "");
    EXPECT_EQ(S(list.GetModelNameByPid("ffff")), "");
}

// ---------------------------------------------------------------------------------
// Printer types and their names

struct TypeCase {
    const char* text;
    int type;
    const char* typeName;
    bool pos, mobile, halvo, kiosk;
};

TEST_F(SmallCatalogue, PrinterTypesAndTypeNames) {
    const TypeCase cases[] = {
        {"DWK-PA410E", 1, "Label Printer", false, false, false, false},
        {"pid_1a10", 1, "Label Printer", false, false, false, false},
        {"VKM-L200", 7, "Mobile Label Printer", false, false, false, false},
        {"VKM-G581", 2, "POSPrinter", true, false, false, false},
        {"VKM-548Q", 2, "POSPrinter", true, false, false, false},
        {"VKM-R200", 3, "Mobile Receipt Printer", false, true, false, false},
        {"1e10", 4, "Halvo", false, false, true, false},
        {"VKM-G581X", 4, "Halvo", false, false, true, false},
        {"KDY-D220", 5, "Customer Display", false, false, false, false},
        {"vkm-k310p", 6, "Kiosk Printer", false, false, false, true},
        // Printer mechanisms, types without a name and records without a type.
        {"MTP-M210", 8, "Unknown Device", false, false, false, false},
        {"ODD", 9, "Unknown Device", false, false, false, false},
        {"NEG", -1, "Unknown Device", false, false, false, false},
        {"NOTYPE", 0, "Unknown Device", false, false, false, false},
        // Not found.
        {"", 0, "Unknown Device", false, false, false, false},
        {"VKM", 0, "Unknown Device", false, false, false, false},
        {"BLX-420", 0, "Unknown Device", false, false, false, false},
    };
    for (const TypeCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(list.GetPrinterType(c.text), c.type);
        EXPECT_EQ(S(list.GetPrinterTypeName(c.text)), c.typeName);
        EXPECT_EQ(list.IsPosPrinter(c.text), c.pos);
        EXPECT_EQ(list.IsMobilePrinter(c.text), c.mobile);
        EXPECT_EQ(list.IsHalvoDevice(c.text), c.halvo);
        EXPECT_EQ(list.IsKioskPrinter(c.text), c.kiosk);
    }
}

// ---------------------------------------------------------------------------------
// The supported-model filters

struct FilterCase {
    const char* what;
    std::vector<const char*> vendors, types, models;
    const char* text;  // looked up by name
    bool found;
};

TEST(CatalogueFilters, WhichRecordsAreSupported) {
    const FilterCase cases[] = {
        {"no filter admits all", {}, {}, {}, "BLX-420", true},
        {"no filter admits all", {}, {}, {}, "DWK-PA410", true},
        {"maker's vendor", {"QUENTAR"}, {}, {}, "DWK-PA410", true},
        {"maker's vendor", {"QUENTAR"}, {}, {}, "BLX-420", false},
        {"two vendors", {"QUENTAR", "BRAVIK"}, {}, {}, "BLX-420", true},
        {"vendor names keep their case", {"quentar"}, {}, {}, "DWK-PA410", false},
        {"an empty vendor name admits nothing", {""}, {}, {}, "DWK-PA410", false},
        {"model filter alone", {}, {}, {"BLX-420"}, "BLX-420", true},
        {"model filter alone", {}, {}, {"BLX-420"}, "DWK-PA410", false},
        {"model filter takes the first name", {}, {}, {"DWK-PA410E"}, "DWK-PA410", false},
        {"model filter takes the first name", {}, {}, {"DWK-PA410"}, "dwk-pa410e", true},
        {"type filter by printer type", {}, {"1"}, {}, "BLX-420", true},
        {"type filter by printer type", {}, {"1"}, {}, "VKM-G581", false},
        {"type filter never by detail type", {}, {"11"}, {}, "DWK-PA410", false},
        {"type filter and vendor", {"QUENTAR"}, {"1"}, {}, "BLX-420", true},
        {"model or vendor", {"GARLOW"}, {}, {"VKM-G581"}, "VKM-G581", true},
        {"model or vendor", {"GARLOW"}, {}, {"VKM-G581"}, "DWK-PA410", false},
    };
    for (const FilterCase& c : cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.text);
        CKQTDeviceList list(SmallTexts());
        for (const char* v : c.vendors) list.m_vendorFilter.Add(v);
        for (const char* t : c.types) list.m_printerTypeFilter.Add(t);
        for (const char* m : c.models) list.m_modelFilter.Add(m);
        EXPECT_EQ(list.FindByName(c.text, 0) != nullptr, c.found);
        EXPECT_EQ(list.GetPrinterType(c.text) != 0, c.found);
    }
}

TEST(CatalogueFilters, ProductIdLookupsSkipUnsupportedRecords) {
    CKQTDeviceList open(SmallTexts());
    EXPECT_EQ(Name(open.Find("1a11", 0)), "BLX-420");
    EXPECT_EQ(Name(open.Find("pid_", 0)), "GRW-P82");
    EXPECT_EQ(S(open.GetModelNameByPid("")), "GRW-P82");
    EXPECT_FALSE(open.IsSupported(nullptr));

    CKQTDeviceList maker(SmallTexts());
    maker.m_vendorFilter.Add(CKQTDeviceList::kMakerVendorName);
    EXPECT_EQ(Name(maker.Find("1a11", 0)), "DWK-PA420");
    EXPECT_EQ(Name(maker.Find("pid_", 0)), "VKM-548Q");
    EXPECT_FALSE(maker.IsSupported(nullptr));
    EXPECT_FALSE(maker.IsSupported(open.FindByName("BLX-420", 0)));
    EXPECT_TRUE(maker.IsSupported(open.FindByName("DWK-PA420", 0)));
}

TEST(CatalogueFilters, LookupsFromManyThreadsAgree) {
    CKQTDeviceList list;
    list.m_vendorFilter.Add(CKQTDeviceList::kMakerVendorName);
    const CKQTDeviceInfo* expected = list.Find("VKM-N751EVX", 0);
    ASSERT_NE(expected, nullptr);
    std::vector<std::thread> threads;
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (list.Find("vkm-n751evx", 0) != expected) ++wrong[t];
                if (list.GetPrinterType("JF2-89SF") != 1) ++wrong[t];
                if (list.Find("pid_1e10", 0) == nullptr) ++wrong[t];
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// ---------------------------------------------------------------------------------
// The delivered catalogue, as the program uses it (maker's vendor in the filter)

class DeliveredLookups : public ::testing::Test {
protected:
    void SetUp() override { list.m_vendorFilter.Add(CKQTDeviceList::kMakerVendorName); }
    CKQTDeviceList list;
};

struct ModelCase {
    const char* name;
    int type;
};

// Every model the printing code and the application name, by what they do with it:
// receipt printers whose settings the receipt controller takes (the impact model,
// the names the printer-mode remapping produces, the settings-file example and the
// plain printers behind hub names), the hub variants that the hub remapping produces
// and the hub itself, and the label printers with RFID position ranges.
TEST_F(DeliveredLookups, EveryNamedModelIsFoundWithAFittingType) {
    const ModelCase cases[] = {
        {"VKM-548Q", 2},    {"VKM-614evoQ", 2}, {"VKM-693evoQ", 2},  {"VKM-G581", 2},
        {"VKM-G587", 2},    {"VKM-V463", 2},    {"VKM-G581X", 4},    {"VKM-G587X", 4},
        {"VKM-V419X", 4},   {"VKM-V463X", 4},   {"VKM-N726EVX", 4},  {"VKM-N751EVX", 4},
        {"ZAW-HVK", 4},     {"DWK-PA731F", 1},  {"PG7-26uF", 1},     {"DWK-PA736F", 1},
        {"PG7-29uF", 1},    {"JF2-81SF", 1},    {"JF2-85SF", 1},     {"JF2-89SF", 1},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CKQTDeviceInfo* info = list.Find(c.name, 0);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(S(info->GetModelName()), c.name);
        EXPECT_EQ(S(info->m_strVendor), CKQTDeviceList::kMakerVendorName);
        EXPECT_EQ(list.GetPrinterType(c.name), c.type);
        // Receipt printers and the printers behind a hub print with the row's width.
        if (c.type == 2 || (c.type == 4 && std::string(c.name) != "ZAW-HVK")) {
            EXPECT_GT(info->m_nWidthMax, 0);
            EXPECT_GT(info->m_nDpi, 0);
        }
        // Label printers report their limits.
        if (c.type == 1) {
            EXPECT_GT(info->m_nLengthMax, 0);
            EXPECT_GE(info->m_nSpeedMin, 0);
            EXPECT_GT(info->m_nSpeedMax, 0);
            EXPECT_TRUE(info->m_bRfid);
        }
    }
    // The impact printer is one of the families without page mode and barcodes.
    const int impact = list.Find("VKM-548Q", 0)->m_nDetailType;
    EXPECT_TRUE(impact == 22 || impact == 24);
    // A label model that web pages set to 832 dots.
    EXPECT_EQ(list.Find("DWK-PA410", 0)->m_nWidthMax, 832);
}

struct RfidCase {
    const char* name;
    int lowest;
    int highest;
};

TEST_F(DeliveredLookups, RfidModelsCarryTheirPositionRanges) {
    const RfidCase cases[] = {
        {"DWK-PA731F", -300, 8000}, {"PG7-26uF", -300, 8000},   {"DWK-PA736F", -450, 12000},
        {"PG7-29uF", -450, 12000},  {"JF2-81SF", -300, 32000},  {"JF2-85SF", -450, 30000},
        {"JF2-89SF", -900, 24000},
    };
    for (const RfidCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CKQTDeviceInfo* info = list.Find(c.name, 0);
        ASSERT_NE(info, nullptr);
        EXPECT_TRUE(info->m_bRfid);
        EXPECT_EQ(info->m_nRfidTransPosMin, c.lowest);
        EXPECT_EQ(info->m_nRfidTransPosMax, c.highest);
    }
}

TEST_F(DeliveredLookups, NamesThatAreNotModels) {
    // A hub that answers just "VKM" names no model; device names that the receipt
    // controller remaps, and the raw answers of hubs, are not looked up themselves.
    for (const char* text : {"VKM", "MOZ-37", "MOZ-58", "MOZ-37A1", "G581", "V463", "HVK", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(list.Find(text, 0), nullptr);
        EXPECT_EQ(list.GetPrinterType(text), 0);
    }
}

TEST_F(DeliveredLookups, OtherFirmsAreLoadedButNeverReturned) {
    int others = 0;
    for (int i = 0; i < list.GetDeviceCount(); ++i) {
        CKQTDeviceInfo* info = list.GetDeviceAt(i);
        if (S(info->m_strVendor) == CKQTDeviceList::kMakerVendorName) continue;
        ++others;
        SCOPED_TRACE(S(info->m_strModel));
        EXPECT_FALSE(list.IsSupported(info));
        EXPECT_NE(list.Find(info->GetModelName(), 0), info);
    }
    EXPECT_EQ(others, 35);

    CKQTDeviceList open;
    const CKQTDeviceInfo* reseller = open.Find("BLX-420", 0);
    ASSERT_NE(reseller, nullptr);
    EXPECT_EQ(S(reseller->m_strVendor), "BRAVIK");
    EXPECT_EQ(list.Find("BLX-420", 0), nullptr);
}

TEST_F(DeliveredLookups, EdgeCasesOnTheDeliveredRows) {
    // An empty product id finds the first Pos record whose "pid" is "0000".
    const CKQTDeviceInfo* none = list.FindByPid("", 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->GetPrinterType(), 2);
    EXPECT_EQ(S(none->GetModelName()), "VKM-548Q");
    EXPECT_EQ(list.Find("\\\\?\\usb#vid_1d90&PID_1E10#1", 0), none);
    EXPECT_EQ(list.Find("", 0), nullptr);

    // An alias finds the whole key; the product id gives back its first name.
    const CKQTDeviceInfo* alias = list.Find("dwk-pa410w", 0);
    ASSERT_NE(alias, nullptr);
    EXPECT_EQ(S(alias->m_strModel), "DWK-PA410|DWK-PA410E|DWK-PA410W");
    EXPECT_EQ(S(list.GetModelNameByPid(alias->m_strPid)), "DWK-PA410");

    // A name listed in two Label keys: the first key wins, by name and by product id.
    const CKQTDeviceInfo* again = list.FindByName("DWK-PA731", 0);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(S(again->m_strModel), "DWK-PA731|DWK-PA731E");
    EXPECT_EQ(list.FindByPid(again->m_strPid, 0), again);

    // The device path of the plain receipt printer finds its hub variant.
    XStringA path;
    path.Format("\\\\?\\usb#vid_%s&pid_%@#A1#{guid}", CKQTDeviceList::kMakerUsbVendorId,
                list.GetPidByModelName("VKM-G581"));
    EXPECT_EQ(Name(list.Find(path, 0)), "VKM-G581X");
    EXPECT_TRUE(list.IsHalvoDevice(path));

    // Mechanisms have type 8 and no name for it.
    EXPECT_EQ(list.GetPrinterType("MTP-M210"), 8);
    EXPECT_EQ(S(list.GetPrinterTypeName("MTP-M210")), "Unknown Device");
    EXPECT_EQ(S(list.GetPrinterTypeName("KDY-D240")), "Customer Display");
}

TEST_F(DeliveredLookups, EveryMakersProductIdResolves) {
    for (int i = 0; i < list.GetDeviceCount(); ++i) {
        const CKQTDeviceInfo* info = list.GetDeviceAt(i);
        if (!list.IsSupported(info) || info->m_strPid.IsEmpty()) continue;
        SCOPED_TRACE(S(info->m_strModel));
        XStringA text("pid_");
        text.Append(info->m_strPid);
        const CKQTDeviceInfo* found = list.Find(text, 0);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(S(found->m_strPid), S(info->m_strPid));
        EXPECT_FALSE(list.GetModelNameByPid(info->m_strPid).IsEmpty());
    }
}

}  // namespace
