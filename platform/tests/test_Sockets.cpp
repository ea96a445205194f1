/*
 * Exercises a Winsock-style socket layer built over POSIX sockets, using libc clients on loopback
 * so the layer is tested from outside. Sockets are ids mapped to descriptors, with WSA error codes
 * set on failure. WSAEventSelect records network events on an event and makes the socket
 * non-blocking, WSAEnumNetworkEvents hands over what was recorded, and recv re-arms FD_READ.
 * SendAll, SelectSocket and SocketWaitSet work on the same ids. In Pair and WaitSetPair, member
 * order fixes that the client connects before accept runs.
 */
#include "platform/Sockets.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Port 0 makes bind pick a free port; both port and address go out in network byte order.
sockaddr_in Loopback(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A listening socket of the layer on a free loopback port.
struct Listener {
    SOCKET s = INVALID_SOCKET;
    int port = 0;
    // After binding to port 0, getsockname reads back the port the system chose, which clients
    // then connect to.
    Listener()
    {
        s = WSASocket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(listen(s, SOMAXCONN), 0);
        // The layer takes address lengths as int, where libc uses socklen_t.
        int len = sizeof a;
        EXPECT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
        port = ntohs(a.sin_port);
    }
    ~Listener() { closesocket(s); }
};

// A plain libc client, independent of the layer under test.
struct RawClient {
    int fd = -1;
    explicit RawClient(int port)
    {
        // A blocking libc connect completes against the listener's backlog, before any accept
        // runs.
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    ~RawClient()
    {
        if (fd >= 0) ::close(fd);
    }
    // MSG_NOSIGNAL turns a send to a gone peer into an error rather than SIGPIPE.
    void Write(const std::string& s) { ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
    void Reset()
    {
        // A linger of zero seconds makes close send a reset instead of a normal FIN.
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        ::close(fd);
        // Marked closed so the destructor does not close the number again.
        fd = -1;
    }
    void Close()
    {
        ::close(fd);
        fd = -1;
    }
    // One recv of up to 4096 bytes; "<timeout>" when nothing comes in time, empty on end of stream
    // or error.
    std::string ReadSome(int timeoutMs = 2000)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return "<timeout>";
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        return n <= 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    }
};

SOCKET AcceptOne(const Listener& l)
{
    // The listener is blocking: accept waits for the client.
    return accept(l.s, nullptr, nullptr);
}

// Waits on one event and hands over what was recorded (0 on a time-out).
long WaitEvents(SOCKET s, WSAEVENT e, int* errors = nullptr, DWORD ms = 2000)
{
    DWORD r = WSAWaitForMultipleEvents(1, &e, FALSE, ms, FALSE);
    if (r != WSA_WAIT_EVENT_0) return 0;
    WSANETWORKEVENTS ne{};
    // The next call reports only what is recorded after this one, as the tests below rely on;
    // errors needs room for FD_MAX_EVENTS entries.
    if (WSAEnumNetworkEvents(s, e, &ne) != 0) return -1;
    if (errors) std::copy(std::begin(ne.iErrorCode), std::end(ne.iErrorCode), errors);
    return ne.lNetworkEvents;
}

TEST(SocketsTest, IdsAreNeverReusedAndClosedIdsAreNotSockets)
{
    SOCKET a = WSASocket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(a, INVALID_SOCKET);
    // The descriptor behind a is kept to show that b gets the same number once a is closed.
    int fdA = SocketDescriptor(a);
    ASSERT_EQ(closesocket(a), 0);
    SOCKET b = WSASocket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(SocketDescriptor(b), fdA);  // the descriptor is reused, the id is not
    // A stale id fails with WSAENOTSOCK in every call rather than reaching b's descriptor.
    EXPECT_FALSE(IsSocket(a));
    char c;
    EXPECT_EQ(recv(a, &c, 1, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    WSANETWORKEVENTS ne{};
    EXPECT_EQ(WSAEnumNetworkEvents(a, 0, &ne), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    closesocket(b);
}

TEST(SocketsTest, StartupIsCounted)
{
    // Compared relative to its starting value, so the test holds whatever the count was before.
    int before = WSAStartupCount();
    WSADATA d;
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &d), 0);
    EXPECT_EQ(d.wVersion, MAKEWORD(2, 2));
    EXPECT_EQ(WSAStartupCount(), before + 1);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSAStartupCount(), before);
}

TEST(SocketsTest, BlockingExchangeAndNonBlockingWouldBlock)
{
    Listener l;
    RawClient c(l.port);
    sockaddr_in peer{};
    int len = sizeof peer;
    SOCKET s = accept(l.s, reinterpret_cast<sockaddr*>(&peer), &len);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    c.Write("hello");
    char buf[16] = {};
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), 5);  // blocking: waits for the bytes
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(send(s, "world", 5, 0), 5);
    EXPECT_EQ(c.ReadSome(), "world");

    u_long on = 1;
    // FIONBIO switches the socket to non-blocking, so an empty receive queue now gives
    // WSAEWOULDBLOCK.
    ASSERT_EQ(ioctlsocket(s, FIONBIO, &on), 0);
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);

    c.Write("abc");
    u_long avail = 0;
    // Polls FIONREAD for at most 200 x 5 ms, about a second, until the three bytes arrive.
    for (int i = 0; i < 200 && avail == 0; ++i) {
        ioctlsocket(s, FIONREAD, &avail);
        if (avail == 0) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(avail, 3u);
    c.Close();
    // The client has closed, yet the three queued bytes are still delivered before end of stream.
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), 3);
    // The FIN may land later than the data; until it does, the non-blocking recv keeps reporting
    // WSAEWOULDBLOCK.
    for (int i = 0; i < 200; ++i) {
        int r = recv(s, buf, sizeof buf, 0);
        if (r == 0) break;
        ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), 0);  // the peer closed
    closesocket(s);
}

