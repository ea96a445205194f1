// Port names: the serial and network grammars, USB names against a fake device tree,
// and the lists of port names the machine has.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CPortHelper.h"
#include "devices/ports/CPortInterface.h"
#include "platform/tests/FakeSysfsTree.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// Checks CPortHelper's port names. Serial names take the form COMn:baud:data:parity:stop:flow and
// network names the form address:port; both are built and parsed. USB short forms, product ids,
// serial numbers and device paths are resolved against a FakeSysfsTree, and serial and parallel
// names are listed from a ports.ini map and fake tty entries. Names copies an XStringAList into a
// std::vector, so a whole list is compared in one EXPECT_EQ. The USB and device fixtures each
// build their tree inside their own TempProgramFolder, and a refused serial or network name is
// checked for what it leaves in the output arguments.
std::vector<std::string> Names(const XStringAList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetAt(i).c_str());
    return out;
}

// In these rows, MakeComPortName upper-cases the port, drops fields already in the name and always
// writes the baud. Data, parity, stop and flow are added only when one of them differs from 8, 0,
// 0, 0; for example, flow 2 alone gives COM3:19200:8:0:0:2. A name that is not COM gives an empty
// string.
struct MakeComCase {
    const char* name;
    int baud, data, parity, stop, flow;
    const char* expected;
};

class MakeComTest : public ::testing::TestWithParam<MakeComCase> {};

