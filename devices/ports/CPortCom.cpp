#include "devices/ports/CPortCom.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "devices/discovery/BluetoothPorts.h"
#include "devices/ports/CDevManHelper.h"
#include "devices/ports/CPortHelper.h"
#include "devices/ports/LineSource.h"
#include "devices/ports/PortDeviceIo.h"
#include "foundation/CWinHelper.h"
#include "foundation/Trace.h"

namespace {

portio::LineSource& ModemLines()
{
    static portio::LineSource source(TIOCMGET);
    return source;
}

struct BaudEntry {
    int baud;
    speed_t speed;
};

constexpr BaudEntry kBaudRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

bool SpeedFor(int baud, speed_t& speed)
{
    for (const BaudEntry& e : kBaudRates)
        if (e.baud == baud) {
            speed = e.speed;
            return true;
        }
    return false;
}

int BaudFor(speed_t speed)
{
    for (const BaudEntry& e : kBaudRates)
        if (e.speed == speed) return e.baud;
    return static_cast<int>(speed);
}

const char* ParityWord(tcflag_t cflag)
{
    if (!(cflag & PARENB)) return "none";
    if (cflag & CMSPAR) return (cflag & PARODD) ? "mark" : "space";
    return (cflag & PARODD) ? "odd" : "even";
}

int DataBits(tcflag_t cflag)
{
    switch (cflag & CSIZE) {
    case CS5: return 5;
    case CS6: return 6;
    case CS7: return 7;
    default: return 8;
    }
}

const char* OnOff(bool on) { return on ? "on" : "off"; }

// Each part of the framing that the tty holds otherwise than asked, as "what asked
// (tty has)", joined by commas; empty when all of it took.
XStringA FramingNotTaken(const termios& asked, const termios& held)
{
    XStringA missing;
    auto add = [&missing](const XStringA& part) {
        if (!missing.IsEmpty()) missing += ", ";
        missing += part;
    };
    XStringA part;
    if (::cfgetospeed(&held) != ::cfgetospeed(&asked) || ::cfgetispeed(&held) != ::cfgetispeed(&asked)) {
        part.Format("speed %d (tty has %d)", BaudFor(::cfgetospeed(&asked)), BaudFor(::cfgetospeed(&held)));
        add(part);
    }
    if ((held.c_cflag & CSIZE) != (asked.c_cflag & CSIZE)) {
        part.Format("data bits %d (tty has %d)", DataBits(asked.c_cflag), DataBits(held.c_cflag));
        add(part);
    }
    // Odd and mark bits mean nothing without parity, so only the parity in force counts.
    if (XStringA(ParityWord(asked.c_cflag)) != ParityWord(held.c_cflag)) {
        part.Format("parity %s (tty has %s)", ParityWord(asked.c_cflag), ParityWord(held.c_cflag));
        add(part);
    }
    if ((held.c_cflag & CSTOPB) != (asked.c_cflag & CSTOPB)) {
        part.Format("stop bits %d (tty has %d)", (asked.c_cflag & CSTOPB) ? 2 : 1, (held.c_cflag & CSTOPB) ? 2 : 1);
        add(part);
    }
    if ((held.c_cflag & CRTSCTS) != (asked.c_cflag & CRTSCTS)) {
        part.Format("RTS/CTS flow %s (tty has %s)", OnOff(asked.c_cflag & CRTSCTS), OnOff(held.c_cflag & CRTSCTS));
        add(part);
    }
    const tcflag_t xonxoff = IXON | IXOFF;
    if ((held.c_iflag & xonxoff) != (asked.c_iflag & xonxoff)) {
        part.Format("Xon/Xoff flow %s (tty has %s)", OnOff((asked.c_iflag & xonxoff) == xonxoff),
                    OnOff((held.c_iflag & xonxoff) == xonxoff));
        add(part);
    }
    return missing;
}

// The modem lines as the on-line test reads them.
int ModemMask(int lines)
{
    int mask = 0;
    if (lines & TIOCM_CTS) mask |= CPortCom::MS_CTS_ON;
    if (lines & TIOCM_DSR) mask |= CPortCom::MS_DSR_ON;
    if (lines & TIOCM_RNG) mask |= CPortCom::MS_RING_ON;
    if (lines & TIOCM_CAR) mask |= CPortCom::MS_RLSD_ON;
    return mask;
}

void SetModemLine(int fd, int line, bool on)
{
    // Pseudo-terminals and some adapters have no lines to drive; that is not an error.
    [[maybe_unused]] int r = ::ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line);
}

}  // namespace

