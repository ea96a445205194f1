#include "certtool/CTolvaneApp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "foundation/CFileHelper.h"
#include "foundation/ModuleDir.h"
#include "foundation/Trace.h"
#include "net/CNetHelper.h"
#include "platform/Elevation.h"

const char* const kTolvaneNickname = "QUENTAR Self-sign Certificate (Pelorin SDK)";

namespace {

// The tool has no log module, so an error line also goes to standard error, where
// the installation that ran the tool sees it.
template <typename... Args>
void Fail(const char* function, int line, const char* format, const Args&... args) {
    TraceError(function, line, format, args...);
    XStringA message;
    message.Format(format, args...);
    const XStringA text = TraceMakePrefix(function, line) + "<ERROR> " + message + "\n";
    std::fwrite(text.c_str(), 1, static_cast<size_t>(text.GetLength()), stderr);
}

// True when the file exists and holds something: a step whose program failed
// leaves no file or an empty one.
bool HasContent(const XStringA& path) {
    struct stat st;
    return CFileHelper::IsExist(path, false) && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::vector<std::string> ChildEnvironment(const std::string& home) {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    if (!home.empty()) env.push_back("HOME=" + home);
    return env;
}

// Makes a folder of the user's own (mode 0700) unless it exists as a folder.
bool MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st;
    return errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Deletes a file; on failure the error line names the system error code.
static bool DeleteToolFile(const XStringA& path) {
    if (unlink(path.c_str()) == 0) return true;
    TraceError("CFileHelper::Delete", __LINE__, "GetLastError : %d", errno);
    return false;
}

CTolvaneApp::CTolvaneApp() = default;
CTolvaneApp::~CTolvaneApp() = default;

int CTolvaneApp::InitInstance() {
    m_user = certtool::FindTargetUser();
    if (!CreateCertificate()) return kExitCreateFailed;
    if (!InstallCertificate()) return kExitInstallFailed;
    return kExitSuccess;
}

XStringA CTolvaneApp::MakeConfigText(const XStringAList& addresses) {
    XStringA text(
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
        "IP.1 = 127.0.0.1 \r\n");
    for (int i = 0; i < addresses.GetCount(); ++i) text.AppendFormat("IP.%d = %@\r\n", i + 2, addresses.GetAt(i));
    return text;
}

bool CTolvaneApp::RunOpenssl(const XStringA& folder, const char* parameters) {
    std::vector<std::string> argv = {m_opensslPath};
    for (const std::string& arg : platform::SplitCommandLine(parameters)) argv.push_back(arg);
    return certtool::RunAndWait(folder.c_str(), argv, ChildEnvironment(std::string())) == 0;
}

// The key file exists with mode 0600 before openssl writes a byte into it (openssl
// keeps the mode of a file it overwrites). A link in its place is refused, so the
// key never goes anywhere else.
bool CTolvaneApp::MakeKeyFile(const XStringA& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st;
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && fchmod(fd, 0600) == 0;
    close(fd);
    return ok;
}

// After an elevated run, the user who asked owns the key and certificate, so that
// the print server they run can read its key.
void CTolvaneApp::HandToUser(const XStringA& path) {
    if (!m_user.switchUser) return;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 && fchown(fd, m_user.uid, m_user.gid) != 0)
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "chown %@ : %d", path, errno);
    close(fd);
}

bool CTolvaneApp::CreateCertificate() {
    const XStringA folder = GetModuleDir();
    m_ipAddresses = CNetHelper::GetIpAddressByName(XStringA());
    const XStringA config = folder + "/myConfig.cnf";
    CFileHelper::WriteText(config, MakeConfigText(m_ipAddresses));
    if (!CFileHelper::IsExist(config, false)) {
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "config.cnf 생성 실패");
        return false;
    }

    const XStringA key = folder + "/private.key";
    const bool keyMade = MakeKeyFile(key) && RunOpenssl(folder, "genrsa -out private.key 2048") && HasContent(key);
    if (!keyMade) {
        // Whatever a failed step left there is no key.
        unlink(key.c_str());
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "private.key 생성 실패");
        return false;
    }

    const XStringA request = folder + "/private.csr";
    if (!RunOpenssl(folder, "req -new -key private.key -out private.csr -config myConfig.cnf -extensions req_ext") ||
        !HasContent(request)) {
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "private.csr 생성 실패");
        return false;
    }

    const XStringA certificate = folder + "/private.crt";
    if (!RunOpenssl(folder,
                    "req -x509 -days 3650 -key private.key -in private.csr -out private.crt -days 3650 "
                    "-config myConfig.cnf -extensions req_ext") ||
        !HasContent(certificate)) {
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "private.crt 생성 실패");
        return false;
    }

    DeleteToolFile(config);
    DeleteToolFile(request);
    HandToUser(key);
    HandToUser(certificate);
    return true;
}

bool CTolvaneApp::InstallCertificate() {
    if (m_user.home.empty()) {
        Fail("CTolvaneApp::InstallCertificate", __LINE__, "no home folder for the certificate store");
        return false;
    }
    const std::string certificate = std::string(GetModuleDir().c_str()) + "/private.crt";
    const std::string pki = m_user.home + "/.pki";
    const std::string db = pki + "/nssdb";
    const std::string dbArg = "sql:" + db;
    const std::vector<std::string> env = ChildEnvironment(m_user.home);
    const std::string certutil = m_certutilPath;

    // Everything in the user's home is done as that user, so the database stays
    // theirs and no link there can make root write elsewhere.
    const int rc = certtool::RunAsUser(m_user, [&]() -> int {
        if (!MakeFolder(pki) || !MakeFolder(db)) return 10;
        struct stat st;
        if (stat((db + "/cert9.db").c_str(), &st) != 0 &&
            certtool::RunAndWait(db, {certutil, "-N", "-d", dbArg, "--empty-password"}, env) != 0)
            return 11;
        // Forced addition: earlier certificates of the tool go first. The bound
        // only guards against a database that never stops finding one.
        for (int i = 0; i < 32; ++i) {
            if (certtool::RunAndWait(db, {certutil, "-D", "-d", dbArg, "-n", kTolvaneNickname}, env, true) != 0) break;
        }
        // "P": a trusted peer, which is what a self-signed server certificate is.
        if (certtool::RunAndWait(db, {certutil, "-A", "-d", dbArg, "-n", kTolvaneNickname, "-t", "P,,", "-i",
                                      certificate},
                                 env) != 0)
            return 12;
        return 0;
    });
    if (rc != 0) {
        Fail("CTolvaneApp::InstallCertificate", __LINE__, "certutil -addstore failed : %d (%s)", rc, db.c_str());
        return false;
    }
    return true;
}
