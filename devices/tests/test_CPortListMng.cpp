// The port registry: creation by type and name, sharing by name, use and open counts,
// ids, unknown ids, receivers, and the life time of ports under concurrent use.
// Most cases use a scripted port class; the last ones a real TCP port and a fake
// printer.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/parsers/CHalvoParser.h"
#include "devices/ports/CPortCom.h"
#include "devices/ports/CPortListMng.h"
#include "devices/ports/CPortLpt.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using namespace std::chrono_literals;

// Counters shared by every scripted port of a test.
struct PortStats {
    // The counters are atomic because the concurrency tests update them from many threads at once.
    std::atomic<int> created{0};
    std::atomic<int> deleted{0};
    std::atomic<int> opens{0};
    std::atomic<int> closes{0};
    // Enter and Leave maintain this count. A value above 1 means two threads were inside OpenPort
    // or ClosePort of scripted ports at the same time.
    std::atomic<int> inSlot{0};      // threads inside OpenPort/ClosePort right now
    std::atomic<int> overlaps{0};    // a slot entered while another ran
    std::atomic<int> deletedOpen{0}; // deleted while open or with its thread running
    // With openFails set, OpenPort returns false without marking the port open. With opensOffline
    // set, the open succeeds but reports POWERSTATUS_OFFLINE.
    std::atomic<bool> openFails{false};
    std::atomic<bool> opensOffline{false};
    // The delay holds each open or close inside its slot, widening the window in which an overlap
    // would be caught.
    std::atomic<int> slotDelayMs{0};
    void Reset()
    {
        // The reset is needed because g_stats is a global that outlives each test. SetUp calls it
        // so counts never carry over between cases.
        created = deleted = opens = closes = inSlot = overlaps = deletedOpen = 0;
        openFails = false;
        opensOffline = false;
        slotDelayMs = 0;
    }
};
PortStats g_stats;

class ScriptedPort : public CPortInterface {
public:
    ScriptedPort() { ++g_stats.created; }
    ~ScriptedPort() override
    {
        // Open or threaded state is checked before StopReadThread cleans it up. That way a port
        // deleted without being closed first is still counted.
        if (m_open || HasThread()) ++g_stats.deletedOpen;
        StopReadThread();
        ++g_stats.deleted;
    }
    // Only the name is stored and success is reported, so no real device is ever set up.
    bool CreateDeviceOption(int, XStringA name) override
    {
        m_physicalPortName = name;
        return true;
    }
    bool OpenPort() override
    {
        // Every open is counted inside the slot. The base open runs even when the open is scripted
        // to fail, but the read thread starts only on success.
        Enter();
        ++g_stats.opens;
        CPortInterface::OpenPort();
        bool ok = !g_stats.openFails;
        if (ok) {
            m_open = true;
            m_powerStatus = g_stats.opensOffline ? POWERSTATUS_OFFLINE : POWERSTATUS_ONLINE;
            StartReadThread();
        }
        Leave();
        return ok;
    }
    void ClosePort() override
    {
        Enter();
        ++g_stats.closes;
        m_open = false;
        CPortInterface::ClosePort();
        Leave();
    }
    int WritePort(const unsigned char*, int length, int) override { return length; }

private:
    // The delay comes after the increment, so this thread occupies the slot while it sleeps.
    void Enter()
    {
        if (++g_stats.inSlot > 1) ++g_stats.overlaps;
        if (g_stats.slotDelayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(g_stats.slotDelayMs.load()));
    }
    void Leave() { --g_stats.inSlot; }
};

// The type is ignored here. RegistryRefusalTest still sees created at 0, so combinations the
// registry refuses never reach the factory.
CPortInterface* ScriptedFactory(int portType)
{
    // Every type the registry accepts gets a scripted port here.
    (void)portType;
    return new ScriptedPort();
}

class RegistryTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    CPortListMng* reg = nullptr;

    void SetUp() override
    {
        g_stats.Reset();
        CPortListMng::SetPortFactory(&ScriptedFactory);
        reg = CPortListMng::GetInstance();
    }
    // The factory is reset to null after the ports are gone. Tests without this fixture, such as
    // RegistryTypes, then build real port classes.
    void TearDown() override
    {
        RemoveAllPorts();
        CPortListMng::SetPortFactory(nullptr);
    }

public:
    // Leaves the registry empty for the next case when all cases share a process.
    static void RemoveAllPorts()
    {
        CPortListMng* r = CPortListMng::GetInstance();
        // Each Remove drops one use, so a port shared by several devices is removed until its id
        // disappears. The scan covers 2000 ids from kFirstPortId and stops early once the registry
        // is empty.
        for (int id = CPortListMng::kFirstPortId; id < CPortListMng::kFirstPortId + 2000 && r->GetPortCount() > 0; ++id)
            while (r->ExistPortId(id)) r->Remove(id, 0);
    }
};

// CTest runs every case in a process of its own, so this is the process's first port.
TEST_F(RegistryTest, IdsStartAt100AndPortsAreSharedByExactName)
{
    // Two creates with the same name share id 100 and count two uses. A different name gets the
    // next id, 101, and only two port objects are made.
    const int a = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    EXPECT_EQ(a, 100);
    EXPECT_EQ(reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 1), a);
    EXPECT_EQ(reg->GetUseCount(a), 2);
    EXPECT_EQ(reg->Create(PORTTYPE_ETHERNET, "10.0.0.2", 0), 101);
    EXPECT_EQ(g_stats.created.load(), 2);
    EXPECT_EQ(reg->GetPortCount(), 2);
}

struct NamePair {
    int type;
    const char* first;
    const char* second;
    bool shared;
};

class RegistryNameTest : public RegistryTest, public ::testing::WithParamInterface<NamePair> {};

TEST_P(RegistryNameTest, SharingKeyIsTheNameByteForByte)
{
    const NamePair& p = GetParam();
    const int a = reg->Create(p.type, p.first, 0);
    const int b = reg->Create(p.type, p.second, 0);
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_EQ(a == b, p.shared);
}

// Names must match byte for byte: "usb01:" against "USB01:" differs only in case and still gets
// its own port. An added ":9600" or ":9100" also makes a new port.
INSTANTIATE_TEST_SUITE_P(Names, RegistryNameTest,
                         ::testing::Values(NamePair{PORTTYPE_SERIAL, "COM3", "COM3", true},
                                           NamePair{PORTTYPE_SERIAL, "COM3", "COM3:9600", false},
                                           NamePair{PORTTYPE_USB, "USB01:", "usb01:", false},
                                           NamePair{PORTTYPE_ETHERNET, "10.0.0.1", "10.0.0.1:9100", false}));

struct RefusedCase {
    int type;
    const char* name;
};

class RegistryRefusalTest : public RegistryTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RegistryRefusalTest, CreationIsRefused)
{
    EXPECT_EQ(reg->Create(GetParam().type, GetParam().name, 0), 0);
    EXPECT_EQ(reg->GetPortCount(), 0);
    EXPECT_EQ(g_stats.created.load(), 0);
}

// Refused here: a BLE port, a serial type named LPT1 or lowercase com3, a parallel type named
// COM1, an empty network name, and the type values 0 and 128.
INSTANTIATE_TEST_SUITE_P(Cases, RegistryRefusalTest,
                         ::testing::Values(RefusedCase{PORTTYPE_BLE, "AA:BB"}, RefusedCase{PORTTYPE_SERIAL, "LPT1"},
                                           RefusedCase{PORTTYPE_SERIAL, "com3"}, RefusedCase{PORTTYPE_LPT, "COM1"},
                                           RefusedCase{PORTTYPE_ETHERNET, ""}, RefusedCase{0, "10.0.0.1"},
                                           RefusedCase{128, "10.0.0.1"}));

