/*
 * Provides outgoing TLS over platform sockets on top of OpenSSL. A process-wide user count,
 * guarded by one mutex, initialises the library on the first StartUp and empties the error queue
 * on the last CleanUp. A custom BIO sends every TLS read and write through the platform's recv and
 * send, counts the bytes moved and can record raw input up to kRecordLimit. XOpenSSLClient makes
 * one client context; Connect binds a socket and runs the handshake, then Receive and Send drive
 * SSL_read and SSL_write under m_lock, waiting on the socket whenever OpenSSL asks to read or
 * write. Close ends the session and FreeContext releases the context and its library reference.
 */
#include "net/XOpenSSL.h"

#include <chrono>
#include <mutex>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "foundation/Trace.h"
#include "net/CNetHelper.h"

// Limit on each single wait between handshake steps in Connect: 180000 ms, three minutes. Every
// WANT_READ or WANT_WRITE wait gets the whole value again, so the handshake as a whole has no
// single deadline.
int XOpenSSLClient::s_handshakeWaitMs = 180000;

namespace {

// Guards g_userCount; StartUp, CleanUp and GetUserCount all take it.
std::mutex g_libraryLock;
// Number of StartUp calls not yet matched by a CleanUp; 0 means the library is not held by anyone.
int g_userCount = 0;

// ---- platform socket access -------------------------------------------------------
// recv/send on the platform socket: bytes, 0 for the peer's close, -1 with wouldBlock
// telling a non-blocking socket that has nothing to give or take now.
// The TLS layer goes through the platform's calls (not the descriptor) so that a
// closed connection's id can never reach a descriptor that was handed out again,
// and so that the event model sees every read.
int SocketRecv(SOCKET socket, char* buffer, int length, bool& wouldBlock) {
    const int n = recv(socket, buffer, length, 0);
    // WSAGetLastError is read right after recv, before another call can overwrite it. A negative
    // result that is not WSAEWOULDBLOCK leaves wouldBlock false, so callers treat it as a failure.
    wouldBlock = n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
    return n;
}

int SocketSend(SOCKET socket, const char* data, int length, bool& wouldBlock) {
    const int n = send(socket, data, length, 0);
    wouldBlock = n < 0 && WSAGetLastError() == WSAEWOULDBLOCK;
    return n;
}

int SocketWait(SOCKET socket, bool forRead, bool forWrite, int timeoutMs) {
    bool readable = false;
    bool writable = false;
    bool failed = false;
    // A negative timeout is turned into 0, which makes the wait a poll.
    const int result = SelectSocket(socket, forRead, forWrite, static_cast<DWORD>(timeoutMs < 0 ? 0 : timeoutMs),
                                    &readable, &writable, &failed);
    // SOCKET_ERROR is the only case reported as -1; every other result goes on to the readiness
    // check.
    if (result == SOCKET_ERROR) {
        return -1;
    }
    // A socket with an error counts as ready: the next TLS call reports it.
    return (result > 0 || readable || writable || failed) ? 1 : 0;
}

// ---- the reading layer ------------------------------------------------------------
struct SocketBioState {
    // Hung on each BIO by BindSocket and deleted by BioDestroy. One BIO serves as both the read
    // and the write side, so moved sums both directions.
    SOCKET socket = INVALID_SOCKET;
    XStringA* record = nullptr;      // raw bytes kept while recording
    unsigned long long moved = 0;    // bytes read and written so far
};

// Leaves the data pointer empty; BindSocket attaches the SocketBioState right after BIO_new, and
// until then BioRead and BioWrite return -1. Setting init to 1 lets OpenSSL use the BIO at once.
int BioCreate(BIO* bio) {
    BIO_set_data(bio, nullptr);
    BIO_set_init(bio, 1);
    return 1;
}

// Runs when OpenSSL frees the BIO, which SSL_free does because SSL_set_bio handed the BIO to the
// session; this is where the SocketBioState from BindSocket is released.
int BioDestroy(BIO* bio) {
    delete static_cast<SocketBioState*>(BIO_get_data(bio));
    BIO_set_data(bio, nullptr);
    return 1;
}

int BioRead(BIO* bio, char* buffer, int length) {
    // Retry flags left by an earlier call are cleared first, so OpenSSL sees a retry request only
    // when this very call would block.
    BIO_clear_retry_flags(bio);
    auto* state = static_cast<SocketBioState*>(BIO_get_data(bio));
    if (!state || length <= 0) {
        return -1;
    }
    bool wouldBlock = false;
    const int n = SocketRecv(state->socket, buffer, length, wouldBlock);
    if (n > 0) {
        state->moved += static_cast<unsigned long long>(n);
        // Recording keeps the first kRecordLimit bytes: with 65000 bytes recorded and n = 1000,
        // room is 536 and only those 536 are appended; once full, later reads append nothing.
        if (state->record && state->record->GetLength() < XOpenSSL::kRecordLimit) {
            const int room = XOpenSSL::kRecordLimit - state->record->GetLength();
            state->record->AppendBytes(buffer, n < room ? n : room);
        }
        return n;
    }
    // A return of 0 (the peer closed) or a hard error sets no retry flag, so OpenSSL reports it as
    // end of stream or a system call error rather than asking to wait.
    if (n < 0 && wouldBlock) {
        BIO_set_retry_read(bio);
    }
    return n;
}

int BioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    auto* state = static_cast<SocketBioState*>(BIO_get_data(bio));
    if (!state || length <= 0) {
        // A zero-length write reports 0 bytes written; missing state with a real length is a
        // failure.
        return length == 0 ? 0 : -1;
    }
    bool wouldBlock = false;
    const int n = SocketSend(state->socket, data, length, wouldBlock);
    if (n > 0) {
        state->moved += static_cast<unsigned long long>(n);
    }
    if (n < 0 && wouldBlock) {
        BIO_set_retry_write(bio);
    }
    return n;
}

