#pragma once
// Where the running program lives. Everything the system reads or writes by a
// relative name is placed in this folder.

#include <string>

namespace platform {

// Full path of the running executable (from /proc/self/exe), or the path set by
// SetExecutablePathOverride.
std::string ExecutablePath();

// Lets a test pretend the program lives elsewhere (an empty path restores the real one).
void SetExecutablePathOverride(const std::string& path);

}  // namespace platform
