/*
 * Runs the HTTP and WebSocket server held by the service singleton on a free local port, sends it
 * raw request text and compares whole replies with the Date header masked. Message boxes go to a
 * presenter that records their text and answers No or OK, so certificate and elevation prompts can
 * be checked without a screen. The tests cover routing, request assembly and limits, logging,
 * ini-named printers, pass-through, TLS start and stop, elevated restart, print jobs with deferred
 * status polls on a fake receipt printer, and device-search paths. TearDown stops the server each
 * time, because the singleton outlives the test.
 */
#include "server/CPelorinDualServer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "net/tests/TlsLoopback.h"
#include "platform/Elevation.h"
#include "platform/MessageBox.h"
#include "server/CPelorinSDKService.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/TestCertificate.h"

namespace {

// The server lives inside a process-wide singleton, so every test reaches the same instance and
// must leave it stopped.
CPelorinDualServer& Server() { return XSingleton<CPelorinSDKService>::GetInstance()->GetServer(); }

// The Date header changes from reply to reply.
std::string WithoutDate(const std::string& reply)
{
    // Replaces each Date value, up to its CR, with "*" so that replies compare byte for byte.
    return std::regex_replace(reply, std::regex("Date: [^\r]*\r\n"), "Date: *\r\n");
}

std::string ImmediateReply(const std::string& status, const std::string& body = "")
{
    // An immediate reply is the status line, then fixed headers with Date masked, then a blank
    // line. A body follows, with a trailing CR LF, only when it is not empty. For example,
    // ImmediateReply("404 Not Found") ends right after the blank line.
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\nServer: Pelorin SDK/2.0\r\nDate: *\r\n\r\n" +
           (body.empty() ? "" : body + "\r\n");
}

std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

std::string Post(const std::string& path, const std::string& body)
{
    // Content-Length is the body's byte count, so the server reads exactly that much body.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

struct Answers {
    std::vector<std::string> texts;
    // Records the prompt text and returns whatever answer the caller chose. The flags play no part
    // here.
    int Show(const std::string& text, UINT flags, int answer)
    {
        texts.push_back(text);
        (void)flags;
        return answer;
    }
};

class DualServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::make_unique<TempProgramFolder>();
        TraceOpen(2, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
        // Yes/No questions get No and every other box gets OK, so no test ever agrees to an
        // elevated restart.
        platform::SetMessageBoxPresenter([this](const std::string& text, const std::string&, UINT flags) {
            return answers.Show(text, flags, (flags & MB_YESNO) ? IDNO : IDOK);
        });
        // Each test takes a port that was free when it started.
        port = FreeTcpPort();
    }
    void TearDown() override
    {
        // Stopped first, so no server thread is still serving while the presenter, the log and the
        // folder are torn down.
        Server().StopServer();
        platform::SetMessageBoxPresenter(nullptr);
        TraceClose(TRACE_MAIN_MODULE);
        folder.reset();
    }
    void Start(bool useCertificate = false)
    {
        // The arguments are the port, whether to use TLS, pass-through off, an empty pass-through
        // host and 18080 as the pass-through port.
        ASSERT_TRUE(Server().StartServer(port, useCertificate, false, "", 18080));
    }
    std::string Exchange(const std::string& request, int timeoutMs = 3000)
    {
        // One connection and one request, read until the server closes, with the Date masked.
        return WithoutDate(HttpTestClient::Exchange(port, request, timeoutMs));
    }
    // A certificate and key in the program folder's "certificate" folder.
    void InstallCertificate()
    {
        ::mkdir(folder->Path("certificate").c_str(), 0700);
        std::string error;
        // The files get the base name "private", the same names the broken-certificate test writes
        // by hand.
        ASSERT_TRUE(MakeTestCertificate(folder->Path("certificate"), certificate, &error, "private")) << error;
    }

    std::unique_ptr<TempProgramFolder> folder;
    Answers answers;
    TestCertificate certificate;
    int port = 0;
};

// ---- URL grammar, methods, fixed replies ---------------------------------------------

TEST_F(DualServer, RootSegmentsMethodsAndEmptyRestsGiveTheirStatus)
{
    Start();
    struct Case {
        std::string request;
        std::string status;
    };
    // A root segment alone, or with an empty rest, gives 500. An unknown root, a root in the wrong
    // case or an unknown printer gives 404. PUT and DELETE get 500.
    const std::vector<Case> cases = {
        {Get("/PelorinSDK"), "500 Internal Server Error"},
        {Get("/PelorinSDK/"), "500 Internal Server Error"},
        {Post("/tamrik/", "{}"), "500 Internal Server Error"},
        {Get("/pelorinsdk/list"), "404 Not Found"},  // root segments are case-sensitive
        {Get("/Nowhere/list"), "404 Not Found"},
        {Get("/"), "404 Not Found"},
        {Get("/VorelServer/NoSuchPrinter"), "404 Not Found"},
        {Get("/VorelBrowser/NoSuchPrinter/ABCDEFGH"), "404 Not Found"},
        {Post("/PelorinSDK/NoSuchPrinter", "{}"), "404 Not Found"},
        {Post("/PelorinSDK/NoSuchPrinter.kqt/checkStatus", "{}"), "404 Not Found"},
        {"PUT /PelorinSDK/x HTTP/1.1\r\nHost: a\r\n\r\n", "500 Internal Server Error"},
        {"DELETE /PelorinSDK/x HTTP/1.1\r\nHost: a\r\n\r\n", "500 Internal Server Error"},
        // A first line with no known method is taken as a status line: no path.
        {"BREW /PelorinSDK/ HTTP/1.1\r\nHost: a\r\n\r\n", "404 Not Found"},
    };
    // Every request goes on its own connection and must get exactly the bodyless immediate reply.
    for (const Case& c : cases) EXPECT_EQ(Exchange(c.request), ImmediateReply(c.status)) << c.request;

    // The unknown root and the unsupported method are both logged with their text.
    const std::string logs = folder->ReadLogs();
    EXPECT_NE(logs.find("invalid url:/Nowhere/list"), std::string::npos);
    EXPECT_NE(logs.find("not support method : PUT"), std::string::npos);
}

TEST_F(DualServer, HomePageAndPrinterListAnswer200)
{
    Start();
    // "/root//" gives the home page for both root segments, while a single trailing slash gave 500
    // above.
    const std::string home =
        "<html><h1>QUENTAR Pelorin SDK</h1>\n<p><a href=\"https://www.quentar.example/\">Visit Quentar "
        "homepage</a></html>\n";
    EXPECT_EQ(Exchange(Get("/PelorinSDK//")), ImmediateReply("200 OK", home));
    EXPECT_EQ(Exchange(Get("/tamrik//")), ImmediateReply("200 OK", home));

    // Text after "list" is ignored. Only the status line and content type are checked, because the
    // list depends on the registered devices.
    const std::string list = Exchange(Get("/tamrik/list/extra"));
    EXPECT_EQ(list.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << list;
}

TEST_F(DualServer, PreflightAnswers204OnAnyPath)
{
    Start();
    // The preflight reply has no Content-Type and no body. It names the allowed methods and header
    // and allows private-network access.
    const std::string want =
        "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nServer: Pelorin SDK/2.0\r\nDate: *\r\n"
        "Access-Control-Allow-Methods: POST,GET,OPTIONS\r\nAccess-Control-Allow-Private-Network: true\r\n"
        "Access-Control-Allow-Headers: Content-Type\r\n\r\n";
    // With an Origin header or without one, and on any path, the same 204 comes back.
    EXPECT_EQ(Exchange("OPTIONS /PelorinSDK/Printer1 HTTP/1.1\r\nHost: a\r\nOrigin: http://x\r\n\r\n"), want);
    EXPECT_EQ(Exchange("OPTIONS /anything/else HTTP/1.1\r\nHost: a\r\n\r\n"), want);
}

TEST_F(DualServer, RequestsThatNeverCompleteAreClosedWithoutReply)
{
    Start();
    // HEAD and TRACE get no answer. A body shorter than its Content-Length and a header with no
    // blank line keep waiting for bytes. A HEAD followed by 70 KiB with no end is dropped.
    const std::vector<std::string> requests = {
        "HEAD /PelorinSDK/ HTTP/1.1\r\nHost: a\r\n\r\n",
        "TRACE /PelorinSDK/ HTTP/1.1\r\nHost: a\r\n\r\n",
        "POST /PelorinSDK/x HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc",  // body never whole
        "GET /PelorinSDK/ HTTP/1.1\r\nHost: a\r\n",                                  // header never ends
        "HEAD /PelorinSDK/ HTTP/1.1\r\nHost: a\r\n\r\n" + std::string(70 * 1024, 'b'),   // not held without end
    };
    // All at once: successive connections go to different session managers, so the
    // waits run side by side.
    std::vector<std::unique_ptr<HttpTestClient>> clients;
    // Every connection is opened and sent before any is read. The server's waits then overlap, and
    // one 5 s read bound covers each.
    for (const std::string& request : requests) {
        clients.push_back(std::make_unique<HttpTestClient>());
        ASSERT_TRUE(clients.back()->Connect(port));
        ASSERT_TRUE(clients.back()->Send(request));
    }
    for (size_t i = 0; i < clients.size(); ++i) {
        bool closed = false;
        // Each connection must close with no bytes at all. closed tells a real close apart from
        // the read bound running out.
        EXPECT_EQ(clients[i]->ReadUntilClose(5000, &closed), "") << requests[i];
        EXPECT_TRUE(closed) << requests[i];
    }
    // The short body is logged with its declared length and the count of bytes read so far.
    EXPECT_NE(folder->ReadLogs().find("Invalid Request. Content-Length : 10, readBytes : "), std::string::npos);
}

TEST_F(DualServer, RefusedRequestsAreAnsweredAndClosed)
{
    Start();
    // 16777217 is one byte past 16 MiB. It is refused with 413 from the header alone, before any
    // body arrives.
    const std::string tooLargeBody = "POST /PelorinSDK/x HTTP/1.1\r\nHost: a\r\nContent-Length: 16777217\r\n\r\n";
    // A 70 KiB header line gives 400. A control byte in the path and an upgrade with WebSocket
    // version 8 also give 400.
    std::string longHeader = "GET /PelorinSDK/ HTTP/1.1\r\nX-Long: " + std::string(70 * 1024, 'a') + "\r\n\r\n";
    const std::string controlByte = "GET /Pelorin\x01SDK/ HTTP/1.1\r\nHost: a\r\n\r\n";
    const std::string badUpgrade =
        "GET /PelorinSDK/x HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n";
    EXPECT_EQ(Exchange(tooLargeBody), ImmediateReply("413 Payload Too Large"));
    EXPECT_EQ(Exchange(longHeader), ImmediateReply("400 Bad Request"));
    EXPECT_EQ(Exchange(controlByte), ImmediateReply("400 Bad Request"));
    EXPECT_EQ(Exchange(badUpgrade), ImmediateReply("400 Bad Request"));
    // An upgrade without a key cannot be answered.
    EXPECT_EQ(Exchange("GET /PelorinSDK/x HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\n\r\n"),
              ImmediateReply("400 Bad Request"));
}

TEST_F(DualServer, RequestSplitOverSeveralReadsIsAssembled)
{
    Start();
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port));
    const std::string request = Post("/PelorinSDK/NoSuchPrinter/devices", "label");
    // The request goes in three slices. No reply may come before the last slice completes the
    // body, and then the unknown printer gives 404.
    ASSERT_TRUE(client.Send(request.substr(0, 20)));
    EXPECT_EQ(client.ReadFor(150), "");
    ASSERT_TRUE(client.Send(request.substr(20, 40)));
    EXPECT_EQ(client.ReadFor(150), "");
    ASSERT_TRUE(client.Send(request.substr(60)));
    EXPECT_EQ(WithoutDate(client.ReadUntilClose(3000)), ImmediateReply("404 Not Found"));
}

