// The receipt printer's port control against a fake printer on 127.0.0.1, through
// the real port registry and TCP port: opening (printer mode and hub channel mode),
// chunked and framed writes, exchanges and their time-outs, the model name read from
// the device and remapped, off-line printers, the hub's device search, and USB port
// names over a fake sysfs tree.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CPortHelper.h"
#include "devices/ports/CPortListMng.h"
#include "foundation/XStringAList.h"
#include "platform/tests/FakeSysfsTree.h"
#include "printing/pos/CMPosCtrl.h"
#include "printing/tests/ScriptedNetPort.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempProgramFolder.h"

using scripted::CountOf;
using scripted::Hvk;
using scripted::Pattern;
using scripted::ScopedFactory;
using scripted::WaitUntil;

namespace {

// The request the control sends for the model name in printer mode; the name tests count how often
// it appears among the written bytes.
const std::string kNameRequest = "\x1d\x49\x43";
// The hub-name request framed on channel 0; Script answers it, and the open-order check looks for
// its position on the wire.
const std::string kHubNameRequest = Hvk(0, "P");
// The device-search request framed on channel 255; Script answers it with the list of present
// device ids.
const std::string kPnpRequest = Hvk(255, std::string(1, '\x01'));

// The port control with the receipt printer's device ids (as the operations layer
// sets them) and access to the names for the remapping table.
class TestCtrl : public CMPosCtrl {
public:
    // Sets the open, current and maximum device ids directly; in channel mode these make the
    // search cover ids 10 through 19, which the out-of-range hub test depends on.
    TestCtrl()
    {
        m_nOpenDeviceId = 10;
        m_nDeviceId = 10;
        m_nMaxDeviceId = 19;
    }
    // These setters write the protected name fields directly, so the remapping can be checked
    // without opening any port.
    void SetHubName(const char* name) { m_strHubName = name; }
    void SetModelName(const char* name) { m_strModelName = name; }
};

// Copies exactly GetLength bytes, so names holding embedded nulls compare correctly and no
// terminator is needed.
std::string Str(const XStringA& s) { return std::string(s.GetBuffer(), static_cast<std::size_t>(s.GetLength())); }

// Views the string's bytes as BYTE without copying; the pointer is only valid while that string
// lives, which for a temporary means until the end of the full expression.
const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

// Each test gets a temporary program folder, a scoped factory whose static Writes and Bytes report
// what the port wrote, and a fake printer on loopback.
class PosCtrlTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScopedFactory factory;
    FakePrinter printer;

    // The port registry is a process-wide instance, so each test waits up to 5000 ms for it to
    // empty; a port left registered would fail here rather than leak into the next test.
    void TearDown() override { EXPECT_TRUE(WaitUntil([] { return CPortListMng::GetInstance()->GetPortCount() == 0; }, 5000)); }

    // The fake printer's address as an XStringA, for selectInterface and for comparing with the
    // port name.
    XStringA Address() const { return XStringA(printer.Address().c_str()); }
};

// ---- printer mode --------------------------------------------------------------------

class PrinterModeTest : public PosCtrlTest {
protected:
    // The control is held through a unique_ptr so TearDown can destroy it before the base class
    // checks the registry.
    std::unique_ptr<TestCtrl> owned = std::make_unique<TestCtrl>();
    TestCtrl& ctrl = *owned;

    void SetUp() override
    {
        // Both selections must succeed before any open; a changed selection is refused while the
        // control is open.
        ASSERT_EQ(ctrl.selectInterface(PORTTYPE_ETHERNET, Address()), 0);
        ASSERT_EQ(ctrl.selectCommandMode(), 0);
    }
    void TearDown() override
    {
        // Order matters: close first, then destroy, then check the registry, since an off-line
        // close leaves the port registered until the control itself is destroyed.
        if (ctrl.isOpen()) ctrl.closeService();
        owned.reset();  // a port left open (off-line close) goes with the control
        PosCtrlTest::TearDown();
    }
};