// This test has no fixture, so the real factory builds the ports. The id checks below depend on
// the ids the registry hands out in sequence.
TEST(RegistryTypes, PortClassesNotBuiltYetAreRefused)
{
    TempProgramFolder folder;
    CPortListMng* reg = CPortListMng::GetInstance();
    const int before = reg->Create(PORTTYPE_WIFI, "10.0.0.1", 0);
    ASSERT_GE(before, CPortListMng::kFirstPortId);
    EXPECT_EQ(reg->Remove(before, 0), 0);
    EXPECT_EQ(reg->Create(PORTTYPE_BLE, "COM4", 0), 0);
    EXPECT_EQ(reg->Create(PORTTYPE_SERIAL, "LPT1", 0), 0);
    EXPECT_EQ(reg->Create(PORTTYPE_LPT, "COM1", 0), 0);
    // Refused types consume no id; a removed port's id is never given out again.
    const int after = reg->Create(PORTTYPE_WIFI, "10.0.0.1", 0);
    EXPECT_EQ(after, before + 1);
    EXPECT_EQ(reg->Remove(after, 0), 0);
    // USB ports have their class: one is made even when no printer is plugged in,
    // and opening it fails.
    const int usb = reg->Create(PORTTYPE_USB, "usb", 0);
    EXPECT_EQ(usb, after + 1);
    EXPECT_EQ(reg->OpenPort(usb, 0), 0);
    EXPECT_EQ(reg->Remove(usb, 0), 0);
}

TEST(RegistryTypes, SerialBluetoothAndParallelTypesGetTheirPortClasses)
{
    TempProgramFolder folder;
    CPortListMng* reg = CPortListMng::GetInstance();
    const struct {
        int type;
        const char* name;
        bool serial;
    } cases[] = {{PORTTYPE_SERIAL, "COM3", true}, {PORTTYPE_BLUETOOTH, "COM4:9600", true}, {PORTTYPE_LPT, "LPT1", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = reg->Create(c.type, c.name, 0);
        ASSERT_GE(id, CPortListMng::kFirstPortId);
        // SetObject is called with an empty name and returns the port as a shared_ptr, so its
        // class can be checked with dynamic_cast.
        auto port = reg->SetObject("", id);
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(dynamic_cast<CPortCom*>(port.get()) != nullptr, c.serial);
        EXPECT_EQ(dynamic_cast<CPortLpt*>(port.get()) != nullptr, !c.serial);
        EXPECT_EQ(reg->Remove(id, 0), 0);
    }
}

TEST(RegistryNames, LogAndTraceNames)
{
    EXPECT_EQ(CPortListMng::MakeLogName(PORTTYPE_WIFI, "x"), XStringA("PortNet"));
    EXPECT_EQ(CPortListMng::MakeLogName(PORTTYPE_ETHERNET, "x"), XStringA("PortNet"));
    EXPECT_EQ(CPortListMng::MakeLogName(PORTTYPE_BLUETOOTH, "COM7"), XStringA("PortCom"));
    EXPECT_EQ(CPortListMng::MakeLogName(PORTTYPE_SERIAL, "LPT1"), XStringA("Port"));
    EXPECT_EQ(CPortListMng::MakeLogName(PORTTYPE_USB, ""), XStringA("PortUsb"));
    EXPECT_EQ(CPortListMng::MakeLogName(PORTTYPE_LPT, "LPT2"), XStringA("PortLpt"));
    EXPECT_EQ(CPortListMng::MakeLogName(PORTTYPE_BLE, "x"), XStringA("Port"));
    // Each single type value maps to its own trace name. The combined value 3 gets the plain
    // "PRN".
    const std::pair<int, const char*> traces[] = {{1, "WiPRN"},   {2, "NetPRN"}, {4, "BtPRN"}, {8, "BlePRN"},
                                                  {16, "UsbPRN"}, {32, "ComPRN"}, {64, "LptPRN"}, {3, "PRN"}};
    for (const auto& [type, name] : traces) EXPECT_EQ(CPortListMng::MakeTraceName(type), XStringA(name)) << type;
}

TEST_F(RegistryTest, OpenCountsAndTheDeviceOpenedOnce)
{
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 1);
    // OpenPort returns the port's open count, and the device is opened only by the first open.
    // ClosePort returns what remains, and the device closes only when it reaches 0.
    EXPECT_EQ(reg->OpenPort(id, 0), 1);
    EXPECT_EQ(reg->OpenPort(id, 1), 2);
    EXPECT_EQ(g_stats.opens.load(), 1);
    EXPECT_EQ(reg->ClosePort(id, 1), 1);
    EXPECT_EQ(g_stats.closes.load(), 0);
    EXPECT_TRUE(reg->SetObject("", id)->IsOpen());
    EXPECT_EQ(reg->ClosePort(id, 0), 0);
    EXPECT_EQ(g_stats.closes.load(), 1);
    EXPECT_FALSE(reg->SetObject("", id)->IsOpen());
    // Opened again by the next device.
    EXPECT_EQ(reg->OpenPort(id, 1), 1);
    EXPECT_EQ(g_stats.opens.load(), 2);
    EXPECT_EQ(reg->ClosePort(id, 1), 0);
}

