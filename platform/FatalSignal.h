#pragma once
// Last-chance handling of the signals that mean the process has failed: SIGSEGV,
// SIGBUS, SIGFPE, SIGILL and SIGABRT.
//
// The handler runs once. It is called on the faulting thread; when it returns the
// process ends with _exit(exitCode) without running any at-exit step. A fault inside
// the handler on the same thread ends the process at once with the same code (no
// loop); another thread that faults meanwhile waits for the first one to finish.
//
// Stacks: the installing thread gets a large alternate signal stack, so even a stack
// overflow there reaches the handler. An alternate stack cannot be given to threads
// that are already running, and new threads do not inherit it; on those threads the
// handler runs on the thread's own stack, so handlers must keep their frames small
// (fixed buffers of a few hundred bytes). A stack overflow on such a thread ends the
// process with the kernel's default action.

#include <signal.h>

namespace platform {

using FatalSignalHandler = void (*)(int signo, siginfo_t* info, void* context);

// Installs the handler for the five signals (replacing any earlier one, a sanitizer's
// included) and the alternate stack of the calling thread. Calling it again replaces
// the handler and keeps the stack. False when a signal action could not be set.
bool InstallFatalSignalHandler(FatalSignalHandler handler, int exitCode);

// "SIGSEGV", "SIGBUS", ... for the handled signals, "signal" for any other.
// Async-signal-safe.
const char* FatalSignalName(int signo);

}  // namespace platform
