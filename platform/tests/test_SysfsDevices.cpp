// USB interface and serial device enumeration over a fake sysfs tree, and the COM
// port map of ports.ini.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

#include "platform/SysfsDevices.h"
#include "platform/tests/FakeSysfsTree.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// The expected text forms of the two interface class GUIDs, lower case and in braces; every device
// path below ends with one of them.
const char* kUsbGuid = "{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
const char* kHidGuid = "{4d1e55b2-f16f-11cf-88cb-001111000030}";

// folder is declared before tree, so it exists before tree is built from its path; tree.Node gives
// where an absolute device path lands inside the fake tree.
class SysfsFixture : public ::testing::Test {
protected:
    TempProgramFolder folder;
    FakeSysfsTree tree{folder.Path("root")};
};

TEST(SysfsGuid, FormatsLowerCaseWithBraces) {
    EXPECT_EQ(platform::GuidToString(GUID_DEVINTERFACE_USB_DEVICE), kUsbGuid);
    EXPECT_EQ(platform::GuidToString(GUID_DEVINTERFACE_HID), kHidGuid);
}

TEST_F(SysfsFixture, PrinterInterfacesGetWindowsFormPathsAndTheirNodes) {
    tree.AddUsbDevice("1-1", "1D90", "0A01", "SN#01 x");
    tree.AddPrinter("1-1", 1);
    tree.AddUsbDevice("1-2", "04b8", "0202", "");
    tree.AddPrinter("1-2", 0);

    auto devices = platform::EnumerateUsbInterfaces(GUID_DEVINTERFACE_USB_DEVICE);
    ASSERT_EQ(devices.size(), 2u);
    // In class-entry order: lp0 first.
    EXPECT_EQ(devices[0].path, std::string("\\\\?\\usb#vid_04b8&pid_0202#1-2#") + kUsbGuid);
    EXPECT_EQ(devices[0].node, tree.Node("/dev/usb/lp0"));
    EXPECT_EQ(devices[0].serial, "1-2");  // no serial: the device's bus name
    // The serial SN#01 x appears as SN_01_x, with each '#' and space turned into '_', and vid and
    // pid appear lowered from 1D90 and 0A01.
    EXPECT_EQ(devices[1].path, std::string("\\\\?\\usb#vid_1d90&pid_0a01#SN_01_x#") + kUsbGuid);
    EXPECT_EQ(devices[1].vid, "1d90");
    EXPECT_EQ(devices[1].pid, "0a01");

    // A path taken from a second enumeration resolves back to the same lp1 node, so paths stay the
    // same between enumerations.
    EXPECT_EQ(platform::UsbNodeForPath(platform::EnumerateUsbInterfaces(GUID_DEVINTERFACE_USB_DEVICE)[1].path),
              tree.Node("/dev/usb/lp1"));
    // Letter case of the path does not matter.
    EXPECT_EQ(platform::UsbNodeForPath(std::string("\\\\?\\USB#VID_1D90&PID_0A01#sn_01_x#") + kUsbGuid),
              tree.Node("/dev/usb/lp1"));
    EXPECT_EQ(platform::UsbNodeForPath("\\\\?\\usb#vid_1d90&pid_0a02#x#{guid}"), "");
    EXPECT_EQ(platform::UsbNodeForPath(""), "");
}

TEST_F(SysfsFixture, HidInterfacesNameTheirInterfaceOnCompositeDevices) {
    tree.AddUsbDevice("2-1", "04d8", "003f", "ABC", 2);
    tree.AddHidraw("2-1", 0, 0);
    tree.AddHidraw("2-1", 3, 1);
    tree.AddUsbDevice("2-2", "1d90", "0100", "Q1");
    tree.AddHidraw("2-2", 1, 0);
    tree.AddNonUsbHidraw(2);

    // Three of the four hidraw nodes are listed, by hidraw number 0, 1, 3, and hidraw2, with no
    // USB device, is dropped. Only paths of 2-1, added with the extra argument 2, carry &mi_NN
    // from each node's interface number (hidraw3 is interface 1).
    auto devices = platform::EnumerateUsbInterfaces(GUID_DEVINTERFACE_HID);
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].path, std::string("\\\\?\\hid#vid_04d8&pid_003f&mi_00#ABC#") + kHidGuid);
    EXPECT_EQ(devices[1].path, std::string("\\\\?\\hid#vid_1d90&pid_0100#Q1#") + kHidGuid);
    EXPECT_EQ(devices[2].path, std::string("\\\\?\\hid#vid_04d8&pid_003f&mi_01#ABC#") + kHidGuid);
    EXPECT_EQ(devices[2].node, tree.Node("/dev/hidraw3"));
    EXPECT_EQ(platform::UsbNodeForPath(devices[1].path), tree.Node("/dev/hidraw1"));
}

