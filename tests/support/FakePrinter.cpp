/*
 * Runs a loopback TCP server on its own thread that records what clients send and answers by
 * scripted rules. The constructor opens the listener and starts Run, which loops over poll on the
 * wake eventfd, the listener and each connection: it runs queued commands, accepts, reads into
 * m_received and each connection's pending bytes, and lets Answer send replies. One mutex guards
 * the state; Run holds it except while polling or pausing between reply parts. New bytes, accepts,
 * removed connections and finished commands are signalled on m_changed, which the waits and
 * RunOnThread sleep on. Setters take effect at Run's next loop, which Wake starts early.
 */
#include "tests/support/FakePrinter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

// Descriptors polled by Run must not block it; a failed F_GETFL leaves the flags as they are.
void SetNonBlocking(int fd)
{
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

struct FakePrinter::Command {
    std::function<void()> run;
    bool done = false;
};

FakePrinter::FakePrinter(int receiveBuffer) : m_receiveBuffer(receiveBuffer)
{
    // Non-blocking so Run can drain the counter until it is empty without blocking.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    OpenListener();
    m_thread = std::thread([this] { Run(); });
}

FakePrinter::~FakePrinter()
{
    {
        // m_stop is set under the lock so Run, which checks it right after retaking the lock, sees
        // it before its next poll.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    Wake();
    // Descriptors are closed only after the thread has ended, so none is closed while Run still
    // polls or reads it.
    if (m_thread.joinable()) m_thread.join();
    for (auto& c : m_connections)
        if (c.fd >= 0) ::close(c.fd);
    if (m_listenFd >= 0) ::close(m_listenFd);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

bool FakePrinter::OpenListener()
{
    // On the first call m_port is 0 and the kernel picks a free port; ResumeListening calls this
    // again with the port kept, so it binds the same one.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Set on the listening socket before listen, so sockets accepted from it inherit the smaller
    // receive buffer.
    if (m_receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &m_receiveBuffer, sizeof m_receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Reads back the port the kernel chose when m_port was 0.
    m_port = ntohs(addr.sin_port);
    SetNonBlocking(fd);
    m_listenFd = fd;
    return true;
}

bool FakePrinter::IsListening() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_listenFd >= 0;
}

std::string FakePrinter::Address() const { return Host() + ":" + std::to_string(m_port); }

void FakePrinter::Wake()
{
    if (m_wakeFd < 0) return;
    uint64_t one = 1;
    // Any write makes the eventfd readable and so ends Run's poll early; the result is ignored
    // because a failed write only delays the wake to the poll's 100 ms time-out.
    [[maybe_unused]] ssize_t r = ::write(m_wakeFd, &one, sizeof one);
}

void FakePrinter::AddRule(const std::string& request, const std::string& reply)
{
    AddRule(Rule{request, {reply}, 0, false});
}

void FakePrinter::AddRule(const Rule& rule)
{
    // An empty request would be found at offset 0 of every pending buffer, so such a rule is
    // dropped.
    if (rule.request.empty()) return;
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules.push_back(rule);
}

void FakePrinter::ClearRules()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules.clear();
    // Pending bytes were kept only to be matched by the old rules, so they go with them.
    for (auto& c : m_connections) c.pending.clear();
}

void FakePrinter::SetDefaultReply(const std::string& reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_defaultReply = reply;
}

void FakePrinter::SetSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_silent = silent;
}

void FakePrinter::SetReading(bool reading)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reading = reading;
        // Switching reading back on also lifts any budget left by StopReadingAfter.
        if (reading) m_readBudget = static_cast<std::size_t>(-1);
    }
    Wake();
}

void FakePrinter::StopReadingAfter(std::size_t count)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_readBudget = count;
        // A count of 0 stops reading at once instead of waiting for a read that would never take
        // place.
        if (count == 0) m_reading = false;
    }
    Wake();
}

void FakePrinter::CloseNextConnections(int count)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_closeNext = std::max(0, count);
}

// Runs fn on the printer's thread and waits (bounded) until it ran.
bool FakePrinter::RunOnThread(const std::function<void()>& fn)
{
    // The command lives on this stack frame and only its address is queued, so it must leave the
    // queue before this function returns.
    Command command;
    command.run = fn;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stop) return false;
        m_commands.push_back(&command);
    }
    Wake();
    std::unique_lock<std::mutex> guard(m_lock);
    // Run sets done and notifies after running the command; the time-out keeps a caller from
    // hanging when the thread is busy for long.
    bool ran = m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return command.done; });
    // On time-out the command is taken out of the queue so Run never calls it after this frame is
    // gone.
    if (!ran) m_commands.erase(std::remove(m_commands.begin(), m_commands.end(), &command), m_commands.end());
    return ran;
}

