// The USB printer port against a fake sysfs tree whose printer node is a
// pseudo-terminal: exact bytes out and replies in through the registry, the names that
// open a port (only printers present now), a write nobody takes, the presence observer
// closing and reopening the device, and the observer's own thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CPortListMng.h"
#include "devices/ports/CPortUsb.h"
#include "devices/ports/CUsbObserver.h"
#include "platform/tests/FakeSysfsTree.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/UsbTestPrinter.h"

namespace {

using namespace std::chrono_literals;

std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (i * 7) % 250);
    return s;
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return pred();
}

struct PowerLog {
    std::mutex lock;
    std::vector<bool> events;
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
};

class UsbPortTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    UsbTestPrinter printer{folder.Path("root")};
    CPortListMng* reg = CPortListMng::GetInstance();
    int id = 0;

    void TearDown() override
    {
        if (id) {
            reg->ClosePort(id, 0);
            reg->Remove(id, 0);
        }
    }
    int Write(const std::string& bytes) { return reg->Write(id, bytes.data(), static_cast<int>(bytes.size())); }
    std::shared_ptr<CPortUsb> Port() { return std::dynamic_pointer_cast<CPortUsb>(reg->SetObject("", id)); }
    // Opens the printer's port with its power changes going to log; its port object,
    // null when it did not open.
    std::shared_ptr<CPortUsb> OpenWatched(PowerLog& log)
    {
        id = reg->Create(PORTTYPE_USB, printer.Path().c_str(), 0);
        if (reg->OpenPort(id, 0) != 1) {
            ADD_FAILURE() << "the port did not open";
            return nullptr;
        }
        reg->SetPowerStatusReceiver(id, 0, &PowerLog::Receive, &log);
        return Port();
    }
};

TEST_F(UsbPortTest, WritesExactBytesAndRepliesReachTheReads)
{
    id = reg->Create(PORTTYPE_USB, printer.Path().c_str(), 0);
    ASSERT_NE(id, 0);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    EXPECT_TRUE(reg->IsConnected(id));

    const std::string job = Pattern(10000);  // three chunks
    EXPECT_EQ(Write(job), 10000);
    ASSERT_TRUE(printer.WaitForBytes(job.size(), 10000));
    EXPECT_EQ(printer.Received(), job);

    printer.Send(std::string("\x14\x00\x7f", 3));
    char reply[3] = {0};
    EXPECT_EQ(reg->Read(id, reply, 3, 5000, 0), 3);
    EXPECT_EQ(std::string(reply, 3), std::string("\x14\x00\x7f", 3));
}

struct NameCase {
    const char* label;
    std::string name;
    bool opens;
};

TEST_F(UsbPortTest, OnlyNamesOfPrintersPresentOpen)
{
    std::string other = printer.Path();
    other.replace(other.find("sn0001"), 6, "sn0002");
    std::string upper = printer.Path();
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<NameCase> cases = {
        {"first printer", "usb", true},
        {"numbered", "USB01:", true},
        {"past the last", "usb07:", true},
        {"product id", "pid_0a01", true},
        {"bare product id", "0A01", true},
        {"serial number", "SN0001", true},
        {"path in other case", upper, true},
        {"path of no printer here", other, false},
        {"device node", printer.Tree().Node("/dev/usb/lp0"), false},
        {"product id of none", "pid_0b02", false},
        {"number zero", "usb0:", false},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        const int port = reg->Create(PORTTYPE_USB, c.name.c_str(), 0);
        ASSERT_NE(port, 0);
        EXPECT_EQ(reg->OpenPort(port, 0), c.opens ? 1 : 0);
        reg->ClosePort(port, 0);
        EXPECT_EQ(reg->Remove(port, 0), 0);
    }
    EXPECT_EQ(reg->Create(PORTTYPE_USB, "", 0), 0);

    CPortUsb port;
    EXPECT_FALSE(port.CreateDeviceOption(PORTTYPE_USB, ""));
    EXPECT_TRUE(port.CreateDeviceOption(PORTTYPE_USB, other.c_str()));
    EXPECT_TRUE(port.GetPhysicalPortName().IsEmpty());
    EXPECT_TRUE(port.CreateDeviceOption(PORTTYPE_USB, "usb"));
    EXPECT_EQ(port.GetPhysicalPortName(), XStringA(printer.Path().c_str()));
}

