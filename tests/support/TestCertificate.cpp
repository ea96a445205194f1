/*
 * Runs outside programs with fork and execv. It feeds standard input and collects standard output
 * and error through two pipes, driven by one poll loop with a deadline. MakeTestCertificate uses
 * this runner to have openssl write a self-signed key and certificate.
 */
#include "tests/support/TestCertificate.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

}  // namespace

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, int timeoutMs) {
    // When a pipe or fork fails, the result comes back with started false and exitCode -1.
    ProgramResult result;
    int toChild[2];
    int fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) {
        return result;
    }
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return result;
    }
    std::vector<std::string> argvText;
    argvText.push_back(program);
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into argvText, which must stay alive until execv.
    for (auto& a : argvText) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        close(toChild[0]);
        close(toChild[1]);
        close(fromChild[0]);
        close(fromChild[1]);
        return result;
    }
    if (pid == 0) {
        // Close-on-exec on the pipes closes the original descriptors at exec, leaving only 0, 1
        // and 2. Exit code 127 reports a failed execv to the parent.
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        dup2(fromChild[1], 2);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    result.started = true;
    close(toChild[0]);
    close(fromChild[1]);
    // A child that exits without reading its input must not kill us with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    SetNonBlocking(toChild[1]);
    SetNonBlocking(fromChild[0]);

    size_t written = 0;
    int inFd = toChild[1];
    // Empty input closes stdin at once, so the child sees end of file immediately.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool outputOpen = true;
    while (outputOpen) {
        const auto now = std::chrono::steady_clock::now();
        // At the deadline the child is killed; waitpid still reaps it, and exitCode stays -1
        // because it died by signal.
        if (now >= deadline) {
            result.timedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        pollfd fds[2];
        int count = 0;
        fds[count++] = {fromChild[0], POLLIN, 0};
        if (inFd >= 0) {
            fds[count++] = {inFd, POLLOUT, 0};
        }
        const int waitMs = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
        // A remaining time of zero or less still polls for 1 ms.
        const int ready = poll(fds, count, waitMs > 0 ? waitMs : 1);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // POLLHUP is included so the final read returns 0 and ends the loop once the child's
        // stdout and stderr are closed.
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                outputOpen = false;
            }
        }
        // The count > 1 check skips fds[1] when stdin was closed before this poll.
        if (inFd >= 0 && count > 1 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(inFd, input.data() + written, input.size() - written);
            if (n > 0) {
                written += static_cast<size_t>(n);
            }
            // A write error (EPIPE rather than a signal, since SIGPIPE is ignored) or a complete
            // write closes stdin, giving the child end of file.
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
                close(inFd);
                inFd = -1;
            }
        }
    }
    if (inFd >= 0) {
        close(inFd);
    }
    close(fromChild[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}

bool MakeTestCertificate(const std::string& folder, TestCertificate& out, std::string* error,
                         const std::string& stem) {
    out.certificateFile = folder + "/" + stem + ".crt";
    out.keyFile = folder + "/" + stem + ".key";
    const ProgramResult run = RunProgram(
        OpenSslProgram(),
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2", "-subj", "/CN=localhost",
         "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-addext", "basicConstraints=critical,CA:TRUE",
         "-keyout", out.keyFile, "-out", out.certificateFile},
        std::string(), 60000);
    // error receives openssl's combined output; it stays empty when the program never started.
    if (!run.started || run.exitCode != 0) {
        if (error) {
            *error = run.output;
        }
        return false;
    }
    // Restricts the private key file to its owner.
    chmod(out.keyFile.c_str(), 0600);
    return true;
}