TEST_P(MakeComTest, BuildsTheName)
{
    const MakeComCase& c = GetParam();
    EXPECT_EQ(CPortHelper::MakeComPortName(c.name, c.baud, c.data, c.parity, c.stop, c.flow), XStringA(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Names, MakeComTest,
                         ::testing::Values(MakeComCase{"COM5", 115200, 8, 0, 0, 0, "COM5:115200"},
                                           MakeComCase{"COM5", 9600, 7, 2, 0, 1, "COM5:9600:7:2:0:1"},
                                           MakeComCase{"com3:9600", 9600, 8, 0, 0, 0, "COM3:9600"},
                                           MakeComCase{"COM3:1200:7:E", 19200, 8, 0, 0, 2, "COM3:19200:8:0:0:2"},
                                           MakeComCase{"LPT1", 9600, 8, 0, 0, 0, ""}));

// port and the numbers are checked only when ok is true; the zeros in refused rows are not read.
struct ParseComCase {
    const char* name;
    bool ok;
    const char* port;
    int baud, data, parity, stop, flow;
};

class ParseComTest : public ::testing::TestWithParam<ParseComCase> {};

TEST_P(ParseComTest, ParsesOrRefuses)
{
    const ParseComCase& c = GetParam();
    XStringA port("unchanged");
    int baud = -5, data = -5, parity = -5, stop = -5, flow = -5;  // absent fields keep these
    EXPECT_EQ(CPortHelper::ParseComPortName(c.name, port, baud, data, parity, stop, flow), c.ok) << c.name;
    if (!c.ok) {
        // A refused name changes nothing.
        EXPECT_EQ(port, XStringA("unchanged"));
        EXPECT_EQ(baud, -5);
        EXPECT_EQ(data, -5);
        return;
    }
    EXPECT_EQ(port, XStringA(c.port));
    EXPECT_EQ(baud, c.baud);
    EXPECT_EQ(data, c.data);
    EXPECT_EQ(parity, c.parity);
    EXPECT_EQ(stop, c.stop);
    EXPECT_EQ(flow, c.flow);
}

// Tracing com3:9600:7:E:1:X: the port becomes COM3, the baud 9600, the data 7, parity E 2, stop 1
// and flow X 1. Other letters in these rows: parity N is 0 and space is 4, a numeric parity of 3
// is kept, flow N is 2 and rts/cts is 0. Refused values: baud 0 or negative, data 4 or 9, parity
// Q, stop 3, flow Z.
INSTANTIATE_TEST_SUITE_P(
    Names, ParseComTest,
    ::testing::Values(ParseComCase{"com3:9600:7:E:1:X", true, "COM3", 9600, 7, 2, 1, 1},
                      ParseComCase{"COM4", true, "COM4", -5, -5, -5, -5, -5},
                      ParseComCase{"COM4:9600:8:N:0:N", true, "COM4", 9600, 8, 0, 0, 2},
                      ParseComCase{"COM4:9600:8:space:2:rts/cts", true, "COM4", 9600, 8, 4, 2, 0},
                      ParseComCase{"COM4:9600:8:3:0:2", true, "COM4", 9600, 8, 3, 0, 2},
                      ParseComCase{"COM12:57600", true, "COM12", 57600, -5, -5, -5, -5},
                      ParseComCase{"COM254", true, "COM254", -5, -5, -5, -5, -5},
                      // A seventh field is not read, and then neither is the flow field.
                      ParseComCase{"COM4:9600:8:N:0:X:junk", true, "COM4", 9600, 8, 0, 0, -5},
                      ParseComCase{"COM3:0", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM3:9600:9", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM3:9600:4", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM3:9600:8:Q", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM3:9600:8:N:3", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM3:9600:8:N:0:Z", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM3:-9600", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"LPT1", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"", false, "", 0, 0, 0, 0, 0},
                      // The port must be COM and a number 1-254.
                      ParseComCase{"COM", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM0", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM03", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM255", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COMX", false, "", 0, 0, 0, 0, 0},
                      ParseComCase{"COM1/../../etc/passwd", false, "", 0, 0, 0, 0, 0}));

// host is compared in every row; port only when ok is true.
struct NetCase {
    const char* name;
    bool ok;
    const char* host;
    int port;
};

class ParseNetTest : public ::testing::TestWithParam<NetCase> {};

TEST_P(ParseNetTest, ParsesOrRefuses)
{
    const NetCase& c = GetParam();
    XStringA host("x");
    int port = -7;
    EXPECT_EQ(CPortHelper::ParseNetPortName(c.name, host, port), c.ok) << c.name;
    // A refused name clears host to empty instead of leaving the x it started with.
    EXPECT_EQ(host, XStringA(c.host));
    if (c.ok) {
        EXPECT_EQ(port, c.port);
    }
}

// Without a port, the default is 9100, and ports 1 to 65535 pass. Port 0, 65536, an overflowing
// number, a negative, a second colon or an empty port fails. Only four-part dotted addresses with
// each part at most 255 pass, never host names.
INSTANTIATE_TEST_SUITE_P(Names, ParseNetTest,
                         ::testing::Values(NetCase{"192.168.0.10", true, "192.168.0.10", 9100},
                                           NetCase{"192.168.0.10:9101", true, "192.168.0.10", 9101},
                                           NetCase{"10.0.0.1:1", true, "10.0.0.1", 1},
                                           NetCase{"10.0.0.1:65535", true, "10.0.0.1", 65535},
                                           NetCase{"192.168.0.10:0", false, "", 0},
                                           NetCase{"192.168.0.10:65536", false, "", 0},
                                           NetCase{"192.168.0.10:99999999999", false, "", 0},
                                           NetCase{"192.168.0.10:-1", false, "", 0},
                                           NetCase{"192.168.0.10:91:00", false, "", 0},
                                           NetCase{"192.168.0.10:", false, "", 0},
                                           NetCase{"printer.local", false, "", 0},
                                           NetCase{"printer.local:9100", false, "", 0},
                                           NetCase{"192.168.0.256:9100", false, "", 0},
                                           NetCase{"1.2.3", false, "", 0}, NetCase{"", false, "", 0}));

// 9100 is left out, the same default that parsing fills in.
TEST(NetNames, MakeLeavesTheDefaultPortOut)
{
    EXPECT_EQ(CPortHelper::MakeNetPortName("192.168.0.10", 9100), XStringA("192.168.0.10"));
    EXPECT_EQ(CPortHelper::MakeNetPortName("192.168.0.10", 9101), XStringA("192.168.0.10:9101"));
}

// The prefix must match in case, and only digits may follow it.
TEST(DosNames, StrictForm)
{
    EXPECT_TRUE(CPortHelper::IsDosPortName("COM1", "COM"));
    EXPECT_TRUE(CPortHelper::IsDosPortName("LPT254", "LPT"));
    EXPECT_FALSE(CPortHelper::IsDosPortName("com1", "COM"));
    EXPECT_FALSE(CPortHelper::IsDosPortName("COM1:", "COM"));
    EXPECT_FALSE(CPortHelper::IsDosPortName("LPT1", "COM"));
}

// USB names against a fake device tree with the maker's printers.
class UsbNameTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    FakeSysfsTree tree{folder.Path("root")};
    const std::string maker = CKQTDeviceList::kMakerUsbVendorId;
    // tail ends every device path that PathOf builds.
    const std::string tail = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

    std::string PathOf(const std::string& pid, const std::string& serial)
    {
        return "\\\\?\\usb#vid_" + maker + "&pid_" + pid + "#" + serial + tail;
    }
    // Three printers: s1 and s3 share product id 00ab, and s2 has 1a01.
    void AddThree()
    {
        tree.AddUsbDevice("1-1", maker, "00ab", "s1");
        tree.AddPrinter("1-1", 0);
        tree.AddUsbDevice("1-2", maker, "1a01", "s2");
        tree.AddPrinter("1-2", 1);
        tree.AddUsbDevice("1-3", maker, "00ab", "s3");
        tree.AddPrinter("1-3", 2);
    }
};

// usb and usbN: count from 1, ignore case and leading zeros, and a number past the last device
// picks the last one. A product id must be four hex digits, with or without pid_, and serials
// match regardless of case.
TEST_F(UsbNameTest, ShortFormsAndPaths)
{
    AddThree();
    const std::string p1 = PathOf("00ab", "s1"), p2 = PathOf("1a01", "s2"), p3 = PathOf("00ab", "s3");
    const std::pair<const char*, std::string> cases[] = {
        {"usb", p1},
        {"USB02:", p2},
        {"usb3:", p3},
        {"usb9:", p3},  // beyond the last device: the last one
        {"usb0:", ""},
        {"usb:", ""},
        {"usb:2", ""},
        {"pid_1a01", p2},
        {"1A01", p2},
        {"pid_00ab", p1 + "|" + p3},  // several: all, and opening it fails
        {"pid_0ab", ""},
        {"pid_zzzz", ""},
        {"S2", p2},  // a serial number
        {"no-such-thing", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(std::string(CPortHelper::ResolveUsbPortName(name).c_str()), expected) << name;
}

// A model name is turned into a product id by the catalogue and then resolved like one; the test
// is skipped when the catalogue gives no id.
TEST_F(UsbNameTest, ModelNamesGoThroughTheCatalogue)
{
    AddThree();
    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    const XStringA pid = catalogue->GetPidByModelName("DWK-PA210");
    if (pid.IsEmpty()) GTEST_SKIP() << "the catalogue has no product id for this model";
    EXPECT_EQ(std::string(CPortHelper::ResolveUsbPortName("DWK-PA210").c_str()), PathOf(pid.c_str(), "s2"));
}

// A full path matches regardless of case but comes back in its listed form; a serial that is
// absent, or a path of another shape, gives empty.
TEST_F(UsbNameTest, ADevicePathIsTakenOnlyWhenThatPrinterIsPresent)
{
    AddThree();
    const std::string present = PathOf("1a01", "s2");
    std::string upper = present;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(std::string(CPortHelper::ResolveUsbPortName(upper.c_str()).c_str()), present);
    EXPECT_EQ(std::string(CPortHelper::ResolveUsbPortName(PathOf("1a01", "gone").c_str()).c_str()), "");
    EXPECT_EQ(std::string(CPortHelper::ResolveUsbPortName("\\\\?\\..\\..\\dev\\sda").c_str()), "");
}

// With an empty tree, the list is empty and every resolution gives an empty name.
TEST_F(UsbNameTest, NoDevices)
{
    EXPECT_EQ(CPortHelper::GetUsbPathList().GetCount(), 0);
    EXPECT_TRUE(CPortHelper::ResolveUsbPortName("usb").IsEmpty());
    EXPECT_TRUE(CPortHelper::ResolveUsbPortName("pid_1a01").IsEmpty());
}

// The pid list keeps duplicates and follows the order in which the devices were added.
TEST_F(UsbNameTest, ListsAndPids)
{
    AddThree();
    EXPECT_EQ(Names(CPortHelper::GetUsbPidList()), (std::vector<std::string>{"00ab", "1a01", "00ab"}));
    EXPECT_EQ(std::string(CPortHelper::GetPidFromUsbPath(PathOf("1a01", "s2").c_str()).c_str()), "1a01");
    EXPECT_EQ(std::string(CPortHelper::FindUsbPathBySerial("s3").c_str()), PathOf("00ab", "s3"));
}

// Serial and parallel names through the port map.
class DosDeviceTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    FakeSysfsTree tree{folder.Path("root")};

    // EXPECT_EQ, not ASSERT_EQ, because gtest's ASSERT macros can only be used in functions that
    // return void.
    std::string MakeNode(const std::string& name)
    {
        const std::string path = folder.Path(name);
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path;
    }
};

// The map entries match regardless of case. Names absent from the map fall back to nodes in the
// fake tree, COM1 to ttyS0 and LPT1 to lp0, while COM0, a non-numeric name and a raw path give
// empty.
TEST_F(DosDeviceTest, PortMapAndDefaultNodes)
{
    const std::string printer = MakeNode("printer.fifo");
    folder.WriteFile("ports.ini", "[Ports]\nCOM7=" + printer + "\nLPT2=" + printer + "\n");
    EXPECT_EQ(std::string(CPortHelper::GetDosDevicePath("COM7").c_str()), printer);
    EXPECT_EQ(std::string(CPortHelper::GetDosDevicePath("com7").c_str()), printer);
    EXPECT_EQ(std::string(CPortHelper::GetDosDevicePath("COM1").c_str()), tree.Node("/dev/ttyS0"));
    EXPECT_EQ(std::string(CPortHelper::GetDosDevicePath("LPT1").c_str()), tree.Node("/dev/lp0"));
    EXPECT_EQ(std::string(CPortHelper::GetDosDevicePath("COM0").c_str()), "");
    EXPECT_EQ(std::string(CPortHelper::GetDosDevicePath("COMX").c_str()), "");
    EXPECT_EQ(std::string(CPortHelper::GetDosDevicePath("/dev/sda").c_str()), "");
}

// COM9 is left out because its mapped path does not exist. COM1 comes from the tty entries and
// COM7 from the map, and an unknown prefix lists nothing.
TEST_F(DosDeviceTest, ListsTheNamesWhoseDeviceExists)
{
    const std::string printer = MakeNode("printer.fifo");
    folder.WriteFile("ports.ini", "[Ports]\nCOM7=" + printer + "\nCOM9=" + folder.Path("missing") + "\nLPT2=" +
                                      printer + "\n");
    tree.AddTty("ttyS0", "4");  // a UART: COM1
    tree.AddTty("ttyS1", "0");  // a slot without one: not listed
    EXPECT_EQ(Names(CPortHelper::GetComPortNameList()), (std::vector<std::string>{"COM1", "COM7"}));
    EXPECT_EQ(Names(CPortHelper::GetDosDeviceNameList("LPT")), (std::vector<std::string>{"LPT2"}));
    EXPECT_TRUE(Names(CPortHelper::GetDosDeviceNameList("XYZ")).empty());
}

TEST_F(DosDeviceTest, PortNameListGoesUsbFirstThenSerial)
{
    const std::string maker = CKQTDeviceList::kMakerUsbVendorId;
    tree.AddUsbDevice("1-1", maker, "1a01", "s1");
    tree.AddPrinter("1-1", 0);
    tree.AddTty("ttyS0", "4");
    // USB paths come before COM names in the combined list.
    const auto names = Names(CPortHelper::GetPortNameList(PORTTYPE_USB | PORTTYPE_SERIAL));
    ASSERT_EQ(names.size(), 2u);
    // rfind from position 0 checks that the first name begins with the USB path prefix.
    EXPECT_EQ(names[0].rfind("\\\\?\\usb#", 0), 0u);
    EXPECT_EQ(names[1], "COM1");
    // Asking only for BLE ports gives nothing from this tree.
    EXPECT_TRUE(Names(CPortHelper::GetPortNameList(PORTTYPE_BLE)).empty());
}

}  // namespace
