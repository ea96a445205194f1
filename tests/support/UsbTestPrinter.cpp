/*
 * Fakes a USB printer. The constructor adds a USB device and a printer to a FakeSysfsTree and
 * replaces the tree's /dev/usb/lp0 node with a symlink to a raw pseudo-terminal's slave. It also
 * records the /sys/class/usbmisc/lp0 link target so Unplug and Plug can remove and recreate both.
 * A reader thread polls an eventfd for wakeups and the master for data. It appends bytes to
 * m_received and m_pending under m_lock, lets Answer write the scripted replies, then notifies
 * waiters. StopReading, ResumeReading, CloseTerminal and the destructor set flags and call Wake,
 * so the poll, which has no timeout, rechecks them.
 */
#include "tests/support/UsbTestPrinter.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>

#include "devices/catalogue/CKQTDeviceList.h"
#include "platform/SysfsDevices.h"
#include "platform/tests/FakeSysfsTree.h"

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s)
{
    // The unsigned cast keeps bytes above 127 valid for tolower.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Waits up to 1 s for room on each EAGAIN and retries. It returns quietly on a zero-byte write or
// any other error.
void WriteAll(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        return;
    }
}

}  // namespace

UsbTestPrinter::UsbTestPrinter(const std::string& root, const std::string& pid, const std::string& serial)
    : m_tree(std::make_unique<FakeSysfsTree>(root))
{
    const std::string vid = CKQTDeviceList::kMakerUsbVendorId;
    m_tree->AddUsbDevice("1-1", vid, pid, serial);
    m_tree->AddPrinter("1-1", 0);
    // The vendor id, product id, serial and the GUID string are joined with '#', and the whole
    // path is lowercased, so a serial "AB1" appears as "ab1".
    m_path = Lower("\\\\?\\usb#vid_" + vid + "&pid_" + pid + "#" + serial + "#" +
                   platform::GuidToString(GUID_DEVINTERFACE_USB_DEVICE));

    termios raw{};
    cfmakeraw(&raw);
    char name[256] = {0};
    // The raw termios is applied when the pair is made. On failure the exception leaves the
    // constructor, and m_tree's unique_ptr frees the tree.
    if (::openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_slaveName = name;
    m_node = m_tree->Node("/dev/usb/lp0");
    // The existing node is removed first because create_symlink fails when the name exists.
    fs::remove(m_node);
    fs::create_symlink(m_slaveName, m_node);
    m_classEntry = m_tree->Node("/sys/class/usbmisc/lp0");
    // The saved target lets Plug recreate the class link exactly as it was.
    m_classTarget = fs::read_symlink(m_classEntry).string();

    m_control = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_thread = std::thread([this] { Run(); });
}

UsbTestPrinter::~UsbTestPrinter()
{
    // m_stop is set before Wake so the thread sees it as soon as poll returns.
    m_stop = true;
    Wake();
    if (m_thread.joinable()) m_thread.join();
    ::close(m_control);
    // CloseTerminal may already have closed the master and set it to -1.
    if (m_master >= 0) ::close(m_master);
    ::close(m_slave);
}

// Stops the reader for good and closes the master while the slave, and the symlink to it, stay in
// place.
void UsbTestPrinter::CloseTerminal()
{
    // The reader goes first, so that nothing uses the descriptor once it is closed.
    m_stop = true;
    Wake();
    if (m_thread.joinable()) m_thread.join();
    if (m_master >= 0) ::close(m_master);
    m_master = -1;
}

void UsbTestPrinter::Wake()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(m_control, &one, sizeof one);
}

void UsbTestPrinter::Run()
{
    char buffer[4096];
    while (!m_stop) {
        // poll ignores a negative descriptor, so with reading stopped only a wake ends the wait.
        pollfd fds[2] = {{m_control, POLLIN, 0}, {m_reading ? m_master : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] ssize_t n = ::read(m_control, &value, sizeof value);
            // After a wake the loop restarts to recheck m_stop and m_reading before touching the
            // master.
            continue;
        }
        if (!(fds[1].revents & POLLIN)) continue;
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0) continue;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_received.append(buffer, static_cast<std::size_t>(n));
            m_pending.append(buffer, static_cast<std::size_t>(n));
        }
        // Answer runs after the lock is dropped, since it takes the lock itself and writes outside
        // it.
        Answer();
        m_changed.notify_all();
    }
}

void UsbTestPrinter::Answer()
{
    // Each pass takes the rule whose request occurs earliest in m_pending, with the first-added
    // rule winning ties. It drops pending bytes through that match and writes the reply with the
    // lock released. Pending "QRS" with rules "R" and "S" answers "R", then "S", then returns.
    for (;;) {
        std::string reply;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            std::size_t best = std::string::npos, length = 0;
            for (const auto& [request, answer] : m_rules) {
                const std::size_t at = m_pending.find(request);
                if (at != std::string::npos && at < best) {
                    best = at;
                    length = request.size();
                    reply = answer;
                }
            }
            if (best == std::string::npos) return;
            m_pending.erase(0, best + length);
        }
        WriteAll(m_master, reply);
    }
}

void UsbTestPrinter::AddRule(const std::string& request, const std::string& reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules.emplace_back(request, reply);
}

// Writes from the caller's thread, waiting until every byte is taken or a write fails.
void UsbTestPrinter::Send(const std::string& bytes) { WriteAll(m_master, bytes); }

std::string UsbTestPrinter::Received() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

void UsbTestPrinter::ClearReceived()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_received.clear();
    // Pending is cleared too, so an old partial request cannot combine with new bytes.
    m_pending.clear();
}

bool UsbTestPrinter::WaitForData(const std::string& want, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.find(want) != std::string::npos; });
}

bool UsbTestPrinter::WaitForBytes(std::size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= count; });
}

void UsbTestPrinter::StopReading()
{
    // Takes effect when Wake makes Run rebuild its poll set.
    m_reading = false;
    Wake();
}

void UsbTestPrinter::ResumeReading()
{
    m_reading = true;
    Wake();
}

void UsbTestPrinter::Unplug()
{
    // Removes both entries as an unplug would; the pseudo-terminal itself stays open.
    fs::remove(m_classEntry);
    fs::remove(m_node);
}

void UsbTestPrinter::Plug(bool withNode)
{
    // With withNode false only the class entry comes back, and the device node stays absent.
    if (withNode) fs::create_symlink(m_slaveName, m_node);
    fs::create_symlink(m_classTarget, m_classEntry);
}