bool FakePrinter::Send(const std::string& bytes)
{
    bool sent = false;
    RunOnThread([&] {
        if (m_connections.empty()) return;
        // The newest connection is the last one in m_connections, since AcceptOne appends.
        SendAllTo(m_connections.back().fd, bytes);
        sent = true;
    });
    return sent;
}

void FakePrinter::CloseConnections()
{
    RunOnThread([this] { CloseAll(false); });
}

void FakePrinter::ResetConnections()
{
    RunOnThread([this] { CloseAll(true); });
}

void FakePrinter::StopListening()
{
    RunOnThread([this] {
        if (m_listenFd >= 0) ::close(m_listenFd);
        m_listenFd = -1;
    });
}

bool FakePrinter::ResumeListening()
{
    bool ok = false;
    // Already listening counts as success; otherwise a new listener is opened on the kept port.
    RunOnThread([&] { ok = m_listenFd >= 0 || OpenListener(); });
    return ok;
}

void FakePrinter::CloseAll(bool reset)
{
    for (auto& c : m_connections) {
        if (c.fd < 0) continue;
        if (reset) {
            // Linger on with a zero time-out makes close send RST and drop unsent data; the other
            // branch sends FIN first.
            linger l{1, 0};
            ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
            ::shutdown(c.fd, SHUT_RDWR);
        }
        ::close(c.fd);
    }
    m_connections.clear();
}

std::string FakePrinter::Received() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

std::size_t FakePrinter::ReceivedCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received.size();
}

void FakePrinter::ClearReceived()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_received.clear();
}

std::string FakePrinter::ReceivedWithoutNulls() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::string out;
    out.reserve(m_received.size());
    for (char c : m_received)
        if (c != '\0') out.push_back(c);
    return out;
}

std::size_t FakePrinter::NullCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<std::size_t>(std::count(m_received.begin(), m_received.end(), '\0'));
}

int FakePrinter::AcceptCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_accepts;
}

int FakePrinter::OpenConnectionCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_connections.size());
}

// Runs pred under m_lock and rechecks it on each m_changed notification until it holds or
// timeoutMs passes.
template <class Pred>
bool FakePrinter::WaitFor(int timeoutMs, Pred pred) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), pred);
}

bool FakePrinter::WaitForBytes(std::size_t count, int timeoutMs) const
{
    return WaitFor(timeoutMs, [&] { return m_received.size() >= count; });
}

bool FakePrinter::WaitForNonNullBytes(std::size_t count, int timeoutMs) const
{
    return WaitFor(timeoutMs, [&] {
        // Counts non-zero bytes as total minus zero bytes, rescanning all received data at each
        // wake.
        return m_received.size() - static_cast<std::size_t>(std::count(m_received.begin(), m_received.end(), '\0')) >=
               count;
    });
}

bool FakePrinter::WaitForAccepts(int count, int timeoutMs) const
{
    return WaitFor(timeoutMs, [&] { return m_accepts >= count; });
}

bool FakePrinter::WaitForOpenConnections(int count, int timeoutMs) const
{
    // Waits for exactly count open connections, so it also serves to wait until connections have
    // closed.
    return WaitFor(timeoutMs, [&] { return static_cast<int>(m_connections.size()) == count; });
}

bool FakePrinter::WaitForData(const std::string& bytes, int timeoutMs) const
{
    return WaitFor(timeoutMs, [&] { return m_received.find(bytes) != std::string::npos; });
}

void FakePrinter::SendAllTo(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    // A peer that never reads can stall the send for at most two seconds, after which the rest of
    // the bytes is dropped.
    auto deadline = Clock::now() + std::chrono::seconds(2);
    while (done < bytes.size() && Clock::now() < deadline) {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; the error ends the loop instead.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            // A full send buffer is waited on for up to 50 ms before trying again; other errors
            // return at once.
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        return;
    }
}

void FakePrinter::AcceptOne()
{
    for (;;) {
        // Loops until accept fails, which on the non-blocking listener means the backlog is empty.
        int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;
        // Counted before the close-at-once check, so closed connections still show in AcceptCount.
        ++m_accepts;
        if (m_closeNext > 0) {
            --m_closeNext;
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            continue;
        }
        m_connections.push_back(Connection{fd, {}});
    }
}

