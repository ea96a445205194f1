/*
 * Drives the HTTP load: RunHttpLoad splits the connections over worker threads, and each Worker
 * runs its own epoll loop in which every slot connects, sends, reads until the peer closes, then
 * starts the next exchange at once. Sequence numbers come from one atomic counter in Shared, so
 * the request limit holds across all threads. The stop flag and the end time are checked only
 * before a new exchange starts, so exchanges already in flight still finish. Each Worker tallies
 * into its own HttpLoadResult without locking and merges it into Shared::total under the mutex
 * when its loop ends; elapsed time runs to the latest ending any worker recorded.
 */
#include "bench/load/HttpLoad.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace load {

namespace {

// Only the head of a reply is kept for its class; the rest is counted.
constexpr std::size_t kKeptReply = 64 * 1024;

// State every worker of one run reads or writes: the options (held by reference, so they must
// outlive the run), the sequence counter, the time window, and the merged totals that lock guards.
struct Shared {
    explicit Shared(const HttpLoadOptions& o) : options(o) {}
    const HttpLoadOptions& options;
    // Starts at 1 so the first request gets sequence 1; fetch_add hands each number to exactly one
    // caller across threads.
    std::atomic<uint64_t> nextSeq{1};
    int64_t startNs = 0;
    int64_t endNs = 0;  // no new exchange after this (0: no duration)
    std::mutex lock;
    HttpLoadResult total;
    // Latest ending time over all workers, raised under lock as each Worker merges.
    int64_t lastEndNs = 0;
};

// One thread's share of the connections; the epoll data of each socket carries its slot index, so
// events map straight back to a Slot.
class Worker {
public:
    Worker(Shared& shared, int connections) : m_shared(shared), m_slots(static_cast<std::size_t>(connections)) {}

    // Launches every slot, then loops until no slot holds an open socket, which happens once
    // Launch stops starting exchanges (request limit, stop flag or duration).
    void Run()
    {
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < m_slots.size(); ++i) Launch(i);
        std::vector<epoll_event> events(256);
        while (m_active > 0) {
            // The 20 ms wait bounds how late the deadline sweep below can run when no socket is
            // ready.
            const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), 20);
            for (int e = 0; e < n; ++e) Handle(events[static_cast<std::size_t>(e)].data.u32,
                                               events[static_cast<std::size_t>(e)].events);
            const int64_t now = NowNs();
            // An open socket past its deadline is ended as a timeout; Finish then relaunches the
            // same slot.
            for (std::size_t i = 0; i < m_slots.size(); ++i)
                if (m_slots[i].fd >= 0 && now > m_slots[i].deadlineNs) Finish(i, "timeout (no close within " +
                                                                              std::to_string(m_shared.options.timeoutMs) + " ms)");
        }
        ::close(m_epoll);
        // Workers end at different times, so the merge into the shared total is serialized.
        std::lock_guard<std::mutex> guard(m_shared.lock);
        HttpLoadResult& t = m_shared.total;
        t.done += m_result.done;
        t.expected += m_result.expected;
        t.sendFailed += m_result.sendFailed;
        for (const auto& [k, v] : m_result.classes) t.classes[k] += v;
        t.latency.Merge(m_result.latency);
        m_shared.lastEndNs = std::max(m_shared.lastEndNs, m_lastEndNs);
    }

