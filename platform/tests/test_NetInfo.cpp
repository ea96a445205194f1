/*
 * Tests the network information helpers. The /proc/net/tcp parser and port-owner lookup run
 * against a fake /proc folder. Live loopback sockets show real listening, bound-only and connected
 * ports. The remaining tests cover interface flag translation, interface listing, name resolution
 * and ICMP echo over each socket kind.
 */
#include "platform/NetInfo.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// A TCP socket on 127.0.0.1 with a port the system chose; listening or only bound.
class LoopbackTcp {
public:
    // Binding with a zero port lets the system choose one, and getsockname reads it back. On any
    // failure the descriptor is closed and Port() stays 0, which the tests check or skip on.
    explicit LoopbackTcp(bool listen, int family = AF_INET) {
        m_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return;
        int result = -1;
        if (family == AF_INET) {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            result = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        } else {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            result = bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        }
        // Without listen the socket is only bound, which the port-owner lookup must not count.
        if (result != 0 || (listen && ::listen(m_fd, 4) != 0)) {
            close(m_fd);
            m_fd = -1;
            return;
        }
        sockaddr_storage bound{};
        socklen_t length = sizeof(bound);
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&bound), &length);
        m_port = family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port)
                                   : ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port);
    }
    ~LoopbackTcp() {
        if (m_fd >= 0) close(m_fd);
    }
    int Fd() const { return m_fd; }
    int Port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

std::string OwnExecutableName() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// A folder laid out like /proc: net/tcp, net/tcp6 and processes with fd links.
class NetInfoFakeProc : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/netinfo_procXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_root = pattern;
        fs::create_directories(m_root + "/net");
    }
    void TearDown() override { fs::remove_all(m_root); }

    void WriteTable(const std::string& name, const std::string& rows) {
        std::ofstream(m_root + "/net/" + name)
            << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            << rows;
    }
    // Mirrors /proc/<pid>: an optional exe symlink, a comm file, and descriptor 3 as a link whose
    // text is "socket:[inode]", the form the owner lookup matches against a table row's inode.
    void AddProcess(int pid, const std::string& exe, const std::string& comm, const std::string& fdLink) {
        const std::string dir = m_root + "/" + std::to_string(pid);
        fs::create_directories(dir + "/fd");
        if (!exe.empty()) fs::create_symlink(exe, dir + "/exe");
        std::ofstream(dir + "/comm") << comm << "\n";
        fs::create_symlink(fdLink, dir + "/fd/3");
    }

    std::string m_root;
};

}  // namespace

// Row 0 listens (state 0A) on 0x1F90 = 8080. Row 1 is state 01, which is not listening. Row 2's
// port is not hex, row 3's port is 0 and row 4 is cut short, so those three are dropped. Row 5 is
// an IPv6-width address listening on 0x46A0 = 18080.
TEST(NetInfoTcpTable, KeepsOnlyListeningRowsThatParse) {
    const std::string table =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1111 1 0 100 0 0 10 0\n"
        "   1: 0100007F:0050 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 2222 1 0 20 4 30 10 -1\n"
        "   2: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 3333 1\n"
        "   3: 0100007F:0000 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4444 1\n"
        "   4: 0100007F:04D2\n"
        "   5: 00000000000000000000000001000000:46A0 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000     0        0 5555 1 0 100 0 0 10 0\n";
    std::vector<TcpListener> rows;
    ParseTcpTable(table, rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].port, 8080);
    EXPECT_EQ(rows[0].inode, 1111u);
    EXPECT_EQ(rows[1].port, 18080);
    EXPECT_EQ(rows[1].inode, 5555u);

    rows.clear();
    // Empty text and text without the header both add nothing.
    ParseTcpTable("", rows);
    ParseTcpTable("garbage without a header line", rows);
    EXPECT_TRUE(rows.empty());
}

