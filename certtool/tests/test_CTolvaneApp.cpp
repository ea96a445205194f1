// The certificate tool's own steps: the configuration text it hands to openssl, and
// a run whose openssl is missing or fails, which must stop at the key with a
// failure exit code and leave no key behind.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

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

struct BrokenOpensslCase {
    const char* name;
    std::string openssl;     // what the tool runs for openssl
    bool leftoverKey;        // a key of an earlier run lies in the folder
};

TEST(TolvaneRun, EndsAtTheKeyWithoutAUsableOpenssl) {
    const BrokenOpensslCase cases[] = {
        {"no such program", "/nonexistent/openssl", false},
        {"a program that fails", "/usr/bin/false", false},
        {"a program that fails, old key in place", "/usr/bin/false", true},
    };
    for (const BrokenOpensslCase& c : cases) {
        TempProgramFolder folder("Tolvane");
        TemporaryHome home;
        // A configuration of an earlier failed run, longer than the new one.
        folder.WriteFile("myConfig.cnf", kFixedLines + "IP.2 = 10.9.9.9\r\nIP.3 = 10.8.8.8\r\n" + kFixedLines);
        if (c.leftoverKey) folder.WriteFile("private.key", "-----BEGIN PRIVATE KEY-----\nold\n");

        CTolvaneApp app;
        app.m_opensslPath = c.openssl;
        EXPECT_EQ(app.InitInstance(), CTolvaneApp::kExitCreateFailed) << c.name;

        const XStringA expected = CTolvaneApp::MakeConfigText(CNetHelper::GetIpAddressByName(XStringA()));
        EXPECT_EQ(folder.ReadFile("myConfig.cnf"), std::string(expected.c_str(), expected.GetLength())) << c.name;
        EXPECT_FALSE(folder.Exists("private.key")) << c.name;
        EXPECT_FALSE(folder.Exists("private.csr")) << c.name;
        EXPECT_FALSE(folder.Exists("private.crt")) << c.name;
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

}  // namespace
