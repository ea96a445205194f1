/*
 * Runs a fake receipt printer: one epoll loop watches two loopback listeners, a signalfd, an
 * optional timerfd and every accepted connection, telling them apart by the 64-bit tag stored with
 * each entry. Each printer connection owns a PrinterStream; bytes read from it go through Feed,
 * the replies go back on the same socket, and the event lines go to every subscriber of the events
 * port. In fast mode a connection is read when epoll reports it readable; in slow mode it is read
 * only on timer ticks, a few bytes per tick. PrinterEvents is the client of the events port:
 * Connect must succeed, and its hello line must arrive, before Next or WaitFor hand out parsed
 * lines.
 */
#include "bench/load/FakePrinter.h"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace load {

namespace {

constexpr char kMarkerHead[] = "@VB";
// 12 bytes: three for the head, eight digits and the closing '#'.
constexpr std::size_t kMarkerSize = 12;  // "@VB" + 8 digits + "#"
// 11 bytes are carried between chunks: a marker cut after any of its first 11 bytes is still
// complete once the next chunk is appended.
constexpr std::size_t kCarry = kMarkerSize - 1;
// Timer period in slow mode.
constexpr int kTickMs = 10;

// Tags of the epoll entries that are not printer connections.
constexpr uint64_t kListenTag = ~0ULL;
constexpr uint64_t kEventsListenTag = ~0ULL - 1;
constexpr uint64_t kTimerTag = ~0ULL - 2;
constexpr uint64_t kSignalTag = ~0ULL - 3;
// Subscriber tags are this bit ORed with the fd. The fixed tags above also have bit 62 set, so Run
// compares against them before testing this bit.
constexpr uint64_t kSubscriberBit = 1ULL << 62;

struct Connection {
    int fd = -1;
    PrinterStream stream;
    explicit Connection(const std::string& model) : stream(model) {}
};

class Printer {
public:
    // m_readRate is declared before m_receiveBuffer, so it is already set when the rcvbuf default
    // is chosen: 4096 in slow mode, 0 otherwise.
    explicit Printer(const Args& args)
        : m_port(static_cast<int>(args.GetInt("port", 0))),
          m_eventsPort(static_cast<int>(args.GetInt("events-port", 0))),
          m_readRate(args.GetInt("read-rate", 0)),
          m_receiveBuffer(static_cast<int>(args.GetInt("rcvbuf", m_readRate > 0 ? 4096 : 0))),
          m_model(args.Get("model", "VKM-G581"))
    {
    }