TEST(SocketsTest, AcceptEventWhileConnectionsWait)
{
    Listener l;
    WSAEVENT e = WSACreateEvent();
    ASSERT_EQ(WSAEventSelect(l.s, e, FD_ACCEPT | FD_CLOSE), 0);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &e, FALSE, 50, FALSE), WSA_WAIT_TIMEOUT);
    RawClient c1(l.port), c2(l.port);
    // Two connections wait, but only one FD_ACCEPT is recorded until an accept runs.
    EXPECT_EQ(WaitEvents(l.s, e), FD_ACCEPT);
    SOCKET s1 = accept(l.s, nullptr, nullptr);
    EXPECT_NE(s1, INVALID_SOCKET);
    // One more waits, so the event comes again.
    EXPECT_EQ(WaitEvents(l.s, e), FD_ACCEPT);
    SOCKET s2 = accept(l.s, nullptr, nullptr);
    EXPECT_NE(s2, INVALID_SOCKET);
    // Both are accepted, so nothing more is recorded within 100 ms.
    EXPECT_EQ(WaitEvents(l.s, e, nullptr, 100), 0);
    EXPECT_EQ(accept(l.s, nullptr, nullptr), INVALID_SOCKET);  // non-blocking after the selection
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    closesocket(s1);
    closesocket(s2);
    WSACloseEvent(e);
}

// Members initialise in declaration order: the listener first, then the client connects to its
// port, then accept takes that connection, then the socket is selected on the new event for read,
// write and close.
struct Pair {
    Listener l;
    RawClient c{l.port};
    SOCKET s = AcceptOne(l);
    WSAEVENT e = WSACreateEvent();
    Pair() { EXPECT_EQ(WSAEventSelect(s, e, FD_READ | FD_WRITE | FD_CLOSE), 0); }
    ~Pair()
    {
        // The check lets a test close s itself without a second close here.
        if (IsSocket(s)) closesocket(s);
        WSACloseEvent(e);
    }
};

TEST(SocketsTest, ReadEventIsReenabledByEachRecv)
{
    Pair p;
    // Selecting a connected socket records FD_WRITE at once.
    EXPECT_EQ(WaitEvents(p.s, p.e), FD_WRITE);  // connected
    p.c.Write("0123456789");
    EXPECT_EQ(WaitEvents(p.s, p.e), FD_READ);
    // Not recorded again until recv runs.
    EXPECT_EQ(WaitEvents(p.s, p.e, nullptr, 100), 0);
    char buf[4];
    // A partial read leaves six bytes, so this recv records FD_READ again.
    EXPECT_EQ(recv(p.s, buf, 4, 0), 4);
    EXPECT_EQ(WaitEvents(p.s, p.e), FD_READ);  // bytes remain
    char rest[16];
    EXPECT_EQ(recv(p.s, rest, sizeof rest, 0), 6);
    // All ten bytes are read, so no further FD_READ is recorded.
    EXPECT_EQ(WaitEvents(p.s, p.e, nullptr, 100), 0);
}

TEST(SocketsTest, CloseComesAfterTheLastBytesAreRead)
{
    Pair p;
    WaitEvents(p.s, p.e);  // FD_WRITE
    p.c.Write("request");
    p.c.Close();
    std::this_thread::sleep_for(50ms);  // both the bytes and the FIN are there
    // Data and FIN both wait, but only FD_READ is recorded; FD_CLOSE is held back.
    EXPECT_EQ(WaitEvents(p.s, p.e), FD_READ);
    EXPECT_EQ(WaitEvents(p.s, p.e, nullptr, 100), 0);
    char buf[32];
    EXPECT_EQ(recv(p.s, buf, sizeof buf, 0), 7);
    int errors[FD_MAX_EVENTS] = {};
    EXPECT_EQ(WaitEvents(p.s, p.e, errors), FD_CLOSE);
    // Error 0 marks an orderly close.
    EXPECT_EQ(errors[FD_CLOSE_BIT], 0);
    // Once.
    EXPECT_EQ(recv(p.s, buf, sizeof buf, 0), 0);
    EXPECT_EQ(WaitEvents(p.s, p.e, nullptr, 100), 0);
}

