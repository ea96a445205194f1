/*
 * Exercises XServer end to end over real loopback sockets, covering its listen thread, its session
 * managers, and plain and TLS sessions. Each fixture owns a LogCapture and a TestServer. The
 * LogCapture sends the trace log to a temporary folder, so tests can wait for the server's own
 * lines. The TestServer's overridden callbacks record handles, bytes, batch sizes and calling
 * threads under one mutex. Tests drive connections with the small Client class and poll that state
 * and the log through WaitUntil, using fixed sleeps only where a time window itself is measured.
 * The TLS fixture makes a throwaway certificate with the openssl program before it starts the
 * library contexts and the server.
 */
#include "net/XServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "foundation/Trace.h"
#include "net/XOpenSSL.h"
#include "net/XOpenSSLServer.h"
#include "net/tests/NetTesting.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempProgramFolder.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using nettest::WaitUntil;

// The trace log of the test, written into a temporary program folder.
class LogCapture {
public:
    LogCapture()
    {
        // Any registry left by an earlier test is dropped first, so the trace opened next writes
        // into this test's folder.
        TraceRegistry::DeleteInstance();
        TraceOpen(2, TRACE_MAIN_MODULE, "net", XStringA((m_program.Dir() + "/Log").c_str()), false);
    }
    // Dropping the registry gives the next LogCapture a clean start; in the fixtures this member
    // is declared before the server, so it is destroyed after the server has stopped.
    ~LogCapture() { TraceRegistry::DeleteInstance(); }

    // Rereads the log files on every call, so Count, Has and WaitFor see lines written after the
    // capture was made.
    std::string Text() const { return m_program.ReadLogs(); }
    int Count(const std::string& needle) const
    {
        std::string text = Text();
        int n = 0;
        // Each search restarts one character past the last hit, so overlapping hits count: "aa" in
        // "aaa" gives 2.
        for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
        return n;
    }
    bool Has(const std::string& needle) const { return Count(needle) > 0; }
    std::string Path(const std::string& name) const { return m_program.Path(name); }
    // Polls the log through WaitUntil until the text appears or the limit (5 seconds by default)
    // passes; returns false on time-out.
    bool WaitFor(const std::string& needle, std::chrono::milliseconds limit = 5000ms) const
    {
        return WaitUntil([&] { return Has(needle); }, limit);
    }

private:
    TempProgramFolder m_program;
};

// How often the other threads of this process have gone to sleep and woken up so
// far (voluntary context switches: a thread that waits on an event without a time-out
// adds none while it waits).
long OtherThreadsWakeUps()
{
    // The calling thread is left out by its kernel thread id, because it is the one sleeping
    // through the measured window and its own sleep would add to the count.
    const std::string self = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
    long total = 0;
    // Each entry under /proc/self/task is one thread of this process, with its own status file.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // Only lines starting with the key match, so the "nonvoluntary_ctxt_switches:" line is
            // skipped; 24 is the key's length, and std::stol skips the tab before the number.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(24));
        }
    }
    return total;
}

