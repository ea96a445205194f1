/*
 * Tests XSession over a loopback connection. The fixture sends trace output to a temporary
 * folder's log and attaches the server end of a nettest::Connection. It then installs recording
 * close and receive callbacks, whose owner and context pointers lead back to the Closes and
 * Batches recorders. The tests check what Attach keeps, the return values and queue contents of
 * ReceiveNormalSocket for each way a read can end, and how OnReceive batches. They also check that
 * a large Send completes, that Close is idempotent, detaching, destruction and shared ownership
 * during the close callback. A last test covers the flag and URL of XWebSocketSession.
 */
#include "net/XSession.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Trace.h"
#include "net/tests/NetTesting.h"
#include "tests/support/TempProgramFolder.h"

using namespace std::chrono_literals;

namespace {

using nettest::Connection;

// Grows by one entry for each close callback. The contexts vector lets a test confirm that the
// context given to SetCloseCallback is the one passed back.
struct Closes {
    std::vector<SOCKET> handles;
    std::vector<void*> contexts;
};
// Records both the handle and the context pointer, so a test can see which socket closed and with
// what context.
void RecordClose(SOCKET handle, void* context)
{
    static_cast<Closes*>(context)->handles.push_back(handle);
    static_cast<Closes*>(context)->contexts.push_back(context);
}

struct Batches {
    std::vector<std::string> data;
};
// Copies each delivered queue into its own string, so the number of entries equals the number of
// batches delivered.
void RecordBatch(SOCKET, const CKQTQueue& received, void* owner)
{
    static_cast<Batches*>(owner)->data.emplace_back(reinterpret_cast<const char*>(received.GetData()),
                                                    (size_t)received.GetLength());
}

std::string QueueText(const CKQTQueue& q) { return std::string(reinterpret_cast<const char*>(q.GetData()), (size_t)q.GetLength()); }

class XSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceRegistry::DeleteInstance();
        TraceOpen(2, TRACE_MAIN_MODULE, "net", XStringA((program.Dir() + "/Log").c_str()), false);
        // The XServer pointer is really the Batches recorder. The tests rely on XSession passing
        // it back as the owner argument of the receive callback, where RecordBatch casts it back.
        ASSERT_TRUE(session.Attach(conn.server, reinterpret_cast<XServer*>(&batches), 0));
        session.SetCloseCallback(&RecordClose, &closes);
        session.SetReceiveCallback(&RecordBatch);
    }
    void TearDown() override { TraceRegistry::DeleteInstance(); }
    std::string Log() const { return program.ReadLogs(); }

    TempProgramFolder program;
    Connection conn;
    Closes closes;
    Batches batches;
    XSession session;
};

TEST_F(XSessionTest, AttachKeepsThePeerAndTheActivityTick)
{
    EXPECT_EQ(session.GetRemoteAddress(), XStringA("127.0.0.1"));
    EXPECT_EQ(session.GetRemotePort(), conn.clientPort);
    EXPECT_EQ(session.GetHandle(), conn.server);
    EXPECT_EQ(session.GetSocket(), conn.server);
    EXPECT_TRUE(session.IsOpen());
    EXPECT_LT(XSession::GetTickCount() - session.GetLastActivity(), 1000u);
}

