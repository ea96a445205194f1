/*
 * Implements the port waits and transfers with poll on the device descriptor plus the wake-up
 * descriptor when one is given (non-negative), timing every deadline against the steady clock in
 * milliseconds. Each loop recomputes the time left from a fixed end, so a retry after EINTR keeps
 * the original deadline. The wake-up descriptor counts as fired on readable data or any error
 * condition. Within this file only ClearWake reads it, so one firing ends every later wait until
 * it is cleared.
 */
#include "devices/ports/PortDeviceIo.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>

namespace portio {

namespace {

long long NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Error, hang-up and invalid states count as fired too, so a wake-up descriptor that has gone bad
// ends the wait instead of leaving it to run to its deadline.
bool WakeFired(const pollfd& p) { return (p.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) != 0; }

constexpr int kRefusedRetryMs = 10;
constexpr int kStaleWakeStepMs = 50;

}  // namespace

WaitResult WaitDevice(int fd, int wakeFd, short events, int ms)
{
    if (fd < 0) return WaitResult::Failed;
    pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
    // A negative wakeFd leaves only the device in the poll set.
    const nfds_t count = wakeFd >= 0 ? 2 : 1;
    const long long end = NowMs() + std::max(0, ms);
    for (;;) {
        // Example: with ms 500 and an interruption after 300, the retry polls for the remaining
        // 200; once the end has passed it polls with 0 and returns TimedOut if nothing is pending.
        const int left = static_cast<int>(std::max(0LL, end - NowMs()));
        const int r = ::poll(fds, count, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Failed;
        }
        if (r == 0) return WaitResult::TimedOut;
        // The wake-up is checked first, so when both descriptors fire the result is Woken rather
        // than Ready.
        if (count == 2 && WakeFired(fds[1])) return WaitResult::Woken;
        if (fds[0].revents & events) return WaitResult::Ready;
        if (fds[0].revents & POLLNVAL) return WaitResult::Failed;
        // The device reported none of the requested events and is not invalid, so it signalled
        // POLLERR or POLLHUP.
        return WaitResult::HungUp;
    }
}

bool WaitWake(int wakeFd, int ms)
{
    if (ms <= 0) ms = 0;
    // Without a wake-up descriptor this only sleeps and can never report a firing.
    if (wakeFd < 0) {
        ::usleep(static_cast<useconds_t>(ms) * 1000);
        return false;
    }
    pollfd p{wakeFd, POLLIN, 0};
    const long long end = NowMs() + ms;
    for (;;) {
        const int left = static_cast<int>(std::max(0LL, end - NowMs()));
        const int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        // True only when poll reports the descriptor; a timeout or a failure gives false.
        return r > 0;
    }
}

void ClearWake(int wakeFd)
{
    if (wakeFd < 0) return;
    uint64_t value = 0;
    // A single 8-byte read whose result is discarded.
    [[maybe_unused]] ssize_t n = ::read(wakeFd, &value, sizeof value);
}

int ReadSome(int fd, unsigned char* buffer, int length, int& err)
{
    err = 0;
    if (fd < 0 || !buffer || length <= 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(length));
        if (n >= 0) return static_cast<int>(n);
        if (errno == EINTR) continue;
        // No bytes waiting is returned as 0, the same count as end of file, so callers cannot tell
        // the two apart by the count alone.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        err = errno;
        return -1;
    }
}

int WriteUntil(int fd, int wakeFd, const unsigned char* data, int length, int deadlineMs,
               const std::atomic<bool>& open, int& err)
{
    err = 0;
    if (fd < 0 || !data || length <= 0) return 0;
    const long long end = NowMs() + std::max(0, deadlineMs);
    int written = 0;
    // Records that poll reported the device writable (or in error) since the last write that moved
    // any bytes.
    bool saidWritable = false;
    bool watchWake = wakeFd >= 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, static_cast<size_t>(length - written));
        if (n > 0) {
            written += static_cast<int>(n);
            saidWritable = false;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // Any errno other than EINTR or a refusal to block ends the transfer with err set.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            err = errno;
            break;
        }
        const long long left = end - NowMs();
        // Once open is false the transfer stops at the next refusal, whether or not a wake-up
        // fired.
        if (left <= 0 || !open) break;
        if (saidWritable) {
            // Writable by poll, yet refusing: wait a short step instead of spinning.
            if (WaitWake(watchWake ? wakeFd : -1, static_cast<int>(std::min<long long>(left, kRefusedRetryMs))) &&
                !open)
                break;
            // Once the step has passed, another write is tried, and poll is consulted again only
            // if that write is refused too.
            saidWritable = false;
            continue;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        // After a stale wake-up only the device is watched, in steps short enough to
        // notice a close soon.
        const int step = watchWake ? static_cast<int>(left) : static_cast<int>(std::min<long long>(left, kStaleWakeStepMs));
        // Example: with 3000 ms left after a stale wake-up, each poll lasts at most 50 ms, and the
        // loop rechecks open and the deadline between polls.
        const int r = ::poll(fds, watchWake ? 2 : 1, step);
        if (r < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (r == 0) {
            if (NowMs() >= end) break;  // the deadline passed
            continue;
        }
        if (watchWake && WakeFired(fds[1])) {
            if (!open) break;
            watchWake = false;  // a stale wake-up of an open port: only the device counts now
        }
        // POLLERR and POLLHUP also lead to another write, so the device's error comes back through
        // write's errno and ends the loop as a failure.
        if (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) saidWritable = true;
    }
    // A partial count is returned as it stands; err stays 0 after a deadline or a close, so
    // callers compare the count with length.
    return written;
}

}  // namespace portio
