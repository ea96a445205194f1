/*
 * Runs the WebSocket load on one thread: all connections open at once, each is upgraded by an HTTP
 * request, then sends one text message at a time, the next only after a result frame arrives, and
 * ends with a close frame once its count is sent. WsRun keeps one Conn per connection holding
 * unsent bytes and unparsed received bytes; Handle reads, Parse splits frames and calls SendNext,
 * Flush writes and sets epoll interest, and End closes and counts an ending once. Timings run from
 * start, and from the first sent message, to the last result.
 */
#include "bench/load/WsLoad.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace load {

// Builds one final frame with the client mask bit set; a 200-byte text payload gets header bytes
// 0x81, 0xFE, then 0x00 0xC8 as the 16-bit length, then the four key bytes.
std::string MaskedFrame(int opcode, const std::string& payload)
{
    std::string frame;
    frame.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
    const std::size_t n = payload.size();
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
    static const unsigned char key[4] = {0x3A, 0x91, 0x5C, 0xE7};
    frame.append(reinterpret_cast<const char*>(key), 4);
    // Each payload byte is XORed with the key byte at its index mod 4.
    for (std::size_t i = 0; i < n; ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    return frame;
}

namespace {

enum class State { Connecting, Upgrading, Waiting, Done };

struct Conn {
    int fd = -1;
    State state = State::Connecting;
    std::string out;  // bytes still to send
    std::string in;   // bytes received, not parsed yet
    int sentMessages = 0;
    int64_t sentNs = 0;
    // Set once from the run start, so timeoutMs bounds a connection's whole life, not each
    // message.
    int64_t deadlineNs = 0;
};

class WsRun {
public:
    explicit WsRun(const WsLoadOptions& o) : m_o(o), m_conns(static_cast<std::size_t>(o.connections)) {}

    WsLoadResult Run()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        m_start = NowNs();
        int open = 0;
        for (std::size_t i = 0; i < m_conns.size(); ++i) {
            Conn& c = m_conns[i];
            c.deadlineNs = m_start + static_cast<int64_t>(m_o.timeoutMs) * 1000000;
            c.fd = ConnectNonBlocking(m_o.port);
            // A failed connect is counted and marked Done at once, so it never enters the open
            // count.
            if (c.fd < 0) {
                ++m_r.classes["connect failed: " + std::string(std::strerror(errno))];
                c.state = State::Done;
                continue;
            }
            // The upgrade request waits in out until the first event lets Flush send it.
            c.out = "GET " + m_o.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_o.port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                    "Sec-WebSocket-Version: 13\r\nOrigin: http://127.0.0.1\r\n\r\n";
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLOUT;
            ev.data.u32 = static_cast<uint32_t>(i);
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, c.fd, &ev);
            ++open;
        }
        m_open = open;
        std::vector<epoll_event> events(128);
        while (m_open > 0) {
            const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 20);
            for (int e = 0; e < n; ++e) Handle(events[static_cast<std::size_t>(e)].data.u32);
            const int64_t now = NowNs();
            for (std::size_t i = 0; i < m_conns.size(); ++i)
                if (m_conns[i].state != State::Done && now > m_conns[i].deadlineNs) End(i, "timeout");
        }
        ::close(m_epoll);
        // Both spans are zero when no result arrived.
        m_r.allResultsS = m_lastResult > 0 ? static_cast<double>(m_lastResult - m_start) / 1e9 : 0;
        m_r.jobsPhaseS = m_lastResult > 0 ? static_cast<double>(m_lastResult - m_firstSent) / 1e9 : 0;
        return m_r;
    }

