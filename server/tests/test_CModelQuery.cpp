/*
 * Tests the static helpers of CModelQuery on fixed inputs, and its model-name query against a fake
 * printer reached over a network port from the real port registry. The helper tests cover port
 * names by interface type, the hub model-name remapping and which catalogue models count as
 * printers. The query tests give the fake printer byte rules, so each question the query sends
 * gets a chosen reply. After every fixture test the registry must hold no port.
 */
#include "server/CModelQuery.h"

#include <gtest/gtest.h>

#include <string>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CPortHelper.h"
#include "devices/ports/CPortInterface.h"
#include "devices/ports/CPortListMng.h"
#include "foundation/XSingleton.h"
#include "platform/tests/FakeSysfsTree.h"
#include "printing/tests/ScriptedNetPort.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempProgramFolder.h"

using scripted::Hvk;
using scripted::ScopedFactory;
using scripted::WaitUntil;

namespace {

// Maps a null buffer to "" so an empty result compares with "".
std::string S(const XStringA& s) { return s.c_str() ? s.c_str() : ""; }

CKQTDeviceInfo* FirstOfType(int type)
{
    CKQTDeviceList* list = XSingleton<CKQTDeviceList>::GetInstance();
    for (int i = 0; i < list->GetDeviceCount(); ++i) {
        CKQTDeviceInfo* info = list->GetDeviceAt(i);
        // Returns the first record of the given type whose model name, looked up again, finds that
        // same record, so name-based checks land on it. Returns null when there is none.
        if (info && info->GetPrinterType() == type && list->Find(info->GetModelName(), 0) == info) return info;
    }
    return nullptr;
}

TEST(MakePortName, ByInterfaceType)
{
    TempProgramFolder folder;
    FakeSysfsTree tree{folder.Path("root")};
    const std::string vid = CKQTDeviceList::kMakerUsbVendorId;
    // Adds a USB printer with product id 1a01 under the maker's vendor id. For type 16,
    // MakePortName resolves that pid to a device path.
    tree.AddUsbDevice("1-1", vid, "1a01", "s2");
    tree.AddPrinter("1-1", 0);
    // This path is the expected value for the "abcd&1a01" case below, so the prefixed form must
    // resolve to the same device.
    const XStringA usbPath = CModelQuery::MakePortName(16, "1a01", 9600);
    ASSERT_FALSE(usbPath.IsEmpty());

    const struct {
        int type;
        const char* text;
        std::string expected;
    } cases[] = {
        {4, "COM5", S(CPortHelper::MakeComPortName("COM5", 9600, 8, 0, 0, 0))},
        {1, "10.0.0.7", "10.0.0.7"},  // port 9100 is written as the host alone
        {2, "10.0.0.8", "10.0.0.8"},
        {16, "abcd&1a01", S(usbPath)},  // a prefix ending in "&" at the fifth place is dropped
        {16, "ffff", ""},               // no such device
        {64, "LPT1", "LPT1"},
        {99, "anything", "anything"},
    };
    // Serial names go through MakeComPortName with the given baud. Network addresses and unknown
    // types come back as given, and a pid with no device gives an empty name.
    for (const auto& c : cases) EXPECT_EQ(S(CModelQuery::MakePortName(c.type, c.text, 9600)), c.expected) << c.text;
}

TEST(RemapHubModelName, TokensInOrder)
{
    const std::pair<const char*, const char*> cases[] = {
        {"VKM-V463", "VKM-V463X"}, {"xxG581yy", "VKM-G581X"}, {"G587", "VKM-G587X"},
        {"V419", "VKM-V419X"},     {"N726EV", "VKM-N726EVX"}, {"N751EV-2", "VKM-N751EVX"},
        {"G581V463", "VKM-G581X"},  // the first token of the table wins
        {"g581", "g581"},           // case-sensitive
        {"VKM", "VKM"},             {"Other", "Other"},      {"", ""},
    };
    // An input holding a known token maps to the prefixed name with a trailing X. Anything else,
    // including an empty string, comes back unchanged.
    for (const auto& [in, out] : cases) EXPECT_EQ(S(CModelQuery::RemapHubModelName(in)), out) << in;
}

TEST(IsPrinterModel, CatalogueTypes)
{
    // The checks need one model each of types 1 and 2 in the catalogue. Type 5, when present, must
    // not count as a printer.
    ASSERT_TRUE(FirstOfType(1) && FirstOfType(2));
    EXPECT_TRUE(CModelQuery::IsPrinterModel(FirstOfType(1)->GetModelName()));
    EXPECT_TRUE(CModelQuery::IsPrinterModel(FirstOfType(2)->GetModelName()));
    if (CKQTDeviceInfo* other = FirstOfType(5)) {
        EXPECT_FALSE(CModelQuery::IsPrinterModel(other->GetModelName()));
    }
    EXPECT_FALSE(CModelQuery::IsPrinterModel("NO-SUCH-MODEL"));
    // A bare prefix and an empty name are not printer models.
    EXPECT_FALSE(CModelQuery::IsPrinterModel("VKM"));
    EXPECT_FALSE(CModelQuery::IsPrinterModel(""));
}

// These are the requests the query writes, used as match keys for the fake printer's rules. The
// label question is asked first.
const std::string kLabelRequest = "\r\n^PI0\r\n";
const std::string kPosRequest = "\x1d\x49\x43";
// The hub request wraps kPosRequest in framing built by Hvk. Its bytes must match what the query
// writes exactly, or the rule never fires.
const std::string kHubRequest =
    std::string("KQT\0\0\x03r\x0a\x01", 9) + Hvk(0, "p\x0a") + Hvk(10, kPosRequest) + Hvk(0, "q\x0a");

// The questions go to a fake printer over the real port registry.
class ModelQueryTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScopedFactory factory;
    FakePrinter printer;

