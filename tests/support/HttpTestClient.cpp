/*
 * Drives one loopback TCP connection for tests of an HTTP and WebSocket server. All reads go
 * through ReadSome, which appends what arrives to m_pending; the public readers then cut what they
 * hand out from the front of that buffer, so bytes read beyond a reply, header block or frame stay
 * for the next call. Each reader turns its time-out into a deadline and passes the time left to
 * each poll, so the whole call stays within it. Upgrade must succeed before ReadFrame, which
 * decodes frames from the bytes after the upgrade reply.
 */
#include "tests/support/HttpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Clamps to 0 once the deadline has passed, which the read loops treat as time-out.
int MsLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

HttpTestClient::~HttpTestClient() { Close(); }

bool HttpTestClient::Connect(int port)
{
    // A second Connect drops the old connection and any bytes still pending from it.
    Close();
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        Close();
        return false;
    }
    return true;
}

bool HttpTestClient::Send(const std::string& bytes)
{
    if (m_fd < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // Blocking send that loops over partial writes; MSG_NOSIGNAL turns a closed peer into a
        // false return instead of SIGPIPE.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool HttpTestClient::ReadSome(int waitMs, bool& closed)
{
    closed = false;
    if (m_fd < 0) {
        closed = true;
        return false;
    }
    pollfd p{m_fd, POLLIN, 0};
    // No readiness within waitMs, or a poll error, counts as an empty read on an open connection.
    if (::poll(&p, 1, waitMs) <= 0) return true;
    char buffer[8192];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // recv returning 0 is the server's close; an error is reported the same way.
    if (n <= 0) {
        closed = true;
        return false;
    }
    m_pending.append(buffer, static_cast<size_t>(n));
    return true;
}

std::string HttpTestClient::ReadUntilClose(int timeoutMs, bool* closed)
{
    // Bytes left in m_pending by earlier reads are returned along with the new ones.
    const bool ended = WaitClosed(timeoutMs);
    if (closed) *closed = ended;
    std::string out;
    out.swap(m_pending);
    return out;
}

std::string HttpTestClient::ReadFor(int waitMs) { return ReadUntilClose(waitMs); }

bool HttpTestClient::WaitClosed(int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ended = false;
    while (!ended && MsLeft(deadline) > 0) ReadSome(MsLeft(deadline), ended);
    return ended;
}

std::string HttpTestClient::ReadUntil(const std::string& marker, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t at;
    while ((at = m_pending.find(marker)) == std::string::npos) {
        bool closed = false;
        // Ends on time-out or close; m_pending keeps what came, so a later read still sees it.
        if (MsLeft(deadline) == 0 || !ReadSome(MsLeft(deadline), closed)) return "";
    }
    // Cuts up to the end of the marker: with pending "ab\r\ncd" and marker "\r\n", returns
    // "ab\r\n" and keeps "cd".
    const std::string out = m_pending.substr(0, at + marker.size());
    m_pending.erase(0, at + marker.size());
    return out;
}

void HttpTestClient::Close()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_pending.clear();
}

bool HttpTestClient::Upgrade(const std::string& path, std::string* reply, int timeoutMs)
{
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (!Send(request)) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t end;
    // Waits for the blank line that ends the reply's header block; a close or time-out stops
    // waiting.
    while ((end = m_pending.find("\r\n\r\n")) == std::string::npos) {
        bool closed = false;
        if (MsLeft(deadline) == 0 || !ReadSome(MsLeft(deadline), closed)) break;
    }
    end = m_pending.find("\r\n\r\n");
    if (end == std::string::npos) {
        // Without a whole header block the partial reply is handed back and stays pending.
        if (reply) *reply = m_pending;
        return false;
    }
    const std::string header = m_pending.substr(0, end + 4);
    m_pending.erase(0, end + 4);
    if (reply) *reply = header;
    // Succeeds only when the status line starts with "HTTP/1.1 101"; bytes after the header block
    // stay for ReadFrame.
    return header.rfind("HTTP/1.1 101", 0) == 0;
}

bool HttpTestClient::ReadFrame(Frame& frame, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (m_pending.size() >= 2) {
            const unsigned char b0 = static_cast<unsigned char>(m_pending[0]);
            const unsigned char b1 = static_cast<unsigned char>(m_pending[1]);
            size_t header = 2;
            // Header size follows the 7-bit length: 126 adds a 2-byte length, 127 an 8-byte one,
            // and a set mask bit adds the 4 key bytes after them.
            unsigned long long length = b1 & 0x7F;
            if (length == 126) header = 4;
            if (length == 127) header = 10;
            const bool masked = (b1 & 0x80) != 0;
            if (masked) header += 4;
            if (m_pending.size() >= header) {
                if (length == 126) {
                    // Big-endian: the bytes 0x01 0x2C give a length of 300.
                    length = (static_cast<unsigned char>(m_pending[2]) << 8) | static_cast<unsigned char>(m_pending[3]);
                } else if (length == 127) {
                    length = 0;
                    for (int i = 0; i < 8; ++i) length = (length << 8) | static_cast<unsigned char>(m_pending[2 + i]);
                }
                // Waits until the whole frame is buffered; nothing is consumed before that.
                if (m_pending.size() >= header + length) {
                    frame.fin = (b0 & 0x80) != 0;
                    frame.opcode = b0 & 0x0F;
                    frame.masked = masked;
                    frame.payload = m_pending.substr(header, static_cast<size_t>(length));
                    if (masked) {
                        // The key is the 4 bytes just before the payload, applied cyclically.
                        const std::string key = m_pending.substr(header - 4, 4);
                        for (size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= key[i % 4];
                    }
                    m_pending.erase(0, header + static_cast<size_t>(length));
                    return true;
                }
            }
        }
        bool closed = false;
        if (MsLeft(deadline) == 0 || !ReadSome(MsLeft(deadline), closed)) return false;
    }
}

std::string HttpTestClient::BuildFrame(int opcode, const std::string& payload, bool fin, bool mask)
{
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F));
    const unsigned char maskBit = mask ? 0x80 : 0x00;
    const size_t n = payload.size();
    if (n < 126) {
        // Payloads under 126 bytes carry their length in the second byte; a 300-byte payload
        // instead gets 126 and the bytes 0x01 0x2C.
        out += static_cast<char>(maskBit | n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(maskBit | 126);
        out += static_cast<char>((n >> 8) & 0xFF);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(maskBit | 127);
        // Payloads over 65535 bytes get 127 and an 8-byte big-endian length.
        for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<unsigned long long>(n) >> (8 * i)) & 0xFF);
    }
    if (!mask) return out + payload;
    const char key[4] = {0x12, 0x34, 0x56, 0x78};
    out.append(key, 4);
    // Each payload byte is XORed with key byte i mod 4, the same rule ReadFrame uses to unmask.
    for (size_t i = 0; i < n; ++i) out += static_cast<char>(payload[i] ^ key[i % 4]);
    return out;
}

std::string HttpTestClient::MaskedFrame(int opcode, const std::string& payload, bool fin)
{
    return BuildFrame(opcode, payload, fin, true);
}

std::string HttpTestClient::UnmaskedFrame(int opcode, const std::string& payload, bool fin)
{
    return BuildFrame(opcode, payload, fin, false);
}

std::string HttpTestClient::Exchange(int port, const std::string& request, int timeoutMs)
{
    HttpTestClient client;
    // A connect or send failure gives the empty string, the same as a server that closes without
    // replying.
    if (!client.Connect(port) || !client.Send(request)) return std::string();
    return client.ReadUntilClose(timeoutMs);
}
