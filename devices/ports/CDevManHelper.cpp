/*
 * Enables, disables and reports the device behind a COM port by way of sysfs. FindPortDevice maps
 * a port name to the tty's node, the device the tty hangs off and the nearest authorized
 * attribute. StateOf turns those into started or not. SetUsage writes the attribute or driver
 * files, then polls until the state it asked for appears or kSettleMs runs out. Nothing is cached:
 * every call walks the tree again.
 */
#include "devices/ports/CDevManHelper.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "foundation/Trace.h"
#include "platform/SysfsDevices.h"

namespace {

constexpr int kMainModule = 1000;

// Returns an empty string when the path does not resolve.
std::string RealPath(const std::string& path)
{
    char buf[PATH_MAX];
    if (!::realpath(path.c_str(), buf)) return "";
    return buf;
}

// Uses lstat, so a dangling link still counts as existing.
bool Exists(const std::string& path)
{
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0;
}

// Top-level paths and names without a slash both give "/", so "/sys" gives "/".
std::string Parent(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads at most 63 bytes in one read and strips trailing newlines and spaces, so "0\n" compares
// equal to "0". O_NOFOLLOW makes a symlinked attribute read as empty.
std::string ReadAttribute(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "";
    char buf[64];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return "";
    std::string s(buf, static_cast<size_t>(n));
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Attribute files of sysfs exist already; nothing is created, and only the text is written.
bool WriteAttribute(const std::string& path, const std::string& text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
    return n == static_cast<ssize_t>(text.size());
}

struct PortDevice {
    std::string node;       // the tty's device node
    std::string device;     // the device the tty hangs off ("" for a virtual tty)
    std::string authorized; // nearest "authorized" attribute above it ("" when none)
};

// -1: the serial devices cannot be listed; 0: no device has the name; 1: found.
int FindPortDevice(const char* portName, PortDevice& out)
{
    // The -1 result depends only on whether this directory opens; the tty list itself comes from
    // EnumerateTtyDevices.
    const std::string classDir = platform::DeviceRootPath("/sys/class/tty");
    DIR* d = ::opendir(classDir.c_str());
    if (!d) return -1;
    ::closedir(d);
    if (!portName || !*portName) return 0;
    const std::string wanted(portName);
    for (const platform::TtyDevice& tty : platform::EnumerateTtyDevices()) {
        if (tty.comName != wanted) continue;
        out.node = tty.node;
        out.device = RealPath(classDir + "/" + tty.name + "/device");
        out.authorized.clear();
        const std::string root = RealPath(platform::DeviceRootPath("/sys"));
        // Climbs from the device itself toward the sysfs root and stops at the first authorized
        // attribute. The root, and any path no longer than it, is never checked.
        for (std::string dir = out.device; !dir.empty() && dir != "/" && dir.size() > root.size(); dir = Parent(dir)) {
            if (Exists(dir + "/authorized")) {
                out.authorized = dir + "/authorized";
                break;
            }
        }
        return 1;
    }
    return 0;
}

// Gives 0 once the node is gone, the device is deauthorized, or no driver is bound.
int StateOf(const PortDevice& dev)
{
    if (!Exists(dev.node)) return 0;
    if (dev.device.empty()) return 1;  // a virtual tty runs while it exists
    if (!dev.authorized.empty() && ReadAttribute(dev.authorized) == "0") return 0;
    return Exists(dev.device + "/driver") ? 1 : 0;
}

}  // namespace

int CDevManHelper::SetUsage(const char* portName, bool enable)
{
    static const char* const kFn = "CDevManHelper::SetUsage";
    PortDevice dev;
    const int found = FindPortDevice(portName, dev);
    // On -1 or 0 it returns at once and writes nothing.
    if (found <= 0) return found;
    bool ok = true;
    if (!dev.authorized.empty()) {
        ok = WriteAttribute(dev.authorized, enable ? "1" : "0");
    } else if (!dev.device.empty()) {
        const std::string name = BaseName(dev.device);
        if (enable)
            ok = WriteAttribute(RealPath(dev.device + "/subsystem") + "/drivers_probe", name);
        else if (Exists(dev.device + "/driver"))
            ok = WriteAttribute(RealPath(dev.device + "/driver") + "/unbind", name);
    }
    // A failed write is traced, but SetUsage still waits and returns 1; only GetDeviceState shows
    // the outcome.
    if (!ok) TraceModuleError(kMainModule, kFn, __LINE__, "SetupDiCallClassInstaller : GetLastError()=%d", errno);
    // The device takes a moment to come up or go down; the wait ends as soon as it has.
    const int want = enable ? 1 : 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    while (std::chrono::steady_clock::now() < end) {
        PortDevice now;
        // When disabling, a port that has vanished from the tty list counts as done; when
        // enabling, the port must be found and started. Polling every 20 ms gives about 50 checks
        // within kSettleMs.
        if (FindPortDevice(portName, now) == 1 ? StateOf(now) == want : want == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 1;
}

// Also gives -1 when the tty class directory cannot be opened.
int CDevManHelper::GetDeviceState(const char* portName)
{
    PortDevice dev;
    if (FindPortDevice(portName, dev) != 1) return -1;
    return StateOf(dev);
}
