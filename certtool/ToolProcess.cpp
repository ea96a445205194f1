/*
 * Finds the user a run acts for and runs programs and work on that user's behalf. When the process
 * runs as root and PKEXEC_UID or SUDO_UID names a non-root user with a passwd entry, that user is
 * returned with switchUser set; otherwise the caller's own ids and HOME are returned. RunAndWait
 * forks, sets the child's streams, folder and environment, then execs an absolute program path.
 * RunAsUser forks, drops to the target user when switchUser is set, and runs a callback. Both
 * retry waitpid on EINTR and return -1 when the child did not exit normally.
 */
#include "certtool/ToolProcess.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace certtool {

namespace {

// A user id from the environment text of sudo or pkexec: digits only.
bool ParseUid(const char* text, uid_t& out) {
    if (!text || !*text) return false;
    unsigned long value = 0;
    for (const char* p = text; *p; ++p) {
        // Any non-digit rejects the whole text, so "-1" and "1000 " both fail.
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + static_cast<unsigned long>(*p - '0');
        // Checked after each digit: "2147483647" passes and "2147483648" is rejected.
        if (value > 0x7fffffffUL) return false;
    }
    out = static_cast<uid_t>(value);
    return true;
}

bool FillFromPasswd(uid_t uid, TargetUser& user) {
    const passwd* entry = getpwuid(uid);
    if (!entry) return false;
    user.uid = entry->pw_uid;
    user.gid = entry->pw_gid;
    user.name = entry->pw_name ? entry->pw_name : "";
    // A relative or missing pw_dir leaves home empty.
    user.home = entry->pw_dir && entry->pw_dir[0] == '/' ? entry->pw_dir : "";
    return true;
}

}  // namespace

TargetUser FindTargetUser() {
    TargetUser user;
    if (geteuid() == 0) {
        uid_t asking = 0;
        // PKEXEC_UID wins; SUDO_UID is read only when it is absent or not all digits. ParseUid
        // writes asking only on success.
        if ((ParseUid(std::getenv("PKEXEC_UID"), asking) || ParseUid(std::getenv("SUDO_UID"), asking)) &&
            asking != 0 && FillFromPasswd(asking, user)) {
            user.switchUser = true;
            return user;
        }
    }
    // The result is ignored. The ids are set from the real ids anyway, and home from passwd stays
    // unless HOME is absolute.
    FillFromPasswd(getuid(), user);
    user.uid = getuid();
    user.gid = getgid();
    // Root's own run, and every unelevated run, keep the caller's HOME.
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') user.home = home;
    return user;
}

int RunAndWait(const std::string& folder, const std::vector<std::string>& argv, const std::vector<std::string>& env,
               bool quiet, int output) {
    // execve does not search PATH, so a relative or empty program path returns -1 before forking.
    if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return -1;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        // The child's stdin is never the terminal; in quiet mode the same read-write descriptor
        // also replaces stdout and stderr.
        const int in = open("/dev/null", quiet ? O_RDWR | O_CLOEXEC : O_RDONLY | O_CLOEXEC);
        if (in >= 0) {
            dup2(in, 0);
            if (quiet) {
                dup2(in, 1);
                dup2(in, 2);
            }
        }
        // This comes after the quiet redirection, so a given output takes stdout over /dev/null.
        if (output >= 0 && dup2(output, 1) < 0) _exit(127);
        if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
        execve(args[0], args.data(), envp.data());
        // Reached only when execve fails; the caller cannot tell 127 here from a program exiting
        // with 127.
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunAsUser(const TargetUser& user, const std::function<int()>& work) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (user.switchUser) {
            // initgroups and setgid need root, so they must come before setuid.
            if (initgroups(user.name.c_str(), user.gid) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
                _exit(126);
            // If setuid(0) succeeds, root could be regained, so the child stops with 126 before
            // running the work.
            if (setuid(0) == 0 || getuid() != user.uid || geteuid() != user.uid) _exit(126);
        }
        const int rc = work();
        // Results are clamped into 0–125 so they never look like 126: -5 and 200 both become 125.
        _exit(rc < 0 || rc > 125 ? 125 : rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    // 126 means the switch failed and, like death by a signal, becomes -1.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 126) return -1;
    return WEXITSTATUS(status);
}

}  // namespace certtool