TEST_F(PrinterModeTest, OpensWritesInChunksAndCloses)
{
    // Open is given 10 here, yet the device id read back is 0.
    ASSERT_EQ(ctrl.open(10), 0);
    EXPECT_TRUE(ctrl.isOpen());
    EXPECT_EQ(ctrl.getDeviceId(), 0);  // printer mode always uses device 0
    EXPECT_GE(ctrl.getPortId(), CPortListMng::kFirstPortId);
    EXPECT_TRUE(ctrl.isConnected(0));
    EXPECT_EQ(ctrl.getPowerState(), CMPosCtrl::kPowerOnline);

    // 5000 bytes are split into chunks of at most 2048: 2048 + 2048 + 904.
    const std::string data = Pattern(5000);
    // Clears what the factory has recorded so far, so only this write's chunks are compared.
    ScopedFactory::Reset();
    EXPECT_EQ(ctrl.mPosDataWrite(5000, Bytes(data), 0), 5000);
    EXPECT_EQ(ScopedFactory::Writes(), (std::vector<int>{2048, 2048, 904}));
    // The bytes the printer received are compared with null bytes removed, after waiting up to
    // 5000 ms for all 5000 non-null data bytes to arrive.
    ASSERT_TRUE(printer.WaitForNonNullBytes(5000, 5000));
    EXPECT_EQ(printer.ReceivedWithoutNulls(), data);

    // A successful close clears both open flags, and the fake printer then sees its TCP connection
    // drop.
    EXPECT_EQ(ctrl.closeService(), 0);
    EXPECT_FALSE(ctrl.isOpen());
    EXPECT_FALSE(ctrl.isPortOpened());
    EXPECT_TRUE(printer.WaitForOpenConnections(0, 5000));
}

TEST_F(PrinterModeTest, SecondOpenCountsAndChangesAreRefusedWhileOpen)
{
    ASSERT_EQ(ctrl.open(0), 0);
    // A second open returns kAlreadyOpen, records it as the last error, and makes no new
    // connection: the open count and the accept count both stay at 1.
    EXPECT_EQ(ctrl.open(0), CMPosCtrl::kAlreadyOpen);
    EXPECT_EQ(ctrl.getLastError(), CMPosCtrl::kAlreadyOpen);
    EXPECT_EQ(ctrl.getOpenCount(), 1);
    EXPECT_EQ(printer.AcceptCount(), 1);
    // Changing the interface or the command mode while open is refused with kErrChangedWhileOpen,
    // and the port name stays the printer's address.
    EXPECT_EQ(ctrl.selectInterface(PORTTYPE_ETHERNET, "127.0.0.1:1"), CMPosCtrl::kErrChangedWhileOpen);
    EXPECT_EQ(ctrl.selectCommandMode(), CMPosCtrl::kErrChangedWhileOpen);
    EXPECT_EQ(Str(ctrl.getPortName()), printer.Address());
    ASSERT_EQ(ctrl.closeService(), 0);
    // Once closed, the interface can be selected again.
    EXPECT_EQ(ctrl.selectInterface(PORTTYPE_ETHERNET, Address()), 0);
}

TEST_F(PrinterModeTest, ZeroLengthWritesNothing)
{
    ASSERT_EQ(ctrl.open(0), 0);
    ScopedFactory::Reset();
    // Zero-length writes return 0 and write nothing; directOutput is also given a null pointer, so
    // the pointer is not touched when the length is 0.
    EXPECT_EQ(ctrl.mPosDataWrite(0, Bytes("x"), 0), 0);
    EXPECT_EQ(ctrl.directOutput(0, nullptr), 0);
    EXPECT_TRUE(ScopedFactory::Writes().empty());
}

TEST_F(PrinterModeTest, HubOperationsDoNotApply)
{
    ASSERT_EQ(ctrl.open(0), 0);
    ScopedFactory::Reset();
    // Hub operations in printer mode return kErrNotApplicable; readHubName gives an empty name and
    // records that error, while SetMultiDeviceRead returns 0 and nothing at all reaches the port.
    EXPECT_EQ(ctrl.enablePNP(false), CMPosCtrl::kErrNotApplicable);
    EXPECT_EQ(ctrl.isChannelCapable(), CMPosCtrl::kErrNotApplicable);
    EXPECT_EQ(Str(ctrl.readHubName()), "");
    EXPECT_EQ(ctrl.getLastError(), CMPosCtrl::kErrNotApplicable);
    EXPECT_EQ(ctrl.SetMultiDeviceRead(0, 1), 0);
    EXPECT_TRUE(ScopedFactory::Writes().empty());
}

