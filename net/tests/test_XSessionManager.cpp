/*
 * Tests XSessionManager with real loopback TCP pairs. The fixture listens on an ephemeral loopback
 * port and builds a manager whose owner callback reports removals to a Recorder, then starts it.
 * NewSession connects a client and accepts the server end in non-blocking mode. It attaches an
 * XSession whose owner is the Recorder and whose receive callback appends to it. The Recorder is
 * written from the manager's threads and read by the test thread, so every access goes through its
 * mutex. The tests cover the 64-session limit, the different ways a session is removed, deletion
 * of the manager, the idle sweep, a read that arrives together with a reset, closes that race with
 * deletion, and waking the manage thread.
 */
#include "net/XSessionManager.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Trace.h"
#include "net/tests/NetTesting.h"
#include "tests/support/TempProgramFolder.h"

using namespace std::chrono_literals;

namespace {

using nettest::WaitUntil;
using nettest::Write;

// What the sessions received and what the manager reported, by handle.
struct Recorder {
    // Guards both containers, because OnBatch and OnRemoved run on manager threads while the test
    // polls.
    std::mutex m;
    // Keyed by the integral SocketId. Batches for one handle are appended, so data split across
    // reads is joined back together.
    std::map<std::uint64_t, std::string> received;
    std::vector<SOCKET> removed;

    std::string Received(SOCKET h)
    {
        std::lock_guard<std::mutex> lock(m);
        // operator[] inserts an empty string for a handle that has received nothing, so the answer
        // is "" rather than a failure.
        return received[SocketId(h)];
    }
    size_t RemovedCount()
    {
        std::lock_guard<std::mutex> lock(m);
        return removed.size();
    }
};

// Runs on the manager's thread for each batch, with the Recorder that was passed to Attach as the
// owner.
void OnBatch(SOCKET handle, const CKQTQueue& q, void* owner)
{
    auto* r = static_cast<Recorder*>(owner);
    std::lock_guard<std::mutex> lock(r->m);
    r->received[SocketId(handle)].append(reinterpret_cast<const char*>(q.GetData()), (size_t)q.GetLength());
}

void OnRemoved(SOCKET handle, void* context)
{
    auto* r = static_cast<Recorder*>(context);
    std::lock_guard<std::mutex> lock(r->m);
    r->removed.push_back(handle);
}

class XSessionManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TraceRegistry::DeleteInstance();
        TraceOpen(2, TRACE_MAIN_MODULE, "net", XStringA((program.Dir() + "/Log").c_str()), false);
        // The address is value-initialised, so sin_port is 0 and bind picks a free port.
        // getsockname then reads that port back into address for the clients to use.
        listener = WSASocket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof a;
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(listener, SOMAXCONN), 0);
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        address = a;
        manager = std::make_unique<XSessionManager>();
        // Owner reports are set before Start, so no removal goes unreported.
        manager->SetOwnerCallback(&OnRemoved, &recorder);
        manager->Start(1);
    }
    void TearDown() override
    {
        // The manager goes first, so its threads stop before the client descriptors and the
        // listener are closed under them.
        manager.reset();
        for (int fd : clients) ::close(fd);
        closesocket(listener);
        TraceRegistry::DeleteInstance();
    }

    // A connected client (its descriptor) and its attached session.
    std::shared_ptr<XSession> NewSession(int* clientFd)
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        clients.push_back(fd);
        SOCKET s = accept(listener, nullptr, nullptr);
        u_long on = 1;
        // The accepted socket is put in non-blocking mode before it is attached.
        ioctlsocket(s, FIONBIO, &on);
        auto session = std::make_shared<XSession>();
        EXPECT_TRUE(session->Attach(s, reinterpret_cast<XServer*>(&recorder), 0));
        session->SetReceiveCallback(&OnBatch);
        *clientFd = fd;
        return session;
    }
    static bool SeesClose(int fd, std::chrono::milliseconds limit = 3000ms) { return nettest::SeesClose(fd, limit); }
    std::string Log() const { return program.ReadLogs(); }
    bool LogHas(const std::string& needle) const { return Log().find(needle) != std::string::npos; }

    TempProgramFolder program;
    SOCKET listener = INVALID_SOCKET;
    sockaddr_in address{};
    std::vector<int> clients;
    Recorder recorder;
    std::unique_ptr<XSessionManager> manager;
};