// Only flush is answered with success; every other control command returns 0.
long BioCtrl(BIO*, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH:
        return 1;  // every write goes straight to the socket
    default:
        return 0;
    }
}

// Builds the BIO method once, on the first call; a function-local static is initialised once even
// with concurrent callers. A null method is returned as it is, and BindSocket then refuses to
// bind.
BIO_METHOD* SocketBioMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vorel socket");
        if (m) {
            BIO_meth_set_create(m, BioCreate);
            BIO_meth_set_destroy(m, BioDestroy);
            BIO_meth_set_read(m, BioRead);
            BIO_meth_set_write(m, BioWrite);
            BIO_meth_set_ctrl(m, BioCtrl);
        }
        return m;
    }();
    return method;
}

using Clock = std::chrono::steady_clock;

// Time left to the deadline in milliseconds, never negative: a passed deadline gives 0, which
// callers take as the signal to stop waiting.
int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Writes that wait longer than this for the peer to take bytes fail.
constexpr int kSendDeadlineMs = 10000;
// One wait of a send.
constexpr int kSendStepMs = 500;

}  // namespace

// ---- XOpenSSL -----------------------------------------------------------------------

void XOpenSSL::StartUp() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    // Only the first user initialises OpenSSL with its error strings; later calls just raise the
    // count.
    if (g_userCount > 0) {
        ++g_userCount;
        return;
    }
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    g_userCount = 1;
}

void XOpenSSL::CleanUp() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    if (g_userCount <= 0) {
        return;  // more clean-ups than start-ups: nothing left to release
    }
    if (--g_userCount == 0) {
        // OpenSSL 3 keeps its tables until the process ends and cannot be set up
        // again after a global clean-up, so only the per-thread state goes here.
        ERR_clear_error();
    }
}

int XOpenSSL::GetUserCount() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    return g_userCount;
}

XStringA XOpenSSL::LastErrorText() {
    // Takes only the oldest queued error; ERR_clear_error then drops the rest, so one call empties
    // the calling thread's queue.
    const unsigned long code = ERR_get_error();
    if (code == 0) {
        return XStringA();
    }
    // ERR_error_string_n cuts the text to the buffer size and ends it with a NUL, so 256 bytes
    // bound the result.
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    return XStringA(text);
}

bool XOpenSSL::BindSocket(SSL* ssl, SOCKET socket, XStringA* record) {
    BIO_METHOD* method = SocketBioMethod();
    if (!ssl || !method) {
        return false;
    }
    BIO* bio = BIO_new(method);
    if (!bio) {
        return false;
    }
    auto* state = new SocketBioState;
    state->socket = socket;
    state->record = record;
    BIO_set_data(bio, state);
    // The same BIO serves for reading and writing. From here the session owns it, and SSL_free
    // releases it together with its state through BioDestroy.
    SSL_set_bio(ssl, bio, bio);
    return true;
}

