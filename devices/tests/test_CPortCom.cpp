// The serial and Bluetooth serial port against pseudo-terminals mapped as COM ports:
// line settings from the name, refused names, byte-exact writes and replies, the
// exclusive open, the modem-line on-line test and its changes, the write deadline, and
// stops and closes that end waits at once.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CPortCom.h"
#include "devices/ports/CPortFacade.h"
#include "devices/ports/CPortListMng.h"
#include "tests/support/PtyPrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using namespace std::chrono_literals;

// The modem lines the tests let the printer show (pseudo-terminals have none).
std::atomic<int> g_lines{TIOCM_CTS | TIOCM_DSR};
std::atomic<bool> g_linesReadable{true};

bool TestLines(int, int& lines)
{
    lines = g_lines;
    return g_linesReadable;
}

// Power-status events of device 0.
struct PowerLog {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<bool> events;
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

// A port whose read interval a test can stretch, to show that a wake-up and not the
// interval ends a wait.
class TestPortCom : public CPortCom {
public:
    ~TestPortCom() override { StopReadThread(); }
    void SetReadInterval(int ms) { m_readThreadInterval = ms; }
};

// Tells whether the port's descriptor was still there each time a write to the device
// ended: a descriptor closed (and maybe reused) under a running write shows here.
class WatchedPortCom : public TestPortCom {
public:
    int WritePort(const unsigned char* data, int length, int pauseMs) override
    {
        const int r = CPortCom::WritePort(data, length, pauseMs);
        if (!HasHandle()) closedUnderWrite = true;
        return r;
    }
    std::atomic<bool> closedUnderWrite{false};
};

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer.IsOpen());
        g_lines = TIOCM_CTS | TIOCM_DSR;
        g_linesReadable = true;
        CPortCom::SetModemLineSource(&TestLines);
        folder.WriteFile("ports.ini", "[Ports]\nCOM5=" + printer.SlavePath() + "\nCOM6=" + folder.Path("plain.txt") +
                                          "\nCOM7=" + folder.Path("missing") + "\n");
        folder.WriteFile("plain.txt", "");
    }
    void TearDown() override { CPortCom::SetModemLineSource(nullptr); }

    // A port made and opened as the registry would, without it.
    template <class Port = CPortCom>
    std::unique_ptr<Port> Open(const std::string& name, int type = PORTTYPE_SERIAL, bool readThread = true)
    {
        auto port = std::make_unique<Port>();
        port->SetPortType(type);
        port->SetUseReadThread(readThread);
        EXPECT_TRUE(port->CreateDeviceOption(type, name.c_str())) << name;
        EXPECT_TRUE(port->OpenPort()) << name;
        return port;
    }
    termios SlaveSettings() const
    {
        termios tio{};
        EXPECT_EQ(::tcgetattr(printer.SlaveFd(), &tio), 0);
        return tio;
    }
    int Exclusive() const
    {
        int on = -1;
        EXPECT_EQ(::ioctl(printer.SlaveFd(), TIOCGEXCL, &on), 0);
        return on;
    }

    TempProgramFolder folder;
    PtyPrinter printer;
};

