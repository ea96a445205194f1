// USB printer enumeration over a fake sysfs tree: filtering, openability, list order,
// records and the path look-ups.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/discovery/CFindUsbList.h"
#include "devices/discovery/CRegistUsb.h"
#include "platform/tests/FakeSysfsTree.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// The maker's USB vendor id, used both to build the fake devices and to form the expected filter
// key.
const std::string kMaker = CKQTDeviceList::kMakerUsbVendorId;

// Copies the list into a std::vector so gtest can compare it and print both sides on failure.
std::vector<std::string> Paths(const XStringAList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetAt(i).c_str());
    return out;
}

class RegistUsbFixture : public ::testing::Test {
protected:
    // HID interfaces are walked before USB device interfaces, and that order is the list order the
    // tests expect.
    void EnumerateBoth(CRegistUsb& usb) {
        usb.Enumerate(GUID_DEVINTERFACE_HID);
        usb.Enumerate(GUID_DEVINTERFACE_USB_DEVICE);
    }
    TempProgramFolder folder;
    FakeSysfsTree tree{folder.Path("root")};
};

// The filter list outlives a, so b finding the entries already there must not add them a second
// time: five keys, each once.
TEST_F(RegistUsbFixture, ConstructorAddsTheFiveFilterEntriesOnce) {
    { CRegistUsb a; }
    CRegistUsb b;
    XStringAList keys = CFindUsbList::GetInstance()->GetKeys();
    std::vector<std::string> want = {"vid_" + kMaker + "&pid_0000", "vid_055d&pid_4010", "vid_0419&pid_3c00",
                                     "vid_0419&pid_3c01", "vid_04d8&pid_003f"};
    EXPECT_EQ(Paths(keys), want);
}

TEST_F(RegistUsbFixture, ListsOnlyFilteredOpenableDevicesHidFirst) {
    tree.AddUsbDevice("1-1", kMaker, "0A01", "AAA", 2);  // a printer with a HID interface too
    tree.AddHidraw("1-1", 0, 1);
    tree.AddPrinter("1-1", 0, 0);
    tree.AddUsbDevice("1-2", "0419", "3c02", "BBB");     // not in the filter
    tree.AddPrinter("1-2", 1);
    tree.AddUsbDevice("1-3", "0419", "3c01", "CCC");     // in the filter
    tree.AddPrinter("1-3", 2);
    tree.AddUsbDevice("1-4", kMaker, "0b00", "DDD");     // its node is missing
    tree.AddPrinter("1-4", 3, 0, false);

    CRegistUsb usb;
    EnumerateBoth(usb);
    const std::string tail = "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    // The paths come out lower-case even though "0A01" and "AAA" were given in upper case. 1-1
    // appears twice, first through its HID interface, then as a USB device. 1-2 is missing because
    // it is not in the filter, and 1-4 because its node is missing.
    EXPECT_EQ(Paths(usb.GetPathList()),
              (std::vector<std::string>{"\\\\?\\hid#vid_" + kMaker + "&pid_0a01&mi_01#aaa#{4d1e55b2-f16f-11cf-88cb-001111000030}",
                                        "\\\\?\\usb#vid_" + kMaker + "&pid_0a01#aaa" + tail,
                                        "\\\\?\\usb#vid_0419&pid_3c01#ccc" + tail}));
    // The product id list runs parallel to the path list, one entry per path, duplicates kept.
    EXPECT_EQ(Paths(usb.GetPidList()), (std::vector<std::string>{"0a01", "0a01", "3c01"}));
}

TEST_F(RegistUsbFixture, SameProductIdsAreCountedAndJoined) {
    tree.AddUsbDevice("1-1", kMaker, "0a01", "S1");
    tree.AddPrinter("1-1", 0);
    tree.AddUsbDevice("1-2", kMaker, "0a02", "S2");
    tree.AddPrinter("1-2", 1);
    tree.AddUsbDevice("1-3", kMaker, "0a01", "S3");
    tree.AddPrinter("1-3", 2);

    CRegistUsb usb;
    EnumerateBoth(usb);
    ASSERT_EQ(usb.GetCount(), 3);
    auto it = usb.GetDevices().begin();
    const _USB_DEVICE_INFO_* first = *it++;
    const _USB_DEVICE_INFO_* second = *it++;
    const _USB_DEVICE_INFO_* third = *it;
    // The index counts devices with the same product id so far: 0a01 gives 1, 0a02 gives 1, the
    // second 0a01 gives 2. The name numbers the list position instead: USB01: to USB03:.
    EXPECT_EQ(first->index, 1);
    EXPECT_EQ(second->index, 1);
    EXPECT_EQ(third->index, 2);
    EXPECT_EQ(first->name, "USB01:");
    EXPECT_EQ(third->name, "USB03:");
    EXPECT_EQ(third->serial, "s3");
    EXPECT_EQ(third->vid, XStringA(kMaker.c_str()));
    // The product id is matched without regard to case, and the paths of all matches are joined
    // with '|' in list order; no match gives an empty string.
    EXPECT_EQ(usb.FindPathByPid("0A01"), first->path + "|" + third->path);
    EXPECT_EQ(usb.FindPathByPid("0a02"), second->path);
    EXPECT_EQ(usb.FindPathByPid("ffff"), "");
    EXPECT_EQ(usb.FindPathBySerial("S2"), second->path);
    EXPECT_EQ(usb.FindPathBySerial("S9"), "");

    // A second walk of the same class adds nothing.
    usb.Enumerate(GUID_DEVINTERFACE_USB_DEVICE);
    EXPECT_EQ(usb.GetCount(), 3);
}

