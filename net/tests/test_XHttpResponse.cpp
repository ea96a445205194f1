// Replies as the server composes them, and received responses as the HTTP client
// parses them.

#include "net/XHttpHeader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "net/tests/HttpTesting.h"

namespace {

using httptest::Str;

// Copies the bytes of s into a fresh queue so each ParseResponse call reads its own buffer; the
// size is narrowed to int, which Add takes.
CKQTQueue Queue(const std::string& s) {
    CKQTQueue q;
    q.Add(s.data(), static_cast<int>(s.size()));
    return q;
}

using XHttpResponseTest = httptest::LoggedTest;

// Pattern for the Date line that every composed reply carries: a three-letter weekday, two-digit
// day, three-letter month, four-digit year and a time in GMT, matched by shape because its value
// changes from run to run.
const char* const kDate = "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n";

// Each row sets the two static settings before composing; the expected text puts
// Access-Control-Allow-Origin first, then Server, then Date, and only then the headers added on
// the reply itself.
TEST_F(XHttpResponseTest, LeadingHeadersFollowTheSettingsInOrder) {
    const struct {
        bool allow;
        const char* server;
        std::string lead;
    } cases[] = {
        {true, "Pelorin SDK/2.0", "Access-Control-Allow-Origin: \\*\r\nServer: Pelorin SDK/2\\.0\r\n"},
        {true, "", "Access-Control-Allow-Origin: \\*\r\n"},
        {false, "Pelorin SDK/2.0", "Server: Pelorin SDK/2\\.0\r\n"},
        {false, "", ""},
    };
    for (const auto& c : cases) {
        XHttpResponse::AllowAllOrigins = c.allow;
        XHttpResponse::ServerName = c.server;
        XHttpResponse r;
        r.SetStatus(200);
        r.AddHeader("Content-Type", "application/json");
        r.AppendBody("{}");
        // A reply with a body ends with the blank line, the body and one more CRLF, so "{}" is
        // matched as "\{\}\r\n".
        const std::regex expected("HTTP/1\\.1 200 OK\r\n" + c.lead + kDate +
                                  "Content-Type: application/json\r\n\r\n\\{\\}\r\n");
        EXPECT_TRUE(std::regex_match(Str(r.Compose()), expected)) << Str(r.Compose());
    }
}

TEST_F(XHttpResponseTest, UnknownCodeAndRepeatedStatus) {
    XHttpResponse r;
    // A code with no known reason phrase still yields a status line, with nothing after "HTTP/1.1
    // ". The pattern allows no Server or Access-Control-Allow-Origin line, so both settings must
    // be off at this point.
    r.SetStatus(999);
    EXPECT_TRUE(std::regex_match(Str(r.Compose()), std::regex(std::string("HTTP/1\\.1 \r\n") + kDate + "\r\n")));

    XHttpResponse::ServerName = "S";
    XHttpResponse twice;
    twice.SetStatus(200);
    // Each SetStatus call adds its own leading headers: the status line shows only the last code,
    // but Server and Date appear once per call, twice here.
    twice.SetStatus(404);
    EXPECT_TRUE(std::regex_match(Str(twice.Compose()),
                                 std::regex(std::string("HTTP/1\\.1 404 Not Found\r\nServer: S\r\n") + kDate +
                                            "Server: S\r\n" + kDate + "\r\n")));
}

TEST_F(XHttpResponseTest, RedirectAndUnauthorized) {
    XHttpResponse redirect;
    // SetRedirect yields a 301 with the URL, unchanged, in a Location header after Date.
    redirect.SetRedirect("https://localhost:18080/x");
    EXPECT_TRUE(std::regex_match(
        Str(redirect.Compose()),
        std::regex(std::string("HTTP/1\\.1 301 Moved Permanently\r\n") + kDate + "Location: https://localhost:18080/x\r\n\r\n")));

    XHttpResponse auth;
    // The realm is put in double quotes inside a Basic challenge.
    auth.SetUnauthorized("Printer");
    EXPECT_TRUE(std::regex_match(Str(auth.Compose()),
                                 std::regex(std::string("HTTP/1\\.1 401 Unauthorized\r\n") + kDate +
                                            "WWW-Authenticate: Basic realm=\"Printer\"\r\n\r\n")));
}

// State numbers as the rows show them: 0 while the header block is incomplete, 1 when a header
// line is malformed after the status line was read, 2 while the body that Content-Length names is
// still short, 5 when the response is complete; only the rows ending at 5 return true.
TEST_F(XHttpResponseTest, ParseResponseStates) {
    const struct {
        std::string bytes;
        bool result;
        int state;
        int code;
        std::string body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 5, 200, "hello"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", false, 2, 200, ""},
        {"HTTP/1.1 204 No Content\r\n\r\n", true, 5, 204, ""},
        {std::string("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n") + std::string("a\0b", 3), true, 5, 200, std::string("a\0b", 3)},
        {"HTTP/1.1 200 OK\r\nContent-Len", false, 0, 0, ""},
        {"HTTP/1.1 200 OK\r\nbad\r\n\r\n", false, 1, 200, ""},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n",
         true, 5, 101, ""},
    };
    for (const auto& c : cases) {
        XHttpResponse r;
        EXPECT_EQ(r.ParseResponse(Queue(c.bytes)), c.result) << c.bytes;
        EXPECT_EQ(r.GetParseState(), c.state) << c.bytes;
        // The code is checked only from state 1 on, since at state 0 the status line has not been
        // taken yet.
        if (c.state >= 1) {
            EXPECT_EQ(r.GetStatusCode(), c.code) << c.bytes;
        }
        // Str keeps embedded NUL bytes, so the "a\0b" row compares all three bytes; a body that is
        // not complete stays empty.
        EXPECT_EQ(Str(r.GetBody()), c.body) << c.bytes;
    }
}

