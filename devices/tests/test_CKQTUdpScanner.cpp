// UDP discovery kept on the loopback address: the scanner's interface table is
// replaced by one "interface" whose broadcast address is 127.0.0.1, and responders
// on 127.0.0.1 answer the probes. Nothing leaves the machine.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/discovery/CKQTUdpScanner.h"
#include "net/XUdpSocket.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Tags that start kind-1 and kind-2 replies; payload offsets in a reply are shifted by the tag
// length, 4 or 18 bytes, which is why tests edit byte 4 + 5 or 18 + 5 to change the MAC's last
// byte.
const std::string kTag1 = "IMIN";
const std::string kTag2 = "__[I_F]__[REG_RSP]";

// A reply: tag, then MAC 00:11:22:33:44:55, 192.168.0.30, port 9100, then the
// given payload bytes at 26/27 and the name at 29; cut or padded to totalLength.
Bytes MakeReply(const std::string& tag, int totalLength, unsigned char byte27 = 0, const std::string& name = "",
                unsigned char port0 = 0x23, unsigned char port1 = 0x8C)
{
    // The payload is 93 bytes, zero-filled: MAC at 0-5, IPv4 address at 6-9, port at 18-19 high
    // byte first (0x23, 0x8C gives 9100; 0x00, 0x50 gives 80).
    Bytes payload(93, 0);
    const unsigned char head[] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 192, 168, 0, 30};
    std::memcpy(payload.data(), head, sizeof(head));
    payload[18] = port0;
    payload[19] = port1;
    // Byte 26 is what records report as field26; byte 27 comes from byte27, which the kind-2 name
    // cases set to 0x80.
    payload[26] = 0x7E;
    payload[27] = byte27;
    // The name takes at most 64 bytes from offset 29; a 64-byte name leaves no terminator inside
    // the field.
    std::memcpy(payload.data() + 29, name.data(), std::min<size_t>(name.size(), 64));
    Bytes reply(tag.begin(), tag.end());
    reply.insert(reply.end(), payload.begin(), payload.end());
    // Cuts or zero-pads to the whole reply length: 97 is a kind-1 tag plus the full payload, 111 a
    // kind-2 tag plus it.
    reply.resize(totalLength, 0);
    return reply;
}

// The callback may run on the scanner's receive thread in the loopback tests, so records are
// guarded.
struct Captured {
    std::mutex lock;
    std::vector<DISCOVERY_DEVICE_INFO> records;
    static void OnDevice(DISCOVERY_DEVICE_INFO info, void* context)
    {
        auto* self = static_cast<Captured*>(context);
        std::lock_guard<std::mutex> guard(self->lock);
        self->records.push_back(info);
    }
};

// Turns the scanner's list into strings that EXPECT_EQ can compare and print.
std::vector<std::string> Names(const XStringAList& list)
{
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) out.push_back(list.GetAt(i).c_str());
    return out;
}

// Distinct UDP ports on 127.0.0.1 that nothing is bound to right now; all are held
// until the last is picked so that none comes back twice.
std::vector<int> FreeUdpPorts(int count)
{
    // Each socket binds port 0 so the system picks a port; all stay bound until the last is read,
    // so no port repeats, then all are closed so the scanner and responders can bind them.
    std::vector<int> fds, ports;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        fds.push_back(fd);
        ports.push_back(ntohs(a.sin_port));
    }
    for (int fd : fds) close(fd);
    return ports;
}

LOCAL_INTERFACE_INFO Loopback()
{
    LOCAL_INTERFACE_INFO info;
    info.flags = LOCAL_INTERFACE_INFO::FLAG_UP | LOCAL_INTERFACE_INFO::FLAG_BROADCAST;
    info.address.s_addr = htonl(INADDR_LOOPBACK);
    info.broadcastAddress.s_addr = htonl(INADDR_LOOPBACK);
    return info;
}

// Listens on 127.0.0.1:listenPort and answers each probe with the scripted reply,
// sent back to the scanner's port.
class Responder {
public:
    // Each probe is answered with every reply in turn, back to back.
    Responder(int listenPort, int scannerPort, Bytes reply, std::vector<Bytes> more = {})
        : m_reply(std::move(reply)), m_more(std::move(more))
    {
        // The socket binds listenPort and sends to scannerPort, both on 127.0.0.1.
        in_addr local{};
        local.s_addr = htonl(INADDR_LOOPBACK);
        m_ok = m_socket.Create(&local, listenPort, &local, scannerPort);
        // The callback is set before the thread starts, so the first probe already has a handler;
        // the thread starts only if the socket was made.
        m_socket.m_pDataContext = this;
        m_socket.m_pDataCallback = &Responder::OnData;
        if (m_ok) m_socket.StartThread();
    }
    ~Responder() { m_socket.Close(); }
    bool ok() const { return m_ok; }
    // Every byte received; one read may hand over several datagrams together.
    std::string Probes()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_probes;
    }

