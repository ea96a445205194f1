#pragma once
// Server side of TLS: one process-wide context that serves TLS 1.2 only, with the
// certificate and private key from PEM files, and per connection the TLS state of
// one session: handshake, reads, writes and the closing notice.
//
// The server's handshake is driven by the connection's own events on its manage
// thread: BeginAccept prepares it, each readable or writable event runs StepAccept,
// which goes as far as the bytes at hand allow, and a handshake that waits more
// than HandshakeStepMs for its peer, or takes longer than HandshakeDeadlineMs in
// all, ends through ExpireAccept. Accepted runs the same steps blocking on the
// calling thread. Reads come from the connection's manage thread and writes from
// any thread; one lock per connection serialises the use of its TLS object.
//
// The TLS object reads the socket through a small reading layer of our own that
// keeps the raw bytes taken during the handshake, so that a plain-text client on the
// TLS port can still be served in fallback mode 1 (GetPendingData).

#include <atomic>
#include <cstdint>
#include <mutex>

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "net/XOpenSSL.h"

class XOpenSSLServer {
public:
    XOpenSSLServer();
    virtual ~XOpenSSLServer();
    XOpenSSLServer(const XOpenSSLServer&) = delete;
    XOpenSSLServer& operator=(const XOpenSSLServer&) = delete;

    // Makes the process-wide server context; the outcome shows in IsReady() and the log.
    static void StartUp(const XStringA& certificateFile, const XStringA& keyFile);
    // Frees the process-wide context (ready or not) and releases the library once.
    static void ReleaseContext();
    static bool IsReady();
    static bool HasContext();

    // Server side of the handshake on an accepted socket, run to its end here.
    bool Accepted(SOCKET socket);

    // The same handshake in steps. BeginAccept makes the TLS object; false (the
    // connection refused) when none can be made. StepAccept runs the handshake until
    // it needs more from the peer: 0 while it goes on, 1 once the connection is
    // established (or goes on as plain text under fallback mode 1), -1 when it failed
    // and the connection is refused. ExpireAccept ends a handshake that ran out of
    // time with the same outcomes.
    bool BeginAccept(SOCKET socket);
    int StepAccept();
    int ExpireAccept();
    bool IsHandshaking() const { return m_handshake.load() == HANDSHAKE_RUNNING; }
    // Milliseconds until the running handshake runs out of time (0: it has).
    int HandshakeTimeLeftMs() const;
    // The last step waits for the socket to take bytes rather than to give them.
    bool HandshakeWantsWrite() const { return m_wantWrite.load(); }
    // Appends decrypted bytes; -1 once nothing more is to be read (or on an error),
    // the queue length when the peer closed the TLS connection.
    int Read(CKQTQueue& queue);
    // Writes all bytes (continued for up to 10 s); the bytes written, or 0 or less.
    int Write(const unsigned char* data, int length);
    // Closing notice (sent once, not waited for) and release of the TLS object.
    void Close();
    // Raw bytes the TLS layer had taken from the connection when the handshake failed.
    XStringA GetPendingData();

    static void sslInfoCallback(const SSL* ssl, int where, int ret);

    bool HasTlsObject();
    SOCKET GetSocket() const { return m_socket; }

    int FallbackMode = 0;
    bool PlainFallback = false;

    // Limits of the handshake: one wait, and the whole handshake.
    static int HandshakeStepMs;      // 300
    static int HandshakeDeadlineMs;  // 3000
    // How long a write may wait for the connection to take its bytes.
    static int WriteDeadlineMs;      // 10000

private:
    enum { HANDSHAKE_NONE, HANDSHAKE_RUNNING, HANDSHAKE_DONE, HANDSHAKE_FAILED };
    int FinishHandshake(bool established);  // under m_sslLock
    void SetHandshakeDeadline(bool progress);

    std::atomic<int> m_handshake{HANDSHAKE_NONE};
    std::atomic<bool> m_wantWrite{false};
    long long m_handshakeEndMs = 0;             // the whole handshake's deadline
    std::atomic<long long> m_deadlineMs{0};     // the nearer of it and the step's
    unsigned long long m_transferred = 0;       // raw bytes moved at the last step

    SOCKET m_socket = INVALID_SOCKET;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
    XStringA m_pending;        // raw bytes of a failed handshake
    std::mutex m_sslLock;      // one SSL call at a time
    std::mutex m_writeLock;    // one write (with its retries) at a time
};