// One exchange: the bytes sent, how the fake printer answers, the reply length wanted, the buffer
// capacity, the time-out in ms, the expected result and the bytes expected in the buffer.
struct ExchangeCase {
    const char* what;
    std::string request;
    FakePrinter::Rule rule;  // empty request: the printer stays silent
    int wanted;
    int capacity;
    int timeoutMs;
    int result;
    std::string reply;
};

// Makes gtest print a failing case by its label instead of dumping its bytes.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.what; }

class PrinterModeExchangeTest : public PrinterModeTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(PrinterModeExchangeTest, ReplyIsReadWithinTheBuffer)
{
    const ExchangeCase& c = GetParam();
    // Silent cases add no rule, so the printer never answers.
    if (!c.rule.request.empty()) printer.AddRule(c.rule);
    ASSERT_EQ(ctrl.open(0), 0);

    // Eight bytes past the capacity are filled with 0xEE, and the loop below checks they are
    // unchanged, catching any write beyond the given capacity.
    std::vector<BYTE> buffer(static_cast<std::size_t>(c.capacity) + 8, 0xEE);  // 8 canary bytes
    // The count starts at -1; std::max keeps the reply comparison from building a string with a
    // negative length if the count is never set.
    int count = -1;
    EXPECT_EQ(ctrl.exchange(0, Bytes(c.request), static_cast<int>(c.request.size()), c.wanted, c.timeoutMs,
                            buffer.data(), c.capacity, &count),
              c.result);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(std::max(0, count))),
              c.reply);
    for (std::size_t i = static_cast<std::size_t>(c.capacity); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE);
    // The request must still have reached the printer, including when no reply came back.
    EXPECT_TRUE(printer.WaitForData(c.request, 2000));
}