    int Run()
    {
        // Returns 2 for missing options and 1 when a socket cannot be opened.
        if (m_port <= 0 || m_eventsPort <= 0) {
            std::fprintf(stderr, "printer: --port and --events-port are needed\n");
            return 2;
        }
        m_listen = ListenLoopback(m_port, m_receiveBuffer);
        m_eventsListen = ListenLoopback(m_eventsPort);
        if (m_listen < 0 || m_eventsListen < 0) {
            std::fprintf(stderr, "printer: cannot listen on 127.0.0.1:%d / %d: %s\n", m_port, m_eventsPort,
                         std::strerror(errno));
            return 1;
        }
        m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
        Watch(m_listen, EPOLLIN, kListenTag);
        Watch(m_eventsListen, EPOLLIN, kEventsListenTag);
        sigset_t mask;
        sigemptyset(&mask);
        sigaddset(&mask, SIGTERM);
        sigaddset(&mask, SIGINT);
        ::sigprocmask(SIG_BLOCK, &mask, nullptr);
        const int signals = ::signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
        Watch(signals, EPOLLIN, kSignalTag);
        if (m_readRate > 0) {
            m_timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
            itimerspec spec{};
            // it_value is set to the same 10 ms, because an all-zero it_value would leave the
            // timer disarmed.
            spec.it_interval.tv_nsec = kTickMs * 1000000L;
            spec.it_value = spec.it_interval;
            ::timerfd_settime(m_timer, 0, &spec, nullptr);
            Watch(m_timer, EPOLLIN, kTimerTag);
        }
        std::printf("printer listening on 127.0.0.1:%d, events on %d, %s\n", m_port, m_eventsPort,
                    m_readRate > 0 ? ("reading " + std::to_string(m_readRate) + " bytes/s").c_str() : "fast");
        std::fflush(stdout);

        std::vector<epoll_event> events(64);
        for (bool running = true; running;) {
            const int n = ::epoll_wait(m_epoll, events.data(), static_cast<int>(events.size()), -1);
            // EINTR leaves n negative, so the inner loop does nothing and epoll_wait is called
            // again; any other error ends the loop.
            if (n < 0 && errno != EINTR) break;
            for (int e = 0; e < n; ++e) {
                const uint64_t tag = events[static_cast<std::size_t>(e)].data.u64;
                if (tag == kSignalTag) {
                    running = false;
                } else if (tag == kListenTag) {
                    AcceptPrinterConnections();
                } else if (tag == kEventsListenTag) {
                    AcceptSubscribers();
                } else if (tag == kTimerTag) {
                    uint64_t ticks;
                    // Reading the expiration count clears the timerfd's readiness; otherwise epoll
                    // would report it again at once.
                    [[maybe_unused]] ssize_t r = ::read(m_timer, &ticks, sizeof ticks);
                    ReadSlowly();
                } else if (tag & kSubscriberBit) {
                    DropSubscriber(static_cast<int>(tag & ~kSubscriberBit));
                } else if (m_readRate == 0) {
                    ReadFrom(tag, SIZE_MAX);
                }
            }
        }
        std::printf("printer %d: %ld connections, %llu bytes\n", m_port, m_accepts,
                    static_cast<unsigned long long>(m_bytes));
        return 0;
    }

private:
    void Watch(int fd, uint32_t events, uint64_t tag)
    {
        epoll_event ev{};
        ev.events = events;
        ev.data.u64 = tag;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    }

    void AcceptPrinterConnections()
    {
        for (;;) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            SetNoDelay(fd);
            ++m_accepts;
            // Connection ids start at 1 and are never reused; they are the epoll tags of printer
            // connections.
            const uint64_t id = m_nextId++;
            m_connections.emplace(id, Connection(m_model)).first->second.fd = fd;
            // A slow printer is read on the timer's ticks only (its close is seen
            // there too); edge-triggered so that a hang-up does not spin the loop.
            Watch(fd, m_readRate > 0 ? EPOLLRDHUP | EPOLLET : EPOLLIN, id);
            // Published after the connection is in the map, so subscribers see A before any T or E
            // from it.
            Publish("A " + std::to_string(NowNs()) + "\n");
        }
    }

