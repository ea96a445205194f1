/*
 * Runs a parallel port over a character device: the name is checked, the mapped device is opened
 * without blocking and locked for this process, and its status lines give a printer-style status
 * byte and an online or offline power state. CreateDeviceOption has to run before OpenPort,
 * because it sets the physical name and the write time-out numbers. ClosePort stops the read
 * thread, waits for writers and only then closes the descriptor. On the read thread, ReadPort
 * reports power changes through FirePowerStatus and, when no bytes arrive, may send a single null
 * byte as a probe. All LPT ports in the process read their status lines through one shared source,
 * which SetStatusSource replaces.
 */
#include "devices/ports/CPortLpt.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/lp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "devices/ports/CPortHelper.h"
#include "devices/ports/LineSource.h"
#include "devices/ports/PortDeviceIo.h"
#include "foundation/Trace.h"

namespace {

// A function-local static built on first use with LPGETSTATUS as its query, so SetStatusSource
// changes the status source for every LPT port at once.
portio::LineSource& StatusLines()
{
    static portio::LineSource source(LPGETSTATUS);
    return source;
}

}  // namespace

void CPortLpt::SetStatusSource(StatusSource source) { StatusLines().Set(std::move(source)); }

// Busy and fault count as set when their line bit is clear. With lines = LP_PSELECD alone the
// result is 0x80|0x40|0x10 = 0xD0; with lines = 0 it is 0x40|0x10|0x08 = 0x58.
int CPortLpt::StatusByteFromLines(int lines)
{
    const bool selected = (lines & LP_PSELECD) != 0;
    const bool busy = (lines & LP_PBUSY) == 0;
    const bool fault = (lines & LP_PERRORP) == 0;
    int status = 0;
    if (selected) status |= 0x80;
    if (busy) status |= 0x40;
    // 0x10 is set only when busy and fault are both set, never for fault alone.
    if (busy && fault) status |= 0x10;
    if (!selected) status |= 0x08;
    if (lines & LP_POUTPA) status |= 0x04;
    return status;
}

bool CPortLpt::IsLptPortName(const XStringA& name)
{
    XStringA base = name;
    // A single trailing colon is dropped, so "LPT1:" is checked as "LPT1".
    if (base.GetLength() > 0 && base[base.GetLength() - 1] == ':') base = base.Left(base.GetLength() - 1);
    return CPortHelper::IsDosPortName(base, "LPT");
}

CPortLpt::CPortLpt() { m_readThreadInterval = 300; }

CPortLpt::~CPortLpt()
{
    TraceModuleInfo(m_portId, "CPortLpt::~CPortLpt", __LINE__, "");
    m_open = false;
    StopReadThread();
    CloseHandle();
}

// The name is upper-cased and cut at its first colon, so "lpt2:xyz" becomes the physical name
// "LPT2".
bool CPortLpt::CreateDeviceOption(int, XStringA portName)
{
    static const char* const kFn = "CPortLpt::CreateDeviceOption";
    XStringA upper(portName);
    upper.MakeUpper();
    if (!upper.StartsWith("LPT")) return false;
    const int colon = upper.Find(":");
    XStringA path = colon >= 0 ? upper.Left(colon) : upper;
    // The device comes from the port map, so the name must be one the map knows.
    if (!CPortHelper::IsDosPortName(path, "LPT")) {
        TraceModuleError(m_portId, kFn, __LINE__, "Invalid port name : %@", portName);
        return false;
    }
    m_physicalPortName = path;
    m_windows9x = false;
    m_readInterval = 1;
    m_writeTotalMultiplier = 1;
    // With these numbers WritePort allows 3000 ms plus 1 ms per byte: 100 bytes get 3100 ms.
    m_writeTotalConstant = 3000;
    TraceModuleInfo(m_portId, kFn, __LINE__, "");
    m_writeChunkSize = kWriteChunkSize;
    return true;
}

