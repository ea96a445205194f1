// The server side of TLS against real clients on loopback: our own blocking OpenSSL
// client and the openssl program, with a key and certificate made for the test.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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
using loopback::TlsClient;

namespace {

// Suite-wide certificates in one temporary folder; g_otherCert, made under the name other,
// supplies a key that belongs to a different certificate.
std::string g_certFolder;
TestCertificate g_cert;
TestCertificate g_otherCert;  // its key does not match g_cert

class OpenSSLServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vorel_tls_XXXXXX";
        g_certFolder = mkdtemp(pattern);
        std::string error;
        ASSERT_TRUE(MakeTestCertificate(g_certFolder, g_cert, &error)) << error;
        ASSERT_TRUE(MakeTestCertificate(g_certFolder, g_otherCert, &error, "other")) << error;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_certFolder); }

    void SetUp() override {
        TraceRegistry::DeleteInstance();
        TraceOpen(1, TRACE_MAIN_MODULE, "App", "", false);
    }
    void TearDown() override {
        while (XOpenSSL::GetUserCount() > 0) XOpenSSLServer::ReleaseContext();
        // Restores the deadline that StalledClientsCannotHoldTheListenThread lowers.
        XOpenSSLServer::HandshakeDeadlineMs = 3000;
        TraceRegistry::DeleteInstance();
    }
    std::string Log() const { return program.ReadLogs(); }

    // The library must be started before XOpenSSLServer::StartUp, or no context is made, as the
    // first test shows.
    void StartTls() {
        XOpenSSL::StartUp();
        XOpenSSLServer::StartUp(g_cert.certificateFile.c_str(), g_cert.keyFile.c_str());
        ASSERT_TRUE(XOpenSSLServer::IsReady());
    }

    // Accepts one connection and runs the handshake on a server thread.
    std::future<bool> AcceptAsync(XOpenSSLServer& tls, SOCKET& accepted) {
        // The lambda holds references to tls and accepted, so each caller keeps both alive until
        // it has called get(). Accept and the handshake run here because the client's connect
        // blocks the test thread.
        return std::async(std::launch::async, [this, &tls, &accepted] {
            accepted = listener.Accept();
            if (accepted == INVALID_SOCKET) return false;
            return tls.Accepted(accepted);
        });
    }

    TempProgramFolder program;
    PlatformListener listener;
};

TEST_F(OpenSSLServerTest, ContextNeedsTheLibraryAndIsMadeOnce) {
    // Without XOpenSSL::StartUp first, the server start-up makes no context at all.
    XOpenSSLServer::StartUp(g_cert.certificateFile.c_str(), g_cert.keyFile.c_str());
    EXPECT_FALSE(XOpenSSLServer::HasContext());
    XOpenSSLServer tls;
    SOCKET s = INVALID_SOCKET;
    auto accepted = AcceptAsync(tls, s);
    // The client sends nothing; the handshake fails and no TLS object is left on the connection.
    const int fd = loopback::ConnectTo(listener.Port());
    EXPECT_FALSE(accepted.get());  // no context: every handshake is refused
    EXPECT_FALSE(tls.HasTlsObject());
    ::close(fd);
    closesocket(s);

    // From here the context exists and is ready.
    StartTls();
    // A second start-up changes nothing; in particular a missing file does not
    // replace the ready context.
    XOpenSSLServer::StartUp("/nonexistent.crt", "/nonexistent.key");
    EXPECT_TRUE(XOpenSSLServer::IsReady());
}

