// The client TCP socket against loopback listeners: connects, hooks on the event
// thread, complete sends, the peer's close, reconnects, and TLS to our own server.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "foundation/CKQTQueue.h"
#include "foundation/Trace.h"
#include "net/XOpenSSLServer.h"
#include "net/XTcpSocket.h"
#include "net/tests/TlsLoopback.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/TestCertificate.h"

using loopback::PosixListener;

namespace {

// Records what the hooks see.
class RecordingSocket : public XTcpSocket {
public:
    ~RecordingSocket() override { DisconnectSocket(); }

    void XTcpSocketConnected() override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++connected;
        connectedOnCaller = std::this_thread::get_id() == caller;
        m_changed.notify_all();
    }
    void XTcpSocketDisconnected() override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++disconnected;
        receivedBeforeClose = received.size();
        m_changed.notify_all();
    }
    void XTcpSocketReceived(CKQTQueue* data) override {
        std::lock_guard<std::mutex> lock(m_lock);
        received.append(reinterpret_cast<const char*>(data->GetData()), data->GetLength());
        ++batches;
        m_changed.notify_all();
    }

    // Waits until the predicate holds (or 5 s).
    template <typename P>
    bool WaitFor(P predicate) {
        std::unique_lock<std::mutex> lock(m_lock);
        // Generous: the whole suite runs in parallel under the sanitizers, where a TLS
        // round trip on a loaded machine can take seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return predicate(); });
    }
    std::string Received() {
        std::lock_guard<std::mutex> lock(m_lock);
        return received;
    }

    std::thread::id caller = std::this_thread::get_id();
    int connected = 0;
    int disconnected = 0;
    int batches = 0;
    bool connectedOnCaller = true;
    size_t receivedBeforeClose = 0;
    std::string received;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

class TcpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        TraceRegistry::DeleteInstance();
        TraceOpen(1, TRACE_MAIN_MODULE, "App", "", false);
    }
    void TearDown() override {
        XOpenSSLClient::s_handshakeWaitMs = 180000;
        TraceRegistry::DeleteInstance();
    }
    std::string Log() const { return program.ReadLogs(); }

    TempProgramFolder program;
};

TEST_F(TcpSocketTest, ConnectsSendsAndReceivesOnTheEventThread) {
    PosixListener listener;
    RecordingSocket socket;
    ASSERT_TRUE(socket.ConnectSocket(listener.Port(), "127.0.0.1"));
    EXPECT_EQ(socket.GetAddress(), "127.0.0.1");
    EXPECT_EQ(socket.GetHostAddress(), "127.0.0.1");
    EXPECT_TRUE(socket.IsConnected());
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(socket.WaitFor([&] { return socket.connected == 1; }));
    EXPECT_FALSE(socket.connectedOnCaller);

    EXPECT_EQ(socket.Send("hello", 5), 5);
    EXPECT_EQ(loopback::ReadFd(peer, 5), "hello");

    // Several segments from the peer all arrive, in order.
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        const std::string part = "segment" + std::to_string(i) + ";";
        expected += part;
        loopback::SendAllFd(peer, part);
    }
    ASSERT_TRUE(socket.WaitFor([&] { return socket.received.size() >= expected.size(); }));
    EXPECT_EQ(socket.Received(), expected);
    ::close(peer);
    EXPECT_NE(Log().find("+Start"), std::string::npos);
}

TEST_F(TcpSocketTest, ALargeSendCompletesWhileThePeerReadsSlowly) {
    PosixListener listener;
    RecordingSocket socket;
    ASSERT_TRUE(socket.ConnectSocket(listener.Port(), "127.0.0.1"));
    const int peer = listener.Accept();
    const std::string big(8 * 1024 * 1024, 'z');
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the socket buffers fill first
        got = loopback::ReadFd(peer, big.size(), 20000);
    });
    EXPECT_EQ(socket.Send(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    ::close(peer);
}

TEST_F(TcpSocketTest, ThePeersCloseEndsReadingOnce) {
    PosixListener listener;
    RecordingSocket socket;
    ASSERT_TRUE(socket.ConnectSocket(listener.Port(), "127.0.0.1"));
    const int peer = listener.Accept();
    const std::string last(20000, 'q');
    loopback::SendAllFd(peer, last);
    ::close(peer);
    ASSERT_TRUE(socket.WaitFor([&] { return socket.disconnected == 1; }));
    // Everything the peer sent came before its close.
    EXPECT_EQ(socket.Received().size(), last.size());
    EXPECT_EQ(socket.receivedBeforeClose, last.size());
    EXPECT_TRUE(socket.IsClosed());
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_EQ(socket.GetSocket(), INVALID_SOCKET);
    const std::string log = Log();
    EXPECT_NE(log.find("Client closed the socket!!!"), std::string::npos);
    EXPECT_NE(log.find("Address : 127.0.0.1, port : " + std::to_string(listener.Port())), std::string::npos);

    // Nothing more to close; sends fail cleanly.
    socket.DisconnectSocket();
    socket.DisconnectSocket();
    EXPECT_EQ(socket.disconnected, 1);
    EXPECT_EQ(socket.Send("x", 1), 0);
}

TEST_F(TcpSocketTest, ConnectsAgainAfterThePeersClose) {
    PosixListener listener;
    RecordingSocket socket;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(socket.ConnectSocket(listener.Port(), "127.0.0.1"));
        const int peer = listener.Accept();
        ASSERT_GE(peer, 0);
        const std::string word = "round" + std::to_string(round);
        loopback::SendAllFd(peer, word);
        ASSERT_TRUE(socket.WaitFor([&] { return socket.received.find(word) != std::string::npos; }));
        ::close(peer);
        ASSERT_TRUE(socket.WaitFor([&] { return socket.disconnected == round + 1; }));
    }
    EXPECT_EQ(socket.connected, 3);
}

