/*
 * Plays a printer on a pseudo-terminal. The constructor opens a raw pty pair, keeps both ends and
 * starts a reader thread on the master. Run polls an eventfd for wakeups and, while reading is on,
 * the master. Each read is appended to m_received and m_pending, and the rules are matched against
 * m_pending to collect replies, which are written after the lock is released. m_lock guards the
 * rules, buffers and flags, and m_changed wakes WaitForData and WaitForBytes after each read. The
 * destructor and SetReading change state under the lock, then Wake the thread so a blocked poll
 * notices.
 */
#include "tests/support/PtyPrinter.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

PtyPrinter::PtyPrinter()
{
    int master = -1, slave = -1;
    char name[256] = {0};
    // If openpty fails the object stays closed (IsOpen is false) and no thread is started, so the
    // destructor has nothing to join.
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) return;
    // Raw mode on the slave passes bytes without echo or line translation.
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    m_master = master;
    m_slave = slave;
    m_slavePath = name;
    // The eventfd only interrupts Run's poll.
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    m_thread = std::thread([this] { Run(); });
}

PtyPrinter::~PtyPrinter()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    // Waking after m_stop is set makes Run's poll return at once instead of after its 1 s timeout.
    Wake();
    // The join comes before the closes so Run never polls a closed descriptor.
    if (m_thread.joinable()) m_thread.join();
    if (m_master >= 0) ::close(m_master);
    if (m_slave >= 0) ::close(m_slave);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void PtyPrinter::Wake()
{
    const uint64_t one = 1;
    // One 8-byte write to the eventfd makes it readable and wakes poll; without an eventfd, Run
    // still sees changes through its 1 s timeout.
    if (m_wakeFd >= 0) [[maybe_unused]] ssize_t n = ::write(m_wakeFd, &one, sizeof one);
}

void PtyPrinter::AddRule(const std::string& request, const std::string& reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_rules.push_back({request, reply});
}

// Retries partial writes and waits up to 50 ms at a time for room on EAGAIN. It returns false on
// any other error, or once 5 s have passed.
bool PtyPrinter::Send(const std::string& bytes)
{
    size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (sent < bytes.size()) {
        const ssize_t n = ::write(m_master, bytes.data() + sent, bytes.size() - sent);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{m_master, POLLOUT, 0};
        ::poll(&p, 1, 50);
    }
    return true;
}

// With reading off, Run polls only the wake descriptor, so the port's bytes pile up in the
// terminal.
void PtyPrinter::SetReading(bool reading)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reading = reading;
    }
    Wake();
}

// The slave is made nonblocking so a full terminal returns EAGAIN instead of blocking; the
// original flags are restored before returning the byte count.
size_t PtyPrinter::Fill()
{
    const int flags = ::fcntl(m_slave, F_GETFL);
    ::fcntl(m_slave, F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, 'F');
    size_t total = 0;
    for (;;) {
        const ssize_t n = ::write(m_slave, block.data(), block.size());
        if (n > 0) {
            total += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) break;
        // The terminal moves its buffered bytes on in the background and takes more
        // afterwards; it is full once it stays unwritable for a while.
        pollfd p{m_slave, POLLOUT, 0};
        // Stops once the slave has stayed unwritable for 200 ms, or when poll fails.
        if (::poll(&p, 1, 200) <= 0) break;
    }
    ::fcntl(m_slave, F_SETFL, flags);
    return total;
}

std::string PtyPrinter::Received() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

void PtyPrinter::ClearReceived()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_received.clear();
    // Pending is cleared too, so a request half seen earlier cannot complete with later bytes.
    m_pending.clear();
}

bool PtyPrinter::WaitForData(const std::string& bytes, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.find(bytes) != std::string::npos; });
}

bool PtyPrinter::WaitForBytes(size_t count, int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_received.size() >= count; });
}

void PtyPrinter::Run()
{
    char buf[4096];
    for (;;) {
        bool reading;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stop) return;
            reading = m_reading;
        }
        pollfd fds[2] = {{m_wakeFd, POLLIN, 0}, {m_master, POLLIN, 0}};
        // With reading off only the wake descriptor is polled (count 1); the 1 s timeout lets
        // m_stop be seen even without a wake.
        const int r = ::poll(fds, reading ? 2 : 1, 1000);
        if (r < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            uint64_t v;
            // Draining the counter keeps the eventfd from staying readable and spinning the loop.
            [[maybe_unused]] ssize_t n = ::read(m_wakeFd, &v, sizeof v);
        }
        if (!reading || !(fds[1].revents & POLLIN)) continue;
        const ssize_t n = ::read(m_master, buf, sizeof buf);
        if (n <= 0) continue;
        std::vector<std::string> replies;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_received.append(buf, static_cast<size_t>(n));
            m_pending.append(buf, static_cast<size_t>(n));
            // Each pass takes the rule whose request occurs earliest in m_pending, with the
            // earlier-added rule winning ties, and drops everything through that match. Pending
            // "XABY" with rules "AB" and "Y" gives the "AB" reply, leaves "Y", then gives the "Y"
            // reply and leaves it empty.
            for (;;) {
                size_t best = std::string::npos;
                const Rule* match = nullptr;
                for (const Rule& rule : m_rules) {
                    const size_t at = m_pending.find(rule.request);
                    if (at < best) {
                        best = at;
                        match = &rule;
                    }
                }
                if (!match) break;
                replies.push_back(match->reply);
                m_pending.erase(0, best + match->request.size());
            }
            m_changed.notify_all();
        }
        // Replies go out after the lock is dropped, because Send can wait up to 5 s, which would
        // stall waiters and AddRule.
        for (const std::string& reply : replies) Send(reply);
    }
}