// A plain client on the loopback address.
class Client {
public:
    explicit Client(int port)
    {
        // If socket fails, m_fd stays -1, connect fails too and Connected reports false.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A blocking connect returns once the kernel has completed the handshake, which can be
        // before the server calls accept.
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Connected() const { return m_connected; }
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE and
    // ending the test process; a short write also counts as failure.
    bool Write(const std::string& s) { return ::send(m_fd, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size(); }
    // Ends only the sending direction, so the server sees end of stream while the client can still
    // read the answer.
    void HalfClose() { ::shutdown(m_fd, SHUT_WR); }
    void Close()
    {
        ::close(m_fd);
        // Marks the socket as closed so the destructor does not close the number again, which by
        // then may belong to another descriptor.
        m_fd = -1;
    }
    void Reset()
    {
        // Lingering with a zero time-out makes the following close send a reset instead of an
        // orderly close, which is how the tests make the server see a connection reset.
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        Close();
    }
    // Bytes until the wanted count arrived, the server closed, or the time ran out.
    std::string Read(size_t wanted, std::chrono::milliseconds limit = 3000ms)
    {
        std::string got;
        auto end = std::chrono::steady_clock::now() + limit;
        while (got.size() < wanted) {
            // The remaining time is recomputed each round, so the total wait stays within limit
            // however the data is split.
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            // A poll time-out or error ends the read with what has arrived so far.
            if (::poll(&p, 1, left) <= 0) break;
            char buf[65536];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            // Zero is the server's orderly close and a negative value an error such as a reset;
            // both end the read and are remembered as closed by the peer.
            if (n <= 0) {
                m_closedByPeer = true;
                break;
            }
            got.append(buf, (size_t)n);
        }
        return got;
    }
    // True when the server closed the connection within the limit.
    bool ClosedByServer(std::chrono::milliseconds limit = 3000ms)
    {
        // Asking for SIZE_MAX bytes means the read ends only on a close or the time limit; any
        // data read on the way is dropped.
        Read(SIZE_MAX, limit);
        return m_closedByPeer;
    }
    bool StillOpen()
    {
        pollfd p{m_fd, POLLIN, 0};
        // Nothing readable right now means the connection is still open.
        if (::poll(&p, 1, 0) == 0) return true;
        char c;
        // Readable with data waiting still counts as open; a peek of 0 (end of stream) or -1
        // (reset) means the server closed it, and MSG_PEEK leaves any data for a later Read.
        return ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closedByPeer = false;
};

// Records what the server reports through its virtual callbacks so tests can check it from their
// own thread; each recorder locks m because the callbacks run on the server's threads, and
// per-connection data is keyed by SocketId of the handle.
class TestServer : public XServer {
public:
    // CleanUp runs here, in the derived destructor, so the server's threads stop while the members
    // below still exist; once the base destructor runs, they are destroyed and calls would no
    // longer reach these overrides.
    ~TestServer() override { CleanUp(); }

    // Records the handle and the accepting thread; the returned flag decides whether the server
    // keeps the connection, and a refused one gets no session and no Disconnected call.
    bool Accepted(SOCKET handle) override
    {
        std::lock_guard<std::mutex> lock(m);
        accepted.push_back(handle);
        acceptThread[SocketId(handle)] = std::this_thread::get_id();
        return accept.load();
    }
    void Disconnected(SOCKET handle) override
    {
        std::lock_guard<std::mutex> lock(m);
        disconnected.push_back(handle);
    }
    // Appends each delivered chunk to the handle's text and its length to batches, so tests can
    // check both the bytes and how they were split.
    void ReceiveCompleted(SOCKET handle, const unsigned char* data, int length) override
    {
        {
            std::lock_guard<std::mutex> lock(m);
            received[SocketId(handle)].append(reinterpret_cast<const char*>(data), (size_t)length);
            receiveThread[SocketId(handle)] = std::this_thread::get_id();
            batches.push_back(length);
        }
        // The hook runs after the lock is released, so a hook may call the accessors below, each
        // of which locks m, without blocking on the non-recursive mutex.
        if (onReceive) onReceive(handle, std::string(reinterpret_cast<const char*>(data), (size_t)length));
    }

    SOCKET LastAccepted()
    {
        std::lock_guard<std::mutex> lock(m);
        // NO_SOCKET when nothing has been accepted yet.
        return accepted.empty() ? NO_SOCKET : accepted.back();
    }
    size_t AcceptedCount()
    {
        std::lock_guard<std::mutex> lock(m);
        return accepted.size();
    }
    size_t DisconnectedCount()
    {
        std::lock_guard<std::mutex> lock(m);
        return disconnected.size();
    }
    std::string Received(SOCKET h)
    {
        std::lock_guard<std::mutex> lock(m);
        // operator[] inserts an empty entry for an unknown handle, so an unseen handle reads as an
        // empty string.
        return received[SocketId(h)];
    }
    size_t ReceivedSize(SOCKET h)
    {
        std::lock_guard<std::mutex> lock(m);
        return received[SocketId(h)].size();
    }
    std::vector<int> Batches()
    {
        std::lock_guard<std::mutex> lock(m);
        return batches;
    }

    // Guards every container below; tests that read the containers directly take it themselves.
    std::mutex m;
    std::vector<SOCKET> accepted, disconnected;
    std::map<std::uint64_t, std::string> received;
    std::map<std::uint64_t, std::thread::id> acceptThread, receiveThread;
    std::vector<int> batches;
    // With fallbackMode 0 the base class makes the session; otherwise it is built here so the
    // fallback mode is set on its SSL state before Attach runs with the server's TLS mode.
    XSession* CreateSession(SOCKET socket) override
    {
        if (fallbackMode.load() == 0) return XServer::CreateSession(socket);
        auto* session = new XSession;
        session->GetSSL().FallbackMode = fallbackMode.load();
        if (!session->Attach(socket, this, TlsMode.load())) {
            // A session that fails to attach is freed here and reported as nullptr.
            delete session;
            return nullptr;
        }
        // Received data goes through XServer::ReceiveCallback; the fallback test shows it reaching
        // ReceiveCompleted.
        session->SetReceiveCallback(&XServer::ReceiveCallback);
        return session;
    }

    // Read on server threads while tests change it, hence atomic; true keeps every accepted
    // connection.
    std::atomic<bool> accept{true};
    std::atomic<int> fallbackMode{0};
    // Optional hook run on the receiving thread for each delivered chunk; tests use it to answer,
    // disconnect or inspect the server from that thread.
    std::function<void(SOCKET, const std::string&)> onReceive;
};

// Starts a TestServer on a free port for each test; members are built in declaration order and
// destroyed in reverse, so the log outlives the server.
class XServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = FreeTcpPort();
        ASSERT_GT(port, 0);
        // StartUp returns 0 on success; the port-in-use test gets -1.
        ASSERT_EQ(server.StartUp(port), 0);
    }
    // Connects a client and waits until its session is in a manager.
    std::unique_ptr<Client> Connect(SOCKET* handle = nullptr)
    {
        // Counting accepts before connecting lets the wait below tell this client's accept from
        // earlier ones.
        size_t before = server.AcceptedCount();
        auto c = std::make_unique<Client>(port);
        EXPECT_TRUE(c->Connected());
        // The accept callback comes first and the session reaches a manager later, so the second
        // wait makes FindSession and Send usable as soon as Connect returns.
        EXPECT_TRUE(WaitUntil([&] { return server.AcceptedCount() > before; }));
        // Clients connect one at a time, so the last accepted handle is this client's.
        SOCKET h = server.LastAccepted();
        EXPECT_TRUE(WaitUntil([&] { return server.FindSession(h) != nullptr; }));
        if (handle) *handle = h;
        return c;
    }

    // Connects count clients one after another, each waited for like Connect.
    void ConnectMany(int count, std::vector<std::unique_ptr<Client>>& clients, std::vector<SOCKET>& handles)
    {
        for (int i = 0; i < count; ++i) {
            SOCKET h;
            clients.push_back(Connect(&h));
            handles.push_back(h);
        }
    }

    LogCapture log;
    int port = 0;
    TestServer server;
};

TEST_F(XServerTest, ServesAConnectionAndStartUpTwiceChangesNothing)
{
    // A second StartUp on a running server returns 0 and keeps the four managers.
    EXPECT_EQ(server.StartUp(port), 0);
    EXPECT_EQ(server.GetManagers().size(), 4u);
    EXPECT_TRUE(log.WaitFor("Start TCP Server. listen port : " + std::to_string(port)));

    SOCKET h;
    auto c = Connect(&h);
    EXPECT_EQ(server.GetSessionCount(), 1);
    XSession* session = server.FindSession(h);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->GetRemoteAddress(), XStringA("127.0.0.1"));
    EXPECT_EQ(session->GetTlsMode(), 0);