struct LineCase {
    const char* label;
    const char* name;
    int type;
    speed_t speed;
    tcflag_t size;
    tcflag_t parity;  // PARENB | PARODD | CMSPAR as set
    bool twoStop;
    bool rtscts;
    bool xonxoff;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ComLineSettingsTest : public ComPortTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ComLineSettingsTest, AppliedToTheTtyOrTheOpenFails)
{
    const LineCase& c = GetParam();
    auto port = std::make_unique<CPortCom>();
    port->SetPortType(c.type);
    ASSERT_TRUE(port->CreateDeviceOption(c.type, c.name));
    // What the port sets ...
    termios made{};
    bool dtr = false, rts = false;
    port->MakeLineSettings(made, dtr, rts);
    EXPECT_EQ(::cfgetospeed(&made), c.speed);
    EXPECT_EQ(made.c_cflag & CSIZE, c.size);
    EXPECT_EQ(made.c_cflag & (PARENB | PARODD | CMSPAR), c.parity);
    EXPECT_EQ((made.c_cflag & CSTOPB) != 0, c.twoStop);
    EXPECT_EQ((made.c_cflag & CRTSCTS) != 0, c.rtscts);
    EXPECT_EQ(dtr && rts, c.rtscts);
    EXPECT_EQ((made.c_iflag & IXON) != 0, c.xonxoff);
    EXPECT_EQ((made.c_iflag & IXOFF) != 0, c.xonxoff);
    EXPECT_EQ((made.c_iflag & INPCK) != 0, c.parity != 0);
    // A pseudo-terminal forces 8 data bits without parity: a printer that needs other
    // framing would print garbage, so such a port does not open.
    if (c.size != CS8 || (c.parity & PARENB)) {
        EXPECT_FALSE(port->OpenPort());
        EXPECT_FALSE(port->IsOpen());
        port->ClosePort();
        return;
    }
    // ... is what the tty holds.
    ASSERT_TRUE(port->OpenPort());
    const termios tio = SlaveSettings();
    EXPECT_EQ(::cfgetospeed(&tio), c.speed);
    EXPECT_EQ(::cfgetispeed(&tio), c.speed);
    const tcflag_t cflags = CSIZE | PARENB | CSTOPB | PARODD | CMSPAR | CRTSCTS | CLOCAL | CREAD | HUPCL;
    EXPECT_EQ(tio.c_cflag & cflags, made.c_cflag & cflags);
    const tcflag_t iflags = IXON | IXOFF | IXANY | INPCK | ICRNL | ISTRIP | IGNCR | INLCR;
    EXPECT_EQ(tio.c_iflag & iflags, made.c_iflag & iflags);
    // Raw: no translation of the printer's bytes either way, and no carrier rules.
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    port->ClosePort();
}

INSTANTIATE_TEST_SUITE_P(
    Names, ComLineSettingsTest,
    ::testing::Values(LineCase{"Defaults", "COM5", PORTTYPE_SERIAL, B115200, CS8, 0, false, true, false},
                      LineCase{"NoFlow", "COM5:9600:8:N:0:N", PORTTYPE_SERIAL, B9600, CS8, 0, false, false, false},
                      LineCase{"TwoStopXonXoff", "COM5:2400:8:N:2:X", PORTTYPE_SERIAL, B2400, CS8, 0, true, false, true},
                      LineCase{"EvenXonXoff", "com5:19200:7:E:1:X", PORTTYPE_SERIAL, B19200, CS7, PARENB, true, false, true},
                      LineCase{"OddTwoStop", "COM5:4800:5:ODD:2:NONE", PORTTYPE_SERIAL, B4800, CS5, PARENB | PARODD, true, false,
                               false},
                      LineCase{"Mark", "COM5:57600:6:M:0:2", PORTTYPE_SERIAL, B57600, CS6, PARENB | PARODD | CMSPAR, false,
                               false, false},
                      LineCase{"SpaceSoftware", "COM5:38400:8:4:0:S", PORTTYPE_SERIAL, B38400, CS8, PARENB | CMSPAR, false, false,
                               true},
                      // Bluetooth keeps only the rate: 8 data bits, no parity, one stop
                      // bit and hardware flow whatever the name says.
                      LineCase{"BluetoothKeepsOnlyTheRate", "COM5:9600:7:E:1:N", PORTTYPE_BLUETOOTH, B9600, CS8, 0, false,
                               true, false}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.label); });

