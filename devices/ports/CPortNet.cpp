/*
 * Drives a printer over TCP. OpenPort connects and checks that the printer did not drop the link
 * at once, then starts the read thread, which runs ReadPort on each pass. ReadPort goes through
 * fixed steps: the echo check, going off-line, reconnecting, noticing the printer's close, waiting
 * for bytes, and the idle probe. WritePort runs on the writer's thread, sends in a non-blocking
 * loop and takes one snapshot of the socket id. The two threads share only the atomic flags
 * m_open, m_bIsAlive, m_reconnect and m_peerClosed and the socket id. ClosePort stops the read
 * thread and waits for the writer before the socket is closed.
 */
#include "devices/ports/CPortNet.h"

#include <poll.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices/ports/CPortHelper.h"
#include "foundation/Trace.h"
#include "net/CNetHelper.h"

namespace {

// Keeps the low 31 bits so the value stays non-negative as an int for "%d" traces; for example a
// tick of 0x100000005 prints as 5.
int TickAsInt() { return static_cast<int>(CPortInterface::Tick() & 0x7FFFFFFF); }

}  // namespace

CPortNet::CPortNet()
{
    // The base class uses this read-thread interval for the pass timing of this port.
    m_readThreadInterval = 100;
    WSADATA data;
    // m_started is set only on success, so the destructor calls WSACleanup only to balance a
    // WSAStartup that worked.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
        TraceModuleError(m_portId, "CPortNet::CPortNet", __LINE__, "-fail to WSAStartup");
    else
        m_started = true;
}

CPortNet::~CPortNet()
{
    // Normally closed by the registry already; this is the last resort so that no
    // read thread outlives the object and no socket is left behind.
    m_open = false;
    // The read thread is joined before the socket goes, so no pass is left using a closed socket
    // id.
    StopReadThread();
    CloseSocket(true);
    if (m_started) WSACleanup();
}

void CPortNet::SetConnectTimeout(int connectMs, int pingTimeoutMs, int pingAttempts)
{
    // ReadPort's echo check uses these: a reply slower than pingTimeoutMs counts as a failed
    // attempt, and after pingAttempts failures in one check the printer counts as not alive.
    m_connectTimeout = connectMs;
    m_pingReplyLimit = pingTimeoutMs;
    m_pingAttempts = pingAttempts;
}

void CPortNet::SetWriteTimeout(int writableWaitMs, int blockedBudgetMs)
{
    // writableWaitMs is the length of one writability wait in WritePort. blockedBudgetMs is the
    // whole time WritePort may stay blocked before its first byte goes out.
    m_writableWait = writableWaitMs;
    m_wouldBlockBudget = blockedBudgetMs;
}

// ReadPort clamps this to at least 0 and caps it at GetReadWaitMs(), so it can never lengthen a
// read pass.
void CPortNet::SetReadTimeout(int receiveWaitMs) { m_receiveWait = receiveWaitMs; }

bool CPortNet::CreateDeviceOption(int, XStringA portName)
{
    XStringA host;
    // The port starts at 9100 and ParseNetPortName may keep or replace it. On failure neither the
    // host nor the port of this object changes.
    int port = kDefaultTcpPort;
    if (!CPortHelper::ParseNetPortName(portName, host, port)) {
        TraceModuleError(m_portId, "CPortNet::CreateDeviceOption", __LINE__, "Invalid port name : %@", portName);
        return false;
    }
    m_physicalPortName = host;
    m_tcpPort = port;
    return true;
}

int CPortNet::PingPrinter()
{
    CIcmpHelper icmp;
    return icmp.Ping(m_physicalPortName.c_str());
}

bool CPortNet::SetNonBlockingSocket()
{
    u_long mode = 1;
    // With FIONBIO set, connect returns WSAEWOULDBLOCK while in progress, and send and recv never
    // block. ConnectSocket drops the socket when this fails.
    if (ioctlsocket(m_socket, static_cast<long>(FIONBIO), &mode) == SOCKET_ERROR) {
        TraceModuleError(m_portId, "CPortNet::SetNonBlockingSocket", __LINE__, "ioctlsocket FIONBIO mode 1 error=%d",
                         WSAGetLastError());
        return false;
    }
    return true;
}