// Cases: a one-byte status reply; an eight-byte reply with 9 wanted; the same reply sent in two
// parts; a nine-byte reply cut to a capacity of 4, which still returns 0 and keeps "_QUE"; and two
// silent printers whose 300 ms time-outs give kErrNoReply with nothing read.
INSTANTIATE_TEST_SUITE_P(
    Replies, PrinterModeExchangeTest,
    ::testing::Values(
        ExchangeCase{"status", "\x10\x04\x01", {"\x10\x04\x01", {"\x16"}}, 1, 1, 2000, 0, "\x16"},
        ExchangeCase{"printing finished", "\x1d\x49\x42", {"\x1d\x49\x42", {"_QUENTAR"}}, 9, 9, 3000, 0, "_QUENTAR"},
        ExchangeCase{"slow reply in parts", "\x1d\x49\x42", {"\x1d\x49\x42", {"_QUE", "NTAR"}, 150}, 8, 9, 3000, 0,
                     "_QUENTAR"},
        ExchangeCase{"reply cut to the buffer", "\x1d\x49\x42", {"\x1d\x49\x42", {"_QUENTAR!"}}, 9, 4, 2000, 0, "_QUE"},
        ExchangeCase{"no reply", "\x10\x04\x02", {}, 1, 1, 300, CMPosCtrl::kErrNoReply, ""},
        ExchangeCase{"no reply to printing finished", "\x1d\x49\x42", {}, 9, 9, 300, CMPosCtrl::kErrNoReply, ""}),
    [](const auto& info) {
        // gtest accepts only letters, digits and underscores in test names, so every other
        // character becomes '_': "slow reply in parts" becomes "slow_reply_in_parts".
        std::string n = info.param.what;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

struct NameCase {
    const char* what;
    // Replies are written with explicit lengths so that the trailing null byte is part of the
    // reply.
    std::string reply;  // empty: no answer
    const char* model;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class PrinterModeNameTest : public PrinterModeTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PrinterModeNameTest, ModelNameIsReadOnceAndRemapped)
{
    const NameCase& c = GetParam();
    // The silent case adds no rule, so the name request goes unanswered and the expected name is
    // empty.
    if (!c.reply.empty()) printer.AddRule(kNameRequest, c.reply);
    ASSERT_EQ(ctrl.open(0), 0);
    EXPECT_EQ(Str(ctrl.getDeviceName()), c.model);
    EXPECT_EQ(Str(ctrl.getModelName()), c.model);

    // Known names are kept across a close and not asked for again.
    ASSERT_EQ(ctrl.closeService(), 0);
    ASSERT_EQ(ctrl.open(0), 0);
    EXPECT_EQ(Str(ctrl.getDeviceName()), c.model);
    // There is no factory reset in this test, so the count covers both opens: a known name is
    // asked for once, while an empty name is asked for again on the second open, giving 2.
    const int asked = CountOf(ScopedFactory::Bytes(), kNameRequest);
    EXPECT_EQ(asked, std::string(c.model).empty() ? 2 : 1);
}

// The name is the part after the first underscore up to the null, so "xx_VKM-548Q" gives
// "VKM-548Q"; "_MOZ-3712" is remapped to VKM-614evoQ and "_MOZ-5800" to VKM-693evoQ.
INSTANTIATE_TEST_SUITE_P(Names, PrinterModeNameTest,
                         ::testing::Values(NameCase{"plain", std::string("_VKM-614evoQ\0", 13), "VKM-614evoQ"},
                                           NameCase{"impact", std::string("xx_VKM-548Q\0", 12), "VKM-548Q"},
                                           NameCase{"fec37", std::string("_MOZ-3712\0", 10), "VKM-614evoQ"},
                                           NameCase{"fec58", std::string("_MOZ-5800\0", 10), "VKM-693evoQ"},
                                           NameCase{"silent", "", ""}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(PrinterModeTest, OfflinePrinterStopsWritesAndCloseLeavesThePortOpen)
{
    ASSERT_EQ(ctrl.open(0), 0);
    // With ping answers turned off, the power state has to reach kPowerOffline within 10000 ms.
    ScopedFactory::SetPingAnswers(false);
    // The power status receiver hears of it on the port's read thread.
    ASSERT_TRUE(WaitUntil([&] { return ctrl.getPowerState() == CMPosCtrl::kPowerOffline; }, 10000));
    EXPECT_FALSE(ctrl.isConnected(0));

    const std::string data = Pattern(5000);
    // Clears the last error so that kErrWrite can only have come from this write.
    ctrl.setLastError(0);
    // The write stops with kErrWrite instead of sending all three chunks.
    EXPECT_LE(ctrl.mPosDataWrite(5000, Bytes(data), 0), 2048);  // one chunk at most
    EXPECT_EQ(ctrl.getLastError(), CMPosCtrl::kErrWrite);
    EXPECT_EQ(ctrl.directOutput(5, Bytes("hello")), CMPosCtrl::kErrWrite);

    // Closing an off-line printer fails with kErrOpen and leaves the control open, its port open
    // and still registered; the fixture's TearDown then releases it by destroying the control.
    EXPECT_EQ(ctrl.closeService(), CMPosCtrl::kErrOpen);
    EXPECT_TRUE(ctrl.isOpen());
    EXPECT_TRUE(ctrl.isPortOpened());
    EXPECT_EQ(CPortListMng::GetInstance()->GetPortCount(), 1);

    // Still open: the next open counts again.
    EXPECT_EQ(ctrl.open(0), CMPosCtrl::kAlreadyOpen);
}

// After the failed close, leaving the scope destroys the control, and the registry is checked at
// once without waiting, so the port must already be released by then.
TEST_F(PosCtrlTest, DestroyingAnOpenControlClosesItsPort)
{
    {
        TestCtrl ctrl;
        ctrl.selectInterface(PORTTYPE_ETHERNET, Address());
        ctrl.selectCommandMode();
        ASSERT_EQ(ctrl.open(0), 0);
        ScopedFactory::SetPingAnswers(false);
        ASSERT_TRUE(WaitUntil([&] { return !ctrl.isConnected(0); }, 10000));
        ASSERT_EQ(ctrl.closeService(), CMPosCtrl::kErrOpen);
    }
    EXPECT_EQ(CPortListMng::GetInstance()->GetPortCount(), 0);
}

TEST_F(PosCtrlTest, OpenFailsWhenNothingListens)
{
    TestCtrl ctrl;
    // FreeTcpPort gives a port that nothing listens on; the open then fails with kErrOpen and
    // leaves no port registered.
    ctrl.selectInterface(PORTTYPE_WIFI, XStringA(("127.0.0.1:" + std::to_string(FreeTcpPort())).c_str()));
    ctrl.selectCommandMode();
    EXPECT_EQ(ctrl.open(0), CMPosCtrl::kErrOpen);
    EXPECT_FALSE(ctrl.isOpen());
    EXPECT_FALSE(ctrl.isPortOpened());
    EXPECT_EQ(CPortListMng::GetInstance()->GetPortCount(), 0);
}

TEST_F(PosCtrlTest, EthernetOpenIsRetriedUntilThePrinterListens)
{
    printer.StopListening();
    // Listening resumes 600 ms later on another thread, so the Ethernet open has to keep retrying
    // at least that long to succeed.
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        printer.ResumeListening();
    });
    TestCtrl ctrl;
    ctrl.selectInterface(PORTTYPE_ETHERNET, Address());
    ctrl.selectCommandMode();
    const int result = ctrl.open(0);
    // The thread is joined before the checks so it has finished even if the open returned early.
    later.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(ctrl.isOpen());
    ctrl.closeService();
}

// ---- channel mode (hub) -----------------------------------------------------------

class HubTest : public PosCtrlTest {
protected:
    // Set up as in printer mode but without selectCommandMode, so opens here run in channel mode
    // through the hub.
    std::unique_ptr<TestCtrl> owned = std::make_unique<TestCtrl>();
    TestCtrl& ctrl = *owned;

    void SetUp() override
    {
        ASSERT_EQ(ctrl.selectInterface(PORTTYPE_ETHERNET, Address()), 0);
        ctrl.setDeviceSearchTime(1);
    }
    void TearDown() override
    {
        if (ctrl.isOpen()) ctrl.closeService();
        owned.reset();  // a port left open (off-line close) goes with the control
        PosCtrlTest::TearDown();
    }
    // A hub with that name and those devices behind it.
    void Script(const std::string& hubName, const std::string& devices)
    {
        // The hub-name reply on channel 0 carries "P", a null, an underscore, the name and a
        // closing null; the search reply on channel 255 carries one byte per present device id.
        printer.AddRule(kHubNameRequest, Hvk(0, std::string("P\0_", 3) + hubName + std::string(1, '\0')));
        printer.AddRule(kPnpRequest, Hvk(255, devices));
    }
};

TEST_F(HubTest, OpenFindsTheFirstPresentDevice)
{
    // Devices 12 and 15 are present, and open(10) settles on 12, the first present id in the
    // searched range.
    Script("VKM-G581X", "\x0c\x0f");
    ASSERT_EQ(ctrl.open(10), 0);
    EXPECT_EQ(ctrl.getDeviceId(), 12);
    EXPECT_TRUE(ctrl.isDevicePresent(12));
    EXPECT_TRUE(ctrl.isDevicePresent(15));
    EXPECT_FALSE(ctrl.isDevicePresent(10));
    EXPECT_TRUE(ctrl.isConnected(12));
    EXPECT_FALSE(ctrl.isConnected(10));
    EXPECT_EQ(Str(ctrl.getHubName()), "VKM-G581X");

    // Multi-device read on, the hub's name, then the PnP request, in that order.
    const std::string wire = ScopedFactory::Bytes();
    // The bytes written at open must hold the multi-device read request, then the name request,
    // then the search request, in that order.
    const std::size_t read = wire.find(Hvk(0, "r\x0a\x01"));
    const std::size_t name = wire.find(kHubNameRequest);
    const std::size_t pnp = wire.find(kPnpRequest);
    ASSERT_NE(read, std::string::npos);
    ASSERT_NE(name, std::string::npos);
    ASSERT_NE(pnp, std::string::npos);
    EXPECT_LT(read, name);
    EXPECT_LT(name, pnp);

    // In channel mode both the device name and the model name come from the hub's name.
    EXPECT_EQ(Str(ctrl.getDeviceName()), "VKM-G581X");
    EXPECT_EQ(Str(ctrl.getModelName()), "VKM-G581X");
}

TEST_F(HubTest, WritesAreFramedPerChunk)
{
    Script("VKM-G581X", "\x0c\x0f");
    ASSERT_EQ(ctrl.open(10), 0);

    const std::string data = Pattern(5000);
    ScopedFactory::Reset();
    // Each chunk of at most 2048 bytes is sent on channel 12 between a "p" and a "q" control
    // packet on channel 0, adding 22 bytes per chunk: 2070, 2070 and 926.
    EXPECT_EQ(ctrl.mPosDataWrite(5000, Bytes(data), 12), 5000);
    std::string expected;
    for (std::size_t at = 0; at < data.size(); at += 2048) {
        expected += Hvk(0, "p\x0c") + Hvk(12, data.substr(at, 2048)) + Hvk(0, "q\x0c");
    }
    EXPECT_EQ(ScopedFactory::Bytes(), expected);
    EXPECT_EQ(ScopedFactory::Writes(), (std::vector<int>{2048 + 22, 2048 + 22, 904 + 22}));

    // The PnP channel goes without control packets.
    ScopedFactory::Reset();
    // A write to channel 255 goes out as the framed data alone.
    EXPECT_EQ(ctrl.mPosDataWrite(1, Bytes("\x01"), 255), 1);
    EXPECT_EQ(ScopedFactory::Bytes(), kPnpRequest);
}

TEST_F(HubTest, WriteToAnAbsentDeviceStopsAfterOneChunk)
{
    Script("VKM-G581X", "\x0c");
    ASSERT_EQ(ctrl.open(10), 0);
    const std::string data = Pattern(5000);
    ctrl.setLastError(0);
    // Only device 12 is present, so a write to 11 sends one 2048-byte chunk, then stops with
    // kErrWrite.
    EXPECT_EQ(ctrl.mPosDataWrite(5000, Bytes(data), 11), 2048);
    EXPECT_EQ(ctrl.getLastError(), CMPosCtrl::kErrWrite);
}

TEST_F(HubTest, ExchangeRunsThroughTheHub)
{
    Script("VKM-G581X", "\x0c");
    // The rule matches the framed request followed by the closing control packet, and answers on
    // channel 12.
    printer.AddRule(Hvk(12, "\x10\x04\x01") + Hvk(0, "q\x0c"), Hvk(12, "\x16"));
    ASSERT_EQ(ctrl.open(10), 0);
    BYTE reply[4] = {};
    int count = 0;
    // The buffer holds 4 bytes but only 1 is wanted, so the count is 1.
    EXPECT_EQ(ctrl.exchange(12, Bytes("\x10\x04\x01"), 3, 1, 2000, reply, sizeof reply, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(reply[0], 0x16);
}

TEST_F(HubTest, CloseSwitchesMultiDeviceReadBack)
{
    Script("VKM-G581X", "\x0c");
    ASSERT_EQ(ctrl.open(10), 0);
    ScopedFactory::Reset();
    EXPECT_EQ(ctrl.closeService(), 0);
    // The close writes exactly one framed packet on channel 0 and nothing else.
    EXPECT_EQ(ScopedFactory::Bytes(), Hvk(0, "r\x0c\x02"));
    EXPECT_FALSE(ctrl.isOpen());
    EXPECT_TRUE(printer.WaitForOpenConnections(0, 5000));
    // The presence table and the names outlive the close.
    EXPECT_TRUE(ctrl.isDevicePresent(12));
    EXPECT_EQ(Str(ctrl.getHubName()), "VKM-G581X");
}

TEST_F(HubTest, NoDeviceBehindTheHubFailsTheOpen)
{
    Script("VKM-G581X", "");
    // An empty device list fails the open with kErrNoDevice, and the port and the connection are
    // both released.
    EXPECT_EQ(ctrl.open(10), CMPosCtrl::kErrNoDevice);
    EXPECT_FALSE(ctrl.isOpen());
    EXPECT_FALSE(ctrl.isPortOpened());
    EXPECT_TRUE(printer.WaitForOpenConnections(0, 5000));
}

TEST_F(HubTest, HubNameWithAllFourTagsIsRefused)
{
    Script("X_HVK_VKM-G581_VKM-G587_ZAW-HVK", "\x0c");
    // A hub name carrying all four tags is refused with kErrOpen and the connection is closed.
    EXPECT_EQ(ctrl.open(10), CMPosCtrl::kErrOpen);
    EXPECT_FALSE(ctrl.isOpen());
    EXPECT_TRUE(printer.WaitForOpenConnections(0, 5000));
}

TEST_F(HubTest, DeviceIdsBeyondTheSearchedRangeAreNotTaken)
{
    Script("VKM-G581X", "\x05\x14");  // 5 and 20: outside 10..19
    // Neither id lies in 10..19, so no device is taken and the open reports kErrNoDevice.
    EXPECT_EQ(ctrl.open(10), CMPosCtrl::kErrNoDevice);
}

struct HubNameCase {
    const char* hub;
    const char* result;
    const char* model;
};

void PrintTo(const HubNameCase& c, std::ostream* os) { *os << c.hub; }

// No port is involved here, so this suite uses no fixture.
class HubNameTest : public ::testing::TestWithParam<HubNameCase> {};

TEST_P(HubNameTest, HubNamesAreRemapped)
{
    const HubNameCase& c = GetParam();
    TestCtrl ctrl;
    ctrl.SetHubName(c.hub);
    // The model name starts as "before", so each case shows it being overwritten, to empty in the
    // "HUB1" case.
    ctrl.SetModelName("before");
    EXPECT_EQ(Str(ctrl.getDeviceName()), c.result);
    EXPECT_EQ(Str(ctrl.getModelName()), c.model);
}

// "VKMH123" and "VKM" keep their name with model "VKM"; "VKM-G587X" is kept as both; "A_ZAW-HVK"
// becomes VKM-V463X; an unknown "HUB1" keeps its name with an empty model.
INSTANTIATE_TEST_SUITE_P(Names, HubNameTest,
                         ::testing::Values(HubNameCase{"VKMH123", "VKMH123", "VKM"},
                                           HubNameCase{"VKM", "VKM", "VKM"},
                                           HubNameCase{"VKM-G587X", "VKM-G587X", "VKM-G587X"},
                                           HubNameCase{"A_ZAW-HVK", "VKM-V463X", "VKM-V463X"},
                                           HubNameCase{"HUB1", "HUB1", ""}));

// ---- receivers ----------------------------------------------------------------------

TEST(PosCtrlReceivers, DeviceListMarksPresenceInOrder)
{
    TestCtrl ctrl;
    // Ids 0 and 255, the ends of the table, are included along with 12 and 15.
    const unsigned char list[] = {0, 12, 15, 255};
    CMPosCtrl::PnPEventCallback(list, sizeof list, &ctrl);
    for (int id = 0; id < 256; ++id) {
        const bool want = id == 0 || id == 12 || id == 15 || id == 255;
        EXPECT_EQ(ctrl.isDevicePresent(id), want) << id;
    }
    // A null, empty list clears every mark, and ids outside 0..255 are reported absent.
    CMPosCtrl::PnPEventCallback(nullptr, 0, &ctrl);
    EXPECT_FALSE(ctrl.isDevicePresent(12));
    EXPECT_FALSE(ctrl.isDevicePresent(-1));
    EXPECT_FALSE(ctrl.isDevicePresent(256));
}

TEST(PosCtrlReceivers, LateCallsForADestroyedControlAreIgnored)
{
    // The context names a control that has already been deleted; both receivers must return 0 for
    // it.
    auto* ctrl = new TestCtrl();
    void* context = ctrl;
    delete ctrl;
    const unsigned char list[] = {12};
    // Under the address sanitizer a touch of the freed object would fail here.
    EXPECT_EQ(CMPosCtrl::PnPEventCallback(list, 1, context), 0);
    EXPECT_EQ(CMPosCtrl::PowerStatusCallback(false, context), 0);
}

TEST(PosCtrlReceivers, PowerStatusIsRecorded)
{
    TestCtrl ctrl;
    // A new control reports kPowerNone until some power status arrives.
    EXPECT_EQ(ctrl.getPowerState(), CMPosCtrl::kPowerNone);
    // The static receiver records off-line and returns 16 here, while the member onPowerStatus
    // records on-line and returns 0.
    EXPECT_EQ(CMPosCtrl::PowerStatusCallback(false, &ctrl), 16);
    EXPECT_EQ(ctrl.getPowerState(), CMPosCtrl::kPowerOffline);
    EXPECT_EQ(ctrl.onPowerStatus(true), 0);
    EXPECT_EQ(ctrl.getPowerState(), CMPosCtrl::kPowerOnline);
}

// ---- USB port names -------------------------------------------------------------------

struct UsbCase {
    const char* what;
    const char* name;
    bool channel;
    const char* pathPid;  // the device whose path is expected; null: 1100
};

void PrintTo(const UsbCase& c, std::ostream* os) { *os << c.what; }

class UsbNameTest : public ::testing::TestWithParam<UsbCase> {
protected:
    TempProgramFolder folder;
    FakeSysfsTree tree{folder.Path("root")};
};

// Returns the first listed path containing "pid_" followed by the given id, or an empty string if
// none does.
std::string PathOf(const XStringAList& paths, const std::string& pid)
{
    for (int i = 0; i < paths.GetCount(); ++i) {
        const std::string p = Str(paths.GetAt(i));
        if (p.find("pid_" + pid) != std::string::npos) return p;
    }
    return "";
}

TEST_P(UsbNameTest, PortNameBecomesADevicePath)
{
    const UsbCase& c = GetParam();
    const std::string vid = CKQTDeviceList::kMakerUsbVendorId;
    // Two devices under the maker's vendor id: product 1d13 on 1-1 and 1e40 on 1-2, each with a
    // printer entry.
    tree.AddUsbDevice("1-1", vid, "1d13", "HUBSERIAL");  // a hub variant (printer type 4)
    tree.AddPrinter("1-1", 0);
    tree.AddUsbDevice("1-2", vid, "1e40", "POSSERIAL");  // a receipt printer (type 2)
    tree.AddPrinter("1-2", 1);
    const XStringAList paths = CPortHelper::GetUsbPathList();
    // Both devices must be listed before the control resolves any name.
    ASSERT_EQ(paths.GetCount(), 2);

    TestCtrl ctrl;
    ctrl.selectInterface(PORTTYPE_USB, c.name);
    // Channel cases skip selectCommandMode so the control stays in hub channel mode.
    if (!c.channel) ctrl.selectCommandMode();
    if (!c.pathPid) {
        // An unresolved name fails with kErrNoUsbPath and leaves the port name empty.
        EXPECT_EQ(ctrl.resolveUsbPath(), CMPosCtrl::kErrNoUsbPath);
        EXPECT_EQ(Str(ctrl.getPortName()), "");
        return;
    }
    EXPECT_EQ(ctrl.resolveUsbPath(), 0);
    EXPECT_EQ(Str(ctrl.getPortName()), PathOf(paths, c.pathPid));
}

// An empty name or "usb" in printer mode, the product id in upper case, or the model name pick
// 1e40; "USB" or the serial number in channel mode pick 1d13; an unknown product id, an unlisted
// path or an unknown word resolve to nothing.
INSTANTIATE_TEST_SUITE_P(
    Names, UsbNameTest,
    ::testing::Values(UsbCase{"empty_printer", "", false, "1e40"}, UsbCase{"usb_printer", "usb", false, "1e40"},
                      UsbCase{"usb_hub", "USB", true, "1d13"}, UsbCase{"pid", "1E40", false, "1e40"},
                      UsbCase{"model", "VKM-614evoQ", false, "1e40"}, UsbCase{"serial", "HUBSERIAL", true, "1d13"},
                      UsbCase{"unknown_pid", "1a2b", false, nullptr},
                      UsbCase{"unlisted_path", "\\\\?\\usb#vid_0000&pid_0000#x#{guid}", false, nullptr},
                      UsbCase{"unknown", "NOPE", false, nullptr}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(PosCtrlUsb, ListedDevicePathIsTakenAndOtherInterfacesAreRefused)
{
    TempProgramFolder folder;
    FakeSysfsTree tree{folder.Path("root")};
    tree.AddUsbDevice("1-2", CKQTDeviceList::kMakerUsbVendorId, "1e40", "POSSERIAL");
    tree.AddPrinter("1-2", 1);
    // A path taken straight from the listing is accepted as it is.
    const XStringA path = CPortHelper::GetUsbPathList().GetAt(0);

    TestCtrl ctrl;
    ctrl.selectInterface(PORTTYPE_USB, path);
    ctrl.selectCommandMode();
    EXPECT_EQ(ctrl.resolveUsbPath(), 0);
    EXPECT_EQ(Str(ctrl.getPortName()), Str(path));

    TestCtrl serial;
    serial.selectInterface(PORTTYPE_SERIAL, "COM1");
    // resolveUsbPath on a serial interface returns kErrOpen.
    EXPECT_EQ(serial.resolveUsbPath(), CMPosCtrl::kErrOpen);

    // No device: the open stops at the path with 1100.
    TestCtrl missing;
    missing.selectInterface(PORTTYPE_USB, "1a2b");
    missing.selectCommandMode();
    // open returns kErrNoUsbPath and the control stays closed.
    EXPECT_EQ(missing.open(0), CMPosCtrl::kErrNoUsbPath);
    EXPECT_FALSE(missing.isOpen());
}

}  // namespace