TEST_F(DualServer, RequestInManyPiecesWithPausesIsAssembled)
{
    Start();
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port));
    const std::string body(3000, 'w');  // not a list word: label printers
    const std::string request = Post("/PelorinSDK/devices", body);
    // block is the header's length. The cuts split the header in several places, land one byte on
    // either side of the header/body boundary and split the body.
    const size_t block = request.size() - body.size();
    // The header in pieces, then the body in pieces; together the pauses are longer
    // than the time a request may take, but none is longer than the pause allowed
    // after a received byte.
    std::vector<size_t> cuts = {4, 17, 30, block - 3, block - 1, block, block + 1, block + 1000, block + 2999};
    size_t from = 0;
    for (size_t cut : cuts) {
        ASSERT_TRUE(client.Send(request.substr(from, cut - from)));
        from = cut;
        // Nine cuts of 250 ms make about 2.25 s of pauses in all. Each pause stays far below the
        // one-second stop after which a request is dropped.
        EXPECT_EQ(client.ReadFor(250), "") << "answered before the end, at " << cut;
    }
    ASSERT_TRUE(client.Send(request.substr(from)));
    const std::string reply = WithoutDate(client.ReadUntilClose(5000));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << reply;
    // No request is left pending once the answer has come.
    EXPECT_EQ(Server().GetPendingRequestCount(), 0);
}

