/*
 * Tests XUdpSocket over 127.0.0.1. The fixture binds a receiving socket to a port the system
 * picks, reads that port back with getsockname, and creates a sender aimed at it. The socket's
 * event thread runs the callbacks, which record into a Recorder under its mutex and signal its
 * condition variable. The test thread waits on that signal with a bounded wait and then inspects a
 * copy of the calls. Data callbacks are handed the bytes, while notify callbacks read the socket
 * themselves through Drain, using the Recorder::socket pointer set in SetUp. Each test sets the
 * public callback, context and tag fields before StartThread.
 */
#include "net/XUdpSocket.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

in_addr LoopbackAddress() {
    in_addr a{};
    a.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reports the port the system bound when Create was given port 0, converted from network order. It
// returns 0 if getsockname fails, which the fixture's ASSERT_GT turns into a failed setup.
int LocalPort(const XUdpSocket& s) {
    sockaddr_in a{};
    int length = sizeof(a);
    if (getsockname(s.GetSocket(), reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
    return ntohs(a.sin_port);
}

// What the callbacks saw, filled on the event thread and read by the test.
struct Recorder {
    // One callback run as seen on the event thread. tag stays -1 for the two untagged callbacks,
    // so the tests can tell which callback produced each entry.
    struct Call {
        std::string kind;  // "notify", "taggedNotify", "data", "taggedData"
        std::string bytes;
        void* context = nullptr;
        int tag = -1;
    };

    // Appends under the mutex and wakes every waiter, so WaitFor re-checks its count after each
    // callback.
    void Add(Call call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
    }
    // Waits (bounded, so a fault fails the test instead of hanging it) for n calls.
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate form rides out spurious wakeups. On timeout it returns false instead of
        // throwing, so ASSERT_TRUE reports the failure.
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return calls.size() >= n; });
    }
    // Returns a copy taken under the lock, so the test can index it while the event thread may
    // still be appending.
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Call> calls;
    XUdpSocket* socket = nullptr;  // read by the notify callbacks, which read it themselves
};

// Builds the string from the pointer and the length, so zero bytes are kept and no terminator is
// needed.
void OnData(const BYTE* data, int length, void* context) {
    static_cast<Recorder*>(context)->Add({"data", std::string(reinterpret_cast<const char*>(data), length), context, -1});
}
void OnTaggedData(const BYTE* data, int length, void* context, int tag) {
    static_cast<Recorder*>(context)->Add(
        {"taggedData", std::string(reinterpret_cast<const char*>(data), length), context, tag});
}
// A notify callback reads the socket itself, as its owner would.
std::string Drain(Recorder* r) {
    CKQTQueue queue;
    r->socket->Receive(&queue);
    return std::string(reinterpret_cast<const char*>(queue.GetData()), queue.GetLength());
}
void OnNotify(void* context) {
    auto* r = static_cast<Recorder*>(context);
    r->Add({"notify", Drain(r), context, -1});
}
// The tag comes first and the context second here, the reverse of OnTaggedData, where the tag is
// last.
void OnTaggedNotify(int tag, void* context) {
    auto* r = static_cast<Recorder*>(context);
    r->Add({"taggedNotify", Drain(r), context, tag});
}

// A receiving socket on 127.0.0.1 and a sender aimed at it.
class XUdpSocketPair : public ::testing::Test {
protected:
    // Port 0 lets the system choose a free port, so runs do not collide. The sender can only be
    // created once that port is known.
    void SetUp() override {
        const in_addr loopback = LoopbackAddress();
        // The receiver's own remote is never sent to.
        ASSERT_TRUE(receiver.Create(&loopback, 0, &loopback, 9));
        receiverPort = LocalPort(receiver);
        ASSERT_GT(receiverPort, 0);
        ASSERT_TRUE(sender.Create(&loopback, 0, &loopback, receiverPort));
        // This has to be set before the thread starts, because Drain dereferences it on the event
        // thread.
        recorder.socket = &receiver;
    }
    // Returns Send's result, which the tests compare with the text length to confirm the whole
    // datagram went out.
    int SendText(const std::string& text) { return sender.Send(text.data(), static_cast<int>(text.size())); }

    // The socket under test. The tests set its public callback fields before calling StartThread.
    XUdpSocket receiver;
    XUdpSocket sender;
    Recorder recorder;
    // Set by SetUp. The recreate test binds to it again after Close.
    int receiverPort = 0;
};

}  // namespace