TEST_F(NetInfoFakeProc, OwnerIsTheProcessHoldingTheListeningInode) {
    // Inode 700 belongs to a connected row whose local port is 0xC350; inode 701 is the listener
    // on 8080.
    WriteTable("tcp",
               "   0: 0100007F:C350 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1000        0 700 1\n"
               "   1: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 701 1\n");
    WriteTable("tcp6",
               "   0: 00000000000000000000000000000000:2382 00000000000000000000000000000000:0000 0A "
               "00000000:00000000 00:00000000 00000000     0        0 702 1\n");
    AddProcess(40, "/opt/tools/app.exe", "app", "socket:[701]");
    AddProcess(41, "", "v6daemon", "socket:[702]");
    AddProcess(42, "/usr/bin/client", "client", "socket:[700]");

    DWORD pid = 0;
    std::string name;
    EXPECT_TRUE(FindTcpPortOwner(8080, pid, name, m_root));
    EXPECT_EQ(pid, 40u);
    // The name is the file name of the exe link's target, "app.exe" from "/opt/tools/app.exe".
    EXPECT_EQ(name, "app.exe");

    // An IPv6 listener counts; with no readable exe link the short name stands in.
    EXPECT_TRUE(FindTcpPortOwner(9090, pid, name, m_root));
    EXPECT_EQ(pid, 41u);
    EXPECT_EQ(name, "v6daemon");

    // The connected socket's local port is not a listener.
    EXPECT_FALSE(FindTcpPortOwner(0xC350, pid, name, m_root));
    // Port 0 and 70000 lie outside the valid port range and give false.
    EXPECT_FALSE(FindTcpPortOwner(0, pid, name, m_root));
    EXPECT_FALSE(FindTcpPortOwner(70000, pid, name, m_root));
}

TEST_F(NetInfoFakeProc, ListenerWithoutVisibleOwnerStillCountsAsTaken) {
    // Inode 900 is held by no process, so the port is taken but the owner is unknown.
    WriteTable("tcp", "   0: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  0 0 900 1\n");
    AddProcess(50, "/usr/bin/other", "other", "socket:[901]");
    // Non-zero starting values show that the outputs are reset to 0 and "" rather than left alone.
    DWORD pid = 7;
    std::string name = "stale";
    EXPECT_TRUE(FindTcpPortOwner(8080, pid, name, m_root));
    EXPECT_EQ(pid, 0u);
    EXPECT_EQ(name, "");
}

// The fake root has no tables at all, and ListTcpListeners on a root that does not exist gives an
// empty list.
TEST_F(NetInfoFakeProc, MissingTablesMeanNoListeners) {
    DWORD pid = 0;
    std::string name;
    EXPECT_FALSE(FindTcpPortOwner(8080, pid, name, m_root));
    EXPECT_TRUE(ListTcpListeners(m_root + "/absent").empty());
}

// Calls without a root, so the real /proc is read and the owner must be this test process.
TEST(NetInfoPortOwner, ListeningSocketOfThisProcessNamesThisProgram) {
    LoopbackTcp listener(true);
    ASSERT_GT(listener.Port(), 0);
    DWORD pid = 0;
    std::string name;
    ASSERT_TRUE(FindTcpPortOwner(listener.Port(), pid, name));
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
    EXPECT_EQ(name, OwnExecutableName());
}

TEST(NetInfoPortOwner, Ipv6ListenerIsFound) {
    LoopbackTcp listener(true, AF_INET6);
    if (listener.Port() == 0) GTEST_SKIP() << "no IPv6 loopback here";
    DWORD pid = 0;
    std::string name;
    EXPECT_TRUE(FindTcpPortOwner(listener.Port(), pid, name));
    EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
}

// A bound-only port and the client's local port of an established connection must both give false.
TEST(NetInfoPortOwner, BoundOrConnectedPortsAreNotListeners) {
    LoopbackTcp boundOnly(false);
    ASSERT_GT(boundOnly.Port(), 0);
    DWORD pid = 0;
    std::string name;
    EXPECT_FALSE(FindTcpPortOwner(boundOnly.Port(), pid, name));

    LoopbackTcp listener(true);
    ASSERT_GT(listener.Port(), 0);
    int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(listener.Port()));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof(to)), 0);
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
    EXPECT_FALSE(FindTcpPortOwner(ntohs(local.sin_port), pid, name));
    close(client);
}