TEST_F(XSessionTest, ReceiveNormalSocketEndings)
{
    struct Case {
        const char* name;
        std::string sent;
        bool halfClose;
        // For example, in the 3000-byte case -2 is replaced by sent.size(), so the expected return
        // is 3000.
        int result;  // -2: the number of bytes sent
    };
    // No data gives -1 with an empty queue, and data gives its byte count even when the peer has
    // half-closed. A half-close with no data gives -1. The session stays open in every case.
    const Case cases[] = {
        {"nothing there", "", false, -1},
        {"3000 bytes at once", std::string(3000, 'a'), false, -2},
        {"bytes then the peer's close", "last words", true, -2},
        {"the peer closed and nothing came", "", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connection other;
        XSession s;
        ASSERT_TRUE(s.Attach(other.server, nullptr, 0));
        if (!c.sent.empty()) other.Write(c.sent);
        if (c.halfClose) ::shutdown(other.client, SHUT_WR);
        // Gives loopback time to deliver the bytes and the FIN before the single read.
        std::this_thread::sleep_for(30ms);
        CKQTQueue queue;
        int r = s.ReceiveNormalSocket(queue);
        EXPECT_EQ(r, c.result == -2 ? (int)c.sent.size() : c.result);
        EXPECT_EQ(QueueText(queue), c.sent);
        EXPECT_TRUE(s.IsOpen());
    }
}

TEST_F(XSessionTest, AResetDuringAReadClosesTheSession)
{
    conn.Write("abc");
    conn.Reset();
    std::this_thread::sleep_for(30ms);
    CKQTQueue queue;
    // The reset still yields -1, but the three bytes that arrived before it are kept in the queue.
    EXPECT_EQ(session.ReceiveNormalSocket(queue), -1);
    EXPECT_EQ(QueueText(queue), "abc");
    EXPECT_TRUE(session.IsClosed());
    EXPECT_EQ(session.GetSocket(), NO_SOCKET);
    // The close callback ran exactly once, with the server handle.
    EXPECT_EQ(closes.handles, std::vector<SOCKET>{conn.server});
    EXPECT_NE(Log().find("handle : " + std::to_string(SocketId(conn.server)) + ", WSAECONNRESET"), std::string::npos);
    // Once the socket is gone, a read returns 0 rather than -1.
    EXPECT_EQ(session.ReceiveNormalSocket(queue), 0);  // no socket any more
}

TEST_F(XSessionTest, OnReceiveDeliversOneBatchOrNothing)
{
    // With nothing to read, no batch is delivered at all.
    session.OnReceive();  // nothing to read: no batch
    EXPECT_TRUE(batches.data.empty());
    conn.Write(std::string(5000, 'b'));
    std::this_thread::sleep_for(30ms);
    session.OnReceive();
    ASSERT_EQ(batches.data.size(), 1u);
    EXPECT_EQ(batches.data[0], std::string(5000, 'b'));
    // Closing without shutdown still lets OnReceive run, and it then delivers one empty batch.
    session.Close(false);
    session.OnReceive();  // without a socket an empty batch is delivered
    ASSERT_EQ(batches.data.size(), 2u);
    EXPECT_EQ(batches.data[1], "");
}

TEST_F(XSessionTest, SendCompletesWhileThePeerReadsSlowly)
{
    // A 4 MiB buffer with a pattern that is not uniform, so the final comparison catches loss or
    // reordering, not just a wrong length.
    std::string big(4 << 20, 0);
    for (size_t i = 0; i < big.size(); ++i) big[i] = (char)(i % 251);
    std::string got;
    std::thread reader([&] {
        char buf[32768];
        while (got.size() < big.size()) {
            // The reader's pause before each recv keeps the socket buffers full, so Send has to
            // keep going until the peer drains them.
            std::this_thread::sleep_for(1ms);
            ssize_t n = ::recv(conn.client, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
    });
    // Zeroing the tick makes the final check prove that Send refreshed it.
    session.SetLastActivity(0);
    EXPECT_EQ(session.Send(reinterpret_cast<const unsigned char*>(big.data()), (int)big.size()), (int)big.size());
    reader.join();
    EXPECT_TRUE(got == big);
    EXPECT_LT(XSession::GetTickCount() - session.GetLastActivity(), 60000u);
}

TEST_F(XSessionTest, CloseRunsOnceAndSendAfterwardsGivesZero)
{
    // After Close(true) the peer sees the close. The later calls add no second callback, and sends
    // then return 0.
    session.Close(true);
    EXPECT_TRUE(conn.SeesClose());
    session.Close(true);
    session.Close(false);
    EXPECT_EQ(closes.handles.size(), 1u);
    EXPECT_EQ(closes.contexts[0], &closes);
    EXPECT_FALSE(IsSocket(conn.server));
    const unsigned char byte = 1;
    EXPECT_EQ(session.Send(&byte, 1), 0);
    // The handle value survives Close even though the socket is gone.
    EXPECT_EQ(session.GetHandle(), conn.server);  // kept for the log lines
}

TEST_F(XSessionTest, ADetachedCallbackIsNotCalled)
{
    // The test expects false here and then no close callback from Close.
    EXPECT_FALSE(session.DetachCloseCallback());
    session.Close(false);
    EXPECT_TRUE(closes.handles.empty());
}

// Destroying an attached session runs the close callback once and closes the peer's connection.
TEST(XSessionLifetimeTest, DeletingAnOpenSessionClosesItWithoutShutdown)
{
    Connection conn;
    Closes closes;
    {
        XSession s;
        ASSERT_TRUE(s.Attach(conn.server, nullptr, 0));
        s.SetCloseCallback(&RecordClose, &closes);
    }
    EXPECT_EQ(closes.handles.size(), 1u);
    EXPECT_TRUE(conn.SeesClose());
}

TEST(XSessionLifetimeTest, ASharedSessionOutlivesTheCallbackThatLetsItGo)
{
    Connection conn;
    struct Holder {
        std::shared_ptr<XSession> session;
    } holder;
    holder.session = std::make_shared<XSession>();
    ASSERT_TRUE(holder.session->Attach(conn.server, nullptr, 0));
    // The callback resets the only shared_ptr to the session while that session is inside Close.
    // The test expects Close to return normally and the holder to be empty afterwards.
    holder.session->SetCloseCallback([](SOCKET, void* context) { static_cast<Holder*>(context)->session.reset(); },
                                     &holder);
    XSession* raw = holder.session.get();
    raw->Close(false);  // the callback drops the last outside reference
    EXPECT_EQ(holder.session, nullptr);
}

TEST(XWebSocketSessionTest, FlagAndUrl)
{
    // A new session is not a WebSocket and has an empty URL until they are set.
    XWebSocketSession s;
    EXPECT_FALSE(s.IsWebSocket());
    EXPECT_EQ(s.GetUrl(), XStringA(""));
    s.SetWebSocket(true);
    s.SetUrl("/ws/printer");
    EXPECT_TRUE(s.IsWebSocket());
    EXPECT_EQ(s.GetUrl(), XStringA("/ws/printer"));
}

}  // namespace
