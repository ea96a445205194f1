/*
 * Tests OS version detection, file version reading, process lookup and ending, elevated launching
 * and the log lines these helpers write. It runs on a POSIX system where version, registry and
 * elevation calls go through a replaceable platform layer. SetOsVersion sets the version reported,
 * SetVersionProvider supplies version blocks per path, registry.ini in the temporary folder serves
 * registry reads, and BindVersionFunctions restores the VerifyVersionInfoA and VerSetConditionMask
 * pointers that some tests null out. TearDown resets all of these, so each test starts from the
 * default reported version. Process tests spawn renamed copies of /bin/sleep.
 */
#include "foundation/CWinHelper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/ModuleDir.h"
#include "foundation/Trace.h"
#include "platform/Elevation.h"
#include "platform/OsVersion.h"
#include "platform/VersionResource.h"
#include "tests/support/TempProgramFolder.h"

// Passed to posix_spawn so the child gets the test's environment.
extern char** environ;

namespace {

using platform::OsVersionInfo;

// The defaults describe an NT workstation with an extended record and build 0. Passing extended as
// false models a system that gives only the basic record, which has no product type.
OsVersionInfo Os(DWORD major, DWORD minor, BYTE productType = VER_NT_WORKSTATION,
                 DWORD platformId = VER_PLATFORM_WIN32_NT, DWORD build = 0, bool serverR2 = false,
                 bool extended = true) {
    OsVersionInfo info;
    info.major = major;
    info.minor = minor;
    info.build = build;
    info.platformId = platformId;
    info.productType = productType;
    info.serverR2 = serverR2;
    info.extendedAvailable = extended;
    return info;
}

class CWinHelperTest : public ::testing::Test {
protected:
    void SetUp() override { platform::BindVersionFunctions(); }
    // The reported version is reset first and the function pointers are rebound after it, so the
    // next test sees the defaults again even when this one nulled the pointers.
    void TearDown() override {
        platform::ResetOsVersion();
        platform::BindVersionFunctions();
        platform::SetVersionProvider(nullptr);
        platform::SetElevationProgramOverride("");
    }
    TempProgramFolder folder;
};

// With nothing set, the reported version matches 6.2 workstation, and CheckOS gives the same 2015
// as the "6.2 ws" row of CheckOSCodes.
TEST_F(CWinHelperTest, DefaultSourceIsWindows10WithoutCompatibilityDeclaration) {
    EXPECT_TRUE(CWinHelper::IsOSVersionEqual(6, 2, VER_PLATFORM_WIN32_NT, VER_NT_WORKSTATION));
    EXPECT_EQ(CWinHelper::CheckOS(), 2015);
}

// A field of -1 is left out of the comparison, and all -1 gives false because nothing is tested.
// With either version function null, the check gives false instead of calling it.
TEST_F(CWinHelperTest, IsOSVersionEqual) {
    platform::SetOsVersion(Os(6, 1, VER_NT_SERVER));
    EXPECT_TRUE(CWinHelper::IsOSVersionEqual(6, 1, -1, -1));
    EXPECT_TRUE(CWinHelper::IsOSVersionEqual(6, -1, VER_PLATFORM_WIN32_NT, VER_NT_SERVER));
    EXPECT_TRUE(CWinHelper::IsOSVersionEqual(-1, 1, -1, -1));
    EXPECT_FALSE(CWinHelper::IsOSVersionEqual(6, 1, -1, VER_NT_WORKSTATION));
    EXPECT_FALSE(CWinHelper::IsOSVersionEqual(6, 2, -1, -1));
    EXPECT_FALSE(CWinHelper::IsOSVersionEqual(-1, -1, -1, -1));  // nothing to test
    // These are the global function pointers; the test clears them directly and
    // BindVersionFunctions restores them.
    VerSetConditionMask = nullptr;
    EXPECT_FALSE(CWinHelper::IsOSVersionEqual(6, 1, -1, -1));
    platform::BindVersionFunctions();
    VerifyVersionInfoA = nullptr;
    EXPECT_FALSE(CWinHelper::IsOSVersionEqual(6, 1, -1, -1));
}

TEST_F(CWinHelperTest, CheckOSCodes) {
    constexpr BYTE WS = VER_NT_WORKSTATION;
    constexpr BYTE SRV = VER_NT_SERVER;
    constexpr DWORD NT = VER_PLATFORM_WIN32_NT;
    constexpr DWORD W9X = VER_PLATFORM_WIN32_WINDOWS;
    const struct {
        const char* name;
        OsVersionInfo os;
        bool bound;  // the two version functions are available
        int code;
    } cases[] = {
        {"5.0", Os(5, 0), true, 2004},
        {"5.1", Os(5, 1), true, 2006},
        {"5.2", Os(5, 2, SRV), true, 2008},
        {"5.2 R2", Os(5, 2, SRV, NT, 0, true), true, 2009},
        {"6.0 ws", Os(6, 0), true, 2010},
        {"6.0 srv", Os(6, 0, SRV), true, 2011},
        {"6.1 ws", Os(6, 1), true, 2013},
        {"6.1 srv", Os(6, 1, SRV), true, 2012},
        {"6.2 ws (10 undeclared)", Os(6, 2), true, 2015},
        {"6.2 srv", Os(6, 2, SRV), true, 2014},
        {"6.2 domain controller", Os(6, 2, VER_NT_DOMAIN_CONTROLLER), true, 2014},
        {"6.3 ws", Os(6, 3), true, 2017},
        {"6.3 srv", Os(6, 3, SRV), true, 2016},
        {"6.4 ws", Os(6, 4), true, 2019},
        {"10.0 ws", Os(10, 0), true, 2019},
        {"10.0 srv", Os(10, 0, SRV), true, 2018},
        // no match on NT: the GetVersionExA path decides
        {"NT 4.0", Os(4, 0, WS, NT), true, 2003},
        {"NT 3.51", Os(3, 51, WS, NT), true, 2003},
        {"11.0", Os(11, 0), true, 2013},
        {"5.3", Os(5, 3), true, 2013},
        // the 9x platform
        {"95", Os(4, 0, 0, W9X), true, 2000},
        {"98", Os(4, 10, 0, W9X), true, 2001},
        {"Me", Os(4, 90, 0, W9X), true, 2002},
        {"9x other", Os(4, 20, 0, W9X), true, 2013},
        {"Win32s", Os(3, 1, 0, VER_PLATFORM_WIN32s), true, 2013},
        // functions missing: GetVersionExA with the extended record
        {"null 6.1 ws", Os(6, 1), false, 2013},
        {"null 6.1 srv", Os(6, 1, SRV), false, 2012},
        {"null 6.2 ws", Os(6, 2), false, 2015},
        {"null 6.3 srv", Os(6, 3, SRV), false, 2016},
        {"null 6.4", Os(6, 4), false, 2013},
        {"null 10.0", Os(10, 0), false, 2013},
        {"null 5.2 R2", Os(5, 2, SRV, NT, 0, true), false, 2009},
        {"null 5.2", Os(5, 2, SRV), false, 2008},
        {"null 5.1 build 2", Os(5, 1, WS, NT, 2), false, 2006},
        {"null 5.1 build 3", Os(5, 1, WS, NT, 3), false, 2007},
        {"null 5.1 build 2600", Os(5, 1, WS, NT, 2600), false, 2005},
        {"null 5.0", Os(5, 0), false, 2004},
        // only the basic record: no product type, so never a workstation
        {"basic 6.1", Os(6, 1, WS, NT, 7601, false, false), false, 2012},
        {"basic 6.2", Os(6, 2, WS, NT, 9200, false, false), false, 2014},
        {"basic 98", Os(4, 10, 0, W9X, 0, false, false), false, 2001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SetOsVersion(c.os);
        // Bound rows rebind each time, because an earlier null row may have cleared the pointers.
        if (c.bound) {
            platform::BindVersionFunctions();
        } else {
            VerifyVersionInfoA = nullptr;
            VerSetConditionMask = nullptr;
        }
        EXPECT_EQ(CWinHelper::CheckOS(), c.code);
    }
}

TEST_F(CWinHelperTest, GetOSVersionCorrectsFromTheRegistry) {
    const char* header = "[SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n";
    const struct {
        const char* name;
        OsVersionInfo os;
        const char* registry;  // null: no registry.ini
        int major;             // what GetMajorVer gives
        int minor;
        int code;
    } cases[] = {
        {"10 without declaration", Os(6, 2), "CurrentMajorVersionNumber=dword:10\nCurrentMinorVersionNumber=dword:0\n",
         10, 0, 2019},
        {"10 server reporting 6.2", Os(6, 2, VER_NT_SERVER), "CurrentMajorVersionNumber=dword:10\n", 10, 0, 2014},
        {"8.0", Os(6, 2), "CurrentMajorVersionNumber=dword:6\nCurrentMinorVersionNumber=dword:2\n", 6, 2, 2015},
        {"8.1 by text", Os(6, 2), "CurrentVersion=6.3\nProductName=\"Windows 8.1 Pro\"\n", 6, 3, 2017},
        {"10 by text", Os(6, 2), "CurrentVersion=6.3\nProductName=\"Windows 10 Pro\"\n", 10, 0, 2019},
        {"6.4 by text", Os(6, 2), "CurrentVersion=6.4\n", 6, 4, 2019},
        {"major without minor", Os(6, 2), "CurrentMajorVersionNumber=dword:6\n", 6, 0, 2015},
        {"qword major", Os(6, 2), "CurrentMajorVersionNumber=qword:10\n", 10, 0, 2019},
        {"major as text is no number", Os(6, 2), "CurrentMajorVersionNumber=10\nCurrentVersion=6.3\n", 6, 3, 2017},
        {"other version keeps the code", Os(6, 2), "CurrentVersion=5.1\n", 5, 1, 2015},
        {"one part only", Os(6, 2), "CurrentVersion=10\n", 10, 0, 2019},
        {"no values", Os(6, 2), "", 0, 0, 2015},
        {"no registry", Os(6, 2), nullptr, 0, 0, 2015},
        {"8.1 server", Os(6, 3, VER_NT_SERVER), "CurrentMajorVersionNumber=dword:10\n", 10, 0, 2018},
        {"old system untouched", Os(6, 1), "CurrentMajorVersionNumber=dword:10\n", 10, 0, 2013},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SetOsVersion(c.os);
        // The file is removed before every row, so a row without registry text really has no file
        // rather than the previous row's.
        std::filesystem::remove(folder.Path("registry.ini"));
        if (c.registry) folder.WriteFile("registry.ini", std::string(header) + c.registry);
        // The -7 sentinels show that both outputs are written even when nothing could be read,
        // giving 0 and 0.
        int major = -7, minor = -7;
        EXPECT_EQ(CWinHelper::GetMajorVer(major, minor), c.major);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        EXPECT_EQ(CWinHelper::GetOSVersion(), c.code);
    }
}

// The four version parts are the high and low 16 bits of fileVersionMS and fileVersionLS.
// 0xFFFE0001 gives 65534.1 and 0x01020304 gives 258.772. A zero fourth part is dropped, as in
// 2.0.0, and a nonzero one is kept, as in 2.0.0.3. An unknown path or a block without a fixed
// version gives "" and leaves the outputs untouched.
TEST_F(CWinHelperTest, FileVersionsFromAProvider) {
    platform::SetVersionProvider([](const std::string& path) -> std::optional<platform::VersionBlock> {
        platform::VersionBlock block;
        if (path == "/opt/app/two.exe") {
            block.fileVersionMS = 0x00020000;
            block.fileVersionLS = 0x00000000;
        } else if (path == "/opt/app/three.exe") {
            block.fileVersionMS = 0x00020000;
            block.fileVersionLS = 0x00000003;
        } else if (path == "/opt/app/wide.exe") {
            block.fileVersionMS = 0xFFFE0001;
            block.fileVersionLS = 0x01020304;
        } else if (path == "/opt/app/strings-only.exe") {
            block.hasFixedVersion = false;
        } else {
            return std::nullopt;
        }
        return block;
    });
    EXPECT_STREQ(GetFileVersion("/opt/app/two.exe").c_str(), "2.0.0");
    int major = -1, minor = -1, build = -1, revision = -1;
    EXPECT_STREQ(GetFileVersion("/opt/app/three.exe", major, minor, build, revision).c_str(), "2.0.0.3");
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(build, 0);
    EXPECT_EQ(revision, 3);
    EXPECT_STREQ(GetFileVersion("/opt/app/wide.exe").c_str(), "65534.1.258.772");

    major = minor = build = revision = -1;
    EXPECT_STREQ(GetFileVersion("/opt/app/none.exe", major, minor, build, revision).c_str(), "");
    EXPECT_STREQ(GetFileVersion("/opt/app/strings-only.exe", major, minor, build, revision).c_str(), "");
    EXPECT_EQ(major, -1);  // untouched when no version was read
    EXPECT_EQ(revision, -1);
}

// An empty path and the module's own path both give the compiled-in version, formatted in the same
// three- or four-part way; a file that is not a program gives "". GetModuleVersionInfo always
// fills fileVersion with four parts and fixedVersion with the shortened form.
TEST_F(CWinHelperTest, OwnVersionIsTheCompiledInOne) {
    XStringA expected;
    if (VOREL_VERSION_TWEAK == 0)
        expected.Format("%d.%d.%d", VOREL_VERSION_MAJOR, VOREL_VERSION_MINOR, VOREL_VERSION_PATCH);
    else
        expected.Format("%d.%d.%d.%d", VOREL_VERSION_MAJOR, VOREL_VERSION_MINOR, VOREL_VERSION_PATCH, VOREL_VERSION_TWEAK);
    EXPECT_STREQ(GetFileVersion("").c_str(), expected.c_str());
    EXPECT_STREQ(GetFileVersion(GetModulePath(true)).c_str(), expected.c_str());
    folder.WriteFile("other.exe", "not a program");
    EXPECT_STREQ(GetFileVersion(folder.Path("other.exe").c_str()).c_str(), "");

    FileVersionInfo info;
    ASSERT_TRUE(GetModuleVersionInfo(info));
    EXPECT_STREQ(info.companyName.c_str(), "Vorel");
    EXPECT_STREQ(info.productName.c_str(), "Vorel");
    EXPECT_FALSE(info.legalCopyright.IsEmpty());
    XStringA full;
    full.Format("%d.%d.%d.%d", VOREL_VERSION_MAJOR, VOREL_VERSION_MINOR, VOREL_VERSION_PATCH, VOREL_VERSION_TWEAK);
    EXPECT_STREQ(info.fileVersion.c_str(), full.c_str());
    EXPECT_STREQ(info.fixedVersion.c_str(), expected.c_str());
}

// ReadVersionInfo clears info first, so the stale company name is gone after a missing file.
// Strings without a translation list are not read. Without a ProductName the call fails but still
// fills the other strings and fixedVersion (0x00010002 gives 1.2.0). With two translations, the
// first one listed supplies the strings.
TEST_F(CWinHelperTest, ReadVersionInfoNeedsTranslationAndProductName) {
    platform::SetVersionProvider([](const std::string& path) -> std::optional<platform::VersionBlock> {
        platform::VersionBlock block;
        block.fileVersionMS = 0x00010002;
        if (path == "/x/no-translation.exe") {
            block.SetString(0x0409, 0x04b0, "ProductName", "Hidden");
        } else if (path == "/x/no-product.exe") {
            block.translations.emplace_back(0x0407, 0x04e4);
            block.SetString(0x0407, 0x04e4, "CompanyName", "Firma");
        } else if (path == "/x/second-translation.exe") {
            block.translations.emplace_back(0x0407, 0x04e4);
            block.translations.emplace_back(0x0409, 0x04b0);
            block.SetString(0x0409, 0x04b0, "ProductName", "English");
            block.SetString(0x0407, 0x04e4, "ProductName", "Deutsch");
        } else {
            return std::nullopt;
        }
        return block;
    });
    FileVersionInfo info;
    info.companyName = "stale";
    EXPECT_FALSE(ReadVersionInfo("/x/missing.exe", info));
    EXPECT_TRUE(info.companyName.IsEmpty());

    EXPECT_FALSE(ReadVersionInfo("/x/no-translation.exe", info));
    EXPECT_TRUE(info.productName.IsEmpty());

    EXPECT_FALSE(ReadVersionInfo("/x/no-product.exe", info));
    EXPECT_STREQ(info.companyName.c_str(), "Firma");
    EXPECT_STREQ(info.fixedVersion.c_str(), "1.2.0");

    ASSERT_TRUE(ReadVersionInfo("/x/second-translation.exe", info));
    EXPECT_STREQ(info.productName.c_str(), "Deutsch");  // the first translation decides
}

// A real process under a name longer than the kernel's 15-character short name.
class ChildProcess {
public:
    // The copy gives the running image the requested file name and sleeps for 60 seconds. If the
    // spawn fails, Pid stays 0. The loop checks up to 500 times, 2 ms apart.
    explicit ChildProcess(const std::string& path) {
        std::filesystem::copy_file("/bin/sleep", path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("60"), nullptr};
        if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) m_pid = 0;
        // Wait until the kernel shows the new image (the spawn returns before exec on
        // some systems).
        for (int i = 0; i < 500 && m_pid != 0; ++i) {
            std::error_code ec;
            if (std::filesystem::read_symlink("/proc/" + std::to_string(m_pid) + "/exe", ec) == path) break;
            usleep(2000);
        }
    }
    // Killing and reaping here keeps a failed assertion from leaving the sleeper running.
    ~ChildProcess() {
        if (m_pid != 0) {
            kill(m_pid, SIGKILL);
            Wait();
        }
    }
    // Setting m_pid to 0 after reaping keeps the destructor from signalling an id that may already
    // belong to another process.
    int Wait() {
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = 0;
        return status;
    }
    pid_t Pid() const { return m_pid; }

private:
    pid_t m_pid = 0;
};

// Lookup compares the full executable name without regard to case. The 15-character prefix, a
// partial name and an empty name all give 0. GetProcessModulePath gives only the file name.
// KillProcess ends the child with SIGTERM, not SIGKILL, and once the child is reaped every lookup
// and kill fails.
TEST_F(CWinHelperTest, FindsAndEndsARealProcessByName) {
    const std::string name = "VorelSleeperProcess.exe";
    ChildProcess child(folder.Path(name));
    ASSERT_NE(child.Pid(), 0);
    const DWORD pid = static_cast<DWORD>(child.Pid());

    EXPECT_EQ(CWinHelper::GetProcessId("VORELSLEEPERPROCESS.EXE"), pid);
    EXPECT_EQ(CWinHelper::GetProcessId("vorelsleeperprocess.exe"), pid);
    EXPECT_EQ(CWinHelper::GetProcessId("VorelSleeperPro"), 0u);  // the cut short name is not the name
    EXPECT_EQ(CWinHelper::GetProcessId("VorelSleeper"), 0u);
    EXPECT_EQ(CWinHelper::GetProcessId(""), 0u);
    EXPECT_STREQ(GetProcessModulePath(pid).c_str(), name.c_str());

    EXPECT_FALSE(CWinHelper::KillProcess(0));
    EXPECT_TRUE(CWinHelper::KillProcess(pid));
    const int status = child.Wait();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(CWinHelper::GetProcessId(name.c_str()), 0u);
    EXPECT_FALSE(CWinHelper::KillProcess(pid));
    EXPECT_STREQ(GetProcessModulePath(pid).c_str(), "");
}

TEST_F(CWinHelperTest, KillProcessOfAnUnusedIdIsFalse) {
    // Both ids become negative as a 32-bit pid_t, where kill would address more than one process,
    // so KillProcess must refuse them.
    EXPECT_FALSE(CWinHelper::KillProcess(0xFFFFFFFFu));  // never "every process"
    EXPECT_FALSE(CWinHelper::KillProcess(0x80000000u));
}

TEST_F(CWinHelperTest, RunAsAdminStartsTheProgramInTheFolderAndWaits) {
    // env stands in for pkexec, so the test needs no elevation prompt.
    platform::SetElevationProgramOverride("/usr/bin/env");
    // The folder becomes the working directory, and the quoted "a b.txt" arrives as one argument.
    // RunAsAdmin waits for the program and returns 0. A bare name such as touch is found as well,
    // and a missing program or missing folder gives ENOENT.
    EXPECT_EQ(CWinHelper::RunAsAdmin(folder.Dir().c_str(), "/usr/bin/touch", "\"a b.txt\" c.txt"), 0u);
    EXPECT_TRUE(folder.Exists("a b.txt"));  // created before RunAsAdmin returned
    EXPECT_TRUE(folder.Exists("c.txt"));
    EXPECT_EQ(CWinHelper::RunAsAdmin(folder.Dir().c_str(), "touch", "d.txt"), 0u);
    EXPECT_TRUE(folder.Exists("d.txt"));
    EXPECT_EQ(CWinHelper::RunAsAdmin(folder.Dir().c_str(), "no-such-program", ""), static_cast<DWORD>(ENOENT));
    EXPECT_EQ(CWinHelper::RunAsAdmin(folder.Path("missing-folder").c_str(), "/usr/bin/touch", "x"),
              static_cast<DWORD>(ENOENT));
}

// Everything the main log module wrote into the program folder's "Log".
std::string MainLog(const TempProgramFolder& folder) {
    // Concatenates the files in directory order; the error_code turns a missing Log folder into an
    // empty result instead of an exception.
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path("Log"), ec)) {
        std::ifstream in(entry.path());
        std::ostringstream text;
        text << in.rdbuf();
        all += text.str();
    }
    return all;
}