TEST_F(SysfsFixture, BrokenEntriesAreSkipped) {
    tree.AddUsbDevice("1-1", "zz90", "0001", "S");  // not hexadecimal
    tree.AddPrinter("1-1", 0);
    tree.AddUsbDevice("1-3", "1d90", "12345", "S");  // too long
    tree.AddPrinter("1-3", 1);
    // A class entry whose link leads nowhere.
    std::filesystem::create_symlink(tree.Node("/sys/devices/gone"), tree.Node("/sys/class/usbmisc/lp2"));
    // Names that are not lpN.
    std::filesystem::create_directories(tree.Node("/sys/class/usbmisc/hiddev0"));
    std::filesystem::create_directories(tree.Node("/sys/class/usbmisc/lpx"));
    // Each entry above is broken in one way and the result is empty: a bad entry is skipped, not
    // reported.
    EXPECT_TRUE(platform::EnumerateUsbInterfaces(GUID_DEVINTERFACE_USB_DEVICE).empty());
    // A GUID one bit away from the HID class matches neither class and lists nothing.
    GUID other = GUID_DEVINTERFACE_HID;
    other.Data1 ^= 1;
    EXPECT_TRUE(platform::EnumerateUsbInterfaces(other).empty());
}

TEST_F(SysfsFixture, NoTreeGivesNothing) {
    platform::SetDeviceRoot(folder.Path("missing"));
    EXPECT_TRUE(platform::EnumerateUsbInterfaces(GUID_DEVINTERFACE_USB_DEVICE).empty());
    EXPECT_TRUE(platform::EnumerateUsbInterfaces(GUID_DEVINTERFACE_HID).empty());
    EXPECT_TRUE(platform::EnumerateTtyDevices().empty());
}

TEST_F(SysfsFixture, SharedOpenFailsForMissingUnopenableAndExclusivelyHeldNodes) {
    const std::string node = tree.Node("/dev/usb/lp0");
    std::filesystem::create_directories(tree.Node("/dev/usb"));
    FakeSysfsTree::Write(node, "");
    EXPECT_TRUE(platform::CanOpenShared(node));
    EXPECT_FALSE(platform::CanOpenShared(tree.Node("/dev/usb/lp9")));
    EXPECT_FALSE(platform::CanOpenShared(tree.Node("/dev")));  // a folder
    EXPECT_FALSE(platform::CanOpenShared(""));

    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0);
    EXPECT_TRUE(platform::CanOpenShared(node));  // shared holders do not exclude
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // flock locks belong to the open file; a second open of ours conflicts like another program's.
    EXPECT_FALSE(platform::CanOpenShared(node));
    ::close(fd);
    EXPECT_TRUE(platform::CanOpenShared(node));
}