// The test's own exclusive flock makes the node fail the openability check. Once it is released,
// the same device is listed.
TEST_F(RegistUsbFixture, ExclusivelyHeldDeviceIsLeftOut) {
    tree.AddUsbDevice("1-1", kMaker, "0a01", "S1");
    tree.AddPrinter("1-1", 0);
    const std::string node = tree.Node("/dev/usb/lp0");
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    {
        CRegistUsb usb;
        EnumerateBoth(usb);
        EXPECT_EQ(usb.GetCount(), 0);
    }
    ::close(fd);
    CRegistUsb usb;
    EnumerateBoth(usb);
    EXPECT_EQ(usb.GetCount(), 1);
}

// A vendor and product id pair outside the filter empties the output path. The maker's vendor id
// passes with any product id and copies the device path. An empty path is refused.
TEST_F(RegistUsbFixture, PathCheckEmptiesRefusedPaths) {
    CRegistUsb usb;
    platform::UsbInterfaceDevice dev;
    XStringA path = "old";
    dev.path = "\\\\?\\usb#vid_0419&pid_3c02#x#{g}";
    EXPECT_FALSE(usb.CheckUsbDevicePath(dev, path));
    EXPECT_TRUE(path.IsEmpty());
    dev.path = "\\\\?\\usb#vid_" + kMaker + "&pid_1234#x#{g}";
    EXPECT_TRUE(usb.CheckUsbDevicePath(dev, path));
    EXPECT_EQ(path, XStringA(dev.path.c_str()));
    dev.path = "";
    EXPECT_FALSE(usb.CheckUsbDevicePath(dev, path));
}

struct PathCase {
    const char* path;
    const char* vid;
    const char* pid;
    const char* serial;
};

// The vendor id is the four characters after "vid_", whatever they are, so "1d&p" comes out. The
// product id runs to the next '#' or the end, and the serial lies between the next two '#'.
TEST(CRegistUsbPaths, IdsAndSerialAreCutOutOfThePath) {
    const PathCase cases[] = {
        {"\\\\?\\usb#vid_1d90&pid_0a01#sn123#{guid}", "1d90", "0a01", "sn123"},
        {"\\\\?\\usb#vid_1d90&pid_0a01#sn123", "1d90", "0a01", "sn123"},
        {"\\\\?\\usb#vid_1d90&pid_0a01##{guid}", "1d90", "0a01", ""},
        {"\\\\?\\usb#vid_1d90&pid_0a01", "1d90", "0a01", ""},
        {"\\\\?\\usb#VID_1D90&PID_0A01#x#{g}", "", "", ""},  // the search is case-sensitive
        {"\\\\?\\usb#vid_1d&pid_0", "1d&p", "0", ""},        // short ids: what is there
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CRegistUsb::GetVidFromPath(c.path), c.vid) << c.path;
        EXPECT_EQ(CRegistUsb::GetPidFromPath(c.path), c.pid) << c.path;
        EXPECT_EQ(CRegistUsb::GetSerialFromPath(c.path), c.serial) << c.path;
    }
}

// The key is the path with its leading "\\?\" replaced by "##.#" under the USB device class; the
// value comes back lower-cased. An unknown key or a path too short for the prefix gives an empty
// string.
TEST(CRegistUsbPaths, DeviceInstanceComesFromTheRegistry) {
    TempProgramFolder folder;
    folder.WriteFile("registry.ini",
                     "[System\\CurrentControlSet\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\##.#usb#vid_1d90&pid_0a01#sn#{g}]\n"
                     "DeviceInstance=USB\\VID_1D90&PID_0A01\\SN\n");
    EXPECT_EQ(CRegistUsb::GetDeviceInstance("\\\\?\\usb#vid_1d90&pid_0a01#sn#{g}"), "usb\\vid_1d90&pid_0a01\\sn");
    EXPECT_EQ(CRegistUsb::GetDeviceInstance("\\\\?\\usb#vid_1d90&pid_0a02#sn#{g}"), "");
    EXPECT_EQ(CRegistUsb::GetDeviceInstance("ab"), "");
}

}  // namespace
