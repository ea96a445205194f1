#pragma once
// One accepted connection on the server's side. The server makes it on the listen
// thread and attaches it to the accepted socket (preparing the TLS handshake when
// the server serves TLS); its session manager owns it from then on, runs the
// handshake's steps on the connection's events, calls OnReceive when the socket is
// readable and removes it when it closes.
//
// Sessions are shared objects: the manager's table holds one reference, and whoever
// uses a session on another thread (a send, a receive in progress) holds another,
// so a session removed meanwhile stays valid until that use ends. Send and Close may
// be called from any thread; Close runs once.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "net/XOpenSSLServer.h"
#include "platform/Sockets.h"
#include "platform/WinTypes.h"

class XServer;

// "No socket": connection ids start at 1, so 0 never names a connection.
constexpr SOCKET NO_SOCKET = static_cast<SOCKET>(0);

class XSession : public std::enable_shared_from_this<XSession> {
public:
    using CloseCallback = void (*)(SOCKET handle, void* context);
    using ReceiveCallback = void (*)(SOCKET handle, const CKQTQueue& received, void* owner);

    // The size of one plain read.
    static constexpr int READ_CHUNK = 1460;

    XSession();
    virtual ~XSession();
    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Reads what the socket has and hands it to Received and the receive callback.
    virtual void OnReceive();
    virtual void Received(CKQTQueue& received);
    virtual void Closed();

    // Takes the accepted socket; prepares the TLS handshake when tlsMode is not 0.
    // False when no handshake can be made (the connection is refused).
    bool Attach(SOCKET socket, XServer* owner, int tlsMode);

    // True while the TLS handshake has not ended. The manager runs a step on each
    // event of the connection, and ends it when its time has run out (expired):
    // 0 while it goes on, 1 once the connection is established (or goes on as plain
    // text under fallback mode 1), -1 when it failed (the connection is refused;
    // the TLS object is released already).
    bool IsHandshaking() const { return m_tlsMode != 0 && m_ssl.IsHandshaking(); }
    int ContinueHandshake(bool expired);
    int HandshakeTimeLeftMs() const { return m_ssl.HandshakeTimeLeftMs(); }

    // Read everything available now into the queue, without waiting. The number of
    // bytes in the queue when the read ended normally (nothing more is there), -1 when
    // it ended with nothing read because the socket would block, or because it
    // failed (bytes read stay in the queue), 0 when the session has no socket.
    int ReceiveNormalSocket(CKQTQueue& queue);
    int ReceiveSSLSocket(CKQTQueue& queue);

    // Sends every byte (continued for up to 10 s): the count sent, 0 without socket,
    // -1 when nothing could be sent. A count below length means the connection failed.
    int Send(const unsigned char* data, int length);

    // Closes once: TLS closing notice, optional shutdown, socket closed, Closed(),
    // then the close callback (which removes the session from its manager).
    void Close(bool shutdownFirst);

    void SetCloseCallback(CloseCallback callback, void* context);
    void SetReceiveCallback(ReceiveCallback callback);

    // Used by the manager when it lets the session go: no close callback reaches it
    // afterwards. True when a callback is running on another thread right now; the
    // manager then waits for it (WaitCloseCallback) before it is destroyed.
    bool DetachCloseCallback();
    void WaitCloseCallback();

    XStringA GetRemoteAddress() const;
    int GetRemotePort() const { return m_peerPort; }
    SOCKET GetSocket() const { return m_socket.load(); }  // NO_SOCKET once closed
    SOCKET GetHandle() const { return m_handle; }
    int GetTlsMode() const { return m_tlsMode; }
    bool IsOpen() const { return m_open.load(); }
    bool IsClosed() const { return m_closed.load(); }
    XServer* GetOwner() const { return m_owner; }

    // TLS state of the connection: its fallback mode is set before Attach, and its
    // PlainFallback flag tells a connection that went on unencrypted.
    XOpenSSLServer& GetSSL() { return m_ssl; }

    // Last activity (tick of the attach, of received bytes or of a successful send);
    // the application sets it when it reads more bytes itself.
    DWORD GetLastActivity() const { return m_lastActivity.load(); }
    void SetLastActivity(DWORD tick) { m_lastActivity = tick; }
    void Touch() { m_lastActivity = GetTickCount(); }
    // A connection whose answer is deferred on purpose (a status poll, a card read)
    // is not idle: the inactivity sweep leaves it alone while this is set.
    void SetAwaitingReply(bool waiting) { m_awaitingReply = waiting; }
    bool IsAwaitingReply() const { return m_awaitingReply.load() || m_awaitedAnswers.load() > 0; }
    // A WebSocket connection waits for one answer frame per job or card read it
    // sent; while any is owed, it is not idle either.
    void AwaitAnswer() { ++m_awaitedAnswers; }
    void AnswerDelivered()
    {
        int owed = m_awaitedAnswers.load();
        while (owed > 0 && !m_awaitedAnswers.compare_exchange_weak(owed, owed - 1)) {
        }
    }

    // Milliseconds of a steady clock, wrapping at 32 bits.
    static DWORD GetTickCount();

private:
    std::mutex m_callbackLock;
    std::condition_variable m_callbackDone;
    CloseCallback m_closeCallback = nullptr;
    void* m_closeContext = nullptr;
    bool m_callbackRunning = false;
    std::thread::id m_callbackThread;

    ReceiveCallback m_receiveCallback = nullptr;
    XServer* m_owner = nullptr;
    std::atomic<SOCKET> m_socket{NO_SOCKET};
    SOCKET m_handle = NO_SOCKET;
    std::atomic<bool> m_open{false};
    std::atomic<bool> m_closed{false};
    int m_tlsMode = 0;
    XOpenSSLServer m_ssl;
    XStringA m_peerAddress;
    int m_peerPort = 0;
    std::atomic<DWORD> m_lastActivity{0};
    std::atomic<bool> m_awaitingReply{false};
    std::atomic<int> m_awaitedAnswers{0};
};

// A connection that the application may switch to WebSocket framing after it sent
// the 101 answer of an upgrade; it keeps the decoded path of the upgrade request.
class XWebSocketSession : public XSession {
public:
    XWebSocketSession();
    ~XWebSocketSession() override;

    bool IsWebSocket() const { return m_webSocket.load(); }
    void SetWebSocket(bool established) { m_webSocket = established; }
    XStringA GetUrl() const;
    void SetUrl(const XStringA& url);

private:
    std::atomic<bool> m_webSocket{false};
    mutable std::mutex m_urlLock;
    XStringA m_url;
};