void XOpenSSL::StopRecording(SSL* ssl) {
    if (!ssl) {
        return;
    }
    // Read and write BIO are one object (see BindSocket), so changing the read BIO's state is
    // enough.
    BIO* bio = SSL_get_rbio(ssl);
    if (bio) {
        auto* state = static_cast<SocketBioState*>(BIO_get_data(bio));
        if (state) {
            state->record = nullptr;
        }
    }
}

unsigned long long XOpenSSL::TransferCount(SSL* ssl) {
    BIO* bio = ssl ? SSL_get_rbio(ssl) : nullptr;
    const auto* state = bio ? static_cast<const SocketBioState*>(BIO_get_data(bio)) : nullptr;
    // A null session or a BIO without state gives 0.
    return state ? state->moved : 0;
}

int XOpenSSL::WaitSocket(SOCKET socket, bool forRead, bool forWrite, int timeoutMs) {
    return SocketWait(socket, forRead, forWrite, timeoutMs);
}

// ---- XOpenSSLClient -----------------------------------------------------------------

XOpenSSLClient::XOpenSSLClient() = default;

XOpenSSLClient::~XOpenSSLClient() {
    Close();
    FreeContext();
}

bool XOpenSSLClient::CreateContext(int type) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_contextMade) {
        return true;
    }
    int minVersion = 0;
    int maxVersion = 0;
    // Type 3 sets only a maximum, TLS 1.2, so the peer may pick any lower version OpenSSL allows;
    // 4 to 6 pin one version. Other types return before StartUp, so the user count is not raised.
    switch (type) {
    case 3: maxVersion = TLS1_2_VERSION; break;
    case 4: minVersion = maxVersion = TLS1_VERSION; break;
    case 5: minVersion = maxVersion = TLS1_1_VERSION; break;
    case 6: minVersion = maxVersion = TLS1_2_VERSION; break;
    default: return false;
    }
    XOpenSSL::StartUp();
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (!context) {
        TraceError("XOpenSSLClient::CreateContext", __LINE__, "%@", XOpenSSL::LastErrorText());
        // A failed context gives back the reference taken by StartUp just above.
        XOpenSSL::CleanUp();
        return false;
    }
    if (minVersion) {
        SSL_CTX_set_min_proto_version(context, minVersion);
    }
    SSL_CTX_set_max_proto_version(context, maxVersion);
    // Outgoing TLS always checks who it talks to.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    // A missing system trust store is only logged; the context is still kept.
    if (SSL_CTX_set_default_verify_paths(context) != 1) {
        TraceError("XOpenSSLClient::CreateContext", __LINE__, "%@", XOpenSSL::LastErrorText());
    }
    m_context = context;
    m_contextMade = true;
    return true;
}

void XOpenSSLClient::FreeContext() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_contextMade) {
        return;
    }
    // A live session is freed before the context it was made from.
    if (m_session) {
        SSL_free(m_session);
        m_session = nullptr;
        m_socket = INVALID_SOCKET;
    }
    SSL_CTX_free(m_context);
    m_context = nullptr;
    m_contextMade = false;
    XOpenSSL::CleanUp();
}

bool XOpenSSLClient::AddTrustedCertificates(const XStringA& pemFile) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_contextMade) {
        return false;
    }
    if (SSL_CTX_load_verify_locations(m_context, pemFile.c_str(), nullptr) != 1) {
        TraceError("XOpenSSLClient::AddTrustedCertificates", __LINE__, "%@", XOpenSSL::LastErrorText());
        return false;
    }
    return true;
}

