// The TLS library's user count and the client half of the TLS wrapper, against our
// own server side on loopback with a certificate made for the test.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>
#include <vector>

#include "foundation/CKQTQueue.h"
#include "foundation/Trace.h"
#include "net/XOpenSSL.h"
#include "net/XOpenSSLServer.h"
#include "net/tests/TlsLoopback.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/TestCertificate.h"

using loopback::PlatformListener;

namespace {

// The count must start at zero, so every earlier test in the process has to leave StartUp and
// CleanUp balanced. Two starts and one clean-up leave the library running; only the second
// clean-up stops it.
TEST(OpenSSLLibrary, CountsItsUsers) {
    ASSERT_EQ(XOpenSSL::GetUserCount(), 0);
    XOpenSSL::StartUp();
    XOpenSSL::StartUp();
    XOpenSSL::CleanUp();
    EXPECT_TRUE(XOpenSSL::IsStarted());
    XOpenSSL::CleanUp();
    EXPECT_FALSE(XOpenSSL::IsStarted());
    // One clean-up too many does not leave the count below zero.
    XOpenSSL::CleanUp();
    EXPECT_EQ(XOpenSSL::GetUserCount(), 0);
    // And the library can be started again afterwards.
    XOpenSSL::StartUp();
    EXPECT_EQ(XOpenSSL::GetUserCount(), 1);
    XOpenSSL::CleanUp();
}

// Eight threads each make 1000 start and clean-up pairs while the main thread holds one user of
// its own; the count ending at exactly 1 shows no increment or decrement was lost between threads.
TEST(OpenSSLLibrary, CountChangesFromManyThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                XOpenSSL::StartUp();
                XOpenSSL::CleanUp();
            }
        });
    }
    XOpenSSL::StartUp();
    for (auto& t : threads) t.join();
    EXPECT_EQ(XOpenSSL::GetUserCount(), 1);
    XOpenSSL::CleanUp();
    EXPECT_EQ(XOpenSSL::GetUserCount(), 0);
}

// Types 3 to 6 make a context and take one library user; 0 to 2 and 7 make nothing and take none.
TEST(OpenSSLClientContext, TypesThreeToSixMakeAContext) {
    struct Row {
        int type;
        bool made;
    };
    const Row rows[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, true}, {5, true}, {6, true}, {7, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        XOpenSSLClient client;
        EXPECT_EQ(client.CreateContext(row.type), row.made);
        EXPECT_EQ(client.IsContextMade(), row.made);
        EXPECT_EQ(XOpenSSL::GetUserCount(), row.made ? 1 : 0);
        // Made once: a second call keeps the first context and count.
        client.CreateContext(6);
        client.FreeContext();
        EXPECT_EQ(XOpenSSL::GetUserCount(), 0);
    }
    {
        XOpenSSLClient client;
        client.CreateContext(6);
    }  // the destructor gives the library back
    EXPECT_EQ(XOpenSSL::GetUserCount(), 0);
}

// Before CreateContext every operation fails: false from trust and connect, -1 from Receive, 0
// from Send, and Close still returns.
TEST(OpenSSLClientContext, WithoutContextNothingWorks) {
    XOpenSSLClient client;
    EXPECT_FALSE(client.AddTrustedCertificates("/nonexistent.pem"));
    EXPECT_FALSE(client.Connect(INVALID_SOCKET));
    CKQTQueue queue(16);
    EXPECT_EQ(client.Receive(&queue, 10), -1);
    EXPECT_EQ(client.Send("x", 1), 0);
    client.Close();
}

// Shared by the whole suite: one certificate, made once in a temporary folder by SetUpTestSuite
// and removed with that folder by TearDownTestSuite.
std::string g_certFolder;
TestCertificate g_cert;

