#include "net/XOpenSSLServer.h"

#include <chrono>
#include <cstring>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "foundation/Trace.h"

int XOpenSSLServer::HandshakeStepMs = 300;
int XOpenSSLServer::HandshakeDeadlineMs = 3000;
int XOpenSSLServer::WriteDeadlineMs = 10000;

namespace {

// The process-wide server context. Made and freed on the main thread while no
// connection is served; the lock only keeps a handshake on the listen thread from
// seeing a half-made context.
std::mutex g_contextLock;
SSL_CTX* g_context = nullptr;
bool g_ready = false;

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

long long NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

void LogOpenSslError(int line) {
    XStringA text = XOpenSSL::LastErrorText();
    if (text.IsEmpty()) {
        text = "unknown error";
    }
    TraceError("XOpenSSLServer::StartUp", line, "%@", text);
}

}  // namespace

XOpenSSLServer::XOpenSSLServer() = default;

XOpenSSLServer::~XOpenSSLServer() {
    // The session releases the TLS object through Close; one that was left behind
    // is freed here without a closing notice rather than leaked.
    std::lock_guard<std::mutex> lock(m_sslLock);
    if (m_ssl) {
        SSL_free(m_ssl);
        m_ssl = nullptr;
    }
}

void XOpenSSLServer::StartUp(const XStringA& certificateFile, const XStringA& keyFile) {
    if (!XOpenSSL::IsStarted()) {
        return;
    }
    std::lock_guard<std::mutex> lock(g_contextLock);
    if (g_ready) {
        return;
    }
    if (g_context) {
        // A context whose certificate or key failed to load: replaced by a new one.
        SSL_CTX_free(g_context);
        g_context = nullptr;
    }
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        LogOpenSslError(__LINE__);
        return;
    }
    // TLS 1.2 only: older versions are refused, newer ones are not offered.
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
    // A client-started renegotiation would need reads from the sending thread and is
    // a known way to load a server; no client of ours needs it.
    SSL_CTX_set_options(context, SSL_OP_SINGLE_DH_USE | SSL_OP_NO_RENEGOTIATION);
    g_context = context;
    if (SSL_CTX_use_certificate_file(context, certificateFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        LogOpenSslError(__LINE__);
        return;
    }
    if (SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        LogOpenSslError(__LINE__);
        return;
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        LogOpenSslError(__LINE__);
        return;
    }
    SSL_CTX_set_info_callback(context, &XOpenSSLServer::sslInfoCallback);
    SSL_CTX_set_verify_depth(context, 1);
    g_ready = true;
}

void XOpenSSLServer::ReleaseContext() {
    {
        std::lock_guard<std::mutex> lock(g_contextLock);
        if (g_context) {
            SSL_CTX_free(g_context);  // live connections keep their own reference
            g_context = nullptr;
        }
        g_ready = false;
    }
    XOpenSSL::CleanUp();
}

bool XOpenSSLServer::IsReady() {
    std::lock_guard<std::mutex> lock(g_contextLock);
    return g_ready;
}

bool XOpenSSLServer::HasContext() {
    std::lock_guard<std::mutex> lock(g_contextLock);
    return g_context != nullptr;
}

bool XOpenSSLServer::BeginAccept(SOCKET socket) {
    if (!XOpenSSL::IsStarted()) {
        return false;
    }
    SSL* ssl = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_contextLock);
        if (!g_context) {
            return false;
        }
        ERR_clear_error();
        ssl = SSL_new(g_context);
    }
    std::unique_lock<std::mutex> sslLock(m_sslLock);
    PlainFallback = false;
    m_pending.Empty();
    m_handshake = HANDSHAKE_NONE;
    if (m_ssl) {
        SSL_free(m_ssl);  // left from an earlier connection of this object
        m_ssl = nullptr;
    }
    if (!ssl) {
        TraceError("XOpenSSLServer::Accepted", __LINE__, "SSL_PROBLEM");
        return false;
    }
    m_ssl = ssl;
    // No step may ever block its thread inside a read.
    u_long nonBlocking = 1;
    ioctlsocket(socket, FIONBIO, &nonBlocking);
    if (!XOpenSSL::BindSocket(ssl, socket, &m_pending)) {
        TraceError("XOpenSSLServer::Accepted", __LINE__, "SSL_PROBLEM");
        return false;
    }
    SSL_set_accept_state(ssl);
    m_socket = socket;
    m_wantWrite = false;
    m_transferred = 0;
    m_handshakeEndMs = NowMs() + HandshakeDeadlineMs;
    SetHandshakeDeadline(true);
    m_handshake = HANDSHAKE_RUNNING;
    return true;
}

