/*
 * Tests InstallFatalSignalHandler by forking a child per case that installs a handler and then
 * faults. The handler writes the signal number as one byte to a pipe. The parent collects those
 * bytes until end of file and checks that the child exited with kExitCode. This covers each fatal
 * signal, a fault on another thread, a stack overflow, a fault or hang inside the handler, and the
 * default behaviour without an install.
 */
#include "platform/FatalSignal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace {

constexpr int kExitCode = 7;
int g_reportFd = -1;
// Never set by the shown code, so Recurse keeps going until the stack overflows; reading the
// volatile flag gives each call an exit the compiler must keep.
volatile bool g_stopRecursion = false;

// The sanitizers would report these faults themselves before the signal is raised.
__attribute__((no_sanitize("address", "undefined"), noinline)) void NullWrite() {
    // A volatile pointer that is itself volatile keeps the compiler from proving the store is to
    // null and dropping it.
    volatile int* volatile target = nullptr;
    *target = 1;
}

__attribute__((no_sanitize("address", "undefined"), noinline)) int Recurse(int depth) {
    // 16 KiB per frame reaches the stack limit within few calls; the write keeps the frame from
    // being optimised away.
    volatile char frame[16 * 1024];
    frame[0] = static_cast<char>(depth);
    if (g_stopRecursion) return frame[0];
    return Recurse(depth + 1) + frame[0];
}

// Only write is used, which is safe to call from a signal handler; the (void)! silences the
// unused-result warning.
void ReportSignal(int signo, siginfo_t*, void*) {
    const char byte = static_cast<char>(signo);
    (void)!write(g_reportFd, &byte, 1);
}

void ReportThenFault(int signo, siginfo_t* info, void* context) {
    ReportSignal(signo, info, context);
    NullWrite();
}

struct ChildResult {
    int status = 0;
    std::string report;  // one byte per handler call: the signal number
};

// Runs fault() in a child process that installed handler first (when given).
ChildResult RunChild(platform::FatalSignalHandler handler, void (*fault)()) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        g_reportFd = fds[1];
        // A zero core limit keeps the crashing child from writing a core file.
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        // Exit 90 means the install failed and 91 means the fault returned; neither equals
        // kExitCode, so both fail the checks.
        if (handler && !platform::InstallFatalSignalHandler(handler, kExitCode)) _exit(90);
        fault();
        _exit(91);
    }
    // The parent must close its write end, or the read loop would never see end of file after the
    // child exits.
    close(fds[1]);
    ChildResult result;
    char buffer[64];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) result.report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    EXPECT_EQ(waitpid(pid, &result.status, 0), pid);
    return result;
}

struct FaultCase {
    const char* name;
    void (*fault)();
    int signo;
};

const FaultCase kFaults[] = {
    {"null write", NullWrite, SIGSEGV},
    {"abort", [] { abort(); }, SIGABRT},
    {"illegal instruction", [] { __builtin_trap(); }, SIGILL},
    {"bus error", [] { raise(SIGBUS); }, SIGBUS},
    {"arithmetic error", [] { raise(SIGFPE); }, SIGFPE},
    {"null write on another thread", [] { std::thread(NullWrite).join(); }, SIGSEGV},
    {"stack overflow on the installing thread", [] { Recurse(0); }, SIGSEGV},
};

TEST(FatalSignal, HandlerRunsOnceThenProcessEndsWithTheExitCode) {
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.name);
        // The report must be exactly one byte, so a handler that ran twice or not at all fails the
        // case.
        ChildResult r = RunChild(ReportSignal, c.fault);
        ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
        EXPECT_EQ(WEXITSTATUS(r.status), kExitCode);
        EXPECT_EQ(r.report, std::string(1, static_cast<char>(c.signo)));
    }
}

TEST(FatalSignal, FaultInsideTheHandlerEndsAtOnceWithoutLooping) {
    // The second fault, raised inside the handler, must not run the handler again: one byte and
    // still kExitCode.
    ChildResult r = RunChild(ReportThenFault, NullWrite);
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), kExitCode);
    EXPECT_EQ(r.report, std::string(1, static_cast<char>(SIGSEGV)));
}

// A report that never finishes (its stack walk waiting on a lock the stopped thread
// held, say) still ends the process with the exit code.
TEST(FatalSignal, AReportThatHangsStillEndsTheProcess) {
    // The handler never returns, so the exit code here must come from outside the handler's own
    // flow.
    ChildResult r = RunChild(
        [](int signo, siginfo_t* info, void* context) {
            ReportSignal(signo, info, context);
            for (;;) pause();
        },
        NullWrite);
    ASSERT_TRUE(WIFEXITED(r.status)) << "status " << r.status;
    EXPECT_EQ(WEXITSTATUS(r.status), kExitCode);
    EXPECT_EQ(r.report, std::string(1, static_cast<char>(SIGSEGV)));
}

TEST(FatalSignal, WithoutInstallTheFaultIsNotHandled) {
    ChildResult r = RunChild(nullptr, [] { abort(); });
    // Without the handler, abort ends the child by the signal, not with kExitCode, and nothing is
    // reported.
    EXPECT_FALSE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == kExitCode);
    EXPECT_EQ(r.report, "");
}

TEST(FatalSignal, Names) {
    const struct {
        int signo;
        const char* name;
    } kNames[] = {{SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"}, {SIGFPE, "SIGFPE"},
                  {SIGILL, "SIGILL"},   {SIGABRT, "SIGABRT"}, {SIGTERM, "signal"}};
    for (const auto& n : kNames) EXPECT_STREQ(platform::FatalSignalName(n.signo), n.name);
}

}  // namespace