TEST_F(OpenSSLServerTest, BadFilesLeaveTheContextNotReady) {
    struct Row {
        const char* name;
        std::string certificate;
        std::string key;
    };
    // Each row is a way for loading to fail: a missing file, a key that does not fit the
    // certificate, or a key file where the certificate is expected.
    const std::vector<Row> rows = {
        {"missing certificate", g_certFolder + "/none.crt", g_cert.keyFile},
        {"missing key", g_cert.certificateFile, g_certFolder + "/none.key"},
        {"key of another certificate", g_cert.certificateFile, g_otherCert.keyFile},
        {"key file given as certificate", g_cert.keyFile, g_cert.keyFile},
    };
    XOpenSSL::StartUp();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        XOpenSSLServer::StartUp(row.certificate.c_str(), row.key.c_str());
        EXPECT_FALSE(XOpenSSLServer::IsReady());
        // A failed start-up still leaves a context, only not a ready one, and each following
        // start-up tries the files again.
        EXPECT_TRUE(XOpenSSLServer::HasContext());
    }
    const std::string log = Log();
    EXPECT_NE(log.find("XOpenSSLServer::StartUp"), std::string::npos);
    // The failures are logged as errors under XOpenSSLServer::StartUp.
    EXPECT_NE(log.find("<ERROR> "), std::string::npos);
    EXPECT_NE(log.find("error:"), std::string::npos) << log;  // OpenSSL's own text

    // A later start-up with good files makes a new, ready context.
    XOpenSSLServer::StartUp(g_cert.certificateFile.c_str(), g_cert.keyFile.c_str());
    // A context that exists but is not ready is replaced, unlike the ready one in the test above,
    // which a later start-up keeps.
    EXPECT_TRUE(XOpenSSLServer::IsReady());

    // Releasing frees it and gives the library back.
    XOpenSSLServer::ReleaseContext();
    EXPECT_FALSE(XOpenSSLServer::HasContext());
    EXPECT_FALSE(XOpenSSLServer::IsReady());
    // After the single library start above, one release brings the user count to zero.
    EXPECT_EQ(XOpenSSL::GetUserCount(), 0);
}

TEST_F(OpenSSLServerTest, HandshakeReadWriteAndClose) {
    StartTls();
    XOpenSSLServer tls;
    SOCKET s = INVALID_SOCKET;
    auto accepted = AcceptAsync(tls, s);
    TlsClient client(g_cert.certificateFile);
    ASSERT_TRUE(client.Connect(listener.Port()));
    ASSERT_TRUE(accepted.get());
    // PlainFallback stays false when a real TLS client completes the handshake, and the version
    // shows the server settled on TLS 1.2.
    EXPECT_FALSE(tls.PlainFallback);
    EXPECT_EQ(std::string(SSL_get_version(client.Ssl())), "TLSv1.2");

    // A read of everything available ends with -1 and the bytes in the queue.
    const std::string request(10000, 'r');
    ASSERT_TRUE(client.Write(request));
    CKQTQueue queue(1024);
    // Up to 500 rounds of a 100 ms wait; each Read takes what is available and returns -1 when no
    // more is waiting, and the queue, made with 1024, ends up holding all 10000 bytes.
    for (int i = 0; i < 500 && queue.GetLength() < static_cast<int>(request.size()); ++i) {
        bool readable = false;
        SelectSocket(s, true, false, 100, &readable, nullptr);
        EXPECT_EQ(tls.Read(queue), -1);
    }
    ASSERT_EQ(queue.GetLength(), static_cast<int>(request.size()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(queue.GetData()), queue.GetLength()), request);

    const std::string reply = "HTTP/1.1 200 OK\r\n\r\n";
    // Write returns the full count when every byte was sent.
    EXPECT_EQ(tls.Write(reinterpret_cast<const unsigned char*>(reply.data()), static_cast<int>(reply.size())),
              static_cast<int>(reply.size()));
    EXPECT_EQ(client.Read(reply.size()), reply);

    // The closing notice reaches the client; a second close does nothing.
    tls.Close();
    EXPECT_FALSE(tls.HasTlsObject());
    // The second Close finds no TLS object and does nothing.
    tls.Close();
    bool clean = false;
    // clean reports whether the client saw the server's close notice rather than a bare end of the
    // connection.
    client.Read(1, 2000, &clean);
    EXPECT_TRUE(clean);
    const unsigned char more[] = {'x'};
    // With the session gone, Write sends nothing and returns 0.
    EXPECT_EQ(tls.Write(more, 1), 0);
    closesocket(s);
}

TEST_F(OpenSSLServerTest, ReadReportsThePeersClosingNotice) {
    StartTls();
    XOpenSSLServer tls;
    SOCKET s = INVALID_SOCKET;
    auto accepted = AcceptAsync(tls, s);
    TlsClient client(g_cert.certificateFile);
    ASSERT_TRUE(client.Connect(listener.Port()));
    ASSERT_TRUE(accepted.get());
    ASSERT_TRUE(client.Write("last"));
    // Shutdown sends the client's close notice right after the four bytes.
    client.Shutdown();
    CKQTQueue queue(64);
    int result = -1;
    // Read keeps returning -1 while waiting; once the notice arrives it returns the bytes held, 4
    // for "last", which ends the loop.
    for (int i = 0; i < 50 && result == -1; ++i) {
        bool readable = false;
        SelectSocket(s, true, false, 100, &readable, nullptr);
        result = tls.Read(queue);
    }
    EXPECT_EQ(result, 4);
    EXPECT_EQ(queue.GetLength(), 4);
    tls.Close();
    closesocket(s);
}