TEST_F(DualServer, ExpectContinueIsAnsweredBeforeTheBody)
{
    Start();
    struct Case {
        std::string contentLength;
        std::string first;   // what comes once the header is sent
        std::string reply;   // what comes after the body (when one is sent)
    };
    const std::string body = "{}";
    // With a small length, the server sends 100 Continue and then waits for the body. Past the
    // limit it sends 413 in place of the go-ahead and closes.
    const Case cases[] = {
        {"2", "HTTP/1.1 100 Continue\r\n\r\n", ImmediateReply("404 Not Found")},
        // Too large: the refusal instead of the go-ahead, and the connection closes.
        {"16777217", ImmediateReply("413 Payload Too Large"), ""},
    };
    for (const Case& c : cases) {
        HttpTestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send("POST /PelorinSDK/NoSuchPrinter HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                                "Content-Length: " + c.contentLength + "\r\n\r\n"));
        // An empty expected reply marks the refused case, where the 413 is all that is read before
        // the close.
        if (c.reply.empty()) {
            EXPECT_EQ(WithoutDate(client.ReadUntilClose(5000)), c.first);
            continue;
        }
        // The body goes only after the go-ahead, as a waiting client sends it.
        ASSERT_EQ(client.ReadUntil("\r\n\r\n", 5000), c.first);
        ASSERT_TRUE(client.Send(body));
        EXPECT_EQ(WithoutDate(client.ReadUntilClose(5000)), c.reply);
    }
}

TEST_F(DualServer, CurlWaitingForContinueGetsItsAnswer)
{
    // Skipped when curl is absent from its usual place, because the test runs that program
    // directly.
    if (::access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "curl is not installed";
    Start();
    folder->WriteFile("body.txt", std::string(4096, 'c'));
    // curl waits up to 20 s for the go-ahead; the server drops a request whose bytes
    // stop for a second, so only a sent 100 Continue lets this request be answered.
    // No proxy: the request goes to 127.0.0.1 and nowhere else.
    std::vector<std::string> args = {"/usr/bin/curl", "-sS", "--noproxy", "*", "--max-time", "30", "--expect100-timeout", "20",
                                     "-H", "Expect: 100-continue", "-o", "/dev/null", "-w", "%{http_code}",
                                     "--data-binary", "@" + folder->Path("body.txt"),
                                     "http://127.0.0.1:" + std::to_string(port) + "/PelorinSDK/devices"};
    std::vector<char*> argv;
    // argv points into the strings in args and ends with the null that execv requires.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    // O_CLOEXEC keeps the pipe out of programs this process starts. In the child, dup2 makes
    // copies on stdout and stderr that do not carry that flag, so curl inherits only those.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends its output to the pipe and becomes curl. _exit(127) runs only when execv
    // fails, and it skips the test process's exit handlers.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[256];
    // Reads until end of file. That comes once the child, the only holder of the write end after
    // the parent closed its copy, has exited.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) printed.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    // -w prints only the status code. A 200 therefore means the go-ahead came in time and the body
    // was answered.
    EXPECT_EQ(printed, "200");
}

// True when a byte queue grows by more than what is added to it: the session reads a
// batch into one, and growing by each 1460-byte read alone makes a 16 MiB batch
// cost minutes of copying.
bool ByteQueueGrowsGeometrically()
{
    // Starts at 1024 bytes and adds 1460 bytes four times, 5840 in all. If each add grew the queue
    // by exactly what it added, capacity would equal length.
    CKQTQueue queue(1024);
    for (int i = 0; i < 4; ++i) queue.Add(std::string(1460, 'q').data(), 1460);
    return queue.GetCapacity() > queue.GetLength();
}

TEST_F(DualServer, BodyOfSixteenMebibytesIsAnswered)
{
    // Skipped, not failed, where growth is linear, since the 16 MiB body would then take far too
    // long.
    if (!ByteQueueGrowsGeometrically()) GTEST_SKIP() << "the byte queue grows only by what each read adds";
    Start();
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port));
    // A body of exactly kMaxRequestBody bytes must still get 200. The 60 s read bound covers its
    // transfer.
    ASSERT_TRUE(client.Send(Post("/PelorinSDK/devices", std::string(XHttpRequest::kMaxRequestBody, 'b'))));
    const std::string reply = WithoutDate(client.ReadUntilClose(60000));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << reply.substr(0, 200);
}

TEST_F(DualServer, ListenPortOutsideTheTcpRangeIsRefused)
{
    // 0 and -1 lie below the TCP port range and 65536 above it. Each is refused without starting,
    // and 65536 is logged.
    for (int bad : {0, -1, 65536}) {
        EXPECT_FALSE(Server().StartServer(bad, false, false, "", 18080)) << bad;
        EXPECT_FALSE(Server().IsStarted()) << bad;
    }
    EXPECT_NE(folder->ReadLogs().find("invalid listen port : 65536"), std::string::npos);
}

