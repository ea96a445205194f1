/*
 * Answers Bluetooth questions about serial ports by walking the tty devices from
 * platform::EnumerateTtyDevices afresh on every call, treating rfcomm devices as Bluetooth ones
 * reported under the enumerator name BTHENUM. The port list, the address and the stack type need
 * CWinHelper::IsAdmin and otherwise return an empty list, an empty string or -99. A device name
 * takes two steps: the port's address comes from the device walk, then a binary Name value is read
 * under kDevicesKey followed by that address.
 */
#include "devices/discovery/BluetoothPorts.h"

#include "foundation/CRegHelper.h"
#include "foundation/CWinHelper.h"

namespace {

const char* kDevicesKey = "SYSTEM\\CurrentControlSet\\Services\\BTHPORT\\Parameters\\Devices\\";

XStringA Lower(XStringA s) {
    s.MakeLower();
    return s;
}

XStringA PortNameOf(const PortDeviceInfo& device) { return XStringA(device.comName.c_str()); }

// The driver's provider name. The kernel's own Bluetooth stack (BlueZ) drives every
// rfcomm port; other serial ports are the kernel's serial drivers.
XStringA ProviderNameOf(const PortDeviceInfo& device) {
    switch (device.kind) {
    case platform::TTY_RFCOMM: return "BlueZ";
    case platform::TTY_USB_SERIAL: return "usbserial";
    case platform::TTY_ACM: return "cdc_acm";
    default: return "serial";
    }
}

// Maps a provider name to a stack code by substring search, 0 when nothing matches; none of the
// names ProviderNameOf returns contains any searched string, so through GetProviderName the code
// is always 0.
int StackCodeOf(const XStringA& provider) {
    if (provider.Find("Microsoft") >= 0) return 1;
    if (provider.Find("TOSHIBA") >= 0) return 2;
    if (provider.Find("IVT") >= 0) return 3;
    return 0;
}

}  // namespace

XStringA GetDeviceEnumeratorName(const PortDeviceSet&, const PortDeviceInfo& device) {
    switch (device.kind) {
    case platform::TTY_RFCOMM: return "BTHENUM";
    case platform::TTY_USB_SERIAL:
    case platform::TTY_ACM: return "USB";
    default: return "ACPI";
    }
}

XStringAList GetBluetoothPortList() {
    XStringAList out;
    if (!CWinHelper::IsAdmin()) return out;
    const PortDeviceSet set = platform::EnumerateTtyDevices();
    for (const PortDeviceInfo& device : set) {
        const XStringA name = PortNameOf(device);
        // Only names beginning with COM count, so an rfcomm device without a COM name is left out.
        if (name.IsEmpty() || !name.StartsWith("COM")) continue;
        if (GetDeviceEnumeratorName(set, device) == "BTHENUM") out.Add(name);
    }
    return out;
}

XStringA GetBluetoothAddress(XStringA portName) {
    if (!CWinHelper::IsAdmin()) return XStringA();
    const PortDeviceSet set = platform::EnumerateTtyDevices();
    const XStringA wanted = Lower(portName);
    for (const PortDeviceInfo& device : set) {
        if (GetDeviceEnumeratorName(set, device) != "BTHENUM") continue;
        // Names are compared in lower case, so com5 finds COM5; an empty port name never matches
        // any device.
        if (Lower(PortNameOf(device)) != wanted || wanted.IsEmpty()) continue;
        if (!device.btAddress.empty()) return Lower(XStringA(device.btAddress.c_str()));
    }
    return XStringA();
}

XStringA GetBluetoothNameByAddress(XStringA address) {
    address.MakeLower();
    // The registry key uses the bare lower-case hex form, e.g. AA:BB:CC:DD:EE:FF becomes
    // aabbccddeeff.
    address.Replace(":", "");
    if (address.IsEmpty()) return XStringA();
    unsigned char* bytes = nullptr;
    int size = 0;
    if (!CRegHelper::GetBinaryValue(XStringA(kDevicesKey) + address, "Name", &bytes, size, CRegHelper::ProcessView()))
        return XStringA();
    // The stored name need not be zero-terminated; it is cut at the first zero byte or at the
    // value's size, whichever comes first.
    int length = 0;
    while (length < size && bytes[length] != 0) ++length;
    XStringA name(reinterpret_cast<const char*>(bytes), length);
    // The buffer comes back from GetBinaryValue and is released here with delete[].
    delete[] bytes;
    return name;
}

XStringA GetBluetoothDeviceName(XStringA portName) { return GetBluetoothNameByAddress(GetBluetoothAddress(portName)); }

int GetProviderName(const PortDeviceSet&, const PortDeviceInfo& device, XStringA& message) {
    (void)message;  // no install-parameter steps here that could fail
    return StackCodeOf(ProviderNameOf(device));
}

int GetBluetoothStackType(XStringA portName, XStringA& message) {
    if (!CWinHelper::IsAdmin()) return -99;
    const PortDeviceSet set = platform::EnumerateTtyDevices();
    int result = 0;
    // If several devices carry the same COM name the last one decides; with no match the result
    // stays 0.
    for (const PortDeviceInfo& device : set) {
        if (device.comName.empty() || PortNameOf(device) != portName) continue;
        message = XStringA();
        result = GetProviderName(set, device, message);
    }
    return result;
}
