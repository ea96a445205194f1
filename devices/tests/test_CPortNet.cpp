// The TCP printer port against a fake printer on 127.0.0.1: byte-exact writes, replies
// into the receive queue and the receivers, the idle probe, the printer closing the
// connection, lost links and the reconnect, partial writes.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CPortNet.h"
#include "net/CNetHelper.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/XThreadRunner.h"

namespace {

using namespace std::chrono_literals;

// A port whose echo check answers as the test says, so a dead link can be shown
// without sending anything off the machine.
class TestPortNet : public CPortNet {
public:
    // Stops the read thread before this derived part is destroyed, so the thread cannot call
    // PingPrinter while pingAnswers and pings go away.
    ~TestPortNet() override { StopReadThread(); }
    // PingPrinter reads this on the read thread; the test flips it to cut and restore the echo.
    std::atomic<bool> pingAnswers{true};
    // The pause after each write, which otherwise grows with the length.
    void SetDefaultPause(int ms) { m_defaultWritePause = ms; }
    std::atomic<int> pings{0};

protected:
    // Stands in for the echo check: it counts each call and answers 1 while pingAnswers is set, -1
    // otherwise, so no packet leaves the machine.
    int PingPrinter() override
    {
        ++pings;
        return pingAnswers ? 1 : -1;
    }
};

// Records the power-status events of device 0.
struct PowerLog {
    std::mutex lock;
    std::vector<bool> events;
    // Registered on the parser, this appends each report under the lock, since the port's side
    // calls it while the test reads Events.
    static int Receive(bool online, void* context)
    {
        auto* log = static_cast<PowerLog*>(context);
        std::lock_guard<std::mutex> guard(log->lock);
        log->events.push_back(online);
        return 0;
    }
    std::vector<bool> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    // Polls the predicate every 10 ms until it holds or the limit passes, with one last check at
    // the end.
    bool WaitFor(const std::function<bool(const std::vector<bool>&)>& pred, std::chrono::milliseconds limit)
    {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (pred(Events())) return true;
            std::this_thread::sleep_for(10ms);
        }
        return pred(Events());
    }
};

// Each byte is 1 + (i*7 + seed) % 250, so it lies in 1..250 and any NUL in the stream can only be
// a probe; with seed 1 the first bytes are 2, 9, 16.
std::string Pattern(size_t n, size_t seed = 0)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (i * 7 + seed) % 250);  // never 0x00
    return s;
}

// Uses the same polling as PowerLog::WaitFor, for any condition.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return pred();
}

class PortNetTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    FakePrinter printer;
    // Declared last, the port is destroyed first, while the fake printer it talks to still exists.
    TestPortNet port;

    // This id is distinct from the 101 used by the loopback test.
    void SetUp() override { port.SetPortId(100); }
    void TearDown() override { port.ClosePort(); }

    // Ping and the null probe are set before the open so the port starts with them; device 0, the
    // device the receivers below register for, is enabled after it.
    bool Open(bool nullProbe = false, bool ping = false)
    {
        port.SetUsePing(ping);
        port.SetUseWriteNullByte(nullProbe);
        if (!port.CreateDeviceOption(PORTTYPE_ETHERNET, printer.Address().c_str())) return false;
        if (!port.OpenPort()) return false;
        port.SetUseDevice(0, true);
        return true;
    }
    // Goes through Write, which returns 0 on a closed, unopened or off-line port, where WritePort
    // returns -1.
    int Write(const std::string& bytes)
    {
        return port.Write(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
};

struct NameCase {
    const char* name;
    bool ok;
    const char* host;
    int port;
};

class PortNetNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNetNameTest, NameGivesAddressAndPort)
{
    CPortNet port;
    const NameCase& c = GetParam();
    // A bare address takes port 9100, and an explicit port must follow the colon and lie in
    // 1..65535. Host names and octets above 255 are refused, and a refused name leaves the
    // physical name empty.
    EXPECT_EQ(port.CreateDeviceOption(PORTTYPE_ETHERNET, c.name), c.ok) << c.name;
    if (c.ok) {
        EXPECT_EQ(XStringA(c.host), port.GetPhysicalPortName());
        EXPECT_EQ(port.GetTcpPort(), c.port);
    } else {
        EXPECT_TRUE(port.GetPhysicalPortName().IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Names, PortNetNameTest,
                         ::testing::Values(NameCase{"192.168.0.10", true, "192.168.0.10", 9100},
                                           NameCase{"192.168.0.10:9101", true, "192.168.0.10", 9101},
                                           NameCase{"192.168.0.10:65535", true, "192.168.0.10", 65535},
                                           NameCase{"printer.local", false, "", 0},
                                           NameCase{"192.168.0.256", false, "", 0},
                                           NameCase{"192.168.0.10:0", false, "", 0},
                                           NameCase{"192.168.0.10:65536", false, "", 0},
                                           NameCase{"192.168.0.10:", false, "", 0},
                                           NameCase{"", false, "", 0}));

TEST_F(PortNetTest, OpensAndWritesEveryByteExactlyOnce)
{
    ASSERT_TRUE(Open());
    EXPECT_TRUE(port.IsOpen());
    EXPECT_TRUE(port.IsConnected());
    const std::string a = Pattern(10000, 1);
    const std::string b = Pattern(999, 2);
    // Both writes must go out whole, and an AcceptCount of 1 shows they went in order over the one
    // connection made at open.
    EXPECT_EQ(Write(a), 10000);
    EXPECT_EQ(Write(b), 999);
    ASSERT_TRUE(printer.WaitForBytes(a.size() + b.size(), 5000));
    EXPECT_EQ(printer.Received(), a + b);
    EXPECT_EQ(printer.AcceptCount(), 1);
}

TEST_F(PortNetTest, OpenFailsWhenNothingListens)
{
    port.SetUsePing(false);
    // FreeTcpPort gives a loopback port with nothing listening, and ping is off, so only the
    // connect decides.
    const std::string name = "127.0.0.1:" + std::to_string(FreeTcpPort());
    ASSERT_TRUE(port.CreateDeviceOption(PORTTYPE_ETHERNET, name.c_str()));
    EXPECT_FALSE(port.OpenPort());
    EXPECT_FALSE(port.IsOpen());
    // A write on a port that never opened reports zero bytes sent.
    EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>("x"), 1), 0);
}

TEST_F(PortNetTest, RepliesReachTheReceiveQueue)
{
    // The fake printer answers those three bytes with one byte, which must come back through Read.
    printer.AddRule("\x10\x04\x01", "\x16");
    ASSERT_TRUE(Open());
    ASSERT_EQ(Write("\x10\x04\x01"), 3);
    char status = 0;
    EXPECT_EQ(port.Read(&status, 1, 3000, 0), 1);
    EXPECT_EQ(status, '\x16');
}

TEST_F(PortNetTest, UnsolicitedBytesReachTheDataReceiver)
{
    struct Sink {
        std::mutex lock;
        std::string bytes;
        static int Receive(const unsigned char* data, int length, void* context)
        {
            auto* sink = static_cast<Sink*>(context);
            std::lock_guard<std::mutex> guard(sink->lock);
            sink->bytes.append(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
            return 0;
        }
    } sink;
    ASSERT_TRUE(Open());
    // Bytes the printer sends unasked are handed to this receiver from the port's side, hence the
    // lock in Sink. WaitForAccepts makes sure the connection exists before the printer sends.
    port.GetParser()->SetDataReceiver(0, &Sink::Receive, &sink);
    ASSERT_TRUE(printer.WaitForAccepts(1, 2000));
    ASSERT_TRUE(printer.Send("PAPER-OUT"));
    EXPECT_TRUE(WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(sink.lock);
            return sink.bytes == "PAPER-OUT";
        },
        3000ms));
}

TEST_F(PortNetTest, IdleLinkIsProbedWithNullBytes)
{
    ASSERT_TRUE(Open(true));
    // With the probe on and nothing written, at least two NULs must arrive within 4 s, and nothing
    // else.
    EXPECT_TRUE(WaitUntil([&] { return printer.NullCount() >= 2; }, 4000ms));
    EXPECT_EQ(printer.ReceivedWithoutNulls(), "");
}

TEST_F(PortNetTest, NoProbeWhileTheWriteLockIsHeld)
{
    ASSERT_TRUE(Open(true));
    ASSERT_TRUE(WaitUntil([&] { return printer.NullCount() >= 1; }, 4000ms));
    // Holding the write lock must also hold back the probe.
    port.WriteLock(true);
    std::this_thread::sleep_for(300ms);  // a probe already on its way may still land
    const size_t before = printer.NullCount();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(printer.NullCount(), before);
    port.WriteLock(false);
    // Releasing the lock lets probing resume.
    EXPECT_TRUE(WaitUntil([&] { return printer.NullCount() > before; }, 4000ms));
}