TEST_F(DualServer, RequestTextReachesTheLogOnlyAtDebugLevelAndBounded)
{
    Start();
    // Over 600 filler bytes and a terminal escape sequence. At debug level the request line is
    // logged, but neither the long run nor the escape bytes may appear.
    const std::string secret = "SECRETBODY" + std::string(600, 'x') + "\x1b[2J";
    Exchange(Post("/PelorinSDK/NoSuchPrinter", secret));
    std::string logs = folder->ReadLogs();
    EXPECT_NE(logs.find("data : POST /PelorinSDK/NoSuchPrinter"), std::string::npos);
    EXPECT_EQ(logs.find(std::string(600, 'x')), std::string::npos);
    EXPECT_EQ(logs.find("\x1b[2J"), std::string::npos);

    // At information level the request text is not written at all.
    TraceClose(TRACE_MAIN_MODULE);
    // A new temporary folder takes the level-1 log, so the debug lines above are not in what is
    // read.
    TempProgramFolder quiet;
    TraceOpen(1, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
    Exchange(Post("/PelorinSDK/NoSuchPrinter", secret));
    logs = quiet.ReadLogs();
    // A Start line proves that the level-1 log is being written, so the missing request text is
    // not simply an empty file.
    EXPECT_NE(logs.find("Start "), std::string::npos);
    EXPECT_EQ(logs.find("SECRETBODY"), std::string::npos);
    EXPECT_EQ(logs.find("data : "), std::string::npos);
}

// ---- settings-file names on the URL --------------------------------------------------

TEST_F(DualServer, IniFileNamesAreRecognisedInAnyLetterCase)
{
    struct Case {
        const char* name;
        bool ini;
    };
    // Case is ignored, and ".ini" is found even before a further ".kqt". A name ending in ".in",
    // the bare word and an empty name are not ini names.
    const Case cases[] = {{"label1.ini", true}, {"LABEL1.INI", true}, {"a.Ini.kqt", true},
                          {"label1.in", false}, {"ini", false},      {"", false}};
    for (const Case& c : cases) EXPECT_EQ(CPelorinDualServer::IsIniFileName(c.name), c.ini) << c.name;
}

TEST_F(DualServer, PrinterNameFromIniReadsOnlyBareRegularFilesOfTheProgramFolder)
{
    // Each file sets PRTNAME in a CONFIG section. The subfolder, the folder named like an ini file
    // and the fifo show that only plain files directly in the program folder are read.
    folder->WriteFile("label1.ini", "[CONFIG]\nPRTNAME=Label1\n");
    folder->WriteFile("empty.ini", "[CONFIG]\nPRTNAME=\n");
    ::mkdir(folder->Path("sub").c_str(), 0700);
    folder->WriteFile("sub/inner.ini", "[CONFIG]\nPRTNAME=Inner\n");
    ::mkdir(folder->Path("dir.ini").c_str(), 0700);
    ASSERT_EQ(::mkfifo(folder->Path("fifo.ini").c_str(), 0600), 0);

    struct Case {
        const char* name;
        const char* printer;
    };
    // A name with a slash, a backslash or a parent step gives empty. So do an empty PRTNAME, a
    // missing file, a folder and a fifo.
    const Case cases[] = {
        {"label1.ini", "Label1"}, {"empty.ini", ""},   {"missing.ini", ""}, {"", ""},
        {"sub/inner.ini", ""},    {"../label1.ini", ""}, {"sub\\inner.ini", ""},
        {"dir.ini", ""},          {"fifo.ini", ""},     // a fifo would block a reader
    };
    for (const Case& c : cases)
        EXPECT_STREQ(CPelorinDualServer::GetPrinterNameFromIni(c.name).c_str(), c.printer) << c.name;
}

// ---- pass-through --------------------------------------------------------------------

TEST_F(DualServer, PassThroughForwardsRequestsButServesPreflightAndUpgradeLocally)
{
    loopback::PosixListener target;
    // Pass-through is on, forwarding to the port of the local listener.
    ASSERT_TRUE(Server().StartServer(port, false, true, "127.0.0.1", target.Port()));
    EXPECT_TRUE(Server().GetThruPassMode());

    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port));
    // The path holds percent escapes and a query. In the forwarded line %31 becomes 1, %20 stays
    // and the query is gone, and the Host header names the target.
    ASSERT_TRUE(client.Send(Post("/PelorinSDK/Printer%31%20A?x=1", "{\"id\":1}")));
    const int forwarded = target.Accept(3000);
    ASSERT_GE(forwarded, 0);
    const std::string request = loopback::ReadHttpRequest(forwarded, 3000);
    ::close(forwarded);
    EXPECT_EQ(request.rfind("POST /PelorinSDK/Printer1%20A HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("Host: 127.0.0.1:" + std::to_string(target.Port()) + "\r\n"), std::string::npos);
    EXPECT_NE(request.find("{\"id\":1}"), std::string::npos);
    // The client gets a fixed bodyless 200, not the target's reply. The target socket is closed
    // without answering.
    EXPECT_EQ(WithoutDate(client.ReadUntilClose(3000)), ImmediateReply("200 OK"));

    // Even a path outside the API is forwarded, and answered 200.
    EXPECT_EQ(Exchange(Get("/elsewhere")), ImmediateReply("200 OK"));
    const int second = target.Accept(3000);
    ASSERT_GE(second, 0);
    EXPECT_EQ(loopback::ReadHttpRequest(second, 3000).rfind("GET /elsewhere HTTP/1.1\r\n", 0), 0u);
    ::close(second);

    // Preflight and WebSocket upgrade are handled by this server itself, even in pass-through
    // mode.
    EXPECT_EQ(Exchange("OPTIONS /x HTTP/1.1\r\nHost: a\r\n\r\n").rfind("HTTP/1.1 204 No Content\r\n", 0), 0u);
    HttpTestClient ws;
    ASSERT_TRUE(ws.Connect(port));
    EXPECT_TRUE(ws.Upgrade("/PelorinSDK/Printer1"));
}

// ---- TLS, start and stop -------------------------------------------------------------

TEST_F(DualServer, CertificateInTheProgramFolderServesTlsFromTheFirstConnection)
{
    InstallCertificate();
    Start(true);
    // TlsMode reads 6 after a TLS start and 0 after a failed start or a stop, as the tests below
    // check. No message box is shown.
    EXPECT_EQ(Server().TlsMode.load(), 6);
    EXPECT_TRUE(answers.texts.empty());

    // The client trusts the test certificate's file, so the handshake succeeds only against the
    // installed certificate.
    loopback::TlsClient tls(certificate.certificateFile);
    ASSERT_TRUE(tls.Connect(port));
    ASSERT_TRUE(tls.Write(Get("/PelorinSDK//")));
    const std::string reply = WithoutDate(tls.Read(1 << 20, 3000));
    EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("Visit Quentar homepage"), std::string::npos);

    // A plain client on the TLS port gets no reply.
    bool closed = false;
    HttpTestClient plain;
    ASSERT_TRUE(plain.Connect(port));
    plain.Send(Get("/PelorinSDK//"));
    // The plain request is not a TLS handshake, so the server closes without writing any HTTP
    // text.
    const std::string answer = plain.ReadUntilClose(5000, &closed);
    EXPECT_EQ(answer.find("HTTP/1.1"), std::string::npos);
    EXPECT_TRUE(closed);
}