TEST_F(RegistryTest, ADeviceWithoutAnOpenCannotCloseAnotherDevicesPort)
{
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 5);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    // Device 5 was never opened, so its close leaves the count at 1 and the port stays open.
    EXPECT_EQ(reg->ClosePort(id, 5), 1);
    EXPECT_EQ(g_stats.closes.load(), 0);
    EXPECT_TRUE(reg->SetObject("", id)->IsOpen());
    EXPECT_EQ(reg->ClosePort(id, 0), 0);
}

TEST_F(RegistryTest, TwoLogicalPrintersWithTheSameDeviceIdCountTwice)
{
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    // Opens are counted per call, not per distinct device id. Two opens under device 0 need two
    // closes.
    EXPECT_EQ(reg->OpenPort(id, 0), 1);
    EXPECT_EQ(reg->OpenPort(id, 0), 2);
    EXPECT_EQ(reg->ClosePort(id, 0), 1);
    EXPECT_EQ(g_stats.closes.load(), 0);
    EXPECT_EQ(reg->ClosePort(id, 0), 0);
    EXPECT_EQ(g_stats.closes.load(), 1);
}

TEST_F(RegistryTest, FailedOrOfflineOpenClosesThePortAgain)
{
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    g_stats.openFails = true;
    // A failed open returns 0 and the registry closes the port again, which is the first counted
    // close. The open count is left at 0.
    EXPECT_EQ(reg->OpenPort(id, 0), 0);
    EXPECT_EQ(g_stats.closes.load(), 1);
    EXPECT_EQ(reg->GetOpenCount(id), 0);
    g_stats.openFails = false;
    g_stats.opensOffline = true;
    // An open that succeeds but reports offline is also undone. The second close stops the read
    // thread that OpenPort had started.
    EXPECT_EQ(reg->OpenPort(id, 0), 0);
    EXPECT_EQ(g_stats.closes.load(), 2);
    EXPECT_FALSE(reg->SetObject("", id)->HasThread());
    // The caller's close after a failed open is harmless.
    EXPECT_EQ(reg->ClosePort(id, 0), 0);
    EXPECT_EQ(reg->Remove(id, 0), 0);
    EXPECT_EQ(g_stats.deletedOpen.load(), 0);
}

