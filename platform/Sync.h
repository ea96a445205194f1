#pragma once
// Mutexes and events named by handles, with timed waits. Mutexes are recursive for
// the thread that holds them, like the ones the system was designed around.

#include "platform/WinTypes.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// The system's limit for every lock wait.
constexpr DWORD LOCK_WAIT_MS = 10000;

HANDLE CreateMutexA();                                     // unnamed, not owned
HANDLE CreateEventA(bool manualReset, bool initialState);  // unnamed
BOOL ReleaseMutex(HANDLE mutex);                           // FALSE unless the caller owns it
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
BOOL CloseHandle(HANDLE handle);  // waiters on a closed handle get WAIT_FAILED
// Waits for a mutex (takes it) or an event (an auto-reset event is reset by the wait).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