// Each Linux flag maps on its own; in the last case RUNNING and PROMISC have no counterpart and
// drop out of the result.
TEST(NetInfoInterfaces, FlagsTakeTheWinsockValues) {
    struct Case {
        unsigned linuxFlags;
        DWORD expected;
    };
    const Case cases[] = {
        {0, 0},
        {IFF_UP, NETIF_UP},
        {IFF_BROADCAST, NETIF_BROADCAST},
        {IFF_LOOPBACK, NETIF_LOOPBACK},
        {IFF_POINTOPOINT, NETIF_POINTTOPOINT},
        {IFF_MULTICAST, NETIF_MULTICAST},
        {IFF_UP | IFF_BROADCAST | IFF_MULTICAST | IFF_RUNNING | IFF_PROMISC, 1u | 2u | 16u},
    };
    for (const Case& c : cases) EXPECT_EQ(TranslateInterfaceFlags(c.linuxFlags), c.expected) << c.linuxFlags;
}

// The list never exceeds MAX_INTERFACES. Loopback is up, has no broadcast flag, and its broadcast
// address is 0.
TEST(NetInfoInterfaces, LoopbackIsListedWithItsFlag) {
    std::vector<InterfaceEntry> list;
    int error = -1;
    ASSERT_TRUE(ListInterfaces(list, error));
    EXPECT_EQ(error, 0);
    EXPECT_LE(list.size(), static_cast<size_t>(MAX_INTERFACES));
    bool foundLo = false;
    for (const InterfaceEntry& entry : list) {
        if (entry.name != "lo") continue;
        foundLo = true;
        EXPECT_TRUE(entry.flags & NETIF_LOOPBACK);
        EXPECT_TRUE(entry.flags & NETIF_UP);
        EXPECT_FALSE(entry.flags & NETIF_BROADCAST);
        EXPECT_EQ(entry.address.s_addr, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(entry.broadcastAddress.s_addr, 0u);
    }
    EXPECT_TRUE(foundLo);
}

TEST(NetInfoNames, ResolvesLocalNamesWithoutDuplicates) {
    EXPECT_FALSE(HostName().empty());

    // A dotted address yields exactly one entry, so it is not repeated.
    std::vector<in_addr> dotted = ResolveIPv4("127.0.0.1");
    ASSERT_EQ(dotted.size(), 1u);
    EXPECT_EQ(dotted[0].s_addr, htonl(INADDR_LOOPBACK));

    std::vector<in_addr> local = ResolveIPv4("localhost");
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(local[0].s_addr, htonl(INADDR_LOOPBACK));

    // An empty name resolves to nothing.
    EXPECT_TRUE(ResolveIPv4("").empty());
}

// Runs each test once per ICMP socket kind.
class NetInfoPing : public ::testing::TestWithParam<IcmpSocketKind> {};

TEST_P(NetInfoPing, LoopbackAnswers) {
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    int roundTrip = -1;
    PingResult result = IcmpEcho(loopback, 2000, roundTrip, GetParam());
    // A socket kind the system does not let this process open is skipped, not failed.
    if (result == PingResult::NotPermitted) GTEST_SKIP() << "this ICMP socket kind may not be opened here";
    ASSERT_EQ(result, PingResult::Reply);
    EXPECT_GE(roundTrip, 0);

    // Two echoes in a row: the second must match its own reply, not a late first.
    EXPECT_EQ(IcmpEcho(loopback, 2000, roundTrip, GetParam()), PingResult::Reply);
}

// Gives each instance a readable name instead of an index.
INSTANTIATE_TEST_SUITE_P(SocketKinds, NetInfoPing,
                         ::testing::Values(IcmpSocketKind::Any, IcmpSocketKind::Datagram, IcmpSocketKind::Raw),
                         [](const ::testing::TestParamInfo<IcmpSocketKind>& info) {
                             switch (info.param) {
                                 case IcmpSocketKind::Datagram: return std::string("Datagram");
                                 case IcmpSocketKind::Raw: return std::string("Raw");
                                 default: return std::string("Any");
                             }
                         });