    void AcceptSubscribers()
    {
        for (;;) {
            const int fd = ::accept4(m_eventsListen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) return;
            SetNoDelay(fd);
            m_subscribers.push_back(fd);
            Watch(fd, EPOLLIN, kSubscriberBit | static_cast<uint64_t>(fd));
            // The hello tells the subscriber that it gets every event from now on.
            const std::string hello = "H " + std::to_string(NowNs()) + "\n";
            // Sent directly to the new fd rather than through Publish; the result of send is not
            // checked.
            [[maybe_unused]] ssize_t r = ::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL);
        }
    }

    void DropSubscriber(int fd)
    {
        char buffer[256];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // The fd is nonblocking, so EAGAIN means nothing to read; any data is thrown away, and
        // only end of file or another error closes the subscriber.
        if (n > 0 || (n < 0 && errno == EAGAIN)) return;  // subscribers have nothing to say
        ::close(fd);
        m_subscribers.erase(std::remove(m_subscribers.begin(), m_subscribers.end(), fd), m_subscribers.end());
    }

    void Publish(const std::string& line)
    {
        for (int fd : m_subscribers) {
            // MSG_DONTWAIT keeps a subscriber that does not read from stalling the loop; a line
            // that does not fit is not retried.
            [[maybe_unused]] ssize_t r = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }

    void ReadSlowly()
    {
        // Bytes per connection per tick: rate x 10 / 1000. For example, 2000 B/s gives 20 bytes; a
        // rate below 100 gives 0, which is raised to 1.
        const std::size_t budget = std::max<std::size_t>(1, static_cast<std::size_t>(m_readRate) * kTickMs / 1000);
        std::vector<uint64_t> ids;
        // The ids are copied first, because ReadFrom can erase a connection from the map while
        // this loop runs.
        for (const auto& [id, c] : m_connections) ids.push_back(id);
        for (uint64_t id : ids) ReadFrom(id, budget);
    }

    // Reads up to limit bytes (SIZE_MAX: all there is) from a printer connection.
    void ReadFrom(uint64_t id, std::size_t limit)
    {
        auto it = m_connections.find(id);
        if (it == m_connections.end()) return;
        Connection& c = it->second;
        char buffer[65536];
        // left is lowered only for a real limit, so with SIZE_MAX the loop reads until recv
        // reports EAGAIN.
        std::size_t left = limit;
        while (left > 0) {
            const ssize_t n = ::recv(c.fd, buffer, std::min(sizeof buffer, left), 0);
            if (n > 0) {
                // One timestamp for the whole chunk; Feed gives it to every new byte in the chunk.
                const int64_t ns = NowNs();
                m_bytes += static_cast<uint64_t>(n);
                if (limit != SIZE_MAX) left -= static_cast<std::size_t>(n);
                std::string reply;
                std::vector<std::string> happened;
                c.stream.Feed(buffer, static_cast<std::size_t>(n), ns, reply, happened);
                if (!reply.empty()) Answer(c.fd, reply);
                for (const std::string& line : happened) Publish(line);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Only EAGAIN keeps the connection; 0 (peer closed) or any other error closes the fd
            // and erases it.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            ::close(c.fd);
            // Erasing destroys c, so the method returns at once.
            m_connections.erase(it);
            return;
        }
    }

    void Answer(int fd, const std::string& reply)
    {
        [[maybe_unused]] ssize_t r = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    int m_port;
    int m_eventsPort;
    long m_readRate;
    int m_receiveBuffer;
    std::string m_model;
    int m_listen = -1;
    int m_eventsListen = -1;
    int m_epoll = -1;
    int m_timer = -1;
    uint64_t m_nextId = 1;
    std::map<uint64_t, Connection> m_connections;
    std::vector<int> m_subscribers;
    long m_accepts = 0;
    uint64_t m_bytes = 0;
};

}  // namespace

PrinterStream::PrinterStream(std::string model) : m_model(std::move(model)) {}

void PrinterStream::Feed(const char* data, std::size_t size, int64_t ns, std::string& reply,
                         std::vector<std::string>& events)
{
    // The carried bytes are put in front of the new ones; at() maps an index in buf to its offset
    // in the whole stream.
    const std::size_t oldCarry = m_carry.size();
    std::string buf = m_carry;
    buf.append(data, size);
    const auto at = [&](std::size_t i) { return m_carryStart + i; };
    // A query needs three bytes from i; the marker's twelve are bounds-checked separately.
    for (std::size_t i = 0; i + 3 <= buf.size(); ++i) {
        // Offsets below m_queryDoneAt were already answered, so a query kept in the carry is not
        // answered a second time when it is scanned again.
        if (buf[i] == 0x1D && buf[i + 1] == 0x49 && at(i) >= m_queryDoneAt) {
            if (buf[i + 2] == 'C') {
                // For the default model this is "_VKM-G581" and a NUL, 10 bytes.
                reply += "_" + m_model + std::string(1, '\0');
                m_queryDoneAt = at(i + 3);
            } else if (buf[i + 2] == 'B') {
                reply += std::string(kPrintingFinishedAnswer, 'x');
                m_queryDoneAt = at(i + 3);
                events.push_back("E " + std::to_string(ns) + "\n");
            }
        }
        // The bounds check comes first, so compare and buf[i + 11] never reach past the end; the
        // DoneAt check stops a marker seen in an earlier scan from being reported twice.
        if (buf[i] == '@' && i + kMarkerSize <= buf.size() && at(i) >= m_markerDoneAt &&
            buf.compare(i, 3, kMarkerHead) == 0 && buf[i + kMarkerSize - 1] == '#') {
            const std::string digits = buf.substr(i + 3, 8);
            if (std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; })) {
                m_markerDoneAt = at(i + kMarkerSize);
                // The marker's first byte may have come with an earlier chunk.
                const int64_t first = i < oldCarry ? m_carryTimes[i] : ns;
                events.push_back("T " + std::to_string(std::strtoull(digits.c_str(), nullptr, 10)) + " " +
                                 std::to_string(first) + "\n");
            }
        }
    }
    // Keeps the last min(11, size) bytes. A marker that arrives as 5 bytes and then 7 is found at
    // i = 0 of the second scan, and its time comes from m_carryTimes[0].
    const std::size_t keep = std::min(kCarry, buf.size());
    const std::size_t from = buf.size() - keep;
    std::vector<int64_t> times;
    // Carried bytes keep their first arrival time; new bytes get ns.
    for (std::size_t i = from; i < buf.size(); ++i) times.push_back(i < oldCarry ? m_carryTimes[i] : ns);
    m_carryTimes.swap(times);
    m_carryStart = at(from);
    m_carry = buf.substr(from);
}