// A port whose writes give up after a short time, so that a printer that takes
// nothing can be shown without waiting minutes.
class QuickUsbPort : public CPortUsb {
public:
    QuickUsbPort() { SetWriteTimeouts(300, 0); }
};

TEST_F(UsbPortTest, WriteNobodyTakesEndsAtItsDeadlineAsAFailure)
{
    CPortListMng::SetPortFactory([](int type) -> CPortInterface* {
        return type == PORTTYPE_USB ? new QuickUsbPort() : nullptr;
    });
    id = reg->Create(PORTTYPE_USB, printer.Path().c_str(), 0);
    CPortListMng::SetPortFactory(nullptr);
    ASSERT_NE(id, 0);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);

    printer.StopReading();
    const std::string job = Pattern(1 << 20);  // more than the terminal holds
    const int written = Write(job);
    EXPECT_LT(written, static_cast<int>(job.size()));
    ASSERT_GE(written, 0);
    auto port = Port();
    ASSERT_TRUE(port);
    EXPECT_EQ(port->WritePort(reinterpret_cast<const unsigned char*>(job.data()), 4096, 0), -1);

    // The port is still usable once the printer reads again, and the count was what
    // went out, the part of the chunk the deadline cut included: the printer gets
    // exactly those bytes and then the next write.
    printer.ResumeReading();
    EXPECT_EQ(Write("after"), 5);
    EXPECT_TRUE(printer.WaitForData("after", 10000));
    const std::string expected = job.substr(0, static_cast<size_t>(written)) + "after";
    const std::string received = printer.Received();
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected) << "the count leaves out bytes the printer got";
}

TEST_F(UsbPortTest, PrinterThatVanishesDuringAWriteKeepsTheBytesItTookCounted)
{
    id = reg->Create(PORTTYPE_USB, printer.Path().c_str(), 0);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    auto port = Port();
    ASSERT_TRUE(port);

    printer.StopReading();
    const std::string job = Pattern(1 << 20);  // more than the terminal holds
    auto writing = std::async(std::launch::async, [&] {
        return port->WritePort(reinterpret_cast<const unsigned char*>(job.data()), static_cast<int>(job.size()), 0);
    });
    // The write fills the terminal and then waits for room; the printer goes away.
    ASSERT_EQ(writing.wait_for(300ms), std::future_status::timeout);
    printer.Unplug();
    printer.CloseTerminal();
    ASSERT_EQ(writing.wait_for(20s), std::future_status::ready);
    const int written = writing.get();
    EXPECT_GT(written, 0) << "bytes that reached the device were reported as none";
    EXPECT_LT(written, static_cast<int>(job.size()));
}

TEST_F(UsbPortTest, VanishedPrinterIsClosedAndReopenedWhenItComesBack)
{
    PowerLog log;
    auto port = OpenWatched(log);
    ASSERT_TRUE(port);
    ASSERT_TRUE(port->HasDeviceHandle());

    printer.Unplug();
    // Gone right after the open, before the observer's first look: still reported.
    ASSERT_TRUE(WaitUntil([&] { return log.Events().size() >= 1; }));
    EXPECT_EQ(log.Events(), std::vector<bool>{false});
    EXPECT_FALSE(port->HasDeviceHandle());
    EXPECT_FALSE(reg->IsConnected(id));
    EXPECT_TRUE(port->IsOpen()) << "the port stays open in the registry";
    // A write meanwhile fails: the device cannot be opened again.
    EXPECT_EQ(Write("lost"), 0);

    printer.Plug();
    ASSERT_TRUE(WaitUntil([&] { return log.Events().size() >= 2; }));
    EXPECT_EQ(log.Events(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(port->HasDeviceHandle());
    EXPECT_TRUE(reg->IsConnected(id));
    printer.ClearReceived();
    EXPECT_EQ(Write("back"), 4);
    EXPECT_TRUE(printer.WaitForData("back", 10000));
    printer.Send("ok");
    char reply[2] = {0};
    EXPECT_EQ(reg->Read(id, reply, 2, 5000, 0), 2);
}

TEST_F(UsbPortTest, PrinterThatComesBackButCannotBeOpenedStaysOffLine)
{
    PowerLog log;
    auto port = OpenWatched(log);
    ASSERT_TRUE(port);

    printer.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return log.Events().size() >= 1; }));
    EXPECT_EQ(log.Events(), std::vector<bool>{false});

    // Listed again, but its device node is missing. The observer leaves out nodes it
    // cannot open, so its report of the printer coming back can only have raced with
    // the node going away again; that report is given here as the observer gives it.
    printer.Plug(false);
    port->ChangeConnectState(true);
    EXPECT_EQ(log.Events(), std::vector<bool>{false}) << "a device that did not open was reported on-line";
    EXPECT_FALSE(port->HasDeviceHandle());
    EXPECT_FALSE(reg->IsConnected(id));
    EXPECT_EQ(port->GetPowerStatus(), POWERSTATUS_OFFLINE);

    // The next time it comes back it opens.
    printer.Unplug();
    printer.Plug();
    ASSERT_TRUE(WaitUntil([&] { return log.Events().size() >= 2; }));
    EXPECT_EQ(log.Events(), (std::vector<bool>{false, true}));
    EXPECT_TRUE(port->HasDeviceHandle());
    EXPECT_TRUE(reg->IsConnected(id));
    printer.ClearReceived();
    EXPECT_EQ(Write("back"), 4);
    EXPECT_TRUE(printer.WaitForData("back", 10000));
}