private:
    enum class State { Idle, Connecting, Sending, Reading };
    // One exchange at a time; reply keeps at most kKeptReply bytes while replyBytes counts every
    // byte received.
    struct Slot {
        int fd = -1;
        State state = State::Idle;
        std::string request;
        std::size_t sent = 0;
        std::string reply;
        std::size_t replyBytes = 0;
        int64_t startNs = 0;
        int64_t deadlineNs = 0;
    };

    // Only the stop flag and the end time are checked here; the request limit is checked in Launch
    // once a sequence number is drawn.
    bool MayStart()
    {
        const HttpLoadOptions& o = m_shared.options;
        if (o.stop && o.stop->load()) return false;
        if (m_shared.endNs && NowNs() >= m_shared.endNs) return false;
        return true;
    }

    void Launch(std::size_t i)
    {
        Slot& s = m_slots[i];
        // A failed connect counts as an ended exchange and the loop tries the next sequence number
        // at once, so the slot does not sit idle.
        for (;;) {
            if (!MayStart()) return;
            const uint64_t seq = m_shared.nextSeq.fetch_add(1);
            // With requests = 100, the thread drawing 101 or any later number returns and leaves
            // its slot idle; the counter may climb past the limit, but no request above it is
            // built.
            if (m_shared.options.requests > 0 && seq > static_cast<uint64_t>(m_shared.options.requests)) return;
            s.request = m_shared.options.request(seq);
            s.sent = 0;
            s.reply.clear();
            s.replyBytes = 0;
            s.startNs = NowNs();
            // Milliseconds to nanoseconds: timeoutMs 10000 puts the deadline 10,000,000,000 ns
            // after start, covering connect through close.
            s.deadlineNs = s.startNs + static_cast<int64_t>(m_shared.options.timeoutMs) * 1000000;
            s.fd = ConnectNonBlocking(m_shared.options.port);
            if (s.fd < 0) {
                Count("connect failed: " + std::string(std::strerror(errno)), false);
                continue;
            }
            s.state = State::Connecting;
            epoll_event ev{};
            // EPOLLOUT reports the end of the non-blocking connect; EPOLLIN catches a reply or
            // close arriving early.
            ev.events = EPOLLOUT | EPOLLIN;
            ev.data.u32 = static_cast<uint32_t>(i);
            ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, s.fd, &ev);
            // m_active counts open sockets; Finish decrements it and the Run loop ends at zero.
            ++m_active;
            return;
        }
    }

    // Moves a slot through Connecting, Sending and Reading, as far as one readiness event allows.
    void Handle(uint32_t i, uint32_t events)
    {
        Slot& s = m_slots[i];
        if (s.fd < 0) return;
        if (s.state == State::Connecting) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) {
                Finish(i, "connect failed: " + std::string(std::strerror(err)));
                return;
            }
            // No writability yet means the connect is still pending.
            if (!(events & (EPOLLOUT | EPOLLERR | EPOLLHUP))) return;
            s.state = State::Sending;
        }
        if (s.state == State::Sending) {
            // EAGAIN leaves the rest of the request for the next EPOLLOUT, which stays registered
            // until everything is sent.
            while (s.sent < s.request.size()) {
                const ssize_t n = ::send(s.fd, s.request.data() + s.sent, s.request.size() - s.sent, MSG_NOSIGNAL);
                if (n > 0) {
                    s.sent += static_cast<std::size_t>(n);
                    continue;
                }
                if (n < 0 && errno == EINTR) continue;
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                // The peer closed or reset while the request was going out: whatever it
                // answered before that is read below.
                ++m_result.sendFailed;
                s.state = State::Reading;
                ReadAll(i, true);
                return;
            }
            // With the request fully out, interest drops to EPOLLIN so writability stops waking
            // the loop.
            if (s.sent == s.request.size()) {
                s.state = State::Reading;
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u32 = i;
                ::epoll_ctl(m_epoll, EPOLL_CTL_MOD, s.fd, &ev);
            }
        }
        // Hangup and error are read too, so a close is seen through recv returning 0 or an error.
        if (events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ReadAll(i, false);
    }

    // Reads what is there; the exchange ends at the peer's close (or reset).
    void ReadAll(std::size_t i, bool sendBroke)
    {
        Slot& s = m_slots[i];
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                s.replyBytes += static_cast<std::size_t>(n);
                // A 100,000-byte reply keeps its first 65,536 bytes in reply while replyBytes
                // reaches 100,000.
                if (s.reply.size() < kKeptReply)
                    s.reply.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), kKeptReply - s.reply.size()));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Drained but not closed: normally wait for more. After a broken send no close may
            // ever come, so the exchange ends here with what arrived.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (!sendBroke) return;
                Finish(i, s.reply.empty() ? "peer closed while the request was sent" : "");
                return;
            }
            // A recv error with nothing received is classed as a reset; if bytes did arrive, the
            // reply is classified as usual.
            if (n < 0 && s.reply.empty()) {
                Finish(i, std::string(sendBroke ? "reset while sending: " : "reset: ") + std::strerror(errno));
                return;
            }
            // recv returned 0: the peer's orderly close ends the exchange.
            Finish(i, "");
            return;
        }
    }

    // Every ending passes here, including connects that never got a socket, so done counts all of
    // them and m_lastEndNs marks the latest.
    void Count(const std::string& cls, bool expected)
    {
        ++m_result.done;
        ++m_result.classes[cls];
        if (expected) ++m_result.expected;
        m_lastEndNs = NowNs();
    }

    // Ends the exchange: error names the failure, "" classifies the reply.
    void Finish(std::size_t i, const std::string& error)
    {
        Slot& s = m_slots[i];
        ::close(s.fd);
        s.fd = -1;
        s.state = State::Idle;
        --m_active;
        const HttpLoadOptions& o = m_shared.options;
        bool expected = false;
        std::string cls = error;
        if (error.empty()) {
            cls = ClassifyHttpReply(s.reply);
            // With expect empty, only a status line starting with 2 counts; otherwise the text
            // must appear within the kept head of the reply.
            expected = o.expect.empty() ? s.reply.rfind("HTTP/1.1 2", 0) == 0 || s.reply.rfind("HTTP/1.0 2", 0) == 0
                                        : s.reply.find(o.expect) != std::string::npos;
        }
        Count(cls, expected);
        // Latency runs from the slot's start, taken before connect, to now.
        if (expected) m_result.latency.Add(NsToMs(NowNs() - s.startNs));
        // Relaunching keeps the slot busy; if no exchange may start, the slot stays idle and
        // m_active has already dropped.
        Launch(i);
    }

    Shared& m_shared;
    std::vector<Slot> m_slots;
    int m_epoll = -1;
    int m_active = 0;
    HttpLoadResult m_result;
    int64_t m_lastEndNs = 0;
};

}  // namespace

