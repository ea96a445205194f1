// The HTTP client against small loopback HTTP servers written here: the request it
// sends, answers parsed on the event thread, and attachments saved safely.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "foundation/Trace.h"
#include "foundation/XStringAList.h"
#include "net/CNetHelper.h"
#include "net/XHttpClient.h"
#include "net/XOpenSSLServer.h"
#include "net/tests/TlsLoopback.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/TestCertificate.h"

using loopback::PosixListener;

namespace {

// Records each hook call under a mutex and wakes any waiter. Answers are handled on the client's
// event thread, so tests read these fields only through WaitFor, never right after SendHttp.
class RecordingClient : public XHttpClient {
public:
    // Disconnects while this object's mutex and fields still exist, before the base destructor
    // runs.
    ~RecordingClient() override { DisconnectSocket(); }

    void HttpResponseReceived(XHttpResponse* response) override {
        std::lock_guard<std::mutex> lock(m_lock);
        ++responses;
        status = response->GetStatusCode();
        // The body is copied with its explicit length, so zero bytes inside it are kept.
        body = std::string(response->GetBody().GetBuffer(), response->GetBody().GetLength());
        m_changed.notify_all();
    }
    void FileDownloaded(XStringA* path) override {
        std::lock_guard<std::mutex> lock(m_lock);
        downloaded = path->c_str();
        ++finished;
        m_changed.notify_all();
    }
    void FileDownloadFailed(XStringA* fileName) override {
        std::lock_guard<std::mutex> lock(m_lock);
        failedName = fileName->c_str();
        ++finished;
        ++failed;
        m_changed.notify_all();
    }
    template <typename P>
    bool WaitFor(P predicate, int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_lock);
        // The predicate runs under m_lock, so it reads the counters without racing the hooks; the
        // result is false once the limit (10 s by default) passes.
        return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return predicate(); });
    }

    int responses = 0;
    int status = 0;
    std::string body;
    int finished = 0;
    int failed = 0;
    std::string downloaded;
    std::string failedName;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

std::string FileText(const std::string& path) {
    // Binary mode keeps the bytes exact; a missing file gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trace is reset and reopened so that Log() shows only this test's lines; the
        // downloads folder must exist because attachments are saved there.
        TraceRegistry::DeleteInstance();
        TraceOpen(1, TRACE_MAIN_MODULE, "App", "", false);
        std::filesystem::create_directory(program.Path("downloads"));
    }
    void TearDown() override { TraceRegistry::DeleteInstance(); }
    std::string Log() const { return program.ReadLogs(); }

    // Points the client at the listener, as the pass-through mode does.
    void Target(XHttpClient& client, int port) {
        // Sets the address to connect to and sends downloads into the temporary folder; the Host
        // header is set apart from this, from the URL's host part.
        client.SetHost("127.0.0.1");
        client.SetAddress("127.0.0.1");
        client.SetPort(port);
        client.SetDownloadFolder(program.Path("downloads").c_str());
    }

    // Sends one request; the peer reads it and answers with the parts given, pausing
    // between them.
    std::string Exchange(RecordingClient& client, const XStringA& method, const XStringA& url,
                         const XStringA& body, const std::vector<std::string>& answer, bool closeAfter = true) {
        // Each exchange gets a fresh listener on a free port. The peer thread accepts one
        // connection, reads one whole request and sends the answer parts 100 ms apart, so they
        // reach the client as separate reads. It then closes the connection or hands the
        // descriptor to lingering, for the test to close.
        PosixListener listener;
        Target(client, listener.Port());
        std::string request;
        std::thread peer([&] {
            const int fd = listener.Accept();
            if (fd < 0) return;
            // Stops once the header block, the Content-Length body and the trailing CR LF have
            // come, so request holds exactly one request.
            request = loopback::ReadHttpRequest(fd);
            for (const std::string& part : answer) {
                loopback::SendAllFd(fd, part);
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            if (closeAfter) ::close(fd);
            else lingering = fd;
        });
        // The request is returned only after join, so it is never read while the peer thread still
        // writes it.
        client.SendHttp(method, url, body);
        peer.join();
        return request;
    }

    TempProgramFolder program;
    int lingering = -1;
};