TEST(SocketsTest, ResetGivesCloseWithErrorAndRecvReportsIt)
{
    Pair p;
    WaitEvents(p.s, p.e);
    p.c.Reset();
    int errors[FD_MAX_EVENTS] = {};
    // A reset records FD_CLOSE with WSAECONNRESET; other bits may come along, hence the mask.
    EXPECT_EQ(WaitEvents(p.s, p.e, errors) & FD_CLOSE, FD_CLOSE);
    EXPECT_EQ(errors[FD_CLOSE_BIT], WSAECONNRESET);
    char buf[8];
    EXPECT_EQ(recv(p.s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    // No endless events from the dead connection.
    EXPECT_EQ(WaitEvents(p.s, p.e, nullptr, 100) & ~FD_WRITE, 0);
    EXPECT_EQ(WaitEvents(p.s, p.e, nullptr, 100), 0);
}

TEST(SocketsTest, WriteEventAfterASendThatWouldBlock)
{
    Pair p;
    EXPECT_EQ(WaitEvents(p.s, p.e), FD_WRITE);
    std::string chunk(65536, 'x');
    int sent = 0;
    int r;
    while ((r = send(p.s, chunk.data(), (int)chunk.size(), 0)) > 0) sent += r;
    ASSERT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // While the buffers stay full, no FD_WRITE is recorded.
    EXPECT_EQ(WaitEvents(p.s, p.e, nullptr, 100), 0);
    // The reader drains; the socket can send again.
    std::thread reader([&] {
        char buf[65536];
        int got = 0;
        // The reader stops after exactly sent bytes, so it never waits for data that will not
        // come.
        while (got < sent) {
            ssize_t n = ::recv(p.c.fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got += (int)n;
        }
    });
    EXPECT_EQ(WaitEvents(p.s, p.e, nullptr, 5000), FD_WRITE);
    reader.join();
}

TEST(SocketsTest, SendAllContinuesPartialSends)
{
    Listener l;
    RawClient c(l.port);
    SOCKET s = AcceptOne(l);
    u_long on = 1;
    // The socket is non-blocking, so SendAll meets WSAEWOULDBLOCK and partial sends while the slow
    // reader drains.
    ioctlsocket(s, FIONBIO, &on);
    std::string big(8 << 20, 0);
    // Each byte depends on its offset, so lost, repeated or reordered data makes the comparison
    // fail.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    std::string got;
    std::thread reader([&] {
        char buf[65536];
        while (got.size() < big.size()) {
            std::this_thread::sleep_for(1ms);  // slower than the sender
            ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
    });
    int sent = -1;
    EXPECT_EQ(SendAll(s, big.data(), (int)big.size(), &sent), (int)big.size());
    EXPECT_EQ(sent, (int)big.size());
    reader.join();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two 8 MiB strings.
    EXPECT_TRUE(got == big);
    closesocket(s);
}

TEST(SocketsTest, SendAllGivesUpAtTheDeadline)
{
    Listener l;
    RawClient c(l.port);  // never reads
    SOCKET s = AcceptOne(l);
    std::string big(64 << 20, 'y');
    int sent = 0;
    // 64 MiB to a peer that never reads cannot finish, so SendAll stops after the 200 ms deadline,
    // reporting WSAETIMEDOUT and the bytes already sent.
    EXPECT_EQ(SendAll(s, big.data(), (int)big.size(), &sent, 200), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    EXPECT_GT(sent, 0);
    EXPECT_LT(sent, (int)big.size());
    closesocket(s);
}

TEST(SocketsTest, SendToAResetPeerFailsWithoutSignal)
{
    Listener l;
    RawClient c(l.port);
    SOCKET s = AcceptOne(l);
    c.Reset();
    std::this_thread::sleep_for(20ms);
    int r = 0;
    // The first sends may still succeed before the reset is seen, so up to five are tried; a
    // SIGPIPE would end the test program.
    for (int i = 0; i < 5 && r != SOCKET_ERROR; ++i) r = send(s, "x", 1, 0);
    EXPECT_EQ(r, SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    closesocket(s);
}

TEST(SocketsTest, ConnectEventsForSuccessAndRefusal)
{
    struct Case {
        const char* name;
        bool listening;
        long expected;
        int error;
    };
    for (const Case& cs : {Case{"success", true, FD_CONNECT | FD_WRITE, 0},
                           Case{"refused", false, FD_CONNECT, WSAECONNREFUSED}}) {
        SCOPED_TRACE(cs.name);
        // The listener is made even for the refusal case, so once it is deleted its port is free
        // with nothing listening.
        auto* l = new Listener;
        int port = l->port;
        if (!cs.listening) delete l;
        SOCKET c = WSASocket(AF_INET, SOCK_STREAM, 0);
        WSAEVENT e = WSACreateEvent();
        ASSERT_EQ(WSAEventSelect(c, e, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE), 0);
        sockaddr_in a = Loopback(port);
        // The event selection makes connect non-blocking, so it may return at once with
        // WSAEWOULDBLOCK.
        int r = connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        if (r != 0) {
            EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
        }
        int errors[FD_MAX_EVENTS] = {};
        long ev = WaitEvents(c, e, errors);
        // On success FD_WRITE may be recorded after FD_CONNECT, so a second wait collects it.
        if (cs.listening && ev == FD_CONNECT) ev |= WaitEvents(c, e);
        EXPECT_EQ(ev, cs.expected);
        EXPECT_EQ(errors[FD_CONNECT_BIT], cs.error);
        closesocket(c);
        WSACloseEvent(e);
        if (cs.listening) delete l;
    }
}

TEST(SocketsTest, BlockingConnectAndRefusal)
{
    Listener l;
    SOCKET c = WSASocket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(l.port);
    // Without an event selection the socket stays blocking, so connect returns 0 after connecting.
    EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    SOCKET s = AcceptOne(l);
    EXPECT_EQ(send(c, "ping", 4, 0), 4);
    char buf[8];
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), 4);
    closesocket(s);
    closesocket(c);

    int port = l.port;
    closesocket(l.s);
    // Marked invalid so the Listener destructor does not close the id a second time.
    l.s = INVALID_SOCKET;
    SOCKET d = WSASocket(AF_INET, SOCK_STREAM, 0);
    a = Loopback(port);
    EXPECT_EQ(connect(d, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(d);
}

TEST(SocketsTest, WaitIsWokenBySetEventAndByANewlySelectedSocket)
{
    WSAEVENT e = WSACreateEvent();
    std::atomic<DWORD> result{1234};
    // 1234 is a marker: while the wait blocks, result keeps it.
    std::thread t([&] { result = WSAWaitForMultipleEvents(1, &e, FALSE, WSA_INFINITE, FALSE); });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(result.load(), 1234u);
    WSASetEvent(e);
    t.join();
    EXPECT_EQ(result.load(), WSA_WAIT_EVENT_0);
    // Manual reset: still set.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &e, FALSE, 0, FALSE), WSA_WAIT_EVENT_0);
    WSAResetEvent(e);
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &e, FALSE, 0, FALSE), WSA_WAIT_TIMEOUT);

    Listener l;
    RawClient c(l.port);
    SOCKET s = AcceptOne(l);
    c.Write("x");
    result = 1234;
    // This wait starts before e is tied to any socket; selecting a socket that already holds a
    // byte must wake it.
    std::thread t2([&] { result = WSAWaitForMultipleEvents(1, &e, FALSE, 5000, FALSE); });
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(WSAEventSelect(s, e, FD_READ | FD_CLOSE), 0);
    t2.join();
    EXPECT_EQ(result.load(), WSA_WAIT_EVENT_0);
    closesocket(s);
    WSACloseEvent(e);
}

TEST(SocketsTest, WaitReportsTheFirstSignalledIndex)
{
    std::vector<WSAEVENT> events;
    for (int i = 0; i < 64; ++i) events.push_back(WSACreateEvent());
    WSASetEvent(events[40]);
    WSASetEvent(events[63]);
    // Any-wait reports the lowest signalled index, 40, not 63.
    EXPECT_EQ(WSAWaitForMultipleEvents(64, events.data(), FALSE, 0, FALSE), WSA_WAIT_EVENT_0 + 40);
    // Wait-all times out while 62 of the 64 are unset.
    EXPECT_EQ(WSAWaitForMultipleEvents(64, events.data(), TRUE, 0, FALSE), WSA_WAIT_TIMEOUT);
    for (WSAEVENT e : events) WSASetEvent(e);
    EXPECT_EQ(WSAWaitForMultipleEvents(64, events.data(), TRUE, 0, FALSE), WSA_WAIT_EVENT_0);
    for (WSAEVENT e : events) WSACloseEvent(e);
}

TEST(SocketsTest, WaitFailures)
{
    struct Case {
        const char* name;
        DWORD count;
        int error;
    };
    WSAEVENT events[65];
    for (auto& e : events) e = WSACreateEvent();
    WSAEVENT closed = WSACreateEvent();
    WSACloseEvent(closed);
    // No events and more than 64 events are both rejected.
    for (const Case& cs : {Case{"none", 0, WSA_INVALID_PARAMETER}, Case{"65", 65, WSA_INVALID_PARAMETER}}) {
        SCOPED_TRACE(cs.name);
        EXPECT_EQ(WSAWaitForMultipleEvents(cs.count, events, FALSE, 0, FALSE), WSA_WAIT_FAILED);
        EXPECT_EQ(WSAGetLastError(), cs.error);
    }
    // A closed handle is rejected before any waiting.
    EXPECT_EQ(WSAWaitForMultipleEvents(1, &closed, FALSE, 0, FALSE), WSA_WAIT_FAILED);
    EXPECT_EQ(WSAGetLastError(), WSA_INVALID_HANDLE);
    // An event closed during the wait ends it.
    std::atomic<DWORD> result{0};
    std::thread t([&] { result = WSAWaitForMultipleEvents(1, &events[0], FALSE, WSA_INFINITE, FALSE); });
    std::this_thread::sleep_for(50ms);
    WSACloseEvent(events[0]);
    t.join();
    EXPECT_EQ(result.load(), WSA_WAIT_FAILED);
    // events[0] was closed during the wait, so only the rest are closed here.
    for (int i = 1; i < 65; ++i) WSACloseEvent(events[i]);
}

TEST(SocketsTest, CloseFromAnotherThreadEndsABlockedRecv)
{
    Listener l;
    RawClient c(l.port);
    SOCKET s = AcceptOne(l);
    std::atomic<int> r{1};
    std::thread t([&] {
        char buf[8];
        r = recv(s, buf, sizeof buf, 0);
    });
    std::this_thread::sleep_for(50ms);
    // Closing from this thread must end the recv blocked on the other one; it may return 0 or
    // SOCKET_ERROR.
    closesocket(s);
    t.join();
    EXPECT_LE(r.load(), 0);
}

TEST(SocketsTest, OptionsInTheirWindowsForms)
{
    Listener l;
    RawClient c(l.port);
    SOCKET s = AcceptOne(l);
    DWORD ms = 100;
    // SO_RCVTIMEO takes a DWORD of milliseconds, as on Windows, not a timeval.
    ASSERT_EQ(setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &ms, sizeof ms), 0);
    char buf[4];
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    char one = 1;
    // A one-byte option value is accepted, and reading it back gives a full int.
    EXPECT_EQ(setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, 1), 0);
    int value = 0;
    int len = sizeof value;
    EXPECT_EQ(getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    EXPECT_EQ(value, 1);
    // Fields are on/off, keep-alive time and interval, both in milliseconds.
    tcp_keepalive ka{1, 30000, 1000};
    DWORD returned = 0;
    EXPECT_EQ(WSAIoctl(s, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &returned, nullptr, nullptr), 0);
    closesocket(s);
}

TEST(SocketsTest, SelectSocketReadableAndTimeout)
{
    Listener l;
    RawClient c(l.port);
    SOCKET s = AcceptOne(l);
    bool rd = true, wr = false;
    // SelectSocket returns how many asked-for directions are ready and clears the flag of one
    // asked for that is not.
    EXPECT_EQ(SelectSocket(s, true, false, 50, &rd, &wr), 0);
    EXPECT_FALSE(rd);
    c.Write("z");
    // With a byte waiting and send space free, both directions are ready, so 2.
    EXPECT_EQ(SelectSocket(s, true, true, 1000, &rd, &wr), 2);
    EXPECT_TRUE(rd);
    EXPECT_TRUE(wr);
    closesocket(s);
    EXPECT_EQ(SelectSocket(s, true, false, 0, &rd, &wr), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

TEST(SocketsTest, UdpReadEvent)
{
    SOCKET u = WSASocket(AF_INET, SOCK_DGRAM, 0);
    char one = 1;
    EXPECT_EQ(setsockopt(u, SOL_SOCKET, SO_BROADCAST, &one, 1), 0);
    sockaddr_in a = Loopback(0);
    ASSERT_EQ(bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int len = sizeof a;
    getsockname(u, reinterpret_cast<sockaddr*>(&a), &len);
    WSAEVENT e = WSACreateEvent();
    ASSERT_EQ(WSAEventSelect(u, e, FD_READ | FD_CLOSE), 0);
    SOCKET v = WSASocket(AF_INET, SOCK_DGRAM, 0);
    EXPECT_EQ(sendto(v, "dgram", 5, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 5);
    EXPECT_EQ(WaitEvents(u, e), FD_READ);
    char buf[16];
    sockaddr_in from{};
    int fromLen = sizeof from;
    EXPECT_EQ(recvfrom(u, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen), 5);
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // Reading the one datagram leaves nothing, so no FD_READ follows.
    EXPECT_EQ(WaitEvents(u, e, nullptr, 100), 0);
    closesocket(u);
    closesocket(v);
    WSACloseEvent(e);
}

}  // namespace

namespace {

// Reads exactly n bytes from a libc descriptor (less when it closes or goes quiet).
std::string ReadExactly(int fd, size_t n)
{
    std::string got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        // Ten seconds of silence ends the read with what has come so far.
        if (::poll(&p, 1, 10000) <= 0) break;
        char buf[8192];
        // Never asks for more than the bytes still missing, so data after the nth byte stays
        // queued.
        ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0) break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

}  // namespace

// Many threads, each with its own connection, wait, receive and send at the same time
// while other threads make and close sockets and events: every connection keeps its
// own bytes and events.
TEST(SocketsTest, ManyThreadsOnTheirOwnSocketsAtOnce)
{
    constexpr int kThreads = 16;
    constexpr int kRounds = 60;
    std::vector<std::unique_ptr<Pair>> pairs;
    for (int t = 0; t < kThreads; ++t) pairs.push_back(std::make_unique<Pair>());
    std::atomic<bool> churning{true};
    // Creates, selects, signals and closes sockets and events nonstop, so ids and descriptors come
    // and go while the pairs are in use.
    std::thread churn([&] {
        while (churning) {
            SOCKET s = WSASocket(AF_INET, SOCK_STREAM, 0);
            WSAEVENT e = WSACreateEvent();
            WSAEventSelect(s, e, FD_READ | FD_CLOSE);
            WSASetEvent(e);
            closesocket(s);
            WSACloseEvent(e);
        }
    });
    std::atomic<int> bad{0};
    std::vector<std::thread> servers, clients;
    for (int t = 0; t < kThreads; ++t) {
        Pair& p = *pairs[static_cast<size_t>(t)];
        auto message = [t](int round) {
            std::string m = "t" + std::to_string(t) + "r" + std::to_string(round) + ":";
            // Lengths vary per thread and round: thread 2, round 3 gives 1 + (262 + 51) % 5000 =
            // 314 copies of 'C' after "t2r3:".
            m.append(static_cast<size_t>(1 + (t * 131 + round * 17) % 5000), static_cast<char>('A' + t));
            return m;
        };
        // The server side: waits on its event, reads each message whole, echoes it.
        servers.emplace_back([&p, &bad, message] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string want = message(round);
                std::string got;
                while (got.size() < want.size()) {
                    // The socket is non-blocking after the selection, so the server waits on its
                    // event before each batch of reads.
                    DWORD r = WSAWaitForMultipleEvents(1, &p.e, FALSE, 10000, FALSE);
                    if (r != WSA_WAIT_EVENT_0) {
                        ++bad;
                        return;
                    }
                    WSANETWORKEVENTS ne{};
                    WSAEnumNetworkEvents(p.s, p.e, &ne);
                    // A close before the message is whole means the client went away, which counts
                    // as a failure.
                    if (ne.lNetworkEvents & FD_CLOSE) {
                        ++bad;
                        return;
                    }
                    char buf[2048];
                    int n;
                    // Reads until recv stops giving bytes (WSAEWOULDBLOCK on an empty queue), then
                    // waits again; it never reads past this round's message.
                    while (got.size() < want.size() &&
                           (n = recv(p.s, buf, static_cast<int>(std::min(sizeof buf, want.size() - got.size())), 0)) > 0)
                        got.append(buf, static_cast<size_t>(n));
                }
                if (got != want) ++bad;
                if (SendAll(p.s, got.data(), static_cast<int>(got.size())) != static_cast<int>(got.size())) ++bad;
            }
        });
        clients.emplace_back([&p, &bad, message] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string m = message(round);
                if (::send(p.c.fd, m.data(), m.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(m.size())) ++bad;
                // The client sends the next message only after the whole echo is back, so rounds
                // never overlap.
                if (ReadExactly(p.c.fd, m.size()) != m) ++bad;
            }
        });
    }
    for (auto& c : clients) c.join();
    for (auto& s : servers) s.join();
    churning = false;
    churn.join();
    EXPECT_EQ(bad.load(), 0);
    // Each connection still reports its own close, once its peer goes.
    for (auto& p : pairs) {
        p->c.Close();
        long seen = 0;
        // Up to five waits, since FD_WRITE and other events may be recorded before FD_CLOSE.
        for (int i = 0; i < 5 && !(seen & FD_CLOSE); ++i) seen |= WaitEvents(p->s, p->e);
        EXPECT_TRUE(seen & FD_CLOSE);
    }
}

namespace {

// An accepted connection in a wait set, with a raw client on the other end.
struct WaitSetPair {
    Listener l;
    RawClient c{l.port};
    SOCKET s = AcceptOne(l);
    SocketWaitSet set;
    // Declaration order connects the client before accept runs; the constructor then adds the
    // accepted socket to the set.
    WaitSetPair() { EXPECT_EQ(set.Add(s), 0); }
    ~WaitSetPair()
    {
        if (IsSocket(s)) closesocket(s);
    }
    // What one wait reports (an empty list on a time-out).
    std::vector<SocketWaitSet::Ready> Wait(DWORD ms = 2000, bool* woken = nullptr)
    {
        SocketWaitSet::Ready ready[8];
        int n = set.Wait(ready, 8, ms, woken);
        EXPECT_GE(n, 0);
        // A negative count fails the check and gives an empty list.
        return std::vector<SocketWaitSet::Ready>(ready, ready + std::max(n, 0));
    }
    std::string ReadAll()
    {
        std::string got;
        char buf[256];
        int n;
        while ((n = recv(s, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
        return got;
    }
};

}  // namespace

TEST(SocketWaitSetTest, ReportsArrivalsOnceEachAndWhatIsAlreadyThereWhenAdded)
{
    Listener l;
    RawClient c(l.port);
    SOCKET s = AcceptOne(l);
    c.Write("early");
    // The pause lets the bytes arrive before the socket is added.
    std::this_thread::sleep_for(30ms);
    SocketWaitSet set;
    ASSERT_EQ(set.Add(s), 0);
    SocketWaitSet::Ready ready[4];
    // Bytes already queued when the socket is added are reported by the first wait.
    ASSERT_EQ(set.Wait(ready, 4, 2000), 1);
    EXPECT_EQ(ready[0].socket, s);
    EXPECT_TRUE(ready[0].readable);
    EXPECT_FALSE(ready[0].writable || ready[0].hangup || ready[0].error);
    // Added non-blocking, as an event selection makes it: reading it dry returns.
    char buf[16];
    EXPECT_EQ(recv(s, buf, 2, 0), 2);
    // Bytes left unread are not reported again until more come.
    EXPECT_EQ(set.Wait(ready, 4, 50), 0);
    c.Write("more");
    ASSERT_EQ(set.Wait(ready, 4, 2000), 1);
    // Five bytes came, two were read, then four more: 3 + 4 = 7.
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), 7);
    EXPECT_EQ(recv(s, buf, sizeof buf, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    EXPECT_EQ(set.Wait(ready, 4, 50), 0);
    closesocket(s);
}

TEST(SocketWaitSetTest, ThePeersCloseAndResetAreReported)
{
    struct Case {
        const char* name;
        bool reset;
    };
    for (const Case& k : {Case{"close", false}, Case{"reset", true}}) {
        SCOPED_TRACE(k.name);
        WaitSetPair p;
        p.c.Write("last");
        if (k.reset) {
            p.c.Reset();
        } else {
            p.c.Close();
        }
        // The pause lets the data and the close or reset arrive before the wait.
        std::this_thread::sleep_for(30ms);
        auto ready = p.Wait();
        ASSERT_EQ(ready.size(), 1u);
        EXPECT_TRUE(ready[0].hangup);
        // error is set only for the reset; the closed case still reads back its bytes.
        EXPECT_EQ(ready[0].error, k.reset);
        EXPECT_TRUE(ready[0].readable);
        if (!k.reset) EXPECT_EQ(p.ReadAll(), "last");
    }
}

TEST(SocketWaitSetTest, WritableOnlyWhenAskedFor)
{
    WaitSetPair p;
    EXPECT_TRUE(p.Wait(50).empty());
    // Writability is reported only while asked for; nothing has been written, so it is not
    // readable.
    ASSERT_EQ(p.set.SetWantWrite(p.s, true), 0);
    auto ready = p.Wait();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_TRUE(ready[0].writable);
    EXPECT_FALSE(ready[0].readable);
    ASSERT_EQ(p.set.SetWantWrite(p.s, false), 0);
    EXPECT_TRUE(p.Wait(50).empty());
}

TEST(SocketWaitSetTest, WakeEndsAWaitOnAnotherThread)
{
    WaitSetPair p;
    bool woken = false;
    std::vector<SocketWaitSet::Ready> ready;
    // INFINITE: only Wake can end this wait.
    std::thread waiter([&] { ready = p.Wait(INFINITE, &woken); });
    std::this_thread::sleep_for(30ms);
    p.set.Wake();
    waiter.join();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(ready.empty());
    // The wake-up is used up by the wait it ended.
    woken = true;
    // woken starts true, so the false afterwards shows each wait writes it.
    EXPECT_TRUE(p.Wait(30, &woken).empty());
    EXPECT_FALSE(woken);
}

TEST(SocketWaitSetTest, AConnectionAddedDuringAWaitIsWatchedByIt)
{
    Listener l;
    SocketWaitSet set;
    SocketWaitSet::Ready ready[4];
    std::atomic<int> count{-2};
    // -2 marks that the wait has not returned; it starts on an empty set.
    std::thread waiter([&] { count = set.Wait(ready, 4, 5000); });
    std::this_thread::sleep_for(30ms);
    RawClient c(l.port);
    SOCKET s = AcceptOne(l);
    // Added while the other thread waits, and the byte written after it must end that wait.
    ASSERT_EQ(set.Add(s), 0);
    c.Write("x");
    waiter.join();
    ASSERT_EQ(count.load(), 1);
    EXPECT_EQ(ready[0].socket, s);
    closesocket(s);
}

TEST(SocketWaitSetTest, OneSetPerSocketAndClosingTakesItOut)
{
    WaitSetPair p;
    SocketWaitSet other;
    // While p.set holds the socket, another set can neither add nor remove it.
    EXPECT_EQ(other.Add(p.s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(other.Remove(p.s), SOCKET_ERROR);
    EXPECT_EQ(p.set.Remove(p.s), 0);
    p.c.Write("unwatched");
    // Once removed from p.set, the new bytes are reported by no wait there.
    EXPECT_TRUE(p.Wait(50).empty());
    ASSERT_EQ(other.Add(p.s), 0);
    SocketWaitSet::Ready ready[2];
    // Added to other with "unwatched" still unread, the bytes are reported at once.
    EXPECT_EQ(other.Wait(ready, 2, 2000), 1);

    // Its close (a reset, with bytes unread) is not reported as an arrival.
    ASSERT_EQ(closesocket(p.s), 0);
    EXPECT_EQ(other.Wait(ready, 2, 50), 0);
    EXPECT_EQ(other.Add(p.s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
}

// A listener shared by several takers: a waiting connection is reported until one
// of them accepts it, a taker that lost the race finds nothing, and closing the
// listener takes it out of every set.
TEST(SocketWaitSetTest, AListenerIsSharedByItsTakersUntilItCloses)
{
    auto l = std::make_unique<Listener>();
    SocketWaitSet first, second;
    ASSERT_EQ(first.AddListener(l->s), 0);
    ASSERT_EQ(second.AddListener(l->s), 0);
    // Once per set, and never as an ordinary member.
    EXPECT_EQ(first.AddListener(l->s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(first.Add(l->s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);

    SocketWaitSet::Ready ready[2];
    EXPECT_EQ(first.Wait(ready, 2, 30), 0);
    RawClient c(l->port);
    // Not accepted yet: every wait reports it again.
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(first.Wait(ready, 2, 2000), 1);
        EXPECT_EQ(ready[0].socket, l->s);
        EXPECT_TRUE(ready[0].readable);
    }
    // The other set sees the same pending connection.
    ASSERT_EQ(second.Wait(ready, 2, 2000), 1);
    // Non-blocking since it was added: the one that comes second gets nothing.
    SOCKET s = accept(l->s, nullptr, nullptr);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(accept(l->s, nullptr, nullptr), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
    // Once accepted, neither set reports the listener.
    EXPECT_EQ(first.Wait(ready, 2, 30), 0);
    EXPECT_EQ(second.Wait(ready, 2, 30), 0);
    closesocket(s);

    // Taken out of one set, still watched by the other.
    EXPECT_EQ(first.Remove(l->s), 0);
    // A second Remove finds it no longer there.
    EXPECT_EQ(first.Remove(l->s), SOCKET_ERROR);
    RawClient c2(l->port);
    // c2 waits, but only the set still holding the listener reports it.
    EXPECT_EQ(first.Wait(ready, 2, 30), 0);
    EXPECT_EQ(second.Wait(ready, 2, 2000), 1);
    EXPECT_EQ(first.AddListener(l->s), 0);
    EXPECT_EQ(first.Wait(ready, 2, 2000), 1);

    // Closed with a connection still waiting: neither set reports it any more.
    l.reset();
    EXPECT_EQ(first.Wait(ready, 2, 30), 0);
    EXPECT_EQ(second.Wait(ready, 2, 30), 0);

    // Only a listening socket can be shared.
    Listener other;
    RawClient c3(other.port);
    SOCKET accepted = AcceptOne(other);
    EXPECT_EQ(first.AddListener(accepted), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    closesocket(accepted);
}

TEST(SocketWaitSetTest, SocketsOutliveTheirSetAndTheSetTheirSockets)
{
    Listener l;
    RawClient c(l.port);
    SOCKET s = AcceptOne(l);
    {
        SocketWaitSet set;
        ASSERT_EQ(set.Add(s), 0);
    }
    // The set is gone; closing the socket must not touch a descriptor of someone else.
    int unrelated[2];
    // The pipe is opened after the set is gone, so it may reuse a number freed earlier; the write
    // and read show closesocket left both ends open.
    ASSERT_EQ(::pipe(unrelated), 0);
    EXPECT_EQ(closesocket(s), 0);
    EXPECT_EQ(::write(unrelated[1], "k", 1), 1);
    char k;
    EXPECT_EQ(::read(unrelated[0], &k, 1), 1);
    ::close(unrelated[0]);
    ::close(unrelated[1]);
}

TEST(SocketsTest, AnAcceptedConnectionKnowsItsPeerAfterThePeerHasGone)
{
    Listener l;
    RawClient c(l.port);
    sockaddr_in mine{};
    socklen_t mineLength = sizeof mine;
    ASSERT_EQ(::getsockname(c.fd, reinterpret_cast<sockaddr*>(&mine), &mineLength), 0);
    SOCKET s = AcceptOne(l);
    // The client's reset comes before getpeername is asked.
    c.Reset();
    std::this_thread::sleep_for(30ms);
    sockaddr_in peer{};
    int length = sizeof peer;
    // The peer's address is still reported after it reset, with the client's own local port.
    ASSERT_EQ(getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length), 0);
    EXPECT_EQ(length, static_cast<int>(sizeof peer));
    EXPECT_EQ(peer.sin_port, mine.sin_port);
    EXPECT_EQ(peer.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    // A short buffer gets what fits and the full length.
    char small[4];
    length = sizeof small;
    EXPECT_EQ(getpeername(s, reinterpret_cast<sockaddr*>(small), &length), 0);
    EXPECT_EQ(length, static_cast<int>(sizeof peer));
    closesocket(s);
}