bool XOpenSSLClient::Connect(SOCKET socket) {
    SSL* session = nullptr;
    {
        // Set-up runs under m_lock, but the handshake below runs without it, so a long handshake
        // does not hold up HasSession or Close; the session is stored only once the handshake has
        // finished.
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_contextMade) {
            return false;
        }
        if (m_session) {
            // A session of an earlier connection: its socket is gone already.
            SSL_free(m_session);
            m_session = nullptr;
            m_socket = INVALID_SOCKET;
        }
        session = SSL_new(m_context);
        if (!session) {
            TraceError("XOpenSSLClient::Connect", __LINE__, "SSL_PROBLEM");
            return false;
        }
        if (!XOpenSSL::BindSocket(session, socket, nullptr)) {
            SSL_free(session);
            TraceError("XOpenSSLClient::Connect", __LINE__, "SSL_PROBLEM");
            return false;
        }
        SSL_set_mode(session, SSL_MODE_AUTO_RETRY);
        // With no peer name set, no host name or address is checked against the certificate.
        if (!m_peerName.IsEmpty()) {
            // An address is matched against the certificate's IP entries; a name is sent as SNI
            // and matched against its host names.
            if (CNetHelper::IsIpAddress(m_peerName)) {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(session), m_peerName.c_str());
            } else {
                SSL_set_tlsext_host_name(session, m_peerName.c_str());
                SSL_set1_host(session, m_peerName.c_str());
            }
        }
    }

    bool wantRead = false;
    bool wantWrite = false;
    // The first SSL_connect runs at once; after WANT_READ or WANT_WRITE the next one first waits
    // for that direction, for up to s_handshakeWaitMs. A server that answers after 2 s passes; one
    // that stays silent for more than 180 s fails with SERVER_NOT_RESPONDING.
    for (;;) {
        if (wantRead || wantWrite) {
            const int ready = XOpenSSL::WaitSocket(socket, wantRead, wantWrite, s_handshakeWaitMs);
            if (ready < 0) {
                TraceError("XOpenSSLClient::Connect", __LINE__, "WSA_SELECT");
                SSL_free(session);
                return false;
            }
            if (ready == 0) {
                TraceError("XOpenSSLClient::Connect", __LINE__, "SERVER_NOT_RESPONDING");
                SSL_free(session);
                return false;
            }
        }
        // The queue is emptied before each call because SSL_get_error consults it, and a stale
        // entry would be taken as this call's failure.
        ERR_clear_error();
        const int result = SSL_connect(session);
        const int error = SSL_get_error(session, result);
        if (result == 1 && error == SSL_ERROR_NONE) {
            break;
        }
        if (error == SSL_ERROR_WANT_READ) {
            wantRead = true;
            wantWrite = false;
            continue;
        }
        if (error == SSL_ERROR_WANT_WRITE) {
            wantRead = false;
            wantWrite = true;
            continue;
        }
        TraceError("XOpenSSLClient::Connect", __LINE__, "SSL_PROBLEM");
        // The verify result tells a refused certificate apart from other handshake failures in the
        // log.
        const long verify = SSL_get_verify_result(session);
        if (verify != X509_V_OK) {
            TraceError("XOpenSSLClient::Connect", __LINE__, "certificate of %@ refused : %s", m_peerName,
                       X509_verify_cert_error_string(verify));
        }
        ERR_clear_error();
        SSL_free(session);
        return false;
    }

    {
        // Only a finished handshake is published, so Receive and Send never see a half-made
        // session.
        std::lock_guard<std::mutex> lock(m_lock);
        m_session = session;
        m_socket = socket;
        m_wantRead = false;
        m_wantWrite = false;
        m_peerClosed = false;
    }
    // A read event that arrived during the handshake found no session and read
    // nothing, which leaves the socket's read event off. A peek turns it on again,
    // so bytes that are already waiting, or come later, are reported.
    char peek = 0;
    recv(socket, &peek, 1, MSG_PEEK);
    return true;
}

bool XOpenSSLClient::HasSession() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_session != nullptr;
}

