#include "net/XTcpSender.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace std::chrono_literals;

namespace {

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 5000ms)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

using Outcome = std::tuple<std::int64_t, std::uintptr_t, std::uintptr_t>;
std::mutex g_lock;
std::vector<Outcome> g_outcomes;

void Done(std::int64_t result, std::uintptr_t first, std::uintptr_t second)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_outcomes.emplace_back(result, first, second);
}

std::vector<Outcome> Outcomes()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_outcomes;
}

// An accepted connection of the socket layer with a plain client at its other end.
struct Connection {
    SOCKET listener = WSASocket(AF_INET, SOCK_STREAM, 0);
    SOCKET server = INVALID_SOCKET;
    int client = -1;
    Connection()
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 4);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        server = accept(listener, nullptr, nullptr);
        u_long on = 1;
        ioctlsocket(server, FIONBIO, &on);
    }
    ~Connection()
    {
        ::close(client);
        closesocket(listener);
        if (IsSocket(server)) closesocket(server);
    }
    std::string Read(size_t wanted)
    {
        std::string got;
        while (got.size() < wanted) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 3000) <= 0) break;
            char buf[65536];
            ssize_t n = ::recv(client, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
        return got;
    }
};

class XTcpSenderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::lock_guard<std::mutex> lock(g_lock);
        g_outcomes.clear();
    }
};

TEST_F(XTcpSenderTest, ItemsGoInOrderAndEachIsReported)
{
    Connection c;
    XTcpSender sender;
    sender.SetInterval(10);
    ASSERT_TRUE(sender.Start());
    EXPECT_TRUE(sender.Queue(new XSendData(c.server, "first,", 6, &Done, 1, 2)));
    EXPECT_TRUE(sender.Queue(new XSendData(c.server, "second", 6, &Done, 3, 4)));
    EXPECT_EQ(c.Read(12), "first,second");
    ASSERT_TRUE(WaitUntil([] { return Outcomes().size() == 2; }));
    const auto id = static_cast<std::int64_t>(SocketId(c.server));
    EXPECT_EQ(Outcomes()[0], Outcome(id, 1, 2));
    EXPECT_EQ(Outcomes()[1], Outcome(id, 3, 4));
    sender.Stop();
}

TEST_F(XTcpSenderTest, AFailedSendIsReportedAndTheNextItemStillGoes)
{
    Connection gone, alive;
    const SOCKET goneSocket = gone.server;
    closesocket(goneSocket);
    XTcpSender sender;
    sender.Start();
    sender.Queue(new XSendData(goneSocket, "lost", 4, &Done, 7, 0));
    sender.Queue(new XSendData(alive.server, "kept", 4, &Done, 8, 0));
    EXPECT_EQ(alive.Read(4), "kept");
    ASSERT_TRUE(WaitUntil([] { return Outcomes().size() == 2; }));
    EXPECT_EQ(Outcomes()[0], Outcome(-1, 7, 0));
    EXPECT_EQ(std::get<0>(Outcomes()[1]), static_cast<std::int64_t>(SocketId(alive.server)));
}

TEST_F(XTcpSenderTest, ALargeItemIsSentWhole)
{
    Connection c;
    XTcpSender sender;
    sender.Start();
    std::string big(6 << 20, 'z');
    sender.Queue(new XSendData(c.server, big.data(), (int)big.size(), &Done, 0, 0));
    std::string got;
    std::thread reader([&] { got = c.Read(big.size()); });
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    ASSERT_TRUE(WaitUntil([] { return Outcomes().size() == 1; }));
    EXPECT_EQ(std::get<0>(Outcomes()[0]), static_cast<std::int64_t>(SocketId(c.server)));
}

TEST_F(XTcpSenderTest, StopDropsQueuedItemsWithoutCallbacks)
{
    Connection c;
    XTcpSender sender;  // not started: the items wait
    for (int i = 0; i < 3; ++i) sender.Queue(new XSendData(c.server, "x", 1, &Done, (std::uintptr_t)i, 0));
    EXPECT_EQ(sender.GetQueueLength(), 3);
    sender.Stop();
    EXPECT_EQ(sender.GetQueueLength(), 0);
    EXPECT_TRUE(Outcomes().empty());
    // Stopped before it ran: nothing was sent.
    pollfd p{c.client, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 50), 0);
}

}  // namespace
