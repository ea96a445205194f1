#pragma once
// Administrator rights: the test for them and running a program with them.
//
// A process counts as administrator when its effective user is root or it is a
// member of the group "sudo" or "wheel". Programs are started elevated through
// pkexec, by absolute path and with an argument vector (never through a shell).

#include <string>
#include <vector>

namespace platform {

bool IsAdministrator();

// Splits a parameter text into arguments the way a Windows command line is split:
// white space separates, double quotes group (and are removed), a backslash escapes
// a double quote, and 2n backslashes before a quote give n backslashes.
std::vector<std::string> SplitCommandLine(const std::string& parameters);

// Runs file with the arguments in the working folder directory (empty: the current
// one) with administrator rights and waits for it to end. The file is taken as is
// when absolute, below directory when it holds a "/", and otherwise from directory
// when it exists there, else from PATH. A process that already runs as root starts
// the program directly; others go through pkexec. Returns 0 once the program has
// run, or an errno value: the start failed (ENOENT, EACCES, ...), the user refused
// the elevation (ECANCELED), or the elevation could not be asked for (EPERM).
int RunElevatedAndWait(const std::string& directory, const std::string& file, const std::vector<std::string>& args);

// Starts the same command line as RunElevatedAndWait after delaySeconds, without
// waiting for it: for a program that hands over to an elevated copy of itself and
// ends at once. Returns 0 once the start is under way (whether the user then grants
// the rights is not known here), or the errno value of why it could not begin.
int StartElevatedAfter(int delaySeconds, const std::string& directory, const std::string& file,
                       const std::vector<std::string>& args);

// Tests put a stand-in for pkexec here (an absolute path; empty restores pkexec);
// while one is set it is used even when the process runs as root.
void SetElevationProgramOverride(const std::string& path);

}  // namespace platform