TEST_F(RegistryTest, UnknownIdsChangeNothing)
{
    const int unknown = 4242;
    // A close on an unknown id returns -1, unlike a close that merely leaves nothing open, which
    // returns 0. The calls that return nothing must not create a port either.
    EXPECT_EQ(reg->ClosePort(unknown, 0), -1);
    EXPECT_EQ(reg->OpenPort(unknown, 0), 0);
    EXPECT_EQ(reg->Remove(unknown, 0), 0);
    EXPECT_EQ(reg->GetConnectMode(unknown), -1);
    EXPECT_FALSE(reg->IsConnected(unknown));
    EXPECT_FALSE(reg->ExistPortId(unknown));
    EXPECT_FALSE(reg->GetUseReadThread(unknown));
    EXPECT_EQ(reg->Write(unknown, "abc", 3), 0);
    CKQTQueue q;
    q.Add("abc");
    EXPECT_EQ(reg->Write(unknown, &q), 0);
    char buffer[4];
    EXPECT_EQ(reg->Read(unknown, buffer, 4, 10, 0), 0);
    EXPECT_EQ(reg->ReadAvailable(unknown, 0), 0);
    EXPECT_FALSE(reg->SetDataReceiver(unknown, 0, nullptr, nullptr));
    EXPECT_FALSE(reg->GetPnPMode(unknown));
    reg->Clear(unknown, 0);
    reg->WriteLock(unknown, true);
    reg->SetConnectMode(unknown, 1);
    EXPECT_EQ(reg->GetPortCount(), 0);
}

TEST_F(RegistryTest, LastRemoveDeletesThePortAndItsIdDiesWithIt)
{
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 1);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    ASSERT_EQ(reg->ClosePort(id, 0), 0);
    // Remove returns the uses left. The port object is deleted only when the last use goes, after
    // which the id no longer exists and cannot be opened.
    EXPECT_EQ(reg->Remove(id, 1), 1);
    EXPECT_EQ(g_stats.deleted.load(), 0);
    EXPECT_EQ(reg->Remove(id, 0), 0);
    EXPECT_EQ(g_stats.deleted.load(), 1);
    EXPECT_FALSE(reg->ExistPortId(id));
    EXPECT_EQ(reg->OpenPort(id, 0), 0);
    // The next port gets a new id even after the registry was reset.
    CPortListMng::DeleteInstance();
    // The id sequence survives DeleteInstance, so the same name gets id + 1, not its old id.
    EXPECT_EQ(reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0), id + 1);
}

TEST_F(RegistryTest, RemovingAnOpenPortClosesItBeforeItGoes)
{
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    // Removing the last use of an open port closes it first. That makes one close and one
    // deletion, and deletedOpen stays 0.
    EXPECT_EQ(reg->Remove(id, 0), 0);
    EXPECT_EQ(g_stats.closes.load(), 1);
    EXPECT_EQ(g_stats.deleted.load(), 1);
    EXPECT_EQ(g_stats.deletedOpen.load(), 0);
}

TEST_F(RegistryTest, APortInUseOnAnotherThreadOutlivesItsRemove)
{
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    // The shared_ptr from SetObject keeps the port object alive. Remove drops the id at once, but
    // deletion waits until this reference is reset.
    std::shared_ptr<CPortInterface> held = reg->SetObject("test", id);
    EXPECT_EQ(reg->Remove(id, 0), 0);
    EXPECT_FALSE(reg->ExistPortId(id));
    EXPECT_EQ(g_stats.deleted.load(), 0);
    held.reset();
    EXPECT_EQ(g_stats.deleted.load(), 1);
}

TEST_F(RegistryTest, SettingsReachThePort)
{
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    auto port = reg->SetObject("", id);
    reg->SetConnectMode(id, CONNECTMODE_HALVO);
    EXPECT_EQ(reg->GetConnectMode(id), CONNECTMODE_HALVO);
    reg->SetUseReadThread(id, false);
    EXPECT_FALSE(reg->GetUseReadThread(id));
    reg->SetUseWriteNullByte(id, false);
    EXPECT_FALSE(port->GetUseWriteNullByte());
    // The port's flag is cleared directly first. SetUseOverlappedIO(id) has no flag argument, and
    // the check shows it turns the flag on.
    port->SetUseOverlappedIO(false);
    reg->SetUseOverlappedIO(id);
    EXPECT_TRUE(port->GetUseOverlappedIO());
}

