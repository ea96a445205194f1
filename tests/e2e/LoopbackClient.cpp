#include "tests/e2e/LoopbackClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

int ConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends what arrives before the deadline; false on end of stream or time-out.
bool ReadInto(int fd, std::string& into, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

HttpReply HttpExchange(int port, const std::string& method, const std::string& path, const std::string& body,
                       int timeoutMs) {
    HttpReply reply;
    const int fd = ConnectLoopback(port);
    if (fd < 0) return reply;
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (method == "POST")
        request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n" + body;
    std::string raw;
    if (SendAll(fd, request)) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (ReadInto(fd, raw, deadline)) {
        }
    }
    ::close(fd);
    const std::size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.", 0) != 0 || end == std::string::npos) return reply;
    reply.status = std::atoi(raw.c_str() + raw.find(' ') + 1);
    reply.headers = raw.substr(0, end);
    reply.body = raw.substr(end + 4);
    return reply;
}

WebSocketClient::~WebSocketClient() { Close(); }

bool WebSocketClient::Open(int port, const std::string& path, int timeoutMs) {
    Close();
    m_fd = ConnectLoopback(port);
    if (m_fd < 0) return false;
    // The sample key of RFC 6455 and its accept value.
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!SendAll(m_fd, request)) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t end;
    while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
        if (!ReadInto(m_fd, m_buffer, deadline)) return false;
    const std::string head = m_buffer.substr(0, end);
    m_buffer.erase(0, end + 4);
    return head.rfind("HTTP/1.1 101", 0) == 0 && head.find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo=") != std::string::npos;
}

bool WebSocketClient::SendText(const std::string& text) {
    if (m_fd < 0) return false;
    std::string frame;
    frame.push_back(static_cast<char>(0x81));
    const std::size_t n = text.size();
    if (n < 126) {
        frame.push_back(static_cast<char>(0x80 | n));
    } else if (n <= 0xFFFF) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(n >> 8));
        frame.push_back(static_cast<char>(n & 0xFF));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((n >> shift) & 0xFF));
    }
    static std::mt19937 random(12345);
    unsigned char mask[4];
    for (unsigned char& m : mask) m = static_cast<unsigned char>(random());
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    return SendAll(m_fd, frame);
}

bool WebSocketClient::ReadFrame(int& opcode, std::string& payload, int timeoutMs) {
    if (m_fd < 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_buffer.size() >= 2) {
            const auto* b = reinterpret_cast<const unsigned char*>(m_buffer.data());
            std::size_t header = 2;
            std::uint64_t length = b[1] & 0x7F;
            if (length == 126) {
                header = 4;
                if (m_buffer.size() >= header) length = (std::uint64_t(b[2]) << 8) | b[3];
            } else if (length == 127) {
                header = 10;
                if (m_buffer.size() >= header) {
                    length = 0;
                    for (int i = 2; i < 10; ++i) length = (length << 8) | b[i];
                }
            }
            const bool masked = (b[1] & 0x80) != 0;
            if (masked) header += 4;
            if (m_buffer.size() >= header && m_buffer.size() - header >= length) {
                opcode = b[0] & 0x0F;
                payload = m_buffer.substr(header, static_cast<std::size_t>(length));
                if (masked)
                    for (std::size_t i = 0; i < payload.size(); ++i)
                        payload[i] = static_cast<char>(payload[i] ^ b[header - 4 + i % 4]);
                m_buffer.erase(0, header + static_cast<std::size_t>(length));
                return true;
            }
        }
        if (!ReadInto(m_fd, m_buffer, deadline)) return false;
    }
}

void WebSocketClient::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_buffer.clear();
}

std::string ReceiptNameQuery() { return std::string("\x1d\x49\x43", 3); }
std::string ReceiptNameReply() { return std::string("_VKM-G581\0", 10); }
std::string ReceiptPrintingQuery() { return std::string("\x1d\x49\x42", 3); }
std::string ReceiptPrintingReply() { return std::string(9, 'x'); }

bool SameExceptProbes(const std::string& got, const std::string& want) {
    std::size_t j = 0;
    for (char c : got) {
        if (j < want.size() && c == want[j]) {
            ++j;
            continue;
        }
        if (c != 0) return false;
    }
    return j == want.size();
}

std::string Hex(const std::string& bytes) {
    std::string hex;
    char buf[4];
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", c);
        hex += buf;
    }
    return hex;
}

std::string JsonText(const std::string& json, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const std::size_t at = json.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t start = at + marker.size();
    const std::size_t end = json.find('"', start);
    return end == std::string::npos ? "" : json.substr(start, end - start);
}