    ASSERT_TRUE(c->Write("hello"));
    EXPECT_TRUE(WaitUntil([&] { return server.Received(h) == "hello"; }));
    const std::string reply = "world";
    EXPECT_EQ(server.Send(h, reinterpret_cast<const unsigned char*>(reply.data()), (int)reply.size()), 5);
    EXPECT_EQ(c->Read(5), "world");

    // The server-side close reaches the client as end of stream and gives exactly one Disconnected
    // call; afterwards no session or handle is left.
    server.Disconnect(h, true);
    EXPECT_TRUE(c->ClosedByServer());
    EXPECT_TRUE(WaitUntil([&] { return server.DisconnectedCount() == 1; }));
    EXPECT_EQ(server.GetSessionCount(), 0);
    EXPECT_EQ(server.FindSession(h), nullptr);
    EXPECT_TRUE(server.GetHandles().empty());
}

TEST_F(XServerTest, SendAndDisconnectOnAGoneHandle)
{
    SOCKET h;
    auto c = Connect(&h);
    // The client closes first; the server notices, logs the close and reports the removal.
    c->Close();
    EXPECT_TRUE(WaitUntil([&] { return server.DisconnectedCount() == 1; }));
    EXPECT_TRUE(log.WaitFor("Client closed the socket!!!. socket=" + std::to_string(SocketId(h))));
    const unsigned char byte = 'x';
    // A send to a removed handle returns 0 and logs the handle as NULL.
    EXPECT_EQ(server.Send(h, &byte, 1), 0);
    const std::string gone = "handle : " + std::to_string(SocketId(h)) + " is NULL";
    EXPECT_TRUE(log.WaitFor(gone));
    // Disconnect on the same gone handle logs that line once more, which is why the count reaches
    // 2.
    server.Disconnect(h, false);
    EXPECT_TRUE(WaitUntil([&] { return log.Count(gone) == 2; }));
    // The next connection gets a new handle: a late reply cannot reach it.
    SOCKET h2;
    auto c2 = Connect(&h2);
    EXPECT_NE(h2, h);
    // The old handle still finds nothing, so the byte does not reach the new client within 200 ms.
    EXPECT_EQ(server.Send(h, &byte, 1), 0);
    EXPECT_EQ(c2->Read(1, 200ms), "");
}

TEST_F(XServerTest, ARequestOf3000BytesIsOneBatch)
{
    SOCKET h;
    auto c = Connect(&h);
    const std::string request(3000, 'r');
    ASSERT_TRUE(c->Write(request));
    EXPECT_TRUE(WaitUntil([&] { return server.Received(h).size() == 3000; }));
    // Gives a split delivery time to show up as a second batch before the batches are compared.
    std::this_thread::sleep_for(50ms);
    // 3000 bytes in one write must arrive as a single ReceiveCompleted call.
    EXPECT_EQ(server.Batches(), std::vector<int>{3000});
}

TEST_F(XServerTest, ARequestFollowedByAHalfCloseIsDeliveredAndAnswered)
{
    SOCKET h;
    auto c = Connect(&h);
    server.onReceive = [&](SOCKET handle, const std::string& data) {
        // Empty chunks get no answer, so only the request itself is answered.
        if (data.empty()) return;
        std::string answer = "got " + std::to_string(data.size());
        server.Send(handle, reinterpret_cast<const unsigned char*>(answer.data()), (int)answer.size());
    };
    ASSERT_TRUE(c->Write(std::string(2000, 'q')));
    // The half close follows the request at once; the server must still deliver the 2000 bytes and
    // send its reply before it closes.
    c->HalfClose();
    // "got 2000" is exactly 8 bytes.
    EXPECT_EQ(c->Read(8), "got 2000");
    EXPECT_TRUE(c->ClosedByServer());
    EXPECT_TRUE(WaitUntil([&] { return server.DisconnectedCount() == 1; }));
    // No zero-length batch is recorded for the end of stream.
    EXPECT_EQ(server.Batches(), std::vector<int>{2000});
}

TEST_F(XServerTest, AcceptedFalseRefusesTheConnection)
{
    // Every accept from now on is refused by the Accepted override.
    server.accept = false;
    Client c(port);
    ASSERT_TRUE(c.Connected());
    EXPECT_TRUE(c.ClosedByServer());
    // Accepted still ran and recorded the handle, which names the refused connection in the log
    // line.
    SOCKET h = server.LastAccepted();
    EXPECT_TRUE(log.WaitFor("Accepted error : handle : " + std::to_string(SocketId(h))));
    EXPECT_EQ(server.GetSessionCount(), 0);
    EXPECT_EQ(server.FindSession(h), nullptr);
    // A refused connection never had a session, so no Disconnected call follows.
    EXPECT_EQ(server.DisconnectedCount(), 0u);
}

// The managers take the connections themselves: while the manager that accepted a
// connection has room, the connection is served on that manager's thread, with no
// hand-over to another thread in between.
TEST_F(XServerTest, AConnectionIsServedByTheManagerThatAcceptedIt)
{
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<SOCKET> handles;
    ConnectMany(8, clients, handles);
    for (size_t i = 0; i < clients.size(); ++i) {
        ASSERT_TRUE(clients[i]->Write("x"));
        ASSERT_TRUE(WaitUntil([&] { return server.Received(handles[i]) == "x"; }));
    }
    // The thread maps are read directly, so the lock the callbacks use is held for the checks.
    std::lock_guard<std::mutex> lock(server.m);
    for (SOCKET h : handles) {
        SCOPED_TRACE(SocketId(h));
        // The accepting thread is a server thread, never the test's own.
        EXPECT_NE(server.acceptThread[SocketId(h)], std::this_thread::get_id());
        EXPECT_EQ(server.acceptThread[SocketId(h)], server.receiveThread[SocketId(h)]);
    }
}

