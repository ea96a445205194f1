// The parallel port with a pseudo-terminal standing in for the "lp" node and the
// status lines supplied by the test: names, the status byte and the on-line rule,
// byte-exact writes and replies, power changes, the idle probe and which nodes open.

#include <gtest/gtest.h>
#include <linux/lp.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "devices/ports/CPortFacade.h"
#include "devices/ports/CPortListMng.h"
#include "devices/ports/CPortLpt.h"
#include "tests/support/PtyPrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using namespace std::chrono_literals;

// The two line sets the tests switch between; the status byte test pins kReady to 0x80 and kFault
// to the one byte that counts as off-line.
constexpr int kReady = LP_PBUSY | LP_PSELECD | LP_PERRORP;  // not busy, selected, no fault
constexpr int kFault = LP_PSELECD;                           // busy, selected, fault: 0xD0

// The port reads these through its status source, possibly from its own thread while the test
// changes them, hence atomics; SetUp resets both because tests leave them changed.
std::atomic<int> g_lines{kReady};
std::atomic<bool> g_readable{true};

// The status source installed in SetUp ignores its first argument, hands back the lines the test
// set, and reports them readable only while g_readable is true.
bool TestStatus(int, int& lines)
{
    lines = g_lines;
    return g_readable;
}

struct PowerLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> events;
    // This is the power receiver callback, and context is the PowerLog passed at registration;
    // each report is appended under the lock and wakes WaitForChanges.
    static int Receive(bool online, void* context)
    {
        auto* log = static_cast<PowerLog*>(context);
        std::lock_guard<std::mutex> guard(log->lock);
        log->events.push_back(online);
        log->changed.notify_all();
        return 0;
    }
    std::vector<bool> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    // The changes after the open: the first pass reports the state it finds, which may
    // happen before the receiver is registered, so a leading on-line report is dropped.
    std::vector<bool> Changes()
    {
        std::vector<bool> e = Events();
        if (!e.empty() && e.front()) e.erase(e.begin());
        return e;
    }
    // Polls Changes until it holds n entries or the limit passes. The check runs outside the lock,
    // so a notify can land before the wait begins; the 50 ms bound on each wait covers that, and
    // one last check after the deadline counts a change that came at the end.
    bool WaitForChanges(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Changes().size() >= n) return true;
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::milliseconds(50));
        }
        return Changes().size() >= n;
    }
};

class LptPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The port is pointed at the pseudo-terminal, so no test here can run without it.
        ASSERT_TRUE(printer.IsOpen());
        g_lines = kReady;
        g_readable = true;
        CPortLpt::SetStatusSource(&TestStatus);
        folder.WriteFile("plain.txt", "");
        // LPT1 maps to the pseudo-terminal's slave end, LPT2 to an ordinary empty file and LPT3 to
        // a path that does not exist; the open test relies on the last two failing.
        folder.WriteFile("ports.ini", "[Ports]\nLPT1=" + printer.SlavePath() + "\nLPT2=" + folder.Path("plain.txt") +
                                          "\nLPT3=" + folder.Path("missing") + "\n");
    }
    // Dropping the source keeps later tests from reading these globals.
    void TearDown() override { CPortLpt::SetStatusSource(nullptr); }

    TempProgramFolder folder;
    PtyPrinter printer;
};

TEST(LptStatusByte, FromTheStatusLines)
{
    const struct {
        const char* name;
        int lines;
        int status;
        bool online;
    } cases[] = {
        {"ready", kReady, 0x80, true},
        {"busy", LP_PSELECD | LP_PERRORP, 0xC0, true},
        {"busy with a fault", kFault, 0xD0, false},
        {"busy with a fault and no paper", kFault | LP_POUTPA, 0xD4, true},
        {"not selected", LP_PBUSY | LP_PERRORP, 0x08, true},
        {"paper out", kReady | LP_POUTPA, 0x84, true},
        {"all lines low", 0, 0x58, true},
        {"acknowledge does not count", kReady | LP_PACK, 0x80, true},
    };
    // Each row checks the byte and whether it differs from kOfflineStatus. Only the 0xD0 row is
    // expected off-line, so a fault with no paper (0xD4) or every line low (0x58) still counts as
    // on-line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CPortLpt::StatusByteFromLines(c.lines), c.status);
        EXPECT_EQ(CPortLpt::StatusByteFromLines(c.lines) != CPortLpt::kOfflineStatus, c.online);
    }
}

TEST(LptNames, DevicePathAndRequestNames)
{
    const struct {
        const char* name;
        bool accepted;
        const char* path;
    } cases[] = {
        {"LPT1", true, "LPT1"},  {"LPT1:", true, "LPT1"}, {"lpt2", true, "LPT2"}, {"LPT3:x", true, "LPT3"},
        {"COM1", false, ""},     {"LPT0", false, ""},     {"LPTX", false, ""},    {"LPT255", false, ""},
        {"", false, ""},         {"LPT1/../x", false, ""},
    };
    // CreateDeviceOption is looser than IsLptPortName: case is ignored, text after the colon is
    // dropped and the stored path is the upper-case LPTn. Other prefixes, LPT0, LPT255 and names
    // with a path in them are refused and leave the name empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CPortLpt port;
        EXPECT_EQ(port.CreateDeviceOption(PORTTYPE_LPT, c.name), c.accepted);
        EXPECT_EQ(std::string(port.GetPhysicalPortName().c_str()), c.path);
    }
    // Names taken from a request: exactly LPTn, with at most a colon after it.
    for (const char* good : {"LPT1", "LPT1:", "LPT254"}) EXPECT_TRUE(CPortLpt::IsLptPortName(good)) << good;
    for (const char* bad : {"lpt1", "LPT1:x", "LPT0", "LPT01", "LPT255", "/dev/lp0", "LPT1::"})
        EXPECT_FALSE(CPortLpt::IsLptPortName(bad)) << bad;
}

