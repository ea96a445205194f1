// The certificate tool's own steps: the configuration text it hands to openssl; a
// run whose openssl is missing or fails, which must stop with a failure exit code
// and leave the key and certificate of an earlier run as they were; and an elevated
// run in a folder where the user who asked planted links to files of root's.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "certtool/CTolvaneApp.h"
#include "certtool/ToolProcess.h"
#include "net/CNetHelper.h"
#include "tests/support/TempProgramFolder.h"

namespace {

const std::string kFixedLines =
    "[req] \r\n"
    "default_bits = 2048 \r\n"
    "prompt = no \r\n"
    "default_md = sha256 \r\n"
    "req_extensions = req_ext \r\n"
    "distinguished_name = dn \r\n"
    "[ dn ] \r\n"
    "C=KR \r\n"
    "ST=Seoul \r\n"
    "L=Seoul \r\n"
    "O=QUENTAR \r\n"
    "OU=Pelorin SDK \r\n"
    "CN=QUENTAR Self-sign Certificate (Pelorin SDK) \r\n"
    "[ req_ext ] \r\n"
    "subjectAltName = @alt_names \r\n"
    "[ alt_names ] \r\n"
    "DNS.1 = localhost \r\n"
    "IP.1 = 127.0.0.1 \r\n";

struct ConfigCase {
    const char* name;
    std::vector<const char*> addresses;
    std::string tail;
};

TEST(TolvaneConfig, TextIsByteExact) {
    const ConfigCase cases[] = {
        {"no address", {}, ""},
        {"one address", {"192.168.0.20"}, "IP.2 = 192.168.0.20\r\n"},
        {"two addresses", {"10.1.2.3", "172.16.0.9"}, "IP.2 = 10.1.2.3\r\nIP.3 = 172.16.0.9\r\n"},
    };
    for (const ConfigCase& c : cases) {
        XStringAList list;
        for (const char* a : c.addresses) list.Add(a);
        const XStringA text = CTolvaneApp::MakeConfigText(list);
        EXPECT_EQ(std::string(text.c_str(), text.GetLength()), kFixedLines + c.tail) << c.name;
    }
}

// HOME points into a folder of the test for the fixture's lifetime.
class TemporaryHome {
public:
    TemporaryHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorel-home-XXXXXX").string();
        if (mkdtemp(pattern.data())) m_dir = pattern;
        const char* old = getenv("HOME");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("HOME", m_dir.c_str(), 1);
        // A test run under sudo must not send the tool to the real user's home.
        unsetenv("SUDO_UID");
        unsetenv("PKEXEC_UID");
    }
    ~TemporaryHome() {
        if (m_hadOld) setenv("HOME", m_old.c_str(), 1); else unsetenv("HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& Dir() const { return m_dir; }

private:
    std::string m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

// The names in a folder, sorted: a run must leave no file of its own behind.
std::vector<std::string> FolderNames(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const std::string kEarlierKey = "-----BEGIN PRIVATE KEY-----\nearlier\n-----END PRIVATE KEY-----\n";
const std::string kEarlierCertificate = "-----BEGIN CERTIFICATE-----\nearlier\n-----END CERTIFICATE-----\n";

struct BrokenOpensslCase {
    const char* name;
    std::string openssl;     // what the tool runs for openssl
    bool earlierPair;        // the key and certificate of an earlier run lie in the folder
};

TEST(TolvaneRun, EndsAtTheKeyWithoutAUsableOpenssl) {
    const BrokenOpensslCase cases[] = {
        {"no such program", "/nonexistent/openssl", false},
        {"a program that fails", "/usr/bin/false", false},
        {"a program that fails, earlier pair in place", "/usr/bin/false", true},
    };
    for (const BrokenOpensslCase& c : cases) {
        TempProgramFolder folder("Tolvane");
        TemporaryHome home;
        // A configuration of an earlier failed run, longer than the new one.
        folder.WriteFile("myConfig.cnf", kFixedLines + "IP.2 = 10.9.9.9\r\nIP.3 = 10.8.8.8\r\n" + kFixedLines);
        if (c.earlierPair) {
            folder.WriteFile("private.key", kEarlierKey);
            folder.WriteFile("private.crt", kEarlierCertificate);
        }

        CTolvaneApp app;
        app.m_opensslPath = c.openssl;
        EXPECT_EQ(app.InitInstance(), CTolvaneApp::kExitCreateFailed) << c.name;

        const XStringA expected = CTolvaneApp::MakeConfigText(CNetHelper::GetIpAddressByName(XStringA()));
        EXPECT_EQ(folder.ReadFile("myConfig.cnf"), std::string(expected.c_str(), expected.GetLength())) << c.name;
        if (c.earlierPair) {
            EXPECT_EQ(folder.ReadFile("private.key"), kEarlierKey) << c.name;
            EXPECT_EQ(folder.ReadFile("private.crt"), kEarlierCertificate) << c.name;
            EXPECT_EQ(FolderNames(folder.Dir()), (std::vector<std::string>{"myConfig.cnf", "private.crt", "private.key"}))
                << c.name;
        } else {
            EXPECT_EQ(FolderNames(folder.Dir()), std::vector<std::string>{"myConfig.cnf"}) << c.name;
        }
        EXPECT_FALSE(std::filesystem::exists(home.Dir() + "/.pki")) << c.name << ": nothing is installed";
    }
}

// A rerun whose openssl makes the new key but then fails keeps the earlier key and
// certificate, which still belong together, and removes the half-made new ones.
TEST(TolvaneRun, FailedRerunKeepsTheEarlierPair) {
    struct LateFailureCase {
        const char* name;
        const char* failingOption;   // the openssl stand-in fails for the command with this
        const char* errorLine;
        std::vector<std::string> left;
    };
    const LateFailureCase cases[] = {
        {"request fails", "-new", "private.csr 생성 실패",
         {"myConfig.cnf", "openssl", "private.crt", "private.csr", "private.key"}},
        {"certificate fails", "-x509", "private.crt 생성 실패",
         {"myConfig.cnf", "openssl", "private.crt", "private.csr", "private.key"}},
    };
    for (const LateFailureCase& c : cases) {
        TempProgramFolder folder("Tolvane");
        TemporaryHome home;
        folder.WriteFile("private.key", kEarlierKey);
        folder.WriteFile("private.crt", kEarlierCertificate);
        // The real openssl, except for the one command that is to fail.
        folder.WriteFile("openssl", std::string("#!/bin/sh\ncase \" $* \" in *\" ") + c.failingOption +
                                        " \"*) exit 1 ;; esac\nexec /usr/bin/openssl \"$@\"\n");
        ASSERT_EQ(chmod(folder.Path("openssl").c_str(), 0755), 0);

        CTolvaneApp app;
        app.m_opensslPath = folder.Path("openssl");
        testing::internal::CaptureStderr();
        const int rc = app.InitInstance();
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, CTolvaneApp::kExitCreateFailed) << c.name;
        EXPECT_NE(errors.find(c.errorLine), std::string::npos) << c.name << ": " << errors;

        EXPECT_EQ(folder.ReadFile("private.key"), kEarlierKey) << c.name;
        EXPECT_EQ(folder.ReadFile("private.crt"), kEarlierCertificate) << c.name;
        EXPECT_EQ(FolderNames(folder.Dir()), c.left) << c.name;
        EXPECT_FALSE(std::filesystem::exists(home.Dir() + "/.pki")) << c.name << ": nothing is installed";
    }
}

// Run elevated for someone else, the store work happens as that user, who cannot
// become root again. Needs root; "nobody" stands in for the user who asked.
TEST(TolvaneElevated, WorksAsTheUserWhoAsked) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    const uid_t uid = nobody->pw_uid;
    const std::string home = nobody->pw_dir ? nobody->pw_dir : "";

    struct EnvCase {
        const char* name;
        const char* variable;
    };
    for (const EnvCase& c : {EnvCase{"sudo", "SUDO_UID"}, EnvCase{"pkexec", "PKEXEC_UID"}}) {
        unsetenv("SUDO_UID");
        unsetenv("PKEXEC_UID");
        setenv(c.variable, std::to_string(uid).c_str(), 1);
        const certtool::TargetUser user = certtool::FindTargetUser();
        unsetenv(c.variable);
        EXPECT_TRUE(user.switchUser) << c.name;
        EXPECT_EQ(user.uid, uid) << c.name;
        EXPECT_EQ(user.home, home) << c.name << ": the user's own home, not root's HOME";

        // Exit code 0 only when the child runs as the user and root is out of reach.
        const int rc = certtool::RunAsUser(user, [&] {
            return getuid() == uid && geteuid() == uid && setuid(0) != 0 ? 0 : 1;
        });
        EXPECT_EQ(rc, 0) << c.name;
    }

    // Not a number, or root itself: no one else asked.
    for (const char* text : {"12ab", "0", ""}) {
        setenv("SUDO_UID", text, 1);
        EXPECT_FALSE(certtool::FindTargetUser().switchUser) << "SUDO_UID=" << text;
    }
    unsetenv("SUDO_UID");
}

// An elevated run writes into a folder of the user who asked. Whatever that user
// put under one of the tool's names, a link or a second name of a file of root's,
// root's file keeps its bytes and mode: the name is refused, or replaced by the
// tool's own file, which then belongs to the user. Needs root; "nobody" stands in
// for the user who asked.
TEST(TolvaneElevated, PlantedLinksAreNotWrittenThrough) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";

    enum class Plant { Symlink, HardLink };
    struct LinkCase {
        const char* name;
        Plant plant;
        const char* errorLine;   // nullptr: the run works and the name holds the tool's file
    };
    const LinkCase cases[] = {
        {"myConfig.cnf", Plant::Symlink, "config.cnf 생성 실패"},
        {"myConfig.cnf", Plant::HardLink, "config.cnf 생성 실패"},
        {"private.csr", Plant::Symlink, "private.csr 생성 실패"},
        {"private.csr", Plant::HardLink, "private.csr 생성 실패"},
        {"private.crt", Plant::Symlink, nullptr},
        {"private.crt", Plant::HardLink, nullptr},
        {"private.key", Plant::Symlink, nullptr},
        {"private.key", Plant::HardLink, nullptr},
    };
    const std::string rootsText = "root's own file\n";
    for (const LinkCase& c : cases) {
        const std::string label =
            std::string(c.name) + (c.plant == Plant::Symlink ? " as a symbolic link" : " as a hard link");
        TempProgramFolder folder("Tolvane");
        // Root's file lies in root's home (a temporary one), on the tool folder's
        // file system so that a hard link can reach it.
        TemporaryHome rootHome;
        const std::string target = rootHome.Dir() + "/rootfile";
        std::ofstream(target, std::ios::binary) << rootsText;
        ASSERT_EQ(chmod(target.c_str(), 0644), 0);
        const std::string planted = folder.Path(c.name);
        if (c.plant == Plant::Symlink)
            ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0) << label;
        else
            ASSERT_EQ(link(target.c_str(), planted.c_str()), 0) << label;

        setenv("SUDO_UID", std::to_string(nobody->pw_uid).c_str(), 1);
        CTolvaneApp app;
        app.m_user = certtool::FindTargetUser();
        unsetenv("SUDO_UID");
        ASSERT_TRUE(app.m_user.switchUser) << label;
        testing::internal::CaptureStderr();
        const bool made = app.CreateCertificate();
        const std::string errors = testing::internal::GetCapturedStderr();

        struct stat st;
        ASSERT_EQ(stat(target.c_str(), &st), 0) << label;
        EXPECT_EQ(ReadWhole(target), rootsText) << label;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << label;
        EXPECT_EQ(st.st_uid, 0u) << label;

        if (c.errorLine) {
            EXPECT_FALSE(made) << label;
            EXPECT_NE(errors.find(c.errorLine), std::string::npos) << label << ": " << errors;
            continue;
        }
        EXPECT_TRUE(made) << label << ": " << errors;
        EXPECT_EQ(FolderNames(folder.Dir()), (std::vector<std::string>{"private.crt", "private.key"})) << label;
        const struct {
            const char* file;
            const char* begins;
        } made_files[] = {{"private.key", "-----BEGIN PRIVATE KEY-----"},
                          {"private.crt", "-----BEGIN CERTIFICATE-----"}};
        for (const auto& f : made_files) {
            struct stat own;
            ASSERT_EQ(lstat(folder.Path(f.file).c_str(), &own), 0) << label << ", " << f.file;
            EXPECT_TRUE(S_ISREG(own.st_mode)) << label << ", " << f.file;
            EXPECT_EQ(own.st_nlink, 1u) << label << ", " << f.file;
            EXPECT_EQ(own.st_uid, nobody->pw_uid) << label << ", " << f.file;
            EXPECT_EQ(folder.ReadFile(f.file).rfind(f.begins, 0), 0u) << label << ", " << f.file;
        }
        struct stat keyStat;
        ASSERT_EQ(stat(folder.Path("private.key").c_str(), &keyStat), 0) << label;
        EXPECT_EQ(keyStat.st_mode & 07777, 0600u) << label;
    }
}

}  // namespace