TEST_F(TcpSocketTest, FailedConnects) {
    {
        // Nobody listens.
        RecordingSocket socket;
        EXPECT_FALSE(socket.ConnectSocket(loopback::UnusedPort(), "127.0.0.1"));
        EXPECT_EQ(socket.GetSocket(), INVALID_SOCKET);
        EXPECT_EQ(socket.connected, 0);
        EXPECT_NE(Log().find("connect fail"), std::string::npos);
    }
    {
        // An address that is not a dotted quad is never connected to.
        RecordingSocket socket;
        socket.SetAddress("");
        socket.SetPort(80);
        EXPECT_FALSE(socket.OpenSocket());
        EXPECT_EQ(socket.GetSocket(), INVALID_SOCKET);
        EXPECT_NE(Log().find("-WSAGetLastError="), std::string::npos);
    }
    {
        // Destroying a socket that never connected.
        RecordingSocket socket;
        socket.DisconnectSocket();
        EXPECT_EQ(socket.disconnected, 0);
    }
}

std::string g_certFolder;
TestCertificate g_cert;

class TcpSocketTlsTest : public TcpSocketTest {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vorel_tcptls_XXXXXX";
        g_certFolder = mkdtemp(pattern);
        std::string error;
        ASSERT_TRUE(MakeTestCertificate(g_certFolder, g_cert, &error)) << error;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_certFolder); }
    void SetUp() override {
        TcpSocketTest::SetUp();
        XOpenSSL::StartUp();
        XOpenSSLServer::StartUp(g_cert.certificateFile.c_str(), g_cert.keyFile.c_str());
    }
    void TearDown() override {
        XOpenSSLServer::ReleaseContext();
        XOpenSSLServer::HandshakeStepMs = 300;
        XOpenSSLServer::HandshakeDeadlineMs = 3000;
        TcpSocketTest::TearDown();
    }
};

// The server's short handshake limits (tested with the server) are not what this
// test is about: on a loaded machine either side may pause longer than 300 ms
// between two messages. Every wait here is generous and ends on its event.
constexpr int kGenerousMs = 20000;

TEST_F(TcpSocketTlsTest, TlsConnectionToOurServer) {
    XOpenSSLServer::HandshakeStepMs = kGenerousMs;
    XOpenSSLServer::HandshakeDeadlineMs = kGenerousMs;
    XOpenSSLClient::s_handshakeWaitMs = kGenerousMs;
    // The client is ready before the server starts waiting for it: its context loads
    // the system's trust store, which alone can take seconds under load.
    RecordingSocket socket;
    socket.SetTlsType(6);
    socket.CreateSSLContext(6);
    ASSERT_TRUE(socket.IsSSLContextMade());
    ASSERT_TRUE(socket.AddTrustedCertificates(g_cert.certificateFile.c_str()));

    loopback::PlatformListener listener;
    XOpenSSLServer server;
    SOCKET accepted = INVALID_SOCKET;
    auto served = std::async(std::launch::async, [&] {
        accepted = listener.Accept(kGenerousMs);
        return server.Accepted(accepted);
    });
    ASSERT_TRUE(socket.ConnectSocket(listener.Port(), "localhost")) << Log();
    ASSERT_TRUE(served.get()) << Log();

    EXPECT_EQ(socket.Send("ping", 4), 4);
    CKQTQueue queue(64);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kGenerousMs);
    while (queue.GetLength() < 4 && std::chrono::steady_clock::now() < deadline) {
        bool readable = false;
        SelectSocket(accepted, true, false, 100, &readable, nullptr);
        server.Read(queue);
    }
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(queue.GetData()), queue.GetLength()), "ping");

    const unsigned char pong[] = "pong";
    EXPECT_EQ(server.Write(pong, 4), 4);
    ASSERT_TRUE(socket.WaitFor([&] { return socket.received == "pong"; })) << socket.Received() << Log();

    // The server's closing notice and close end the connection on our side.
    server.Close();
    closesocket(accepted);
    ASSERT_TRUE(socket.WaitFor([&] { return socket.disconnected == 1; }));
}

TEST_F(TcpSocketTlsTest, TlsFailures) {
    {
        // Type 2 makes no context: the handshake step fails.
        loopback::PlatformListener listener;
        RecordingSocket socket;
        socket.SetTlsType(2);
        socket.CreateSSLContext(2);
        EXPECT_FALSE(socket.IsSSLContextMade());
        EXPECT_FALSE(socket.ConnectSocket(listener.Port(), "127.0.0.1"));
    }
    {
        // A server that never answers the handshake.
        XOpenSSLClient::s_handshakeWaitMs = 300;
        PosixListener listener;
        RecordingSocket socket;
        socket.SetTlsType(6);
        socket.CreateSSLContext(6);
        EXPECT_FALSE(socket.ConnectSocket(listener.Port(), "127.0.0.1"));
        EXPECT_NE(Log().find("SERVER_NOT_RESPONDING"), std::string::npos);
    }
    {
        // Our certificate is not in the system's store: refused without the extra trust.
        loopback::PlatformListener listener;
        XOpenSSLServer server;
        SOCKET accepted = INVALID_SOCKET;
        auto served = std::async(std::launch::async, [&] {
            accepted = listener.Accept();
            return server.Accepted(accepted);
        });
        RecordingSocket socket;
        socket.SetTlsType(6);
        socket.CreateSSLContext(6);
        EXPECT_FALSE(socket.ConnectSocket(listener.Port(), "localhost"));
        EXPECT_FALSE(served.get());
        server.Close();
        closesocket(accepted);
    }
}

}  // namespace