void CPortCom::SetModemLineSource(ModemLineSource source) { ModemLines().Set(std::move(source)); }

bool CPortCom::IsSupportedBaudRate(int baud)
{
    speed_t speed;
    return SpeedFor(baud, speed);
}

CPortCom::CPortCom() { m_readThreadInterval = 100; }

CPortCom::~CPortCom()
{
    TraceModuleInfo(m_portId, "CPortCom::~CPortCom", __LINE__, "");
    // Normally closed by the registry already; no read thread may outlive the object.
    m_open = false;
    StopReadThread();
    CloseHandle();
}

void CPortCom::SetHandshake(int type)
{
    m_handshake = type;
    if (type == HANDSHAKE_DTR_DSR) SetModemStatusCheck(false, true);
    if (type == HANDSHAKE_RTS_CTS) SetModemStatusCheck(true, false);
}

void CPortCom::SetModemStatusCheck(bool requireCts, bool requireDsr)
{
    m_requireCts = requireCts;
    m_requireDsr = requireDsr;
}

const char* CPortCom::KindWord() const
{
    if (m_portType == PORTTYPE_BLUETOOTH) return "Bluetooth";
    if (m_portType == PORTTYPE_BLE) return "BLE";
    return "Serial";
}

bool CPortCom::CreateDeviceOption(int portType, XStringA portName)
{
    static const char* const kFn = "CPortCom::CreateDeviceOption";
    XStringA name;
    int baud = m_baudRate, dataBits = m_dataBits, parity = m_parity, stopBits = m_stopBits, flow = m_flowControl;
    // Only rates the tty layer can set: any other would open the printer at a speed
    // other than the one its name asks for.
    if (!CPortHelper::ParseComPortName(portName, name, baud, dataBits, parity, stopBits, flow) ||
        !IsSupportedBaudRate(baud)) {
        TraceModuleError(m_portId, kFn, __LINE__, "Invalid port name : %@", portName);
        return false;
    }
    if (!name.StartsWith("COM")) return false;
    m_physicalPortName = name;
    m_baudRate = baud;
    m_dataBits = dataBits;
    m_parity = parity;
    m_stopBits = stopBits;
    m_flowControl = flow;
    m_timeouts = ComTimeouts{};
    if (portType == PORTTYPE_BLUETOOTH) {
        m_flowControl = FLOW_HARDWARE;
        m_dataBits = 8;
        m_parity = PARITY_NONE;
        m_stopBits = STOPBITS_ONE;
        XStringA message;
        m_bluetoothStack = GetBluetoothStackType(m_physicalPortName, message);
    }
    return true;
}

