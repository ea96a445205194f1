/*
 * Reports the executable's path: a non-empty override set under a mutex wins, otherwise the
 * /proc/self/exe link is read.
 */
#include "platform/ModulePath.h"

#include <limits.h>
#include <unistd.h>

#include <mutex>

namespace platform {
namespace {
std::mutex g_overrideLock;
std::string g_override;
}  // namespace

std::string ExecutablePath() {
    {
        std::lock_guard<std::mutex> lock(g_overrideLock);
        if (!g_override.empty()) return g_override;
    }
    char path[PATH_MAX + 1] = {};
    // readlink writes no terminator, so the returned length bounds the string; a failed or empty
    // read gives an empty path.
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) return std::string();
    return std::string(path, static_cast<size_t>(n));
}

void SetExecutablePathOverride(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_overrideLock);
    g_override = path;
}

}  // namespace platform
