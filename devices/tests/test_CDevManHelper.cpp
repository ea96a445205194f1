// The devices behind COM ports in a fake sysfs tree: which device a port name finds,
// its state, and what enabling and disabling write (an "authorized" attribute, or the
// driver's unbind and the bus's drivers_probe).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "devices/ports/CDevManHelper.h"
#include "platform/tests/FakeSysfsTree.h"
#include "tests/support/TempProgramFolder.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as it stands, with no newline handling, so a trailing "\n" stays in the
// result; a file that cannot be opened gives an empty string.
std::string Read(const std::string& path)
{
    std::ifstream in(path);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return s;
}

class DevManTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every path below is inside the temporary tree, so the helper under test sees this layout
        // as its sysfs and /dev.
        const std::string sys = tree.Root() + "/sys";
        fs::create_directories(sys + "/class/tty");
        // A USB serial adapter: tty -> usb-serial port -> USB interface (authorized).
        usbInterface = sys + "/devices/pci0000:00/usb1/1-1/1-1:1.0";
        const std::string usbPort = usbInterface + "/ttyUSB0";
        fs::create_directories(usbPort + "/tty/ttyUSB0");
        // The attribute starts with a newline; the enable and disable checks expect "0" and "1"
        // without one, and the last test expects this original text to be left untouched.
        FakeSysfsTree::Write(usbInterface + "/authorized", "1\n");
        fs::create_directories(sys + "/bus/usb-serial/drivers/ftdi_sio");
        fs::create_directory_symlink(sys + "/bus/usb-serial/drivers/ftdi_sio", usbPort + "/driver");
        fs::create_directory_symlink(usbPort, usbPort + "/tty/ttyUSB0/device");
        fs::create_directory_symlink(usbPort + "/tty/ttyUSB0", sys + "/class/tty/ttyUSB0");
        FakeSysfsTree::Write(tree.Root() + "/dev/ttyUSB0", "");

        // A built-in UART: tty -> platform device with a driver, no "authorized".
        platformDevice = sys + "/devices/platform/serial8250";
        fs::create_directories(platformDevice + "/tty/ttyS0");
        FakeSysfsTree::Write(platformDevice + "/tty/ttyS0/type", "4\n");
        driver = sys + "/bus/platform/drivers/serial8250";
        fs::create_directories(driver);
        // unbind and drivers_probe start empty, so a read afterwards shows exactly what one
        // SetUsage call wrote.
        FakeSysfsTree::Write(driver + "/unbind", "");
        FakeSysfsTree::Write(sys + "/bus/platform/drivers_probe", "");
        fs::create_directory_symlink(driver, platformDevice + "/driver");
        // The subsystem link leads to the bus folder whose drivers_probe the re-enable check reads
        // back.
        fs::create_directory_symlink(sys + "/bus/platform", platformDevice + "/subsystem");
        fs::create_directory_symlink(platformDevice, platformDevice + "/tty/ttyS0/device");
        fs::create_directory_symlink(platformDevice + "/tty/ttyS0", sys + "/class/tty/ttyS0");
        FakeSysfsTree::Write(tree.Root() + "/dev/ttyS0", "");

        // A Bluetooth serial port: a virtual tty.
        tree.AddTty("rfcomm0", "", "00:11:22:aa:bb:cc");

        // Only COM3 and COM4 are mapped here; COM1 is not listed and is resolved by the default
        // map.
        folder.WriteFile("ports.ini", "[Ports]\nCOM3=" + tree.Node("/dev/ttyUSB0") +
                                          "\nCOM4=" + tree.Node("/dev/rfcomm0") + "\n");
    }

    TempProgramFolder folder;
    // Members are built in declaration order, so folder exists before tree takes a path inside it.
    FakeSysfsTree tree{folder.Path("root")};
    std::string usbInterface, platformDevice, driver;
};

TEST_F(DevManTest, AuthorizedDeviceIsSwitchedAndReadBack)
{
    // As these tests use them, GetDeviceState gives 1 for running, 0 for stopped and -1 for an
    // unknown port, and SetUsage gives 1 when it wrote, 0 for an unknown name and -1 when there
    // are no serial devices.
    EXPECT_EQ(CDevManHelper::GetDeviceState("COM3"), 1);
    EXPECT_EQ(CDevManHelper::SetUsage("COM3", false), 1);
    EXPECT_EQ(Read(usbInterface + "/authorized"), "0");
    EXPECT_EQ(CDevManHelper::GetDeviceState("COM3"), 0);
    EXPECT_EQ(CDevManHelper::SetUsage("COM3", true), 1);
    EXPECT_EQ(Read(usbInterface + "/authorized"), "1");
    EXPECT_EQ(CDevManHelper::GetDeviceState("COM3"), 1);
}

TEST_F(DevManTest, DeviceWithoutAuthorizedIsUnboundAndProbedAgain)
{
    // COM1 is ttyS0 by the default map.
    EXPECT_EQ(CDevManHelper::GetDeviceState("COM1"), 1);
    EXPECT_EQ(CDevManHelper::SetUsage("COM1", false), 1);
    EXPECT_EQ(Read(driver + "/unbind"), "serial8250");
    fs::remove(platformDevice + "/driver");  // what the kernel does on unbind
    // Once the driver link is gone, the device reads as stopped.
    EXPECT_EQ(CDevManHelper::GetDeviceState("COM1"), 0);
    EXPECT_EQ(CDevManHelper::SetUsage("COM1", true), 1);
    // Enabling a device without "authorized" writes the device's folder name into its bus's
    // drivers_probe.
    EXPECT_EQ(Read(tree.Root() + "/sys/bus/platform/drivers_probe"), "serial8250");
}

TEST_F(DevManTest, VirtualTtyRunsWhileItExistsAndNamesMatchExactly)
{
    EXPECT_EQ(CDevManHelper::GetDeviceState("COM4"), 1);
    fs::remove(tree.Node("/dev/rfcomm0"));
    EXPECT_EQ(CDevManHelper::GetDeviceState("COM4"), 0);
    // Port names must match exactly: an unmapped number, no number, lower case, a trailing space
    // and the empty name are each refused by both calls.
    for (const char* name : {"COM9", "COM", "com3", "COM3 ", ""}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CDevManHelper::GetDeviceState(name), -1);
        EXPECT_EQ(CDevManHelper::SetUsage(name, false), 0);
    }
    // None of the refused calls wrote anything, so the attribute keeps its newline.
    EXPECT_EQ(Read(usbInterface + "/authorized"), "1\n");
}

TEST(DevManNoTree, WithoutSerialDevicesNothingIsFound)
{
    TempProgramFolder folder;
    std::filesystem::create_directories(folder.Path("empty"));
    // EXPECT rather than ASSERT is used below, so the device root is always reset at the end and
    // later tests see the default root.
    platform::SetDeviceRoot(folder.Path("empty"));
    EXPECT_EQ(CDevManHelper::SetUsage("COM1", true), -1);
    EXPECT_EQ(CDevManHelper::GetDeviceState("COM1"), -1);
    platform::SetDeviceRoot("");
}

}  // namespace