TEST_F(ComPortTest, NamesWithBadOptionsOrNoSerialDeviceAreRefused)
{
    for (const char* name : {"", "COM5:0", "COM5:12345", "COM5:9600:9", "COM5:9600:8:Q", "COM5:9600:8:N:3",
                             "COM5:9600:8:N:0:Z", "COM5:-9600", "LPT1", "COM0", "COM05", "COM255", "COM5/../x"}) {
        SCOPED_TRACE(name);
        CPortCom port;
        EXPECT_FALSE(port.CreateDeviceOption(PORTTYPE_SERIAL, name));
        EXPECT_TRUE(port.GetPhysicalPortName().IsEmpty());
        EXPECT_FALSE(port.OpenPort());
        port.ClosePort();
    }
    // Mapped names whose device is no tty, or is missing, do not open.
    for (const char* name : {"COM6:9600:8:N:0:N", "COM7:9600:8:N:0:N"}) {
        SCOPED_TRACE(name);
        CPortCom port;
        ASSERT_TRUE(port.CreateDeviceOption(PORTTYPE_SERIAL, name));
        EXPECT_FALSE(port.OpenPort());
        EXPECT_FALSE(port.HasHandle());
        port.ClosePort();
    }
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

TEST_F(ComPortTest, FramingTheTtyCannotTakeFailsEveryOpenAndNamesWhatDidNotTake)
{
    // As the registry opens ports, with port logs on; the pseudo-terminal keeps its own
    // framing of 8 data bits without parity.
    folder.WriteFile("trace.txt", "");
    folder.WriteFile("ports.ini", "[Ports]\nCOM16=" + printer.SlavePath() + "\n");
    const std::string notTaken = "-(COM16) : line settings not taken : data bits 7 (tty has 8), parity even (tty has none)";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        CPortFacade facade;
        EXPECT_FALSE(facade.OpenPort("COM16:9600:7:E:0:N", PORTTYPE_SERIAL, 0, CONNECTMODE_PRINTER, true, false));
        facade.ClosePort(0);
        const std::string logs = folder.ReadLogs();
        EXPECT_EQ(Count(logs, notTaken), static_cast<size_t>(attempt)) << logs;
        EXPECT_EQ(logs.find("fail to SetCommState"), std::string::npos) << logs;
        EXPECT_EQ(logs.find("-(Serial) success"), std::string::npos) << logs;
    }
    EXPECT_EQ(Exclusive(), 0) << "a refused open kept the tty";
    EXPECT_TRUE(printer.Received().empty());

    // Framing the tty takes opens the same device and prints.
    CPortFacade facade;
    ASSERT_TRUE(facade.OpenPort("COM16:9600:8:N:0:N", PORTTYPE_SERIAL, 0, CONNECTMODE_PRINTER, true, false));
    EXPECT_EQ(facade.Write("print", 5), 5);
    EXPECT_TRUE(printer.WaitForData("print", 5000));
    facade.ClosePort(0);
    const std::string logs = folder.ReadLogs();
    EXPECT_EQ(Count(logs, notTaken), 3u) << logs;
    EXPECT_EQ(Count(logs, "-(Serial) success"), 1u) << logs;
}

TEST_F(ComPortTest, WritesExactBytesAndRepliesReachTheReads)
{
    CPortFacade facade;
    ASSERT_TRUE(facade.OpenPort("COM5:9600:8:N:0:N", PORTTYPE_SERIAL, 0, CONNECTMODE_PRINTER, true, false));
    const int id = facade.GetPortId();
    // Every byte value, line ends and the flow-control characters included, in more
    // than one chunk.
    std::string job;
    for (int i = 0; i < 256; ++i) job += static_cast<char>(i);
    while (job.size() < 9000) job += "\r\n\x11\x13\x1b@line\n";
    ASSERT_EQ(facade.Write(job.data(), static_cast<int>(job.size())), static_cast<int>(job.size()));
    ASSERT_TRUE(printer.WaitForBytes(job.size(), 10000));
    EXPECT_EQ(printer.Received(), job);

    ASSERT_TRUE(printer.Send(std::string("\x12\x00ok", 4)));
    char reply[8] = {0};
    EXPECT_EQ(CPortListMng::GetInstance()->Read(id, reply, 4, 5000, 0), 4);
    EXPECT_EQ(std::string(reply, 4), std::string("\x12\x00ok", 4));

    // A request and its reply.
    printer.AddRule("\x10\x04\x01", "\x16");
    unsigned char status[4] = {0};
    EXPECT_EQ(facade.WriteAndRead("\x10\x04\x01", 3, 5000, 1, nullptr, 0, nullptr, status, sizeof status, 0), 1);
    EXPECT_EQ(status[0], 0x16);
    facade.ClosePort(0);
}

