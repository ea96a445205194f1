/*
 * Manages a client TCP connection, with TLS when m_tlsType is set. ConnectSocket opens a
 * non-blocking socket, starts the connect and starts an event thread that waits on one WSA event
 * bound to the socket's read, write, close and connect events. That thread turns the first
 * write-ready event into the connected state, reads into queues handed to XTcpSocketReceived, and
 * a close into CloseSocket. ConnectSocket waits for the outcome on a condition variable that the
 * thread signals through NotifyConnectState, then runs the TLS handshake and checks for a peer.
 * StopEventThread has to come before CloseSocket, because the event is closed only after the
 * thread has ended.
 */
#include "net/XTcpSocket.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/Trace.h"
#include "net/CNetHelper.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since start on the steady clock; duration_cast truncates, so 999.9 ms reads
// as 999.
int MillisecondsSince(Clock::time_point start) {
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int XTcpSocketThread::ThreadFunc() {
    m_owner->TcpThreadLoop();
    Quit();  // one run of the loop is the whole life of the thread
    return 0;
}

// The destructor calls WSACleanup only when this WSAStartup succeeded, so each object leaves
// Winsock's startup count as it found it.
XTcpSocket::XTcpSocket() : m_thread(this) {
    m_ssl.SetCancelFlag(&m_stop);  // a stop does not wait out a TLS receive window
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        TraceError("XTcpSocket::XTcpSocket", __LINE__, "-fail to WSAStartup");
    } else {
        m_winsockStarted = true;
    }
}

// The event thread is stopped and the socket closed before WSACleanup, so no socket call follows
// this object's Winsock release.
XTcpSocket::~XTcpSocket() {
    DisconnectSocket();
    if (m_winsockStarted) {
        WSACleanup();
    }
    m_ssl.FreeContext();
}

// Makes the context only once; a later call with another type keeps the first context.
void XTcpSocket::CreateSSLContext(int type) {
    if (m_ssl.IsContextMade()) {
        return;
    }
    m_ssl.CreateContext(type);
}

// Returns true only after the connect has ended, any TLS handshake has succeeded and CheckWriteFD
// has found the socket writable with a peer.
bool XTcpSocket::ConnectSocket(int port, const XStringA& host) {
    // A socket object may connect again: what is left of the last connection (its
    // event thread waits until told to stop) goes first.
    StopEventThread();
    CloseSocket(true);

    m_host = host;
    m_address = CNetHelper::ResolveAddress(host);
    m_port = port;
    m_blocking = false;
    TraceInfo("XTcpSocket::ConnectSocket", __LINE__, "-Connect=%@, %d", m_host, m_port);
    // Both flags are cleared before the thread starts, so the wait below sees only this attempt's
    // outcome.
    m_connected = false;
    m_connectFailed = false;
    if (!OpenSocket()) {
        return false;
    }
    // Reset before Start: a value left over from the last thread would end the new loop, or the
    // wait, at once.
    m_stop = false;
    m_threadEnded = false;
    m_thread.SetName("TcpThread");
    if (!m_thread.Start()) {
        TraceError("XTcpSocket::ConnectSocket", __LINE__, "TcpThread start fail");
        CloseSocket(true);
        return false;
    }
    {
        // Until the event thread has seen the connect end, half a second at most; a
        // TLS handshake starts the moment it has, since a server allows only a short
        // pause before the client's first message.
        std::unique_lock<std::mutex> lock(m_connectLock);
        // If the connect fails after 40 ms, the thread sets m_connectFailed and notifies, and the
        // wait returns then. If nothing happens, it returns after 500 ms with all three flags
        // false, and CheckWriteFD decides.
        m_connectChanged.wait_for(lock, std::chrono::milliseconds(500), [this] {
            return m_connected.load() || m_connectFailed.load() || m_threadEnded.load();
        });
    }
    // The handshake is skipped only after a known connect failure; after a timed-out wait it runs
    // on the socket as it stands.
    if (m_tlsType != 0 && !m_connectFailed) {
        m_ssl.SetPeerName(m_host);
        if (!m_ssl.Connect(m_socket.load())) {
            return false;  // the socket stays open until DisconnectSocket
        }
    }
    if (!CheckWriteFD()) {
        TraceError("XTcpSocket::ConnectSocket", __LINE__, "connect fail");
        CloseSocket(true);
        return false;
    }
    // Set here as well, because the event thread sets it only for an FD_WRITE that has already
    // arrived.
    m_connected = true;
    m_closed = false;
    return true;
}