void CPortCom::MakeLineSettings(termios& tio, bool& dtr, bool& rts) const
{
    ::cfmakeraw(&tio);
    speed_t speed = B115200;
    SpeedFor(m_baudRate, speed);
    ::cfsetispeed(&tio, speed);
    ::cfsetospeed(&tio, speed);
    // The line is not a terminal: carrier changes neither hang it up nor block opens.
    tio.c_cflag |= CLOCAL | CREAD;
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    switch (m_dataBits) {
    case 5: tio.c_cflag |= CS5; break;
    case 6: tio.c_cflag |= CS6; break;
    case 7: tio.c_cflag |= CS7; break;
    default: tio.c_cflag |= CS8; break;
    }
    switch (m_parity) {
    case PARITY_ODD: tio.c_cflag |= PARENB | PARODD; break;
    case PARITY_EVEN: tio.c_cflag |= PARENB; break;
    case PARITY_MARK: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case PARITY_SPACE: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (m_parity != PARITY_NONE) tio.c_iflag |= INPCK;
    // One and a half stop bits exist only with 5 data bits, where the UART sends them
    // for the two-stop-bit setting.
    if (m_stopBits == STOPBITS_ONE_AND_HALF || m_stopBits == STOPBITS_TWO) tio.c_cflag |= CSTOPB;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    dtr = rts = false;
    if (m_flowControl == FLOW_HARDWARE) {
        switch (m_handshake) {
        case HANDSHAKE_PLAIN:
            tio.c_cflag |= CRTSCTS;
            dtr = rts = true;
            break;
        case HANDSHAKE_DTR_DSR:
            // The tty layer has no DSR flow control: DTR stays up and DSR is watched.
            dtr = true;
            break;
        case HANDSHAKE_RTS_CTS:
            tio.c_cflag |= CRTSCTS;
            rts = true;
            break;
        default:
            break;
        }
    } else if (m_flowControl == FLOW_SOFTWARE) {
        tio.c_iflag |= IXON | IXOFF;
    }
    // Reads never block: the port waits with poll and its own deadlines.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
}

bool CPortCom::ApplyLineSettings(int fd)
{
    static const char* const kFn = "CPortCom::OpenPortSerial";
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "-(%@) : fail to GetCommState, GetLastError(%d)", m_physicalPortName,
                         errno);
        return false;
    }
    bool dtr = false, rts = false;
    MakeLineSettings(tio, dtr, rts);
    if (m_flowControl == FLOW_HARDWARE) {
        if (m_handshake == HANDSHAKE_DTR_DSR || m_handshake == HANDSHAKE_RTS_CTS)
            m_timeouts = ComTimeouts{10, 10, 100, 10, 20000};
        TraceModuleInfo(m_portId, kFn, __LINE__, "flowControl DTR/DSR");
    } else if (m_flowControl == FLOW_SOFTWARE) {
        TraceModuleInfo(m_portId, kFn, __LINE__, "flowControl Xon/Xoff");
    } else {
        TraceModuleInfo(m_portId, kFn, __LINE__, "flowControl is None");
    }
    // The tty layer reports success when any part of a change took, and a refusal when
    // nothing was left to change, so its answer alone does not tell whether the printer
    // gets the framing it needs: the settings read back do. A framing the tty cannot take
    // therefore fails this open and every later one alike.
    const int setError = ::tcsetattr(fd, TCSANOW, &tio) == 0 ? 0 : errno;
    termios held{};
    const bool readBack = ::tcgetattr(fd, &held) == 0;
    const int getError = readBack ? 0 : errno;
    if (readBack) {
        const XStringA missing = FramingNotTaken(tio, held);
        if (!missing.IsEmpty()) {
            TraceModuleError(m_portId, kFn, __LINE__, "-(%@) : line settings not taken : %@", m_physicalPortName,
                             missing);
            return false;
        }
    }
    if (setError != 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "-(%@) : fail to SetCommState=%d", m_physicalPortName, setError);
        return false;
    }
    if (!readBack) {
        TraceModuleError(m_portId, kFn, __LINE__, "-(%@) : fail to GetCommState, GetLastError(%d)", m_physicalPortName,
                         getError);
        return false;
    }
    SetModemLine(fd, TIOCM_DTR, dtr);
    SetModemLine(fd, TIOCM_RTS, rts);
    ::tcflush(fd, TCIOFLUSH);
    return true;
}

bool CPortCom::OpenPortSerial() { return OpenSerial(false); }

bool CPortCom::OpenSerial(bool fromBluetooth)
{
    static const char* const kFn = "CPortCom::OpenPortSerial";
    if (m_fd.load() >= 0) return m_open;

    // The device comes from the port map, never from the name itself.
    const XStringA path = CPortHelper::GetDosDevicePath(m_physicalPortName);
    int fd = -1;
    int err = ENOENT;
    if (!path.IsEmpty()) {
        fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        err = fd < 0 ? errno : 0;
        if (fd >= 0 && !::isatty(fd)) {
            // The map may name any file; only a serial device is a serial port.
            ::close(fd);
            fd = -1;
            err = ENOTTY;
        }
        if (fd >= 0 && (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ioctl(fd, TIOCEXCL) != 0)) {
            err = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "-(%@) : port is INVALID_HANDLE_VALUE, GetLastError(%d)",
                         m_physicalPortName, err);
        if (IsBluetooth() && err == ENOENT && !fromBluetooth) {
            TraceModuleError(m_portId, kFn, __LINE__, "Call OpenPortBluetooth in OpenPort");
            return OpenPortBluetooth();
        }
        return false;
    }
    m_fd = fd;
    // The device gets a moment after the open before it is set up.
    portio::WaitWake(GetWakeFd(), 50);
    if (!ApplyLineSettings(fd)) return false;

    bool online = CheckModemStatus();
    if (IsBluetooth()) {
        const unsigned long long start = Tick();
        while (!online && Tick() - start < 5000) {
            if (portio::WaitWake(GetWakeFd(), 100)) break;
            online = CheckModemStatus();
        }
    }
    if (!online) return false;  // the handle stays until ClosePort
    m_open = true;
    m_powerStatus = POWERSTATUS_ONLINE;
    TraceModuleInfo(m_portId, kFn, __LINE__, "-(%@) success", XStringA(KindWord()));
    return true;
}