TEST_F(DualServer, MissingOrBrokenCertificateLeavesTheServerPlainAfterAMessage)
{
    // The same message appears for a missing folder and for unreadable files. In both cases the
    // server still starts and answers plain HTTP.
    const std::string message = "The certificate does not exist.\nPlease try reinstalling the Pelorin SDK.";
    Start(true);  // no certificate folder at all
    EXPECT_EQ(Server().TlsMode.load(), 0);
    ASSERT_EQ(answers.texts.size(), 1u);
    EXPECT_EQ(answers.texts[0], message);
    // The plain 500 shows that the server is listening without TLS.
    EXPECT_EQ(Exchange(Get("/PelorinSDK/")), ImmediateReply("500 Internal Server Error"));
    Server().StopServer();

    ::mkdir(folder->Path("certificate").c_str(), 0700);
    // The files have the expected names but invalid contents. The load failure is also logged.
    folder->WriteFile("certificate/private.crt", "not a certificate");
    folder->WriteFile("certificate/private.key", "not a key");
    Start(true);
    EXPECT_EQ(Server().TlsMode.load(), 0);
    ASSERT_EQ(answers.texts.size(), 2u);
    EXPECT_EQ(answers.texts[1], message);
    EXPECT_EQ(Exchange(Get("/PelorinSDK/")), ImmediateReply("500 Internal Server Error"));
    EXPECT_NE(folder->ReadLogs().find("cannot load the certificate or the private key"), std::string::npos);
}

TEST_F(DualServer, StopTwiceThenStartAgainServes)
{
    InstallCertificate();
    Start(true);
    Server().StopServer();
    // A second stop on a stopped server must do no harm. Afterwards no connection gets any bytes.
    Server().StopServer();
    EXPECT_EQ(Server().TlsMode.load(), 0);
    // Nothing listens any more, so the 500 ms exchange returns empty.
    EXPECT_EQ(HttpTestClient::Exchange(port, Get("/PelorinSDK/"), 500), "");

    // The settings dialog's restart: plain this time, on the same port.
    Start(false);
    EXPECT_EQ(Exchange(Get("/PelorinSDK/")), ImmediateReply("500 Internal Server Error"));
    Server().StopServer();
    // A TLS start on the same port after a plain run reloads the certificate, and a handshake
    // succeeds again.
    Start(true);
    loopback::TlsClient tls(certificate.certificateFile);
    ASSERT_TRUE(tls.Connect(port));
}

TEST_F(DualServer, PortInUseFailsToStart)
{
    // The listener already holds the port, so binding fails and the server reports that it is not
    // started.
    loopback::PosixListener taken;
    EXPECT_FALSE(Server().StartServer(taken.Port(), false, false, "", 18080));
    EXPECT_FALSE(Server().IsStarted());
}

// ---- restart with administrator rights ------------------------------------------------

TEST_F(DualServer, FailedElevatedRestartIsReportedAndTheProgramGoesOn)
{
    // A restart that cannot even begin (no elevation program) is reported; one that
    // begins ends this process, so it is not run here.
    folder->WriteFile("VorelServer", "#!/bin/sh\nexit 3\n");
    ::chmod(folder->Path("VorelServer").c_str(), 0700);
    struct Case {
        std::string elevator;
        std::string message;
    };
    // A nonexistent elevation program cannot start, so RestartAsAdmin shows exactly one message
    // and returns to the caller.
    const Case cases[] = {
        {folder->Path("no-such-program"), "Failed to restart as administrator."},
    };
    for (const Case& c : cases) {
        platform::SetElevationProgramOverride(c.elevator);
        answers.texts.clear();
        CPelorinDualServer::RestartAsAdmin();
        ASSERT_EQ(answers.texts.size(), 1u) << c.elevator;
        EXPECT_EQ(answers.texts[0], c.message);
    }
    // The override is reset so later code uses the normal elevation program.
    platform::SetElevationProgramOverride("");
}

// ---- printers -------------------------------------------------------------------------

// Waits (bounded) until the condition holds; true when it does.
template <class Pred>
bool WaitUntil(Pred pred, int timeoutMs)
{
    // Polls every 2 ms and checks the deadline only after the predicate fails, so a condition
    // already true returns at once, even with a 0 ms timeout.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The body that immediate errors carry. RequestID is 0 whatever the request said.
std::string ErrorBody(const std::string& result) { return "{\"RequestID\":0,\"Result\":\"" + result + "\"}"; }

std::string PrintRequest(int id, const std::string& text)
{
    // A print request with a single printText function. The text goes in unescaped, so callers
    // pass plain words that WaitForData can then find among the printer's bytes.
    return "{\"id\":" + std::to_string(id) + ",\"functions\":{\"func0\":{\"printText\":[\"" + text +
           "\",0,0,false,false,false,0,0]}}}";
}

// The body of a reply: what follows the header block, without the composer's CR LF.
std::string BodyOf(const std::string& reply)
{
    // Takes the text after the first blank line and removes the one trailing CR LF the composer
    // adds. A reply with no header end gives empty.
    const size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) return std::string();
    std::string body = reply.substr(end + 4);
    if (body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0) body.resize(body.size() - 2);
    return body;
}

std::string ResponseIdOf(const std::string& body)
{
    std::smatch m;
    // The response id is eight letters. Anything else gives an empty string, which the tests' size
    // checks catch.
    return std::regex_search(body, m, std::regex("\"ResponseID\":\"([A-Za-z]{8})\"")) ? m[1].str() : std::string();
}

// A receipt printer "Printer1" on a fake printer that names its model and reports the
// end of printing.
class DualServerPrinter : public DualServer {
protected:
    void SetUp() override
    {
        DualServer::SetUp();
        // The fake printer answers the model question and reports the end of printing, so jobs
        // finish with success.
        AnswerAsReceiptPrinter(printer);
        // Registered before the server starts, so the first request already finds Printer1.
        ASSERT_TRUE(Devices().AddDevice(("Printer1|2|VKM-G581|2|" + printer.Address()).c_str()));
        Start();
    }
    void TearDown() override
    {
        // Both names are removed, Other5 even in tests that never added it.
        Devices().RemoveDevice("Printer1");
        Devices().RemoveDevice("Other5");
        DualServer::TearDown();
    }
    static CDeviceManager& Devices() { return XSingleton<CPelorinSDKService>::GetInstance()->GetDeviceManager(); }

    FakePrinter printer;
};