int NoopData(const unsigned char*, int, void*) { return 0; }
void NoopAlarm(int, int, int, void*) {}
int NoopPnP(const unsigned char*, int, void*) { return 0; }

TEST_F(RegistryTest, ReceiversNeedAnOpenPortAndTheRightMode)
{
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    // A closed port has no parser, so the receiver cannot be set. With the read thread off, the
    // receiver is refused even on an open port.
    EXPECT_FALSE(reg->SetDataReceiver(id, 0, &NoopData, nullptr));  // closed: no parser
    reg->SetUseReadThread(id, false);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    EXPECT_FALSE(reg->SetDataReceiver(id, 0, &NoopData, nullptr));  // no read thread
    reg->ClosePort(id, 0);

    reg->SetUseReadThread(id, true);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    EXPECT_TRUE(reg->SetDataReceiver(id, 0, &NoopData, nullptr));
    // Device index 256 is refused, just as it is for Read.
    EXPECT_FALSE(reg->SetDataReceiver(id, 256, &NoopData, nullptr));
    // Mode 0: the hub receivers store nothing.
    reg->SetPnPMode(id, true, &NoopPnP, nullptr);
    EXPECT_FALSE(reg->GetPnPMode(id));
    reg->ClosePort(id, 0);

    reg->SetConnectMode(id, CONNECTMODE_HALVO);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    ASSERT_NE(dynamic_cast<CHalvoParser*>(reg->SetObject("", id)->GetParser().get()), nullptr);
    reg->SetHalvoAlarmReceiver(id, 3, &NoopAlarm, nullptr);
    reg->SetPnPMode(id, true, &NoopPnP, nullptr);
    EXPECT_TRUE(reg->GetPnPMode(id));
    reg->SetPnPMode(id, false, nullptr, nullptr);
    EXPECT_FALSE(reg->GetPnPMode(id));
    reg->ClosePort(id, 0);
    reg->Remove(id, 0);
}

TEST_F(RegistryTest, OpensAndClosesOfOnePortNeverOverlapAndNothingLeaks)
{
    g_stats.slotDelayMs = 2;
    constexpr int kThreads = 8;
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                const int id = reg->Create(PORTTYPE_ETHERNET, t % 2 ? "10.0.0.1" : "10.0.0.2", t);
                if (id == 0) {
                    ++failures;
                    continue;
                }
                if (reg->OpenPort(id, t) <= 0) ++failures;
                reg->Write(id, "x", 1);
                reg->ClosePort(id, t);
                reg->Remove(id, t);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(reg->GetPortCount(), 0);
    // Every port object made must have been deleted, and none of them while still open or
    // threaded.
    EXPECT_EQ(g_stats.created.load(), g_stats.deleted.load());
    EXPECT_EQ(g_stats.deletedOpen.load(), 0);
}