// With both data callbacks set, one datagram produces two calls, the untagged one first, and both
// carry the same context. That is why WaitFor asks for 2.
TEST_F(XUdpSocketPair, DataCallbacksGetTheDatagramWithContextAndTag) {
    receiver.m_pDataCallback = &OnData;
    receiver.m_pTaggedDataCallback = &OnTaggedData;
    receiver.m_pDataContext = &recorder;
    receiver.m_nTag = 7;
    receiver.StartThread();

    ASSERT_EQ(SendText("hello"), 5);
    ASSERT_TRUE(recorder.WaitFor(2));
    std::vector<Recorder::Call> calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "data");
    EXPECT_EQ(calls[0].bytes, "hello");
    EXPECT_EQ(calls[0].context, &recorder);
    EXPECT_EQ(calls[1].kind, "taggedData");
    EXPECT_EQ(calls[1].bytes, "hello");
    EXPECT_EQ(calls[1].tag, 7);

    // The thread keeps serving later datagrams.
    ASSERT_EQ(SendText("again"), 5);
    // Each datagram gives two calls, so after the second datagram there are four, and index 2 is
    // the untagged call for "again".
    ASSERT_TRUE(recorder.WaitFor(4));
    EXPECT_EQ(recorder.Calls()[2].bytes, "again");
}

// Both datagrams wait on the socket before the thread starts, and the first read takes them
// together. "one" plus "two" therefore arrives as a single data call with "onetwo".
TEST_F(XUdpSocketPair, DatagramsWaitingBeforeTheThreadArriveInOneCall) {
    receiver.m_pDataCallback = &OnData;
    receiver.m_pDataContext = &recorder;
    ASSERT_EQ(SendText("one"), 3);
    ASSERT_EQ(SendText("two"), 3);
    receiver.StartThread();

    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Calls()[0].bytes, "onetwo");
}

// With notify callbacks set, the data callback is not called. The owner reads the bytes through
// Drain.
TEST_F(XUdpSocketPair, NotifyCallbacksWinOverDataCallbacks) {
    receiver.m_pNotifyCallback = &OnNotify;
    receiver.m_pTaggedNotifyCallback = &OnTaggedNotify;
    receiver.m_pDataCallback = &OnData;
    receiver.m_pNotifyContext = &recorder;
    receiver.m_pDataContext = &recorder;
    receiver.m_nTag = 3;
    receiver.StartThread();

    ASSERT_EQ(SendText("ping"), 4);
    // Closing right after the two notify calls lets the size check show that no data call followed
    // them.
    ASSERT_TRUE(recorder.WaitFor(2));
    receiver.Close();  // no more calls after this
    std::vector<Recorder::Call> calls = recorder.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, "notify");
    EXPECT_EQ(calls[0].bytes, "ping");  // the owner read it; nothing was read for it
    EXPECT_EQ(calls[0].context, &recorder);
    EXPECT_EQ(calls[1].kind, "taggedNotify");
    EXPECT_EQ(calls[1].tag, 3);
}

// The tagged notify runs even when no untagged notify is set, and its Drain is the one that
// receives the datagram.
TEST_F(XUdpSocketPair, TaggedNotifyAloneIsCalled) {
    receiver.m_pTaggedNotifyCallback = &OnTaggedNotify;
    receiver.m_pNotifyContext = &recorder;
    receiver.m_nTag = 11;
    receiver.StartThread();

    ASSERT_EQ(SendText("x"), 1);
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Calls()[0].kind, "taggedNotify");
    EXPECT_EQ(recorder.Calls()[0].tag, 11);
    EXPECT_EQ(recorder.Calls()[0].bytes, "x");
}

// Receive is called directly, with no thread running. Four datagrams are queued first, and one
// read takes whole datagrams until it reaches one longer than RECEIVE_BUFFER_SIZE.
TEST_F(XUdpSocketPair, ReceiveKeepsWholeDatagramsOnlyWithinItsBuffer) {
    const std::string full(XUdpSocket::RECEIVE_BUFFER_SIZE, 'f');
    const std::string tooLong(XUdpSocket::RECEIVE_BUFFER_SIZE + 1, 'x');
    ASSERT_EQ(SendText("first"), 5);
    ASSERT_EQ(SendText(full), XUdpSocket::RECEIVE_BUFFER_SIZE);
    ASSERT_EQ(SendText(tooLong), static_cast<int>(tooLong.size()));
    ASSERT_EQ(SendText("after"), 5);

    // The over-long datagram ends the read and is dropped, never delivered cut short.
    CKQTQueue queue;
    // The result is the queue's length after the call: 5 for "first" plus RECEIVE_BUFFER_SIZE for
    // the exactly full datagram. The over-long datagram is consumed but not appended.
    ASSERT_EQ(receiver.Receive(&queue), 5 + XUdpSocket::RECEIVE_BUFFER_SIZE);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(queue.GetData()), queue.GetLength()), "first" + full);

    CKQTQueue rest;
    // The next read starts after the dropped datagram.
    ASSERT_EQ(receiver.Receive(&rest), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.GetData()), rest.GetLength()), "after");

    // Nothing waiting: the queue is left as it was.
    EXPECT_EQ(receiver.Receive(&rest), 5);
    // A null queue returns 0.
    EXPECT_EQ(receiver.Receive(nullptr), 0);
}