// Each helper is made to log: GetMajorVer with registry values, CheckOS on a 9x version, and
// GetProcessId finding a child. GetMajorVer then runs again without registry.ini, which logs the
// failed registry open with error 2 and the -1 and empty fallbacks. The log is read only after
// TraceClose.
TEST_F(CWinHelperTest, LogLines) {
    TraceOpen(1, TRACE_MAIN_MODULE, "VorelServer", "", false);
    folder.WriteFile("registry.ini",
                     "[SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n"
                     "CurrentMajorVersionNumber=dword:10\nCurrentVersion=6.3\nProductName=\"Windows 10 Pro\"\n");
    int major = 0, minor = 0;
    CWinHelper::GetMajorVer(major, minor);
    platform::SetOsVersion(Os(4, 10, 0, VER_PLATFORM_WIN32_WINDOWS));
    CWinHelper::CheckOS();
    {
        ChildProcess child(folder.Path("VorelLogged"));
        ASSERT_NE(child.Pid(), 0);
        // A lower-case name finds the child, and the log line carries the name as it was spawned,
        // VorelLogged.
        CWinHelper::GetProcessId("vorellogged");
    }
    std::filesystem::remove(folder.Path("registry.ini"));
    CWinHelper::GetMajorVer(major, minor);
    TraceClose(TRACE_MAIN_MODULE);

    const std::string log = MainLog(folder);
    for (const char* line : {
             "CWinHelper::GetMajorVer(",
             ":  CurrentMajorVersionNumber:10, CurrentVersion:6.3, ProductName:Windows 10 Pro\r\n",
             ":  Get Major and Minor version:10.0\r\n",
             "CWinHelper::CheckOS(",
             ":  OS is not NT\r\n",
             "CWinHelper::GetProcessId(",
             ":  Process Found = VorelLogged\r\n",
             "CRegHelper::GetValue(",
             ":  <ERROR> RegOpenKeyEx(GetLastError:2)\r\n",
             ":  CurrentMajorVersionNumber:-1, CurrentVersion:, ProductName:\r\n",
         }) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
    }
}

// Runs only with an effective user id of 0; otherwise the test is skipped rather than failed.
TEST_F(CWinHelperTest, IsAdminForRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    EXPECT_TRUE(CWinHelper::IsAdmin());
}

}  // namespace