// A 101 answer passes when Upgrade is websocket, Connection holds an Upgrade token even inside a
// list, and Sec-WebSocket-Accept is not empty; the first two kinds of rejection log the offending
// header as name:value.
TEST_F(XHttpResponseTest, ParseResponseChecksUpgradeAnswers) {
    const struct {
        const char* headers;
        bool valid;
        const char* logLine;
    } cases[] = {
        {"Upgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Accept: x\r\n", true, nullptr},
        {"Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: x\r\n", false,
         "<ERROR> Invalid request<Upgrade:h2c>\r\n"},
        {"Upgrade: websocket\r\nConnection: close\r\nSec-WebSocket-Accept: x\r\n", false,
         "<ERROR> Invalid request<Connection:close>\r\n"},
        {"Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: \r\n", false, nullptr},
    };
    for (const auto& c : cases) {
        XHttpResponse r;
        EXPECT_EQ(r.ParseResponse(Queue(std::string("HTTP/1.1 101 Switching Protocols\r\n") + c.headers + "\r\n")),
                  c.valid)
            << c.headers;
        if (c.logLine) {
            EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.logLine;
            // The log also names the method that did the check.
            EXPECT_NE(Log().find("XHttpResponse::ValidWSResponse("), std::string::npos);
        }
    }
}

// The first bytes of an attachment stay with the response; the parse writes no file
// (the HTTP client stores the download in its own folder).
TEST_F(XHttpResponseTest, AttachmentKeepsItsFirstBytesAndWritesNothing) {
    namespace fs = std::filesystem;
    const fs::path cwd = fs::current_path();
    // Working in the program folder makes any file the parse might write by a relative name land
    // where the listing below looks.
    fs::current_path(program.Dir());
    const std::string data("\x01\x00\x02\xff", 4);
    XHttpResponse r;
    // Content-Length promises 100 bytes while only 4 arrive, yet the parse succeeds at state 4: an
    // attachment is not held back until its length is met.
    const bool ok = r.ParseResponse(Queue("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n"
                                          "Content-Disposition: attachment; filename=../../up/evil.bin\r\n\r\n" +
                                          data));
    std::vector<std::string> created;
    for (const auto& e : fs::directory_iterator(program.Dir())) created.push_back(e.path().filename());
    fs::current_path(cwd);

    EXPECT_TRUE(ok);
    EXPECT_EQ(r.GetParseState(), 4);
    // The file name is kept verbatim, parent-directory steps included; storing the download is the
    // caller's task.
    EXPECT_EQ(Str(r.GetFileName()), "../../up/evil.bin");
    EXPECT_EQ(r.GetContentLength(), 100);
    EXPECT_EQ(Str(r.GetAttachmentData()), data);
    EXPECT_EQ(Str(r.GetBody()), "");
    // Only an entry named Log may be in the folder after the parse.
    for (const std::string& name : created) EXPECT_EQ(name, "Log");

    XHttpResponse headerOnly;
    // Without Content-Length an attachment header still gives state 4, with no attachment bytes.
    EXPECT_TRUE(headerOnly.ParseResponse(Queue("HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=a\r\n\r\n")));
    EXPECT_EQ(headerOnly.GetParseState(), 4);
    EXPECT_EQ(headerOnly.GetAttachmentData().GetLength(), 0);
}

TEST_F(XHttpResponseTest, OversizedHeaderIsRefused) {
    XHttpResponse r;
    // A header of kMaxHeaderBlock bytes that never reaches its blank line is refused instead of
    // waited on; the limit is the one XHttpRequest defines, and the state stays at 1, after the
    // status line.
    EXPECT_FALSE(r.ParseResponse(Queue("HTTP/1.1 200 OK\r\nX: " + std::string(XHttpRequest::kMaxHeaderBlock, 'a'))));
    EXPECT_EQ(r.GetParseState(), 1);
}

}  // namespace