private:
    // Records the probe under the lock, then sends outside it the main reply first and each extra
    // one after it; an empty main reply is not sent.
    static void OnData(const BYTE* data, int length, void* context)
    {
        auto* self = static_cast<Responder*>(context);
        {
            std::lock_guard<std::mutex> guard(self->m_lock);
            self->m_probes.append(reinterpret_cast<const char*>(data), length);
        }
        if (!self->m_reply.empty()) self->m_socket.Send(self->m_reply.data(), static_cast<int>(self->m_reply.size()));
        for (const Bytes& more : self->m_more) self->m_socket.Send(more.data(), static_cast<int>(more.size()));
    }

    XUdpSocket m_socket;
    Bytes m_reply;
    std::vector<Bytes> m_more;
    bool m_ok = false;
    std::mutex m_lock;
    std::string m_probes;
};

// Kinds 1 and 2 write their probe and return its length; kinds 0 and 3 write nothing and return 0.
// The buffer is filled with 0xAA first, so the byte right after the probe shows whether a
// terminator was written.
TEST(CKQTUdpScannerProbe, WritesEachKindsBytesWithoutTerminator)
{
    struct Case {
        int kind;
        int length;
        std::string bytes;
    };
    for (const Case& c : {Case{1, 4, "FIND"}, Case{2, 18, "__[I_F]__[PRT_REG]"}, Case{0, 0, ""}, Case{3, 0, ""}}) {
        unsigned char buffer[32];
        std::memset(buffer, 0xAA, sizeof(buffer));
        ASSERT_EQ(CKQTUdpScanner::MakeProbe(buffer, c.kind), c.length) << c.kind;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), c.length), c.bytes);
        EXPECT_EQ(buffer[c.length], 0xAA) << "wrote past the probe";
    }
}

struct ReplyCase {
    const char* what;
    Bytes reply;
    bool accepted;
    std::string entry;  // GetDeviceList(3) entry, "" when nothing is recorded
    // Expected lengthCode: in the cases below a kind-1 reply of 30 or 97 bytes gives its own
    // length, other kind-1 lengths give 31, and every kind-2 case gives 93.
    int lengthCode;
    // Expected field26, payload byte 26: a kind-1 reply must reach offset 4 + 26 = 30, so 30 bytes
    // give 0 and 31 give 0x7E; a tag-only reply gives 0.
    int field26;
};

// Makes gtest print the case's label rather than its bytes.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }

class CKQTUdpScannerReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(CKQTUdpScannerReply, TakesTheReplysForm)
{
    const ReplyCase& c = GetParam();
    CKQTUdpScanner scanner;
    Captured captured;
    scanner.m_pNewDeviceCallback = &Captured::OnDevice;
    scanner.m_pCallbackContext = &captured;
    // Interface index 2 is passed so the record can be checked to carry it.
    EXPECT_EQ(scanner.ParseReply(c.reply.data(), static_cast<int>(c.reply.size()), 2), c.accepted);
    // 3 asks for both kinds; the loopback tests use 1 and 2 to ask for one each.
    const auto list = Names(scanner.GetDeviceList(3));
    if (c.entry.empty()) {
        EXPECT_TRUE(list.empty());
        EXPECT_TRUE(captured.records.empty());
        return;
    }
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], c.entry);
    ASSERT_EQ(captured.records.size(), 1u);
    const DISCOVERY_DEVICE_INFO& r = captured.records[0];
    EXPECT_EQ(r.lengthCode, c.lengthCode);
    EXPECT_EQ(r.field26, c.field26);
    EXPECT_EQ(r.interfaceIndex, 2);
    // The record's raw bytes keep the interface index at 93; kind 1 adds lengthCode at 94, making
    // 95 bytes against 94 for kind 2.
    EXPECT_EQ(r.raw[93], 2);
    EXPECT_EQ(r.rawLength, r.kind == 1 ? 95u : 94u);
    if (r.kind == 1) {
        EXPECT_EQ(r.raw[94], c.lengthCode);
    }
}