TEST_F(PortNetTest, ProbeNeverLandsInsideACommand)
{
    ASSERT_TRUE(Open(true));
    // Twenty chunks with the pause after each take longer than the probe interval.
    std::vector<std::string> commands;
    // Each command is 20 chunks of 4096 bytes. Each is then found whole in the received stream,
    // which fails if a probe NUL landed inside it, since Pattern never yields 0x00.
    for (int i = 0; i < 3; ++i) commands.push_back(Pattern(20 * 4096, static_cast<size_t>(i)));
    for (const auto& c : commands) {
        EXPECT_EQ(Write(c), static_cast<int>(c.size()));
        std::this_thread::sleep_for(600ms);  // idle: probes come between the commands
    }
    size_t total = 0;
    for (const auto& c : commands) total += c.size();
    ASSERT_TRUE(printer.WaitForNonNullBytes(total, 10000));
    const std::string received = printer.Received();
    for (const auto& c : commands) EXPECT_NE(received.find(c), std::string::npos);
    // The idle gaps must still have carried at least one probe.
    EXPECT_GE(printer.NullCount(), 1u);
}

TEST_F(PortNetTest, PrinterClosingTheConnectionIsReconnectedWithoutAnOfflineEvent)
{
    PowerLog log;
    ASSERT_TRUE(Open());
    port.GetParser()->SetPowerStatusReceiver(0, &PowerLog::Receive, &log);
    ASSERT_TRUE(printer.WaitForAccepts(1, 2000));
    // The printer drops the connection, and the port has to connect again on its own, seen as a
    // second accept.
    printer.CloseConnections();
    ASSERT_TRUE(printer.WaitForAccepts(2, 10000));
    ASSERT_TRUE(log.WaitFor([](const std::vector<bool>& e) { return !e.empty(); }, 5000ms));
    // The only event is on-line, so a connection the printer closed is not reported as off-line.
    EXPECT_EQ(log.Events(), std::vector<bool>{true});
    EXPECT_TRUE(port.IsConnected());
    // The new connection carries the next command.
    printer.ClearReceived();
    EXPECT_EQ(Write("AFTER"), 5);
    EXPECT_TRUE(printer.WaitForData("AFTER", 3000));
    // The read thread may report again until it is joined: close while the log lives.
    port.ClosePort();
}

TEST_F(PortNetTest, PrinterThatDropsTheFirstConnectionGetsASecondConnect)
{
    // The fake printer closes the first connection it accepts; OpenPort connects again before it
    // returns, so two accepts are already counted.
    printer.CloseNextConnections(1);
    ASSERT_TRUE(Open());
    EXPECT_EQ(printer.AcceptCount(), 2);
    EXPECT_EQ(Write("OK"), 2);
    EXPECT_TRUE(printer.WaitForData("OK", 3000));
}

TEST_F(PortNetTest, LostEchoReportsOfflineUntilThePrinterAnswersAgain)
{
    PowerLog log;
    // The second argument turns the echo check on, so PingPrinter decides the on-line state.
    ASSERT_TRUE(Open(false, true));
    port.GetParser()->SetPowerStatusReceiver(0, &PowerLog::Receive, &log);
    port.pingAnswers = false;
    // Off-line is repeated in every read cycle while the echo fails.
    ASSERT_TRUE(log.WaitFor([](const std::vector<bool>& e) { return e.size() >= 2; }, 5000ms));
    // While off-line, the port reports not connected, a write sends nothing and returns 0, and no
    // on-line report slips in.
    EXPECT_FALSE(port.IsConnected());
    EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>("x"), 1), 0);
    for (bool online : log.Events()) EXPECT_FALSE(online);

    port.pingAnswers = true;
    ASSERT_TRUE(log.WaitFor([](const std::vector<bool>& e) { return !e.empty() && e.back(); }, 10000ms));
    std::this_thread::sleep_for(500ms);
    const auto events = log.Events();
    // On-line is reported once, unlike off-line, and the 500 ms pause gives any repeat time to
    // show.
    EXPECT_EQ(std::count(events.begin(), events.end(), true), 1);
    EXPECT_TRUE(port.IsConnected());
    // Recovery goes through a new connection.
    EXPECT_TRUE(printer.WaitForAccepts(2, 3000));
    EXPECT_EQ(Write("BACK"), 4);
    EXPECT_TRUE(printer.WaitForData("BACK", 3000));
    // The read thread may report again until it is joined: close while the log lives.
    port.ClosePort();
}