bool CPortLpt::OpenPort()
{
    static const char* const kFn = "CPortLpt::OpenPort";
    // The wake descriptor is cleared so that a wake from an earlier stop does not end this open's
    // first waits at once.
    CPortInterface::OpenPort();
    portio::ClearWake(GetWakeFd());
    // A port that already holds a descriptor is not reopened; the call only reports the current
    // open state.
    if (m_hPort.load() >= 0) return m_open;
    m_lastReported = POWERSTATUS_NONE;
    m_statusFailLogged = false;

    const XStringA path = CPortHelper::GetDosDevicePath(m_physicalPortName);
    int err = ENOENT;
    int fd = -1;
    if (!path.IsEmpty()) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        err = fd < 0 ? errno : 0;
        struct stat st{};
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !(S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))) {
            // The map may name any file; only a device (or a fifo standing in) is a port.
            ::close(fd);
            fd = -1;
            err = ENODEV;
        }
        // A non-blocking exclusive lock: if another holder already has the device, the open fails
        // with EBUSY instead of sharing it.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            err = EBUSY;
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "-port is INVALID_HANDLE_VALUE, GetLastError(%d)", err);
        return false;
    }
    m_hPort = fd;
    m_useOverlappedIO = false;
    // The port is refused when the status byte equals kOfflineStatus.
    if (!CheckDeviceIoControl()) {
        TraceModuleError(m_portId, kFn, __LINE__, "CheckDeviceIoControl result OFFLINE");
        return false;
    }
    m_open = true;
    m_powerStatus = POWERSTATUS_ONLINE;
    StartReadThread();
    CheckConnectionMode();
    TraceModuleInfo(m_portId, kFn, __LINE__, "-Success");
    return true;
}

void CPortLpt::CloseHandle()
{
    // exchange hands the descriptor to one caller only, so ClosePort and the destructor never
    // close it twice.
    const int fd = m_hPort.exchange(-1);
    if (fd >= 0) ::close(fd);
}

void CPortLpt::ClosePort()
{
    // The flag drops before the read thread is stopped, so ReadPort goes down its closed path;
    // writers are then drained before the descriptor goes.
    m_open = false;
    StopReadThread();
    m_open = false;
    WaitForWriters();
    CloseHandle();
    TraceModuleInfo(m_portId, "CPortLpt::ClosePort", __LINE__, "-Success");
    ReleaseParser();
}

bool CPortLpt::CheckDeviceIoControl()
{
    static const char* const kFn = "CPortLpt::CheckDeviceIoControl";
    const int fd = m_hPort.load();
    TraceModuleDebug(m_portId, kFn, __LINE__, "************ DeviceIoControl start non-overlapped *********************");
    int lines = 0;
    // When the query fails, m_lastStatus keeps its old value and the error is logged only once
    // until a query succeeds again.
    if (fd >= 0 && StatusLines().Read(fd, lines)) {
        const int status = StatusByteFromLines(lines);
        if (status != m_lastStatus) {
            TraceModuleInfo(m_portId, kFn, __LINE__, "LPT Status : %02x \n", status);
            m_lastStatus = status;
        }
        m_statusFailLogged = false;
    } else if (!m_statusFailLogged) {
        // A device without status lines (or a failed query) keeps the last byte.
        TraceModuleError(m_portId, kFn, __LINE__, "status query failed (%d)", errno);
        m_statusFailLogged = true;
    }
    return m_lastStatus != kOfflineStatus;
}

