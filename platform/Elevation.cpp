#include "platform/Elevation.h"

#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace platform {
namespace {

constexpr const char* kPkexec = "/usr/bin/pkexec";
constexpr const char* kEnv = "/usr/bin/env";

// pkexec's own exit codes.
constexpr int kPkexecRefused = 126;
constexpr int kPkexecNoAuthorization = 127;

std::mutex g_overrideLock;
std::string g_override;

bool IsMemberOf(const char* groupName) {
    group* entry = getgrnam(groupName);
    if (!entry) return false;
    const gid_t wanted = entry->gr_gid;
    if (getegid() == wanted) return true;
    int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = getgroups(count, groups.data());
    for (int i = 0; i < count; ++i)
        if (groups[static_cast<size_t>(i)] == wanted) return true;
    return false;
}

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::string CurrentFolder() {
    char buffer[PATH_MAX + 1];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string("/");
}

// The absolute path of the program to start, or an errno value in error.
std::string ResolveProgram(const std::string& directory, const std::string& file, int& error) {
    error = 0;
    std::string path;
    if (file.empty()) {
        error = ENOENT;
        return path;
    }
    if (file.front() == '/') {
        path = file;
    } else if (file.find('/') != std::string::npos) {
        path = (directory.empty() ? CurrentFolder() : directory) + "/" + file;
    } else {
        if (!directory.empty() && IsExecutableFile(directory + "/" + file)) return directory + "/" + file;
        const char* searchPath = std::getenv("PATH");
        std::string list = searchPath ? searchPath : "/usr/local/bin:/usr/bin:/bin";
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            const std::string folder = list.substr(start, end - start);
            if (!folder.empty() && folder.front() == '/' && IsExecutableFile(folder + "/" + file))
                return folder + "/" + file;
            start = end + 1;
        }
        error = ENOENT;
        return std::string();
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = errno;
    } else if (!S_ISREG(st.st_mode) || access(path.c_str(), X_OK) != 0) {
        error = EACCES;
    }
    return path;
}

// Starts argv[0] (an absolute path) with argv, optionally in a working folder, and
// waits. Returns the errno value of a failed start, else 0 with the exit status.
int SpawnAndWait(const std::vector<std::string>& argv, const std::string& directory, int& status) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return rc;

    status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {  // the child was reaped elsewhere (SIGCHLD ignored)
            status = 0;
            break;
        }
    }
    return 0;
}

}  // namespace

bool IsAdministrator() {
    return geteuid() == 0 || IsMemberOf("sudo") || IsMemberOf("wheel");
}

std::vector<std::string> SplitCommandLine(const std::string& parameters) {
    std::vector<std::string> args;
    std::string current;
    bool inArg = false;
    bool quoted = false;
    for (size_t i = 0; i < parameters.size();) {
        const char c = parameters[i];
        if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            if (inArg) {
                args.push_back(current);
                current.clear();
                inArg = false;
            }
            ++i;
            continue;
        }
        inArg = true;
        if (c == '\\') {
            size_t slashes = 0;
            while (i < parameters.size() && parameters[i] == '\\') {
                ++slashes;
                ++i;
            }
            if (i < parameters.size() && parameters[i] == '"') {
                current.append(slashes / 2, '\\');
                if (slashes % 2 == 1) {
                    current.push_back('"');
                    ++i;
                }
            } else {
                current.append(slashes, '\\');
            }
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            ++i;
            continue;
        }
        current.push_back(c);
        ++i;
    }
    if (inArg) args.push_back(current);
    return args;
}

void SetElevationProgramOverride(const std::string& path) {
    std::lock_guard<std::mutex> guard(g_overrideLock);
    g_override = path;
}

namespace {

// The command line that runs the program with administrator rights: the program
// itself when already root (and no stand-in is set), else through pkexec and env.
// 0, or the errno value of why it cannot be built.
int BuildElevatedCommand(const std::string& directory, const std::string& file, const std::vector<std::string>& args,
                         std::vector<std::string>& argv, bool& throughElevator) {
    if (!directory.empty() && !IsFolder(directory)) return ENOENT;
    int error = 0;
    const std::string program = ResolveProgram(directory, file, error);
    if (error != 0) return error;

    std::string elevator;
    {
        std::lock_guard<std::mutex> guard(g_overrideLock);
        elevator = g_override;
    }
    if (elevator.empty() && geteuid() == 0) {
        argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        throughElevator = false;
        return 0;
    }
    if (elevator.empty()) elevator = kPkexec;
    if (access(elevator.c_str(), X_OK) != 0) return errno;

    // pkexec starts its program in the target user's home folder, so the working
    // folder is set by env, which is run by pkexec in turn; env would read a program
    // path holding "=" as a variable assignment.
    if (program.find('=') != std::string::npos) return EINVAL;
    argv = {elevator, kEnv, "--chdir=" + (directory.empty() ? CurrentFolder() : directory), "--", program};
    argv.insert(argv.end(), args.begin(), args.end());
    throughElevator = true;
    return 0;
}

}  // namespace

int RunElevatedAndWait(const std::string& directory, const std::string& file, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    bool throughElevator = false;
    const int built = BuildElevatedCommand(directory, file, args, argv, throughElevator);
    if (built != 0) return built;
    int status = 0;
    const int rc = SpawnAndWait(argv, throughElevator ? std::string() : directory, status);
    if (rc != 0 || !throughElevator) return rc;
    if (WIFEXITED(status)) {
        if (WEXITSTATUS(status) == kPkexecRefused) return ECANCELED;
        if (WEXITSTATUS(status) == kPkexecNoAuthorization) return EPERM;
    }
    return 0;
}

int StartElevatedAfter(int delaySeconds, const std::string& directory, const std::string& file,
                       const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    bool throughElevator = false;
    const int built = BuildElevatedCommand(directory, file, args, argv, throughElevator);
    if (built != 0) return built;
    // Everything the child needs is made before the fork: after it, only calls that
    // are safe in a copy of a threaded process are made.
    std::vector<char*> pointers;
    for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    const std::string folder = throughElevator ? std::string() : directory;
    const pid_t pid = fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        setsid();  // outlives the caller, which ends right after this call
        timespec delay{delaySeconds > 0 ? delaySeconds : 0, 0};
        while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
        }
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        execve(pointers[0], pointers.data(), environ);
        _exit(127);
    }
    return 0;
}

}  // namespace platform