bool CPortNet::SetTcpNoDelay()
{
    int on = 1;
    // ConnectSocket ignores the result: a link without TCP_NODELAY is still used.
    if (setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == SOCKET_ERROR) {
        TraceModuleError(m_portId, "CPortNet::SetTcpNoDelay", __LINE__,
                         "setsockopt(TCP_NODELAY) failed with error code %d", WSAGetLastError());
        return false;
    }
    return true;
}

bool CPortNet::SetKeepAlive(bool on)
{
    // Keep-alive probes start after 1000 ms idle and repeat every 1000 ms. A failure here makes
    // ConnectSocket drop the connection.
    tcp_keepalive values{};
    values.onoff = on ? 1 : 0;
    values.keepalivetime = 1000;
    values.keepaliveinterval = 1000;
    DWORD returned = 0;
    if (WSAIoctl(m_socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr, nullptr) ==
        SOCKET_ERROR) {
        TraceModuleError(m_portId, "CPortNet::SetKeepAlive", __LINE__,
                         "WSAIotcl(SIO_KEEPALIVE_VALS) failed with error code %d", WSAGetLastError());
        return false;
    }
    return true;
}

bool CPortNet::SetSOLinger()
{
    // The two-short form: on, 5 seconds.
    unsigned short value[2] = {1, 5};
    if (setsockopt(m_socket, SOL_SOCKET, SO_LINGER, value, sizeof value) == SOCKET_ERROR) {
        TraceModuleError(m_portId, "CPortNet::SetSOLinger", __LINE__, "setsockopt(SO_LINGER) failed with error code %d",
                         WSAGetLastError());
        return false;
    }
    return true;
}

bool CPortNet::AddFDCloseEventSelect()
{
    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        TraceModuleError(m_portId, "CPortNet::AddFDCloseEventSelect", __LINE__, "error=%d", WSAGetLastError());
        return false;
    }
    // Only one event is held at a time: the new one replaces the old, which is closed. If the
    // select below fails, the new event stays in m_closeEvent until CloseSocket closes it.
    WSAEVENT old = m_closeEvent.exchange(event);
    if (old != WSA_INVALID_EVENT) WSACloseEvent(old);
    // FD_READ is selected with FD_CLOSE so that a close arriving behind unread bytes
    // is still recorded once those bytes have been read.
    if (WSAEventSelect(m_socket, event, FD_READ | FD_CLOSE) == SOCKET_ERROR) {
        TraceModuleError(m_portId, "CPortNet::AddFDCloseEventSelect", __LINE__, "error=%d", WSAGetLastError());
        return false;
    }
    return true;
}

bool CPortNet::CheckWriteFD(int timeoutMs)
{
    static const char* const kFn = "CPortNet::CheckWriteFD";
    const int fd = SocketDescriptor(m_socket);
    if (fd < 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "select error:GLE[%d]", WSAENOTSOCK);
        return false;
    }
    // A stop (the port closing, the opener asked to quit) ends the wait at once.
    short revents = 0;
    // A negative time-out becomes 0, a poll that does not wait.
    const int r = WaitDevice(fd, POLLOUT, std::max(0, timeoutMs), &revents);
    if (r == WAIT_DEVICE_ERROR) {
        TraceModuleError(m_portId, kFn, __LINE__, "select error:GLE[%d]", WSAErrorFromErrno(errno));
        return false;
    }
    int soError = 0;
    int len = sizeof soError;
    // A finished connect needs all four: POLLOUT, no error or hang-up flag, a readable SO_ERROR,
    // and that error being 0. A refused connect fails through POLLERR or a non-zero SO_ERROR.
    if (r == WAIT_DEVICE_READY && (revents & POLLOUT) && !(revents & (POLLERR | POLLHUP | POLLNVAL)) &&
        getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0)
        return true;
    TraceModuleError(m_portId, kFn, __LINE__, "FD_ISSET return fail");
    return false;
}

