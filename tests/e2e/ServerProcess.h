#pragma once
// The print server program run as a child process out of a temporary program
// folder: the built program is copied into the folder (it finds its folder, its
// settings and its log folder from its own executable path), started with its
// output going to a file there, and waited for with bounded waits.

#include <sys/types.h>

#include <string>
#include <vector>

// The built program; set by the build.
#ifndef VORELSERVER_PATH
#error "VORELSERVER_PATH must name the built print server program"
#endif

class ServerProcess {
public:
    struct Options {
        // QT_QPA_PLATFORM for the child; empty leaves it unset (with no display either,
        // the program has to choose a platform itself).
        std::string qtPlatform = "offscreen";
    };

    // Copies the built program into folder (once per folder) as "VorelServer".
    static void InstallProgram(const std::string& folder);

    explicit ServerProcess(std::string folder);
    ~ServerProcess();  // kills a child that still runs
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Start(const Options& options);
    bool Start() { return Start(Options()); }
    pid_t Pid() const { return m_pid; }
    bool Running();

    // True once something accepts connections on 127.0.0.1:port; false when the
    // child ended first or the time ran out.
    bool WaitServing(int port, int timeoutMs);
    // WaitServing, then until the printer list names the printer: the program opens
    // its port before it makes the printers of its settings, so a request sent the
    // moment the port answers can find no printer yet.
    bool WaitServingPrinter(int port, const std::string& printer, int timeoutMs);
    // True when the child ended within the time; status is waitpid's.
    bool WaitExit(int timeoutMs, int& status);
    // The child's exit code, -1 for a signal end, -2 when it did not end in time.
    int WaitExitCode(int timeoutMs);
    bool Signal(int sig);

    // What the child wrote to standard output and error.
    std::string Output() const;

private:
    std::string m_folder;
    std::string m_outputFile;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_status = 0;
};

// True when a TCP connect to 127.0.0.1:port succeeds now.
bool PortAnswers(int port);

// Names of the files in folder that end in suffix.
std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& suffix);
