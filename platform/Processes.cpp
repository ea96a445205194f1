/*
 * Reads the proc file system directly. SnapshotProcesses lists each numeric entry under procRoot,
 * reads its exe link and comm file through the helpers below, and sorts the result by pid.
 * ProcessExecutableName does the same exe lookup for a single pid. Nothing is cached, so each call
 * sees the tree as it is at that moment. TerminateProcessById and UsableProcessorCount are thin
 * wrappers over kill and sched_getaffinity.
 */
#include "platform/Processes.h"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {
namespace {

// Accepts only a non-empty run of decimal digits with a value from 1 to 0xFFFFFFFF. Entries such
// as "self" are therefore skipped, and "0" or values beyond the DWORD range are rejected.
bool ParsePid(const char* text, DWORD& pid) {
    if (!*text) return false;
    unsigned long value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        if (value > 0xFFFFFFFFul) return false;
    }
    if (value == 0) return false;
    pid = static_cast<DWORD>(value);
    return true;
}

std::string ReadComm(const std::string& dir) {
    // A missing file, for example a process that ended during the scan, yields an empty name.
    int fd = open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string();
    char buffer[256];
    ssize_t n;
    do {
        // The read is retried only when a signal interrupts it. comm is short, so one read takes
        // all of it.
        n = read(fd, buffer, sizeof buffer);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return std::string();
    std::string comm(buffer, static_cast<size_t>(n));
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    return comm;
}

std::string ReadExeName(const std::string& dir) {
    char target[PATH_MAX + 1];
    // readlink writes no terminating NUL, so only the first n bytes are used. The link cannot be
    // read for other users' processes or for kernel threads; the caller then falls back to comm.
    ssize_t n = readlink((dir + "/exe").c_str(), target, PATH_MAX);
    if (n <= 0) return std::string();
    std::string path(target, static_cast<size_t>(n));
    static const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" when the executable has been removed or replaced. Dropping
    // it turns "/usr/bin/foo (deleted)" into "foo".
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool SnapshotProcesses(std::vector<ProcessEntry>& out, const std::string& procRoot) {
    out.clear();
    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return false;
    // readdir returns entries in no fixed order, which is why the result is sorted at the end.
    while (dirent* entry = readdir(dir)) {
        ProcessEntry process;
        if (!ParsePid(entry->d_name, process.pid)) continue;
        const std::string path = procRoot + "/" + entry->d_name;
        process.comm = ReadComm(path);
        process.exeName = ReadExeName(path);
        process.name = process.exeName.empty() ? process.comm : process.exeName;
        if (process.name.empty()) continue;  // ended while we looked
        out.push_back(std::move(process));
    }
    closedir(dir);
    std::sort(out.begin(), out.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return true;
}

std::string ProcessExecutableName(DWORD pid, const std::string& procRoot) {
    // pid 0 is refused because /proc/0 names no process.
    if (pid == 0) return std::string();
    return ReadExeName(procRoot + "/" + std::to_string(pid));
}

int TerminateProcessById(DWORD pid) {
    // pid_t is signed, so a value above INT_MAX would turn negative, and kill with a negative pid
    // signals a process group.
    if (pid == 0 || pid > static_cast<DWORD>(INT_MAX)) return EINVAL;  // never a group or "every process"
    // Returns the errno value, for example ESRCH when the process has already ended or EPERM when
    // it belongs to another user.
    return kill(static_cast<pid_t>(pid), SIGTERM) == 0 ? 0 : errno;
}

int UsableProcessorCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the mask cannot be read, 1 is reported, so callers always get a usable count.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

}  // namespace platform