// Fills all 64 slots. The 65th session is refused, logged, left open and not findable. Every
// admitted session then receives its own message.
TEST_F(XSessionManagerTest, SixtyFourSessionsAreWatchedAndTheNextIsRefused)
{
    std::vector<std::pair<int, std::shared_ptr<XSession>>> all;
    for (int i = 0; i < 64; ++i) {
        int fd;
        auto s = NewSession(&fd);
        ASSERT_TRUE(manager->AddSession(s));
        all.emplace_back(fd, s);
    }
    EXPECT_EQ(manager->GetCount(), 64);
    int fd;
    auto extra = NewSession(&fd);
    EXPECT_FALSE(manager->AddSession(extra));
    EXPECT_TRUE(LogHas("Out of socket count"));
    EXPECT_TRUE(extra->IsOpen());  // left to the caller
    EXPECT_EQ(manager->FindSession(extra->GetHandle()), nullptr);

    // Each message carries its session's own id, so a batch given to the wrong session fails the
    // comparison.
    for (auto& [client, s] : all) Write(client, "n" + std::to_string(SocketId(s->GetHandle())));
    for (auto& [client, s] : all) {
        SOCKET h = s->GetHandle();
        EXPECT_TRUE(WaitUntil([&] { return recorder.Received(h) == "n" + std::to_string(SocketId(h)); }));
    }
    // The number given to Start appears in the bracketed prefix of the manager's log lines.
    EXPECT_TRUE(LogHas("[sessionmamanger 1] Add handle : " + std::to_string(SocketId(all[5].second->GetHandle())) +
                       " , remote address 127.0.0.1:"));
}

// Of eight sessions, one is removed by the manager, one closes itself and one is half-closed by
// its peer. Exactly three removals are reported and the other five keep receiving.
TEST_F(XSessionManagerTest, RemovalsKeepTheOtherEntriesWorking)
{
    std::vector<std::pair<int, std::shared_ptr<XSession>>> all;
    for (int i = 0; i < 8; ++i) {
        int fd;
        auto s = NewSession(&fd);
        ASSERT_TRUE(manager->AddSession(s));
        all.emplace_back(fd, s);
    }
    // Three ways out: the manager removes it, the session closes itself, the peer closes.
    manager->RemoveSession(all[1].second->GetHandle());
    all[4].second->Close(true);
    ::shutdown(all[6].first, SHUT_WR);
    // Each of the three exits produces one owner report, which may arrive asynchronously.
    EXPECT_TRUE(WaitUntil([&] { return recorder.RemovedCount() == 3; }));
    EXPECT_EQ(manager->GetCount(), 5);
    EXPECT_TRUE(SeesClose(all[1].first));
    EXPECT_TRUE(SeesClose(all[4].first));
    EXPECT_TRUE(LogHas("Client closed the socket!!!. socket=" + std::to_string(SocketId(all[6].second->GetHandle()))));
    for (int i : {0, 2, 3, 5, 7}) Write(all[i].first, "still here");
    for (int i : {0, 2, 3, 5, 7}) {
        SOCKET h = all[i].second->GetHandle();
        EXPECT_TRUE(WaitUntil([&] { return recorder.Received(h) == "still here"; })) << i;
    }
    // Nothing happens for an unknown handle or handle 0.
    manager->RemoveSession(all[1].second->GetHandle());
    // Removing an already-removed handle or NO_SOCKET reports nothing and leaves the count at 5.
    manager->RemoveSession(NO_SOCKET);
    EXPECT_EQ(recorder.RemovedCount(), 3u);
    EXPECT_EQ(manager->GetCount(), 5);
}

TEST_F(XSessionManagerTest, DeletingTheManagerClosesEverySessionAndReportsOnlyWhileItHasAnOwner)
{
    struct Case {
        const char* name;
        bool ownerSet;
        size_t reports;
    };
    // Three reports when an owner callback is set, none when it is not. The peers see the close in
    // both cases.
    for (const Case& c : {Case{"owner set", true, 3}, Case{"owner cleared", false, 0}}) {
        SCOPED_TRACE(c.name);
        recorder.removed.clear();
        // Assigning a new manager destroys the previous one first.
        manager = std::make_unique<XSessionManager>();
        manager->Start(2);
        if (c.ownerSet) manager->SetOwnerCallback(&OnRemoved, &recorder);
        std::vector<int> fds;
        for (int i = 0; i < 3; ++i) {
            int fd;
            ASSERT_TRUE(manager->AddSession(NewSession(&fd)));
            fds.push_back(fd);
        }
        manager.reset();
        for (int fd : fds) EXPECT_TRUE(SeesClose(fd));
        EXPECT_EQ(recorder.RemovedCount(), c.reports);
    }
}

