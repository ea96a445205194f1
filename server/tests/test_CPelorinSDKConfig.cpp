/*
 * Tests CPelorinSDKConfig against settings files written into a temporary program folder. Load
 * picks tamrik.ini over VorelBrowser.ini and reads a Tamrik section, falling back to a
 * VorelBrowser section; every other section counts as a device except the exact name Devices.
 * Getters give defaults when the file or section is missing, and setters write to the file at
 * once, refusing when there is no file or section, or when the input could break the file's
 * layout. A second config object loaded afterwards shows what the setters actually saved.
 */
#include "server/CPelorinSDKConfig.h"

#include <gtest/gtest.h>

#include "tests/support/TempProgramFolder.h"

namespace {

// A full settings section with one receipt printer section and an empty Devices section, which is
// not a device.
const char* const kExample =
    "[Tamrik]\n"
    "ListenPort=18080\n"
    "ShowWindow=1\n"
    "CheckDupReq=0\n"
    "DeviceLog=1\n"
    "UseCertificate=0\n"
    "ThruPassMode=0\n"
    "ThruPassIP=\n"
    "ThruPassPort=18080\n"
    "ConnectionTimeout=5000\n"
    "[Receipt1]\n"
    "PrinterType=2\n"
    "Physical=VKM-G581\n"
    "PortType=32\n"
    "PortName=COM3\n"
    "[Devices]\n";

class CPelorinSDKConfigTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    CPelorinSDKConfig config;

    void LoadFile(const std::string& name, const std::string& content) {
        folder.WriteFile(name, content);
        // Every load made through this helper must find a file.
        ASSERT_TRUE(config.Load());
    }
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        const XStringAList names = config.GetDeviceNames();
        // Names are copied out in the config's order, so tests compare order as well as content.
        for (int i = 0; i < names.GetCount(); ++i) out.emplace_back(names.ElementAt(i).c_str());
        return out;
    }
};

// The values a config reports when no settings section was loaded.
void ExpectDefaults(CPelorinSDKConfig& c) {
    EXPECT_EQ(c.GetListenPort(), 18080);
    EXPECT_TRUE(c.GetShowWindow());
    EXPECT_FALSE(c.GetCheckDupReq());
    EXPECT_FALSE(c.GetDeviceLog());
    EXPECT_FALSE(c.GetUseCertificate());
    EXPECT_FALSE(c.GetThruPassMode());
    EXPECT_STREQ(c.GetThruPassIP().c_str(), "");
    EXPECT_EQ(c.GetThruPassPort(), 18080);
    EXPECT_EQ(c.GetConnectionTimeout(), 5000);
}

TEST_F(CPelorinSDKConfigTest, WorkedExample) {
    LoadFile("tamrik.ini", kExample);
    EXPECT_STREQ(config.GetFileName().c_str(), "tamrik.ini");
    EXPECT_STREQ(config.GetSection().c_str(), "Tamrik");
    EXPECT_EQ(config.GetListenPort(), 18080);
    EXPECT_TRUE(config.GetShowWindow());
    EXPECT_TRUE(config.GetDeviceLog());
    EXPECT_FALSE(config.GetUseCertificate());
    EXPECT_FALSE(config.GetThruPassMode());
    EXPECT_EQ(Names(), std::vector<std::string>{"Receipt1"});
    EXPECT_STREQ(config.GetDevice("Receipt1").c_str(), "Receipt1|2|VKM-G581|32|COM3");
    EXPECT_TRUE(config.ExistsPortName("COM3"));
    // Port names are matched with case, so COM3 does not match com3.
    EXPECT_FALSE(config.ExistsPortName("com3"));
}

TEST_F(CPelorinSDKConfigTest, NoFileGivesDefaultsAndNoPrinters) {
    EXPECT_FALSE(config.Load());
    ExpectDefaults(config);
    EXPECT_TRUE(Names().empty());
    EXPECT_FALSE(config.SetListenPort(9000));
    // A failed setter does not create the missing file.
    EXPECT_FALSE(folder.Exists("tamrik.ini"));
}

TEST_F(CPelorinSDKConfigTest, FilePreferenceAndSectionFallback) {
    folder.WriteFile("VorelBrowser.ini", "[VorelBrowser]\nListenPort=2222\n");
    ASSERT_TRUE(config.Load());
    EXPECT_STREQ(config.GetFileName().c_str(), "VorelBrowser.ini");
    EXPECT_EQ(config.GetListenPort(), 2222);

    // Both present: only tamrik.ini counts; its VorelBrowser section serves when
    // there is no Tamrik section.
    folder.WriteFile("tamrik.ini", "[VorelBrowser]\nListenPort=3333\n");
    ASSERT_TRUE(config.Load());
    EXPECT_STREQ(config.GetFileName().c_str(), "tamrik.ini");
    EXPECT_STREQ(config.GetSection().c_str(), "VorelBrowser");
    EXPECT_EQ(config.GetListenPort(), 3333);

    folder.WriteFile("tamrik.ini", "[VorelBrowser]\nListenPort=3333\n[Tamrik]\nListenPort=4444\n");
    ASSERT_TRUE(config.Load());
    EXPECT_STREQ(config.GetSection().c_str(), "Tamrik");
    EXPECT_EQ(config.GetListenPort(), 4444);
}

