/*
 * Runs the print server as a child process out of a program folder. InstallProgram copies the
 * built program in once. Start forks and execs it with output sent to a numbered file. Running
 * reaps with WNOHANG and keeps the status, and every wait polls it, so a child that ended stops
 * the wait at once. m_reaped stops any signal or wait on a pid already reaped, and the destructor
 * kills and reaps a child that is still running.
 */
#include "tests/e2e/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/e2e/LoopbackClient.h"
#include "tests/support/HttpTestClient.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

void ServerProcess::InstallProgram(const std::string& folder) {
    const std::filesystem::path target = std::filesystem::path(folder) / "VorelServer";
    // The first copy is reused by later Starts in the same folder; copy_file by default throws on
    // an existing target.
    if (std::filesystem::exists(target)) return;
    std::filesystem::copy_file(VORELSERVER_PATH, target);
    // Owner gets all rights and the group gets read and execute, which is enough for execve.
    std::filesystem::permissions(target, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec);
}

ServerProcess::ServerProcess(std::string folder) : m_folder(std::move(folder)) {}

ServerProcess::~ServerProcess() {
    if (m_pid > 0 && !m_reaped) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

bool ServerProcess::Start(const Options& options) {
    InstallProgram(m_folder);
    // Shared by all instances, so every start gets its own file: the first is output-1.txt, the
    // next output-2.txt.
    static int counter = 0;
    m_outputFile = m_folder + "/output-" + std::to_string(++counter) + ".txt";
    const std::string program = m_folder + "/VorelServer";
    // Everything the child needs is built here: after fork only async-signal-safe
    // calls are made, since other threads of this process may hold locks.
    std::vector<std::string> env;
    // Display and platform variables are dropped, so the child can reach no real display. Its Qt
    // platform comes only from options, and an empty qtPlatform leaves none set.
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    if (!options.qtPlatform.empty()) env.push_back("QT_QPA_PLATFORM=" + options.qtPlatform);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const char* outputFile = m_outputFile.c_str();

    const pid_t pid = ::fork();
    // A failed fork leaves m_pid and m_reaped as they were.
    if (pid < 0) return false;
    if (pid == 0) {
        // If the file cannot be opened, the child keeps the test's own standard output and error.
        // O_CLOEXEC closes the original descriptor at exec, while the dup2 copies stay open.
        const int out = ::open(outputFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (in >= 0) ::dup2(in, 0);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
    // Reset so that a second Start tracks the new child and not the reaped one.
    m_pid = pid;
    m_reaped = false;
    return true;
}

bool ServerProcess::Running() {
    if (m_pid <= 0 || m_reaped) return false;
    // With WNOHANG, waitpid returns the pid only after the child ended; the status kept here is
    // what WaitExit hands back.
    if (::waitpid(m_pid, &m_status, WNOHANG) == m_pid) m_reaped = true;
    return !m_reaped;
}

bool ServerProcess::WaitServing(int port, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
        if (!Running()) return false;
        if (PortAnswers(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ServerProcess::WaitServingPrinter(int port, const std::string& printer, int timeoutMs) {
    // The deadline is set before WaitServing, so both phases share one timeoutMs budget.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!WaitServing(port, timeoutMs)) return false;
    while (Clock::now() < deadline) {
        if (!Running()) return false;
        const HttpReply list = HttpExchange(port, "GET", "/PelorinSDK/list", "", 2000);
        // The name is matched with its quotes, so waiting for Printer1 is not satisfied by
        // Printer10.
        if (list.status == 200 && list.body.find("\"" + printer + "\"") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool ServerProcess::WaitExit(int timeoutMs, int& status) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Running()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    status = m_status;
    // False when no child was ever started (m_pid -1), even though Running is already false.
    return m_pid > 0;
}

int ServerProcess::WaitExitCode(int timeoutMs) {
    int status = 0;
    if (!WaitExit(timeoutMs, status)) return -2;
    // -2 means the time ran out and -1 means the child ended by a signal; otherwise the exit code
    // is returned.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A pid that was already reaped is never signalled, since the system may have handed it to another
// process.
bool ServerProcess::Signal(int sig) { return m_pid > 0 && !m_reaped && ::kill(m_pid, sig) == 0; }

std::string ServerProcess::Output() const {
    // A missing output file reads as "".
    std::ifstream in(m_outputFile, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool PortAnswers(int port) {
    HttpTestClient probe;
    return probe.Connect(port);
}

std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code ec;
    // Through ec, a missing folder gives an empty list instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // Compares the tail of each name; names shorter than suffix are skipped.
        if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            names.push_back(name);
    }
    return names;
}