TEST_F(HttpClientTest, ComposesTheRequestAsSpecified) {
    RecordingClient client;
    // The defaults before any URL is parsed: port 80 and path "/".
    EXPECT_EQ(client.GetPort(), 80);
    EXPECT_EQ(client.GetPath(), "/");
    const std::string request = Exchange(client, "POST", "/print/label?x=1", "data=hello+world", {});

    // Host is empty because SendHttp got a path without a host part. Origin appears only when the
    // machine has a non-loopback address, and then it is the first one listed. Content-Length 16
    // counts "data=hello+world" (4 + 1 + 5 + 1 + 5); the CR LF after the body is not counted.
    std::string expected = "POST /print/label?x=1 HTTP/1.1\r\n"
                           "Host: \r\n"
                           "Connection: keep-alive\r\n"
                           "User-Agent: QUENTAR-HttpClient (Windows)\r\n";
    const XStringAList addresses = CNetHelper::GetLocalIpAddressList();
    if (addresses.GetCount() > 0) expected += std::string("Origin: ") + addresses.GetAt(0).c_str() + "\r\n";
    expected += "Accept-Encoding: gzip, deflate, br\r\n"
                "Accept-Language: ko-KR,ko;q=0.9,en-US;q=0.8,en;q=0.7\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Content-Length: 16\r\n"
                "\r\n"
                "data=hello+world\r\n";
    EXPECT_EQ(request, expected);
}

TEST_F(HttpClientTest, EmptyBodyAndOwnUserAgent) {
    RecordingClient client;
    // An empty origin drops the Origin header entirely.
    client.SetUserAgent("Tester/1");
    client.SetOrigin("");
    const std::string request = Exchange(client, "GET", "/status", "", {});
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /status HTTP/1.1");
    EXPECT_NE(request.find("\r\nUser-Agent: Tester/1\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Origin"), std::string::npos);
    EXPECT_EQ(request.find("Content-Length"), std::string::npos);
    EXPECT_NE(request.find("Content-Type: application/x-www-form-urlencoded\r\n\r\n"), std::string::npos);
    // With an empty body there is no Content-Length, the Content-Type is still sent, and nothing
    // follows the blank line.
    EXPECT_EQ(request.size(), request.find("\r\n\r\n") + 4);  // nothing after the header block
}

TEST_F(HttpClientTest, TheUrlsHostPartOnlyFillsTheHostHeader) {
    RecordingClient client;
    XHttpRequest request;
    // MakeRequest only builds the request. The URL's host and port end up in the Host header,
    // while the connection port stays 80.
    client.MakeRequest(request, "GET", "http://printer.local:8080/status");
    const XStringA text = request.Compose();
    const std::string composed(text.GetBuffer(), text.GetLength());
    EXPECT_EQ(composed.substr(0, composed.find("\r\n")), "GET /status HTTP/1.1");
    EXPECT_NE(composed.find("\r\nHost: printer.local:8080\r\n"), std::string::npos);
    EXPECT_EQ(client.GetPort(), 80);
}

TEST_F(HttpClientTest, LineBreaksInTheRequestLineAreRefused) {
    PosixListener listener;
    RecordingClient client;
    Target(client, listener.Port());
    // A URL with CR LF would smuggle a second request; the client refuses it before connecting, so
    // Accept times out after 300 ms.
    client.SendHttp("GET", "/a HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET /b", "");
    EXPECT_LT(listener.Accept(300), 0);  // nothing was even connected
    EXPECT_NE(Log().find("invalid request line"), std::string::npos);
}

