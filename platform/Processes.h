#pragma once
// Running processes, read from the proc file system, and ending one of them.
//
// A process's executable name is the base name of its /proc/<pid>/exe link (with the
// kernel's " (deleted)" mark removed). That link is unreadable for other users'
// processes and for kernel threads; their name then comes from /proc/<pid>/comm,
// which the kernel cuts to 15 characters.

#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

struct ProcessEntry {
    DWORD pid = 0;
    std::string name;     // exeName when known, else comm
    std::string exeName;  // base name of the exe link; empty when unreadable
    std::string comm;     // the kernel's short name; empty when unreadable
};

// All processes, in ascending pid order. False when the proc folder cannot be read.
// procRoot lets tests walk a folder laid out like /proc.
bool SnapshotProcesses(std::vector<ProcessEntry>& out, const std::string& procRoot = "/proc");

// Base name of the executable of one process; empty when it cannot be read.
std::string ProcessExecutableName(DWORD pid, const std::string& procRoot = "/proc");

// The processors this process may run on (its affinity mask), at least 1.
int UsableProcessorCount();

// Sends SIGTERM to that one process. 0 on success, else the errno value.
int TerminateProcessById(DWORD pid);

}  // namespace platform
