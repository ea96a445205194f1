#include "printing/controller/CJobReporter.h"

#include <mutex>

namespace {
std::mutex g_reporterLock;
std::shared_ptr<CJobReporter> g_reporter;
}  // namespace

void SetJobReporter(std::shared_ptr<CJobReporter> reporter) {
    std::shared_ptr<CJobReporter> old;
    {
        std::lock_guard<std::mutex> guard(g_reporterLock);
        old = std::move(g_reporter);
        g_reporter = std::move(reporter);
    }
    // The old one is released outside the lock; a worker still using it keeps it alive.
}

std::shared_ptr<CJobReporter> GetJobReporter() {
    std::lock_guard<std::mutex> guard(g_reporterLock);
    return g_reporter;
}