TEST_F(DualServerPrinter, PrintRequestsAnswerReadyAndReachThePrinter)
{
    // label1.ini names Printer1, so the ini path reaches the same printer.
    folder->WriteFile("label1.ini", "[CONFIG]\nPRTNAME=Printer1\n");
    struct Case {
        std::string path;
        std::string text;
    };
    // The printer is reached by its plain name, by a .kqt name under another root and through an
    // ini file.
    const Case cases[] = {
        {"/PelorinSDK/Printer1", "PlainName"},
        {"/VorelServer/Printer1.kqt", "KqtName"},
        {"/tamrik/label1.ini", "IniName"},
    };
    int id = 1;
    for (const Case& c : cases) {
        const std::string reply = Exchange(Post(c.path, PrintRequest(id, c.text)));
        const std::string body = BodyOf(reply);
        EXPECT_EQ(WithoutDate(reply), ImmediateReply("200 OK", body)) << c.path;
        // The body is ready, with the request's id and a fresh eight-letter ResponseID. The
        // printed text must then reach the printer.
        EXPECT_EQ(body, "{\"RequestID\":" + std::to_string(id) + ",\"ResponseID\":\"" + ResponseIdOf(body) +
                            "\",\"Result\":\"ready\"}")
            << c.path;
        EXPECT_TRUE(printer.WaitForData(c.text, 5000)) << c.path;
        ++id;
    }
    // The self test is a label call: a receipt printer only queues it.
    const std::string selfTest = BodyOf(Exchange(Post("/PelorinSDK/Printer1/printselftest", "ignored")));
    EXPECT_NE(selfTest.find("\"Result\":\"ready\""), std::string::npos) << selfTest;
    // A file name that names no printer stays the name.
    EXPECT_EQ(Exchange(Post("/PelorinSDK/missing.ini", PrintRequest(9, "x"))), ImmediateReply("404 Not Found"));
}

TEST_F(DualServerPrinter, CheckStatusBodiesAreChecked)
{
    struct Case {
        std::string body;
        std::string status;
        std::string result;
    };
    // A body that is not JSON, or that lacks a non-empty ResponseID, gives 400 invalid json data.
    // A RequestID that is a string or missing gives 200 error json data. A well-formed but unknown
    // id gives not found match device.
    const Case cases[] = {
        {"not json", "400 Bad Request", "invalid json data"},
        {"{\"RequestID\":\"1\",\"ResponseID\":\"AbCdEfGh\"}", "200 OK", "error json data"},
        {"{\"ResponseID\":\"AbCdEfGh\"}", "200 OK", "error json data"},
        {"{\"RequestID\":1,\"ResponseID\":\"\"}", "400 Bad Request", "invalid json data"},
        {"{\"RequestID\":1}", "400 Bad Request", "invalid json data"},
        {"{\"RequestID\":1,\"ResponseID\":\"NotHeld1\"}", "200 OK", "not found match device"},
    };
    for (const Case& c : cases) {
        const std::string want = ImmediateReply(c.status, ErrorBody(c.result));
        EXPECT_EQ(Exchange(Post("/PelorinSDK/Printer1/checkStatus", c.body)), want) << c.body;
        // A .kqt suffix on both segments must give the same answers.
        EXPECT_EQ(Exchange(Post("/PelorinSDK/Printer1.kqt/checkStatus.kqt", c.body)), want) << c.body;
    }
}

TEST_F(DualServerPrinter, StatusPollsAreAnsweredWhenTheJobIsFinal)
{
    const std::string id = ResponseIdOf(BodyOf(Exchange(Post("/PelorinSDK/Printer1", PrintRequest(7, "Polled")))));
    ASSERT_EQ(id.size(), 8u);

    HttpTestClient poll;
    ASSERT_TRUE(poll.Connect(port));
    // The ResponseID is sent inside escaped quotes, while the answer carries the bare id, so the
    // quotes are stripped.
    ASSERT_TRUE(poll.Send(Post("/PelorinSDK/Printer1/checkStatus",
                               "{\"RequestID\":7,\"ResponseID\":\"\\\"" + id + "\\\"\",\"Timeout\":30}")));
    // The poll stays open until the job is final, is answered then and is closed.
    const std::string reply = WithoutDate(poll.ReadUntilClose(30000));
    // The deferred answer carries the standard headers but no Content-Type.
    EXPECT_EQ(reply, "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nServer: Pelorin SDK/2.0\r\nDate: *\r\n\r\n"
                     "{\"RequestID\":7,\"ResponseID\":\"" + id + "\",\"Result\":\"success\"}\r\n");
    // Answered once: the record is gone.
    EXPECT_EQ(BodyOf(Exchange(Post("/PelorinSDK/Printer1/checkStatus",
                                   "{\"RequestID\":7,\"ResponseID\":\"" + id + "\"}"))),
              ErrorBody("not found match device"));

    // The same poll by GET of the response id.
    const std::string second = ResponseIdOf(BodyOf(Exchange(Post("/PelorinSDK/Printer1", PrintRequest(8, "ByGet")))));
    // A GET of the printer path plus the id is the same poll. The 30 s bound leaves time for the
    // job to finish.
    const std::string got = WithoutDate(HttpTestClient::Exchange(port, Get("/PelorinSDK/Printer1/" + second), 30000));
    EXPECT_NE(got.find("\"ResponseID\":\"" + second + "\",\"Result\":\"success\""), std::string::npos) << got;
}

TEST_F(DualServerPrinter, PollOfARunningJobWaitsAndASecondPollIsRefused)
{
    // The printer never reports the end of printing: the job runs until its wait ends.
    printer.ClearRules();
    // Only the model question is answered, so the job never sees printing end.
    printer.AddRule(ReceiptNameQuery(), "_VKM-G581" + std::string(1, '\0'));
    const std::string id = ResponseIdOf(BodyOf(Exchange(Post("/PelorinSDK/Printer1", PrintRequest(3, "Slow")))));
    ASSERT_EQ(id.size(), 8u);
    ASSERT_TRUE(printer.WaitForData("Slow", 3000));

    HttpTestClient first;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(first.Send(Get("/PelorinSDK/Printer1/" + id)));
    // The GET poll is held with no answer while the job runs.
    EXPECT_EQ(first.ReadFor(200), "");
    // A second poll for the same id, while the first one waits, is refused with 404.
    EXPECT_EQ(Exchange(Post("/PelorinSDK/Printer1/checkStatus", "{\"RequestID\":3,\"ResponseID\":\"" + id + "\"}")),
              ImmediateReply("404 Not Found"));
    const std::string reply = first.ReadUntilClose(6000);
    // The held poll ends with a timeout answer.
    EXPECT_NE(reply.find("\"ResponseID\":\"" + id + "\",\"Result\":\"timeout\""), std::string::npos) << reply;
}