// The busy session writes every 150 ms for about 1.8 s, so it never stays silent for the 300
// limit, while the quiet session does.
TEST_F(XSessionManagerTest, IdleSessionsAreClosedByTheInactivitySweep)
{
    manager->SetIdleLimit(300);
    int quietFd, busyFd;
    auto quiet = NewSession(&quietFd);
    auto busy = NewSession(&busyFd);
    ASSERT_TRUE(manager->AddSession(quiet));
    ASSERT_TRUE(manager->AddSession(busy));
    for (int i = 0; i < 12; ++i) {
        Write(busyFd, "x");
        std::this_thread::sleep_for(150ms);
    }
    // Only a short wait is allowed, because the sweep should already have closed the quiet session
    // by now.
    EXPECT_TRUE(SeesClose(quietFd, 100ms));
    EXPECT_TRUE(busy->IsOpen());
    EXPECT_TRUE(LogHas("Check inactivitime. session close. " + std::to_string(SocketId(quiet->GetHandle()))));
    EXPECT_EQ(manager->FindSession(quiet->GetHandle()), nullptr);
    EXPECT_EQ(manager->GetCount(), 1);
}

// The bytes and a reset reach the socket before the manager watches it. It then sees a read
// together with a close, drops the session and delivers none of the data.
TEST_F(XSessionManagerTest, AReadWithACloseOfAResetPeerDropsTheSession)
{
    int fd;
    auto s = NewSession(&fd);
    SOCKET h = s->GetHandle();
    // Bytes and a reset before the manager watches: both are recorded together.
    Write(fd, "lost");
    // A zero linger makes close send a reset instead of a normal FIN.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd);
    // Forgets the descriptor so that TearDown does not close it a second time.
    clients.pop_back();
    std::this_thread::sleep_for(30ms);
    ASSERT_TRUE(manager->AddSession(s));
    EXPECT_TRUE(WaitUntil([&] { return recorder.RemovedCount() == 1; }));
    EXPECT_EQ(recorder.Received(h), "");
    EXPECT_TRUE(LogHas("check FD_READ but with FD_CLOSE. remove this session, socket=" + std::to_string(SocketId(h))));
}

// Ten rounds of eight sessions closed on another thread while the manager is being deleted. Every
// session must end up closed.
TEST_F(XSessionManagerTest, SessionsClosedOnOtherThreadsWhileTheManagerGoes)
{
    // Closes racing with the manager's own deletion must neither crash nor hang.
    for (int round = 0; round < 10; ++round) {
        manager = std::make_unique<XSessionManager>();
        manager->Start(3);
        manager->SetOwnerCallback(&OnRemoved, &recorder);
        std::vector<std::shared_ptr<XSession>> sessions;
        for (int i = 0; i < 8; ++i) {
            int fd;
            auto s = NewSession(&fd);
            ASSERT_TRUE(manager->AddSession(s));
            sessions.push_back(s);
        }
        std::thread closer([&] {
            for (auto& s : sessions) s->Close(true);
        });
        // With the owner callback cleared, no removal reports are expected during the race, as in
        // the deletion test.
        manager->SetOwnerCallback(nullptr, nullptr);
        manager.reset();
        closer.join();
        for (auto& s : sessions) EXPECT_TRUE(s->IsClosed());
    }
}

// The manage thread sleeps in its wait whether the manager is empty, has room, or is
// full (then without its wake-up event); a session added to an empty manager is
// served, and deleting the manager ends the wait in each of these states.
TEST_F(XSessionManagerTest, TheWaitEndsOnANewSessionAndOnAStopInEveryState)
{
    struct Case {
        const char* name;
        int sessions;
    };
    for (const Case& c : {Case{"empty", 0}, Case{"with room", 5}, Case{"full", 64}}) {
        SCOPED_TRACE(c.name);
        manager = std::make_unique<XSessionManager>();
        manager->Start(4);
        std::vector<int> fds;
        std::vector<std::shared_ptr<XSession>> sessions;
        for (int i = 0; i < c.sessions; ++i) {
            int fd;
            auto s = NewSession(&fd);
            ASSERT_TRUE(manager->AddSession(s));
            fds.push_back(fd);
            sessions.push_back(s);
        }
        // If there is room, a newly added session must be served. If the manager is full, the last
        // existing session must still be served.
        if (c.sessions < 64) {
            int fd;
            auto s = NewSession(&fd);
            ASSERT_TRUE(manager->AddSession(s));
            Write(fd, "new one");
            EXPECT_TRUE(WaitUntil([&] { return recorder.Received(s->GetHandle()) == "new one"; }));
            fds.push_back(fd);
        } else {
            Write(fds.back(), "last one");
            EXPECT_TRUE(WaitUntil([&] { return recorder.Received(sessions.back()->GetHandle()) == "last one"; }));
        }
        // Releasing the manager stops TearDown from deleting it a second time. Deleting it on
        // another thread with a 20 s limit turns a hung wait into a test failure instead of a
        // stuck suite.
        auto* m = manager.release();
        auto stopped = std::async(std::launch::async, [m] { delete m; });
        ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
        for (int fd : fds) EXPECT_TRUE(SeesClose(fd));
    }
}

}  // namespace