void FakePrinter::ReadFrom(Connection& c, std::unique_lock<std::mutex>& lock)
{
    char buffer[65536];
    for (;;) {
        if (!m_reading) return;
        // With no limit the budget is the largest size_t and want is the buffer size; with a
        // budget of 10, at most 10 bytes are read and reading stops once they are in.
        const std::size_t want = std::min(sizeof buffer, m_readBudget);
        ssize_t n = ::recv(c.fd, buffer, want, MSG_DONTWAIT);
        if (n > 0) {
            // The budget is shared by all connections and only counted down when a limit is set.
            if (m_readBudget != static_cast<std::size_t>(-1)) {
                m_readBudget -= static_cast<std::size_t>(n);
                if (m_readBudget == 0) m_reading = false;
            }
            m_received.append(buffer, static_cast<std::size_t>(n));
            c.pending.append(buffer, static_cast<std::size_t>(n));
            // A chunk of only 0x00 bytes gets no default reply in Answer.
            bool hasData = std::any_of(buffer, buffer + n, [](char ch) { return ch != '\0'; });
            m_changed.notify_all();
            Answer(c, hasData, lock);
            // Stops reading this connection once its descriptor has been closed.
            if (c.fd < 0) return;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        // Closed by the client, or broken.
        ::close(c.fd);
        c.fd = -1;
        return;
    }
}

void FakePrinter::Answer(Connection& c, bool chunkHasData, std::unique_lock<std::mutex>& lock)
{
    // Silent mode records the bytes but drops them from pending, so they can never match a rule
    // later.
    if (m_silent) {
        c.pending.clear();
        return;
    }
    bool matched = false;
    for (;;) {
        std::size_t best = std::string::npos;
        std::size_t bestRule = 0;
        for (std::size_t i = 0; i < m_rules.size(); ++i) {
            std::size_t at = c.pending.find(m_rules[i].request);
            // Picks the earliest match in pending; on equal offsets the rule added first wins,
            // since only a smaller offset replaces it.
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                bestRule = i;
            }
        }
        if (best == std::string::npos) break;
        matched = true;
        // Copied so erasing a once rule, or rule changes by other threads while the lock is
        // released below, leave the reply being sent intact.
        Rule rule = m_rules[bestRule];
        if (rule.once) m_rules.erase(m_rules.begin() + static_cast<std::ptrdiff_t>(bestRule));
        // Consumes everything up to the end of the match: with pending "AB" + request + "XY", only
        // "XY" stays for later matches.
        c.pending.erase(0, best + rule.request.size());
        int fd = c.fd;
        for (std::size_t part = 0; part < rule.reply.size(); ++part) {
            if (part > 0 && rule.gapMs > 0) {
                // The lock is released during the pause so tests can read state and change
                // settings meanwhile.
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::milliseconds(rule.gapMs));
                lock.lock();
            }
            SendAllTo(fd, rule.reply[part]);
        }
    }
    // The default reply goes only when no rule matched any bytes of this chunk and the chunk held
    // a non-zero byte; pending is then emptied.
    if (!matched && chunkHasData && !m_defaultReply.empty()) {
        SendAllTo(c.fd, m_defaultReply);
        c.pending.clear();
    }
}

void FakePrinter::Run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_stop) {
        // Commands first: they may close descriptors.
        if (!m_commands.empty()) {
            std::vector<Command*> now;
            // Swapped out so commands queued while these run wait for the next loop.
            now.swap(m_commands);
            for (Command* command : now) {
                command->run();
                command->done = true;
            }
            m_changed.notify_all();
        }

        std::vector<pollfd> fds;
        fds.push_back(pollfd{m_wakeFd, POLLIN, 0});
        if (m_listenFd >= 0) fds.push_back(pollfd{m_listenFd, POLLIN, 0});
        std::size_t firstConnection = fds.size();
        // With reading off, connections are polled with no events, so the loop does not spin on
        // data it will not read; their bytes stay in the socket.
        for (auto& c : m_connections) fds.push_back(pollfd{c.fd, static_cast<short>(m_reading ? POLLIN : 0), 0});

        lock.unlock();
        ::poll(fds.data(), fds.size(), 100);
        uint64_t value;
        // Drains the eventfd so the next poll does not return at once for the same wake.
        while (::read(m_wakeFd, &value, sizeof value) > 0) {
        }
        lock.lock();
        if (m_stop) break;

        const int acceptsBefore = m_accepts;
        // firstConnection is 2 only when the listener was put into fds at index 1.
        if (m_listenFd >= 0 && firstConnection == 2 && (fds[1].revents & POLLIN)) AcceptOne();
        if (m_reading) {
            // The list may have grown by the accepts; only the polled ones are read.
            for (std::size_t i = firstConnection; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                for (auto& c : m_connections)
                    if (c.fd == fds[i].fd) {
                        // Connections are found by descriptor, because AcceptOne may have appended
                        // to the vector and moved its entries.
                        ReadFrom(c, lock);
                        break;
                    }
            }
        }
        std::size_t before = m_connections.size();
        m_connections.erase(std::remove_if(m_connections.begin(), m_connections.end(),
                                           [](const Connection& c) { return c.fd < 0; }),
                            m_connections.end());
        // Waiters are told about removed connections and new accepts here; received bytes are
        // signalled in ReadFrom.
        if (before != m_connections.size() || m_accepts != acceptsBefore) m_changed.notify_all();
    }
    // Commands that came too late are released as done so no caller waits for them.
    for (Command* command : m_commands) command->done = true;
    // Marking these done lets RunOnThread callers return at once; RunOnThread refuses new commands
    // after m_stop is set.
    m_commands.clear();
    m_changed.notify_all();
}