// A lookup on a manage thread tries that manager first; it must still answer for
// the server asked, not for the one whose thread asks.
TEST_F(XServerTest, ALookupOnAManageThreadAnswersForTheServerAsked)
{
    // A second server on its own port whose sessions are unrelated to this one.
    TestServer other;
    const int otherPort = FreeTcpPort();
    ASSERT_EQ(other.StartUp(otherPort), 0);
    std::promise<std::pair<bool, bool>> seen;
    server.onReceive = [&](SOCKET h, const std::string&) {
        // Runs on a manage thread of server; the single one-byte write yields one chunk, so the
        // promise is set once.
        seen.set_value({server.FindSession(h) != nullptr, other.FindSession(h) != nullptr});
    };
    SOCKET h;
    auto c = Connect(&h);
    ASSERT_TRUE(c->Write("x"));
    auto answer = seen.get_future();
    // A bounded wait, so a hook that never runs fails the test instead of hanging it.
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    const auto [ownServer, otherServer] = answer.get();
    EXPECT_TRUE(ownServer);
    EXPECT_FALSE(otherServer);
    // Clears the hook before the promise and other go out of scope, since it captures both by
    // reference.
    server.onReceive = nullptr;
}

// An accept that fails for want of descriptors leaves the connection waiting; the
// managers must not spin on the listener that stays readable meanwhile, and the
// connection is served once descriptors are there again.
TEST_F(XServerTest, AnAcceptWithoutDescriptorsLeftDoesNotSpinAndRecovers)
{
    // Waits until the server is listening, so the failed accepts below are those of a running
    // server.
    ASSERT_TRUE(log.WaitFor("Start TCP Server. listen port : " + std::to_string(port)));
    // The client socket is made while descriptors can still be opened.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // dup returns the lowest free descriptor number; closing it again leaves that number free.
    // This fails if descriptor 0 is closed.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit none = saved;
    // A new descriptor must be numbered below rlim_cur, and every number below lowestFree is in
    // use; with 0 to 9 open, lowestFree is 10, the limit becomes 10 and accept fails.
    none.rlim_cur = static_cast<rlim_t>(lowestFree);  // no descriptor can be opened
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);

    // Process CPU time in milliseconds, summed over all threads, so busy server threads show up
    // here.
    auto cpu = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
    };
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the connection into the listen queue without accept, so connect
    // succeeds although the server cannot take it.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const double before = cpu();
    std::this_thread::sleep_for(1s);  // the window watched, not a wait for something
    const double used = cpu() - before;
    const size_t acceptedMeanwhile = server.AcceptedCount();
    // The limit is restored before the assertions, so a failing assertion cannot leave later tests
    // without descriptors.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(connected);
    EXPECT_EQ(acceptedMeanwhile, 0u);
    // Spinning takers would burn about a second each; pausing ones almost nothing.
    EXPECT_LT(used, 300.0);

    // With descriptors back, the waiting connection is accepted without a new connect.
    EXPECT_TRUE(WaitUntil([&] { return server.AcceptedCount() == 1; }));
    const SOCKET h = server.LastAccepted();
    ASSERT_EQ(::send(fd, "back", 4, MSG_NOSIGNAL), 4);
    EXPECT_TRUE(WaitUntil([&] { return server.Received(h) == "back"; }));
    ::close(fd);
}

TEST_F(XServerTest, TheServerLimitIs256AndEveryFreePlaceIsUsed)
{
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<SOCKET> handles;
    // Four managers of 64 places each make 256.
    ConnectMany(256, clients, handles);
    EXPECT_EQ(server.GetSessionCount(), 256);
    for (const auto& manager : server.GetManagers()) EXPECT_EQ(manager->GetCount(), 64);

    Client extra(port);
    // The 257th connection gets through the kernel and is then closed by the server.
    EXPECT_TRUE(extra.ClosedByServer());
    EXPECT_TRUE(log.WaitFor("************************************************** Out of socket count"));
    // LastAccepted now names the refused extra connection, since Accepted ran for it.
    EXPECT_TRUE(log.WaitFor("AddSessionManager error : handle : " + std::to_string(SocketId(server.LastAccepted()))));
    EXPECT_EQ(server.GetSessionCount(), 256);

    // With the first connection gone, the one free place is in its manager; a new
    // connection takes it, whichever full manager accepted it.
    const auto managers = server.GetManagers();
    // Starts at managers.size() so the assertion below catches a handle found in no manager.
    size_t holder = managers.size();
    for (size_t i = 0; i < managers.size(); ++i) {
        if (managers[i]->FindSession(handles[0])) holder = i;
    }
    ASSERT_LT(holder, managers.size());
    clients[0]->Close();
    // The close frees exactly one place, in the holder manager.
    EXPECT_TRUE(WaitUntil([&] { return server.GetSessionCount() == 255; }));
    EXPECT_EQ(managers[holder]->GetCount(), 63);
    SOCKET h;
    auto again = Connect(&h);
    EXPECT_EQ(server.GetSessionCount(), 256);
    EXPECT_EQ(managers[holder]->FindSession(h), server.FindSession(h));
    // The reconnect did not take the full-server path: the line was logged once, for the extra
    // client.
    EXPECT_EQ(log.Count("Out of socket count"), 1);
    ASSERT_TRUE(again->Write("alive"));
    EXPECT_TRUE(WaitUntil([&] { return server.Received(h) == "alive"; }));
}