private:
    // Completes the connect, flushes queued bytes, drains the socket into in, then parses; on
    // close or error it parses what arrived before ending with a reason that depends on the state.
    void Handle(uint32_t i)
    {
        Conn& c = m_conns[i];
        if (c.state == State::Done) return;
        if (c.state == State::Connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err) {
                End(i, "connect failed: " + std::string(std::strerror(err)));
                return;
            }
            c.state = State::Upgrading;
        }
        // False means End has already closed the connection.
        if (!Flush(i)) return;
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                c.in.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            Parse(i);
            // Parse may already have ended the connection, in which case no second reason is
            // counted.
            if (c.state != State::Done) End(i, c.state == State::Upgrading ? "closed before the upgrade" : "closed by the server");
            return;
        }
        Parse(i);
    }

    // Sends what is queued; false when the connection ended.
    bool Flush(uint32_t i)
    {
        Conn& c = m_conns[i];
        while (!c.out.empty()) {
            const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            End(i, "send failed: " + std::string(std::strerror(errno)));
            return false;
        }
        epoll_event ev{};
        // EPOLLOUT stays on only while bytes remain queued, so a flushed connection wakes only for
        // reads.
        ev.events = EPOLLIN | (c.out.empty() ? 0u : static_cast<uint32_t>(EPOLLOUT));
        ev.data.u32 = i;
        ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, c.fd, &ev);
        return true;
    }

    // Once the count is reached, queues a close frame, flushes what it can and ends without a
    // class; otherwise sends the next text message.
    void SendNext(uint32_t i)
    {
        Conn& c = m_conns[i];
        if (c.sentMessages >= m_o.messages) {
            c.out += MaskedFrame(8, std::string("\x03\xe8", 2));
            Flush(i);
            End(i, "");
            return;
        }
        ++c.sentMessages;
        // Numbers stay distinct across connections: with 5 messages, connection 0 uses 1 to 5 and
        // connection 2's third message is 13.
        const uint64_t seq = static_cast<uint64_t>(i) * static_cast<uint64_t>(m_o.messages) +
                             static_cast<uint64_t>(c.sentMessages);
        c.out += MaskedFrame(1, m_o.message(seq));
        c.sentNs = NowNs();
        // The first message of the run starts the jobs phase.
        if (m_firstSent == 0) m_firstSent = c.sentNs;
        Flush(i);
    }

    void Parse(uint32_t i)
    {
        Conn& c = m_conns[i];
        // The upgrade head must end in a blank line; bytes after it stay in in and are parsed as
        // frames below.
        if (c.state == State::Upgrading) {
            const std::size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) return;
            const std::string head = c.in.substr(0, end);
            c.in.erase(0, end + 4);
            if (head.rfind("HTTP/1.1 101", 0) != 0) {
                End(i, "upgrade refused: " + head.substr(0, head.find("\r\n")));
                return;
            }
            ++m_r.upgraded;
            c.state = State::Waiting;
            // The first message goes out right after a successful upgrade.
            SendNext(i);
        }
        while (c.state == State::Waiting && c.in.size() >= 2) {
            const unsigned char b0 = static_cast<unsigned char>(c.in[0]);
            const unsigned char b1 = static_cast<unsigned char>(c.in[1]);
            std::size_t header = 2;
            uint64_t length = b1 & 0x7F;
            // Length 126 means a 16-bit length follows, 127 a 64-bit one; a mask bit adds 4 key
            // bytes to the header.
            if (length == 126) header = 4;
            if (length == 127) header = 10;
            if (b1 & 0x80) header += 4;
            // A partial header waits for more bytes.
            if (c.in.size() < header) return;
            if (length == 126) length = (static_cast<unsigned char>(c.in[2]) << 8) | static_cast<unsigned char>(c.in[3]);
            if ((b1 & 0x7F) == 127) {
                length = 0;
                for (int k = 2; k < 10; ++k) length = (length << 8) | static_cast<unsigned char>(c.in[static_cast<std::size_t>(k)]);
            }
            // A partial payload waits too; nothing is consumed until a whole frame is in.
            if (c.in.size() < header + length) return;
            std::string payload = c.in.substr(header, static_cast<std::size_t>(length));
            if (b1 & 0x80)
                for (std::size_t k = 0; k < payload.size(); ++k) payload[k] ^= c.in[header - 4 + k % 4];
            c.in.erase(0, header + static_cast<std::size_t>(length));
            const int opcode = b0 & 0x0F;
            // A ping is answered with a pong carrying the same payload.
            if (opcode == 9) {
                c.out += MaskedFrame(10, payload);
                Flush(i);
            } else if (opcode == 8) {
                End(i, "close frame from the server");
                return;
            } else if (opcode == 1) {
                const int64_t now = NowNs();
                ++m_r.results;
                m_lastResult = now;
                const bool ok = m_o.expect.empty() || payload.find(m_o.expect) != std::string::npos;
                const std::string result = JsonText(payload, "Result");
                // The class is the Result value, or else the first 60 bytes of the payload.
                ++m_r.classes["result " + (result.empty() ? payload.substr(0, 60) : result)];
                if (ok) {
                    ++m_r.expected;
                    m_r.latency.Add(NsToMs(now - c.sentNs));
                }
                SendNext(i);
            }
        }
    }

    // The Done check makes repeated calls harmless; an empty reason is a normal finish and is not
    // counted as a class.
    void End(uint32_t i, const std::string& why)
    {
        Conn& c = m_conns[i];
        if (c.state == State::Done) return;
        if (!why.empty()) ++m_r.classes[why];
        c.state = State::Done;
        ::close(c.fd);
        c.fd = -1;
        --m_open;
    }

    const WsLoadOptions& m_o;
    std::vector<Conn> m_conns;
    WsLoadResult m_r;
    int m_epoll = -1;
    int m_open = 0;
    int64_t m_start = 0;
    int64_t m_lastResult = 0;
    int64_t m_firstSent = 0;
};

}  // namespace

WsLoadResult RunWsLoad(const WsLoadOptions& options)
{
    WsRun run(options);
    return run.Run();
}

void PrintWsResult(const WsLoadResult& r, const WsLoadOptions& o)
{
    // Results wanted: 10 connections of 5 messages give 50.
    const long wanted = static_cast<long>(o.connections) * o.messages;
    const double rate = r.allResultsS > 0 ? static_cast<double>(r.results) / r.allResultsS : 0;
    const double phaseRate = r.jobsPhaseS > 0 ? static_cast<double>(r.results) / r.jobsPhaseS : 0;
    std::printf("ws: %d connections x %d messages: %ld upgraded, %ld/%ld results (%ld expected), all results after "
                "%.3f s (%.1f results/s), %.3f s after the first message (%.1f results/s); message -> result p50 %.1f ms, "
                "p99 %.1f ms\n",
                o.connections, o.messages, r.upgraded, r.results, wanted, r.expected, r.allResultsS, rate, r.jobsPhaseS,
                phaseRate, r.latency.Percentile(50), r.latency.Percentile(99));
    PrintClasses("frames and endings", r.classes);
    std::printf("RESULT mode=ws upgraded=%ld results=%ld wanted=%ld expected=%ld all_results_s=%.3f results_per_s=%.1f "
                "jobs_phase_s=%.3f jobs_phase_per_s=%.1f p50_ms=%.3f p99_ms=%.3f\n",
                r.upgraded, r.results, wanted, r.expected, r.allResultsS, rate, r.jobsPhaseS, phaseRate,
                r.latency.Percentile(50), r.latency.Percentile(99));
    std::fflush(stdout);
}

}  // namespace load
