#pragma once
// A fake sysfs and /dev tree in a folder, laid out like the kernel's: USB devices
// under sys/devices with their attributes, class entries as symlinks into them, and
// device nodes as plain files. The device root points at it while the object lives.

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/SysfsDevices.h"

class FakeSysfsTree {
public:
    explicit FakeSysfsTree(const std::string& root) : m_root(root) {
        std::filesystem::create_directories(m_root + "/sys/class");
        std::filesystem::create_directories(m_root + "/dev");
        platform::SetDeviceRoot(m_root);
    }
    ~FakeSysfsTree() {
        platform::SetDeviceRoot("");
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    const std::string& Root() const { return m_root; }

    // A USB device "bus" (such as "1-1"); an empty serial leaves the attribute out.
    void AddUsbDevice(const std::string& bus, const std::string& vid, const std::string& pid,
                      const std::string& serial, int interfaces = 1) {
        const std::string dir = DeviceDir(bus);
        std::filesystem::create_directories(dir);
        Write(dir + "/idVendor", vid + "\n");
        Write(dir + "/idProduct", pid + "\n");
        if (!serial.empty()) Write(dir + "/serial", serial + "\n");
        Write(dir + "/bNumInterfaces", " " + std::to_string(interfaces) + "\n");
    }

    // A printer-class interface of the device: sys/class/usbmisc/lpN and dev/usb/lpN.
    void AddPrinter(const std::string& bus, int lp, int interfaceNumber = 0, bool node = true) {
        const std::string iface = Interface(bus, interfaceNumber);
        const std::string entry = iface + "/usbmisc/lp" + std::to_string(lp);
        std::filesystem::create_directories(entry);
        Link(entry, m_root + "/sys/class/usbmisc/lp" + std::to_string(lp));
        if (node) {
            std::filesystem::create_directories(m_root + "/dev/usb");
            Write(m_root + "/dev/usb/lp" + std::to_string(lp), "");
        }
    }

    // A HID interface of the device: sys/class/hidraw/hidrawN and dev/hidrawN.
    void AddHidraw(const std::string& bus, int n, int interfaceNumber = 0) {
        const std::string iface = Interface(bus, interfaceNumber);
        const std::string entry = iface + "/0003:0000:0000." + std::to_string(n) + "/hidraw/hidraw" + std::to_string(n);
        std::filesystem::create_directories(entry);
        Link(entry, m_root + "/sys/class/hidraw/hidraw" + std::to_string(n));
        Write(m_root + "/dev/hidraw" + std::to_string(n), "");
    }

    // A HID device on another bus (no USB device above it).
    void AddNonUsbHidraw(int n) {
        const std::string entry = m_root + "/sys/devices/platform/i2c/0018:0000:0000.1/hidraw/hidraw" + std::to_string(n);
        std::filesystem::create_directories(entry);
        Link(entry, m_root + "/sys/class/hidraw/hidraw" + std::to_string(n));
        Write(m_root + "/dev/hidraw" + std::to_string(n), "");
    }

    // sys/class/tty/<name> with optional "type" and "address" attributes, and dev/<name>.
    void AddTty(const std::string& name, const std::string& type = "", const std::string& address = "") {
        const std::string entry = m_root + "/sys/devices/virtual/tty/" + name;
        std::filesystem::create_directories(entry);
        if (!type.empty()) Write(entry + "/type", type + "\n");
        if (!address.empty()) Write(entry + "/address", address + "\n");
        Link(entry, m_root + "/sys/class/tty/" + name);
        Write(m_root + "/dev/" + name, "");
    }

    std::string Node(const std::string& relative) const { return m_root + relative; }

    static void Write(const std::string& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }

private:
    std::string DeviceDir(const std::string& bus) const { return m_root + "/sys/devices/pci0000:00/0000:00:14.0/usb1/" + bus; }
    std::string Interface(const std::string& bus, int number) const {
        const std::string dir = DeviceDir(bus) + "/" + bus + ":1." + std::to_string(number);
        std::filesystem::create_directories(dir);
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02x\n", number);
        Write(dir + "/bInterfaceNumber", buf);
        return dir;
    }
    static void Link(const std::string& target, const std::string& link) {
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        std::filesystem::create_symlink(target, link);
    }

    std::string m_root;
};