bool XTcpSocket::OpenSocket() {
    const SOCKET s = WSASocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
        TraceError("XTcpSocket::OpenSocket", __LINE__, "-SOCKET_ERROR=%d", WSAGetLastError());
        return false;
    }
    // Non-blocking mode is set before connect, so connect returns WSAEWOULDBLOCK at once instead
    // of waiting for the peer.
    if (!m_blocking) {
        u_long mode = 1;
        if (ioctlsocket(s, FIONBIO, &mode) != 0) {
            TraceError("XTcpSocket::OpenSocket", __LINE__, "ioctlsocket FIONBIO mode 1 error=%d", WSAGetLastError());
            closesocket(s);
            return false;
        }
    }
    // Cleared for the new connection even when the checks below then fail.
    m_closed = false;
    m_peerClosed = false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(m_port));
    // An address that is not a dotted quad (a name that did not resolve) is never
    // connected to: no guessed address gets traffic.
    if (m_port <= 0 || m_port > 65535 || inet_pton(AF_INET, m_address.c_str(), &to.sin_addr) != 1) {
        TraceError("XTcpSocket::OpenSocket", __LINE__, "-WSAGetLastError=%d", WSAEADDRNOTAVAIL);
        closesocket(s);
        return false;
    }
    // WSAEWOULDBLOCK means the connect is under way; its end arrives on the socket event as
    // FD_CONNECT (failure) or FD_WRITE (success).
    if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) {
            TraceError("XTcpSocket::OpenSocket", __LINE__, "-WSAGetLastError=%d", error);
            closesocket(s);
            return false;
        }
    }
    // Stored only once a connect has started; after any earlier failure m_socket keeps
    // INVALID_SOCKET from ConnectSocket's CloseSocket.
    m_socket = s;
    CreateSocketEvent();
    return true;
}

// Binds a new event to the socket for read, write, close and connect. On failure m_event stays
// WSA_INVALID_EVENT.
bool XTcpSocket::CreateSocketEvent() {
    if (m_event != WSA_INVALID_EVENT) {
        WSACloseEvent(m_event);  // of an earlier connection; its thread has ended
        m_event = WSA_INVALID_EVENT;
    }
    const WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        return false;
    }
    if (WSAEventSelect(m_socket.load(), event, FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT) == SOCKET_ERROR) {
        TraceError("XTcpSocket::CreateSocketEvent", __LINE__, "WSAEventSelect error : %d", WSAGetLastError());
        WSASetEvent(event);
        WSACloseEvent(event);
        return false;
    }
    m_event = event;
    return true;
}

// Runs a short select for writability and an error. Then getpeername confirms that a peer exists.
// Any failure closes the socket.
bool XTcpSocket::CheckWriteFD() {
    const SOCKET s = m_socket.load();
    bool writable = false;
    bool failed = false;
    if (SelectSocket(s, false, true, 1, nullptr, &writable, &failed) == SOCKET_ERROR) {
        TraceError("XTcpSocket::CheckWriteFD", __LINE__, "select error:GLE[%d]", WSAGetLastError());
        CloseSocket(true);
        return false;
    }
    // A refused connect also polls writable here once its error has been taken; only
    // a socket with a peer counts as connected.
    sockaddr_in peer{};
    int peerLength = sizeof peer;
    const bool hasPeer = getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0;
    if (!writable || failed || m_connectFailed || !hasPeer) {
        TraceError("XTcpSocket::CheckWriteFD", __LINE__, "FD_ISSET return fail");
        CloseSocket(true);
        return false;
    }
    return true;
}

// Returns the byte count. It returns 0 when there is no socket or no input, or when a would-block
// or timeout comes before any byte; it returns -1 on other errors. A partial send returns the
// bytes that went. The TLS path returns whatever m_ssl.Send returns.
int XTcpSocket::Send(const void* data, int length) {
    const SOCKET s = m_socket.load();
    if (s == INVALID_SOCKET) {
        return 0;
    }
    if (m_tlsType != 0) {
        return m_ssl.Send(data, length);
    }
    if (!data || length <= 0) {
        return 0;
    }
    int sent = 0;
    if (SendAll(s, static_cast<const char*>(data), length, &sent) == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (sent > 0) {
            return sent;
        }
        return (error == WSAEWOULDBLOCK || error == WSAETIMEDOUT) ? 0 : -1;
    }
    return length;
}