TEST_F(XServerTest, CleanUpClosesEveryConnectionSilentlyAndStartUpServesAgain)
{
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 6; ++i) clients.push_back(Connect());
    // Data still pending at the stop does not change the outcome: every client sees a close.
    ASSERT_TRUE(clients[0]->Write("pending"));
    server.CleanUp();
    EXPECT_FALSE(server.IsStarted());
    for (auto& c : clients) EXPECT_TRUE(c->ClosedByServer());
    // A stop closes connections without Disconnected calls, unlike Disconnect or a peer close.
    EXPECT_EQ(server.DisconnectedCount(), 0u);
    EXPECT_EQ(server.GetSessionCount(), 0);
    EXPECT_TRUE(server.GetManagers().empty());
    // The listen thread logs its end together with the port.
    EXPECT_TRUE(log.WaitFor("Server ListenPort " + std::to_string(port) + " thread end "));
    server.CleanUp();  // a second stop does nothing

    // The same port can be bound again right after the stop.
    ASSERT_EQ(server.StartUp(port), 0);
    SOCKET h;
    auto c = Connect(&h);
    ASSERT_TRUE(c->Write("again"));
    EXPECT_TRUE(WaitUntil([&] { return server.Received(h) == "again"; }));
}

TEST_F(XServerTest, APeerResetDuringAReadClosesTheSession)
{
    SOCKET h;
    auto c = Connect(&h);
    // Starts at 1 so the assertion tells a -1 from ReceiveNormalSocket apart from a hook that
    // never reached the call.
    std::atomic<int> secondRead{1};
    server.onReceive = [&](SOCKET handle, const std::string& data) {
        if (data != "first part") return;
        // The application reads the rest of a request itself; the peer resets meanwhile.
        c->Reset();
        // Gives the reset time to reach the server's socket before the read below.
        std::this_thread::sleep_for(100ms);
        std::shared_ptr<XSession> session = server.GetSession(handle);
        ASSERT_TRUE(session);
        CKQTQueue more;
        // The manual read meets the reset and returns -1; the session is then removed with one
        // Disconnected call.
        secondRead = session->ReceiveNormalSocket(more);
    };
    ASSERT_TRUE(c->Write("first part"));
    EXPECT_TRUE(log.WaitFor("handle : " + std::to_string(SocketId(h)) + ", WSAECONNRESET"));
    EXPECT_TRUE(WaitUntil([&] { return server.DisconnectedCount() == 1; }));
    EXPECT_EQ(secondRead.load(), -1);
    EXPECT_EQ(server.FindSession(h), nullptr);
    EXPECT_EQ(server.GetSessionCount(), 0);
}

TEST_F(XServerTest, ClosingFromInsideItsOwnReceive)
{
    SOCKET h;
    auto c = Connect(&h);
    server.onReceive = [&](SOCKET handle, const std::string&) {
        // Removes the session from inside its own receive; the test expects a single Disconnected
        // call and a close seen by the client.
        server.Disconnect(handle, true);
        // The session is removed but still usable until this receive returns.
        const unsigned char byte = 'x';
        EXPECT_EQ(server.Send(handle, &byte, 1), 0);
    };
    ASSERT_TRUE(c->Write("bye"));
    EXPECT_TRUE(c->ClosedByServer());
    EXPECT_TRUE(WaitUntil([&] { return server.DisconnectedCount() == 1; }));
    // Waits past the first removal so that a second Disconnected call would be counted.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.DisconnectedCount(), 1u);
}

TEST_F(XServerTest, SendsFromManyThreadsWhileConnectionsComeAndGo)
{
    std::atomic<bool> stop{false};
    std::mutex hm;
    std::vector<SOCKET> known;
    std::vector<std::thread> senders;
    // Four threads send to every handle seen so far and at random disconnect one, racing the
    // connects and resets below.
    for (int t = 0; t < 4; ++t) {
        senders.emplace_back([&] {
            const std::string text(512, 's');
            while (!stop) {
                std::vector<SOCKET> copy;
                {
                    std::lock_guard<std::mutex> lock(hm);
                    // Sends work on a copy, so hm is not held while calling into the server.
                    copy = known;
                }
                for (SOCKET h : copy) {
                    // Handles that are gone or closing are expected here; the result is ignored.
                    server.Send(h, reinterpret_cast<const unsigned char*>(text.data()), (int)text.size());
                    if (std::rand() % 7 == 0) server.Disconnect(h, std::rand() % 2 == 0);
                }
                std::this_thread::yield();
            }
        });
    }
    for (int round = 0; round < 40; ++round) {
        SOCKET h;
        auto c = Connect(&h);
        {
            std::lock_guard<std::mutex> lock(hm);
            known.push_back(h);
        }
        c->Write("x");
        // A 5 ms read takes whatever the senders have written so far; its result is not checked.
        c->Read(100, 5ms);
        // Every third connection ends in a reset; the others end with a normal close when c goes
        // out of scope.
        if (round % 3 == 0) c->Reset();
    }
    stop = true;
    // The senders are joined before known, hm and stop go out of scope, since they capture all
    // three by reference.
    for (auto& t : senders) t.join();
    server.CleanUp();
    // The test passes when nothing crashed or hung and no session survives the stop.
    EXPECT_EQ(server.GetSessionCount(), 0);
}

TEST(XServerStartUpTest, APortSomeoneListensOnIsRefused)
{
    LogCapture log;
    int port = FreeTcpPort();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // This process binds and listens on the port first, so the server's bind must fail.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(fd, 4), 0);

    TestServer server;
    // A refused start returns -1 and leaves no managers behind.
    EXPECT_EQ(server.StartUp(port), -1);
    EXPECT_FALSE(server.IsStarted());
    EXPECT_TRUE(server.GetManagers().empty());
    // The owner's name as the system knows it (the program folder of the test is
    // pointed elsewhere).
    std::string name = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_TRUE(log.WaitFor("port inuse another process "));
    // The log names the owning process, which here is the test binary itself.
    EXPECT_TRUE(log.Has(name)) << log.Text();
    ::close(fd);
    // Free again: the server starts.
    EXPECT_EQ(server.StartUp(port), 0);
}

