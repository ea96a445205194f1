/*
 * Finds serial, printer and HID devices by reading the Linux sysfs tree, and gives them interface
 * paths and COM/LPT names in Windows form. Every sysfs and /dev path is built with DeviceRootPath,
 * so SetDeviceRoot can point all look-ups at another tree. USB interfaces come from hidraw or
 * usbmisc class entries, followed up their resolved sysfs path to the USB device holding idVendor
 * and idProduct. COM and LPT numbers map to nodes through the [Ports] section of ports.ini beside
 * the executable, else to /dev/ttyS(n-1) or /dev/lp(n-1). ports.ini is read again on every call
 * that needs it.
 */
#include "platform/SysfsDevices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/ModulePath.h"

namespace platform {

namespace {

// Guards g_root, since SetDeviceRoot may run while other threads enumerate; Root hands out a copy
// taken under the lock.
std::mutex g_rootLock;
std::string g_root;  // "" = the real machine

std::string Root() {
    std::lock_guard<std::mutex> guard(g_rootLock);
    return g_root;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Small attribute or settings file: regular files only, read up to limit bytes.
bool ReadSmallFile(const std::string& path, std::string& out, size_t limit = 4096) {
    // O_NONBLOCK keeps the open of a FIFO or device node from hanging before fstat rejects it;
    // O_NOCTTY keeps a tty from becoming the controlling terminal.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    out.clear();
    char buf[4096];
    // Stops at end of file, at a read error or at limit bytes; a longer file is cut at limit and a
    // read error leaves what was read, both still returning true.
    while (out.size() < limit) {
        ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

std::string Attribute(const std::string& dir, const char* name) {
    std::string value;
    // A missing or unreadable file gives "", the same as an empty attribute.
    if (!ReadSmallFile(dir + "/" + name, value)) return "";
    return Trim(value);
}

bool HasFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool IsHex4(const std::string& s) {
    if (s.size() != 4) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Entries of dir whose name is prefix followed by a decimal number, by that number.
std::vector<std::pair<long, std::string>> NumberedEntries(const std::string& dir, const std::string& prefix) {
    std::vector<std::pair<long, std::string>> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        // The name must be longer than the prefix and the rest only digits: with prefix "ttyS",
        // "ttyS12" gives (12, "ttyS12"), while "ttyS" and "ttySx1" are skipped. Six digits at most
        // keeps strtol in range.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        std::string digits = name.substr(prefix.size());
        if (digits.size() > 6 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        out.emplace_back(std::strtol(digits.c_str(), nullptr, 10), name);
    }
    ::closedir(d);
    // Sorts by number, then name, so hidraw2 comes before hidraw10.
    std::sort(out.begin(), out.end());
    return out;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return "";
    return buf;
}

std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    // The parent of "/sys" is "/", which ends the climb in FindUsbDevice.
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeps a text usable as one "#"-separated part of an interface path.
std::string PathPart(const std::string& s) {
    std::string out;
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        // Control bytes, space, non-ASCII and the separators become '_': "A1 B/2" gives "A1_B_2".
        out += (u <= 0x20 || u >= 0x7F || c == '#' || c == '\\' || c == '/') ? '_' : c;
    }
    return out;
}

struct UsbAncestry {
    std::string deviceDir;  // the USB device (idVendor, idProduct)
    std::string interfaceNumber;
};

// From a class entry up to its USB device; false for devices on other buses.
bool FindUsbDevice(const std::string& classEntry, UsbAncestry& out) {
    // Class entries are symbolic links into the device hierarchy; resolving first lets the parent
    // walk climb through the real bus directories, at most 32 levels.
    std::string dir = RealPath(classEntry);
    if (dir.empty()) return false;
    for (int depth = 0; depth < 32 && dir != "/"; ++depth) {
        // Keeps the first bInterfaceNumber met on the way up, the nearest interface directory; the
        // climb stops at the first directory with both idVendor and idProduct.
        if (out.interfaceNumber.empty() && HasFile(dir + "/bInterfaceNumber"))
            out.interfaceNumber = Attribute(dir, "bInterfaceNumber");
        if (HasFile(dir + "/idVendor") && HasFile(dir + "/idProduct")) {
            out.deviceDir = dir;
            return true;
        }
        dir = Parent(dir);
    }
    return false;
}

bool HeldByThisProcess(const std::string& node) {
    std::string target = RealPath(node);
    if (target.empty()) return false;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return false;
    bool held = false;
    while (dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char buf[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not end the text with a null, so one byte is left free for it.
        ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        if (n <= 0) continue;
        buf[n] = 0;
        if (target == buf) {
            held = true;
            break;
        }
    }
    ::closedir(d);
    return held;
}

std::string ProgramFolder() {
    std::string exe = ExecutablePath();
    size_t slash = exe.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
}

// The [Ports] section of ports.ini: upper-cased names to device paths.
std::map<std::string, std::string> LoadPortMap() {
    std::map<std::string, std::string> map;
    std::string text;
    // At most 64 KiB is read; without the file the map is empty and every number takes its default
    // node.
    if (!ReadSmallFile(ProgramFolder() + "/ports.ini", text, 64 * 1024)) return map;
    bool inPorts = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        // Lines starting with ';' or '#' are comments.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // Any header ends the [Ports] section unless its name is "ports" in any case; a '['
            // with no ']' also ends it.
            inPorts = close != std::string::npos && Lower(Trim(line.substr(1, close - 1))) == "ports";
            continue;
        }
        if (!inPorts) continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        // Surrounding quotes are dropped and the key upper-cased, so "com3 = /dev/ttyUSB0" answers
        // a look-up of "COM3"; a later duplicate key overwrites an earlier one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (!key.empty() && !value.empty()) map[key] = value;
    }
    return map;
}

// "COM12", "com12:9600" -> 12 for prefix "COM"; 0 when not such a name.
int PortNumber(const std::string& name, const char* prefix) {
    // The name is the part before ':'. The prefix is compared with upper-cased characters, so it
    // must be given upper-case. "com12:9600" gives "com12", digits "12", result 12; "COM0",
    // "COM255" and "COM1234" give 0.
    std::string s = name.substr(0, name.find(':'));
    size_t n = std::char_traits<char>::length(prefix);
    if (s.size() <= n || s.size() > n + 3) return 0;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return 0;
    int value = 0;
    for (size_t i = n; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return 0;
        value = value * 10 + (s[i] - '0');
    }
    return value >= 1 && value <= 254 ? value : 0;
}

std::string MappedDevice(const std::map<std::string, std::string>& map, const char* prefix, int number,
                         const char* defaultBase) {
    // A ports.ini value is used as written, not under the device root; the default for COM3 is
    // root + "/dev/ttyS2".
    auto it = map.find(std::string(prefix) + std::to_string(number));
    if (it != map.end()) return it->second;
    return DeviceRootPath(std::string(defaultBase) + std::to_string(number - 1));
}

}  // namespace

void SetDeviceRoot(const std::string& root) {
    std::lock_guard<std::mutex> guard(g_rootLock);
    // "/" and trailing slashes are removed so that root + an absolute path has one slash; "" and
    // "/" both mean the real machine.
    g_root = root == "/" ? "" : root;
    while (!g_root.empty() && g_root.back() == '/') g_root.pop_back();
}

std::string DeviceRoot() {
    std::string root = Root();
    return root.empty() ? "/" : root;
}

std::string DeviceRootPath(const std::string& absolutePath) { return Root() + absolutePath; }

std::string GuidToString(const GUID& g) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::vector<UsbInterfaceDevice> EnumerateUsbInterfaces(const GUID& interfaceClass) {
    std::vector<UsbInterfaceDevice> out;
    const bool hid = interfaceClass == GUID_DEVINTERFACE_HID;
    // Only the HID and USB device classes are enumerated; any other GUID gives an empty list.
    if (!hid && !(interfaceClass == GUID_DEVINTERFACE_USB_DEVICE)) return out;
    const std::string classDir = DeviceRootPath(hid ? "/sys/class/hidraw" : "/sys/class/usbmisc");
    const std::string guid = GuidToString(interfaceClass);
    for (const auto& [number, name] : NumberedEntries(classDir, hid ? "hidraw" : "lp")) {
        UsbAncestry usb;
        if (!FindUsbDevice(classDir + "/" + name, usb)) continue;
        UsbInterfaceDevice dev;
        dev.vid = Lower(Attribute(usb.deviceDir, "idVendor"));
        dev.pid = Lower(Attribute(usb.deviceDir, "idProduct"));
        // Entries whose device lacks four-hex-digit ids are skipped.
        if (!IsHex4(dev.vid) || !IsHex4(dev.pid)) continue;
        dev.serial = PathPart(Attribute(usb.deviceDir, "serial"));
        // Without a serial the sysfs device directory name stands in, e.g. "1-2.3".
        if (dev.serial.empty()) dev.serial = PathPart(BaseName(usb.deviceDir));
        std::string ids = "vid_" + dev.vid + "&pid_" + dev.pid;
        // The interface part is added only for HID devices with more than one interface: interface
        // "01" gives "vid_1234&pid_abcd&mi_01", and the path
        // \\?\hid#vid_1234&pid_abcd&mi_01#serial#{guid}.
        if (hid && !usb.interfaceNumber.empty() && std::atoi(Attribute(usb.deviceDir, "bNumInterfaces").c_str()) > 1)
            ids += "&mi_" + PathPart(Lower(usb.interfaceNumber));
        dev.path = std::string("\\\\?\\") + (hid ? "hid#" : "usb#") + ids + "#" + dev.serial + "#" + guid;
        dev.node = DeviceRootPath(hid ? "/dev/" + name : "/dev/usb/" + name);
        out.push_back(std::move(dev));
    }
    return out;
}

std::string UsbNodeForPath(const std::string& interfacePath) {
    // The match ignores case, and both classes are enumerated afresh on each call.
    const std::string wanted = Lower(interfacePath);
    if (wanted.empty()) return "";
    for (const GUID* cls : {&GUID_DEVINTERFACE_HID, &GUID_DEVINTERFACE_USB_DEVICE})
        for (const UsbInterfaceDevice& dev : EnumerateUsbInterfaces(*cls))
            if (Lower(dev.path) == wanted) return dev.node;
    return "";
}

bool CanOpenShared(const std::string& node) {
    if (node.empty()) return false;
    // O_NONBLOCK keeps the open of a serial line from waiting for carrier.
    int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // Printer-class nodes admit one opener at a time; our own open port shares it.
        return errno == EBUSY && HeldByThisProcess(node);
    }
    bool ok = true;
    // A shared lock failing with EWOULDBLOCK means another opener holds an exclusive lock; any
    // other flock error still counts as openable. A lock taken is released at once, as this is
    // only a probe.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
        ok = errno != EWOULDBLOCK;
    else
        ::flock(fd, LOCK_UN);
    ::close(fd);
    return ok;
}

std::vector<TtyDevice> EnumerateTtyDevices() {
    std::vector<TtyDevice> out;
    const std::string classDir = DeviceRootPath("/sys/class/tty");
    const std::map<std::string, std::string> map = LoadPortMap();
    // COM names by mapped node, for the reverse look-up below.
    std::map<std::string, std::string> comByNode;
    // Fills from 254 down so that where two COM numbers reach the same node the lowest number,
    // written last, wins. Unmapped numbers contribute their default ttyS nodes too.
    for (int n = 254; n >= 1; --n) comByNode[MappedDevice(map, "COM", n, "/dev/ttyS")] = "COM" + std::to_string(n);

    const struct {
        const char* prefix;
        TtyKind kind;
    } kinds[] = {{"ttyS", TTY_SERIAL}, {"ttyUSB", TTY_USB_SERIAL}, {"ttyACM", TTY_ACM}, {"rfcomm", TTY_RFCOMM}};
    for (const auto& k : kinds) {
        for (const auto& [number, name] : NumberedEntries(classDir, k.prefix)) {
            const std::string entry = classDir + "/" + name;
            if (k.kind == TTY_SERIAL) {
                std::string type = Attribute(entry, "type");
                if (type == "0") continue;  // a port slot without a UART
            }
            TtyDevice dev;
            dev.name = name;
            dev.kind = k.kind;
            dev.node = DeviceRootPath("/dev/" + name);
            auto it = comByNode.find(dev.node);
            if (it != comByNode.end()) dev.comName = it->second;
            if (k.kind == TTY_RFCOMM) {
                std::string address;
                // Colons are dropped and letters lower-cased; the address is kept only when twelve
                // hex digits remain.
                for (char c : Attribute(entry, "address"))
                    if (c != ':') address += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (address.size() == 12 && std::all_of(address.begin(), address.end(), [](char c) {
                        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                    }))
                    dev.btAddress = address;
            }
            out.push_back(std::move(dev));
        }
    }
    return out;
}

std::string ComPortDevice(const std::string& comName) {
    int n = PortNumber(comName, "COM");
    if (!n) return "";
    return MappedDevice(LoadPortMap(), "COM", n, "/dev/ttyS");
}

std::string LptPortDevice(const std::string& lptName) {
    int n = PortNumber(lptName, "LPT");
    if (!n) return "";
    return MappedDevice(LoadPortMap(), "LPT", n, "/dev/lp");
}

std::string ComNameForDevice(const std::string& node) {
    if (node.empty()) return "";
    const std::map<std::string, std::string> map = LoadPortMap();
    // Returns the lowest matching number; the node must equal the mapped or default path exactly,
    // device root included.
    for (int n = 1; n <= 254; ++n)
        if (MappedDevice(map, "COM", n, "/dev/ttyS") == node) return "COM" + std::to_string(n);
    return "";
}

}  // namespace platform