// Plain TCP reads until the receive window (milliseconds) passes, the peer closes or recv fails.
// On this non-blocking socket, a recv that finds nothing fails with WSAEWOULDBLOCK and returns -1,
// but the bytes already added stay in the queue.
int XTcpSocket::ReceiveSocket(CKQTQueue* into) {
    const SOCKET s = m_socket.load();
    if (s == INVALID_SOCKET || !into) {
        return 0;
    }
    if (m_tlsType != 0) {
        const int result = m_ssl.Receive(into, m_receiveWindow);
        if (m_ssl.PeerClosed()) {
            m_peerClosed = true;
        }
        if (result < 0) {
            m_lastReceiveError = WSAECONNABORTED;
            return -1;
        }
        return into->GetLength();
    }
    const auto start = Clock::now();
    char buffer[4098];
    while (MillisecondsSince(start) <= m_receiveWindow) {
        memset(buffer, 0, sizeof buffer);
        const int n = recv(s, buffer, sizeof buffer, 0);
        if (n < 0) {
            m_lastReceiveError = WSAGetLastError();
            memset(buffer, 0, sizeof buffer);
            return -1;
        }
        if (n == 0) {
            // The peer has closed: nothing more will come, so reading ends here
            // instead of asking again until the window runs out.
            m_peerClosed = true;
            break;
        }
        into->Add(buffer, n);
    }
    // The stack buffer is wiped after use, like the queue, since received bytes may be sensitive.
    memset(buffer, 0, sizeof buffer);
    return into->GetLength();
}

// Plain TCP first waits up to the receive window for readability; a timeout returns -1 and records
// WSAEWOULDBLOCK. TLS goes straight to ReceiveSocket, whose TLS receive waits for itself.
int XTcpSocket::ReceiveSocketWait(CKQTQueue* into) {
    const SOCKET s = m_socket.load();
    if (s == INVALID_SOCKET || !into) {
        return 0;
    }
    if (m_tlsType == 0) {
        bool readable = false;
        bool failed = false;
        const int ready = SelectSocket(s, true, false, static_cast<DWORD>(m_receiveWindow), &readable, nullptr, &failed);
        if (ready == SOCKET_ERROR) {
            m_lastReceiveError = WSAGetLastError();
            return -1;
        }
        if (ready == 0) {
            m_lastReceiveError = WSAEWOULDBLOCK;
            return -1;
        }
    }
    return ReceiveSocket(into);
}

// m_closeLock lets the event thread and a caller close concurrently without closing the handle
// twice. The exchange makes only the call that saw the socket connected report the disconnection,
// and it reports after the lock is released.
void XTcpSocket::CloseSocket(bool noLinger) {
    bool wasConnected = false;
    {
        std::lock_guard<std::mutex> lock(m_closeLock);
        const SOCKET s = m_socket.load();
        if (s == INVALID_SOCKET) {
            return;
        }
        wasConnected = m_connected.exchange(false);
        if (wasConnected) {
            m_closed = true;
            TraceInfo("XTcpSocket::CloseSocket", __LINE__, "Address : %@, port : %d\n", m_host, m_port);
            if (m_tlsType != 0) {
                m_ssl.Close();
            }
            shutdown(s, SD_BOTH);
            // With noLinger false, a 5-second linger makes closesocket wait up to 5 s for unsent
            // data.
            if (!noLinger) {
                SetSOLinger();
            }
        }
        closesocket(s);
        m_socket = INVALID_SOCKET;
    }
    if (wasConnected) {
        XTcpSocketDisconnected();
    }
}

// When called from the event thread itself, it cannot join, so it only sets m_stop. Otherwise it
// sets the event to wake WSAWaitForMultipleEvents and joins, and it closes the event only after
// the thread has ended.
void XTcpSocket::StopEventThread() {
    if (m_thread.HasThread()) {
        if (m_thread.IsCurrentThread()) {
            m_stop = true;  // from inside a hook: the loop ends after it returns
            return;
        }
        m_stop = true;
        if (m_event != WSA_INVALID_EVENT) {
            WSASetEvent(m_event);
        }
        m_thread.Quit();
        m_thread.Join();
    }
    if (m_event != WSA_INVALID_EVENT) {
        WSACloseEvent(m_event);
        m_event = WSA_INVALID_EVENT;
    }
}

void XTcpSocket::DisconnectSocket() {
    StopEventThread();
    // Also a socket that never counted as connected: its handle goes.
    CloseSocket(true);
}