// A TLS 1.2 server of our own on a platform listener.
class OpenSSLClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vorel_tlsc_XXXXXX";
        // mkdtemp fills in the XXXXXX of the pattern in place and creates the folder under that
        // name.
        g_certFolder = mkdtemp(pattern);
        std::string error;
        ASSERT_TRUE(MakeTestCertificate(g_certFolder, g_cert, &error)) << error;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_certFolder); }

    void SetUp() override {
        // Dropping the trace registry before opening the trace gives each test a log of its own,
        // which Log() reads.
        TraceRegistry::DeleteInstance();
        TraceOpen(1, TRACE_MAIN_MODULE, "App", "", false);
        // The library is started before the server context is made; the server suite shows that
        // without it no context exists.
        XOpenSSL::StartUp();
        XOpenSSLServer::StartUp(g_cert.certificateFile.c_str(), g_cert.keyFile.c_str());
        ASSERT_TRUE(XOpenSSLServer::IsReady());
    }
    void TearDown() override {
        if (serverSocket != INVALID_SOCKET) closesocket(serverSocket);
        if (clientSocket != INVALID_SOCKET) closesocket(clientSocket);
        XOpenSSLServer::ReleaseContext();
        // Restores the handshake wait that ASilentServerEndsTheHandshake shortens, so later tests
        // get 180000 ms again.
        XOpenSSLClient::s_handshakeWaitMs = 180000;
        TraceRegistry::DeleteInstance();
    }
    std::string Log() const { return program.ReadLogs(); }

    // Connects a platform socket to the listener and starts the server's handshake.
    std::future<bool> ConnectPair(bool serveHandshake = true) {
        clientSocket = WSASocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(listener.Port()));
        // The blocking connect finishes before Accept is called; only then is the socket switched
        // to non-blocking for the TLS client.
        connect(clientSocket, reinterpret_cast<sockaddr*>(&a), sizeof a);
        u_long nonBlocking = 1;
        ioctlsocket(clientSocket, FIONBIO, &nonBlocking);
        serverSocket = listener.Accept();
        // With serveHandshake false the returned future is empty and must not be waited on.
        if (!serveHandshake) return {};
        // The server handshake runs on its own thread because client.Connect blocks this one until
        // the handshake ends.
        return std::async(std::launch::async, [this] { return server.Accepted(serverSocket); });
    }

    TempProgramFolder program;
    PlatformListener listener;
    XOpenSSLServer server;
    SOCKET serverSocket = INVALID_SOCKET;
    SOCKET clientSocket = INVALID_SOCKET;
};