void XOpenSSLServer::SetHandshakeDeadline(bool progress) {
    // The peer has HandshakeStepMs for each message, counted from the last step that
    // moved bytes, and HandshakeDeadlineMs for the whole handshake.
    if (!progress) {
        return;
    }
    const long long step = NowMs() + HandshakeStepMs;
    m_deadlineMs = step < m_handshakeEndMs ? step : m_handshakeEndMs;
}

int XOpenSSLServer::HandshakeTimeLeftMs() const {
    const long long left = m_deadlineMs.load() - NowMs();
    if (left <= 0) {
        return 0;
    }
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

int XOpenSSLServer::FinishHandshake(bool established) {
    ERR_clear_error();
    XOpenSSL::StopRecording(m_ssl);
    m_wantWrite = false;
    if (established) {
        m_pending.Empty();
        m_handshake = HANDSHAKE_DONE;
        return 1;
    }
    m_handshake = HANDSHAKE_FAILED;
    if (FallbackMode == 1) {
        PlainFallback = true;
        return 1;
    }
    return -1;
}

int XOpenSSLServer::StepAccept() {
    std::lock_guard<std::mutex> lock(m_sslLock);
    const int state = m_handshake.load();
    if (state != HANDSHAKE_RUNNING) {
        return state == HANDSHAKE_DONE || PlainFallback ? 1 : -1;
    }
    if (!m_ssl || !XOpenSSL::IsStarted()) {
        TraceError("XOpenSSLServer::Accepted", __LINE__, "SSL_PROBLEM");
        return FinishHandshake(false);
    }
    ERR_clear_error();
    const int result = SSL_accept(m_ssl);
    const int error = SSL_get_error(m_ssl, result);
    if (result == 1) {
        return FinishHandshake(true);
    }
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        m_wantWrite = error == SSL_ERROR_WANT_WRITE;
        const unsigned long long moved = XOpenSSL::TransferCount(m_ssl);
        SetHandshakeDeadline(moved != m_transferred);
        m_transferred = moved;
        return 0;
    }
    TraceError("XOpenSSLServer::Accepted", __LINE__, "SSL_PROBLEM");
    return FinishHandshake(false);
}

int XOpenSSLServer::ExpireAccept() {
    std::lock_guard<std::mutex> lock(m_sslLock);
    const int state = m_handshake.load();
    if (state != HANDSHAKE_RUNNING) {
        return state == HANDSHAKE_DONE || PlainFallback ? 1 : -1;
    }
    TraceError("XOpenSSLServer::Accepted", __LINE__, "SERVER_NOT_RESPONDING");
    return FinishHandshake(false);
}

bool XOpenSSLServer::Accepted(SOCKET socket) {
    if (!BeginAccept(socket)) {
        return false;
    }
    for (;;) {
        const int step = StepAccept();
        if (step != 0) {
            return step > 0;
        }
        const int left = static_cast<int>(m_handshakeEndMs - NowMs());
        const int wait = left < HandshakeStepMs ? left : HandshakeStepMs;
        const bool forWrite = m_wantWrite.load();
        const int ready = wait > 0 ? XOpenSSL::WaitSocket(socket, !forWrite, forWrite, wait) : 0;
        if (ready < 0) {
            TraceError("XOpenSSLServer::Accepted", __LINE__, "WSA_SELECT");
            std::lock_guard<std::mutex> lock(m_sslLock);
            return FinishHandshake(false) > 0;
        }
        if (ready == 0) {
            return ExpireAccept() > 0;
        }
    }
}