// A page whose poll connection dropped (a fetch that timed out) polls again for the
// same job: the closed poll waits no more, and the new poll gets the job's result,
// whether the job ends while the new poll waits or ended before it came.
TEST_F(DualServerPrinter, PollAgainAfterAClosedPollGetsTheJobsResult)
{
    // The end of printing is reported only when the test sends it.
    printer.ClearRules();
    printer.AddRule(ReceiptNameQuery(), "_VKM-G581" + std::string(1, '\0'));
    // The test sends these bytes to report the end of printing. Until then the job keeps waiting.
    const std::string printingDone(9, 'x');
    CPelorinSDKService& service = *XSingleton<CPelorinSDKService>::GetInstance();
    CInquiryManager& inquiries = service.GetInquiryManager();

    const auto checkStatus = [](int requestId, const std::string& id) {
        return Post("/PelorinSDK/Printer1/checkStatus",
                    "{\"RequestID\":" + std::to_string(requestId) + ",\"ResponseID\":\"" + id + "\"}");
    };
    const auto byGet = [](int, const std::string& id) { return Get("/PelorinSDK/Printer1/" + id); };
    struct Case {
        const char* name;
        std::function<std::string(int, const std::string&)> firstPoll;
        std::function<std::string(int, const std::string&)> secondPoll;
        bool jobEndsBeforeSecondPoll;
    };
    const Case cases[] = {
        {"job ends while the new poll waits", checkStatus, checkStatus, false},
        {"job ended before the new poll", checkStatus, checkStatus, true},
        {"polls by GET", byGet, byGet, false},
    };
    int requestId = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++requestId;
        // Cleared so that WaitForData sees only this case's print-end query.
        printer.ClearReceived();
        const std::string id =
            ResponseIdOf(BodyOf(Exchange(Post("/PelorinSDK/Printer1", PrintRequest(requestId, "Repolled")))));
        ASSERT_EQ(id.size(), 8u);
        // The job waits for the end of printing.
        ASSERT_TRUE(printer.WaitForData(ReceiptPrintingQuery(), 3000));

        HttpTestClient dropped;
        ASSERT_TRUE(dropped.Connect(port));
        ASSERT_TRUE(dropped.Send(c.firstPoll(requestId, id)));
        // Waits until the first poll is registered before dropping its connection.
        ASSERT_TRUE(WaitUntil([&] { return inquiries.GetCount() == 1; }, 3000));
        dropped.Close();
        // Well within the printer's 3 s for the end of printing: the job still runs.
        ASSERT_TRUE(WaitUntil([&] { return inquiries.GetCount() == 0; }, 1000)) << "the closed poll still waits";

        const std::string want =
            "{\"RequestID\":" + std::to_string(requestId) + ",\"ResponseID\":\"" + id + "\",\"Result\":\"success\"}";
        if (c.jobEndsBeforeSecondPoll) {
            ASSERT_TRUE(printer.Send(printingDone));
            XStringA stored;
            // Waits until the stored record's state reads 2 and then polls once, so the answer
            // comes back at once.
            ASSERT_TRUE(WaitUntil([&] { return service.GetRequestResultMap().GetResult(id.c_str(), stored) == 2; }, 3000));
            EXPECT_EQ(BodyOf(Exchange(c.secondPoll(requestId, id))), want);
            continue;
        }
        HttpTestClient again;
        ASSERT_TRUE(again.Connect(port));
        ASSERT_TRUE(again.Send(c.secondPoll(requestId, id)));
        // Registered and waiting, not refused as a duplicate.
        ASSERT_TRUE(WaitUntil([&] { return inquiries.GetCount() == 1; }, 3000));
        // ReadFor(0) only checks that nothing has arrived yet.
        EXPECT_EQ(again.ReadFor(0), "");
        ASSERT_TRUE(printer.Send(printingDone));
        EXPECT_EQ(BodyOf(again.ReadUntilClose(5000)), want);
    }
}

TEST_F(DualServerPrinter, GetPathsOfAPrinter)
{
    // A GET of the bare printer gives 404. An unknown id answers not found match device.
    EXPECT_EQ(Exchange(Get("/PelorinSDK/Printer1")), ImmediateReply("404 Not Found"));
    EXPECT_EQ(Exchange(Get("/PelorinSDK/Printer1/NotAnId1")), ImmediateReply("200 OK", ErrorBody("not found match device")));
    // A receipt printer has no setting values.
    EXPECT_EQ(Exchange(Get("/PelorinSDK/Printer1/settingvalues")), ImmediateReply("404 Not Found"));
    const std::string list = BodyOf(Exchange(Get("/tamrik/list")));
    EXPECT_NE(list.find("Printer1"), std::string::npos) << list;
}

TEST_F(DualServerPrinter, PrinterListsByWord)
{
    struct Case {
        std::string word;
        bool listed;
    };
    // The words are case-sensitive. Only pos and all list a receipt printer, and POS does not.
    const Case cases[] = {{"pos", true}, {"all", true}, {"label", false}, {"kiosk", false}, {"POS", false}};
    for (const Case& c : cases) {
        // The word selects the kind both with a printer segment and without one.
        for (const std::string& path : {std::string("/PelorinSDK/devices"), std::string("/PelorinSDK/Printer1/devices")}) {
            const std::string reply = Exchange(Post(path, c.word));
            EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path << " " << c.word;
            EXPECT_EQ(BodyOf(reply).find("Printer1") != std::string::npos, c.listed) << path << " " << c.word;
        }
    }
}

TEST_F(DualServerPrinter, CardReadsAndUnusablePrintersAnswerTheirResult)
{
    // A receipt printer answers a card read with not Supported MSR.
    EXPECT_EQ(Exchange(Post("/PelorinSDK/Printer1/requestMSRData", "{\"Timeout\":10}")),
              ImmediateReply("200 OK", ErrorBody("not Supported MSR")));
    EXPECT_EQ(Exchange(Post("/PelorinSDK/Printer1/nosuchcommand", "{}")), ImmediateReply("404 Not Found"));

    // A type 5 device on a dead address answers not found match device on each path tried.
    ASSERT_TRUE(Devices().AddDevice("Other5|5|VKM-G581|2|127.0.0.1:9"));
    for (const char* path : {"/PelorinSDK/Other5", "/PelorinSDK/Other5/checkStatus", "/PelorinSDK/Other5/devices"})
        EXPECT_EQ(Exchange(Post(path, "{}")), ImmediateReply("200 OK", ErrorBody("not found match device"))) << path;
}