TEST_F(OpenSSLClientTest, VerifiesTheServerAgainstTrustAndName) {
    struct Row {
        const char* name;
        bool trustTestCertificate;
        const char* peerName;
        bool connects;
    };
    const Row rows[] = {
        {"trusted, host name", true, "localhost", true},
        {"trusted, address", true, "127.0.0.1", true},
        {"not trusted", false, "localhost", false},
        {"trusted, other name", true, "printer.example", false},
        {"trusted, other address", true, "127.0.0.2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XOpenSSLClient client;
        ASSERT_TRUE(client.CreateContext(6));
        if (row.trustTestCertificate) {
            ASSERT_TRUE(client.AddTrustedCertificates(g_cert.certificateFile.c_str()));
        }
        client.SetPeerName(row.peerName);
        auto served = ConnectPair();
        EXPECT_EQ(client.Connect(clientSocket), row.connects);
        EXPECT_EQ(client.HasSession(), row.connects);
        EXPECT_EQ(served.get(), row.connects);
        // Each row closes both sides and resets the sockets so TearDown does not close them a
        // second time.
        server.Close();
        client.Close();
        closesocket(serverSocket);
        closesocket(clientSocket);
        serverSocket = clientSocket = INVALID_SOCKET;
    }
    const std::string log = Log();
    // Across the rows, failures are logged under the Connect method with SSL_PROBLEM, and a name
    // mismatch logs the refused peer name.
    EXPECT_NE(log.find("XOpenSSLClient::Connect"), std::string::npos);
    EXPECT_NE(log.find("SSL_PROBLEM"), std::string::npos);
    EXPECT_NE(log.find("certificate of printer.example refused"), std::string::npos) << log;
}

TEST_F(OpenSSLClientTest, OldVersionsAreRefusedByOurServer) {
    // Types 4 and 5 make a client context, but the server serves only TLS 1.2, so both sides fail
    // the handshake.
    for (const int type : {4, 5}) {
        SCOPED_TRACE(type);
        XOpenSSLClient client;
        ASSERT_TRUE(client.CreateContext(type));
        // Trust is added without checking the result, so the refusal can only come from the
        // version.
        client.AddTrustedCertificates(g_cert.certificateFile.c_str());
        client.SetPeerName("localhost");
        auto served = ConnectPair();
        EXPECT_FALSE(client.Connect(clientSocket));
        EXPECT_FALSE(served.get());
        server.Close();
        closesocket(serverSocket);
        closesocket(clientSocket);
        serverSocket = clientSocket = INVALID_SOCKET;
    }
}

TEST_F(OpenSSLClientTest, SendReceiveAndThePeersClose) {
    XOpenSSLClient client;
    ASSERT_TRUE(client.CreateContext(3));
    ASSERT_TRUE(client.AddTrustedCertificates(g_cert.certificateFile.c_str()));
    client.SetPeerName("localhost");
    auto served = ConnectPair();
    ASSERT_TRUE(client.Connect(clientSocket));
    ASSERT_TRUE(served.get());

    // An empty send returns 0 and logs SENDBUF_IS_EMPTY.
    EXPECT_EQ(client.Send(nullptr, 0), 0);
    EXPECT_NE(Log().find("SENDBUF_IS_EMPTY"), std::string::npos);

    // A send larger than the socket buffers completes while the peer reads.
    const std::string big(3 * 1024 * 1024, 'b');
    std::string got;
    // The reader drains the server side while Send runs; it stops after one second without
    // readable data, so a stalled Send makes the size check below fail instead of hanging.
    std::thread reader([&] {
        while (got.size() < big.size()) {
            bool readable = false;
            SelectSocket(serverSocket, true, false, 1000, &readable, nullptr);
            if (!readable) break;
            CKQTQueue queue(4096);
            server.Read(queue);
            got.append(reinterpret_cast<const char*>(queue.GetData()), queue.GetLength());
        }
    });
    // Send returns the full 3 MiB count only when every byte is written, which goes past what the
    // socket buffers hold.
    EXPECT_EQ(client.Send(big.data(), static_cast<int>(big.size())), static_cast<int>(big.size()));
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big);

    // Bytes from the server, in two writes, read in one receive.
    const unsigned char a[] = "first;";
    const unsigned char b[] = "second";
    server.Write(a, 6);
    server.Write(b, 6);
    // The pause lets both records reach the client's socket so one Receive can take all 12 bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    CKQTQueue queue(4096);
    EXPECT_EQ(client.Receive(&queue, 2000), 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(queue.GetData()), queue.GetLength()), "first;second");
    EXPECT_FALSE(client.PeerClosed());

    // The server's closing notice ends the receive at once with what came before.
    server.Close();
    CKQTQueue last(64);
    // With nothing left before the close notice, Receive returns 0, and PeerClosed then reports
    // the notice.
    EXPECT_EQ(client.Receive(&last, 2000), 0);
    EXPECT_TRUE(client.PeerClosed());
}

TEST_F(OpenSSLClientTest, ASilentServerEndsTheHandshake) {
    // Shortened from the 180000 ms that TearDown restores, so the failure comes after 300 ms.
    XOpenSSLClient::s_handshakeWaitMs = 300;
    XOpenSSLClient client;
    ASSERT_TRUE(client.CreateContext(6));
    client.SetPeerName("localhost");
    // The empty future is dropped: the server accepts but never runs a handshake.
    ConnectPair(false);  // accepted, but nobody answers
    EXPECT_FALSE(client.Connect(clientSocket));
    EXPECT_FALSE(client.HasSession());
    // No trust was added either; the log shows the wait, not verification, ended the handshake.
    EXPECT_NE(Log().find("SERVER_NOT_RESPONDING"), std::string::npos);
}

}  // namespace