TEST_F(ComPortTest, ReadsWithoutReadThreadOnTheCallersThread)
{
    auto port = Open("COM5:9600:8:N:0:N", PORTTYPE_SERIAL, false);
    port->SetUseDevice(0, true);
    ASSERT_TRUE(printer.Send("abc"));
    char reply[4] = {0};
    EXPECT_EQ(port->Read(reply, 3, 5000, 0), 3);
    EXPECT_EQ(std::string(reply, 3), "abc");
    port->ClosePort();
}

TEST_F(ComPortTest, OpenIsExclusiveUntilClosed)
{
    auto port = Open("COM5:9600:8:N:0:N");
    EXPECT_EQ(Exclusive(), 1);
    CPortCom second;
    ASSERT_TRUE(second.CreateDeviceOption(PORTTYPE_SERIAL, "COM5:19200:8:N:0:N"));
    EXPECT_FALSE(second.OpenPort());
    second.ClosePort();
    if (::geteuid() != 0) {
        // The exclusive mark keeps every other open out (root is let through by the tty layer).
        const int fd = ::open(printer.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        EXPECT_LT(fd, 0);
        EXPECT_EQ(errno, EBUSY);
        if (fd >= 0) ::close(fd);
    }
    port->ClosePort();
    EXPECT_EQ(Exclusive(), 0);
    auto again = Open("COM5:19200:8:N:0:N");
    EXPECT_TRUE(again->IsOpen());
    again->ClosePort();
}

TEST_F(ComPortTest, HardwareFlowNeedsTheRequiredModemLinesToOpen)
{
    const struct {
        const char* name;
        int lines;
        bool readable;
        int handshake;
        bool opens;
    } cases[] = {
        {"CTS and DSR", TIOCM_CTS | TIOCM_DSR, true, CPortCom::HANDSHAKE_PLAIN, true},
        {"CTS missing", TIOCM_DSR, true, CPortCom::HANDSHAKE_PLAIN, false},
        {"DSR missing", TIOCM_CTS, true, CPortCom::HANDSHAKE_PLAIN, false},
        {"lines unreadable", TIOCM_CTS | TIOCM_DSR, false, CPortCom::HANDSHAKE_PLAIN, false},
        {"DTR/DSR handshake needs DSR only", TIOCM_DSR, true, CPortCom::HANDSHAKE_DTR_DSR, true},
        {"RTS/CTS handshake needs CTS only", TIOCM_CTS, true, CPortCom::HANDSHAKE_RTS_CTS, true},
        {"RTS/CTS handshake without CTS", TIOCM_DSR, true, CPortCom::HANDSHAKE_RTS_CTS, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_lines = c.lines;
        g_linesReadable = c.readable;
        CPortCom port;
        ASSERT_TRUE(port.CreateDeviceOption(PORTTYPE_SERIAL, "COM5"));
        port.SetHandshake(c.handshake);
        EXPECT_EQ(port.OpenPort(), c.opens);
        EXPECT_EQ(port.IsConnected(), c.opens);
        port.ClosePort();
    }
    // Without flow control the lines do not matter.
    g_lines = 0;
    g_linesReadable = false;
    auto port = Open("COM5:9600:8:N:0:N");
    EXPECT_TRUE(port->IsConnected());
    port->ClosePort();
}

TEST_F(ComPortTest, RegistryRefusesAnOffLinePrinterAndReportsLineChangesOnce)
{
    CPortListMng* registry = CPortListMng::GetInstance();
    g_lines = TIOCM_CTS;
    CPortFacade refused;
    EXPECT_FALSE(refused.OpenPort("COM5", PORTTYPE_SERIAL, 0, CONNECTMODE_PRINTER, true, false));

    g_lines = TIOCM_CTS | TIOCM_DSR;
    CPortFacade facade;
    ASSERT_TRUE(facade.OpenPort("COM5", PORTTYPE_SERIAL, 0, CONNECTMODE_PRINTER, true, false));
    PowerLog log;
    registry->SetPowerStatusReceiver(facade.GetPortId(), 0, &PowerLog::Receive, &log);
    g_lines = TIOCM_DSR;  // the printer lowers CTS
    ASSERT_TRUE(log.WaitForChanges(1));
    EXPECT_FALSE(registry->IsConnected(facade.GetPortId()));
    g_lines = TIOCM_CTS | TIOCM_DSR;
    ASSERT_TRUE(log.WaitForChanges(2));
    EXPECT_TRUE(registry->IsConnected(facade.GetPortId()));
    // An off-line serial port stays open and its writes still go out.
    EXPECT_EQ(facade.Write("ok", 2), 2);
    EXPECT_TRUE(printer.WaitForData("ok", 5000));
    facade.ClosePort(0);
    EXPECT_EQ(log.Changes(), (std::vector<bool>{false, true}));
}

TEST_F(ComPortTest, WriteToATtyNobodyReadsEndsAtItsDeadline)
{
    auto port = Open("COM5:9600:8:N:0:N");
    ComTimeouts timeouts = port->GetTimeouts();
    EXPECT_EQ(timeouts.writeTotalConstant, 5000);
    EXPECT_EQ(timeouts.writeTotalMultiplier, 10);
    timeouts.writeTotalConstant = 200;
    timeouts.writeTotalMultiplier = 0;
    port->SetTimeouts(timeouts);
    printer.SetReading(false);
    ASSERT_GT(printer.Fill(), 0u);
    const unsigned char byte = 'x';
    // Nothing went out: the caller offers the bytes again.
    EXPECT_EQ(port->WritePort(&byte, 1, 0), 0);
    printer.SetReading(true);
    EXPECT_EQ(port->WritePort(&byte, 1, 0), 1);
    EXPECT_TRUE(printer.WaitForData("x", 5000));
    port->ClosePort();
    EXPECT_EQ(port->WritePort(&byte, 1, 0), -1);
}

TEST_F(ComPortTest, CloseEndsABlockedWriteAndAStopEndsAWaitingRead)
{
    // Intervals and deadlines far beyond the test's own waits: only a wake-up ends them.
    auto port = Open<TestPortCom>("COM5:9600:8:N:0:N", PORTTYPE_SERIAL, false);
    ComTimeouts timeouts = port->GetTimeouts();
    timeouts.writeTotalConstant = 600000;
    port->SetTimeouts(timeouts);
    port->SetReadInterval(600000);
    printer.SetReading(false);
    printer.Fill();

    unsigned char buffer[16];
    auto reader = std::async(std::launch::async, [&] { return port->ReadPort(buffer, sizeof buffer); });
    const unsigned char byte = 'x';
    auto writer = std::async(std::launch::async, [&] { return port->Write(&byte, 1); });
    ASSERT_EQ(reader.wait_for(200ms), std::future_status::timeout);
    port->StopReadThread();
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
    auto closer = std::async(std::launch::async, [&] { port->ClosePort(); });
    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(writer.get(), 0);
    ASSERT_EQ(closer.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(port->HasHandle());
}

TEST_F(ComPortTest, CloseEndsTheReadThreadAtOnce)
{
    auto port = Open<TestPortCom>("COM5:9600:8:N:0:N");
    port->SetUseDevice(0, true);
    port->SetReadInterval(600000);  // from the next pass on
    // Bytes end the current pass; once they are queued the thread waits in the long pass.
    ASSERT_TRUE(printer.Send("wake"));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (port->GetReceiveQueueLength(0) < 4 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(port->GetReceiveQueueLength(0), 4);
    auto closer = std::async(std::launch::async, [&] { port->ClosePort(); });
    ASSERT_EQ(closer.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(port->HasThread());
}

TEST_F(ComPortTest, BluetoothPortLetsGoOfAnOffLinePrinterAndReopens)
{
    CPortListMng* registry = CPortListMng::GetInstance();
    CPortFacade facade;
    ASSERT_TRUE(facade.OpenPort("COM5", PORTTYPE_BLUETOOTH, 0, CONNECTMODE_PRINTER, true, false));
    const int id = facade.GetPortId();
    PowerLog log;
    registry->SetPowerStatusReceiver(id, 0, &PowerLog::Receive, &log);
    g_lines = 0;
    ASSERT_TRUE(log.WaitForChanges(1));
    EXPECT_FALSE(registry->IsConnected(id));
    g_lines = TIOCM_CTS | TIOCM_DSR;
    ASSERT_TRUE(log.WaitForChanges(2));
    EXPECT_EQ(log.Changes(), (std::vector<bool>{false, true}));
    EXPECT_EQ(Exclusive(), 1);
    EXPECT_EQ(facade.Write("back", 4), 4);
    EXPECT_TRUE(printer.WaitForData("back", 5000));
    facade.ClosePort(0);
}

TEST_F(ComPortTest, BluetoothPrinterGoingOffLineEndsARunningWriteBeforeTheTtyGoes)
{
    auto port = Open<WatchedPortCom>("COM5", PORTTYPE_BLUETOOTH);
    ASSERT_TRUE(port->IsOpen());
    // The usual deadline: a chunk may take 5 s plus 10 ms a byte, far beyond the wait
    // below, so only the off-line path can end this write in time.
    ASSERT_EQ(port->GetTimeouts().writeTotalConstant, 5000);
    ASSERT_EQ(port->GetTimeouts().writeTotalMultiplier, 10);
    printer.SetReading(false);
    ASSERT_GT(printer.Fill(), 0u);

    const std::string job(CPortInterface::kWriteChunkSize, 'j');
    auto writer = std::async(std::launch::async, [&] {
        return port->Write(reinterpret_cast<const unsigned char*>(job.data()), static_cast<int>(job.size()));
    });
    ASSERT_TRUE(WaitUntil([&] { return port->IsWriting(); }));
    g_lines = 0;  // the printer goes off-line while the write waits for it

    ASSERT_EQ(writer.wait_for(10s), std::future_status::ready) << "the write waited out its own deadline";
    const int written = writer.get();
    EXPECT_GE(written, 0);
    EXPECT_LT(written, static_cast<int>(job.size()));
    EXPECT_FALSE(port->closedUnderWrite) << "the tty was closed under the running write";

    // The tty is let go of; the port's own waits keep their time while it tries to
    // reopen, and it is back once the printer is.
    ASSERT_TRUE(WaitUntil([&] { return port->IsReopenPending(); }));
    EXPECT_FALSE(port->IsOpen());
    EXPECT_FALSE(port->IsWakeSignalled()) << "the wake-up that ended the write was left raised";
    printer.SetReading(true);
    g_lines = TIOCM_CTS | TIOCM_DSR;
    ASSERT_TRUE(WaitUntil([&] { return port->IsOpen() && !port->IsReopenPending(); }));
    printer.ClearReceived();
    EXPECT_EQ(port->Write(reinterpret_cast<const unsigned char*>("back"), 4), 4);
    EXPECT_TRUE(printer.WaitForData("back", 5000));
    port->ClosePort();
    EXPECT_FALSE(port->HasHandle());
}

}  // namespace