TEST_F(UsbPortTest, ClosedPortGetsNoDeviceBackAndItsObserverSleeps)
{
    id = reg->Create(PORTTYPE_USB, printer.Path().c_str(), 0);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    auto port = Port();
    ASSERT_TRUE(port);
    EXPECT_EQ(reg->ClosePort(id, 0), 0);
    EXPECT_FALSE(port->HasDeviceHandle());
    EXPECT_EQ(port->GetObserver().GetCount(), 0);
    EXPECT_TRUE(WaitUntil([&] { return port->GetObserver().GetState() == XThread::STATE_SUSPENDED; }));
    // A late presence report changes nothing on a closed port.
    port->ChangeConnectState(false);
    port->ChangeConnectState(true);
    EXPECT_FALSE(port->HasDeviceHandle());
}

TEST(UsbObserver, EnumeratesOnlyWhilePathsAreRegistered)
{
    TempProgramFolder folder;
    UsbTestPrinter printer(folder.Path("root"));
    CUsbObserver observer;
    ASSERT_TRUE(WaitUntil([&] { return observer.GetState() == XThread::STATE_SUSPENDED; }));
    EXPECT_EQ(observer.GetEnumerationCount(), 0u);

    std::atomic<int> present{0}, absent{0};
    struct Counts {
        std::atomic<int>* present;
        std::atomic<int>* absent;
    } counts{&present, &absent};
    auto callback = [](bool isPresent, void* context) {
        auto* c = static_cast<Counts*>(context);
        ++*(isPresent ? c->present : c->absent);
    };
    observer.Register(printer.Path().c_str(), callback, &counts);
    EXPECT_TRUE(WaitUntil([&] { return present == 1; }));
    printer.Unplug();
    EXPECT_TRUE(WaitUntil([&] { return absent == 1; }));
    observer.Unregister(printer.Path().c_str());
    EXPECT_TRUE(WaitUntil([&] { return observer.GetState() == XThread::STATE_SUSPENDED; }));
    const unsigned long long passes = observer.GetEnumerationCount();
    printer.Plug();
    // Waking it without a path finds nothing to do: no enumeration, no call.
    observer.Resume();
    EXPECT_TRUE(WaitUntil([&] { return observer.GetState() == XThread::STATE_SUSPENDED; }));
    EXPECT_EQ(observer.GetEnumerationCount(), passes);
    EXPECT_EQ(present, 1);
}

TEST(UsbObserver, StopEndsItsWaitAtOnce)
{
    TempProgramFolder folder;
    UsbTestPrinter printer(folder.Path("root"));
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "between passes" : "suspended");
        auto observer = std::make_unique<CUsbObserver>();
        std::atomic<int> calls{0};
        if (registered) {
            // A pause far longer than the test may take: only the stop can end it.
            observer->SetInterval(600000);
            observer->Register(
                printer.Path().c_str(), [](bool, void* c) { ++*static_cast<std::atomic<int>*>(c); }, &calls);
            ASSERT_TRUE(WaitUntil([&] { return calls == 1; }));
        } else {
            ASSERT_TRUE(WaitUntil([&] { return observer->GetState() == XThread::STATE_SUSPENDED; }));
        }
        auto stopped = std::async(std::launch::async, [&] { observer.reset(); });
        EXPECT_EQ(stopped.wait_for(60s), std::future_status::ready);
        stopped.wait();
    }
}

}  // namespace