std::string JobMarker(uint64_t seq)
{
    char text[32];
    // Only eight digits fit, so seq wraps: 123456789 becomes "@VB23456789#".
    std::snprintf(text, sizeof text, "@VB%08llu#", static_cast<unsigned long long>(seq % 100000000ULL));
    return text;
}

int RunFakePrinter(const Args& args)
{
    Printer printer(args);
    // Returns 2 at the first name that Unused lists, before Run opens any socket.
    for (const std::string& name : args.Unused()) {
        std::fprintf(stderr, "printer: unknown option --%s\n", name.c_str());
        return 2;
    }
    return printer.Run();
}

bool PrinterEvents::Connect(int port)
{
    m_fd = ConnectBlocking(port);
    if (m_fd < 0) return false;
    Event hello;
    // Succeeds only if the first line, within 5 s, is the H hello.
    return Next(hello, 5000) && hello.kind == 'H';
}

PrinterEvents::~PrinterEvents()
{
    if (m_fd >= 0) ::close(m_fd);
}

bool PrinterEvents::Next(Event& event, int timeoutMs)
{
    const int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    for (;;) {
        // Lines already buffered are handed out before any poll or recv.
        const std::size_t eol = m_pending.find('\n');
        if (eol != std::string::npos) {
            const std::string line = m_pending.substr(0, eol);
            m_pending.erase(0, eol + 1);
            event = Event{};
            // An empty line is skipped, and the loop goes on to the next line or to more data.
            if (line.empty()) continue;
            event.kind = line[0];
            char* end = nullptr;
            // Parses the number after the kind letter; for T, end points past the sequence number,
            // so the next call reads the time. "T 42 1000" gives seq 42 and ns 1000.
            const unsigned long long a = std::strtoull(line.c_str() + 1, &end, 10);
            if (event.kind == 'T') {
                event.seq = a;
                event.ns = static_cast<int64_t>(std::strtoll(end, nullptr, 10));
            } else {
                event.ns = static_cast<int64_t>(a);
            }
            return true;
        }
        const int64_t left = deadline - NowNs();
        if (left <= 0 || m_fd < 0) return false;
        pollfd p{m_fd, POLLIN, 0};
        // The remaining time is rounded down to milliseconds plus 1, so the timeout is never 0
        // while time is left; a time-out or EINTR goes back to the deadline check.
        if (::poll(&p, 1, static_cast<int>(left / 1000000) + 1) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
        // 0 (the printer closed the events connection) or an error ends the wait with false.
        if (n <= 0) return false;
        m_pending.append(buffer, static_cast<std::size_t>(n));
    }
}

bool PrinterEvents::WaitFor(char kind, uint64_t seq, Event& event, int timeoutMs)
{
    const int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
    for (;;) {
        const int64_t left = deadline - NowNs();
        if (left <= 0) return false;
        // Each Next gets only what is left of this call's deadline, so events of other kinds
        // cannot stretch the wait.
        if (!Next(event, static_cast<int>(left / 1000000) + 1)) return false;
        // The wanted seq is reduced modulo 100000000 as in JobMarker, so seq 100000042 matches "T
        // 42".
        if (event.kind == kind && (kind != 'T' || event.seq == seq % 100000000ULL)) return true;
    }
}

}  // namespace load
