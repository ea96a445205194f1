/*
 * Tests XTcpSender. Each queued XSendData carries a socket, its bytes, a completion callback and
 * two values that are passed back to that callback. Done records every completion in a global list
 * under g_lock. The tests expect items to be sent in order, with success reported as the socket's
 * id and failure as -1. A failure must not block the next item, and Stop must discard items that
 * were never sent without calling back.
 */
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

#include "net/tests/NetTesting.h"

using namespace std::chrono_literals;

namespace {

using nettest::Connection;
using nettest::WaitUntil;

using Outcome = std::tuple<std::int64_t, std::uintptr_t, std::uintptr_t>;
// Global because Done is a plain function with no context argument. SetUp clears the list before
// each test.
std::mutex g_lock;
std::vector<Outcome> g_outcomes;

void Done(std::int64_t result, std::uintptr_t first, std::uintptr_t second)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_outcomes.emplace_back(result, first, second);
}

// Returns a copy, so callers can inspect it without holding the lock.
std::vector<Outcome> Outcomes()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_outcomes;
}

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
    // The last two constructor arguments come back unchanged as the second and third fields of the
    // outcome.
    EXPECT_TRUE(sender.Queue(new XSendData(c.server, "first,", 6, &Done, 1, 2)));
    EXPECT_TRUE(sender.Queue(new XSendData(c.server, "second", 6, &Done, 3, 4)));
    EXPECT_EQ(c.Read(12), "first,second");
    ASSERT_TRUE(WaitUntil([] { return Outcomes().size() == 2; }));
    // A successful send reports the id of the socket it used.
    const auto id = static_cast<std::int64_t>(SocketId(c.server));
    EXPECT_EQ(Outcomes()[0], Outcome(id, 1, 2));
    EXPECT_EQ(Outcomes()[1], Outcome(id, 3, 4));
    sender.Stop();
}

TEST_F(XTcpSenderTest, AFailedSendIsReportedAndTheNextItemStillGoes)
{
    Connection gone, alive;
    const SOCKET goneSocket = gone.server;
    // Closed before it is queued, so the first item's send fails.
    closesocket(goneSocket);
    XTcpSender sender;
    sender.Start();
    sender.Queue(new XSendData(goneSocket, "lost", 4, &Done, 7, 0));
    sender.Queue(new XSendData(alive.server, "kept", 4, &Done, 8, 0));
    EXPECT_EQ(alive.Read(4), "kept");
    ASSERT_TRUE(WaitUntil([] { return Outcomes().size() == 2; }));
    // The failure is reported as -1 together with the item's values 7 and 0, and the second item
    // is still delivered.
    EXPECT_EQ(Outcomes()[0], Outcome(-1, 7, 0));
    EXPECT_EQ(std::get<0>(Outcomes()[1]), static_cast<std::int64_t>(SocketId(alive.server)));
}

TEST_F(XTcpSenderTest, ALargeItemIsSentWhole)
{
    Connection c;
    XTcpSender sender;
    sender.Start();
    std::string big(6 << 20, 'z');
    // A single 6 MiB item must arrive complete, and it is reported once with the socket's id.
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
    // Nothing is started, so the three items stay queued until Stop discards them.
    XTcpSender sender;  // not started: the items wait
    for (int i = 0; i < 3; ++i) sender.Queue(new XSendData(c.server, "x", 1, &Done, (std::uintptr_t)i, 0));
    EXPECT_EQ(sender.GetQueueLength(), 3);
    sender.Stop();
    EXPECT_EQ(sender.GetQueueLength(), 0);
    EXPECT_TRUE(Outcomes().empty());
    // Stopped before it ran: nothing was sent.
    pollfd p{c.client, POLLIN, 0};
    // A zero result from poll after 50 ms means no byte reached the client.
    EXPECT_EQ(::poll(&p, 1, 50), 0);
}

}  // namespace
