#pragma once
// The TLS library for the whole process, and the client half of the TLS wrapper.
//
// XOpenSSL counts the library's users (the server side and every TLS client socket).
// OpenSSL 3 initialises itself on first use and frees its global state at process
// exit; its global clean-up cannot be undone within a process, so the last CleanUp
// only releases what can be released safely (the calling thread's error queue) and
// a later StartUp works again.
//
// XOpenSSLClient is the TLS state of one outgoing socket: one client context, the
// session of the current connection and the socket it runs on. Peers are verified
// against the system's trust store and against the host name (or IP address) the
// socket connects to; extra authorities can be added per context.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "platform/Sockets.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

class XOpenSSL {
public:
    static void StartUp();
    static void CleanUp();
    static int GetUserCount();
    static bool IsStarted() { return GetUserCount() > 0; }

    // The text of the first queued OpenSSL error (and the queue emptied), or "".
    static XStringA LastErrorText();

    // Binds a TLS object to a platform socket through the system's reading layer.
    // With record set, every raw byte read is also appended there (at most
    // kRecordLimit bytes) until StopRecording; the string must outlive the binding.
    static bool BindSocket(SSL* ssl, SOCKET socket, XStringA* record);
    static void StopRecording(SSL* ssl);
    // Raw bytes the reading layer of a bound TLS object has read and written so far.
    static unsigned long long TransferCount(SSL* ssl);
    static constexpr int kRecordLimit = 64 * 1024;

    // Waits until the socket is readable (forRead) or writable (forWrite), at most
    // timeoutMs: 1 ready, 0 time-out, -1 failure.
    static int WaitSocket(SOCKET socket, bool forRead, bool forWrite, int timeoutMs);
};

class XOpenSSLClient {
public:
    XOpenSSLClient();
    ~XOpenSSLClient();
    XOpenSSLClient(const XOpenSSLClient&) = delete;
    XOpenSSLClient& operator=(const XOpenSSLClient&) = delete;

    // Makes the client context for a TLS type (3 negotiated up to TLS 1.2, 4 TLS 1.0,
    // 5 TLS 1.1, 6 TLS 1.2) and starts the library once; any other type makes nothing.
    // False when nothing was made. Does nothing when a context exists.
    bool CreateContext(int type);
    // Frees the context and releases the library once, when a context was made.
    void FreeContext();
    bool IsContextMade() const { return m_contextMade; }

    // Trusts the authorities of a PEM file in addition to the system's store.
    bool AddTrustedCertificates(const XStringA& pemFile);
    // A flag that ends a waiting Receive early (the owner's stop request).
    void SetCancelFlag(const std::atomic<bool>* cancel) { m_cancel = cancel; }
    // The name (or dotted address) the peer's certificate must carry.
    void SetPeerName(const XStringA& host) { m_peerName = host; }

    // Client handshake on a connected socket (non-blocking sockets are fine).
    bool Connect(SOCKET socket);
    // Reads for at most windowMs; the queue's length, or -1 on a TLS error.
    int Receive(CKQTQueue* into, int windowMs);
    // Writes every byte; the count written, or 0 on failure.
    int Send(const void* data, int length);
    // Sends the closing notice and frees the session.
    void Close();
    // The last Receive saw the peer end the connection (closing notice or end of
    // stream); cleared by Connect.
    bool PeerClosed() const { return m_peerClosed.load(); }
    bool HasSession();

    // Handshake wait per step (the client allows a slow server) in milliseconds.
    static int s_handshakeWaitMs;

private:
    bool m_contextMade = false;
    SSL_CTX* m_context = nullptr;
    SSL* m_session = nullptr;
    SOCKET m_socket = INVALID_SOCKET;
    XStringA m_peerName;
    bool m_wantRead = false;   // the session last asked to read
    bool m_wantWrite = false;  // the session last asked to write
    std::atomic<bool> m_peerClosed{false};
    const std::atomic<bool>* m_cancel = nullptr;
    std::mutex m_lock;         // one SSL call at a time (event thread and senders)
    std::mutex m_sendLock;     // one send, with its retries, at a time
};
