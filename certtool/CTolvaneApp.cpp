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

// True when the file open on fd holds something: a step whose program failed
// leaves it empty.
bool HasContent(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

// The folder belongs to the user who asked, and an elevated run writes there as
// root, so a name there may be a link the user planted to a file of root's. The
// fixed names are opened without following a link, a file that has a second name
// (a hard link) is refused before it is emptied, and O_NONBLOCK makes a fifo fail at
// once instead of waiting for a reader. -1 when the name cannot be used.
int OpenOwnFile(const XStringA& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || ftruncate(fd, 0) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A new key or certificate is made under a fresh name beside its final one and only
// renamed over it when the whole run worked, so a failed run keeps the earlier pair.
// The fresh name cannot be a link (it did not exist), and the file has its mode from
// its creation on. Unless committed, the file goes again when this object does.
class PendingFile {
public:
    PendingFile(const XStringA& target, mode_t mode) : m_target(target.c_str()) {
        std::string name = m_target + ".XXXXXX";
        m_fd = mkostemp(name.data(), O_CLOEXEC);
        if (m_fd < 0) return;
        m_path = name;
        if (fchmod(m_fd, mode) != 0) Drop();
    }
    ~PendingFile() { Drop(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The name within the folder, for the programs that run there.
    XStringA Name() const { return XStringA(m_path.substr(m_path.rfind('/') + 1).c_str()); }

    // Synced first, so that a crash after the rename never leaves an empty file.
    bool Commit() {
        if (m_fd < 0 || fsync(m_fd) != 0 || rename(m_path.c_str(), m_target.c_str()) != 0) return false;
        m_path.clear();
        Drop();
        return true;
    }

private:
    void Drop() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        if (!m_path.empty()) unlink(m_path.c_str());
        m_path.clear();
    }

    std::string m_target;
    std::string m_path;
    int m_fd = -1;
};

// The mode a file created now gets when it asks for 0666: what openssl gave the
// certificate it wrote itself.
mode_t PublicFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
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

bool CTolvaneApp::RunOpenssl(const XStringA& folder, const XStringA& parameters, int output) {
    std::vector<std::string> argv = {m_opensslPath};
    for (const std::string& arg : platform::SplitCommandLine(parameters.c_str())) argv.push_back(arg);
    return certtool::RunAndWait(folder.c_str(), argv, ChildEnvironment(std::string()), false, output) == 0;
}

// After an elevated run, the user who asked owns the key and certificate, so that
// the print server they run can read its key.
void CTolvaneApp::HandToUser(int fd, const XStringA& path) {
    if (!m_user.switchUser) return;
    if (fchown(fd, m_user.uid, m_user.gid) != 0)
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "chown %@ : %d", path, errno);
}

bool CTolvaneApp::CreateCertificate() {
    const XStringA folder = GetModuleDir();
    m_ipAddresses = CNetHelper::GetIpAddressByName(XStringA());
    const XStringA config = folder + "/myConfig.cnf";
    const int configFd = OpenOwnFile(config);
    const XStringA configText = MakeConfigText(m_ipAddresses);
    const unsigned configLength = static_cast<unsigned>(configText.GetLength());
    const bool configMade =
        configFd >= 0 &&
        CFileHelper::Write(_FILE_INFO_{static_cast<HANDLE>(configFd), 0}, configText.c_str(), configLength) ==
            configLength;
    if (configFd >= 0) close(configFd);
    if (!configMade) {
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "config.cnf 생성 실패");
        return false;
    }

    // openssl writes every file to its standard output, which is a file the tool
    // opened itself: openssl run as root never opens a name in the folder to write.
    const XStringA key = folder + "/private.key";
    PendingFile newKey(key, 0600);
    if (!newKey.IsOpen() || !RunOpenssl(folder, "genrsa 2048", newKey.Fd()) || !HasContent(newKey.Fd())) {
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "private.key 생성 실패");
        return false;
    }

    const XStringA request = folder + "/private.csr";
    const int requestFd = OpenOwnFile(request);
    const bool requestMade =
        requestFd >= 0 &&
        RunOpenssl(folder, "req -new -key " + newKey.Name() + " -config myConfig.cnf -extensions req_ext",
                   requestFd) &&
        HasContent(requestFd);
    if (requestFd >= 0) close(requestFd);
    if (!requestMade) {
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "private.csr 생성 실패");
        return false;
    }

    const XStringA certificate = folder + "/private.crt";
    PendingFile newCertificate(certificate, PublicFileMode());
    if (!newCertificate.IsOpen() ||
        !RunOpenssl(folder,
                    "req -x509 -days 3650 -key " + newKey.Name() +
                        " -in private.csr -days 3650 -config myConfig.cnf -extensions req_ext",
                    newCertificate.Fd()) ||
        !HasContent(newCertificate.Fd())) {
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "private.crt 생성 실패");
        return false;
    }

    HandToUser(newKey.Fd(), key);
    HandToUser(newCertificate.Fd(), certificate);
    if (!newKey.Commit()) {
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "rename %@ : %d", key, errno);
        return false;
    }
    if (!newCertificate.Commit()) {
        Fail("CTolvaneApp::CreateCertificate", __LINE__, "rename %@ : %d", certificate, errno);
        return false;
    }
    DeleteToolFile(config);
    DeleteToolFile(request);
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