bool CPortNet::ConnectSocket()
{
    static const char* const kFn = "CPortNet::ConnectSocket";
    // A socket an earlier attempt left open goes first.
    CloseSocket(true);
    // The new socket starts with no recorded close, so a FIN seen on the old one does not end it.
    m_peerClosed = false;

    SOCKET s = WSASocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        TraceModuleError(m_portId, kFn, __LINE__, "-SOCKET_ERROR=%d", WSAGetLastError());
        return false;
    }
    m_socket = s;
    if (!SetNonBlockingSocket()) {
        CloseSocket(true);
        return false;
    }
    SetTcpNoDelay();

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = CNetHelper::IpStringToAddress(m_physicalPortName);
    addr.sin_port = htons(static_cast<uint16_t>(m_tcpPort));
    if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
        const int err = WSAGetLastError();
        // WSAEWOULDBLOCK is the normal answer of a non-blocking connect still in progress;
        // CheckWriteFD below waits for it to finish.
        if (err != WSAEWOULDBLOCK) {
            TraceModuleError(m_portId, kFn, __LINE__, "-(blocking mode=%d) : WSAGetLastError=%d", 0, err);
            CloseSocket(true);
            return false;
        }
    }
    // The result is ignored; a quit shows up in the writability wait below, which ends at once on
    // a stop.
    SleepUnlessQuit(100);
    if (!AddFDCloseEventSelect()) {
        CloseSocket(true);
        return false;
    }
    if (!CheckWriteFD(m_connectTimeout)) {
        CloseSocket(false);
        return false;
    }
    if (!SetKeepAlive(m_useKeepAlive)) {
        CloseSocket(false);
        return false;
    }
    return true;
}

void CPortNet::CloseSocket(bool immediate)
{
    static const char* const kFn = "CPortNet::CloseSocket";
    // The exchange lets only one caller get a given socket, so the read thread and ClosePort
    // cannot both close it.
    SOCKET s = m_socket.exchange(INVALID_SOCKET);
    if (s != INVALID_SOCKET) {
        // The graceful path shuts down both directions and sets a 5-second linger before closing.
        // The immediate path closes at once.
        if (!immediate) {
            shutdown(s, SD_BOTH);
            unsigned short value[2] = {1, 5};
            if (setsockopt(s, SOL_SOCKET, SO_LINGER, value, sizeof value) == SOCKET_ERROR)
                TraceModuleError(m_portId, kFn, __LINE__, "setsockopt(SO_LINGER) failed with error code %d",
                                 WSAGetLastError());
        }
        if (closesocket(s) == SOCKET_ERROR)
            TraceModuleError(m_portId, kFn, __LINE__, "error closesocket WSAGetLastError=%d", WSAGetLastError());
    }
    // The event is closed even when no socket was open, so an event from a failed connect is not
    // left behind.
    WSAEVENT event = m_closeEvent.exchange(WSA_INVALID_EVENT);
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);
}

