/*
 * Runs one IPv4 UDP endpoint. Create starts Winsock, opens a non-blocking socket that can
 * broadcast, binds it to the local endpoint and ties a Winsock event to its read and close
 * notices. StartThread then runs UdpThreadLoop, which waits on that event and passes each read
 * notice to HandleRead. There, announcing callbacks win over data callbacks, and the data path
 * drains the socket through Receive. Close is the one teardown path: it stops and joins the thread
 * before the event and socket go, and the destructor adds one WSACleanup for each start-up Create
 * made.
 */
#include "net/XUdpSocket.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/Trace.h"

namespace {

// Set as SO_RCVTIMEO on every socket Create opens.
constexpr DWORD RECEIVE_TIMEOUT_MS = 500;

}  // namespace

XUdpSocket::XUdpSocket() = default;

// Close runs first, so the thread is joined and the socket closed before Winsock is released.
// There is one WSACleanup per counted WSAStartup, so two Creates, whether they succeeded or
// failed, give two cleanups.
XUdpSocket::~XUdpSocket() {
    Close();
    while (m_startups > 0) {
        WSACleanup();
        --m_startups;
    }
}

bool XUdpSocket::Create(const in_addr* local, int localPort, const in_addr* remote, int remotePort) {
    // A second Create on an open object starts again from a closed one.
    Close();

    WSADATA data;
    // Counted only when it succeeds, so a failed start-up is never cleaned up; any later failure
    // in Create still leaves the count raised for the destructor.
    if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
        TraceFatal("XUdpSocket::Create", __LINE__, "fail to WSAStartup");
        Close();
        return false;
    }
    ++m_startups;

    // Checked after start-up, so a null remote or a port outside 0..65535 returns false with only
    // the Winsock start-up left. Within that range the 16-bit casts below keep the port unchanged,
    // while 70000 would wrap.
    if (!remote || localPort < 0 || localPort > 65535 || remotePort < 0 || remotePort > 65535) {
        Close();
        return false;
    }

    m_socket = WSASocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_socket == INVALID_SOCKET) {
        Close();
        return false;
    }

    const char on = 1;
    const DWORD timeout = RECEIVE_TIMEOUT_MS;
    if (setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
        setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0 ||
        setsockopt(m_socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        Close();
        return false;
    }

    // A null local gives INADDR_ANY, so bind takes every local interface.
    m_localAddress.s_addr = local ? local->s_addr : htonl(INADDR_ANY);
    m_remoteAddress = *remote;
    std::memset(&m_localEndpoint, 0, sizeof(m_localEndpoint));
    m_localEndpoint.sin_family = AF_INET;
    m_localEndpoint.sin_port = htons(static_cast<std::uint16_t>(localPort));
    m_localEndpoint.sin_addr = m_localAddress;
    std::memset(&m_remoteEndpoint, 0, sizeof(m_remoteEndpoint));
    m_remoteEndpoint.sin_family = AF_INET;
    m_remoteEndpoint.sin_port = htons(static_cast<std::uint16_t>(remotePort));
    m_remoteEndpoint.sin_addr = m_remoteAddress;

    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        TraceError("XUdpSocket::Create", __LINE__, "WSACreateEvent fail : %d", WSAGetLastError());
        Close();
        return false;
    }
    // Stored before WSAEventSelect so that Close, on any failure from here on, finds the event and
    // closes it.
    m_event.store(event);

    if (WSAEventSelect(m_socket, event, FD_READ | FD_CLOSE) != 0) {
        TraceError("XUdpSocket::Create", __LINE__, "WSAEventSelect error : %d", WSAGetLastError());
        Close();
        return false;
    }

    if (bind(m_socket, reinterpret_cast<const sockaddr*>(&m_localEndpoint), sizeof(m_localEndpoint)) != 0) {
        TraceError("XUdpSocket::Create", __LINE__, "Cannot bind address to socket : %d", WSAGetLastError());
        Close();
        return false;
    }

    u_long nonBlocking = 1;
    if (ioctlsocket(m_socket, FIONBIO, &nonBlocking) != 0) {
        Close();
        return false;
    }

    // Only a fully made socket clears the closed flag; every failure path above leaves it as Close
    // set it.
    m_bClosed = false;
    return true;
}

void XUdpSocket::StartThread() {
    m_UdpThread.SetName("m_UdpThread");
    m_bStop = false;
    m_bThreadEnded = false;
    m_UdpThread.Bind(&XUdpSocket::UdpThreadEntry, this);
    // The flags are reset before Start, so a previous run's ended flag does not count. A thread
    // that never started is marked ended, so Close does not try to stop and join it.
    if (!m_UdpThread.Start()) m_bThreadEnded = true;
}

unsigned XUdpSocket::UdpThreadEntry(void* self) { return static_cast<XUdpSocket*>(self)->UdpThreadLoop(); }