TEST_F(HttpClientTest, ParseUrl) {
    struct Row {
        const char* url;
        int port;
        int tlsType;
        const char* host;
        const char* path;
    };
    // http and ws give port 80; https and wss give port 443, TLS type 6 and an SSL context. A port
    // written in the host ("printer:8080") stays in the host text. Without a scheme, the host is
    // empty and both the port and the TLS setting are left alone.
    const Row rows[] = {
        {"http://printer:8080/status", 80, 0, "printer:8080", "/status"},
        {"ws://10.1.2.3/socket", 80, 0, "10.1.2.3", "/socket"},
        {"https://secure.example/a/b?c=d", 443, 6, "secure.example", "/a/b?c=d"},
        {"wss://secure.example/ws", 443, 6, "secure.example", "/ws"},
        {"http://only-host", 80, 0, "only-host", "/"},  // the path keeps its value
        {"/plain/path", 55, 0, "", "/plain/path"},       // no scheme: port and TLS stay
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        RecordingClient client;
        // The preset 55 shows which rows override the port.
        client.SetPort(55);
        client.ParseUrl(row.url);
        EXPECT_EQ(client.GetPort(), row.port);
        EXPECT_EQ(client.GetTlsType(), row.tlsType);
        EXPECT_EQ(client.IsSSLContextMade(), row.tlsType != 0);
        EXPECT_EQ(client.GetUrlHost(), row.host);
        EXPECT_EQ(client.GetPath(), row.path);
    }
    // TLS once switched on stays on for a later plain URL; the port follows the scheme.
    RecordingClient client;
    // After an https URL, a later http URL resets the port to 80 but leaves TLS type 6 on.
    client.ParseUrl("https://a/x");
    client.ParseUrl("http://b/y");
    EXPECT_EQ(client.GetTlsType(), 6);
    EXPECT_EQ(client.GetPort(), 80);
}

