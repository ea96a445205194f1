/*
 * Checks process listing, termination and processor counting. SnapshotProcesses and
 * ProcessExecutableName read a /proc-style tree given as a root path, or the real /proc when none
 * is given. FakeProc builds such a tree in a temporary folder, so entries with missing or odd
 * parts can be listed. The name of an entry comes from the executable link's file name and falls
 * back to the short name in comm.
 */
#include "platform/Processes.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TempProgramFolder.h"

namespace {

// A folder laid out like /proc, so the unreadable-link case can be shown.
class FakeProc {
public:
    explicit FakeProc(const std::string& root) : m_root(root) {}
    void Add(const std::string& pid, const char* comm, const char* exeTarget) {
        std::filesystem::create_directories(m_root + "/" + pid);
        // The newline matches the real comm file; the expected names show that the snapshot drops
        // it.
        if (comm) std::ofstream(m_root + "/" + pid + "/comm") << comm << "\n";
        // The targets need not exist: names come from the link text alone, as the /opt/app entry
        // shows.
        if (exeTarget) std::filesystem::create_symlink(exeTarget, m_root + "/" + pid + "/exe");
    }
    const std::string& Root() const { return m_root; }

private:
    std::string m_root;
};

TEST(Processes, NamePrefersTheExecutableOverTheShortName) {
    TempProgramFolder folder;
    FakeProc proc(folder.Path("proc"));
    proc.Add("42", "LongProgramName", "/opt/app/LongProgramNameIndeed.exe");
    proc.Add("7", "kworker/0:1", nullptr);            // link unreadable: the short name
    proc.Add("100", "gone", "/tmp/old (deleted)");    // file removed while running
    proc.Add("5", nullptr, nullptr);                   // ended while we looked
    proc.Add("self", "x", "/bin/x");                  // not a process folder
    proc.Add("0", "x", "/bin/x");
    // A folder whose name is not all digits is skipped, like self and 0 above.
    std::filesystem::create_directories(folder.Path("proc/12a"));

    std::vector<platform::ProcessEntry> processes;
    ASSERT_TRUE(platform::SnapshotProcesses(processes, proc.Root()));
    // Only 7, 42 and 100 are kept: 5 has no comm, and self, 0 and 12a are not process ids.
    ASSERT_EQ(processes.size(), 3u);
    EXPECT_EQ(processes[0].pid, 7u);  // in id order
    EXPECT_EQ(processes[0].name, "kworker/0:1");
    EXPECT_EQ(processes[0].exeName, "");
    EXPECT_EQ(processes[1].pid, 42u);
    EXPECT_EQ(processes[1].name, "LongProgramNameIndeed.exe");
    EXPECT_EQ(processes[1].comm, "LongProgramName");
    // The " (deleted)" suffix and the folders are both dropped from the link text.
    EXPECT_EQ(processes[2].name, "old");

    EXPECT_EQ(platform::ProcessExecutableName(42, proc.Root()), "LongProgramNameIndeed.exe");
    EXPECT_EQ(platform::ProcessExecutableName(7, proc.Root()), "");
    EXPECT_EQ(platform::ProcessExecutableName(0, proc.Root()), "");

    // A failed snapshot leaves the vector empty, even though it held three entries.
    EXPECT_FALSE(platform::SnapshotProcesses(processes, folder.Path("missing")));
    EXPECT_TRUE(processes.empty());
}

TEST(Processes, RealSnapshotHoldsThisProcess) {
    std::vector<platform::ProcessEntry> processes;
    ASSERT_TRUE(platform::SnapshotProcesses(processes));
    const DWORD self = static_cast<DWORD>(getpid());
    bool found = false;
    for (const auto& p : processes) {
        if (p.pid != self) continue;
        found = true;
        EXPECT_EQ(p.name, std::filesystem::read_symlink("/proc/self/exe").filename().string());
    }
    EXPECT_TRUE(found);
}

TEST(Processes, TerminateRefusesIdsThatNameGroups) {
    EXPECT_EQ(platform::TerminateProcessById(0), EINVAL);
    EXPECT_EQ(platform::TerminateProcessById(0xFFFFFFFFu), EINVAL);  // would be kill(-1)
    // Read as a signed 32-bit pid this is negative, which kill takes as a process group.
    EXPECT_EQ(platform::TerminateProcessById(0x80000001u), EINVAL);
}

}  // namespace

// The processors counted are those this process may run on, not all the machine has.
TEST(Processes, UsableProcessorsFollowTheAffinity) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(platform::UsableProcessorCount(), CPU_COUNT(&saved));
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(platform::UsableProcessorCount(), 1);
    // The original mask is put back so later tests see every processor again.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}