unsigned XUdpSocket::UdpThreadLoop() {
    // Close takes the event away while this thread may be waiting on it; the wait
    // then fails with an invalid handle and the stop flag is already set.
    const WSAEVENT event = m_event.load();
    // The event and socket are copied once, and the loop keeps using its copies after Close swaps
    // m_event out.
    const SOCKET socket = m_socket;
    while (!m_bStop && event != WSA_INVALID_EVENT) {
        DWORD waited = WSAWaitForMultipleEvents(1, &event, FALSE, WSA_INFINITE, FALSE);
        // Close sets the stop flag before it signals the event, so a wake-up caused by Close ends
        // here without touching the socket.
        if (m_bStop) break;
        if (waited == WSA_WAIT_FAILED) {
            if (WSAGetLastError() == WSA_INVALID_HANDLE) break;
            // Any other wait failure is retried after 10 ms rather than ending the thread.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }

        WSANETWORKEVENTS events{};
        // WSAENOTSOCK and WSANOTINITIALISED come when the socket or Winsock goes away under the
        // loop; they are not traced, and the next pass re-checks the stop flag.
        if (WSAEnumNetworkEvents(socket, event, &events) != 0) {
            int error = WSAGetLastError();
            if (error != WSAENOTSOCK && error != WSANOTINITIALISED)
                TraceError("XUdpSocket::UdpThreadLoop", __LINE__, "WSAEnumNetworkEvents error : %d", error);
            continue;
        }

        if (events.lNetworkEvents & FD_READ) {
            // A read error skips the rest of this pass, including a close notice reported with it.
            if (events.iErrorCode[FD_READ_BIT] != 0) {
                TraceError("XUdpSocket::UdpThreadLoop", __LINE__, "FD_READ Event error=%d",
                           events.iErrorCode[FD_READ_BIT]);
                continue;
            }
            HandleRead();
        }

        if (events.lNetworkEvents & FD_CLOSE) {
            if (events.iErrorCode[FD_CLOSE_BIT] != 0)
                TraceError("XUdpSocket::UdpThreadLoop", __LINE__, "FD_CLOSE Event error=%d",
                           events.iErrorCode[FD_CLOSE_BIT]);
            TraceInfo("XUdpSocket::UdpThreadLoop", __LINE__, "Client closed the socket!!!");
            // A close notice ends the thread without closing anything; Close later releases the
            // event and socket it leaves behind.
            break;
        }
    }
    m_bThreadEnded = true;
    return 0;
}

void XUdpSocket::HandleRead() {
    // When either announcing callback is set, the socket is not read here and no data callback
    // runs. With both set, the plain one runs first, and both get the notify context.
    if (m_pNotifyCallback) {
        m_pNotifyCallback(m_pNotifyContext);
        if (m_pTaggedNotifyCallback) m_pTaggedNotifyCallback(m_nTag, m_pNotifyContext);
        return;
    }
    if (m_pTaggedNotifyCallback) {
        m_pTaggedNotifyCallback(m_nTag, m_pNotifyContext);
        return;
    }
    // Both data callbacks get m_pDataContext and see the same bytes when both are set.
    if (!m_pDataCallback && !m_pTaggedDataCallback) return;

    CKQTQueue queue;
    // A drain that yields no bytes calls nothing.
    if (Receive(&queue) <= 0) return;
    if (m_pDataCallback) m_pDataCallback(queue.GetData(), queue.GetLength(), m_pDataContext);
    if (m_pTaggedDataCallback) m_pTaggedDataCallback(queue.GetData(), queue.GetLength(), m_pDataContext, m_nTag);
}

int XUdpSocket::Receive(CKQTQueue* into) {
    if (m_socket == INVALID_SOCKET || !into) return 0;
    // One byte more than a datagram may have: a read that fills it tells that the
    // datagram was longer and has been cut, and a cut datagram is not handed on.
    char buffer[RECEIVE_BUFFER_SIZE + 1];
    // Reads until recv fails, which on this non-blocking socket includes having nothing left. Each
    // datagram is appended right after the previous one with no separator, so datagram bounds are
    // lost in the queue.
    for (;;) {
        std::memset(buffer, 0, sizeof(buffer));
        int n = recv(m_socket, buffer, sizeof(buffer), 0);
        if (n < 0) break;
        // A zero-length datagram adds nothing, and the loop reads on.
        if (n == 0) continue;
        // The overlong datagram is not appended and the drain stops there; bytes appended before
        // it stay and are counted.
        if (n > RECEIVE_BUFFER_SIZE) break;
        into->Add(buffer, n);
    }
    // The queue's whole length, including bytes it held before this call.
    return into->GetLength();
}

int XUdpSocket::Send(const void* data, int length) {
    // Returns sendto's own result: the byte count, or SOCKET_ERROR (-1), traced with the Winsock
    // error.
    if (m_socket == INVALID_SOCKET || !data || length <= 0) return 0;
    int sent = sendto(m_socket, static_cast<const char*>(data), length, 0,
                      reinterpret_cast<const sockaddr*>(&m_remoteEndpoint), sizeof(m_remoteEndpoint));
    if (sent == SOCKET_ERROR) TraceError("XUdpSocket::Send", __LINE__, "Error :(%d)", WSAGetLastError());
    return sent;
}

void XUdpSocket::Close() {
    // The stop sequence runs only while the thread may still be running. Setting the stop flag
    // before signalling lets the woken thread leave at its first check.
    if (!m_bThreadEnded) {
        m_bStop = true;
        WSAEVENT event = m_event.exchange(WSA_INVALID_EVENT);
        if (event != WSA_INVALID_EVENT) {
            WSASetEvent(event);
            WSACloseEvent(event);
        }
        m_UdpThread.Quit();
        m_UdpThread.Join();
    }
    // The thread may have ended on its own (the peer's close notice) and left the
    // event behind.
    WSAEVENT event = m_event.exchange(WSA_INVALID_EVENT);
    if (event != WSA_INVALID_EVENT) WSACloseEvent(event);

    // m_bClosed is set only when a socket was open, so Close on a never-created object leaves the
    // default true as it is.
    if (m_socket != INVALID_SOCKET) {
        closesocket(m_socket);
        m_socket = INVALID_SOCKET;
        m_bClosed = true;
    }
    // Only the plain notify and data callbacks are cleared; the tagged callbacks, the contexts and
    // the tag stay as set.
    m_pNotifyCallback = nullptr;
    m_pDataCallback = nullptr;
}