bool CPortCom::OpenPortBluetooth()
{
    static const char* const kFn = "CPortCom::OpenPortBluetooth";
    if (m_deviceToggle && CWinHelper::GetOSVersion() > 2014) {
        TraceModuleInfo(m_portId, kFn, __LINE__, "Switching Device State");
        int state = CDevManHelper::GetDeviceState(m_physicalPortName.c_str());
        // The device is switched here through sysfs; no outside tool is started.
        CDevManHelper::SetUsage(m_physicalPortName.c_str(), state != 1);
        state = CDevManHelper::GetDeviceState(m_physicalPortName.c_str());
        if (state != 1) {
            TraceModuleError(m_portId, kFn, __LINE__, "-OpenPortBluetooth:Comport state is not enable(%d)", state);
            portio::WaitWake(GetWakeFd(), 500);
            return false;
        }
    }
    return OpenSerial(true);
}

bool CPortCom::CheckModemStatus()
{
    static const char* const kFn = "CPortCom::CheckModemStatus";
    const int fd = m_fd.load();
    if (m_flowControl == FLOW_HARDWARE) {
        int lines = 0;
        if (fd < 0 || !ModemLines().Read(fd, lines)) {
            TraceModuleError(m_portId, kFn, __LINE__, "fail GetCommModemStatus, GetLastError(%d)", fd < 0 ? EBADF : errno);
            return false;
        }
        const int mask = ModemMask(lines);
        if (mask != m_lastModemMask) {
            TraceModuleDebug(m_portId, kFn, __LINE__, "change GetCommModemStatus : dwMask=%d", mask);
            m_lastModemMask = mask;
        }
        if (m_requireCts && !(mask & MS_CTS_ON)) return false;
        if (m_requireDsr && !(mask & MS_DSR_ON)) return false;
        return true;
    }
    // Software flow: the tty layer does not tell whether an XOFF holds the output, so
    // the printer counts as on-line, as it does without flow control.
    return true;
}

bool CPortCom::OpenPort()
{
    CPortInterface::OpenPort();
    // A wake-up left from the last close must not cut the open's own waits short.
    portio::ClearWake(GetWakeFd());
    m_reopen = false;
    m_lastReported = POWERSTATUS_NONE;
    if (!OpenPortSerial()) return false;
    StartReadThread();
    CheckConnectionMode();
    return true;
}

void CPortCom::CloseHandle()
{
    const int fd = m_fd.exchange(-1);
    if (fd < 0) return;
    ::tcflush(fd, TCIOFLUSH);
    // The exclusive mark belongs to the tty, not to this descriptor: it goes with us.
    ::ioctl(fd, TIOCNXCL);
    ::flock(fd, LOCK_UN);
    ::close(fd);
}

void CPortCom::LetGoOfLine()
{
    m_open = false;
    // A write blocked on the printer that went away would wait out its own deadline
    // (far beyond the bounded wait for writers) and then find its descriptor closed
    // or reused by the reopen: it is woken first, and the tty goes only once it ended.
    EndWritesForRelease();
    CloseHandle();
    m_reopen = true;
}

void CPortCom::ClosePort()
{
    static const char* const kFn = "CPortCom::ClosePort";
    m_open = false;
    m_reopen = false;
    // The read thread and a running write end first: the descriptor goes only when no
    // thread can still be waiting on it.
    StopReadThread();
    m_open = false;
    m_reopen = false;
    WaitForWriters();
    if (m_fd.load() >= 0) {
        TraceModuleDebug(m_portId, kFn, __LINE__, "call PurgeComm and CancelIo");
        CloseHandle();
        TraceModuleInfo(m_portId, kFn, __LINE__, "-Success");
    }
    ReleaseParser();
}