TEST_F(CPelorinSDKConfigTest, LowerCaseSettingsSectionIsNotFound) {
    LoadFile("tamrik.ini", "[tamrik]\nListenPort=1\nShowWindow=0\n");
    // Section names are matched with case, so [tamrik] is not the settings section: the getters
    // give defaults and the section counts as a device.
    EXPECT_STREQ(config.GetSection().c_str(), "");
    ExpectDefaults(config);
    EXPECT_EQ(Names(), std::vector<std::string>{"tamrik"});
    EXPECT_FALSE(config.SetListenPort(9000));  // nowhere to write it
}

TEST_F(CPelorinSDKConfigTest, ValueReadingRules) {
    struct Case {
        const char* value;
        int asInt;
        bool asBool;
    } cases[] = {
        {"abc", -1, true}, {"FALSE", -1, false}, {"false", -1, false}, {"0", 0, false},
        {"no", -1, true},  {"-12", -12, true},   {"1", 1, true},       {"", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The same value goes into two number keys and one flag key, so each case checks both
        // reading rules at once.
        LoadFile("tamrik.ini", std::string("[Tamrik]\nListenPort=") + c.value + "\nShowWindow=" + c.value +
                                   "\nConnectionTimeout=" + c.value + "\n");
        EXPECT_EQ(config.GetListenPort(), c.asInt);
        EXPECT_EQ(config.GetConnectionTimeout(), c.asInt);
        EXPECT_EQ(config.GetShowWindow(), c.asBool);
    }
}

TEST_F(CPelorinSDKConfigTest, LoadReadsTheFileAgain) {
    LoadFile("tamrik.ini", kExample);
    folder.WriteFile("tamrik.ini", "[Tamrik]\nListenPort=9999\n[Label1]\n");
    // Getters answer from the last load, not from the file as it is now.
    EXPECT_EQ(config.GetListenPort(), 18080);  // not yet re-read
    ASSERT_TRUE(config.Load());
    EXPECT_EQ(config.GetListenPort(), 9999);
    EXPECT_EQ(Names(), std::vector<std::string>{"Label1"});
    // A device section with no keys gives 0 for the two types and empty text for model and port.
    EXPECT_STREQ(config.GetDevice("Label1").c_str(), "Label1|0||0|");

    // The file removed: an old load no longer answers.
    std::remove(folder.Path("tamrik.ini").c_str());
    EXPECT_FALSE(config.Load());
    // A failed load drops the old values and falls back to the defaults.
    ExpectDefaults(config);
    EXPECT_TRUE(Names().empty());
}

TEST_F(CPelorinSDKConfigTest, SettersSaveAtOnce) {
    LoadFile("tamrik.ini", kExample);
    EXPECT_TRUE(config.SetListenPort(19000));
    EXPECT_TRUE(config.SetThruPassIP("10.0.0.5"));
    EXPECT_TRUE(config.SetThruPassPort(8081));
    EXPECT_TRUE(config.SetThruPassMode(true));
    // The flags map in order to ShowWindow, DeviceLog, CheckDupReq and UseCertificate; a fifth
    // field is allowed, and each value is written as given, as CheckDupReq=true shows.
    EXPECT_TRUE(config.SetOptionFlags("0|1|true|1|extra"));

    CPelorinSDKConfig reread;
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.GetListenPort(), 19000);
    EXPECT_STREQ(reread.GetThruPassIP().c_str(), "10.0.0.5");
    EXPECT_EQ(reread.GetThruPassPort(), 8081);
    EXPECT_TRUE(reread.GetThruPassMode());
    EXPECT_FALSE(reread.GetShowWindow());
    EXPECT_TRUE(reread.GetDeviceLog());
    EXPECT_TRUE(reread.GetCheckDupReq());
    EXPECT_TRUE(reread.GetUseCertificate());
    const std::string text = folder.ReadFile("tamrik.ini");
    EXPECT_NE(text.find("ThruPassMode=1\n"), std::string::npos);
    EXPECT_NE(text.find("CheckDupReq=true\n"), std::string::npos);
}

