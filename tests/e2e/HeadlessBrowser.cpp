#include "tests/e2e/HeadlessBrowser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

extern char** environ;

namespace {

// Generous: under the sanitizers on a loaded machine a browser start alone can take
// many seconds. A page that holds its load until its script is done ends far sooner.
constexpr std::chrono::seconds kDumpDeadline{40};

}  // namespace

bool ChromiumInstalled() { return ::access(kChromium, X_OK) == 0; }

std::string DumpDom(const std::string& pageUrl, const std::string& profileDir, const std::string& errorFile,
                    const std::string& home) {
    std::vector<std::string> args = {
        kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--user-data-dir=" + profileDir,
        // Nothing but the page's own requests to 127.0.0.1 leaves the browser.
        "--disable-background-networking", "--disable-component-update", "--no-first-run", "--disable-sync",
        "--disable-default-apps", "--no-default-browser-check", "--no-proxy-server", "--disable-domain-reliability",
        "--disable-client-side-phishing-detection", "--disable-breakpad", "--metrics-recording-only",
        "--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication",
        "--dump-dom", pageUrl};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Everything the child needs is built here: after fork only async-signal-safe
    // calls are made, since other threads of the test may hold locks.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!home.empty() && entry.rfind("HOME=", 0) == 0) continue;
        env.push_back(entry);
    }
    if (!home.empty()) env.push_back("HOME=" + home);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* errors = errorFile.c_str();

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return "";
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return "";
    }
    if (pid == 0) {
        ::dup2(out[1], 1);
        const int err = ::open(errors, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err >= 0) ::dup2(err, 2);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string dom;
    const auto deadline = std::chrono::steady_clock::now() + kDumpDeadline;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            dom.clear();
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        dom.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    ::kill(pid, SIGKILL);  // harmless when it has ended already
    int status = 0;
    ::waitpid(pid, &status, 0);
    return dom;
}