TEST_F(LptPortTest, WritesExactBytesAndReadsReplies)
{
    CPortFacade facade;
    ASSERT_TRUE(facade.OpenPort("LPT1", PORTTYPE_LPT, 0, CONNECTMODE_PRINTER, true, false));
    // All 256 byte values come first, then a repeated escape-and-text line padded past 6000 bytes,
    // so any byte the port dropped, translated or reordered would show in the comparison.
    std::string job;
    for (int i = 0; i < 256; ++i) job += static_cast<char>(i);
    while (job.size() < 6000) job += "\x1b@text\r\n";
    ASSERT_EQ(facade.Write(job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    ASSERT_TRUE(printer.WaitForBytes(job.size(), 10000));
    EXPECT_EQ(printer.Received(), job);

    // More than one pass's 20 bytes.
    const std::string reply(50, 'r');
    ASSERT_TRUE(printer.Send(reply));
    char got[64] = {0};
    // The reply is read through the registry by port id; asking for 50 bytes with a 5 s limit
    // means the call has to collect across passes.
    EXPECT_EQ(CPortListMng::GetInstance()->Read(facade.GetPortId(), got, 50, 5000, 0), 50);
    EXPECT_EQ(std::string(got, 50), reply);
    facade.ClosePort(0);
}

TEST_F(LptPortTest, OffLineStatusRefusesTheOpenAndChangesAreReportedOnce)
{
    CPortListMng* registry = CPortListMng::GetInstance();
    g_lines = kFault;
    CPortFacade refused;
    // A status that reads as off-line at open time makes the open fail.
    EXPECT_FALSE(refused.OpenPort("LPT1", PORTTYPE_LPT, 0, CONNECTMODE_PRINTER, true, false));

    g_lines = kReady;
    CPortFacade facade;
    ASSERT_TRUE(facade.OpenPort("LPT1", PORTTYPE_LPT, 0, CONNECTMODE_PRINTER, true, false));
    PowerLog log;
    // The receiver is registered after the open, which is why Changes drops a leading on-line
    // report.
    registry->SetPowerStatusReceiver(facade.GetPortId(), 0, &PowerLog::Receive, &log);
    g_lines = kFault;
    ASSERT_TRUE(log.WaitForChanges(1));
    EXPECT_FALSE(registry->IsConnected(facade.GetPortId()));
    g_lines = kReady;
    ASSERT_TRUE(log.WaitForChanges(2));
    EXPECT_TRUE(registry->IsConnected(facade.GetPortId()));
    facade.ClosePort(0);
    // This is compared after the close so the list is final: each transition is reported once, not
    // repeated on every pass.
    EXPECT_EQ(log.Changes(), (std::vector<bool>{false, true}));
}

TEST_F(LptPortTest, UnreadableStatusCountsAsOnLine)
{
    // A status that cannot be read must neither block the open nor mark the port off-line.
    g_readable = false;
    CPortFacade facade;
    ASSERT_TRUE(facade.OpenPort("LPT1", PORTTYPE_LPT, 0, CONNECTMODE_PRINTER, true, false));
    EXPECT_TRUE(CPortListMng::GetInstance()->IsConnected(facade.GetPortId()));
    facade.ClosePort(0);
}

TEST_F(LptPortTest, IdleLinkIsProbedWithANullByte)
{
    CPortFacade facade;
    // The last argument turns on the idle probe, which is off in the other opens here; with no job
    // written, the printer sees a single NUL.
    ASSERT_TRUE(facade.OpenPort("LPT1", PORTTYPE_LPT, 0, CONNECTMODE_PRINTER, true, true));
    EXPECT_TRUE(printer.WaitForData(std::string(1, '\0'), 10000));
    facade.ClosePort(0);
}

TEST_F(LptPortTest, OnlyADeviceOpensAndOnlyOnce)
{
    // Both names pass CreateDeviceOption, so only the open tells a device node from a plain file
    // or a missing path.
    for (const char* name : {"LPT2", "LPT3"}) {
        SCOPED_TRACE(name);
        CPortLpt port;
        ASSERT_TRUE(port.CreateDeviceOption(PORTTYPE_LPT, name));
        EXPECT_FALSE(port.OpenPort());
        EXPECT_FALSE(port.HasHandle());
        port.ClosePort();
    }
    CPortLpt first;
    ASSERT_TRUE(first.CreateDeviceOption(PORTTYPE_LPT, "LPT1"));
    ASSERT_TRUE(first.OpenPort());
    CPortLpt second;
    // "LPT1:" names the same node as "LPT1", so the second open is refused while the first holds
    // it and succeeds once the first is closed.
    ASSERT_TRUE(second.CreateDeviceOption(PORTTYPE_LPT, "LPT1:"));
    EXPECT_FALSE(second.OpenPort());
    second.ClosePort();
    first.ClosePort();
    EXPECT_TRUE(second.OpenPort());
    second.ClosePort();
    const unsigned char byte = 0;
    // A write after the close is refused with -1 rather than reported as zero bytes.
    EXPECT_EQ(second.WritePort(&byte, 1, 0), -1);
}

}  // namespace