// Slow clients each hold only their own place: a connection that sends a byte now
// and then never keeps the others of its manage thread waiting.
TEST_F(DualServerPrinter, SlowClientsDoNotHoldUpAPrint)
{
    // A hundred connections each send one byte every 400 ms. That is under the one-second stop
    // that drops a request, so they stay open, and about 20 s would pass before any request line
    // was complete.
    constexpr int kSlow = 100;
    std::vector<std::unique_ptr<HttpTestClient>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<HttpTestClient>());
        ASSERT_TRUE(slow.back()->Connect(port));
        ASSERT_TRUE(slow.back()->Send("P"));
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        const std::string request = "OST /PelorinSDK/Printer1 HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        for (size_t at = 0; !stop.load() && at < request.size(); ++at) {
            for (auto& client : slow) client->Send(request.substr(at, 1));
            for (int i = 0; i < 40 && !stop.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // Generous guards, far below what one slow client used to cost the others.
    const std::string accepted = Exchange(Post("/PelorinSDK/Printer1", PrintRequest(21, "NotHeldUp")), 8000);
    const std::string body = BodyOf(accepted);
    EXPECT_NE(body.find("\"Result\":\"ready\""), std::string::npos) << accepted;
    const std::string id = ResponseIdOf(body);
    ASSERT_EQ(id.size(), 8u) << accepted;
    const std::string done = BodyOf(Exchange(
        Post("/PelorinSDK/Printer1/checkStatus", "{\"RequestID\":21,\"ResponseID\":\"" + id + "\",\"Timeout\":8}"), 8000));
    EXPECT_EQ(done, "{\"RequestID\":21,\"ResponseID\":\"" + id + "\",\"Result\":\"success\"}");
    EXPECT_TRUE(printer.WaitForData("NotHeldUp", 5000));

    stop = true;
    trickle.join();
    // None of the unfinished requests got an answer meant for another.
    for (auto& client : slow) EXPECT_EQ(client->ReadFor(0), "");
}

// A connection waiting for its deferred answer is not idle, however long the answer
// takes; one that waits for nothing is closed by the idle rule.
TEST_F(DualServerPrinter, DeferredAnswersOutlastTheIdleLimit)
{
    // A 1 s idle limit on every manager lets the idle client be closed within the 8 s wait.
    for (const auto& manager : Server().GetManagers()) manager->SetIdleLimit(1000);
    // The printer never reports the end of printing: the poll ends by its time-out.
    printer.ClearRules();
    printer.AddRule(ReceiptNameQuery(), "_VKM-G581" + std::string(1, '\0'));
    const std::string id = ResponseIdOf(BodyOf(Exchange(Post("/PelorinSDK/Printer1", PrintRequest(4, "Long")))));
    ASSERT_EQ(id.size(), 8u);

    HttpTestClient idle;
    ASSERT_TRUE(idle.Connect(port));
    HttpTestClient poll;
    ASSERT_TRUE(poll.Connect(port));
    ASSERT_TRUE(poll.Send(Post("/PelorinSDK/Printer1/checkStatus",
                               "{\"RequestID\":4,\"ResponseID\":\"" + id + "\",\"Timeout\":4}")));
    EXPECT_TRUE(idle.WaitClosed(8000)) << "the idle limit is not in force";
    bool closed = false;
    const std::string reply = poll.ReadUntilClose(15000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_NE(reply.find("\"ResponseID\":\"" + id + "\",\"Result\":\"timeout\""), std::string::npos) << reply;
}

// ---- device search ------------------------------------------------------------------

TEST_F(DualServer, DeviceSearchPathsChooseTheKindAndAskOnlyForBluetoothOrAll)
{
    // The search looks only where this test says: one network printer per probe,
    // nothing behind serial ports or on USB.
    std::vector<int> masks;
    CDeviceSearch::Sources sources;
    sources.discover = [&masks](int mask) {
        masks.push_back(mask);
        XStringAList found;
        found.Add("00:11:22:33:44:55|127.0.0.1|9100|VKM-G581");
        return found;
    };
    sources.bluetoothPorts = [] { return XStringAList(); };
    sources.bluetoothName = [](const XStringA&) { return XStringA(); };
    sources.usbPaths = [] { return XStringAList(); };
    CDeviceManager& devices = XSingleton<CPelorinSDKService>::GetInstance()->GetDeviceManager();
    // Set before Start. SetSearchSources(std::nullopt) at the end restores the defaults.
    devices.SetSearchSources(sources);
    Start();

    // The elevation prompt appears only when the process is not already administrator.
    const bool asks = !platform::IsAdministrator();
    struct Case {
        std::string path;
        bool prompt;
        bool network;
    };
    // With a trailing slash, the usb path probes the network but shows no prompt. Only bluetooth
    // and the bare device path ask for elevation.
    const Case cases[] = {
        {"/tamrik/device/wifi", false, true},     {"/tamrik/device/ethernet", false, true},
        {"/tamrik/device/usb", false, false},     {"/tamrik/device/usb/", false, true},
        {"/tamrik/device/bluetooth", true, false}, {"/tamrik/device", true, true},
    };
    for (const Case& c : cases) {
        masks.clear();
        answers.texts.clear();
        const std::string reply = Exchange(Get(c.path));
        EXPECT_EQ(reply.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.path;
        const std::string body = BodyOf(reply);
        EXPECT_EQ(body.front(), '[') << c.path;
        EXPECT_EQ(!masks.empty(), c.network) << c.path;
        EXPECT_EQ(body.find("127.0.0.1") != std::string::npos, c.network) << c.path << " " << body;
        // The prompt is answered No, yet the search still answers 200 with an array.
        ASSERT_EQ(answers.texts.size(), (c.prompt && asks) ? 1u : 0u) << c.path;
        if (!answers.texts.empty()) {
            EXPECT_EQ(answers.texts[0],
                      "Administrator privileges are required to use the device discovery feature.\n"
                      "Do you want to run with administrator privileges?");
        }
    }
    devices.SetSearchSources(std::nullopt);
}

}  // namespace
