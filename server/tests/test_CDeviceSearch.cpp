/*
 * Checks the JSON text that CDeviceSearch builds from its sources. Network discovery and the
 * Bluetooth lookups are lambdas over the fixture's lists, and USB printers come from a fake sysfs
 * tree in a temporary program folder. Each test fills those lists or the tree, calls Search with a
 * kind value and compares the whole output, so key numbering, field order and escaping are all
 * fixed. The discover lambda records every mask it is asked for, which lets the combined search's
 * probe order be checked.
 */
#include "server/CDeviceSearch.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "devices/catalogue/CKQTDeviceList.h"
#include "foundation/XSingleton.h"
#include "platform/tests/FakeSysfsTree.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// Turns an XStringA into std::string and maps a null buffer to "", so empty results compare equal
// to "".
std::string S(const XStringA& s) { return s.c_str() ? s.c_str() : ""; }

XStringAList List(std::initializer_list<const char*> items)
{
    XStringAList list;
    for (const char* s : items) list.Add(XStringA(s));
    return list;
}

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// A catalogue record of a printer type that its own product id finds first.
CKQTDeviceInfo* ByPidOfType(int type)
{
    CKQTDeviceList* list = XSingleton<CKQTDeviceList>::GetInstance();
    for (int i = 0; i < list->GetDeviceCount(); ++i) {
        CKQTDeviceInfo* info = list->GetDeviceAt(i);
        if (!info || info->GetPrinterType() != type || info->m_strPid.IsEmpty()) continue;
        // Keeps a record only when looking up its own pid finds that same record. The model that
        // UsbEntry expects is then the one a pid lookup yields.
        if (list->FindByPid(info->m_strPid, 0) == info) return info;
    }
    return nullptr;
}

// Fake network and Bluetooth answers; USB comes from a fake sysfs tree.
class DeviceSearchTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    FakeSysfsTree tree{folder.Path("root")};
    // Null when the catalogue has no record of that type. AddUsbPrinters asserts that both are
    // present before it uses them.
    CKQTDeviceInfo* label = ByPidOfType(1);
    CKQTDeviceInfo* receipt = ByPidOfType(2);
    XStringAList wifi, ethernet, btPorts;
    // Every mask passed to discover, in call order.
    std::vector<int> masks;

    CDeviceSearch Make()
    {
        // Starting from the defaults leaves every source not replaced here, USB among them, as it
        // was.
        CDeviceSearch::Sources s = CDeviceSearch::DefaultSources();
        s.discover = [this](int mask) {
            masks.push_back(mask);
            // Mask 2 returns the wifi list, mask 1 the ethernet list, and any other mask nothing.
            // As the expected JSON shows, Search kind 1 (Wi-Fi) probes with mask 2 and kind 2
            // (Ethernet) with mask 1.
            return mask == 2 ? wifi : mask == 1 ? ethernet : XStringAList();
        };
        s.bluetoothPorts = [this] { return btPorts; };
        s.bluetoothName = [](const XStringA& port) {
            // Only COM5 has a name, and its quotes test the escaping of the Bluetooth model. COM6
            // gets an empty name and does not appear in the result.
            return port == XStringA("COM5") ? XStringA("BT \"Printer\"") : XStringA();
        };
        return CDeviceSearch(s);
    }

    void AddUsbPrinters()
    {
        ASSERT_TRUE(label && receipt);
        // Vendor and product ids are written in lowercase into the tree. The receipt printer goes
        // on 1-1 and the label printer on 1-2.
        const std::string vid = Lower(CKQTDeviceList::kMakerUsbVendorId);
        tree.AddUsbDevice("1-1", vid, Lower(S(receipt->m_strPid)), "r1");
        tree.AddPrinter("1-1", 0);
        tree.AddUsbDevice("1-2", vid, Lower(S(label->m_strPid)), "l1");
        tree.AddPrinter("1-2", 1);
    }

    std::string UsbEntry(int key)
    {
        // The expected USB entry of the label printer, with the pid in lowercase. The caller
        // supplies the key because it depends on how many entries came before.
        return "{\"key\":\"" + std::to_string(key) + "\",\"model\":\"" + S(label->GetModelName()) +
               "\",\"pid\":\"" + Lower(S(label->m_strPid)) + "\",\"type\":\"USB\"}";
    }
};

TEST_F(DeviceSearchTest, NothingFoundGivesEmptyArray)
{
    // Kinds 1, 2, 4 and 16 name single sources, and 0 and 31 cover more. With empty lists and no
    // USB devices, every one of them gives an empty array.
    for (int kind : {1, 2, 4, 16, 0, 31}) EXPECT_EQ(S(Make().Search(kind)), "[]") << kind;
}

