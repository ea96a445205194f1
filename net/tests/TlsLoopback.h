#pragma once
// Loopback helpers for the TLS, client socket and HTTP client tests: listeners on
// 127.0.0.1 (a free port), plain POSIX peers and a small blocking TLS client.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/Sockets.h"

namespace loopback {

// A plain POSIX listener on 127.0.0.1 and a free port.
class PosixListener {
public:
    PosixListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~PosixListener() {
        if (m_fd >= 0) ::close(m_fd);
    }
    PosixListener(const PosixListener&) = delete;
    PosixListener& operator=(const PosixListener&) = delete;

    int Port() const { return m_port; }
    // An accepted descriptor, or -1 after timeoutMs.
    int Accept(int timeoutMs = 5000) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }
    void Close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A port on 127.0.0.1 that nobody listens on (bound, then closed).
inline int UnusedPort() {
    PosixListener l;
    const int port = l.Port();
    l.Close();
    return port;
}

// A listener of the platform layer, for code that takes a platform SOCKET.
class PlatformListener {
public:
    PlatformListener() {
        m_socket = WSASocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(m_socket, 16);
        int len = sizeof a;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~PlatformListener() { closesocket(m_socket); }
    PlatformListener(const PlatformListener&) = delete;
    PlatformListener& operator=(const PlatformListener&) = delete;

    int Port() const { return m_port; }
    // An accepted socket (blocking, as accept hands it out), or INVALID_SOCKET.
    SOCKET Accept(int timeoutMs = 5000) {
        bool readable = false;
        if (SelectSocket(m_socket, true, false, static_cast<DWORD>(timeoutMs), &readable, nullptr) <= 0 ||
            !readable)
            return INVALID_SOCKET;
        return accept(m_socket, nullptr, nullptr);
    }

private:
    SOCKET m_socket = INVALID_SOCKET;
    int m_port = 0;
};

// A blocking POSIX connection to 127.0.0.1:port, or -1.
inline int ConnectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAllFd(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads until the peer closes, want bytes have come, or timeoutMs passes.
inline std::string ReadFd(int fd, size_t want, int timeoutMs = 5000) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < want) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

// Reads an HTTP request: the header block and as many body bytes as its
// Content-Length names (plus the CR LF that the client's composer adds).
inline std::string ReadHttpRequest(int fd, int timeoutMs = 5000) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = out.find("\r\n\r\n");
        if (end != std::string::npos) {
            size_t length = 0;
            const size_t at = out.find("Content-Length: ");
            if (at != std::string::npos && at < end) length = std::stoul(out.substr(at + 16));
            const size_t want = end + 4 + (length ? length + 2 : 0);
            if (out.size() >= want) return out;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) return out;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) return out;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// A blocking TLS client on a POSIX connection, for testing the server side.
class TlsClient {
public:
    // minVersion/maxVersion 0: OpenSSL's defaults. caFile: trusted authority.
    TlsClient(const std::string& caFile, int minVersion = 0, int maxVersion = 0) {
        m_ctx = SSL_CTX_new(TLS_client_method());
        if (minVersion) SSL_CTX_set_min_proto_version(m_ctx, minVersion);
        if (maxVersion) SSL_CTX_set_max_proto_version(m_ctx, maxVersion);
        if (minVersion && minVersion < TLS1_2_VERSION) SSL_CTX_set_security_level(m_ctx, 0);
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        if (!caFile.empty()) SSL_CTX_load_verify_locations(m_ctx, caFile.c_str(), nullptr);
    }
    ~TlsClient() {
        Close();
        SSL_CTX_free(m_ctx);
    }
    TlsClient(const TlsClient&) = delete;
    TlsClient& operator=(const TlsClient&) = delete;

    bool Connect(int port) {
        m_fd = ConnectTo(port);
        if (m_fd < 0) return false;
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        SSL_set1_host(m_ssl, "localhost");
        SSL_set_tlsext_host_name(m_ssl, "localhost");
        const bool ok = SSL_connect(m_ssl) == 1;
        ERR_clear_error();
        return ok;
    }
    bool Write(const std::string& data) {
        return SSL_write(m_ssl, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size());
    }
    // Reads until want bytes, the peer's close or the time-out. closedCleanly tells a
    // closing notice.
    std::string Read(size_t want, int timeoutMs = 5000, bool* closedCleanly = nullptr) {
        std::string out;
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        while (out.size() < want) {
            char buffer[8192];
            const int n = SSL_read(m_ssl, buffer, sizeof buffer);
            if (n <= 0) {
                if (closedCleanly) *closedCleanly = SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN;
                ERR_clear_error();
                break;
            }
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
    void Shutdown() {
        if (m_ssl) SSL_shutdown(m_ssl);
    }
    void Close() {
        if (m_ssl) SSL_free(m_ssl);
        m_ssl = nullptr;
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    int Fd() const { return m_fd; }
    SSL* Ssl() const { return m_ssl; }

private:
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    int m_fd = -1;
};

}  // namespace loopback