    void TearDown() override
    {
        // The query leaves no port behind.
        EXPECT_TRUE(WaitUntil([] { return CPortListMng::GetInstance()->GetPortCount() == 0; }, 5000));
    }
    // Asks the fake printer's address over an Ethernet port, with 300 as the query's time limit.
    std::string Query() { return S(CModelQuery::QueryModelName(printer.Address().c_str(), PORTTYPE_ETHERNET, 300)); }
};

TEST_F(ModelQueryTest, LabelNameFirst)
{
    CKQTDeviceInfo* label = FirstOfType(1);
    ASSERT_TRUE(label);
    // The label answer is a line ending in CR LF. A name the catalogue knows ends the query there.
    printer.AddRule(kLabelRequest, S(label->GetModelName()) + "\r\n");
    EXPECT_EQ(Query(), S(label->GetModelName()));
}

TEST_F(ModelQueryTest, UnknownLabelNameFallsToReceiptName)
{
    CKQTDeviceInfo* receipt = FirstOfType(2);
    ASSERT_TRUE(receipt);
    printer.AddRule(kLabelRequest, "NO-SUCH-MODEL\r\n");
    // The receipt reply is the name between a leading byte and a NUL. It is taken because the
    // label answer named no catalogue model.
    printer.AddRule(kPosRequest, "_" + S(receipt->GetModelName()) + std::string("\0", 1));
    EXPECT_EQ(Query(), S(receipt->GetModelName()));
}

// A name the catalogue does not know is still the answer after remapping; "add"
// then refuses it. (A bare "VKM" reply is too short for the hub reply parser.)
TEST_F(ModelQueryTest, HubNameIsRemapped)
{
    printer.AddRule(kHubRequest, std::string("_VKM-V463\0", 10));
    // The reply contains a NUL, so its 10-byte length is given explicitly.
    EXPECT_EQ(Query(), "VKM-V463X");
}

TEST_F(ModelQueryTest, SilentDeviceGivesEmptyName)
{
    printer.SetSilent(true);
    // When no question gets a reply, the query returns an empty name and does not fail.
    EXPECT_EQ(Query(), "");
}

TEST(ModelQueryClosed, PortThatDoesNotOpenGivesEmptyName)
{
    TempProgramFolder folder;
    ScopedFactory factory;
    // A port taken free and left unused has no listener, so the connection fails. The query must
    // return empty and leave no port registered.
    const std::string address = "127.0.0.1:" + std::to_string(FreeTcpPort());
    EXPECT_EQ(S(CModelQuery::QueryModelName(address.c_str(), PORTTYPE_ETHERNET, 300)), "");
    EXPECT_EQ(CPortListMng::GetInstance()->GetPortCount(), 0);
}

}  // namespace