int CPortCom::ReadPort(unsigned char* buffer, int length)
{
    static const char* const kFn = "CPortCom::ReadPort";
    const int wake = GetWakeFd();
    const int interval = std::max(1, m_readThreadInterval);
    if (IsQuit()) return 0;

    if (!m_open && m_reopen) {
        const bool ok = IsBluetooth() ? OpenPortBluetooth() : OpenPortSerial();
        if (ok) {
            m_reopen = false;
            TraceModuleInfo(m_portId, kFn, __LINE__, "retry :Success");
            if (portio::WaitWake(wake, 1000)) return 0;
        } else {
            // A tty that opened while the printer stayed off-line is let go again, so the
            // next attempt opens it afresh instead of finding a handle that never became
            // an open port.
            CloseHandle();
        }
    }
    if (IsQuit()) return 0;

    if (m_fd.load() < 0) {
        if (IsBluetooth()) {
            TraceModuleInfo(m_portId, kFn, __LINE__, "failed. sleep time");
            portio::WaitWake(wake, 2000);
        } else {
            portio::WaitWake(wake, interval);
        }
        return 0;
    }

    const bool online = CheckModemStatus();
    if (online) {
        m_powerStatus = POWERSTATUS_ONLINE;
        if (m_lastReported != POWERSTATUS_ONLINE) {
            TraceModuleInfo(m_portId, kFn, __LINE__, "Serial On-line signal");
            FirePowerStatus(true);
        }
    } else {
        // What waits for a printer that went away is dropped, but never the bytes of
        // a write under way: that write ends at its own deadline.
        const int fd = m_fd.load();
        if (fd >= 0 && !m_writing) ::tcflush(fd, TCOFLUSH);
        m_powerStatus = POWERSTATUS_OFFLINE;
        if (m_lastReported != POWERSTATUS_OFFLINE) {
            TraceModuleInfo(m_portId, kFn, __LINE__, "Serial Off-line signal");
            FirePowerStatus(false);
        }
    }
    m_lastReported = m_powerStatus.load();

    if (!online && !m_open) {
        portio::WaitWake(wake, interval);
        return 0;
    }
    if (!online && IsBluetooth()) {
        LetGoOfLine();
        return 0;
    }

    const int fd = m_fd.load();
    const int want = std::min(length, IsBluetooth() ? 512 : kReadBufferSize);
    const unsigned long long start = Tick();
    switch (portio::WaitDevice(fd, wake, POLLIN, interval)) {
    case portio::WaitResult::Ready: {
        int err = 0;
        const int n = portio::ReadSome(fd, buffer, want, err);
        if (n > 0) return n;
        if (n < 0 && IsBluetooth()) {
            // The link is gone (the device hung up): reopened from the next pass.
            m_powerStatus = POWERSTATUS_OFFLINE;
            m_lastReported = POWERSTATUS_OFFLINE;
            TraceModuleInfo(m_portId, kFn, __LINE__, "Serial Off-line signal");
            FirePowerStatus(false);
            LetGoOfLine();
            return 0;
        }
        break;
    }
    case portio::WaitResult::Woken:
        return 0;
    case portio::WaitResult::TimedOut:
        return 0;
    case portio::WaitResult::HungUp:
    case portio::WaitResult::Failed:
        break;
    }
    // Nothing to read although the wait ended: the rest of the interval passes here, so
    // a device that keeps reporting a condition never makes the thread spin.
    const unsigned long long spent = Tick() - start;
    if (spent < static_cast<unsigned long long>(interval)) portio::WaitWake(wake, interval - static_cast<int>(spent));
    return 0;
}

int CPortCom::WritePort(const unsigned char* data, int length, int pauseMs)
{
    static const char* const kFn = "CPortCom::WritePort";
    TraceModuleDebug(m_portId, kFn, __LINE__, "+(dwWritten : %d, afterSleep : %d)", length, pauseMs);
    const int fd = m_fd.load();
    if (!m_open || fd < 0 || !data || length <= 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "-fail to invalid parameters");
        return -1;
    }
    const long long deadline =
        static_cast<long long>(m_timeouts.writeTotalConstant) + static_cast<long long>(m_timeouts.writeTotalMultiplier) * length;
    int err = 0;
    const int written = portio::WriteUntil(fd, GetWakeFd(), data, length,
                                           static_cast<int>(std::min<long long>(deadline, 0x7FFFFFFF)), m_open, err);
    if (written > 0) TraceBinary(m_portId, data, written);
    if (err != 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "GetLastError() : %d, dwWrittenResult : %d", err, written);
        // Bytes already on the line are reported, so the caller never sends them twice.
        if (written == 0) return -1;
    }
    if (written == 0) return 0;
    int pause = 0;
    if (pauseMs > 0)
        pause = pauseMs;
    else if (m_defaultWritePause > 0)
        pause = m_defaultWritePause;
    if (pause > 0) portio::WaitWake(-1, pause);
    return written;
}
