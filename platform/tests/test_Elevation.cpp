#include "platform/Elevation.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempProgramFolder.h"

namespace {

TEST(Elevation, SplitCommandLine) {
    using Args = std::vector<std::string>;
    // Covers the quoting rules: quotes group blanks and can sit inside a word, a backslash escapes
    // a quote, backslashes not before a quote stay literal, a doubled backslash before a closing
    // quote becomes one, and an unterminated quote runs to the end. Shell metacharacters stay
    // plain arguments.
    const struct {
        const char* text;
        Args args;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"-addstore -f -enterprise -user root private.crt", {"-addstore", "-f", "-enterprise", "-user", "root", "private.crt"}},
        {"\"a b\" c", {"a b", "c"}},
        {"x\"y z\"w", {"xy zw"}},
        {"\"\"", {""}},
        {"a\\\"b", {"a\"b"}},
        {"C:\\dir\\ x", {"C:\\dir\\", "x"}},
        {"\"C:\\dir\\\\\" x", {"C:\\dir\\", "x"}},
        {"\"unterminated arg", {"unterminated arg"}},
        {"; rm -rf / ; $(x)", {";", "rm", "-rf", "/", ";", "$(x)"}},  // no shell ever reads them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::SplitCommandLine(c.text), c.args);
    }
}

class ElevationTest : public ::testing::Test {
protected:
    void TearDown() override { platform::SetElevationProgramOverride(""); }
    // A stand-in for pkexec that exits with the given code without running anything.
    std::string StandIn(int exitCode) {
        const std::string path = folder.Path("standin" + std::to_string(exitCode));
        folder.WriteFile("standin" + std::to_string(exitCode), "#!/bin/sh\nexit " + std::to_string(exitCode) + "\n");
        // The script must be executable to be started as the elevation program.
        chmod(path.c_str(), 0700);
        return path;
    }
    TempProgramFolder folder;
};

// Exit 126 from the elevation program maps to ECANCELED and 127 to EPERM, while 0 means success;
// an elevation program that does not exist gives ENOENT.
TEST_F(ElevationTest, ElevationOutcomes) {
    platform::SetElevationProgramOverride(StandIn(126));
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "/usr/bin/true", {}), ECANCELED);
    platform::SetElevationProgramOverride(StandIn(127));
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "/usr/bin/true", {}), EPERM);
    platform::SetElevationProgramOverride(StandIn(0));
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "/usr/bin/true", {}), 0);
    platform::SetElevationProgramOverride(folder.Path("no-pkexec"));
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "/usr/bin/true", {}), ENOENT);
}

// /usr/bin/env as the elevation program just runs the command, so only the checks made before
// starting decide these results.
TEST_F(ElevationTest, ProgramIsResolvedBeforeStarting) {
    platform::SetElevationProgramOverride("/usr/bin/env");
    folder.WriteFile("data.txt", "not executable");
    // The file exists but is not executable, so the explicit relative path gives EACCES while the
    // bare name gives ENOENT.
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "data.txt", {}), ENOENT);  // not a program, not on PATH
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "./data.txt", {}), EACCES);
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "/nonexistent/prog", {}), ENOENT);
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "", {}), ENOENT);
    // A working folder that is a file, not a folder, is rejected with ENOENT.
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Path("data.txt"), "/usr/bin/true", {}), ENOENT);

    // A program beside the folder is found there, relative paths below it.
    std::filesystem::copy_file("/usr/bin/touch", folder.Path("mytouch"));
    // The files created by touch appear in the folder, which shows the program also runs there
    // with the folder as its working directory.
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "mytouch", {"one"}), 0);
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "./mytouch", {"two"}), 0);
    EXPECT_TRUE(folder.Exists("one"));
    EXPECT_TRUE(folder.Exists("two"));
}

// With a delay of 0, the call returns once the start is arranged; the poll then waits up to 500 ×
// 10 ms = 5 s for the file.
TEST_F(ElevationTest, DelayedStartDoesNotWaitAndRunsTheProgram) {
    platform::SetElevationProgramOverride(folder.Path("no-pkexec"));
    EXPECT_EQ(platform::StartElevatedAfter(0, folder.Dir(), "/usr/bin/touch", {"started"}), ENOENT);
    EXPECT_EQ(platform::StartElevatedAfter(0, folder.Dir(), "/nonexistent/prog", {}), ENOENT);

    platform::SetElevationProgramOverride("/usr/bin/env");
    EXPECT_EQ(platform::StartElevatedAfter(0, folder.Dir(), "/usr/bin/touch", {"started"}), 0);
    for (int i = 0; i < 500 && !folder.Exists("started"); ++i) usleep(10000);
    EXPECT_TRUE(folder.Exists("started"));
}

// Only as root: the program then runs without the elevation program, and "a b" reaches it as one
// argument.
TEST_F(ElevationTest, RootRunsTheProgramDirectly) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_TRUE(platform::IsAdministrator());
    EXPECT_EQ(platform::RunElevatedAndWait(folder.Dir(), "/usr/bin/touch", {"a b", "c"}), 0);
    EXPECT_TRUE(folder.Exists("a b"));
    EXPECT_TRUE(folder.Exists("c"));
}

}  // namespace
