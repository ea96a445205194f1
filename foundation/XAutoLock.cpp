/*
 * Takes the mutex for one scope and releases it only if the wait succeeded.
 */
#include "foundation/XAutoLock.h"

XAutoLock::XAutoLock(HANDLE mutex, DWORD milliseconds)
    : m_mutex(mutex), m_locked(mutex != 0 && WaitForSingleObject(mutex, milliseconds) == WAIT_OBJECT_0) {}

XAutoLock::~XAutoLock() {
    if (m_locked) ReleaseMutex(m_mutex);
}
