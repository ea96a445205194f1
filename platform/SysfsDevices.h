#pragma once
// The machine's USB printer and serial devices, read from sysfs. Stands in for the
// device setup and configuration-manager interfaces of the original platform.
//
// Root folder: every path below is taken under a root folder ("/" normally) so tests
// can lay out a fake tree in a temp folder: <root>/sys/... and <root>/dev/....
//
// USB device interfaces keep the other platform's path form and map to a device node:
//   printer class   \\?\usb#vid_XXXX&pid_YYYY#SERIAL#{a5dcbf10-6530-11d2-901f-00c04fb951ed}
//                   <root>/sys/class/usbmisc/lpN  ->  <root>/dev/usb/lpN
//   HID class       \\?\hid#vid_XXXX&pid_YYYY[&mi_NN]#SERIAL#{4d1e55b2-f16f-11cf-88cb-001111000030}
//                   <root>/sys/class/hidraw/hidrawN  ->  <root>/dev/hidrawN
// XXXX and YYYY are the idVendor and idProduct attributes of the USB device above the
// class entry, SERIAL its "serial" attribute (or, without one, its sysfs name such as
// "1-1.4"); "&mi_NN" names the interface of a device with more than one. Characters
// that would break the path ("#", "\\", "/", controls, blanks) are replaced by "_".
//
// Serial devices: <root>/sys/class/tty entries named ttyS*, ttyUSB*, ttyACM*, rfcomm*
// with the node <root>/dev/<name>. COM names map to devices through "ports.ini" in the
// program folder:
//   [Ports]
//   COM3=/dev/pts/4
//   LPT1=/tmp/printer.fifo
// A name without an entry maps to <root>/dev/ttyS(n-1), or <root>/dev/lp(n-1) for LPTn.

#include <string>
#include <vector>

#include "platform/WinTypes.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// {4D1E55B2-F16F-11CF-88CB-001111000030}
inline constexpr GUID GUID_DEVINTERFACE_HID = {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
inline constexpr GUID GUID_DEVINTERFACE_USB_DEVICE = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

namespace platform {

// Root of the sysfs and /dev trees; "" or "/" is the real machine.
void SetDeviceRoot(const std::string& root);
std::string DeviceRoot();
// Joins the root and an absolute path ("/dev/ttyS0" -> "<root>/dev/ttyS0").
std::string DeviceRootPath(const std::string& absolutePath);

// "{a5dcbf10-6530-11d2-901f-00c04fb951ed}" (lower case, with braces).
std::string GuidToString(const GUID& guid);

struct UsbInterfaceDevice {
    std::string path;    // interface path in the form above (letter case as built: ids lower case)
    std::string node;    // device node to open
    std::string vid;     // 4 hex digits, lower case
    std::string pid;     // 4 hex digits, lower case
    std::string serial;  // the SERIAL part of the path
};

// Present interfaces of the class (HID or USB device), in the order of their class
// entries' numbers (hidraw0, hidraw1, ..., or lp0, lp1, ...). Other classes give none.
std::vector<UsbInterfaceDevice> EnumerateUsbInterfaces(const GUID& interfaceClass);

// The node of a present interface path (compared ignoring letter case), or "".
std::string UsbNodeForPath(const std::string& interfacePath);

// Whether the node can be opened for reading and writing right now while sharing it:
// a missing node, one that refuses the open, or one that another holder has locked
// exclusively (flock LOCK_EX, the counterpart of an open without sharing) gives false.
bool CanOpenShared(const std::string& node);

enum TtyKind { TTY_SERIAL = 0, TTY_USB_SERIAL = 1, TTY_ACM = 2, TTY_RFCOMM = 3 };

struct TtyDevice {
    std::string name;       // "ttyS0", "ttyUSB0", "ttyACM1", "rfcomm0"
    std::string node;       // <root>/dev/<name>
    TtyKind kind;
    std::string comName;    // "COMn" that maps to this node, "" when none does
    std::string btAddress;  // rfcomm: 12 hex digits lower case from its "address" attribute, else ""
};

// The serial devices under <root>/sys/class/tty, sorted by kind then number. A ttyS
// entry whose "type" attribute is 0 (no UART behind it) is left out.
std::vector<TtyDevice> EnumerateTtyDevices();

// Device node for "COMn" / "LPTn" (n 1-254, letter case ignored; any ":..." suffix is
// ignored): the ports.ini entry, else the default node. "" for any other name.
std::string ComPortDevice(const std::string& comName);
std::string LptPortDevice(const std::string& lptName);
// The COM name whose mapped device is the node, or "" (COM1-COM254 are tried).
std::string ComNameForDevice(const std::string& node);

}  // namespace platform