// An entry is MAC|address|port, with |name added when a name is taken.
const std::string kEntry = "00:11:22:33:44:55|192.168.0.30|9100";
const std::string kLongName(64, 'N');  // fills the field, no terminator

// A 12-byte kind-1 reply holds 8 payload bytes: the whole MAC and only 192.168 of the address, so
// the rest reads 0. A kind-2 name is taken only with bit 0x80 of byte 27 set and 111 bytes
// present; 110 drops it. An echoed FIND probe, a partial tag and an empty reply are refused and
// record nothing.
INSTANTIATE_TEST_SUITE_P(
    Forms, CKQTUdpScannerReply,
    ::testing::Values(
        ReplyCase{"kind1 30 bytes", MakeReply(kTag1, 30, 0, "X"), true, kEntry, 30, 0},
        ReplyCase{"kind1 31 bytes", MakeReply(kTag1, 31, 0, "X"), true, kEntry, 31, 0x7E},
        ReplyCase{"kind1 45 bytes", MakeReply(kTag1, 45, 0, "X"), true, kEntry, 31, 0x7E},
        ReplyCase{"kind1 97 bytes", MakeReply(kTag1, 97, 0, "Printer-1"), true, kEntry + "|Printer-1", 97, 0x7E},
        ReplyCase{"kind1 SETC", MakeReply("SETC", 97, 0, "P"), true, kEntry + "|P", 97, 0x7E},
        ReplyCase{"kind1 name fills field", MakeReply(kTag1, 97, 0, kLongName), true, kEntry + "|" + kLongName, 97,
                  0x7E},
        ReplyCase{"kind1 tag only", MakeReply(kTag1, 4), true, "00:00:00:00:00:00|0.0.0.0|0", 31, 0},
        ReplyCase{"kind1 short", MakeReply(kTag1, 12), true, "00:11:22:33:44:55|192.168.0.0|0", 31, 0},
        ReplyCase{"kind2 named", MakeReply(kTag2, 111, 0x80, "Wifi-2"), true, kEntry + "|Wifi-2", 93, 0x7E},
        ReplyCase{"kind2 bit clear", MakeReply(kTag2, 111, 0x00, "Wifi-2"), true, kEntry, 93, 0x7E},
        ReplyCase{"kind2 bit set, too short", MakeReply(kTag2, 110, 0x80, "Wifi-2"), true, kEntry, 93, 0x7E},
        ReplyCase{"kind2 SET_RSP", MakeReply("__[I_F]__[SET_RSP]", 47), true, kEntry, 93, 0x7E},
        ReplyCase{"kind2 tag only", MakeReply(kTag2, 18), true, "00:00:00:00:00:00|0.0.0.0|0", 93, 0},
        ReplyCase{"probe echoed", MakeReply("FIND", 30), false, "", 0, 0},
        ReplyCase{"tag cut short", Bytes{'I', 'M', 'I'}, false, "", 0, 0},
        ReplyCase{"kind2 tag cut short", MakeReply(kTag2, 17), false, "", 0, 0},
        ReplyCase{"empty", Bytes{}, false, "", 0, 0}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
        // Labels become test names of letters, digits and underscores only.
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return name;
    });

// The later reply from the same MAC and address, with port 80, replaces the first instead of
// adding a second entry.
TEST(CKQTUdpScannerResults, OneEntryPerMacAndAddressHoldingTheLatestReply)
{
    CKQTUdpScanner scanner;
    const Bytes first = MakeReply(kTag1, 30);
    const Bytes later = MakeReply(kTag1, 30, 0, "", 0x00, 0x50);
    scanner.ParseReply(first.data(), static_cast<int>(first.size()), 0);
    scanner.ParseReply(later.data(), static_cast<int>(later.size()), 0);
    EXPECT_EQ(Names(scanner.GetDeviceList(3)), std::vector<std::string>{"00:11:22:33:44:55|192.168.0.30|80"});

    // The same device answering kind 2 last is one kind-2 entry.
    const Bytes k2 = MakeReply(kTag2, 47);
    // After a kind-2 reply the device is listed only under kind 2: kind 1's list is empty and its
    // address is in kind 2's address list.
    scanner.ParseReply(k2.data(), static_cast<int>(k2.size()), 0);
    EXPECT_EQ(Names(scanner.GetDeviceList(3)).size(), 1u);
    EXPECT_TRUE(Names(scanner.GetDeviceList(1)).empty());
    EXPECT_EQ(Names(scanner.GetIpAddressList(2)), std::vector<std::string>{"192.168.0.30"});

    scanner.ClearDeviceList();
    EXPECT_TRUE(Names(scanner.GetDeviceList(3)).empty());
}