TEST_F(RegistryTest, OpenAndCloseOfOnePortTakeTurns)
{
    g_stats.slotDelayMs = 3;
    const int id = reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", 0);
    // One port is used by six devices, each opening and closing it 20 times at once. The 3 ms slot
    // delay makes any overlapping OpenPort or ClosePort show up in overlaps.
    for (int d = 1; d < 6; ++d) reg->Create(PORTTYPE_ETHERNET, "10.0.0.1", d);
    std::vector<std::thread> threads;
    for (int d = 0; d < 6; ++d) {
        threads.emplace_back([&, d] {
            for (int r = 0; r < 20; ++r) {
                reg->OpenPort(id, d);
                reg->ClosePort(id, d);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(g_stats.overlaps.load(), 0);
    EXPECT_EQ(g_stats.opens.load(), g_stats.closes.load());
    EXPECT_EQ(reg->GetOpenCount(id), 0);
    EXPECT_FALSE(reg->SetObject("", id)->IsOpen());
    // Six Removes drop the six uses, so the one shared port is deleted exactly once.
    for (int d = 0; d < 6; ++d) reg->Remove(id, d);
    EXPECT_EQ(g_stats.deleted.load(), 1);
}

// The real TCP port behind the registry.
class RegistryTcpTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    FakePrinter printer;
    // No factory is installed here, so Create builds the real TCP port and talks to the fake
    // printer's address.
    CPortListMng* reg = CPortListMng::GetInstance();
    void TearDown() override { RegistryTest::RemoveAllPorts(); }
};

TEST_F(RegistryTcpTest, TwoDevicesShareOneConnection)
{
    const XStringA name(printer.Address().c_str());
    const int a = reg->Create(PORTTYPE_ETHERNET, name, 0);
    const int b = reg->Create(PORTTYPE_ETHERNET, name, 1);
    ASSERT_EQ(a, b);
    reg->SetUsePing(a, false);
    // With the null-byte setting off, the printer is expected to receive exactly the two payloads,
    // 5 + 6 = 11 bytes. AcceptCount of 1 shows both devices went over one connection.
    reg->SetUseWriteNullByte(a, false);
    ASSERT_EQ(reg->OpenPort(a, 0), 1);
    ASSERT_EQ(reg->OpenPort(b, 1), 2);
    EXPECT_TRUE(reg->IsConnected(a));
    EXPECT_EQ(reg->Write(a, "FIRST", 5), 5);
    CKQTQueue second;
    second.Add("SECOND");
    EXPECT_EQ(reg->Write(b, &second), 6);
    ASSERT_TRUE(printer.WaitForBytes(11, 3000));
    EXPECT_EQ(printer.Received(), "FIRSTSECOND");
    EXPECT_EQ(printer.AcceptCount(), 1);
    EXPECT_EQ(reg->ClosePort(a, 0), 1);
    // Only the second close, which brings the count to 0, closes the connection. The printer then
    // sees no open connection.
    EXPECT_EQ(reg->ClosePort(b, 1), 0);
    EXPECT_TRUE(printer.WaitForOpenConnections(0, 3000));
    reg->Remove(a, 0);
    reg->Remove(b, 1);
    EXPECT_EQ(reg->GetPortCount(), 0);
}

TEST_F(RegistryTcpTest, RepliesAreReadPerDevice)
{
    // The reply is built with an explicit length, so its trailing NUL is one of the 6 bytes the
    // read must return.
    printer.AddRule("\x1d\x49\x43", std::string("Model\0", 6));
    const XStringA name(printer.Address().c_str());
    const int id = reg->Create(PORTTYPE_ETHERNET, name, 0);
    reg->SetUsePing(id, false);
    ASSERT_EQ(reg->OpenPort(id, 0), 1);
    ASSERT_EQ(reg->Write(id, "\x1d\x49\x43", 3), 3);
    char reply[6] = {0};
    EXPECT_EQ(reg->Read(id, reply, 6, 3000, 0), 6);
    EXPECT_EQ(std::string(reply, 6), std::string("Model\0", 6));
    EXPECT_EQ(reg->ReadAvailable(id, 0), 0);
    reg->ClosePort(id, 0);
    reg->Remove(id, 0);
}

TEST_F(RegistryTcpTest, AnUnreachablePrinterLeavesNoPortOpen)
{
    // Nothing listens on port 1 of the loopback address, so the open fails and returns 0. The
    // close and remove after it still succeed, and the registry ends empty.
    const int id = reg->Create(PORTTYPE_ETHERNET, "127.0.0.1:1", 0);
    reg->SetUsePing(id, false);
    EXPECT_EQ(reg->OpenPort(id, 0), 0);
    EXPECT_EQ(reg->ClosePort(id, 0), 0);
    EXPECT_EQ(reg->Remove(id, 0), 0);
    EXPECT_EQ(reg->GetPortCount(), 0);
}

}  // namespace
