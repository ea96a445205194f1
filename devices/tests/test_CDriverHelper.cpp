// Holding the system's printer queues of a serial or parallel device and letting them
// go, against a real CUPS scheduler the test starts on a private folder and a private
// socket (no network listening): queues on the port's device are paused while the port
// is open and resumed at the last close, a job sent to them meanwhile waits and prints
// afterwards, queues elsewhere and queues paused before are not touched, a failed open
// resumes them at once, and the list in the program folder undoes what a run that
// ended without closing left held.

#include <gtest/gtest.h>

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CDriverHelper.h"
#include "devices/ports/CPortListMng.h"
#include "platform/PrinterQueues.h"
#include "tests/support/PtyPrinter.h"
#include "tests/support/TempProgramFolder.h"

// Passed to posix_spawn so that child programs inherit CUPS_SERVER as set by PointCupsAt and so
// talk to the private scheduler.
extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs a program by its absolute path; its exit code, and its standard output in out.
int RunProgram(const std::vector<std::string>& args, std::string* out = nullptr)
{
    // O_CLOEXEC keeps both pipe ends out of the child after exec; the child's standard output is a
    // dup2 copy, which does not carry the flag.
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    // Standard error goes to /dev/null, so only standard output is captured.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    // posix_spawn takes non-const char pointers; the strings in args outlive the call.
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    // A failed spawn gives -1 only after both pipe ends are closed; a child killed by a signal
    // also gives -1, and out is left unchanged in both cases.
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns true once something accepts connections on the Unix socket path. A failed socket() gives
// -1, and connect on it fails, so the result is false.
bool CanConnect(const std::string& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long to fit sun_path instead of overrunning it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socketPath.c_str());
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Sets the server both for this process's CUPS calls and, through the environment, for the
// programs RunProgram starts.
void PointCupsAt(const std::string& server)
{
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    cupsSetServer(nullptr);  // this thread reads the variable again
}

// A CUPS scheduler of the test's own: configuration, state and socket in a folder.
class PrivateCupsd {
public:
    // A missing cupsd or a failed start only records a reason in m_why; Running() is then false
    // and every PrinterQueueTest is skipped.
    explicit PrivateCupsd(const std::string& dir) : m_dir(dir), m_socket(dir + "/cups.sock")
    {
        if (::access("/usr/sbin/cupsd", X_OK) != 0) {
            m_why = "/usr/sbin/cupsd is not installed";
            return;
        }
        // The folders must exist before cupsd starts, because the files configuration points every
        // path into them.
        for (const char* sub : {"conf", "state", "cache", "spool", "tmp", "log"}) fs::create_directories(dir + "/" + sub);
        // The scheduler listens only on the socket in the folder, with browsing and the web
        // interface off; the Location and policy blocks admit every request without
        // authentication, so lpadmin and cupsdisable work as the test user.
        std::ofstream(dir + "/conf/cupsd.conf") << "Listen " << m_socket << "\n"
                                                << "Browsing No\nBrowseLocalProtocols none\nWebInterface No\n"
                                                << "LogLevel warn\nDefaultAuthType None\n"
                                                << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                                << "<Policy default>\n  <Limit All>\n    Order deny,allow\n"
                                                << "  </Limit>\n</Policy>\n";
        // FileDevice Yes lets queues use file: device URIs, which the AlsoOnCom3 and OldBuild
        // queues need; filters and data come from the system installation.
        std::ofstream(dir + "/conf/cups-files.conf")
            << "ServerRoot " << dir << "/conf\nStateDir " << dir << "/state\nCacheDir " << dir << "/cache\n"
            << "RequestRoot " << dir << "/spool\nTempDir " << dir << "/tmp\nErrorLog " << dir << "/log/error_log\n"
            << "AccessLog " << dir << "/log/access_log\nPageLog " << dir << "/log/page_log\n"
            << "FileDevice Yes\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n";
        // -f keeps cupsd in the foreground, so m_pid is the scheduler itself and Stop's SIGTERM
        // and waitpid reach it.
        const std::vector<std::string> args = {"/usr/sbin/cupsd", "-f", "-c", dir + "/conf/cupsd.conf", "-s",
                                               dir + "/conf/cups-files.conf"};
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            m_why = "cupsd could not be started";
            return;
        }
        // Polls every 20 ms for up to 30 s until the socket accepts; a child that exits meanwhile
        // is reaped, m_pid is cleared and the wait ends early.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end) {
            if (CanConnect(m_socket)) return;
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = 0;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
        std::string log;
        std::ifstream in(dir + "/log/error_log");
        // A '\0' delimiter makes getline read the whole log, of which the first 400 characters go
        // into the reason.
        std::getline(in, log, '\0');
        m_why = "cupsd did not come up: " + log.substr(0, 400);
        Stop();
    }
    ~PrivateCupsd() { Stop(); }

    // Both are needed: a live process whose socket never answered still has a reason set.
    bool Running() const { return m_pid != 0 && m_why.empty(); }
    const std::string& Why() const { return m_why; }
    const std::string& Socket() const { return m_socket; }

private:
    // m_pid is zeroed after reaping, so calling Stop again from the destructor does nothing.
    void Stop()
    {
        if (m_pid == 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
    }

    std::string m_dir, m_socket, m_why;
    pid_t m_pid = 0;
};

// A serial port that opens (or fails to) without a device behind it.
class StubSerialPort : public CPortInterface {
public:
    // Shared by every stub; SetUp sets it back to true for each test, and the failed-open test
    // clears it.
    static inline bool opens = true;
    bool CreateDeviceOption(int, XStringA name) override
    {
        m_physicalPortName = name;
        return true;
    }
    bool OpenPort() override
    {
        // The base OpenPort runs even when the stub then reports failure.
        CPortInterface::OpenPort();
        if (!opens) return false;
        m_open = true;
        m_powerStatus = POWERSTATUS_ONLINE;
        return true;
    }
    void ClosePort() override
    {
        m_open = false;
        CPortInterface::ClosePort();
    }
};

class PrinterQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP ends SetUp here, so the environment and port factory are not touched when
        // there is no scheduler.
        if (!cupsd.Running()) GTEST_SKIP() << "no private CUPS scheduler: " << cupsd.Why();
        PointCupsAt(cupsd.Socket());
        com3 = folder.Path("com3.node");
        lpt1 = folder.Path("lpt1.node");
        folder.WriteFile("com3.node", "");
        folder.WriteFile("lpt1.node", "");
        // COM3 and LPT1 map to plain empty files in the folder, and the queues' device URIs name
        // those same paths.
        folder.WriteFile("ports.ini", "[Ports]\nCOM3=" + com3 + "\nLPT1=" + lpt1 + "\n");
        StubSerialPort::opens = true;
        // Every port the registry creates from now on is a stub; TearDown removes the factory
        // again.
        CPortListMng::SetPortFactory([](int) -> CPortInterface* { return new StubSerialPort(); });
    }
    void TearDown() override
    {
        // Undoing the server setting keeps later suites on the default scheduler.
        CPortListMng::SetPortFactory(nullptr);
        ::unsetenv("CUPS_SERVER");
        cupsSetServer(nullptr);
    }

    // An enabled queue that accepts jobs, as a working system has them.
    void AddQueue(const std::string& name, const std::string& uri)
    {
        // -E both enables the queue and makes it accept jobs.
        ASSERT_EQ(RunProgram({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", uri}), 0) << name << " " << uri;
    }
    void PauseQueue(const std::string& name) { ASSERT_EQ(RunProgram({"/usr/sbin/cupsdisable", name}), 0) << name; }
    // The queue's device URI as the scheduler reports it.
    std::string Uri(const std::string& name)
    {
        std::string out;
        RunProgram({"/usr/bin/lpstat", "-v", name}, &out);
        const std::string marker = "device for " + name + ": ";
        // lpstat -v prints "device for NAME: URI"; anything else, such as an unknown queue, gives
        // "?".
        const size_t at = out.find(marker);
        if (at == std::string::npos) return "?";
        std::string uri = out.substr(at + marker.size());
        uri = uri.substr(0, uri.find('\n'));
        // lpstat shows file: URIs without their scheme.
        return !uri.empty() && uri[0] == '/' ? "file:" + uri : uri;
    }
    // Whether the scheduler reports the queue stopped ("printer X disabled since ...").
    bool Paused(const std::string& name)
    {
        std::string out;
        RunProgram({"/usr/bin/lpstat", "-p", name}, &out);
        // Checks that the queue was listed at all, so a missing queue is not taken for a running
        // one.
        EXPECT_NE(out.find("printer " + name + " "), std::string::npos) << out;
        return out.find("printer " + name + " disabled") != std::string::npos;
    }
    // The job ids lpstat lists for the queue: the waiting ones, or the completed ones.
    std::string Jobs(const std::string& name, bool completed)
    {
        std::string out;
        // Completed jobs are listed only with -W completed; plain -o lists the jobs still waiting.
        if (completed)
            RunProgram({"/usr/bin/lpstat", "-W", "completed", "-o", name}, &out);
        else
            RunProgram({"/usr/bin/lpstat", "-o", name}, &out);
        return out;
    }
    // The state file exists only while some queue is held.
    bool Listed() { return folder.Exists(CDriverHelper::kStateFileName); }
    std::string List() { return Listed() ? folder.ReadFile(CDriverHelper::kStateFileName) : ""; }

    TempProgramFolder folder;
    // Declared after folder, so the scheduler starts inside it and, being destroyed first, stops
    // before the folder goes.
    PrivateCupsd cupsd{folder.Path("cups")};
    std::string com3, lpt1;
    CPortListMng* reg = CPortListMng::GetInstance();
};

TEST_F(PrinterQueueTest, QueuesOnThePortAreHeldWhileItIsOpenAndOthersStayAsTheyWere)
{
    // The query part must survive: a held queue keeps its exact device URI, options included.
    const std::string serial = "serial:" + com3 + "?baud=9600";
    const struct {
        const char* name;
        std::string uri;
        bool pausedBefore;
        bool heldWhileOpen;
    } queues[] = {
        {"OnCom3", serial, false, true},
        {"AlsoOnCom3", "file://" + com3, false, true},
        {"PausedOnCom3", "serial:" + com3, true, false},
        {"OnLpt1", "parallel:" + lpt1, false, false},
        {"Network", "socket://127.0.0.1:9100", false, false},
    };
    for (const auto& q : queues) {
        AddQueue(q.name, q.uri);
        if (q.pausedBefore) PauseQueue(q.name);
    }

    // Two devices on COM3 share one port entry, so both calls return the same nonzero id.
    const int a = reg->Create(PORTTYPE_SERIAL, "COM3", 0);
    const int b = reg->Create(PORTTYPE_SERIAL, "COM3", 1);
    ASSERT_NE(a, 0);
    ASSERT_EQ(a, b);
    // OpenPort returns the number of opens now on the port and ClosePort the number left: 1, then
    // 2, then 1, then 0.
    ASSERT_EQ(reg->OpenPort(a, 0), 1);
    for (const auto& q : queues) {
        EXPECT_EQ(Paused(q.name), q.heldWhileOpen || q.pausedBefore) << q.name;
        EXPECT_EQ(Uri(q.name), q.uri) << q.name << ": a held queue keeps its device";
        // Each held queue has a list line that starts with its name and a tab; queues that were
        // not held have none.
        EXPECT_EQ(List().find(std::string(q.name) + "\t") != std::string::npos, q.heldWhileOpen) << q.name;
    }

    ASSERT_EQ(reg->OpenPort(a, 1), 2);
    EXPECT_EQ(reg->ClosePort(a, 1), 1);
    EXPECT_TRUE(Paused("OnCom3")) << "another device still holds the port";

    // Only the last close resumes the queues and removes the list.
    EXPECT_EQ(reg->ClosePort(a, 0), 0);
    for (const auto& q : queues) {
        EXPECT_EQ(Paused(q.name), q.pausedBefore) << q.name;
        EXPECT_EQ(Uri(q.name), q.uri) << q.name;
    }
    EXPECT_FALSE(Listed());
    reg->Remove(a, 0);
    reg->Remove(a, 1);
}

TEST_F(PrinterQueueTest, JobSentWhileThePortIsHeldWaitsAndPrintsAfterTheClose)
{
    // The queue's serial device is a printer on a pseudo-terminal, COM3 of the port map.
    PtyPrinter printer;
    ASSERT_TRUE(printer.IsOpen());
    // COM3 is remapped to the pseudo-terminal, so the queue and the port name the same device.
    folder.WriteFile("ports.ini", "[Ports]\nCOM3=" + printer.SlavePath() + "\n");
    AddQueue("OnCom3", "serial:" + printer.SlavePath() + "?baud=9600");
    const std::string page = "page sent while the port was held";
    folder.WriteFile("page.txt", page);

    const int id = reg->Create(PORTTYPE_SERIAL, "COM3", 0);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    std::string answer;
    // lp answers "request id is NAME-N (...)"; the id is the text up to the next space.
    ASSERT_EQ(RunProgram({"/usr/bin/lp", "-d", "OnCom3", "-o", "raw", folder.Path("page.txt")}, &answer), 0);
    const std::string marker = "request id is ";
    ASSERT_NE(answer.find(marker), std::string::npos) << answer;
    std::string job = answer.substr(answer.find(marker) + marker.size());
    job = job.substr(0, job.find(' '));
    // rfind at position 0 checks that the id starts with the queue name.
    ASSERT_EQ(job.rfind("OnCom3-", 0), 0u) << answer;

    // A queue that throws the job away ends it well within this time.
    const auto quietEnd = std::chrono::steady_clock::now() + 2s;
    // For two seconds the job must never appear among the completed ones.
    while (std::chrono::steady_clock::now() < quietEnd) {
        ASSERT_EQ(Jobs("OnCom3", true).find(job), std::string::npos) << job << " ended while the port was held";
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(Jobs("OnCom3", false).find(job), std::string::npos) << job << " is not waiting";
    EXPECT_EQ(printer.Received(), "") << "the spooler reached the device while the port was held";

    EXPECT_EQ(reg->ClosePort(id, 0), 0);
    // Waits up to 30000 ms for the page text to reach the pseudo-terminal after the close.
    EXPECT_TRUE(printer.WaitForData(page, 30000)) << "the held job did not print after the close: "
                                                  << printer.Received();
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end && Jobs("OnCom3", true).find(job) == std::string::npos)
        std::this_thread::sleep_for(50ms);
    EXPECT_NE(Jobs("OnCom3", true).find(job), std::string::npos) << job << " did not complete";
    // An exact match shows the page arrived once, not twice.
    EXPECT_EQ(printer.Received(), page) << "printed once";
    reg->Remove(id, 0);
}

TEST_F(PrinterQueueTest, ClosingOnePortGivesBackOnlyItsQueues)
{
    AddQueue("OnCom3", "serial:" + com3);
    AddQueue("OnLpt1", "parallel:" + lpt1);
    const int com = reg->Create(PORTTYPE_SERIAL, "COM3", 0);
    const int lpt = reg->Create(PORTTYPE_LPT, "LPT1", 0);
    ASSERT_EQ(reg->OpenPort(com, 0), 1);
    ASSERT_EQ(reg->OpenPort(lpt, 0), 1);
    EXPECT_TRUE(Paused("OnCom3"));
    EXPECT_TRUE(Paused("OnLpt1"));
    EXPECT_EQ(reg->ClosePort(com, 0), 0);
    EXPECT_FALSE(Paused("OnCom3"));
    EXPECT_TRUE(Paused("OnLpt1"));
    EXPECT_EQ(reg->ClosePort(lpt, 0), 0);
    EXPECT_FALSE(Paused("OnLpt1"));
    reg->Remove(com, 0);
    reg->Remove(lpt, 0);
}

TEST_F(PrinterQueueTest, FailedOpenGivesTheQueuesBackAtOnce)
{
    AddQueue("OnCom3", "serial:" + com3);
    StubSerialPort::opens = false;
    const int id = reg->Create(PORTTYPE_SERIAL, "COM3", 0);
    // A failed open returns 0 opens, and the queues are already resumed, unchanged, with no list
    // left.
    EXPECT_EQ(reg->OpenPort(id, 0), 0);
    EXPECT_FALSE(Paused("OnCom3"));
    EXPECT_EQ(Uri("OnCom3"), "serial:" + com3);
    EXPECT_FALSE(Listed());
    reg->Remove(id, 0);
}

TEST_F(PrinterQueueTest, ListLeftByARunThatEndedIsUndoneAtTheNextStart)
{
    AddQueue("OnCom3", "serial:" + com3);
    AddQueue("Deleted", "serial:" + com3 + "?baud=19200");
    AddQueue("PausedBefore", "parallel:" + com3);
    PauseQueue("PausedBefore");
    {
        // A run that holds the queues and ends without letting them go.
        CDriverHelper crashed;
        XStringA why;
        // Holds the two running queues that name COM3's node; PausedBefore was already stopped and
        // is not counted.
        EXPECT_TRUE(crashed.MoveWindowsDriverPort("COM3", why)) << why.c_str();
        EXPECT_EQ(crashed.GetMovedCount(), 2);
    }
    // Destroying the helper did not resume anything; the queue stays paused and the list stays.
    EXPECT_TRUE(Paused("OnCom3"));
    ASSERT_TRUE(Listed());
    // Meanwhile someone deletes one queue: it is forgotten.
    ASSERT_EQ(RunProgram({"/usr/sbin/lpadmin", "-x", "Deleted"}), 0);
    // An older build pointed its queues at the null device and listed the device URI.
    AddQueue("OldBuild", CDriverHelper::kFilePort);
    AddQueue("OldBuildRepointed", "parallel:" + lpt1);
    // Old list lines have three tab-separated fields: name, original URI and node. OldBuild, still
    // on the null device, is expected back on serial:, while OldBuildRepointed, moved elsewhere,
    // is expected to stay.
    folder.WriteFile(CDriverHelper::kStateFileName, List() + "OldBuild\tserial:" + com3 + "\t" + com3 + "\n" +
                                                        "OldBuildRepointed\tserial:" + com3 + "\t" + com3 + "\n");

    // A start that cannot reach the scheduler keeps the list for the next one.
    PointCupsAt(folder.Path("no-such.sock"));
    // Without a scheduler the restore fails and keeps the list for the next start.
    EXPECT_FALSE(CDriverHelper().RestoreSavedQueues());
    EXPECT_TRUE(Listed());

    PointCupsAt(cupsd.Socket());
    // With the scheduler back, the restore succeeds and removes the list.
    EXPECT_TRUE(CDriverHelper().RestoreSavedQueues());
    EXPECT_FALSE(Paused("OnCom3"));
    EXPECT_EQ(Uri("OnCom3"), "serial:" + com3);
    EXPECT_TRUE(Paused("PausedBefore")) << "a pause of its own is not undone";
    EXPECT_EQ(Uri("OldBuild"), "serial:" + com3);
    EXPECT_EQ(Uri("OldBuildRepointed"), "parallel:" + lpt1) << "a queue pointed elsewhere meanwhile stays";
    EXPECT_FALSE(Listed());
}

// Only serial:, parallel: and file: URIs with an absolute path give a node, with the query cut
// off; network schemes, a relative path and the empty string give "".
TEST(PrinterQueues, DeviceUriNodes)
{
    const struct {
        const char* uri;
        const char* node;
    } cases[] = {
        {"serial:/dev/ttyS0?baud=9600+bits=8", "/dev/ttyS0"},
        {"parallel:/dev/lp0", "/dev/lp0"},
        {"file:///dev/usb/lp1", "/dev/usb/lp1"},
        {"file:/dev/null", "/dev/null"},
        {"socket://10.0.0.1:9100", ""},
        {"usb://Maker/Model?serial=1", ""},
        {"ipp://host/printers/x", ""},
        {"serial:ttyS0", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::DeviceUriNode(c.uri), c.node) << c.uri;
}

TEST(PrinterQueues, UnreachableSchedulerMovesNothingAndFailsNoOpen)
{
    TempProgramFolder folder;
    PointCupsAt(folder.Path("no-such.sock"));
    std::vector<platform::PrinterQueue> queues;
    std::string error;
    EXPECT_FALSE(platform::ListPrinterQueues(queues, error));
    EXPECT_FALSE(error.empty());
    CDriverHelper helper;
    XStringA why;
    // With no reachable scheduler, holding moves nothing but still succeeds, so opening a port
    // does not fail on account of the spooler.
    EXPECT_TRUE(helper.MoveWindowsDriverPort("/dev/ttyS0", why));
    EXPECT_EQ(helper.GetMovedCount(), 0);
    EXPECT_TRUE(helper.RestoreSavedQueues()) << "no list, nothing to do";
    ::unsetenv("CUPS_SERVER");
    cupsSetServer(nullptr);
}

}  // namespace
