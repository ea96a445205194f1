#pragma once
// Starting the external programs of the certificate tool: by absolute path, with an
// argument vector and a small fixed environment (never through a shell, never with
// the caller's environment, which an elevated run must not trust), in a given
// working folder, and waited for.
//
// When the tool runs elevated for another user, the trust-store work is done as that
// user: the user whose sudo or pkexec started the tool, found here.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace certtool {

// Whose trust store the certificate goes into.
struct TargetUser {
    bool switchUser = false;  // the tool runs as root for another user: drop to that user
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;         // absolute; empty when none could be found
};

// The user who asked: under root, the one named by PKEXEC_UID or SUDO_UID (when that
// is another user), with the home folder of the password database; otherwise this
// process's user with $HOME (when absolute) or the password database's home.
TargetUser FindTargetUser();

// Runs argv[0] (an absolute path) with argv in folder (empty: the current one) and
// the environment env ("NAME=value" entries), standard input from /dev/null, and
// waits for it; quiet sends its output to /dev/null. A descriptor in output becomes
// its standard output instead. The exit code, or -1 when it could not start or ended
// by a signal.
int RunAndWait(const std::string& folder, const std::vector<std::string>& argv, const std::vector<std::string>& env,
               bool quiet = false, int output = -1);

// Runs work in a child process that first becomes the target user (groups, group id,
// user id, in that order, and checks that root cannot be regained) when
// user.switchUser is set. The child's exit code is work's result; -1 when the
// child could not be made, could not drop its rights, or ended by a signal.
int RunAsUser(const TargetUser& user, const std::function<int()>& work);

}  // namespace certtool
