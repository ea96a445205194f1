#include "devices/ports/CPortUsb.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "devices/ports/CPortHelper.h"
#include "foundation/Trace.h"
#include "platform/SysfsDevices.h"

namespace {

void SleepMs(int ms)
{
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Errors that mean the descriptor no longer reaches the device (it was closed under
// the writer, the device was unplugged or refuses us): the device is opened again.
bool DeviceGone(int err)
{
    switch (err) {
    case EBADF:
    case ENODEV:
    case ENXIO:
    case EIO:
    case EPIPE:
    case EACCES:
    case EPERM:
    case ESHUTDOWN:
        return true;
    default:
        return false;
    }
}

}  // namespace

CPortUsb::CPortUsb()
{
    m_readThreadInterval = 100;
    m_cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_observer = std::make_unique<CUsbObserver>();
}

CPortUsb::~CPortUsb()
{
    // No presence call may reach a port that is going away.
    m_observer.reset();
    m_open = false;
    StopReadThread();
    CloseDevice();
    if (m_cancelFd >= 0) ::close(m_cancelFd);
}

void CPortUsb::PresenceCallback(bool present, void* context)
{
    if (context) static_cast<CPortUsb*>(context)->ChangeConnectState(present);
}

bool CPortUsb::CreateDeviceOption(int, XStringA portName)
{
    if (portName.IsEmpty()) return false;
    m_physicalPortName = CPortHelper::ResolveUsbPortName(portName);
    TraceModuleDebug(m_portId, "CPortUsb::CreateDeviceOption", __LINE__, "m_physicalPortName:%@", m_physicalPortName);
    return true;
}

void CPortUsb::DrainCancel()
{
    std::uint64_t value = 0;
    if (m_cancelFd >= 0) [[maybe_unused]] ssize_t n = ::read(m_cancelFd, &value, sizeof value);
}

void CPortUsb::CloseDeviceLocked()
{
    if (m_fd < 0) return;
    TraceModuleInfo(m_portId, "CPortUsb::ClosePort", __LINE__, "CancelIo");
    ::close(m_fd);
    m_fd = -1;
}

void CPortUsb::CloseDevice()
{
    const std::uint64_t one = 1;
    if (m_cancelFd >= 0) [[maybe_unused]] ssize_t n = ::write(m_cancelFd, &one, sizeof one);
    std::unique_lock<std::shared_mutex> lock(m_deviceLock);
    CloseDeviceLocked();
    DrainCancel();
}

bool CPortUsb::HasDeviceHandle()
{
    std::shared_lock<std::shared_mutex> lock(m_deviceLock);
    return m_fd >= 0;
}

bool CPortUsb::OpenPortUSB()
{
    static const char* const kFn = "CPortUsb::OpenPortUSB";
    const std::uint64_t one = 1;
    if (m_cancelFd >= 0) [[maybe_unused]] ssize_t n = ::write(m_cancelFd, &one, sizeof one);
    std::unique_lock<std::shared_mutex> lock(m_deviceLock);
    if (m_fd >= 0) {
        TraceModuleInfo(m_portId, kFn, __LINE__, "port handle is not NULL. close and reopen.");
        ::close(m_fd);
        m_fd = -1;
    }
    DrainCancel();
    // Only a path of a USB printer present now leads to a node; any other text opens
    // nothing.
    const std::string node = platform::UsbNodeForPath(m_physicalPortName.c_str());
    int fd = -1;
    int err = ENOENT;
    if (!node.empty()) {
        do {
            fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        } while (fd < 0 && errno == EINTR);
        err = errno;
    }
    if (fd < 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "-port is INVALID_HANDLE_VALUE, GetLastError(%d)", err);
        return false;
    }
    m_fd = fd;
    TraceModuleInfo(m_portId, kFn, __LINE__, "-success");
    return true;
}

bool CPortUsb::OpenPort()
{
    CPortInterface::OpenPort();
    if (!OpenPortUSB()) return false;
    // On-line before the observer's first pass, which then finds nothing changed.
    m_open = true;
    m_powerStatus = POWERSTATUS_ONLINE;
    m_observer->Register(m_physicalPortName, this);
    StartReadThread();
    CheckConnectionMode();
    TraceModuleInfo(m_portId, "CPortUsb::OpenPort", __LINE__, "-Success");
    return true;
}

void CPortUsb::ClosePort()
{
    m_open = false;
    // After this no presence call can reopen the device behind the close.
    m_observer->Unregister(m_physicalPortName);
    // The read thread is stopped and joined while the device is still there, so no
    // thread of the port is left with its descriptor.
    StopReadThread();
    CloseDevice();
    TraceModuleInfo(m_portId, "CPortUsb::ClosePort", __LINE__, "-Success");
    ReleaseParser();
}

void CPortUsb::ChangeConnectState(bool present)
{
    const int status = present ? POWERSTATUS_ONLINE : POWERSTATUS_OFFLINE;
    if (status == m_powerStatus) return;
    if (status == POWERSTATUS_OFFLINE) {
        TraceModuleInfo(m_portId, "CPortUsb::ChangeConnectState", __LINE__, "********************************** usb disconnect");
        if (m_open) CloseDevice();
    } else {
        TraceModuleInfo(m_portId, "CPortUsb::ChangeConnectState", __LINE__,
                        "**********************************  usb connect");
        // A closed port gets no device back. A device that is listed but cannot be
        // opened is no printer on-line: the port stays off-line and the reopen is
        // tried again on the next presence change (or by the next write).
        if (m_open && !OpenPortUSB()) {
            TraceModuleError(m_portId, "CPortUsb::ChangeConnectState", __LINE__, "reopen failed, stays off-line");
            if (m_powerStatus.exchange(POWERSTATUS_OFFLINE) != POWERSTATUS_OFFLINE) FirePowerStatus(false);
            return;
        }
    }
    m_powerStatus = status;
    FirePowerStatus(status == POWERSTATUS_ONLINE);
}

CPortUsb::WaitResult CPortUsb::WaitDevice(int fd, short events, unsigned long long deadline, bool wake)
{
    for (;;) {
        const unsigned long long now = Tick();
        if (now >= deadline) return WaitResult::TimedOut;
        pollfd fds[3] = {{fd, events, 0}, {m_cancelFd, POLLIN, 0}, {wake ? GetWakeFd() : -1, POLLIN, 0}};
        const int ms = static_cast<int>(std::min<unsigned long long>(deadline - now, INT_MAX));
        const int r = ::poll(fds, 3, ms);
        if (r < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (r == 0) continue;
        if ((fds[1].revents | fds[2].revents) & POLLIN) return WaitResult::Cancelled;
        if (fds[0].revents & events) return WaitResult::Ready;
        if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return WaitResult::Failed;
    }
}

int CPortUsb::ReadPort(unsigned char* buffer, int length)
{
    static const char* const kFn = "CPortUsb::ReadPort";
    const int interval = std::max(1, m_readThreadInterval);
    const unsigned long long deadline = Tick() + static_cast<unsigned long long>(interval);
    // Nothing to read now: the pass still waits (for a stop at most), so a read
    // thread never spins while the device is away.
    auto idle = [&] {
        TraceModuleDebug(m_portId, kFn, __LINE__, "********** read bytes :0");
        WaitDevice(-1, POLLIN, deadline, true);
        return 0;
    };
    if (!buffer || length <= 0 || !m_open || m_powerStatus != POWERSTATUS_ONLINE || IsQuit()) return idle();

    const int want = std::min(length, kReadBufferSize);
    {
        std::shared_lock<std::shared_mutex> lock(m_deviceLock);
        const int fd = m_fd;
        if (fd >= 0) {
            TraceModuleDebug(m_portId, kFn, __LINE__, "****************ReadFile************************");
            for (;;) {
                const ssize_t n = ::read(fd, buffer, static_cast<size_t>(want));
                if (n > 0) {
                    TraceModuleDebug(m_portId, kFn, __LINE__, "********** read bytes :%d", static_cast<int>(n));
                    return static_cast<int>(n);
                }
                if (n < 0 && errno == EINTR) continue;
                // End of data or an error: the device is going; the pass waits below.
                if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
                TraceModuleDebug(m_portId, kFn, __LINE__, "Read ERROR_IO_PENDING wait");
                const WaitResult w = WaitDevice(fd, POLLIN, deadline, true);
                if (w == WaitResult::Ready) continue;
                if (w == WaitResult::TimedOut) {
                    TraceModuleDebug(m_portId, kFn, __LINE__, "Read wait cancelled");
                    if (IsQuit())
                        TraceModuleDebug(m_portId, kFn, __LINE__, "wait cancelled, but m_bTerminateThread is true");
                    return 0;
                }
                if (w == WaitResult::Cancelled) return 0;
                break;
            }
        }
    }
    return idle();
}

int CPortUsb::WritePort(const unsigned char* data, int length, int pauseMs)
{
    static const char* const kFn = "CPortUsb::WritePort";
    if (!m_open || !data || length <= 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "-fail to invalid parameters");
        return -1;
    }
    const bool overlapped = m_useOverlappedIO;
    const unsigned long long limit = static_cast<unsigned long long>(std::max(0, m_writeTimeoutBase.load())) +
                                     static_cast<unsigned long long>(std::max(0, m_writeTimeoutPerByte.load())) *
                                         static_cast<unsigned long long>(length);
    const unsigned long long deadline = Tick() + limit;
    int written = 0;
    bool timedOut = false;
    int err = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_deviceLock);
        const int fd = m_fd;
        if (overlapped) TraceModuleDebug(m_portId, kFn, __LINE__, "call WriteFile");
        if (fd < 0) err = EBADF;
        bool pendingLogged = false;
        while (fd >= 0 && written < length) {
            const ssize_t n = ::write(fd, data + written, static_cast<size_t>(length - written));
            if (n > 0) {
                written += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                err = errno;
                break;
            }
            // The device takes nothing more now: wait for it up to the deadline.
            if (!pendingLogged) {
                TraceModuleDebug(m_portId, kFn, __LINE__, "GetLastError() : %d", EAGAIN);
                TraceModuleDebug(m_portId, kFn, __LINE__, " ERROR_IO_PENDING");
                pendingLogged = true;
            }
            const WaitResult w = WaitDevice(fd, POLLOUT, deadline, false);
            if (w == WaitResult::Ready) continue;
            if (w == WaitResult::TimedOut) {
                timedOut = true;
                TraceModuleError(m_portId, kFn, __LINE__, "timeout error");
            } else if (w == WaitResult::Cancelled) {
                err = ECANCELED;
            } else {
                err = EIO;
            }
            break;
        }
    }

    if (err != 0) {
        if (!overlapped) {
            TraceModuleError(m_portId, kFn, __LINE__, "GetLastError() : %d", err);
            // Bytes that reached the device stay counted, or the caller would send
            // them twice.
            if (written == 0) written = -1;
        } else if (DeviceGone(err)) {
            TraceModuleDebug(m_portId, kFn, __LINE__, "GetLastError() : %d", err);
            TraceModuleError(m_portId, kFn, __LINE__, "Failed GetLastError %d trying close/open", err);
            // A port that is closing gets no device back.
            if (m_open && OpenPortUSB()) {
                m_powerStatus = POWERSTATUS_ONLINE;
            } else {
                m_powerStatus = POWERSTATUS_OFFLINE;
                TraceModuleInfo(m_portId, kFn, __LINE__, "disconnect in write");
            }
            if (written == 0) written = -1;
        } else {
            // Cancelled (the device is being closed or reopened): what went out is
            // reported, nothing else; 0 makes the caller offer the bytes again.
            TraceModuleDebug(m_portId, kFn, __LINE__, "GetLastError() : %d", err);
        }
    }
    if (written > 0) TraceBinary(m_portId, data, written);
    TraceModuleDebug(m_portId, kFn, __LINE__, "-USB Write(dwWrittenResult : %d)", written);
    if (written != 0) {
        if (pauseMs > 0)
            SleepMs(pauseMs);
        else if (m_defaultWritePause > 0)
            SleepMs(m_defaultWritePause);
    }
    // A deadline that passed with part of the chunk out reports that part: the caller's
    // count must hold every byte the printer got. Only a chunk that went nowhere fails.
    return timedOut && written == 0 ? -1 : written;
}