TEST_F(PortNetTest, EchoToALoopbackPrinterKeepsThePortOnline)
{
    CIcmpHelper icmp;
    // A real echo needs the process to be allowed to send ICMP; without that, the test is skipped
    // rather than failed.
    if (icmp.Ping("127.0.0.1") < 0) GTEST_SKIP() << "ICMP echo is not available to this process";
    CPortNet real;
    real.SetPortId(101);
    real.SetUseWriteNullByte(false);
    ASSERT_TRUE(real.CreateDeviceOption(PORTTYPE_ETHERNET, printer.Address().c_str()));
    ASSERT_TRUE(real.OpenPort());
    // This gives the read thread time to run its checks; against a loopback printer the port must
    // stay connected and alive.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(real.IsConnected());
    EXPECT_TRUE(real.IsAlive());
    real.ClosePort();
}

TEST_F(PortNetTest, ClosingDuringAReconnectLeavesThePortClosed)
{
    ASSERT_TRUE(Open());
    printer.CloseConnections();
    // The read thread is now in its reconnect wait.
    ASSERT_TRUE(WaitUntil([&] { return port.IsReconnectPending(); }, 3000ms));
    port.ClosePort();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_FALSE(port.IsAlive());
    const int accepts = printer.AcceptCount();
    std::this_thread::sleep_for(3000ms);
    // No new accept comes in the next 3 s, so the close ended the reconnect instead of leaving it
    // to connect later.
    EXPECT_EQ(printer.AcceptCount(), accepts);
}

class PortNetSlowPrinterTest : public PortNetTest {
protected:
    FakePrinter slow{4096};  // a small receive buffer: the sender blocks soon
    // More than the socket buffers on the way hold (about 3 MB here).
    const std::string big = Pattern(8 * 1024 * 1024, 5);

    void OpenSlow()
    {
        // Ping and the probe are off so only the data goes out, and the pause is cut to 1 ms so it
        // does not slow the writes.
        port.SetUsePing(false);
        port.SetUseWriteNullByte(false);
        port.SetDefaultPause(1);
        ASSERT_TRUE(port.CreateDeviceOption(PORTTYPE_ETHERNET, slow.Address().c_str()));
        ASSERT_TRUE(port.OpenPort());
    }
    int WriteBig()
    {
        // Calls WritePort directly, which returns the count it sent.
        return port.WritePort(reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size()), 0);
    }
};

TEST_F(PortNetSlowPrinterTest, ASendThatBlockedIsContinuedWhenThePrinterTakesDataAgain)
{
    OpenSlow();
    // With the printer not reading, the buffers fill and the send blocks until the printer starts
    // reading after 1 s.
    slow.SetReading(false);
    std::thread resume([&] {
        std::this_thread::sleep_for(1000ms);
        slow.SetReading(true);
    });
    const int sent = WriteBig();
    resume.join();
    // A send that blocked for a while still finishes in full, and the bytes arrive whole and in
    // order.
    EXPECT_EQ(sent, static_cast<int>(big.size()));
    ASSERT_TRUE(slow.WaitForBytes(big.size(), 20000));
    EXPECT_TRUE(slow.Received() == big);
}

TEST_F(PortNetSlowPrinterTest, ASendCutShortReportsTheBytesThatWentOut)
{
    OpenSlow();
    slow.SetReading(false);
    const int sent = WriteBig();  // the printer takes nothing until the send deadline
    ASSERT_GT(sent, 0);
    ASSERT_LT(sent, static_cast<int>(big.size()));
    slow.SetReading(true);
    ASSERT_TRUE(slow.WaitForBytes(static_cast<size_t>(sent), 20000));
    std::this_thread::sleep_for(200ms);
    // Waits a little past the count, then checks that exactly the reported number of bytes arrived
    // and that they are the start of the data.
    EXPECT_EQ(slow.ReceivedCount(), static_cast<size_t>(sent));
    EXPECT_TRUE(slow.Received() == big.substr(0, static_cast<size_t>(sent)));
}