// Zero length, negative length or null data each make Send return 0. The receiver's empty read
// shows that nothing reached it.
TEST_F(XUdpSocketPair, SendRefusesEmptyInputAndClosedSockets) {
    EXPECT_EQ(sender.Send("abc", 0), 0);
    EXPECT_EQ(sender.Send("abc", -1), 0);
    EXPECT_EQ(sender.Send(nullptr, 3), 0);
    CKQTQueue queue;
    EXPECT_EQ(receiver.Receive(&queue), 0);  // nothing was sent

    // Once the socket is closed, both Send and Receive return 0.
    sender.Close();
    EXPECT_TRUE(sender.IsClosed());
    EXPECT_EQ(sender.Send("abc", 3), 0);
    EXPECT_EQ(sender.Receive(&queue), 0);
}

// Close stops the thread, so IsThreadEnded is already true right after it. Close clears
// m_pDataCallback but leaves m_pTaggedDataCallback and m_nTag as they were.
TEST_F(XUdpSocketPair, CloseEndsTheThreadAndClearsTheUntaggedCallbacks) {
    receiver.m_pDataCallback = &OnData;
    receiver.m_pTaggedDataCallback = &OnTaggedData;
    receiver.m_pDataContext = &recorder;
    receiver.m_nTag = 5;
    receiver.StartThread();
    receiver.Close();
    EXPECT_TRUE(receiver.IsThreadEnded());
    EXPECT_TRUE(receiver.IsClosed());
    EXPECT_EQ(receiver.m_pDataCallback, nullptr);
    EXPECT_EQ(receiver.m_pTaggedDataCallback, &OnTaggedData);
    EXPECT_EQ(receiver.m_nTag, 5);
    receiver.Close();  // twice is harmless

    // The same object can be created and served again.
    const in_addr loopback = LoopbackAddress();
    // This binds to the port Close just released.
    ASSERT_TRUE(receiver.Create(&loopback, receiverPort, &loopback, 9));
    receiver.m_pDataCallback = &OnData;
    receiver.StartThread();
    ASSERT_EQ(SendText("back"), 4);
    // Two calls are expected again: one from the data callback set again here, and one from the
    // tagged data callback that Close kept. Index 0 is the untagged one.
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_EQ(recorder.Calls()[0].bytes, "back");
}

// Each case gives Create one bad argument. After the failure the object holds no socket and Send
// returns 0, and StartThread followed by Close still leaves the thread reported as ended.
TEST(XUdpSocket, FailedCreateLeavesAClosedObjectWhoseThreadEndsAtOnce) {
    const in_addr loopback = LoopbackAddress();
    in_addr foreign{};
    ASSERT_EQ(inet_pton(AF_INET, "192.0.2.1", &foreign), 1);  // documentation range: not ours

    struct Case {
        const char* name;
        const in_addr* local;
        int localPort;
        const in_addr* remote;
        int remotePort;
    };
    const Case cases[] = {
        {"address not on this machine", &foreign, 0, &loopback, 9},
        {"no remote", &loopback, 0, nullptr, 9},
        {"local port out of range", &loopback, 70000, &loopback, 9},
        {"remote port out of range", &loopback, 0, &loopback, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, so one failure cannot affect the next.
        XUdpSocket s;
        EXPECT_FALSE(s.Create(c.local, c.localPort, c.remote, c.remotePort));
        EXPECT_TRUE(s.IsClosed());
        EXPECT_EQ(s.GetSocket(), INVALID_SOCKET);
        EXPECT_EQ(s.Send("a", 1), 0);
        s.StartThread();
        s.Close();
        EXPECT_TRUE(s.IsThreadEnded());
    }
}

// A null local address binds INADDR_ANY. The stored endpoints keep the arguments in network byte
// order.
TEST(XUdpSocket, NullLocalAddressBindsAnyAndDestructorStopsTheThread) {
    const in_addr loopback = LoopbackAddress();
    Recorder recorder;
    int port = 0;
    {
        XUdpSocket s;
        ASSERT_TRUE(s.Create(nullptr, 0, &loopback, 9));
        EXPECT_EQ(s.GetLocalEndpoint().sin_addr.s_addr, htonl(INADDR_ANY));
        EXPECT_EQ(s.GetRemoteEndpoint().sin_port, htons(9));
        port = LocalPort(s);
        s.m_pDataCallback = &OnData;
        s.m_pDataContext = &recorder;
        s.StartThread();

        // A sender aimed at loopback reaches the socket that is bound to any address.
        XUdpSocket to;
        ASSERT_TRUE(to.Create(&loopback, 0, &loopback, port));
        ASSERT_EQ(to.Send("any", 3), 3);
        ASSERT_TRUE(recorder.WaitFor(1));
        EXPECT_EQ(recorder.Calls()[0].bytes, "any");
    }  // destroyed with its thread running
    // port is copied out before the scope ends. Reaching this line shows that the destructor
    // returned even though the thread was still running.
    EXPECT_GT(port, 0);
}