bool CPortNet::ReceiveFINPacket()
{
    static const char* const kFn = "CPortNet::ReceiveFINPacket";
    // Set by ReadPort when recv returned 0 on the previous pass.
    if (m_peerClosed) {
        TraceModuleError(m_portId, kFn, __LINE__, "receive FIN packet=%d", 0);
        return true;
    }
    SOCKET s = m_socket;
    WSAEVENT event = m_closeEvent;
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(s, event, &events) == SOCKET_ERROR) {
        TraceModuleError(m_portId, kFn, __LINE__, "WSAEnumNetworkEvents error=%d", WSAGetLastError());
        // A failed enumeration counts as a close. The event is reset so a stale signal does not
        // carry over to the next check.
        if (event != WSA_INVALID_EVENT && !WSAResetEvent(event))
            TraceModuleError(m_portId, kFn, __LINE__, "WSAResetEvent error=%d", WSAGetLastError());
        return true;
    }
    if (events.lNetworkEvents & FD_CLOSE) {
        TraceModuleError(m_portId, kFn, __LINE__, "receive FIN packet=%d", events.iErrorCode[FD_CLOSE_BIT]);
        return true;
    }
    // The event model reports a close only once the bytes before it were read; when
    // nothing is waiting, a peek sees the printer's FIN (or reset) at once.
    bool readable = false;
    // A zero time-out: the check never blocks the read thread. A peek of 0 bytes is an orderly
    // close, and any error other than would-block counts as a close too.
    if (SelectSocket(s, true, false, 0, &readable, nullptr, nullptr) > 0 && readable) {
        char c = 0;
        const int n = recv(s, &c, 1, MSG_PEEK);
        if (n == 0) {
            TraceModuleError(m_portId, kFn, __LINE__, "receive FIN packet=%d", 0);
            return true;
        }
        if (n == SOCKET_ERROR) {
            const int err = WSAGetLastError();
            if (err != WSAEWOULDBLOCK) {
                TraceModuleError(m_portId, kFn, __LINE__, "receive FIN packet=%d", err);
                return true;
            }
        }
    }
    return false;
}

bool CPortNet::OpenPort()
{
    static const char* const kFn = "CPortNet::OpenPort";
    // The base open runs first, before any socket exists.
    CPortInterface::OpenPort();
    bool connected = ConnectSocket();
    if (connected) {
        // The pauses are the printer's; a stop of the opener ends them and the open.
        connected = PauseUnlessStopped(200);
        if (connected && ReceiveFINPacket()) {
            // The printer took the connection and dropped it at once: one more try.
            CloseSocket(false);
            connected = PauseUnlessStopped(1000);
            if (connected) {
                TraceModuleInfo(m_portId, kFn, __LINE__, "second call");
                connected = ConnectSocket();
            }
        }
        // Any failure after the first connect leaves no socket behind.
        if (!connected) CloseSocket(true);
    }
    if (!connected) {
        TraceModuleError(m_portId, kFn, __LINE__, "-fail to connected. retry(%d)", 1);
        return false;
    }
    // All flags are set before StartReadThread, so the thread's first pass sees an open, alive,
    // on-line link with no reconnect pending.
    m_reconnect = false;
    m_bIsAlive = true;
    m_open = true;
    m_powerStatus = POWERSTATUS_ONLINE;
    TraceModuleInfo(m_portId, kFn, __LINE__, "-Success");
    StartReadThread();
    CheckConnectionMode();
    return true;
}

void CPortNet::ClosePort()
{
    m_open = false;
    m_bIsAlive = false;
    m_reconnect = false;
    // The read thread may be reconnecting; it is joined before the socket goes, and
    // the flags are cleared again in case it set them on its way out.
    StopReadThread();
    m_open = false;
    m_bIsAlive = false;
    m_reconnect = false;
    // The writer is waited for before the socket goes, so a send in progress does not race the
    // close.
    WaitForWriters();
    CloseSocket(true);
    TraceModuleInfo(m_portId, "CPortNet::ClosePort", __LINE__, "-Success");
    ReleaseParser();
}

int CPortNet::ReadPortAvailable()
{
    u_long n = 0;
    if (ioctlsocket(m_socket, static_cast<long>(FIONREAD), &n) == SOCKET_ERROR) return 0;
    // An error gives 0; a count too large for an int is capped at 0x7FFFFFFF.
    return static_cast<int>(std::min<u_long>(n, 0x7FFFFFFF));
}

void CPortNet::GoOffline()
{
    // Every call fires an off-line notice. Step 2 of ReadPort calls this on each pass while the
    // printer does not answer.
    m_powerStatus = POWERSTATUS_OFFLINE;
    m_reconnect = true;
    FirePowerStatus(false);
}