// Real time: a connection that says nothing is closed 60 to 61 seconds after it was
// accepted.
TEST(XServerInactivityTest, AnIdleConnectionIsClosedAfterAMinute)
{
    LogCapture log;
    TestServer server;
    int port = FreeTcpPort();
    ASSERT_EQ(server.StartUp(port), 0);
    Client quiet(port);
    // The minute is timed from here, a little after the accept.
    ASSERT_TRUE(WaitUntil([&] { return server.GetSessionCount() == 1; }));
    SOCKET h = server.LastAccepted();
    auto start = std::chrono::steady_clock::now();
    // One second short of the limit, the connection must still be open.
    std::this_thread::sleep_for(59s);
    EXPECT_TRUE(quiet.StillOpen());
    EXPECT_EQ(server.GetSessionCount(), 1);
    // The extra 8 seconds allow for the sweep interval; the total must stay under 66 seconds.
    EXPECT_TRUE(quiet.ClosedByServer(8s));
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, 66s);
    EXPECT_TRUE(log.WaitFor("Check inactivitime. session close. " + std::to_string(SocketId(h))));
    EXPECT_TRUE(WaitUntil([&] { return server.DisconnectedCount() == 1; }));
}

TEST_F(XServerTest, TrafficKeepsAConnectionFromBeingIdle)
{
    // Lowers every manager's idle limit to 1500 so the test runs in seconds instead of a minute.
    for (const auto& manager : server.GetManagers()) manager->SetIdleLimit(1500);
    SOCKET busyHandle, quietHandle;
    auto busy = Connect(&busyHandle);
    auto quiet = Connect(&quietHandle);
    // Ten writes 300 ms apart span about three seconds, while the quiet connection sends nothing.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(busy->Write("."));
        std::this_thread::sleep_for(300ms);
    }
    // Either check suffices: a close seen now, or a connection no longer open.
    EXPECT_TRUE(quiet->ClosedByServer(100ms) || !quiet->StillOpen());
    EXPECT_TRUE(busy->StillOpen());
    EXPECT_TRUE(log.Has("Check inactivitime. session close. " + std::to_string(SocketId(quietHandle))));
    EXPECT_FALSE(log.Has("Check inactivitime. session close. " + std::to_string(SocketId(busyHandle))));
}

// An idle server sleeps in its waits: over two seconds its threads wake for the
// inactivity sweeps (about once a second each), not every few milliseconds. A
// connection that then comes to an empty manager is served at once, which only its
// own event can have told the sleeping manager.
TEST_F(XServerTest, AnIdleServerSleepsAndANewConnectionEndsTheWait)
{
    // Waits until start-up is done, so its work does not fall into the measured window.
    ASSERT_TRUE(log.WaitFor("Start TCP Server. listen port : " + std::to_string(port)));
    // Counts wake-ups of every thread but this one, which only sleeps during the window.
    const long before = OtherThreadsWakeUps();
    std::this_thread::sleep_for(2s);  // the window watched, not a wait for something
    const long woke = OtherThreadsWakeUps() - before;
    // Four sweeping threads make about eight; one manager polling every 5 ms alone
    // would make 400.
    EXPECT_LT(woke, 40);

    SOCKET h;
    auto c = Connect(&h);
    ASSERT_TRUE(c->Write("first"));
    EXPECT_TRUE(WaitUntil([&] { return server.Received(h) == "first"; }));
}

TEST_F(XServerTest, ASixteenMebibyteBodyArrivesWhole)
{
    SOCKET h;
    auto c = Connect(&h);
    // 16 << 20 is 16777216 bytes.
    std::string body(16u << 20, 0);
    // Each byte depends on its position and its 4096-byte block: i=0 gives 0, i=1 gives 7, and
    // i=4096 gives 28673 % 251 = 59, so a misplaced block changes the content.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 4096) % 251);
    // Writes from another thread, because one send of 16 MiB can block until the server reads,
    // while this thread watches the progress.
    std::thread writer([&] { EXPECT_TRUE(c->Write(body)); });
    EXPECT_TRUE(WaitUntil([&] { return server.ReceivedSize(h) >= body.size(); }, 120s));
    writer.join();
    EXPECT_TRUE(server.Received(h) == body);
    // The session counted as active while the bytes came.
    std::shared_ptr<XSession> session = server.GetSession(h);
    ASSERT_TRUE(session);
    // Less than a minute since the last activity, so the transfer kept the session from looking
    // idle.
    EXPECT_LT(XSession::GetTickCount() - session->GetLastActivity(), 60000u);
}

// --- TLS -------------------------------------------------------------------------