TEST_F(DeviceSearchTest, SingleKindsKeepTheirOwnKeys)
{
    AddUsbPrinters();
    wifi = List({"00:11|10.0.0.1|9100", "00:22|10.0.0.2|9100|W"});
    // "broken" has only a mac and an ip, so it is skipped. A fourth piece, as in the first text,
    // becomes the model.
    ethernet = List({"aa|10.0.1.1|9100|VKM-X", "broken|10.0.1.2", "cc|10.0.1.3|9100"});
    btPorts = List({"COM5", "COM6"});
    const std::pair<int, std::string> cases[] = {
        {1, "[{\"key\":\"1\",\"mac\":\"00:11\",\"ip\":\"10.0.0.1\",\"type\":\"WIFI\"},"
            "{\"key\":\"2\",\"mac\":\"00:22\",\"ip\":\"10.0.0.2\",\"type\":\"WIFI\"}]"},
        // A device text with too few pieces is skipped and leaves a gap in the keys.
        {2, "[{\"key\":\"1\",\"mac\":\"aa\",\"ip\":\"10.0.1.1\",\"model\":\"VKM-X\",\"type\":\"Ethernet\"},"
            "{\"key\":\"3\",\"mac\":\"cc\",\"ip\":\"10.0.1.3\",\"type\":\"Ethernet\"}]"},
        {4, "[{\"key\":\"1\",\"port\":\"COM5\",\"model\":\"BT \\\"Printer\\\"\",\"type\":\"Bluetooth\"}]"},
        // The receipt printer on USB is never offered.
        {16, "[" + UsbEntry(1) + "]"},
    };
    // Each kind runs on a fresh CDeviceSearch. The output must also parse as JSON, not only match
    // the text.
    for (const auto& [kind, expected] : cases) {
        const std::string text = S(Make().Search(kind));
        EXPECT_EQ(text, expected) << "kind " << kind;
        rapidjson::Document doc;
        EXPECT_FALSE(doc.Parse(text.c_str()).HasParseError()) << text;
    }
}

TEST_F(DeviceSearchTest, AllKindsShareOneCounter)
{
    AddUsbPrinters();
    wifi = List({"00:11|10.0.0.1|9100", "00:22|10.0.0.2|9100"});
    // Kind 0 gives keys 1 and 2 to the Wi-Fi entries and finds nothing on Ethernet. The USB label
    // printer then gets key 3, which shows that one counter runs across all sources.
    const std::string text = S(Make().Search(0));
    EXPECT_EQ(text, "[{\"key\":\"1\",\"mac\":\"00:11\",\"ip\":\"10.0.0.1\",\"type\":\"WIFI\"},"
                    "{\"key\":\"2\",\"mac\":\"00:22\",\"ip\":\"10.0.0.2\",\"type\":\"WIFI\"}," +
                        UsbEntry(3) + "]");
    EXPECT_EQ(masks, (std::vector<int>{2, 1}));  // Wi-Fi probes, then Ethernet probes
}

TEST_F(DeviceSearchTest, NetworkTextsAreEscaped)
{
    // The mac holds a quote, and the model holds a backslash, a newline and quotes. Parsing the
    // output back must return both unchanged.
    ethernet = List({"m\"1|10.0.0.9|9100|Mo\\del\n\"x\""});
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(S(Make().Search(2)).c_str()).HasParseError());
    EXPECT_STREQ(doc[0]["mac"].GetString(), "m\"1");
    EXPECT_STREQ(doc[0]["model"].GetString(), "Mo\\del\n\"x\"");
}

TEST(MakeDeviceListJson, JoinsEntriesInOrder)
{
    // An empty list gives "[]". Otherwise the entries are joined with commas, in their given
    // order.
    EXPECT_EQ(S(CDeviceSearch::MakeDeviceListJson(XStringAList())), "[]");
    EXPECT_EQ(S(CDeviceSearch::MakeDeviceListJson(List({"{}", "{\"a\":1}"}))), "[{},{\"a\":1}]");
}

TEST(ElevationSeam, AnswersNotElevatedNoRestart)
{
    // NotElevatedNoRestart fits the ElevationQuestion signature and answers false.
    CDeviceSearch::ElevationQuestion question = &CDeviceSearch::NotElevatedNoRestart;
    EXPECT_FALSE(question());
}

}  // namespace
