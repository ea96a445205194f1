/*
 * Checks the JSON printer list built from the settings. The fixture writes printer sections whose
 * models come from the device catalogue, plus one with an unknown model, and loads them into a
 * config. The test then compares GetPrinterList output for several type filters with exact
 * expected text. FirstOfType supplies one catalogue record per printer type, and Entry turns that
 * record into the exact list entry, spacing included. Further tests check that a name with a quote
 * and a backslash stays one JSON string, and that having no printers gives an empty array.
 */
#include "server/CPrinterList.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <string>

#include "devices/catalogue/CKQTDeviceList.h"
#include "foundation/XSingleton.h"
#include "server/CPelorinSDKConfig.h"
#include "tests/support/TempProgramFolder.h"

namespace {

std::string S(const XStringA& s) { return s.c_str() ? s.c_str() : ""; }

// The first supported catalogue record of a printer type.
CKQTDeviceInfo* FirstOfType(int type)
{
    CKQTDeviceList* list = XSingleton<CKQTDeviceList>::GetInstance();
    for (int i = 0; i < list->GetDeviceCount(); ++i) {
        CKQTDeviceInfo* info = list->GetDeviceAt(i);
        // The record must also be the one that a lookup by its own model name returns, so the name
        // written to the file resolves back to this same record.
        if (info && info->GetPrinterType() == type && list->IsSupported(info) &&
            list->Find(info->GetModelName(), 0) == info)
            return info;
    }
    return nullptr;
}

class PrinterListTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    CPelorinSDKConfig config;
    CKQTDeviceInfo* label = FirstOfType(1);
    CKQTDeviceInfo* mobile = FirstOfType(7);
    CKQTDeviceInfo* receipt = FirstOfType(2);

    void SetUp() override
    {
        ASSERT_TRUE(label && mobile && receipt);
        // The first section name holds a quote and a backslash. The empty Devices section adds no
        // entry, while Ghost's unknown model still gives an entry with zero sizes.
        folder.WriteFile("tamrik.ini", "[Tamrik]\nListenPort=18080\n"
                                       "[Lab\"el\\1]\nPrinterType=1\nPhysical=" + S(label->GetModelName()) +
                                           "\nPortType=1\nPortName=10.0.0.5\n"
                                           "[Devices]\n"
                                           "[Mobile]\nPrinterType=7\nPhysical=" + S(mobile->GetModelName()) +
                                           "\nPortType=4\nPortName=COM3\n"
                                           "[Receipt]\nPrinterType=2\nPhysical=" + S(receipt->GetModelName()) +
                                           "\nPortType=32\nPortName=COM4\n"
                                           "[Ghost]\nPrinterType=2\nPhysical=NO-SUCH-MODEL\nPortType=32\nPortName=COM5\n");
        ASSERT_TRUE(config.Load());
    }

    // Width and length are written as quoted strings, and the spacing must match the output byte
    // for byte; for example, a width of 80 gives "maxWidth" : "80".
    std::string Entry(const std::string& logicalJson, CKQTDeviceInfo* info)
    {
        return "{ \"logicalName\" : " + logicalJson + " ,\"deviceName\": \"" + S(info->GetModelName()) +
               "\" , \"maxWidth\" : \"" + std::to_string(info->m_nWidthMax) + "\", \"maxLength\" : \"" +
               std::to_string(info->m_nLengthMax) + "\"}";
    }
};

TEST_F(PrinterListTest, FiltersByPrinterTypeInFileOrder)
{
    // logicalJson is passed already escaped, with the name's quote and backslash written as JSON
    // escapes.
    const std::string lab = Entry("\"Lab\\\"el\\\\1\"", label);
    const std::string mob = Entry("\"Mobile\"", mobile);
    const std::string rec = Entry("\"Receipt\"", receipt);
    const std::string ghost =
        "{ \"logicalName\" : \"Ghost\" ,\"deviceName\": \"NO-SUCH-MODEL\" , \"maxWidth\" : \"0\", \"maxLength\" : \"0\"}";
    // A filter of -1 keeps every printer in file order; filter 3 matches none and gives an empty
    // array.
    const std::pair<int, std::string> cases[] = {
        {-1, "{\"printers\":[" + lab + "," + mob + "," + rec + "," + ghost + "]}"},
        {1, "{\"printers\":[" + lab + "]}"},  // label printers only, never type 7
        {7, "{\"printers\":[" + mob + "]}"},
        {3, "{\"printers\":[]}"},
    };
    for (const auto& [filter, expected] : cases) {
        const std::string text = S(GetPrinterList(config, filter));
        EXPECT_EQ(text, expected) << "filter " << filter;
        rapidjson::Document doc;
        // Besides matching the expected text, each list must parse as JSON.
        EXPECT_FALSE(doc.Parse(text.c_str()).HasParseError()) << text;
    }
}

TEST_F(PrinterListTest, NamesWithQuotesStayOneJsonString)
{
    rapidjson::Document doc;
    ASSERT_FALSE(doc.Parse(S(GetPrinterList(config, 1)).c_str()).HasParseError());
    // After parsing, the name has its raw quote and backslash back.
    EXPECT_STREQ(doc["printers"][0]["logicalName"].GetString(), "Lab\"el\\1");
}

TEST(PrinterListEmpty, NoPrintersGiveAnEmptyList)
{
    TempProgramFolder folder;
    folder.WriteFile("tamrik.ini", "[Tamrik]\nListenPort=18080\n[Devices]\n");
    CPelorinSDKConfig config;
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(S(GetPrinterList(config, -1)), "{\"printers\":[]}");
    // MakePrinterList over no entries gives the same empty list.
    EXPECT_EQ(S(MakePrinterList({}, 1)), "{\"printers\":[]}");
}

}  // namespace