int CPortNet::ReadPort(unsigned char* buffer, int length)
{
    static const char* const kFn = "CPortNet::ReadPort";

    // 1. Echo check.
    if (m_usePing && Tick() - m_lastGoodPing >= static_cast<unsigned long long>(m_pingInterval)) {
        for (int attempt = 1; attempt <= m_pingAttempts; ++attempt) {
            if (IsQuit()) break;
            const int rtt = PingPrinter();
            if (rtt >= 0 && rtt <= m_pingReplyLimit) {
                m_bIsAlive = true;
                m_lastGoodPing = Tick();
                break;
            }
            TraceModuleError(m_portId, kFn, __LINE__, "%d ping check fail", attempt);
            if (attempt == m_pingAttempts) m_bIsAlive = false;
        }
        if (!m_bIsAlive) TraceModuleError(m_portId, kFn, __LINE__, "Ping fail.");
    }

    // 2. The printer does not answer.
    if (!m_bIsAlive) {
        if (m_powerStatus == POWERSTATUS_ONLINE) TraceModuleError(m_portId, kFn, __LINE__, "power status off-line");
        GoOffline();
        return 0;
    }

    // 3. Reconnect after a lost link.
    if (m_reconnect) {
        // Only the first pass after a lost link closes the socket and waits 2.5 s. A later pass
        // finds m_open false and connects at once, waiting 1 s after each failed connect.
        if (m_open) {
            m_open = false;
            CloseSocket(false);
            TraceModuleInfo(m_portId, kFn, __LINE__, "Socket is close and sleep");
            if (!SleepUnlessQuit(2500)) return 0;
        }
        if (!m_bIsAlive || IsQuit()) return 0;
        if (!ConnectSocket()) {
            m_open = false;
            SleepUnlessQuit(1000);
            return 0;
        }
        if (IsQuit()) return 0;
        m_open = true;
        if (!SleepUnlessQuit(300)) return 0;
        // The printer dropped the new connection: m_open is already true, so the next pass closes
        // the socket and waits 2.5 s again.
        if (ReceiveFINPacket()) {
            m_reconnect = true;
            return 0;
        }
        m_powerStatus = POWERSTATUS_ONLINE;
        m_reconnect = false;
        if (!m_usePing) m_bIsAlive = true;
        TraceModuleInfo(m_portId, kFn, __LINE__, "Socket reopen success. power status on-line");
        // The reconnect is announced only after the printer kept the new link for 300 ms.
        FirePowerStatus(true);
    }

    // 4. The printer closed the connection.
    if (ReceiveFINPacket()) {
        m_reconnect = true;
        // m_open stays true unless quitting, so step 3 of the next pass closes the socket
        // gracefully before reconnecting.
        m_open = !IsQuit();
        return 0;
    }

    // 5.
    if (!m_open || !m_bIsAlive || IsQuit()) return 0;

    // 6. Wait for bytes: until they arrive, the receive wait (at most the read
    // interval) passes, or a stop is asked.
    SOCKET s = m_socket;
    const int fd = SocketDescriptor(s);
    if (fd < 0) {
        m_open = false;
        return 0;
    }
    short revents = 0;
    // For example, a receive wait of 200 ms and a read wait of 100 ms give a 100 ms wait.
    const int r = WaitDevice(fd, POLLIN, std::min(std::max(0, m_receiveWait.load()), GetReadWaitMs()), &revents);
    if (r == WAIT_DEVICE_ERROR || (r == WAIT_DEVICE_READY && (revents & POLLNVAL))) {
        m_open = false;
        return 0;
    }
    if (r == WAIT_DEVICE_STOPPED) return 0;
    if (r == WAIT_DEVICE_READY) {
        // A read never exceeds kReadBufferSize, whatever length the caller gives.
        const int n = recv(s, reinterpret_cast<char*>(buffer), std::min(length, kReadBufferSize), 0);
        if (n > 0) return n;
        if (n == 0) {
            // Handled as a close notification in the next cycle.
            m_peerClosed = true;
        } else {
            const int err = WSAGetLastError();
            if (err != WSAEWOULDBLOCK) {
                TraceModuleError(m_portId, kFn, __LINE__, "WSAGLE[%d]", err);
                if (err == WSAECONNRESET) {
                    TraceModuleError(m_portId, kFn, __LINE__, "WSAECONNRESET");
                } else if (err == WSAENOTSOCK) {
                    TraceModuleError(m_portId, kFn, __LINE__, "fail");
                    return 0;
                } else {
                    TraceModuleError(m_portId, kFn, __LINE__, "power status off-line. recv SOCKET_ERROR");
                }
                GoOffline();
                return 0;
            }
        }
    }

    // 7. Idle: probe the link now and then, never while a command is written.
    if (!IsQuit() && !m_peerClosed && !m_writing && !m_writeLock &&
        Tick() - m_lastNullProbe >= static_cast<unsigned long long>(m_nullByteInterval)) {
        // The probe time is taken before the send, so a failed probe also waits a full interval
        // before the next one.
        m_lastNullProbe = Tick();
        WriteNullByte();
    }
    return 0;
}