TEST_F(SysfsFixture, TtyDevicesByKindWithComNamesAndAddresses) {
    tree.AddTty("ttyS1", "4");
    tree.AddTty("ttyS0", "4");
    tree.AddTty("ttyS2", "0");  // no UART behind it
    tree.AddTty("ttyUSB0");
    tree.AddTty("ttyACM3");
    tree.AddTty("rfcomm0", "", "00:11:22:AA:BB:CC");
    tree.AddTty("rfcomm1", "", "garbage");
    tree.AddTty("tty1");
    tree.AddTty("ttyprintk");
    // Only the [Ports] section counts, with keys in any case and with spaces round '=' and quotes
    // allowed: com7 names ttyUSB0, while COM8 under [Other] is ignored and ttyACM3 gets no COM
    // name.
    folder.WriteFile("ports.ini", "[Ports]\nCOM5=" + tree.Node("/dev/rfcomm0") + "\ncom7 = \"" +
                                      tree.Node("/dev/ttyUSB0") + "\"\n[Other]\nCOM8=" + tree.Node("/dev/ttyACM3") + "\n");

    auto ttys = platform::EnumerateTtyDevices();
    std::vector<std::string> names, coms;
    for (auto& t : ttys) {
        names.push_back(t.name);
        coms.push_back(t.comName);
    }
    // ttyS2 (second field "0"), tty1 and ttyprintk are left out; the rest come grouped as ttyS,
    // ttyUSB, ttyACM, rfcomm, with ttyS0 ahead of ttyS1 though added after it.
    EXPECT_EQ(names, (std::vector<std::string>{"ttyS0", "ttyS1", "ttyUSB0", "ttyACM3", "rfcomm0", "rfcomm1"}));
    // An unmapped ttySn takes COM(n+1), so ttyS0 and ttyS1 become COM1 and COM2.
    EXPECT_EQ(coms, (std::vector<std::string>{"COM1", "COM2", "COM7", "", "COM5", ""}));
    EXPECT_EQ(ttys[4].kind, platform::TTY_RFCOMM);
    // The address loses its colons and goes to lower case; text that is no address gives an empty
    // one.
    EXPECT_EQ(ttys[4].btAddress, "001122aabbcc");
    EXPECT_EQ(ttys[5].btAddress, "");
    EXPECT_EQ(ttys[3].node, tree.Node("/dev/ttyACM3"));
}

struct PortMapCase {
    const char* name;
    std::string expected;  // "" = refused; "@x" = x under the device root
};

TEST_F(SysfsFixture, PortMapResolvesComAndLptNames) {
    // The section name matches in any case, lines starting with ';' are skipped, and COM9 with an
    // empty value falls back to its default.
    folder.WriteFile("ports.ini", "; test map\n[ports]\nCOM3=/dev/pts/4\nLPT2=/tmp/printer.fifo\nCOM9=\n");
    // COM1 to COM254 map by default to ttyS0 to ttyS253, and text after a ':' is ignored; a
    // missing or non-digit number, a prefix, leading zeros, 0 and 255 are refused.
    const PortMapCase cases[] = {
        {"COM3", "/dev/pts/4"},  {"com3:9600:8", "/dev/pts/4"}, {"COM1", "@/dev/ttyS0"},
        {"COM254", "@/dev/ttyS253"}, {"COM9", "@/dev/ttyS8"},   {"COM0", ""},
        {"COM255", ""},          {"COM", ""},                   {"COMx", ""},
        {"XCOM1", ""},           {"COM0003", ""},               {"", ""},
    };
    for (const auto& c : cases) {
        std::string want = c.expected.empty() || c.expected[0] != '@' ? c.expected : tree.Node(c.expected.substr(1));
        EXPECT_EQ(platform::ComPortDevice(c.name), want) << c.name;
    }
    // LPTn maps to lp(n-1) under the device root unless ports.ini names it, and a COM name is not
    // taken as an LPT port.
    EXPECT_EQ(platform::LptPortDevice("LPT2"), "/tmp/printer.fifo");
    EXPECT_EQ(platform::LptPortDevice("lpt1"), tree.Node("/dev/lp0"));
    EXPECT_EQ(platform::LptPortDevice("COM1"), "");
    // The reverse lookup finds map entries and default ttySn names alike; a device with neither,
    // like /dev/null, gives empty text.
    EXPECT_EQ(platform::ComNameForDevice("/dev/pts/4"), "COM3");
    EXPECT_EQ(platform::ComNameForDevice(tree.Node("/dev/ttyS1")), "COM2");
    EXPECT_EQ(platform::ComNameForDevice(tree.Node("/dev/ttyS2")), "");  // COM3 is mapped elsewhere
    EXPECT_EQ(platform::ComNameForDevice("/dev/null"), "");
}

TEST_F(SysfsFixture, PortMapWithoutFileUsesDefaults) {
    // With no ports.ini every name takes its default under the device root, and moving the root to
    // "/" yields the system's own /dev path.
    EXPECT_EQ(platform::ComPortDevice("COM2"), tree.Node("/dev/ttyS1"));
    platform::SetDeviceRoot("/");
    EXPECT_EQ(platform::ComPortDevice("COM2"), "/dev/ttyS1");
    EXPECT_EQ(platform::DeviceRoot(), "/");
}

}  // namespace
