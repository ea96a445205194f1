#include "net/XSession.h"

#include <chrono>
#include <cstring>

#include "foundation/Trace.h"

XSession::XSession() = default;

XSession::~XSession()
{
    if (!m_closed.load()) Close(false);
}

DWORD XSession::GetTickCount()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<DWORD>(ms);
}

bool XSession::Attach(SOCKET socket, XServer* owner, int tlsMode)
{
    m_owner = owner;
    m_socket = socket;
    m_handle = socket;
    SetCloseCallback(nullptr, nullptr);
    m_receiveCallback = nullptr;
    m_peerPort = 0;

    sockaddr_in peer{};
    int len = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &len) == 0 && peer.sin_family == AF_INET) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        m_peerAddress = text;
        m_peerPort = ntohs(peer.sin_port);
    }

    m_open = true;
    m_closed = false;
    m_lastActivity = GetTickCount();
    m_tlsMode = tlsMode;

    // The handshake itself runs on the connection's events in its manager, so that
    // no accept ever waits for a slow peer.
    if (tlsMode != 0 && !m_ssl.BeginAccept(socket)) {
        if (XOpenSSL::IsStarted() && m_ssl.HasTlsObject()) m_ssl.Close();
        return false;
    }
    return true;
}

int XSession::ContinueHandshake(bool expired)
{
    if (m_tlsMode == 0) return 1;
    if (m_socket.load() == NO_SOCKET) return -1;
    // A peer that did answer in time is not failed because its bytes were looked at
    // late: the step runs first, and only a handshake that still waits expires.
    int result = m_ssl.StepAccept();
    if (result == 0 && expired && m_ssl.HandshakeTimeLeftMs() == 0) result = m_ssl.ExpireAccept();
    if (result < 0 && XOpenSSL::IsStarted() && m_ssl.HasTlsObject()) m_ssl.Close();
    return result;
}

XStringA XSession::GetRemoteAddress() const { return m_peerAddress; }

void XSession::SetCloseCallback(CloseCallback callback, void* context)
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_closeCallback = callback;
    m_closeContext = context;
}

void XSession::SetReceiveCallback(ReceiveCallback callback) { m_receiveCallback = callback; }

bool XSession::DetachCloseCallback()
{
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_closeCallback = nullptr;
    m_closeContext = nullptr;
    return m_callbackRunning && m_callbackThread != std::this_thread::get_id();
}

void XSession::WaitCloseCallback()
{
    std::unique_lock<std::mutex> lock(m_callbackLock);
    if (m_callbackThread == std::this_thread::get_id()) return;
    m_callbackDone.wait_for(lock, std::chrono::milliseconds(LOCK_WAIT_MS), [&] { return !m_callbackRunning; });
}

int XSession::ReceiveNormalSocket(CKQTQueue& queue)
{
    const SOCKET s = m_socket.load();
    if (s == NO_SOCKET) return 0;
    char buffer[READ_CHUNK];
    for (;;) {
        int n = recv(s, buffer, READ_CHUNK, 0);
        if (n > 0) {
            queue.Add(buffer, n);
            // A connection whose bytes are still arriving is not idle.
            m_lastActivity = GetTickCount();
            continue;
        }
        if (n == 0) {
            // The peer closed its sending side: nothing more can come, so the read
            // ends here instead of asking again and again. With nothing read it is
            // "nothing more for now"; the close event removes the session.
            std::memset(buffer, 0, sizeof buffer);
            return queue.GetLength() > 0 ? queue.GetLength() : -1;
        }
        const int error = WSAGetLastError();
        if (error == WSAEWOULDBLOCK) {
            // Everything there was has been read; bytes that come later are reported
            // by the connection's next event.
            std::memset(buffer, 0, sizeof buffer);
            if (queue.GetLength() == 0) return -1;
            return queue.GetLength();
        }
        std::memset(buffer, 0, sizeof buffer);
        if (error == WSAECONNRESET) {
            TraceError("XSession::ReceiveNormalSocket", __LINE__, "handle : %d, WSAECONNRESET", SocketId(m_handle));
            Close(true);
            return -1;
        }
        return -1;
    }
}

int XSession::ReceiveSSLSocket(CKQTQueue& queue)
{
    if (m_socket.load() == NO_SOCKET) return 0;
    if (m_tlsMode == 0) return queue.GetLength();
    if (m_ssl.PlainFallback) {
        // The connection went on unencrypted: the bytes the failed handshake took
        // come first, then plain reads.
        XStringA pending = m_ssl.GetPendingData();
        if (!pending.IsEmpty()) queue.Add(pending);
        ReceiveNormalSocket(queue);
        return queue.GetLength();
    }
    const int before = queue.GetLength();
    const int result = m_ssl.Read(queue);
    if (queue.GetLength() > before) m_lastActivity = GetTickCount();
    if (result == -1) return -1;
    return queue.GetLength();
}

void XSession::OnReceive()
{
    CKQTQueue queue(1024);
    int result = 0;
    if (m_socket.load() != NO_SOCKET) result = m_tlsMode != 0 ? ReceiveSSLSocket(queue) : ReceiveNormalSocket(queue);
    if (queue.GetLength() > 0) m_lastActivity = GetTickCount();
    if (result == -1 && queue.GetLength() == 0) return;
    Received(queue);
    if (m_receiveCallback) m_receiveCallback(m_handle, queue, m_owner);
    // The queue wipes its bytes when it is freed.
}

void XSession::Received(CKQTQueue&) {}

void XSession::Closed() {}

int XSession::Send(const unsigned char* data, int length)
{
    const SOCKET s = m_socket.load();
    if (s == NO_SOCKET) return 0;
    const DWORD tick = GetTickCount();
    int result;
    if (m_tlsMode != 0 && !m_ssl.PlainFallback) {
        result = m_ssl.Write(data, length);  // nothing goes out while the handshake runs
    } else if (!data || length <= 0) {
        result = 0;
    } else {
        int sent = 0;
        result = SendAll(s, reinterpret_cast<const char*>(data), length, &sent);
        if (result == SOCKET_ERROR && sent > 0) result = sent;
    }
    if (result > 0) m_lastActivity = tick;
    return result;
}

void XSession::Close(bool shutdownFirst)
{
    if (m_closed.exchange(true)) return;
    // The close callback removes the session from its manager, which lets go of
    // it; a shared session stays alive until this call is over.
    const std::shared_ptr<XSession> self = weak_from_this().lock();
    m_open = false;
    const SOCKET s = m_socket.exchange(NO_SOCKET);
    if (s == NO_SOCKET) return;
    // The closing notice goes out while the socket still exists.
    if (m_tlsMode != 0) m_ssl.Close();
    if (shutdownFirst) shutdown(s, SD_BOTH);
    closesocket(s);
    Closed();

    CloseCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(m_callbackLock);
        callback = m_closeCallback;
        context = m_closeContext;
        if (callback) {
            m_callbackRunning = true;
            m_callbackThread = std::this_thread::get_id();
        }
    }
    if (!callback) return;
    callback(m_handle, context);
    std::lock_guard<std::mutex> lock(m_callbackLock);
    m_callbackRunning = false;
    m_callbackThread = std::thread::id();
    m_callbackDone.notify_all();
}

XWebSocketSession::XWebSocketSession() = default;
XWebSocketSession::~XWebSocketSession() = default;

XStringA XWebSocketSession::GetUrl() const
{
    std::lock_guard<std::mutex> lock(m_urlLock);
    return m_url;
}

void XWebSocketSession::SetUrl(const XStringA& url)
{
    std::lock_guard<std::mutex> lock(m_urlLock);
    m_url = url;
}