// With onlyNew the same reply sent twice calls back once; without it each reply calls back.
TEST(CKQTUdpScannerResults, OnlyNewScannerCallsBackOncePerDevice)
{
    for (bool onlyNew : {true, false}) {
        CKQTUdpScanner scanner(onlyNew);
        Captured captured;
        scanner.m_pNewDeviceCallback = &Captured::OnDevice;
        scanner.m_pCallbackContext = &captured;
        const Bytes reply = MakeReply(kTag1, 30);
        scanner.ParseReply(reply.data(), static_cast<int>(reply.size()), 0);
        scanner.ParseReply(reply.data(), static_cast<int>(reply.size()), 0);
        EXPECT_EQ(captured.records.size(), onlyNew ? 1u : 2u) << onlyNew;
    }
}

class CKQTUdpScannerLoopback : public ::testing::Test {
protected:
    // Four free ports: SetPorts(kind, local, remote) takes the port the scanner listens on, then
    // the port it probes, and each Responder listens on the remote one and answers to the local
    // one.
    void SetUp() override
    {
        const std::vector<int> picked = FreeUdpPorts(4);
        for (int i = 0; i < 4; ++i) ports[i] = picked[i];
        scanner.SetInterfaces({Loopback()});
        scanner.SetPorts(1, ports[0], ports[1]);
        scanner.SetPorts(2, ports[2], ports[3]);
    }
    int ports[4] = {};
    CKQTUdpScanner scanner;
};

TEST_F(CKQTUdpScannerLoopback, BothKindsAreProbedAndTheirRepliesListed)
{
    Bytes reply2 = MakeReply(kTag2, 111, 0x80, "Wifi-2");
    reply2[18 + 5] = 0x66;  // another MAC, so both devices stay
    Responder kind1(ports[1], ports[0], MakeReply(kTag1, 97, 0, "Eth-1"));
    Responder kind2(ports[3], ports[2], reply2);
    ASSERT_TRUE(kind1.ok() && kind2.ok());

    // Two rounds over both kinds: each responder sees its probe twice, and 2 distinct devices are
    // counted.
    EXPECT_EQ(scanner.Scan(2, 3), 2);
    EXPECT_EQ(kind1.Probes(), "FINDFIND");
    EXPECT_EQ(kind2.Probes(), "__[I_F]__[PRT_REG]__[I_F]__[PRT_REG]");
    EXPECT_EQ(Names(scanner.GetDeviceList(1)), std::vector<std::string>{kEntry + "|Eth-1"});
    EXPECT_EQ(Names(scanner.GetDeviceList(2)), std::vector<std::string>{"00:11:22:33:44:66|192.168.0.30|9100|Wifi-2"});
    EXPECT_EQ(Names(scanner.GetIpAddressList(3)).size(), 2u);
    // Sockets are closed once the scan is over.
    EXPECT_FALSE(scanner.IsSocketOpen(0, 1));
    EXPECT_FALSE(scanner.IsSocketOpen(0, 2));
}

// Each probe gets five replies back to back, four with MAC last bytes 0x60 to 0x63; all five are
// recorded, and each entry keeping its own |9100| port shows the datagrams were parsed one by one
// rather than run together.
TEST_F(CKQTUdpScannerLoopback, RepliesArrivingTogetherAreEachRecorded)
{
    std::vector<Bytes> others;
    for (unsigned char last = 0x60; last < 0x64; ++last) {
        Bytes other = MakeReply(kTag1, 97, 0, "Other");
        other[4 + 5] = last;
        others.push_back(other);
    }
    Responder kind1(ports[1], ports[0], MakeReply(kTag1, 97, 0, "Eth-1"), others);
    ASSERT_TRUE(kind1.ok());
    EXPECT_EQ(scanner.Scan(1, 1), 5);
    for (const std::string& entry : Names(scanner.GetDeviceList(1))) {
        EXPECT_NE(entry.find("|9100|"), std::string::npos) << entry;
    }
}

TEST_F(CKQTUdpScannerLoopback, OnlyTheAskedKindIsProbed)
{
    Responder kind1(ports[1], ports[0], MakeReply(kTag1, 30));
    Responder kind2(ports[3], ports[2], MakeReply(kTag2, 47));
    ASSERT_TRUE(kind1.ok() && kind2.ok());
    // Kind 2 alone: only the kind-2 responder is probed, and its one device is counted.
    EXPECT_EQ(scanner.Scan(1, 2), 1);
    EXPECT_TRUE(kind1.Probes().empty());
    EXPECT_EQ(kind2.Probes(), "__[I_F]__[PRT_REG]");
}