HttpLoadResult RunHttpLoad(const HttpLoadOptions& options)
{
    Shared shared(options);
    shared.startNs = NowNs();
    // Seconds to nanoseconds: durationS 2.5 gives an end 2,500,000,000 ns after start.
    if (options.durationS > 0) shared.endNs = shared.startNs + static_cast<int64_t>(options.durationS * 1e9);
    // Never more threads than connections and never fewer than one: threads 4 with connections 2
    // gives 2.
    const int threads = std::max(1, std::min(options.threads, options.connections));
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < threads; ++t)
        workers.push_back(std::make_unique<Worker>(shared, options.connections / threads +
                                                               (t < options.connections % threads ? 1 : 0)));
    std::vector<std::thread> running;
    // The workers vector is not changed while threads run, so each captured element stays valid.
    for (auto& w : workers) running.emplace_back([&w] { w->Run(); });
    for (auto& t : running) t.join();
    // All threads are joined, so total is read without the lock.
    HttpLoadResult result = std::move(shared.total);
    // At least 1 ns so rates never divide by zero: if nothing ended, lastEndNs is 0 and elapsed is
    // 1e-9 s.
    result.elapsedS = static_cast<double>(std::max(shared.lastEndNs, shared.startNs + 1) - shared.startNs) / 1e9;
    return result;
}

void PrintHttpResult(const char* title, const HttpLoadResult& r)
{
    const double rate = r.elapsedS > 0 ? static_cast<double>(r.expected) / r.elapsedS : 0;
    // Replies of any status (a refusal is an answer too), against failures to answer.
    long answered = 0;
    // Class names starting with 1 to 5 are status codes; failure texts such as timeouts start
    // otherwise.
    for (const auto& [cls, count] : r.classes)
        if (!cls.empty() && cls[0] >= '1' && cls[0] <= '5') answered += count;
    const double answeredRate = r.elapsedS > 0 ? static_cast<double>(answered) / r.elapsedS : 0;
    std::printf("%s: %.0f req/s expected replies (%.0f req/s answered at all); %ld exchanges in %.2f s, %ld expected, "
                "%ld not; latency p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                title, rate, answeredRate, r.done, r.elapsedS, r.expected, r.done - r.expected,
                r.latency.Percentile(50), r.latency.Percentile(99), r.latency.Max());
    PrintClasses("replies", r.classes);
    std::printf("RESULT mode=%s rps=%.1f answered_rps=%.1f done=%ld expected=%ld unexpected=%ld elapsed_s=%.3f "
                "p50_ms=%.3f p99_ms=%.3f max_ms=%.3f\n",
                title, rate, answeredRate, r.done, r.expected, r.done - r.expected, r.elapsedS,
                r.latency.Percentile(50), r.latency.Percentile(99), r.latency.Max());
    std::fflush(stdout);
}

std::string BuildHttpRequest(const std::string& method, const std::string& path, int port, const std::string& body,
                             const std::string& extraHeaders)
{
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    request += extraHeaders;
    // A POST always gets Content-Length, even 0 for an empty body; other methods get it only with
    // a body.
    if (method == "POST" || !body.empty())
        request += "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // The worker ends an exchange only at the peer's close, so the server is asked to close.
    request += "Connection: close\r\n\r\n";
    request += body;
    return request;
}

}  // namespace load