// Runs a program by absolute path with an argument vector; true when it exits 0.
bool RunProgram(const std::vector<std::string>& args)
{
    pid_t pid = fork();
    // The child uses its own copy of args, made by the fork, for the argument vector.
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // The program's output goes to /dev/null so it does not mix into the test output.
        int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // execv does not search PATH, hence the absolute path in args[0].
        execv(argv[0], argv.data());
        // Reached only when exec failed; _exit skips the atexit handlers and buffered output
        // inherited from the test process.
        _exit(127);
    }
    int status = 0;
    // A failed fork or wait is a failure, as is a non-zero exit or a death by signal.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class XServerTlsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Skips the TLS tests on machines without the openssl program.
        if (!fs::exists("/usr/bin/openssl")) GTEST_SKIP() << "no openssl program";
        cert = log.Path("private.crt");
        key = log.Path("private.key");
        // Writes a self-signed RSA 2048 certificate for localhost, valid one day, and its
        // unencrypted key into the test's temporary folder.
        ASSERT_TRUE(RunProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                         cert, "-days", "1", "-subj", "/CN=localhost"}));
        // The library is started first, then the server context loads the certificate and key;
        // IsReady confirms it.
        XOpenSSL::StartUp();
        XOpenSSLServer::StartUp(cert.c_str(), key.c_str());
        ASSERT_TRUE(XOpenSSLServer::IsReady());
        port = FreeTcpPort();
        ASSERT_EQ(server.StartUp(port), 0);
        // Set after StartUp; the tests check that sessions accepted afterwards report this mode.
        server.TlsMode = 6;
    }
    void TearDown() override
    {
        // The server is stopped first, so no server thread is in a handshake when the context is
        // released.
        server.CleanUp();
        if (XOpenSSLServer::HasContext() || XOpenSSL::IsStarted()) XOpenSSLServer::ReleaseContext();
        server.TlsMode = 0;
        // The handshake limits are static and shared by every test, so they return to 300 and 3000
        // ms.
        XOpenSSLServer::HandshakeStepMs = 300;
        XOpenSSLServer::HandshakeDeadlineMs = 3000;
    }

    // A TLS 1.2 client on a new connection (the certificate is the test's own), with
    // a receive time-out so that a server that never answers cannot hang the test.
    struct TlsConnection {
        int fd = -1;
        SSL* ssl = nullptr;
        // The SSL object is freed before the descriptor it was bound to is closed.
        ~TlsConnection()
        {
            if (ssl) SSL_free(ssl);
            if (fd >= 0) ::close(fd);
        }
    };
    bool ConnectTls(SSL_CTX* ctx, TlsConnection& out)
    {
        out.fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // A 20-second receive time-out makes SSL_connect and SSL_read return an error instead of
        // blocking forever.
        timeval tv{20, 0};
        ::setsockopt(out.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(out.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
        out.ssl = SSL_new(ctx);
        SSL_set_fd(out.ssl, out.fd);
        // Returns true only when the handshake completed; on failure the destructor still frees
        // ssl and closes fd.
        return SSL_connect(out.ssl) == 1;
    }
    // Installs the echo hook of the first TLS test: each non-empty chunk is answered with "secure
    // " and the data.
    void EchoSecure()
    {
        server.onReceive = [&](SOCKET handle, const std::string& data) {
            if (data.empty()) return;
            std::string answer = "secure " + data;
            server.Send(handle, reinterpret_cast<const unsigned char*>(answer.data()), (int)answer.size());
        };
    }

    LogCapture log;
    std::string cert, key;
    int port = 0;
    TestServer server;
};

TEST_F(XServerTlsTest, ATls12ClientIsServedAndAPlainClientRefused)
{
    server.onReceive = [&](SOCKET handle, const std::string& data) {
        if (data.empty()) return;
        std::string answer = "secure " + data;
        server.Send(handle, reinterpret_cast<const unsigned char*>(answer.data()), (int)answer.size());
    };
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // a certificate made for this test
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        ASSERT_EQ(SSL_connect(ssl), 1);
        // TLS_client_method allows any version the library supports, so TLSv1.2 here is the
        // version the server settled on.
        EXPECT_STREQ(SSL_get_version(ssl), "TLSv1.2");
        ASSERT_TRUE(WaitUntil([&] { return server.GetSessionCount() == 1; }));
        SOCKET h = server.LastAccepted();
        // Sessions accepted after the fixture set TlsMode report 6.
        EXPECT_EQ(server.FindSession(h)->GetTlsMode(), 6);
        ASSERT_EQ(SSL_write(ssl, "ping", 4), 4);
        char buf[64] = {};
        int n = SSL_read(ssl, buf, sizeof buf);
        // "secure ping" comes from the hook, so the data crossed the session both ways.
        EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "secure ping");
        EXPECT_EQ(server.Received(h), "ping");
        server.Disconnect(h, false);
        // The closing notice arrives before the end of the stream.
        EXPECT_EQ(SSL_read(ssl, buf, sizeof buf), 0);
        EXPECT_EQ(SSL_get_error(ssl, 0), SSL_ERROR_ZERO_RETURN);
        SSL_free(ssl);
        ::close(fd);
    }
    Client plain(port);
    // A plain HTTP request where a TLS hello is expected.
    ASSERT_TRUE(plain.Write("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(plain.ClosedByServer());
    // The failed handshake is logged as an AddSessionManager error, the same line a full server
    // logs.
    EXPECT_TRUE(log.WaitFor("AddSessionManager error : handle : "));
    SSL_CTX_free(ctx);
}


// Handshakes run on their connections' own events: thirty connections that never
// send a hello are all accepted and handed over while they wait, and a real client
// that comes after them is served while they are still waiting.
TEST_F(XServerTlsTest, SilentHandshakesDelayNeitherAcceptsNorARealClient)
{
    // Both limits are a minute, so the silent connections cannot time out during the test.
    XOpenSSLServer::HandshakeStepMs = 60000;
    XOpenSSLServer::HandshakeDeadlineMs = 60000;
    EchoSecure();
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 30; ++i) {
        silent.push_back(std::make_unique<Client>(port));
        ASSERT_TRUE(silent.back()->Connected());
    }
    // All thirty count as sessions while their handshakes wait.
    EXPECT_TRUE(WaitUntil([&] { return server.GetSessionCount() == 30; }));

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // a certificate made for this test
    {
        TlsConnection tls;
        ASSERT_TRUE(ConnectTls(ctx, tls));
        ASSERT_EQ(SSL_write(tls.ssl, "ping", 4), 4);
        char buf[64] = {};
        const int n = SSL_read(tls.ssl, buf, sizeof buf);
        EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "secure ping");
    }
    SSL_CTX_free(ctx);
    // The silent connections are still waiting, not closed.
    for (auto& c : silent) EXPECT_TRUE(c->StillOpen());
    // None was refused and no handshake timed out.
    EXPECT_FALSE(log.Has("AddSessionManager error"));
    EXPECT_FALSE(log.Has("SERVER_NOT_RESPONDING"));
}