TEST_F(CKQTUdpScannerLoopback, NoRoundsSendsNothing)
{
    Responder kind1(ports[1], ports[0], MakeReply(kTag1, 30));
    ASSERT_TRUE(kind1.ok());
    // Zero rounds: no probe goes out and no device is found.
    EXPECT_EQ(scanner.Scan(0, 3), 0);
    EXPECT_TRUE(kind1.Probes().empty());
}

TEST_F(CKQTUdpScannerLoopback, BusyLocalPortFailsThatSocketOnly)
{
    // Held without address reuse, so nobody else may bind it.
    const int holder = socket(AF_INET, SOCK_DGRAM, 0);
    // ports[0] is the scanner's kind-1 listening port; holding it makes only the kind-1 socket
    // fail.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(ports[0]));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);

    scanner.OpenSockets(0, 3);
    EXPECT_FALSE(scanner.IsSocketOpen(0, 1));
    EXPECT_TRUE(scanner.IsSocketOpen(0, 2));
    scanner.CloseSockets(0, 3);

    Responder kind2(ports[3], ports[2], MakeReply(kTag2, 47));
    ASSERT_TRUE(kind2.ok());
    // With kind 1's port still held, a scan over both kinds still finds the kind-2 device.
    EXPECT_EQ(scanner.Scan(1, 3), 1);
    EXPECT_EQ(Names(scanner.GetDeviceList(2)), std::vector<std::string>{kEntry});
    close(holder);
}

// A second Scan while the first runs returns 0 at once without disturbing the first, whose one
// device stays listed.
TEST_F(CKQTUdpScannerLoopback, SecondScanWhileBusyReturnsAtOnceAndKeepsResults)
{
    Responder kind1(ports[1], ports[0], MakeReply(kTag1, 30));
    ASSERT_TRUE(kind1.ok());
    std::atomic<int> found{-1};
    std::thread first([&] { found = scanner.Scan(1, 1); });
    while (!scanner.IsBusy() && found < 0) std::this_thread::yield();
    EXPECT_EQ(scanner.Scan(1, 1), 0);
    first.join();
    EXPECT_EQ(found.load(), 1);
    EXPECT_EQ(Names(scanner.GetDeviceList(1)), std::vector<std::string>{kEntry});
}

// Responders sit on the scanner's built-in ports; the test is skipped when those are taken. Both
// replies carry the same MAC and address, so one device is counted.
TEST_F(CKQTUdpScannerLoopback, DefaultPortsAreTheOnesPrintersUse)
{
    CKQTUdpScanner real;
    real.SetInterfaces({Loopback()});
    Responder kind1(CKQTUdpScanner::KIND1_REMOTE_PORT, CKQTUdpScanner::KIND1_LOCAL_PORT, MakeReply(kTag1, 30));
    Responder kind2(CKQTUdpScanner::KIND2_REMOTE_PORT, CKQTUdpScanner::KIND2_LOCAL_PORT, MakeReply(kTag2, 47));
    if (!kind1.ok() || !kind2.ok()) GTEST_SKIP() << "printer ports taken on this machine";
    EXPECT_EQ(real.Scan(1, 3), 1);
    EXPECT_EQ(kind1.Probes(), "FIND");
    EXPECT_EQ(kind2.Probes(), "__[I_F]__[PRT_REG]");
}

// Thread mode keeps probing until Stop: the wait ends after 8 probe bytes, two FIND probes; Stop
// leaves the scanner idle, its kind-1 socket closed, and the single device listed.
TEST_F(CKQTUdpScannerLoopback, ThreadModeRepeatsProbesUntilStopped)
{
    Responder kind1(ports[1], ports[0], MakeReply(kTag1, 30));
    ASSERT_TRUE(kind1.ok());
    ASSERT_TRUE(scanner.StartThreadMode(1, 10));
    while (kind1.Probes().size() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    scanner.Stop();
    EXPECT_FALSE(scanner.IsBusy());
    EXPECT_FALSE(scanner.IsSocketOpen(0, 1));
    EXPECT_EQ(Names(scanner.GetDeviceList(1)), std::vector<std::string>{kEntry});
}

}  // namespace
