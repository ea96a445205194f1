/*
 * Static helpers that parse and build port names and list the ports the machine has. Serial names
 * are split on colons, and each field is checked into locals before the caller's values change.
 * Network names need an IPv4 host and a port of 1-65535. USB names are resolved against a
 * CRegistUsb enumeration of the HID and USB-device interfaces that is made anew on each call. The
 * port lists join USB paths, COM and LPT names whose device nodes exist, Bluetooth ports and UDP
 * scan results.
 */
#include "devices/ports/CPortHelper.h"

#include <sys/stat.h>

#include <string>
#include <vector>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/discovery/BluetoothPorts.h"
#include "devices/discovery/CKQTUdpScanner.h"
#include "devices/discovery/CRegistUsb.h"
#include "devices/ports/CPortInterface.h"
#include "net/CNetHelper.h"
#include "platform/SysfsDevices.h"

namespace {

// A decimal number of digits only (no sign), at most 9 digits; -1 for anything else.
int StrictNumber(const XStringA& text)
{
    const int n = text.GetLength();
    // At most 9 digits keeps the value below 1,000,000,000, inside an int. Leading zeros pass
    // here: "0042" gives 42, while "" and "-1" give -1.
    if (n == 0 || n > 9) return -1;
    int value = 0;
    for (int i = 0; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool IsHex4(const XStringA& text)
{
    if (text.GetLength() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const char c = text[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

bool ParseParity(const XStringA& field, int& out)
{
    static const struct {
        const char* word;
        int code;
    } words[] = {{"N", 0}, {"NONE", 0}, {"O", 1}, {"ODD", 1}, {"E", 2}, {"EVEN", 2},
                 {"M", 3}, {"MARK", 3}, {"S", 4}, {"SPACE", 4}};
    // The words are compared exactly; ParseComPortName hands them in upper-cased. A digit 0-4 also
    // passes, so "2" and "EVEN" give the same code.
    for (const auto& w : words)
        if (field == w.word) {
            out = w.code;
            return true;
        }
    const int n = StrictNumber(field);
    if (n < 0 || n > 4) return false;
    out = n;
    return true;
}

bool ParseFlow(const XStringA& field, int& out)
{
    static const struct {
        const char* word;
        int code;
    } words[] = {{"H", 0}, {"HARDWARE", 0}, {"D", 0}, {"DTR/DSR", 0}, {"R", 0},   {"RTS/CTS", 0},
                 {"S", 1}, {"SOFTWARE", 1}, {"X", 1}, {"XON/XOFF", 1}, {"N", 2}, {"NONE", 2}};
    for (const auto& w : words)
        if (field == w.word) {
            out = w.code;
            return true;
        }
    const int n = StrictNumber(field);
    if (n < 0 || n > 2) return false;
    out = n;
    return true;
}

bool NodeExists(const std::string& node)
{
    struct stat st{};
    // Empty paths and directories do not count. stat follows symbolic links, so a link to a device
    // node counts.
    return !node.empty() && ::stat(node.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// The USB printers present, both interface classes in the system's order.
void EnumerateUsb(CRegistUsb& usb)
{
    usb.Enumerate(GUID_DEVINTERFACE_HID);
    usb.Enumerate(GUID_DEVINTERFACE_USB_DEVICE);
}

}  // namespace

XStringA CPortHelper::MakeComPortName(XStringA name, int baud, int dataBits, int parity, int stopBits, int flow)
{
    XStringA upper(name);
    upper.MakeUpper();
    // Names that do not start with COM, in any case, give an empty string.
    if (!upper.StartsWith("COM")) return XStringA();
    const int colon = upper.Find(":");
    if (colon >= 0) upper = upper.Left(colon);
    XStringA result;
    result.Format("%@:%d", upper, baud);
    // The all-default settings 8/0/0/0 are left out. For example, "com3:9600" with baud 19200 and
    // 8/0/0/0 gives "COM3:19200", while data bits 7 and parity 2 give "COM3:19200:7:2:0:0".
    if (!(dataBits == 8 && parity == 0 && stopBits == 0 && flow == 0))
        result.AppendFormat(":%d:%d:%d:%d", dataBits, parity, stopBits, flow);
    return result;
}

bool CPortHelper::IsDosPortName(const XStringA& name, const char* prefix)
{
    XStringA p(prefix);
    if (!name.StartsWith(p)) return false;
    XStringA digits = name.Mid(p.GetLength());
    // "COM07" fails here on the leading zero; "COM0" and "COM255" fail the range check below.
    if (digits.GetLength() == 0 || digits.GetLength() > 3 || digits[0] == '0') return false;
    const int n = StrictNumber(digits);
    return n >= 1 && n <= kMaxDosPortNumber;
}

bool CPortHelper::ParseComPortName(XStringA name, XStringA& portName, int& baud, int& dataBits, int& parity,
                                   int& stopBits, int& flow)
{
    if (name.IsEmpty()) return false;
    XStringA upper(name);
    upper.MakeUpper();
    if (!upper.StartsWith("COM")) return false;
    // For example, "com2:115200:7:E" gives port "COM2", baud 115200, data bits 7 and parity 2, and
    // leaves stop bits and flow as they were.
    XStringAList fields = upper.Split(":", true, false);
    const int count = fields.GetCount();
    if (count < 1) return false;
    // Parsed into locals first: a refused name changes none of the caller's values.
    XStringA port = fields.GetAt(0);
    if (!IsDosPortName(port, "COM")) return false;
    int b = baud, d = dataBits, p = parity, s = stopBits, f = flow;
    if (count >= 2) {
        b = StrictNumber(fields.GetAt(1));
        // A baud of "0", or one with a sign or letters, is refused.
        if (b <= 0) return false;
    }
    if (count >= 3) {
        d = StrictNumber(fields.GetAt(2));
        if (d < 5 || d > 8) return false;
    }
    if (count >= 4 && !ParseParity(fields.GetAt(3), p)) return false;
    if (count >= 5) {
        s = StrictNumber(fields.GetAt(4));
        if (s < 0 || s > 2) return false;
    }
    if (count == 6 && !ParseFlow(fields.GetAt(5), f)) return false;
    portName = port;
    baud = b;
    dataBits = d;
    parity = p;
    stopBits = s;
    flow = f;
    return true;
}

XStringA CPortHelper::MakeNetPortName(XStringA host, int port)
{
    // The default port gives the bare host, which ParseNetPortName reads back as 9100. Port 515
    // gives "host:515".
    if (port == kDefaultNetPort) return host;
    XStringA result;
    result.Format("%@:%d", host, port);
    return result;
}

bool CPortHelper::ParseNetPortName(XStringA name, XStringA& host, int& port)
{
    // The host is emptied even when the name is refused; port is changed only on success.
    host.Empty();
    if (name.IsEmpty()) return false;
    const int colon = name.Find(":");
    XStringA h = colon >= 0 ? name.Left(colon) : name;
    int p = kDefaultNetPort;
    // "host:" gives StrictNumber("") = -1 and is refused.
    if (colon >= 0) p = StrictNumber(name.Mid(colon + 1));
    if (!CNetHelper::IsIpAddress(h) || p < 1 || p > 65535) return false;
    host = h;
    port = p;
    return true;
}

XStringAList CPortHelper::GetUsbPathList()
{
    // Each USB helper enumerates the devices again; nothing is cached between calls.
    CRegistUsb usb;
    EnumerateUsb(usb);
    return usb.GetPathList();
}

XStringAList CPortHelper::GetUsbPidList()
{
    CRegistUsb usb;
    EnumerateUsb(usb);
    return usb.GetPidList();
}

XStringA CPortHelper::FindUsbPathByPid(XStringA pid)
{
    CRegistUsb usb;
    EnumerateUsb(usb);
    return usb.FindPathByPid(pid);
}

XStringA CPortHelper::FindUsbPathBySerial(XStringA serial)
{
    CRegistUsb usb;
    EnumerateUsb(usb);
    return usb.FindPathBySerial(serial);
}

XStringA CPortHelper::GetPidFromUsbPath(XStringA path) { return CRegistUsb::GetPidFromPath(path); }

XStringA CPortHelper::ResolveUsbPortName(XStringA name)
{
    // Lower-casing makes every USB form case-insensitive; the result is always a path from the
    // enumeration or a lookup, never the input text.
    XStringA lower(name);
    lower.MakeLower();
    if (lower.IsEmpty()) return XStringA();

    if (lower.StartsWith("usb")) {
        XStringAList paths = GetUsbPathList();
        const int count = paths.GetCount();
        if (count == 0) return XStringA();
        // Without a colon the name selects the first path.
        int n = 1;
        const int colon = lower.Find(":");
        if (colon >= 0) {
            // usb0:, usb: and usb:2 name no device.
            n = StrictNumber(lower.Mid(3, colon - 3));
            if (n < 1) return XStringA();
        }
        // An index past the end takes the last device: "usb5:" with two printers gives the second
        // path.
        if (n > count) n = count;
        return paths.GetAt(n - 1);
    }
    if (lower.StartsWith("pid_")) {
        // Only the four characters after "pid_" are read; anything after them is ignored.
        XStringA pid = lower.Mid(4, 4);
        if (!IsHex4(pid)) return XStringA();
        return FindUsbPathByPid(pid);
    }
    if (IsHex4(lower)) return FindUsbPathByPid(lower);
    if (lower.StartsWith("\\\\?\\")) {
        // A path from outside names a device only when it is one of the USB printers
        // present now; it never reaches the device layer as arbitrary text.
        XStringAList paths = GetUsbPathList();
        const int i = paths.Find(lower, true);
        return i >= 0 ? paths.GetAt(i) : XStringA();
    }
    // Other text is tried as a model name in the device catalogue, then as a serial number.
    XStringA pid = XSingleton<CKQTDeviceList>::GetInstance()->GetPidByModelName(lower);
    if (!pid.IsEmpty()) return FindUsbPathByPid(pid);
    return FindUsbPathBySerial(lower);
}

XStringA CPortHelper::GetDosDevicePath(const XStringA& name)
{
    XStringA upper(name);
    // Upper-casing lets "com3" resolve here, although IsDosPortName itself is case-sensitive.
    upper.MakeUpper();
    std::string node;
    if (IsDosPortName(upper, "COM"))
        node = platform::ComPortDevice(upper.c_str());
    else if (IsDosPortName(upper, "LPT"))
        node = platform::LptPortDevice(upper.c_str());
    return XStringA(node.c_str());
}

XStringAList CPortHelper::GetDosDeviceNameList(XStringA prefix)
{
    XStringAList list;
    // The prefix is compared exactly, so "com" gives an empty list.
    const bool com = prefix == "COM";
    const bool lpt = prefix == "LPT";
    if (!com && !lpt) return list;
    // The default serial nodes exist whether or not a UART is behind them; only the
    // ones the serial enumeration lists count.
    std::vector<std::string> serialNodes;
    if (com)
        for (const auto& tty : platform::EnumerateTtyDevices()) serialNodes.push_back(tty.node);
    for (int n = 1; n <= kMaxDosPortNumber; ++n) {
        XStringA name;
        name.Format("%@%d", prefix, n);
        const std::string node = com ? platform::ComPortDevice(name.c_str()) : platform::LptPortDevice(name.c_str());
        if (!NodeExists(node)) continue;
        if (com) {
            // For example, COM1 whose node is the default /dev/ttyS0 is listed only if the tty
            // enumeration names it. A node that differs from the default came from the port map
            // and is listed whenever it exists. LPT nodes only need to exist.
            const std::string fallback = platform::DeviceRootPath("/dev/ttyS" + std::to_string(n - 1));
            bool known = node != fallback;  // named in the port map
            for (const auto& s : serialNodes) known = known || s == node;
            if (!known) continue;
        }
        list.Add(name);
    }
    return list;
}

XStringAList CPortHelper::GetComPortNameList() { return GetDosDeviceNameList("COM"); }

XStringAList CPortHelper::GetBluetoothPortNameList() { return GetBluetoothPortList(); }

XStringAList CPortHelper::GetNetPortNameList(int kinds)
{
    // Probes go out three times: a single datagram is easily lost on Wi-Fi.
    CKQTUdpScanner scanner;
    scanner.Scan(3, kinds);
    return scanner.GetIpAddressList(kinds);
}

XStringAList CPortHelper::GetPortNameList(int typeMask)
{
    XStringAList list;
    // Lists are joined in this order: USB, serial, Bluetooth, LPT, network.
    if (typeMask & PORTTYPE_USB) GetUsbPathList().AppendTo(list);
    if (typeMask & PORTTYPE_SERIAL) GetComPortNameList().AppendTo(list);
    if (typeMask & PORTTYPE_BLUETOOTH) GetBluetoothPortNameList().AppendTo(list);
    if (typeMask & PORTTYPE_LPT) GetDosDeviceNameList("LPT").AppendTo(list);
    const bool ethernet = (typeMask & PORTTYPE_ETHERNET) != 0;
    const bool wifi = (typeMask & PORTTYPE_WIFI) != 0;
    // kinds 1 is Ethernet, 2 is Wi-Fi and 3 is both, so a single scan covers both network types.
    if (ethernet || wifi) GetNetPortNameList(ethernet && wifi ? 3 : ethernet ? 1 : 2).AppendTo(list);
    return list;
}