bool XTcpSocket::SetSOLinger() {
    linger value{};
    value.l_onoff = 1;
    value.l_linger = 5;
    if (setsockopt(m_socket.load(), SOL_SOCKET, SO_LINGER, &value, sizeof value) == SOCKET_ERROR) {
        TraceError("XTcpSocket::SetSOLinger", __LINE__, "setsockopt(SO_LINGER) failed with error code %d",
                   WSAGetLastError());
        return false;
    }
    return true;
}

// Each read event gets its own queue. The hook runs only when bytes arrived, judged by the queue
// length rather than ReceiveSocket's return value.
void XTcpSocket::OnReadEvent() {
    CKQTQueue* queue = new CKQTQueue(4096);
    ReceiveSocket(queue);
    if (queue->GetLength() > 0) {
        XTcpSocketReceived(queue);
    }
    delete queue;  // the queue wipes its bytes
}

void XTcpSocket::TcpThreadLoop() {
    TraceInfo("XTcpSocket::TcpThreadLoop", __LINE__, "+Start");
    // Copied once; this thread's event stays open until StopEventThread has joined it.
    const WSAEVENT event = m_event;
    while (!m_stop) {
        const DWORD waited = WSAWaitForMultipleEvents(1, &event, FALSE, WSA_INFINITE, FALSE);
        // Checked again after waking, so the wake from StopEventThread is not treated as a network
        // event.
        if (m_stop) {
            break;
        }
        if (waited == WSA_WAIT_FAILED) {
            // A failed wait backs off for 100 ms instead of spinning.
            SleepMs(100);
            continue;
        }
        const SOCKET s = m_socket.load();
        WSANETWORKEVENTS events{};
        if (WSAEnumNetworkEvents(s, event, &events) == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            // The socket is gone or Winsock is released: no more events can come, so the loop
            // ends.
            if (error == WSAENOTSOCK || error == WSANOTINITIALISED) {
                break;
            }
            TraceError("XTcpSocket::TcpThreadLoop", __LINE__, "WSAEnumNetworkEvents error : %d", error);
            continue;
        }
        if (events.lNetworkEvents & FD_CONNECT) {
            // Only a failed connect is handled here; a successful one shows up as the first
            // FD_WRITE below.
            if (events.iErrorCode[FD_CONNECT_BIT] != 0) {
                m_connectFailed = true;
                NotifyConnectState();
            }
        }
        if (events.lNetworkEvents & FD_READ) {
            if (events.iErrorCode[FD_READ_BIT] != 0) {
                TraceError("XTcpSocket::TcpThreadLoop", __LINE__, "FD_READ Event error=%d", events.iErrorCode[FD_READ_BIT]);
                continue;
            }
            OnReadEvent();
        }
        if (events.lNetworkEvents & FD_WRITE) {
            if (events.iErrorCode[FD_WRITE_BIT] != 0) {
                TraceError("XTcpSocket::TcpThreadLoop", __LINE__, "FD_WRITE Event error=%d",
                           events.iErrorCode[FD_WRITE_BIT]);
                continue;
            }
            // The first FD_WRITE after the connect marks the connection. Checking m_closed keeps a
            // socket that has already closed from being reported as connected. The waiter in
            // ConnectSocket is notified before the hook runs.
            if (!m_connected && !m_closed) {
                m_connected = true;
                NotifyConnectState();
                XTcpSocketConnected();
            }
        }
        if (events.lNetworkEvents & FD_CLOSE) {
            if (events.iErrorCode[FD_CLOSE_BIT] != 0) {
                TraceError("XTcpSocket::TcpThreadLoop", __LINE__, "FD_CLOSE Event error=%d",
                           events.iErrorCode[FD_CLOSE_BIT]);
            }
            TraceInfo("XTcpSocket::TcpThreadLoop", __LINE__, "Client closed the socket!!!");
            // A close that arrives in the same batch as FD_READ closes without linger; otherwise a
            // 5-second linger is set first.
            CloseSocket((events.lNetworkEvents & FD_READ) != 0);
        }
    }
    // The flag and notice stop a ConnectSocket waiter from waiting the full 500 ms when the loop
    // ends early.
    m_threadEnded = true;
    NotifyConnectState();
}

void XTcpSocket::NotifyConnectState() {
    // The flags are set before the lock is taken, so a waiter that tested them just
    // before is already waiting and gets the notice.
    { std::lock_guard<std::mutex> lock(m_connectLock); }
    m_connectChanged.notify_all();
}
