#include "net/CNetHelper.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/NetInfo.h"

namespace {

// The owner name that the port lookup should report for a socket this process holds;
// /proc/self/exe is the Linux link to the running binary.
std::string OwnExecutableName() {
    return std::filesystem::read_symlink("/proc/self/exe").filename().string();
}

// The port goes into network byte order; 0 lets bind choose a free port.
sockaddr_in Loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

// Reads back the port that bind or connect assigned; if getsockname fails, the zeroed address
// gives 0.
int BoundPort(SOCKET s) {
    sockaddr_in a{};
    int length = sizeof(a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A TCP socket on 127.0.0.1 with a port the system chose, listening or only bound.
struct LoopbackTcp {
    // If creating, binding or listening fails, port stays 0, and every test checks port > 0 before
    // using the socket.
    explicit LoopbackTcp(bool listening) {
        s = WSASocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Loopback(0);
        if (s == INVALID_SOCKET || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return;
        if (listening && listen(s, 4) != 0) return;
        port = BoundPort(s);
    }
    ~LoopbackTcp() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
    SOCKET s = INVALID_SOCKET;
    int port = 0;
};

bool InLoopbackRange(const XStringA& dotted) { return dotted.StartsWith("127."); }

}  // namespace

TEST(CNetHelperDottedQuad, IsIpAddressAndConversion) {
    struct Case {
        const char* text;
        bool valid;
        const char* address;  // what IpStringToAddress gives, as dotted text
    };
    // Invalid rows expect both IsIpAddress false and IpStringToAddress 0xFFFFFFFF; valid rows
    // compare with inet_pton of the expected text, so both sides are in network byte order.
    const Case cases[] = {
        {"192.168.0.10", true, "192.168.0.10"},
        {"10.0.0.1", true, "10.0.0.1"},
        {"0.0.0.0", true, "0.0.0.0"},
        {"255.255.255.255", true, "255.255.255.255"},
        // Empty parts are dropped before counting.
        {"1..2.3.4", true, "1.2.3.4"},
        {"1.2.3.4.", true, "1.2.3.4"},
        // Leading zeros are decimal, as the check reads them, not octal.
        {"010.0.0.1", true, "10.0.0.1"},
        {"256.1.1.1", false, nullptr},
        {"1.2.3", false, nullptr},
        {"1.2.3.4.5", false, nullptr},
        {"a.b.c.d", false, nullptr},
        {" 1.2.3.4", false, nullptr},
        {"1.2.3.-1", false, nullptr},
        {"1.2.3.99999999999", false, nullptr},
        {"", false, nullptr},
        {"printer.local", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CNetHelper::IsIpAddress(c.text), c.valid);
        // Every row is converted, valid or not, so the failure value is checked as well.
        std::uint32_t address = CNetHelper::IpStringToAddress(c.text);
        if (!c.valid) {
            EXPECT_EQ(address, 0xFFFFFFFFu);
            continue;
        }
        in_addr expected{};
        ASSERT_EQ(inet_pton(AF_INET, c.address, &expected), 1);
        EXPECT_EQ(address, expected.s_addr);
    }
}

TEST(CNetHelperNames, ResolvesWithoutAskingForDottedText) {
    // Dotted text comes back unchanged, and "localhost" resolves to the loopback address.
    EXPECT_EQ(CNetHelper::ResolveAddress("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(CNetHelper::ResolveAddress("10.20.30.40"), "10.20.30.40");
    EXPECT_EQ(CNetHelper::ResolveAddress("localhost"), "127.0.0.1");

    // "localhost" is expected to give exactly one address, not one per interface.
    XStringAList local = CNetHelper::GetIpAddressByName("localhost");
    ASSERT_EQ(local.GetCount(), 1);
    EXPECT_EQ(local.GetAt(0), "127.0.0.1");
}

TEST(CNetHelperNames, OwnAddressesLeaveOutTheLoopbackRange) {
    XStringAList list = CNetHelper::GetLocalIpAddressList();
    // The own-address list is expected to hold at most 10 entries.
    EXPECT_LE(list.GetCount(), 10);
    for (int i = 0; i < list.GetCount(); ++i) {
        EXPECT_TRUE(CNetHelper::IsIpAddress(list.GetAt(i))) << list.GetAt(i).c_str();
        EXPECT_FALSE(InLoopbackRange(list.GetAt(i))) << list.GetAt(i).c_str();
    }

    // The empty name is this machine: its first own address, never 127.x.
    XStringAList own = CNetHelper::GetIpAddressByName("");
    // The empty name gives one address exactly when the own list is non-empty, and it is the
    // list's first entry.
    EXPECT_LE(own.GetCount(), 1);
    EXPECT_EQ(own.GetCount(), list.GetCount() > 0 ? 1 : 0);
    if (own.GetCount() == 1) {
        EXPECT_EQ(own.GetAt(0), list.GetAt(0));
    }
}

TEST(CNetHelperInterfaces, ReportsOnlyBroadcastCapableConfiguredInterfaces) {
    // A null array with zero capacity asks only for the count.
    const int count = CNetHelper::GetNetworkInterfaceList(nullptr, 0);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 64);

    // Capacity above the count: exactly count records, the rest untouched.
    _LOCAL_INTERFACE_INFO_* records[66] = {};
    // With room for count + 1, the slot after the last record stays null, which shows the call
    // writes no more records than it reports.
    ASSERT_EQ(CNetHelper::GetNetworkInterfaceList(records, count + 1), count);
    EXPECT_EQ(records[count], nullptr);
    for (int i = 0; i < count; ++i) {
        ASSERT_NE(records[i], nullptr);
        const DWORD wanted = _LOCAL_INTERFACE_INFO_::FLAG_UP | _LOCAL_INTERFACE_INFO_::FLAG_BROADCAST;
        EXPECT_EQ(records[i]->flags & wanted, wanted);
        EXPECT_FALSE(records[i]->flags & _LOCAL_INTERFACE_INFO_::FLAG_LOOPBACK);
        EXPECT_NE(records[i]->address.s_addr, htonl(INADDR_LOOPBACK));
        EXPECT_NE(records[i]->address.s_addr, 0u);
        // The records are allocated by the call, and the caller deletes them.
        delete records[i];
        records[i] = nullptr;
    }

    // A smaller capacity fills only that many.
    if (count >= 2) {
        // With capacity 1, only slot 0 is written, even though more interfaces exist.
        EXPECT_EQ(CNetHelper::GetNetworkInterfaceList(records, 1), 1);
        EXPECT_EQ(records[1], nullptr);
        delete records[0];
    }
    _LOCAL_INTERFACE_INFO_* none[1] = {};
    // Zero capacity with a real array returns 0 and leaves the slot null.
    EXPECT_EQ(CNetHelper::GetNetworkInterfaceList(none, 0), 0);
    EXPECT_EQ(none[0], nullptr);
}

TEST(CNetHelperPorts, ListeningPortIsOwnedByThisProgram) {
    LoopbackTcp listener(true);
    ASSERT_GT(listener.port, 0);
    XStringA name;
    // A socket this process listens on is expected to be reported under the running executable's
    // file name.
    ASSERT_TRUE(CNetHelper::GetPortOwner(listener.port, name));
    EXPECT_EQ(name, OwnExecutableName().c_str());
    EXPECT_TRUE(CNetHelper::IsPortInUse(listener.port));
}

TEST(CNetHelperPorts, PortNobodyListensOnHasNoOwner) {
    // Bound but not listening: the port is reserved, so no one else can listen on it
    // while the test looks.
    LoopbackTcp bound(false);
    ASSERT_GT(bound.port, 0);
    XStringA name = "unchanged";
    // On failure the output name is left as it was.
    EXPECT_FALSE(CNetHelper::GetPortOwner(bound.port, name));
    EXPECT_EQ(name, "unchanged");
    EXPECT_FALSE(CNetHelper::IsPortInUse(bound.port));
    // Port 0, negative ports and ports above 65535 are never reported as in use.
    EXPECT_FALSE(CNetHelper::IsPortInUse(0));
    EXPECT_FALSE(CNetHelper::IsPortInUse(-5));
    EXPECT_FALSE(CNetHelper::IsPortInUse(65536));
}

TEST(CNetHelperPeer, ConnectedPeerIsAddressColonPort) {
    LoopbackTcp listener(true);
    ASSERT_GT(listener.port, 0);
    SOCKET client = WSASocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(client, INVALID_SOCKET);
    sockaddr_in to = Loopback(listener.port);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    // The connection is already queued because connect succeeded, so this accept returns at once.
    SOCKET accepted = accept(listener.s, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);

    XStringA expected;
    // The accepted socket's peer is the client, whose port was chosen at connect; BoundPort reads
    // it back.
    expected.Format("127.0.0.1:%d", BoundPort(client));
    EXPECT_EQ(CNetHelper::GetPeerAddress(accepted), expected);
    expected.Format("127.0.0.1:%d", listener.port);
    EXPECT_EQ(CNetHelper::GetPeerAddress(client), expected);

    // No peer: no text.
    EXPECT_EQ(CNetHelper::GetPeerAddress(listener.s), "");
    EXPECT_EQ(CNetHelper::GetPeerAddress(INVALID_SOCKET), "");
    closesocket(accepted);
    closesocket(client);
}

TEST(CIcmpHelperPing, LoopbackAnswersAndBadTextFailsAtOnce) {
    CIcmpHelper icmp;
    // A null or non-address argument returns -1 without any network traffic.
    EXPECT_EQ(icmp.Ping(nullptr), -1);
    EXPECT_EQ(icmp.Ping("not an address"), -1);

    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    int roundTrip = 0;
    // ICMP is probed first, so that a host forbidding ICMP sockets skips this test instead of
    // failing it.
    if (platform::IcmpEcho(loopback, 2000, roundTrip) == platform::PingResult::NotPermitted)
        GTEST_SKIP() << "neither ICMP socket kind may be opened here";
    EXPECT_GE(icmp.Ping("127.0.0.1"), 0);
}