// Writes from several threads while the manage thread reads: each message reaches
// the client whole and in one piece.
TEST_F(OpenSSLServerTest, WritesFromManyThreadsWhileReading) {
    StartTls();
    XOpenSSLServer tls;
    SOCKET s = INVALID_SOCKET;
    auto accepted = AcceptAsync(tls, s);
    TlsClient client(g_cert.certificateFile);
    ASSERT_TRUE(client.Connect(listener.Port()));
    ASSERT_TRUE(accepted.get());

    // 4 threads times 50 messages of 3000 bytes make 600000 bytes for the client to read, while
    // the client writes 200 times 100 = 20000 bytes of its own for the reader thread to drain.
    constexpr int kThreads = 4;
    constexpr int kMessages = 50;
    constexpr int kSize = 3000;
    std::atomic<bool> stop{false};
    std::atomic<int> readBytes{0};
    // The reader wakes at least every 20 ms, so it sees the stop flag soon after it is set.
    std::thread reader([&] {
        while (!stop) {
            bool readable = false;
            SelectSocket(s, true, false, 20, &readable, nullptr);
            CKQTQueue queue(1024);
            tls.Read(queue);
            readBytes += queue.GetLength();
        }
    });
    std::thread clientWriter([&] {
        // The client's writes arrive while the server threads write, so reads and writes on the
        // one server object overlap.
        for (int i = 0; i < 200; ++i) client.Write(std::string(100, 'c'));
    });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([&, t] {
            const std::string message(kSize, static_cast<char>('A' + t));
            for (int i = 0; i < kMessages; ++i) {
                // Any short write counts as a failure; every call must send its whole message.
                if (tls.Write(reinterpret_cast<const unsigned char*>(message.data()), kSize) != kSize) ++failures;
            }
        });
    }
    // Reads all 600000 bytes, with a 20000 ms limit, before the writers are joined.
    const std::string all = client.Read(static_cast<size_t>(kThreads) * kMessages * kSize, 20000);
    for (auto& w : writers) w.join();
    clientWriter.join();
    // Waits up to 2 s, 100 rounds of 20 ms, for the reader to see all 20000 client bytes before
    // stopping it.
    for (int i = 0; i < 100 && readBytes < 20000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    reader.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(readBytes.load(), 20000);
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads) * kMessages * kSize);
    // Each 3000-byte slice must hold a single letter; a message broken up by another thread's
    // write would mix two letters somewhere.
    for (size_t at = 0; at < all.size(); at += kSize) {
        ASSERT_EQ(all.substr(at, kSize), std::string(kSize, all[at])) << "message at " << at << " was split";
    }
    tls.Close();
    closesocket(s);
}

TEST_F(OpenSSLServerTest, PlainTextOnTheTlsPort) {
    StartTls();
    const std::string request = "GET /index.html HTTP/1.1\r\nHost: localhost\r\n\r\n";
    // FallbackMode 0 and 2 refuse plain text; only 1 serves it.
    for (const int fallback : {0, 2, 1}) {
        SCOPED_TRACE(fallback);
        XOpenSSLServer tls;
        // Set before the accept, since the handshake decides whether to fall back.
        tls.FallbackMode = fallback;
        SOCKET s = INVALID_SOCKET;
        auto accepted = AcceptAsync(tls, s);
        const int fd = loopback::ConnectTo(listener.Port());
        ASSERT_TRUE(loopback::SendAllFd(fd, request));
        const bool ok = accepted.get();
        if (fallback != 1) {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(tls.PlainFallback);
        } else {
            // Served as plain text: the bytes the TLS layer took come first, the rest
            // is still on the connection; the pending bytes are handed out once.
            EXPECT_TRUE(ok);
            EXPECT_TRUE(tls.PlainFallback);
            // The first GetPendingData returns the bytes the TLS layer already read; the second
            // returns nothing.
            const XStringA pending = tls.GetPendingData();
            std::string got(pending.GetBuffer(), pending.GetLength());
            EXPECT_FALSE(got.empty());
            EXPECT_TRUE(tls.GetPendingData().IsEmpty());
            char buffer[256];
            for (int i = 0; i < 50 && got.size() < request.size(); ++i) {
                bool readable = false;
                SelectSocket(s, true, false, 100, &readable, nullptr);
                // The rest of the request is read from the raw socket, since in fallback the
                // connection carries plain bytes.
                const int n = recv(s, buffer, sizeof buffer, 0);
                if (n > 0) got.append(buffer, n);
            }
            EXPECT_EQ(got, request);
        }
        tls.Close();
        ::close(fd);
        closesocket(s);
    }
    // The plain-text attempts log SSL_PROBLEM.
    EXPECT_NE(Log().find("SSL_PROBLEM"), std::string::npos);
}