TEST_F(CPelorinSDKConfigTest, RefusedWritesChangeNothing) {
    LoadFile("tamrik.ini", kExample);
    const std::string before = folder.ReadFile("tamrik.ini");
    // Three fields are too few, and a value with a line break is refused.
    EXPECT_FALSE(config.SetOptionFlags("0|1|0"));
    EXPECT_FALSE(config.SetOptionFlags("0|1\nListenPort=1|0|0"));
    EXPECT_FALSE(config.SetThruPassIP("1.2.3.4\r\n[Evil]"));
    EXPECT_FALSE(config.SetDevice("P1|2|VKM-G581|32"));              // four fields
    EXPECT_FALSE(config.SetDevice("Tamrik|2|VKM-G581|32|COM1"));     // settings section
    EXPECT_FALSE(config.SetDevice("Devices|2|VKM-G581|32|COM1"));
    EXPECT_FALSE(config.SetDevice("A]B|2|VKM-G581|32|COM1"));
    EXPECT_FALSE(config.SetDevice("P1|2|VKM\nG581|32|COM1"));
    // Device names are matched with case on removal, and the settings and Devices sections cannot
    // be removed as devices.
    EXPECT_FALSE(config.RemoveDevice("receipt1"));
    EXPECT_FALSE(config.RemoveDevice("Devices"));
    EXPECT_FALSE(config.RemoveDevice("Tamrik"));
    // Each refused call leaves the file byte for byte as it was.
    EXPECT_EQ(folder.ReadFile("tamrik.ini"), before);
    EXPECT_EQ(Names(), std::vector<std::string>{"Receipt1"});
}

TEST_F(CPelorinSDKConfigTest, DeviceSections) {
    LoadFile("tamrik.ini", kExample + std::string("[devices]\n"));
    // Only the exact name Devices is left out, so a [devices] section is a device.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Receipt1", "devices"}));

    EXPECT_TRUE(config.SetDevice("Label 1|4|VLP-200|1|192.168.0.9:9100"));
    // An existing device is rewritten where it stands, so it keeps its place in the order and its
    // old port name is gone.
    EXPECT_TRUE(config.SetDevice("Receipt1|2|VKM-G581|2|COM7"));  // updates in place
    EXPECT_EQ(Names(), (std::vector<std::string>{"Receipt1", "devices", "Label 1"}));
    EXPECT_FALSE(config.ExistsPortName("COM3"));

    CPelorinSDKConfig reread;
    ASSERT_TRUE(reread.Load());
    EXPECT_STREQ(reread.GetDevice("Receipt1").c_str(), "Receipt1|2|VKM-G581|2|COM7");
    EXPECT_STREQ(reread.GetDevice("Label 1").c_str(), "Label 1|4|VLP-200|1|192.168.0.9:9100");
    EXPECT_TRUE(reread.ExistsPortName("192.168.0.9:9100"));

    EXPECT_TRUE(config.RemoveDevice("Receipt1"));
    EXPECT_FALSE(config.RemoveDevice("Receipt1"));
    ASSERT_TRUE(reread.Load());
    // Removing a device section leaves the settings section in place.
    EXPECT_EQ(reread.GetListenPort(), 18080);
    const XStringAList names = reread.GetDeviceNames();
    ASSERT_EQ(names.GetCount(), 2);
    EXPECT_STREQ(names.ElementAt(0).c_str(), "devices");
    EXPECT_STREQ(names.ElementAt(1).c_str(), "Label 1");
}

TEST_F(CPelorinSDKConfigTest, QuotedValueWithBlankRoundTrips) {
    LoadFile("tamrik.ini", kExample);
    EXPECT_TRUE(config.SetDevice("P2|2|VKM G581|32|COM4"));
    // A value with a blank is written in quotes, and the quotes are taken off again on load.
    EXPECT_NE(folder.ReadFile("tamrik.ini").find("Physical=\"VKM G581\"\n"), std::string::npos);
    CPelorinSDKConfig reread;
    ASSERT_TRUE(reread.Load());
    EXPECT_STREQ(reread.GetDevice("P2").c_str(), "P2|2|VKM G581|32|COM4");
}

}  // namespace

TEST(CPelorinSDKConfigNames, LogicalNamesTheFileCanHold) {
    const std::pair<XStringA, bool> cases[] = {
        {XStringA("Printer1"), true},       {XStringA("Front desk 2"), true}, {XStringA(""), false},
        {XStringA("Tamrik"), false},        {XStringA("VorelBrowser"), false}, {XStringA("Devices"), false},
        {XStringA("a\rb"), false},          {XStringA("a\nb"), false},         {XStringA("a[b"), false},
        {XStringA("a]b"), false},           {XStringA("a=b"), false},          {XStringA("a|b"), false},
        {XStringA("a\0b", 3), false},
    };
    // Names are refused when empty, when they match a settings or Devices section, or when they
    // contain CR, LF, square brackets, =, | or a NUL byte (the three-character case has a NUL in
    // the middle).
    for (const auto& [name, valid] : cases)
        EXPECT_EQ(CPelorinSDKConfig::IsValidDeviceName(name), valid) << name.c_str();
}
