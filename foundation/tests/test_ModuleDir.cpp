/*
 * Checks that GetModuleDir and GetModulePath split the executable path into a folder and a file
 * name, through both their out-parameter and their returning overloads. The checks run first
 * against overridden paths, then against the real /proc/self/exe link, then inside a
 * TempProgramFolder. Restore clears the override when the first test ends, so the later checks see
 * the real executable again.
 */
#include "foundation/ModuleDir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/ModulePath.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// The destructor clears the override even when a failed assertion leaves the test early.
struct Restore {
    ~Restore() { platform::SetExecutablePathOverride(""); }
};

TEST(ModuleDirTest, FolderAndFileNameOfTheExecutable) {
    Restore restore;
    // The folder alone is 1101 characters long, so a folder cut at a fixed buffer size would fail
    // the comparison.
    const std::string longFolder = "/" + std::string(1100, 'd');
    struct Case {
        std::string path, dir, name;
    } cases[] = {
        {"/App/Server.exe", "/App", "Server.exe"},
        {"/opt/vorel/bin/VorelServer", "/opt/vorel/bin", "VorelServer"},
        {"/Server", "", "Server"},
        {"Server", "Server", "Server"},  // no separator: the whole path
        {longFolder + "/VorelServer", longFolder, "VorelServer"},  // never cut short
    };
    for (const Case& c : cases) {
        // Only the first 40 characters go into the trace, so the long-folder case stays readable.
        SCOPED_TRACE(c.path.substr(0, 40));
        platform::SetExecutablePathOverride(c.path);
        XStringA dir, name, full;
        GetModuleDir(dir);
        GetModulePath(false, name);
        GetModulePath(true, full);
        EXPECT_EQ(std::string(dir.c_str()), c.dir);
        EXPECT_EQ(std::string(GetModuleDir().c_str()), c.dir);
        EXPECT_EQ(std::string(name.c_str()), c.name);
        EXPECT_EQ(std::string(GetModulePath(false).c_str()), c.name);
        EXPECT_EQ(std::string(full.c_str()), c.path);
        EXPECT_EQ(std::string(GetModulePath(true).c_str()), c.path);
    }
}

TEST(ModuleDirTest, RealExecutableWithoutOverride) {
    char self[PATH_MAX + 1] = {};
    // readlink writes no terminator; the zeroed array of PATH_MAX + 1 supplies one even when
    // PATH_MAX bytes are read.
    ASSERT_GT(readlink("/proc/self/exe", self, PATH_MAX), 0);
    const std::string path = self;
    EXPECT_EQ(std::string(GetModulePath(true).c_str()), path);
    EXPECT_EQ(std::string(GetModuleDir().c_str()), path.substr(0, path.rfind('/')));
}

TEST(ModuleDirTest, TempProgramFolderBecomesTheProgramFolder) {
    TempProgramFolder program("VorelServer");
    EXPECT_EQ(std::string(GetModuleDir().c_str()), program.Dir());
    EXPECT_EQ(std::string(GetModulePath(false).c_str()), "VorelServer");
}

}  // namespace
