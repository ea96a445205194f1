#pragma once
// Scoped lock on a mutex handle with the system's 10 000 ms wait limit. A wait that
// runs out leaves the lock untaken: callers test IsLocked() and fail the operation
// rather than go on unguarded.

#include "platform/Sync.h"

class XAutoLock {
public:
    explicit XAutoLock(HANDLE mutex, DWORD milliseconds = LOCK_WAIT_MS);
    ~XAutoLock();
    XAutoLock(const XAutoLock&) = delete;
    XAutoLock& operator=(const XAutoLock&) = delete;

    bool IsLocked() const { return m_locked; }
    explicit operator bool() const { return m_locked; }

private:
    HANDLE m_mutex;
    bool m_locked;
};