TEST_F(OpenSSLServerTest, StalledClientsCannotHoldTheListenThread) {
    StartTls();
    // 1500 ms is the deadline for the whole handshake in both cases below.
    XOpenSSLServer::HandshakeDeadlineMs = 1500;
    {
        // Connects and says nothing: the first wait runs out.
        XOpenSSLServer tls;
        SOCKET s = INVALID_SOCKET;
        auto accepted = AcceptAsync(tls, s);
        const int fd = loopback::ConnectTo(listener.Port());
        // Nothing arrives, and the log names the wait as SERVER_NOT_RESPONDING.
        EXPECT_FALSE(accepted.get());
        EXPECT_NE(Log().find("SERVER_NOT_RESPONDING"), std::string::npos);
        ::close(fd);
        tls.Close();
        closesocket(s);
    }
    {
        // Trickles a hello one byte at a time, each within the step limit: the whole
        // handshake's deadline ends it.
        XOpenSSLServer tls;
        SOCKET s = INVALID_SOCKET;
        auto accepted = AcceptAsync(tls, s);
        const int fd = loopback::ConnectTo(listener.Port());
        std::atomic<bool> done{false};
        std::thread trickle([&] {
            const unsigned char hello[] = {0x16, 0x03, 0x01, 0x10, 0x00};  // a record header of 4096 bytes
            int i = 0;
            while (!done) {
                // After the five header bytes the thread sends filler bytes; at ten a second the
                // 4096 promised bytes would take about 410 s, far past the 1500 ms deadline, so
                // the deadline, not the record, ends the handshake.
                const unsigned char b = i < 5 ? hello[i] : 0x01;
                ::send(fd, &b, 1, MSG_NOSIGNAL);
                ++i;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        EXPECT_FALSE(accepted.get());
        // The trickle runs until the handshake has failed, then stops.
        done = true;
        trickle.join();
        ::close(fd);
        tls.Close();
        closesocket(s);
    }
}

// Versions through the openssl program: TLS 1.2 is served, everything else refused.
TEST_F(OpenSSLServerTest, OnlyTls12IsServedToTheOpensslClient) {
    StartTls();
    struct Row {
        const char* option;
        bool served;
    };
    // TLS 1.0, 1.1 and 1.3 are each refused; only TLS 1.2 completes.
    const Row rows[] = {{"-tls1", false}, {"-tls1_1", false}, {"-tls1_3", false}, {"-tls1_2", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option);
        XOpenSSLServer tls;
        SOCKET s = INVALID_SOCKET;
        auto accepted = AcceptAsync(tls, s);
        // The old versions are allowed on the client's side, so that the refusal is
        // the server's.
        const ProgramResult run = RunProgram(OpenSslProgram(),
                                             {"s_client", "-connect", "127.0.0.1:" + std::to_string(listener.Port()),
                                              row.option, "-cipher", "DEFAULT:@SECLEVEL=0", "-CAfile",
                                              g_cert.certificateFile, "-verify_return_error", "-servername",
                                              "localhost"},
                                             "", 20000);
        // s_client gets empty input and a 20000 ms limit; -verify_return_error makes it fail on a
        // bad certificate, so a served row also proves verification against the test certificate
        // for the name localhost.
        ASSERT_TRUE(run.started);
        const bool ok = accepted.get();
        EXPECT_EQ(ok, row.served) << run.output;
        if (row.served) {
            // A served run must report TLSv1.2 and a verification result of 0.
            EXPECT_NE(run.output.find("TLSv1.2"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("Verify return code: 0 (ok)"), std::string::npos) << run.output;
        } else {
            // A refused run must end s_client with a non-zero exit code.
            EXPECT_NE(run.exitCode, 0) << run.output;
        }
        tls.Close();
        closesocket(s);
    }
    // The refusals send an alert, which the information callback writes.
    EXPECT_NE(Log().find("write : fatal, [protocol version]"), std::string::npos) << Log();
}

}  // namespace