int CPortNet::WritePort(const unsigned char* data, int length, int pauseMs)
{
    static const char* const kFn = "CPortNet::WritePort";
    bool refused = false;
    if (!m_open) {
        TraceModuleError(m_portId, kFn, __LINE__, "m_open fail");
        refused = true;
    }
    if (!m_bIsAlive) {
        TraceModuleError(m_portId, kFn, __LINE__, "m_bIsAlive fail");
        refused = true;
    }
    if (length <= 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "invalid writeLen : %d", length);
        refused = true;
    }
    if (!data) {
        TraceModuleError(m_portId, kFn, __LINE__, "writeBuffer is NULL");
        refused = true;
    }
    // Every check runs first, so each reason for a refusal is traced before the -1.
    if (refused) return -1;

    // One snapshot of the socket id. If the read thread replaces the socket, sends on this id fail
    // and take the error path below.
    SOCKET s = m_socket;
    int sent = 0;
    unsigned long long blockedSince = 0;
    const unsigned long long started = Tick();
    while (sent < length) {
        if (!m_open) {
            TraceModuleError(m_portId, kFn, __LINE__, "m_bOpen is false");
            break;
        }
        const int n = send(s, reinterpret_cast<const char*>(data) + sent, length - sent, 0);
        if (n > 0) {
            sent += n;
            continue;
        }
        // A send of 0 bytes is treated like would-block and waits.
        const int err = n == SOCKET_ERROR ? WSAGetLastError() : WSAEWOULDBLOCK;
        if (err != WSAEWOULDBLOCK) {
            TraceModuleError(m_portId, kFn, __LINE__, "-Fail(%d/%d), WSAGLE=%d and connect status off-line", -1, length,
                             err);
            m_powerStatus = POWERSTATUS_OFFLINE;
            // Only flags are set here; the read thread's next pass reconnects and announces the
            // printer on-line again.
            m_reconnect = true;
            // Bytes already on the wire are reported, so the caller never sends them twice.
            if (sent > 0) {
                TraceBinary(m_portId, data, sent);
                return sent;
            }
            return -1;
        }
        if (blockedSince == 0) blockedSince = Tick();
        TraceModuleInfo(m_portId, kFn, __LINE__, "write buffer is full : currentTime %d", TickAsInt());
        // Once part of the bytes went out the rest follows as long as the printer
        // takes data, up to the send deadline: the caller could not offer only the
        // rest again. Before that the would-block budget holds, and the caller offers
        // the whole chunk again.
        bool stop = false;
        for (;;) {
            // The wait also ends when the port closes or the writer is asked to stop,
            // so a printer that stopped reading cannot hold a closing port or a
            // stopping worker.
            const int fd = SocketDescriptor(s);
            short revents = 0;
            const int w = fd < 0 ? WAIT_DEVICE_ERROR
                                 : WaitDevice(fd, POLLOUT, std::max(1, m_writableWait.load()), &revents);
            if (w == WAIT_DEVICE_STOPPED) {
                if (IsWakeSignalled() || !m_open)
                    TraceModuleError(m_portId, kFn, __LINE__, "m_bOpen is false");
                else
                    TraceModuleError(m_portId, kFn, __LINE__, "write stopped (%d/%d)", sent, length);
                stop = true;
                break;
            }
            if (w == WAIT_DEVICE_ERROR) {
                TraceModuleError(m_portId, kFn, __LINE__, "raise %d in WaitForSingleObject",
                                 fd < 0 ? WSAENOTSOCK : WSAErrorFromErrno(errno));
                stop = true;
                break;
            }
            if (w == WAIT_DEVICE_READY) break;
            // A wait that timed out keeps going only while part of the chunk is out, the port is
            // open and the send deadline has not passed.
            if (sent > 0 && m_open && Tick() - started < static_cast<unsigned long long>(SEND_DEADLINE_MS)) continue;
            TraceModuleError(m_portId, kFn, __LINE__, "FD_WRITE timeout(%d)", m_writableWait.load());
            stop = true;
            break;
        }
        if (stop) break;
        // For example, with a 2000 ms budget and nothing sent after 2100 ms blocked, the loop ends
        // and WritePort returns 0.
        if (sent == 0 && Tick() - blockedSince > static_cast<unsigned long long>(m_wouldBlockBudget)) {
            TraceModuleError(m_portId, kFn, __LINE__, "waitfor timeout");
            break;
        }
        if (sent > 0 && Tick() - started >= static_cast<unsigned long long>(SEND_DEADLINE_MS)) {
            TraceModuleError(m_portId, kFn, __LINE__, "waitfor timeout");
            break;
        }
        TraceModuleInfo(m_portId, kFn, __LINE__, "FD_WRITE, retry send");
    }

    if (sent > 0) TraceBinary(m_portId, data, sent);
    if (sent < length) {
        TraceModuleError(m_portId, kFn, __LINE__, "- Fail (%d/%d)", sent, length);
        // 0: nothing went out and the caller offers the bytes again; a part that did
        // go out is reported as such.
        return sent;
    }
    // The pause is the caller's value, else the default, else 10 ms per full 1000 bytes: 2500
    // bytes give 20 ms, 999 bytes give none.
    int pause = 0;
    if (pauseMs > 0)
        pause = pauseMs;
    else if (m_defaultWritePause > 0)
        pause = m_defaultWritePause;
    else
        pause = (sent / 1000) * 10;
    // The printer's pause; a stop ends it, the bytes are out all the same.
    PauseUnlessStopped(pause);
    TraceModuleDebug(m_portId, kFn, __LINE__, "-Success write %d bytes", sent);
    return sent;
}