TEST_F(PortNetSlowPrinterTest, ACommandIsNeverSentTwice)
{
    OpenSlow();
    slow.SetReading(false);
    std::thread resume([&] {
        std::this_thread::sleep_for(1500ms);
        slow.SetReading(true);
    });
    const std::string& command = big;
    // This goes through Write; whatever count it returns, the printer must get exactly that prefix
    // once, with no bytes repeated after the stall.
    const int written = port.Write(reinterpret_cast<const unsigned char*>(command.data()), static_cast<int>(command.size()));
    resume.join();
    ASSERT_TRUE(slow.WaitForBytes(static_cast<size_t>(written), 30000));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(slow.ReceivedCount(), static_cast<size_t>(written));
    EXPECT_TRUE(slow.Received() == command.substr(0, static_cast<size_t>(written)));
}

// A printer that stopped reading holds a write in the port's waits for the printer
// (the writable wait, the send deadline, the buffer-full retry): closing the port or
// stopping the writing thread ends them at once. The guard is far below what those
// waits would take on their own (ten seconds and more).
TEST_F(PortNetSlowPrinterTest, AStopEndsAWriteToAPrinterThatStoppedReading)
{
    // The same port is opened twice, once for each way of stopping.
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "port closed" : "writer asked to stop");
        OpenSlow();
        slow.SetReading(false);
        int written = -1;
        XThreadRunner writer([&] {
            written = port.Write(reinterpret_cast<const unsigned char*>(big.data()), static_cast<int>(big.size()));
        });
        ASSERT_TRUE(writer.Start());
        // The writer must be inside the write before the stop, or the waits would not be reached.
        ASSERT_TRUE(WaitUntil([&] { return port.IsWriting(); }, 5000ms));
        if (close)
            port.ClosePort();
        else
            writer.Quit();
        // The five seconds are the guard; a write that ended early reports a count below the full
        // size rather than an error.
        ASSERT_TRUE(writer.WaitDone(5s));
        EXPECT_GE(written, 0);
        EXPECT_LT(written, static_cast<int>(big.size()));
        // Closes the port in the writer-stop case too, and lets the printer drain before the next
        // pass.
        port.ClosePort();
        slow.SetReading(true);
    }
}

TEST_F(PortNetTest, ReadEndsWhenTheReplyArrivesOrThePortCloses)
{
    // The rule answers the three bytes with two separate replies.
    printer.AddRule(FakePrinter::Rule{"\x10\x04\x01", {"\x16", "\x12"}, 50});
    ASSERT_TRUE(Open());
    ASSERT_EQ(Write("\x10\x04\x01"), 3);
    char reply[2] = {0, 0};
    int got = -1;
    // The 60 s limit is far above the 20 s guard, so returning 2 in time shows the read ends as
    // soon as both bytes are in.
    XThreadRunner reader([&] { got = port.Read(reply, 2, 60000, 0); });
    ASSERT_TRUE(reader.Start());
    ASSERT_TRUE(reader.WaitDone(20s));
    EXPECT_EQ(got, 2);
    EXPECT_EQ(std::string(reply, 2), "\x16\x12");

    // Nothing more comes: the close ends the next read's wait.
    XThreadRunner waiting([&] { got = port.Read(reply, 1, 60000, 0); });
    ASSERT_TRUE(waiting.Start());
    port.ClosePort();
    ASSERT_TRUE(waiting.WaitDone(20s));
    // A read ended by the close returns 0.
    EXPECT_EQ(got, 0);
}

TEST_F(PortNetTest, WritesAreRefusedOnAClosedPort)
{
    // WritePort refuses with -1 both before the first open and after the close, while Write
    // reports 0 and a Read with a 50 ms limit gets nothing.
    EXPECT_EQ(port.WritePort(reinterpret_cast<const unsigned char*>("x"), 1, 0), -1);
    ASSERT_TRUE(Open());
    port.ClosePort();
    EXPECT_EQ(port.WritePort(reinterpret_cast<const unsigned char*>("x"), 1, 0), -1);
    EXPECT_EQ(Write("x"), 0);
    char c;
    EXPECT_EQ(port.Read(&c, 1, 50, 0), 0);
}

TEST_F(PortNetTest, OpenAgainAfterClose)
{
    ASSERT_TRUE(Open());
    port.ClosePort();
    // The reopen reuses the name from the earlier CreateDeviceOption and makes a new connection,
    // hence two accepts.
    ASSERT_TRUE(port.OpenPort());
    EXPECT_EQ(Write("AGAIN"), 5);
    EXPECT_TRUE(printer.WaitForData("AGAIN", 3000));
    EXPECT_EQ(printer.AcceptCount(), 2);
}

}  // namespace
