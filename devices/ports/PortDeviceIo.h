#pragma once
// Waits and non-blocking transfers on a port's device descriptor, shared by the serial
// and parallel ports. Every wait also watches the port's wake-up descriptor
// (CPortInterface::GetWakeFd), so a stop or a close ends it at once.

#include <atomic>

namespace portio {

enum class WaitResult {
    Ready,     // the device has bytes (or takes bytes)
    Woken,     // the wake-up descriptor fired: the read thread stops or the port closes
    TimedOut,  // nothing within the time
    HungUp,    // the device hung up or reports an error condition
    Failed,    // the wait itself failed
};

// Waits up to ms for the device (events POLLIN or POLLOUT) or the wake-up descriptor.
WaitResult WaitDevice(int fd, int wakeFd, short events, int ms);

// Waits up to ms on the wake-up descriptor alone; true when it fired.
bool WaitWake(int wakeFd, int ms);

// Empties the wake-up descriptor (a port that opens again starts quiet).
void ClearWake(int wakeFd);

// One non-blocking read: the bytes read, 0 when none are waiting, -1 on an error
// (err holds errno; a hung-up device gives EIO).
int ReadSome(int fd, unsigned char* buffer, int length, int& err);

// Writes without blocking until every byte went out, deadlineMs passed, the port
// closed (open false with the wake-up descriptor fired) or the device failed. The
// bytes written; err is errno of a failure, 0 otherwise (also after a deadline).
// Devices that report themselves writable and still refuse bytes are retried in
// 10 ms steps, so no descriptor makes this spin.
int WriteUntil(int fd, int wakeFd, const unsigned char* data, int length, int deadlineMs,
               const std::atomic<bool>& open, int& err);

}  // namespace portio