int CPortLpt::ReadPort(unsigned char* buffer, int length)
{
    static const char* const kFn = "CPortLpt::ReadPort";
    const int wake = GetWakeFd();
    const int interval = std::max(1, m_readThreadInterval);
    if (IsQuit()) {
        TraceModuleInfo(m_portId, kFn, __LINE__, "1st flag.");
        return 0;
    }
    const int fd = m_hPort.load();
    if (fd < 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "m_hPort is NULL");
        portio::WaitWake(wake, interval);
        return 0;
    }

    // The state is checked on every call, but receivers hear only of changes. Because OpenPort
    // resets m_lastReported to NONE, the first call after an open always reports.
    m_powerStatus = CheckDeviceIoControl() ? POWERSTATUS_ONLINE : POWERSTATUS_OFFLINE;
    if (m_powerStatus != m_lastReported) {
        TraceModuleInfo(m_portId, kFn, __LINE__, "LPT Power Status Changed : %d", m_powerStatus.load());
        FirePowerStatus(m_powerStatus == POWERSTATUS_ONLINE);
        m_lastReported = m_powerStatus.load();
    }
    if (!m_open) {
        TraceModuleInfo(m_portId, kFn, __LINE__, "m_bOpen is FALSE");
        if (IsQuit()) TraceModuleInfo(m_portId, kFn, __LINE__, "last flag.");
        portio::WaitWake(wake, interval);
        return 0;
    }

    const unsigned long long start = Tick();
    const int want = std::min(length, kReadMax);
    const portio::WaitResult waited = portio::WaitDevice(fd, wake, POLLIN, interval);
    // Woken means the thread is being stopped, so the call returns without the probe or the rest
    // of the wait.
    if (waited == portio::WaitResult::Woken) return 0;
    if (waited == portio::WaitResult::Ready) {
        TraceModuleDebug(m_portId, kFn, __LINE__, "************ ReadFile start Non-Overlapped *********************");
        int err = 0;
        const int n = portio::ReadSome(fd, buffer, want, err);
        if (n > 0) return n;
    }
    TraceModuleDebug(m_portId, kFn, __LINE__, "************ ReadFile data length zero. *********************");
    if (IsQuit()) {
        TraceModuleInfo(m_portId, kFn, __LINE__, "2nd flag.");
        return 0;
    }
    // The probe is sent at most once per m_nullByteInterval ms, and never while a write is in
    // progress or the port is write-locked.
    if (!m_writing && !m_writeLock && Tick() - m_lastNullProbe >= static_cast<unsigned long long>(m_nullByteInterval)) {
        m_lastNullProbe = Tick();
        WriteNullByte();
    }
    // The parallel driver reports itself readable whether or not bytes wait: the rest
    // of the interval passes here instead of in a spin.
    const unsigned long long spent = Tick() - start;
    // After a time-out the poll has already used up the interval, so no further wait is added.
    if (waited != portio::WaitResult::TimedOut && spent < static_cast<unsigned long long>(interval))
        portio::WaitWake(wake, interval - static_cast<int>(spent));
    if (IsQuit()) TraceModuleInfo(m_portId, kFn, __LINE__, "last flag.");
    return 0;
}

int CPortLpt::WritePort(const unsigned char* data, int length, int pauseMs)
{
    static const char* const kFn = "CPortLpt::WritePort";
    const int fd = m_hPort.load();
    if (!m_open || fd < 0 || !data || length <= 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "-fail to invalid parameters");
        return -1;
    }
    // Computed in 64 bits and clamped to the largest int, so a huge length cannot overflow the
    // time-out.
    const long long deadline =
        static_cast<long long>(m_writeTotalConstant) + static_cast<long long>(m_writeTotalMultiplier) * length;
    int err = 0;
    int written = portio::WriteUntil(fd, GetWakeFd(), data, length,
                                     static_cast<int>(std::min<long long>(deadline, 0x7FFFFFFF)), m_open, err);
    if (err != 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "GetLastError() : %d", err);
        // On an error a partial count is still returned; -1 is returned only when nothing was
        // written.
        if (written == 0) written = -1;
    }
    if (written > 0) TraceBinary(m_portId, data, written);
    TraceModuleDebug(m_portId, kFn, __LINE__, "-(%d/%d)", written, length);
    // An explicit pauseMs takes precedence over m_defaultWritePause. The wait gets -1 instead of
    // the port's wake descriptor.
    if (written != 0) {
        int pause = 0;
        if (pauseMs > 0)
            pause = pauseMs;
        else if (m_defaultWritePause > 0)
            pause = m_defaultWritePause;
        if (pause > 0) portio::WaitWake(-1, pause);
    }
    return written;
}

void CPortLpt::WriteNullByte()
{
    static const char* const kFn = "CPortLpt::WriteNullByte";
    if (!m_useWriteNullByte || !m_open) return;
    // Never between the chunks of a command.
    if (!TryBeginProbe()) return;
    const int fd = m_hPort.load();
    const unsigned char zero = 0;
    int err = 0;
    // The probe has a 100 ms limit and its error is ignored.
    if (fd >= 0) portio::WriteUntil(fd, GetWakeFd(), &zero, 1, 100, m_open, err);
    EndProbe();
    TraceModuleInfo(m_portId, kFn, __LINE__, "NULL byte write");
}