// A handshake that stalls is ended by its own deadlines, whether its peer says
// nothing (the wait for a message) or trickles bytes (the whole handshake's limit):
// the connection is refused with the lines of a failed handshake and is not
// reported as a removal.
TEST_F(XServerTlsTest, AStalledHandshakeIsEndedByItsDeadline)
{
    // Each wait for a message gets 300 ms, and the whole handshake gets 1500 ms.
    XOpenSSLServer::HandshakeStepMs = 300;
    XOpenSSLServer::HandshakeDeadlineMs = 1500;
    struct Case {
        const char* name;
        bool trickle;
    };
    for (const Case& c : {Case{"silent", false}, Case{"trickling", true}}) {
        SCOPED_TRACE(c.name);
        const size_t before = server.AcceptedCount();
        Client client(port);
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(WaitUntil([&] { return server.AcceptedCount() > before; }));
        const SOCKET h = server.LastAccepted();
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            // A record header that announces a long hello, then one byte at a time.
            const std::string header("\x16\x03\x01\x10\x00", 5);
            // The silent case writes nothing; the trickling one sends a byte every 100 ms, within
            // each 300 ms step, so only the 1500 ms limit can end it.
            for (size_t i = 0; c.trickle && !done; ++i) {
                // A failed write means the server has closed, which ends the trickle.
                if (!client.Write(i < header.size() ? header.substr(i, 1) : std::string(1, '\x01'))) break;
                std::this_thread::sleep_for(100ms);
            }
        });
        // 20 seconds is far beyond either deadline.
        EXPECT_TRUE(client.ClosedByServer(20s));
        // Stops the trickle thread once the close is seen.
        done = true;
        trickle.join();
        EXPECT_TRUE(log.WaitFor("AddSessionManager error : handle : " + std::to_string(SocketId(h))));
        EXPECT_TRUE(WaitUntil([&] { return server.GetSessionCount() == 0; }));
    }
    // A timed-out handshake logs SERVER_NOT_RESPONDING.
    EXPECT_TRUE(log.Has("SERVER_NOT_RESPONDING"));
    // Refused handshakes give no Disconnected calls and leave no handles.
    EXPECT_EQ(server.DisconnectedCount(), 0u);
    EXPECT_TRUE(server.GetHandles().empty());
}

// A stop ends every wait at once: the listen thread's, those of empty managers and
// that of a manager with connections still in their handshakes.
TEST_F(XServerTlsTest, CleanUpEndsEveryWaitAlsoDuringHandshakes)
{
    // Both limits are a minute, so the silent connections are still in their handshakes when the
    // stop comes.
    XOpenSSLServer::HandshakeStepMs = 60000;
    XOpenSSLServer::HandshakeDeadlineMs = 60000;
    std::vector<std::unique_ptr<Client>> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(WaitUntil([&] { return server.GetSessionCount() == 3; }));
    // Runs the stop on another thread so a stop that blocks shows up as a time-out below.
    auto stopped = std::async(std::launch::async, [&] { server.CleanUp(); });
    ASSERT_EQ(stopped.wait_for(20s), std::future_status::ready);
    for (auto& c : silent) EXPECT_TRUE(c->ClosedByServer());
    // The stop closes them without Disconnected calls, as in the plain stop test.
    EXPECT_EQ(server.DisconnectedCount(), 0u);
    EXPECT_FALSE(log.Has("AddSessionManager error"));
}

// Plain text on the TLS port: refused under fallback modes 0 and 2, served as plain
// text under mode 1, where the bytes the failed handshake took come first.
TEST_F(XServerTlsTest, PlainTextOnTheTlsPortFollowsTheFallbackMode)
{
    const std::string request = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // Mode 1 runs last, after both refusals.
    for (const int mode : {0, 2, 1}) {
        SCOPED_TRACE(mode);
        // Read by CreateSession for the next session.
        server.fallbackMode = mode;
        const size_t before = server.AcceptedCount();
        Client plain(port);
        ASSERT_TRUE(plain.Connected());
        ASSERT_TRUE(WaitUntil([&] { return server.AcceptedCount() > before; }));
        const SOCKET h = server.LastAccepted();
        ASSERT_TRUE(plain.Write(request));
        if (mode != 1) {
            EXPECT_TRUE(plain.ClosedByServer());
            EXPECT_TRUE(log.WaitFor("AddSessionManager error : handle : " + std::to_string(SocketId(h))));
            // A refused connection delivers none of the request.
            EXPECT_EQ(server.Received(h), "");
            EXPECT_EQ(server.DisconnectedCount(), 0u);  // refused, not removed
        } else {
            // Under mode 1 the whole request arrives, including the bytes the failed handshake had
            // already read.
            EXPECT_TRUE(WaitUntil([&] { return server.Received(h) == request; })) << server.Received(h);
            std::shared_ptr<XSession> session = server.GetSession(h);
            ASSERT_TRUE(session);
            // The session reports that it fell back to plain text.
            EXPECT_TRUE(session->GetSSL().PlainFallback);
            const std::string answer = "plain";
            EXPECT_EQ(server.Send(h, reinterpret_cast<const unsigned char*>(answer.data()), (int)answer.size()), 5);
            EXPECT_EQ(plain.Read(5), "plain");
        }
    }
    // A failed handshake logs SSL_PROBLEM.
    EXPECT_TRUE(log.Has("SSL_PROBLEM"));
}

}  // namespace