TEST_F(HttpClientTest, AnswersReachTheHook) {
    {
        RecordingClient client;
        Exchange(client, "GET", "/", "", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"});
        ASSERT_TRUE(client.WaitFor([&] { return client.responses == 1; }));
        EXPECT_EQ(client.status, 200);
        EXPECT_EQ(client.body, "hello");
    }
    {
        // An answer that arrives in pieces is parsed once it is whole.
        RecordingClient client;
        // The answer is split inside the status line and inside the body. The connection stays
        // open, so the client must finish on Content-Length rather than on close; lingering is
        // closed afterwards.
        Exchange(client, "GET", "/", "",
                 {"HTTP/1.1 404 Not", " Found\r\nContent-Length: 10\r\n\r\n01234", "56789"}, false);
        ASSERT_TRUE(client.WaitFor([&] { return client.responses == 1; }));
        EXPECT_EQ(client.status, 404);
        EXPECT_EQ(client.body, "0123456789");
        ::close(lingering);
    }
    {
        // Not an answer at all.
        RecordingClient client;
        Exchange(client, "GET", "/", "", {"garbage\r\n\r\n"});
        // Nothing reaches the hook here, so the wait is on the log line instead.
        ASSERT_TRUE(client.WaitFor([&] { return Log().find("Invalid Response") != std::string::npos; }, 5));
        EXPECT_EQ(client.responses, 0);
    }
}

TEST_F(HttpClientTest, ConnectFailureSendsNothing) {
    RecordingClient client;
    // UnusedPort gives a port that was just closed, so connect is refused; the log names both the
    // failure and the target address.
    Target(client, loopback::UnusedPort());
    client.SendHttp("GET", "/", "");
    EXPECT_NE(Log().find("connect fail"), std::string::npos);
    EXPECT_NE(Log().find("-Connect=127.0.0.1, "), std::string::npos);
    EXPECT_EQ(client.responses, 0);
}

// The file name is inserted verbatim, quotes and path parts included, so tests can offer hostile
// names.
std::string AttachmentHeader(const std::string& fileName, size_t length) {
    return "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=" + fileName +
           "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

TEST_F(HttpClientTest, AttachmentIsSavedWholeUnderItsBaseName) {
    RecordingClient client;
    // The bytes i * 7 wrap modulo 256 and include zero bytes, so any write that treated the data
    // as text would cut it short.
    std::string content(100000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    // The first bytes come with the header, the rest later.
    Exchange(client, "GET", "/file", "",
             {AttachmentHeader("\"../../outside.bin\"", content.size()) + content.substr(0, 1000),
              content.substr(1000, 50000), content.substr(51000)});
    ASSERT_TRUE(client.WaitFor([&] { return client.finished == 1; }));
    EXPECT_EQ(client.failed, 0);
    // "../../outside.bin" is cut to its base name inside downloads; neither the program folder nor
    // its parent gets a copy.
    const std::string path = program.Path("downloads/outside.bin");
    EXPECT_EQ(client.downloaded, path);
    EXPECT_TRUE(FileText(path) == content);
    EXPECT_FALSE(std::filesystem::exists(program.Path("outside.bin")));
    EXPECT_FALSE(std::filesystem::exists(program.Path("../outside.bin")));
}

TEST_F(HttpClientTest, AnExistingFileIsNeverOverwritten) {
    // report.pdf and "report (1).pdf" exist, and "report (1) (1).pdf" is a dangling link to
    // victim. The expected name shows " (1)" being added to the stem until an unused name is
    // found, and victim must never be created.
    program.WriteFile("downloads/report.pdf", "old report");
    program.WriteFile("downloads/report (1).pdf", "older copy");
    // A link where the name would go must not be followed either.
    std::filesystem::create_symlink(program.Path("victim"), program.Path("downloads/report (1) (1).pdf"));
    RecordingClient client;
    Exchange(client, "GET", "/", "", {AttachmentHeader("report.pdf", 3) + "new"});
    ASSERT_TRUE(client.WaitFor([&] { return client.finished == 1; }));
    EXPECT_EQ(client.failed, 0);
    EXPECT_EQ(program.ReadFile("downloads/report.pdf"), "old report");
    EXPECT_EQ(program.ReadFile("downloads/report (1).pdf"), "older copy");
    EXPECT_FALSE(std::filesystem::exists(program.Path("victim")));
    EXPECT_EQ(client.downloaded, program.Path("downloads/report (1) (1) (1).pdf"));
    EXPECT_EQ(FileText(client.downloaded), "new");
}

TEST_F(HttpClientTest, IncompleteRefusedAndOversizedAttachments) {
    {
        // The peer closes early: what came stays, the hook reports the failure.
        RecordingClient client;
        // The header promises 100 bytes, but only 9 come before the close; those 9 bytes stay on
        // disk and FileDownloadFailed receives the offered name.
        Exchange(client, "GET", "/", "", {AttachmentHeader("part.txt", 100) + "only this"});
        ASSERT_TRUE(client.WaitFor([&] { return client.finished == 1; }));
        EXPECT_EQ(client.failed, 1);
        EXPECT_EQ(client.failedName, "part.txt");
        EXPECT_EQ(program.ReadFile("downloads/part.txt"), "only this");
    }
    {
        // Names that leave nothing to save under.
        for (const char* name : {"..", "\"..\"", "dir/", "a\\..", "\x01\x02"}) {
            SCOPED_TRACE(name);
            RecordingClient client;
            Exchange(client, "GET", "/", "", {AttachmentHeader(name, 2) + "xx"});
            ASSERT_TRUE(client.WaitFor([&] { return client.finished == 1; }));
            EXPECT_EQ(client.failed, 1);
        }
        EXPECT_TRUE(std::filesystem::is_empty(program.Path("downloads")) ||
                    std::filesystem::exists(program.Path("downloads/part.txt")));
    }
    {
        // Larger than the cap: refused before any file is made.
        RecordingClient client;
        // A declared length of 100 MiB is above the client's cap, so the failure is reported and
        // no file is created.
        Exchange(client, "GET", "/", "", {AttachmentHeader("huge.bin", 100u * 1024 * 1024) + "abc"});
        ASSERT_TRUE(client.WaitFor([&] { return client.finished == 1; }));
        EXPECT_EQ(client.failed, 1);
        EXPECT_FALSE(std::filesystem::exists(program.Path("downloads/huge.bin")));
    }
}

TEST_F(HttpClientTest, SanitizeFileName) {
    struct Row {
        const char* offered;
        const char* saved;
    };
    // Quotes are stripped and both kinds of slash cut the name to its last part; CR, LF and tab
    // are removed. ".", "..", any name containing "..", a trailing separator, an empty name, or
    // one made only of control characters all give an empty result.
    const Row rows[] = {
        {"report.pdf", "report.pdf"},
        {"\"quoted name.txt\"", "quoted name.txt"},
        {"C:\\Users\\x\\label.zpl", "label.zpl"},
        {"/etc/passwd", "passwd"},
        {"../../../etc/cron.d/job", "job"},
        {"with\r\nbreak.txt", "withbreak.txt"},
        {"tab\there", "tabhere"},
        {"..", ""},
        {".", ""},
        {"a..b", ""},
        {"folder/", ""},
        {"", ""},
        {"\x7f", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offered);
        EXPECT_EQ(XHttpClient::SanitizeFileName(row.offered), row.saved);
    }
}

// One certificate for the whole suite, made once in a mkdtemp folder and removed after the last
// test.
std::string g_certFolder;
TestCertificate g_cert;

class HttpsClientTest : public HttpClientTest {
protected:
    static void SetUpTestSuite() {
        // mkdtemp replaces the XXXXXX in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/vorel_https_XXXXXX";
        g_certFolder = mkdtemp(pattern);
        std::string error;
        ASSERT_TRUE(MakeTestCertificate(g_certFolder, g_cert, &error)) << error;
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(g_certFolder); }
};

TEST_F(HttpsClientTest, HttpsRequestToOurTlsServer) {
    XOpenSSL::StartUp();
    // The server context is loaded with the test certificate and key before any connection, and it
    // is released at the end of the test.
    XOpenSSLServer::StartUp(g_cert.certificateFile.c_str(), g_cert.keyFile.c_str());
    loopback::PlatformListener listener;
    XOpenSSLServer server;
    SOCKET accepted = INVALID_SOCKET;
    std::string request;
    std::thread peer([&] {
        accepted = listener.Accept();
        // If Accepted fails, the peer returns without reading, and the empty request makes the
        // first-line check fail.
        if (!server.Accepted(accepted)) return;
        CKQTQueue queue(1024);
        // Up to 50 rounds, each waiting at most 100 ms, until the end of the header block is seen;
        // the queue is reset each round so that only new bytes are appended.
        for (int i = 0; i < 50 && request.find("\r\n\r\n") == std::string::npos; ++i) {
            bool readable = false;
            SelectSocket(accepted, true, false, 100, &readable, nullptr);
            queue.Reset(1024);
            server.Read(queue);
            request.append(reinterpret_cast<const char*>(queue.GetData()), queue.GetLength());
        }
        const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
        server.Write(reinterpret_cast<const unsigned char*>(answer.data()), static_cast<int>(answer.size()));
    });
    RecordingClient client;
    client.SetHost("localhost");
    client.SetPort(listener.Port());
    // SendHttp gets only a path here, so the TLS type, the context and the trusted test
    // certificate are all set beforehand.
    client.SetTlsType(6);
    client.CreateSSLContext(6);
    ASSERT_TRUE(client.AddTrustedCertificates(g_cert.certificateFile.c_str()));
    // TLS prepared by the caller; a plain path keeps the socket's own port.
    client.SendHttp("GET", "/secure", "");
    peer.join();
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /secure HTTP/1.1");
    ASSERT_TRUE(client.WaitFor([&] { return client.responses == 1; }));
    EXPECT_EQ(client.body, "ok");
    // Cleanup goes client first, then the server session and its socket, and the shared server
    // context last.
    client.DisconnectSocket();
    server.Close();
    closesocket(accepted);
    XOpenSSLServer::ReleaseContext();
}

}  // namespace
