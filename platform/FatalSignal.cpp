#include "platform/FatalSignal.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
// Room for the unwinder and the dump writer even under the sanitizers.
constexpr size_t kAltStackSize = 256 * 1024;

std::atomic<FatalSignalHandler> g_handler{nullptr};
std::atomic<int> g_exitCode{0};
// Thread id of the thread that is running the handler; 0 while none is.
std::atomic<long> g_owner{0};
void* g_altStack = nullptr;

long CurrentThreadId() { return syscall(SYS_gettid); }

// How long the report of a fatal signal may take.
constexpr unsigned kReportLimitSeconds = 5;

void OnReportTimeLimit(int) { _exit(g_exitCode.load()); }

void OnFatalSignal(int signo, siginfo_t* info, void* context) {
    const long self = CurrentThreadId();
    long expected = 0;
    if (!g_owner.compare_exchange_strong(expected, self)) {
        // The handler itself failed: stop here rather than fault again and again.
        if (expected == self) _exit(g_exitCode.load());
        // Another thread is writing its report; it ends the process when done. Should it
        // never finish, give up after half a minute instead of hanging for ever.
        for (int i = 0; i < 300; ++i) {
            struct timespec pause = {0, 100 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        _exit(g_exitCode.load());
    }
    // The report walks the stack, which needs the loader's lock; a thread stopped while
    // it held that lock would keep the report, and the process, waiting for ever. The
    // process ends after a bound instead, with what the report wrote so far.
    struct sigaction limit = {};
    limit.sa_handler = OnReportTimeLimit;
    sigemptyset(&limit.sa_mask);
    sigaction(SIGALRM, &limit, nullptr);
    alarm(kReportLimitSeconds);
    FatalSignalHandler handler = g_handler.load();
    if (handler) handler(signo, info, context);
    _exit(g_exitCode.load());
}

bool InstallAltStack() {
    if (!g_altStack) {
        void* mem = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                         -1, 0);
        if (mem == MAP_FAILED) return false;
        g_altStack = mem;
    }
    stack_t st = {};
    st.ss_sp = g_altStack;
    st.ss_size = kAltStackSize;
    st.ss_flags = 0;
    return sigaltstack(&st, nullptr) == 0;
}

}  // namespace

bool InstallFatalSignalHandler(FatalSignalHandler handler, int exitCode) {
    g_handler.store(handler);
    g_exitCode.store(exitCode);
    // Without an alternate stack the handler still runs for every fault but a stack
    // overflow, so a failure here is not a reason to give up.
    InstallAltStack();

    struct sigaction action = {};
    action.sa_sigaction = OnFatalSignal;
    // SA_NODEFER lets a fault inside the handler reach the re-entry check above instead
    // of the kernel's default action.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int signo : kSignals) {
        if (sigaction(signo, &action, nullptr) != 0) ok = false;
    }
    return ok;
}

const char* FatalSignalName(int signo) {
    switch (signo) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGFPE: return "SIGFPE";
        case SIGILL: return "SIGILL";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

}  // namespace platform