int XOpenSSLClient::Receive(CKQTQueue* into, int windowMs) {
    if (!into) {
        return -1;
    }
    // A window of 0 or less puts the deadline at now, so only the last pass runs, which still
    // reads once.
    const auto deadline = Clock::now() + std::chrono::milliseconds(windowMs > 0 ? windowMs : 0);
    bool gotBytes = false;
    for (;;) {
        SOCKET socket;
        bool wantWrite;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_session) {
                return -1;
            }
            socket = m_socket;
            wantWrite = m_wantWrite;
        }
        const int left = MillisecondsLeft(deadline);
        // The last pass still reads once: the socket's read event stays off until a
        // receive is tried, so giving up without one would lose every later event.
        const bool lastPass = left <= 0 || (m_cancel && m_cancel->load());
        if (!lastPass) {
            // Waits in steps of at most 300 ms so the cancel flag and the deadline are checked
            // again between steps; write readiness is also waited for when the session last asked
            // to write.
            const int ready = XOpenSSL::WaitSocket(socket, true, wantWrite, left < 300 ? left : 300);
            if (ready < 0) {
                return -1;
            }
            if (ready == 0) {
                // Nothing ready: the time left is worked out again; once it reaches 0, the next
                // pass reads once and returns.
                continue;
            }
        }
        // The lock is held across the whole read loop, so no other SSL call runs between the
        // SSL_read calls.
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_session) {
            return -1;
        }
        for (;;) {
            unsigned char buffer[4096] = {};
            ERR_clear_error();
            const int n = SSL_read(m_session, buffer, sizeof buffer);
            const int error = SSL_get_error(m_session, n);
            if (n > 0) {
                into->Add(buffer, n);
                // The stack copy of the decrypted bytes is wiped once they are in the queue.
                OPENSSL_cleanse(buffer, sizeof buffer);
                gotBytes = true;
                // More decrypted bytes, or more records already on the socket: one
                // call hands over everything that has arrived.
                if (SSL_pending(m_session) > 0 || XOpenSSL::WaitSocket(m_socket, true, false, 0) > 0) {
                    continue;
                }
                return into->GetLength();
            }
            // The peer's closing notice returns what is already queued, and PeerClosed reports it.
            if (error == SSL_ERROR_ZERO_RETURN) {
                m_peerClosed = true;
                return into->GetLength();
            }
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                m_wantWrite = error == SSL_ERROR_WANT_WRITE;
                if (gotBytes || lastPass) {
                    return into->GetLength();  // the rest of a record comes with the next event
                }
                // With nothing read yet and time left, go back to waiting.
                break;
            }
            if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL) {
                m_peerClosed = true;  // the stream ended or broke: nothing more will come
            }
            TraceError("XOpenSSLClient::Receive", __LINE__, "SSL_PROBLEM");
            ERR_clear_error();
            return -1;
        }
    }
}

int XOpenSSLClient::Send(const void* data, int length) {
    // A null or empty buffer counts as a failure and returns 0.
    if (!data || length <= 0) {
        TraceError("XOpenSSLClient::Send", __LINE__, "SENDBUF_IS_EMPTY");
        return 0;
    }
    // m_sendLock keeps one caller's bytes together: a second sender waits until this one has
    // written everything or failed. m_lock is taken only for each step, so Receive can run between
    // the steps.
    std::lock_guard<std::mutex> sendLock(m_sendLock);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // One deadline covers the whole send: 10 s for all retries together, waited out in steps of at
    // most 500 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kSendDeadlineMs);
    int written = 0;
    bool wantRead = false;
    bool wantWrite = false;
    while (written < length) {
        SOCKET socket;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_session) {
                return 0;
            }
            socket = m_socket;
        }
        if (wantRead || wantWrite) {
            const int left = MillisecondsLeft(deadline);
            const int ready =
                left > 0 ? XOpenSSL::WaitSocket(socket, wantRead, wantWrite, left < kSendStepMs ? left : kSendStepMs) : 0;
            if (ready < 0) {
                TraceError("XOpenSSLClient::Send", __LINE__, "WSA_SELECT");
                return 0;
            }
            if (ready == 0) {
                if (MillisecondsLeft(deadline) > 0) {
                    continue;
                }
                TraceError("XOpenSSLClient::Send", __LINE__, "SERVER_NOT_RESPONDING");
                return 0;
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_session) {
            return 0;
        }
        ERR_clear_error();
        const int n = SSL_write(m_session, bytes + written, length - written);
        const int error = SSL_get_error(m_session, n);
        // A positive n moves the offset on and ends any wait; the loop stops once written reaches
        // length.
        if (n > 0) {
            written += n;
            wantRead = wantWrite = false;
        } else if (error == SSL_ERROR_WANT_READ) {
            wantRead = true;
            wantWrite = false;
        } else if (error == SSL_ERROR_WANT_WRITE) {
            wantRead = false;
            wantWrite = true;
        } else {
            TraceError("XOpenSSLClient::Send", __LINE__, "SSL_PROBLEM");
            ERR_clear_error();
            return 0;
        }
    }
    return written;
}

void XOpenSSLClient::Close() {
    std::lock_guard<std::mutex> lock(m_lock);
    // Without a session there is nothing to close; the context stays for a later Connect.
    if (!m_contextMade || !m_session) {
        return;
    }
    ERR_clear_error();
    // The closing notice is sent once, without waiting for the peer's reply; its errors are
    // cleared, and the session is freed either way.
    SSL_shutdown(m_session);
    SSL_free(m_session);
    ERR_clear_error();
    m_session = nullptr;
    m_socket = INVALID_SOCKET;
}