int XOpenSSLServer::Read(CKQTQueue& queue) {
    if (!XOpenSSL::IsStarted()) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_sslLock);
    if (!m_ssl || m_handshake.load() == HANDSHAKE_RUNNING) {
        return -1;  // the handshake's steps read the connection until it is done
    }
    unsigned char buffer[4096];
    for (;;) {
        memset(buffer, 0, sizeof buffer);
        ERR_clear_error();
        const int n = SSL_read(m_ssl, buffer, sizeof buffer);
        if (n > 0) {
            queue.Add(buffer, n);
            continue;
        }
        const int error = SSL_get_error(m_ssl, n);
        OPENSSL_cleanse(buffer, sizeof buffer);
        ERR_clear_error();
        if (error == SSL_ERROR_ZERO_RETURN) {
            return queue.GetLength();  // the peer's closing notice
        }
        return -1;  // nothing more for now, or a failure
    }
}

int XOpenSSLServer::Write(const unsigned char* data, int length) {
    if (!XOpenSSL::IsStarted()) {
        return 0;
    }
    if (!data || length <= 0) {
        return 0;
    }
    // One write at a time: a write that has to wait is retried with the same bytes,
    // which the TLS library requires. Reads on the manage thread go on meanwhile.
    std::lock_guard<std::mutex> writeLock(m_writeLock);
    const auto deadline = Clock::now() + std::chrono::milliseconds(WriteDeadlineMs);
    for (;;) {
        SOCKET socket;
        int error;
        int result;
        {
            std::lock_guard<std::mutex> lock(m_sslLock);
            if (!m_ssl || m_handshake.load() == HANDSHAKE_RUNNING) {
                return 0;  // nothing goes out before the handshake is done
            }
            ERR_clear_error();
            result = SSL_write(m_ssl, data, length);
            if (result > 0) {
                return result;
            }
            error = SSL_get_error(m_ssl, result);
            ERR_clear_error();
            socket = m_socket;
        }
        if (error != SSL_ERROR_WANT_WRITE && error != SSL_ERROR_WANT_READ) {
            return result;
        }
        const int left = MillisecondsLeft(deadline);
        if (left <= 0) {
            TraceError("XOpenSSLServer::Write", __LINE__, "SERVER_NOT_RESPONDING");
            return -1;
        }
        const int wait = left < HandshakeStepMs ? left : HandshakeStepMs;
        if (error == SSL_ERROR_WANT_WRITE) {
            if (XOpenSSL::WaitSocket(socket, false, true, wait) < 0) {
                return -1;
            }
        } else {
            // Bytes the write needs are read on the manage thread; look again shortly.
            XOpenSSL::WaitSocket(socket, false, false, wait < 10 ? wait : 10);
        }
    }
}

void XOpenSSLServer::Close() {
    std::lock_guard<std::mutex> lock(m_sslLock);
    if (!m_ssl) {
        return;
    }
    ERR_clear_error();
    SSL_shutdown(m_ssl);  // the notice goes once; the peer's is not waited for
    SSL_free(m_ssl);
    ERR_clear_error();
    m_ssl = nullptr;
    if (m_handshake.load() == HANDSHAKE_RUNNING) {
        m_handshake = HANDSHAKE_FAILED;
    }
}

XStringA XOpenSSLServer::GetPendingData() {
    std::lock_guard<std::mutex> lock(m_sslLock);
    // Handed out once: the session puts them in front of what it reads next.
    XStringA pending = m_pending;
    m_pending.Empty();
    return pending;
}

void XOpenSSLServer::sslInfoCallback(const SSL* ssl, int where, int ret) {
    (void)ssl;
    if (where & SSL_CB_ALERT) {
        TraceError("XOpenSSLServer::sslInfoCallback", __LINE__, "%s : %s, [%s]",
                   (where & SSL_CB_READ) ? "read" : "write", SSL_alert_type_string_long(ret),
                   SSL_alert_desc_string_long(ret));
    }
}

bool XOpenSSLServer::HasTlsObject() {
    std::lock_guard<std::mutex> lock(m_sslLock);
    return m_ssl != nullptr;
}