bool CPortNet::WriteNullByte()
{
    static const char* const kFn = "CPortNet::WriteNullByte";
    // False means the port is not usable. True covers a probe that is turned off, skipped while a
    // write runs, or refused with would-block.
    if (!m_open || !m_bIsAlive) return false;
    if (!m_useWriteNullByte) return true;
    if (!TryBeginProbe()) return true;  // a command is being written: no probe now
    TraceModuleInfo(m_portId, kFn, __LINE__, "NULL byte write");
    const char zero = 0;
    const int n = send(m_socket, &zero, 1, 0);
    // The error is read before EndProbe, so that call cannot change it.
    const int err = n == SOCKET_ERROR ? WSAGetLastError() : 0;
    EndProbe();
    if (n == SOCKET_ERROR) {
        if (err == WSAEWOULDBLOCK) return true;
        TraceModuleError(m_portId, kFn, __LINE__, "NULL Write Fail. power status off-line. GLE=%d", err);
        // With m_open false, step 3 of ReadPort skips its 2.5 s close-and-wait and connects
        // directly; ConnectSocket closes the old socket first.
        m_open = false;
        PauseUnlessStopped(50);
        GoOffline();
        return false;
    }
    if (n != 1) {
        TraceModuleError(m_portId, kFn, __LINE__, "NULL byte writing is fail");
        return false;
    }
    return true;
}
