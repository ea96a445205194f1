// The message representation: header block parse, first lines, percent-decoding,
// body, and byte-exact composition.

#include "net/XHttpHeader.h"

#include <gtest/gtest.h>

#include <string>

#include "net/tests/HttpTesting.h"

namespace {

using httptest::Str;

using httptest::LoggedTest;

using XHttpHeaderParse = LoggedTest;

// A minimal request block fills the method, path, version and Host fields. GetHeaderCount is 1, so
// the first line is not counted as a header.
TEST_F(XHttpHeaderParse, RequestBlockFillsFieldsAndMap) {
    XHttpHeader h;
    ASSERT_TRUE(h.ParseHeader("GET /a/list HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    EXPECT_EQ(Str(h.GetMethod()), "GET");
    EXPECT_EQ(Str(h.GetPath()), "/a/list");
    EXPECT_EQ(Str(h.GetVersion()), "HTTP/1.1");
    EXPECT_EQ(Str(h.GetHost()), "localhost");
    EXPECT_EQ(h.GetKind(), XHttpHeader::KIND_REQUEST);
    EXPECT_EQ(h.GetHeaderCount(), 1);
}

TEST_F(XHttpHeaderParse, HeaderLinesAreTrimmedKeptByExactNameAndLaterOnesWin) {
    XHttpHeader h;
    // The block mixes CRLF and bare LF line ends, and pads names and values with blanks. The
    // blanks are trimmed, so "  X-A :  one : two  " is stored under the name "X-A". The later
    // "X-A: last" then replaces that value in the map.
    ASSERT_TRUE(h.ParseHeader("GET / HTTP/1.1\r\n  X-A :  one : two  \r\ncontent-length: 7\nX-A: last\r\n\r\n"));
    EXPECT_EQ(Str(h.GetHeader("X-A")), "last");
    // GetHeader matches the stored name exactly, so the same name in a different letter case finds
    // nothing.
    EXPECT_EQ(Str(h.GetHeader("x-a")), "");
    // Interpreted ignoring case, stored under the name as received.
    EXPECT_EQ(h.GetContentLength(), 7);
    EXPECT_EQ(Str(h.GetHeader("content-length")), "7");
    EXPECT_EQ(Str(h.GetHeader("Content-Length")), "");
    // The parse logs a line naming the call, then echoes the received header lines. The
    // content-length line arrived with a bare LF but shows in the log ending in CRLF.
    EXPECT_NE(Log().find("XHttpHeader::ParseHeader("), std::string::npos);
    EXPECT_NE(Log().find(":  content-length: 7\r\n"), std::string::npos);
}

// Only the first colon splits name from value, so a host with a port keeps its ":18080".
TEST_F(XHttpHeaderParse, ValueKeepsEverythingAfterTheFirstColon) {
    XHttpHeader h;
    ASSERT_TRUE(h.ParseHeader("GET / HTTP/1.1\r\nHost: 127.0.0.1:18080\r\n\r\n"));
    EXPECT_EQ(Str(h.GetHost()), "127.0.0.1:18080");
}

// GetContentLength accepts only decimal digits with an optional leading minus sign. Any other
// character, a lone sign, a plus sign or an empty value yields 0. A value past the int range
// clamps to 2147483647 rather than wrapping.
TEST_F(XHttpHeaderParse, ContentLengthValues) {
    const struct {
        const char* value;
        int expected;
    } cases[] = {
        {"10", 10}, {"0", 0}, {"-5", -5}, {"abc", 0}, {"12x", 0}, {"", 0}, {"-", 0}, {"+3", 0},
        {"99999999999999999999", 2147483647},
    };
    for (const auto& c : cases) {
        XHttpHeader h;
        // Building an XStringA from the first piece lets operator+ chain the C strings into one
        // block.
        ASSERT_TRUE(h.ParseHeader(XStringA("POST / HTTP/1.1\r\nContent-Length: ") + c.value + "\r\n\r\n")) << c.value;
        EXPECT_EQ(h.GetContentLength(), c.expected) << c.value;
    }
}

// Unlike GetHeader, the WebSocket getters find their headers whatever the letter case of the
// received name. GetFileName returns everything after "filename=", surrounding quotes included.
TEST_F(XHttpHeaderParse, WebSocketAndDispositionHeaders) {
    XHttpHeader h;
    ASSERT_TRUE(h.ParseHeader("HTTP/1.1 200 OK\r\nsec-websocket-key: K\r\nSEC-WEBSOCKET-ACCEPT: A\r\n"
                              "Content-Disposition: attachment; filename=\"dir/a.txt\"\r\n\r\n"));
    EXPECT_TRUE(h.HasWebSocketKey());
    EXPECT_EQ(Str(h.GetWebSocketKey()), "K");
    EXPECT_TRUE(h.HasWebSocketAccept());
    EXPECT_EQ(Str(h.GetWebSocketAccept()), "A");
    EXPECT_EQ(Str(h.GetContentDisposition()), "attachment; filename=\"dir/a.txt\"");
    EXPECT_EQ(Str(h.GetFileName()), "\"dir/a.txt\"");
}

// A file name is read only when the value begins with "attachment" in exactly that case and
// contains "filename=". The name runs to the end of the value, so "x; size=3" keeps the parameter
// that follows it.
TEST_F(XHttpHeaderParse, DispositionFileNameCases) {
    const struct {
        const char* value;
        const char* fileName;
    } cases[] = {
        {"attachment; filename=a.bin", "a.bin"},
        {"attachment;filename=x; size=3", "x; size=3"},
        {"Attachment; filename=a.bin", ""},  // exact case
        {"inline; filename=a.bin", ""},
        {"attachment; name=a.bin", ""},       // no "filename=": no attachment
    };
    for (const auto& c : cases) {
        XHttpHeader h;
        ASSERT_TRUE(h.ParseHeader(XStringA("HTTP/1.1 200 OK\r\nContent-Disposition: ") + c.value + "\r\n\r\n"));
        EXPECT_EQ(Str(h.GetFileName()), c.fileName) << c.value;
    }
}

// Each case checks one expected log line, so a refusal that logs two lines, as HEAD does, appears
// twice with the same block. The refused inputs are a block without its blank-line end, a header
// line without a colon, an unaccepted method, a path that climbs with "..", and first lines with
// too few tokens.
TEST_F(XHttpHeaderParse, RefusalsAndTheirLogLines) {
    const struct {
        const char* block;
        const char* logLine;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n", "XHttpHeader::ParseHeader("},
        {"GET / HTTP/1.1\r\nHost: x\r\n", "<ERROR> Invalid end of Http header\r\n"},
        {"GET / HTTP/1.1\r\nNoColon\r\n\r\n", "<ERROR> Invalid line<NoColon>\r\n"},
        {"HEAD / HTTP/1.1\r\n\r\n", "<ERROR> Invalid METHOD:HEAD\r\n"},
        {"HEAD / HTTP/1.1\r\n\r\n", "<ERROR> Invalid first line of Http header\r\n"},
        {"GET /../x HTTP/1.1\r\n\r\n", "<ERROR> Invalid first line of Http header\r\n"},
        {"GET\r\n\r\n", "<ERROR> Invalid first line of Http header\r\n"},
        {"NOBLANK\r\n\r\n", "<ERROR> Invalid first line of Http header\r\n"},
    };
    for (const auto& c : cases) {
        XHttpHeader h;
        EXPECT_FALSE(h.ParseHeader(c.block)) << c.block;
        EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.block << " / " << c.logLine;
    }
}

// A block without its end is refused before anything is cleared, so the previous path "/a"
// survives. A block with a proper end but a bad line is parsed in order. Earlier state such as
// Host is dropped, the first line and "A" are kept, and parsing stops at "bad", so "B" never
// reaches the map.
TEST_F(XHttpHeaderParse, BadEndClearsNothingButBadLinesKeepEarlierLines) {
    XHttpHeader h;
    ASSERT_TRUE(h.ParseHeader("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_FALSE(h.ParseHeader("GET /b HTTP/1.1\r\n"));
    EXPECT_EQ(Str(h.GetPath()), "/a");

    EXPECT_FALSE(h.ParseHeader("GET /c HTTP/1.1\r\nA: 1\r\nbad\r\nB: 2\r\n\r\n"));
    EXPECT_EQ(Str(h.GetPath()), "/c");
    EXPECT_EQ(Str(h.GetHeader("A")), "1");
    EXPECT_EQ(Str(h.GetHeader("B")), "");
    EXPECT_EQ(Str(h.GetHost()), "");
}

TEST_F(XHttpHeaderParse, FirstLineWithControlBytesIsRefused) {
    // The first line is taken up to its CRLF. A bare LF inside it is therefore refused like the
    // tab, 0x01 and 0x7f bytes, even though a bare LF ends later header lines.
    const char* lines[] = {"GET /a\tb HTTP/1.1", "GET /a\x01 HTTP/1.1", "GET /a\x7f HTTP/1.1",
                           "GET /a HTTP/1.1\nHost: x", "GET /a HTTP/1.1\t"};
    for (const char* line : lines) {
        XHttpHeader h;
        EXPECT_FALSE(h.ParseHeader(XStringA(line) + "\r\n\r\n")) << line;
    }
    XHttpHeader h;
    // Spaces around the first line are trimmed before the check, while a trailing tab is refused.
    EXPECT_TRUE(h.ParseHeader("  GET /a HTTP/1.1  \r\n\r\n"));  // blanks are trimmed
}

// Only GET, POST, PUT and DELETE, as whole uppercase words, make a request line. Tokens split on
// runs of spaces, and the version is set only when there are exactly three. The target is cut at
// the first '?'. The query runs from the next non-'?' character up to the following '?'. Only the
// path is percent-decoded, and a decoded path holding ".." or a NUL byte is refused, so "%2E%2E"
// is caught after decoding.
TEST(XHttpHeaderFirstLine, RequestLines) {
    const struct {
        const char* line;
        bool ok;
        const char* method;
        const char* path;
        const char* query;
        const char* version;
    } cases[] = {
        {"GET /a/list HTTP/1.1", true, "GET", "/a/list", "", "HTTP/1.1"},
        {"POST /p HTTP/1.0", true, "POST", "/p", "", "HTTP/1.0"},
        {"PUT /p", true, "PUT", "/p", "", ""},                     // two tokens: no version
        {"DELETE /p HTTP/1.1 extra", true, "DELETE", "/p", "", ""},  // four tokens: no version
        {"GET   /p    HTTP/1.1", true, "GET", "/p", "", "HTTP/1.1"},
        {"GET /a?b=1&c=2 HTTP/1.1", true, "GET", "/a", "b=1&c=2", "HTTP/1.1"},
        {"GET /a??b HTTP/1.1", true, "GET", "/a", "b", "HTTP/1.1"},
        {"GET /a?b?c HTTP/1.1", true, "GET", "/a", "b", "HTTP/1.1"},
        {"GET /a? HTTP/1.1", true, "GET", "/a", "", "HTTP/1.1"},
        {"GET /a%20b?x%20y HTTP/1.1", true, "GET", "/a b", "x%20y", "HTTP/1.1"},
        {"GET /a%%41 HTTP/1.1", true, "GET", "/a%A", "", "HTTP/1.1"},
        {"GET /../x HTTP/1.1", false, "GET", "", "", ""},
        {"GET /a%2E%2E/b HTTP/1.1", false, "GET", "", "", ""},
        {"GET /a%00b HTTP/1.1", false, "GET", "", "", ""},
        {"GET", false, "", "", "", ""},
        {"HEAD / HTTP/1.1", false, "", "", "", ""},
        {"TRACE / HTTP/1.1", false, "", "", "", ""},
        {"GETX / HTTP/1.1", false, "", "", "", ""},
    };
    for (const auto& c : cases) {
        XHttpHeader h;
        ASSERT_EQ(h.ParseFirstLine(c.line), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(h.GetKind(), XHttpHeader::KIND_REQUEST) << c.line;
        EXPECT_EQ(Str(h.GetMethod()), c.method) << c.line;
        EXPECT_EQ(Str(h.GetPath()), c.path) << c.line;
        EXPECT_EQ(Str(h.GetQuery()), c.query) << c.line;
        EXPECT_EQ(Str(h.GetVersion()), c.version) << c.line;
    }
}

// A line not starting with a request word is read as a status line. The first token becomes the
// version, and everything after the first space becomes the status text, extra spaces included.
// GetStatusCode is the text's leading number only when it is all digits up to a space or the end
// and fits; otherwise it is -1, so " 200 OK" gives -1. A line with no space at all is refused.
TEST(XHttpHeaderFirstLine, StatusLines) {
    const struct {
        const char* line;
        bool ok;
        const char* version;
        const char* statusText;
        int code;
    } cases[] = {
        {"HTTP/1.1 200 OK", true, "HTTP/1.1", "200 OK", 200},
        {"HTTP/1.1 404 Not Found", true, "HTTP/1.1", "404 Not Found", 404},
        {"HTTP/1.1 101", true, "HTTP/1.1", "101", 101},
        {"HTTP/1.1 2x0 OK", true, "HTTP/1.1", "2x0 OK", -1},
        {"HTTP/1.1 99999999999 OK", true, "HTTP/1.1", "99999999999 OK", -1},
        {"HTTP/1.1  200 OK", true, "HTTP/1.1", " 200 OK", -1},
        // Lines that begin with none of the request words are status lines.
        {"OPTIONS / HTTP/1.1", true, "OPTIONS", "/ HTTP/1.1", -1},
        {"get / HTTP/1.1", true, "get", "/ HTTP/1.1", -1},
        {"HTTP/1.1", false, "", "", 0},
    };
    for (const auto& c : cases) {
        XHttpHeader h;
        ASSERT_EQ(h.ParseFirstLine(c.line), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(h.GetKind(), XHttpHeader::KIND_RESPONSE) << c.line;
        EXPECT_EQ(Str(h.GetMethod()), "") << c.line;
        EXPECT_EQ(Str(h.GetVersion()), c.version) << c.line;
        EXPECT_EQ(Str(h.GetStatusLineText()), c.statusText) << c.line;
        EXPECT_EQ(h.GetStatusCode(), c.code) << c.line;
    }
}

// A '%' followed by two hexadecimal digits of either case becomes one byte. Any other '%' is
// copied and scanning resumes at the next character, so "%%41" reads '%' and then "%41", giving
// "%A". "%00" yields a real NUL byte, which is why that expected value is built with an explicit
// length of 3.
TEST(XHttpHeaderDecodeUrl, Table) {
    const struct {
        const char* in;
        std::string out;
    } cases[] = {
        {"/plain", "/plain"},
        {"/a%20b", "/a b"},
        {"/a%%41", "/a%A"},
        {"%41%42%43", "ABC"},
        {"/%e2%82%ac", "/\xe2\x82\xac"},
        {"/%2f", "/\x2f"},
        {"/a%", "/a%"},          // trailing "%": kept, nothing read past the end
        {"/a%4", "/a%4"},        // one digit left
        {"/a%zz", "/a%zz"},      // not hexadecimal
        {"/a%4g", "/a%4g"},
        {"%%", "%%"},
        {"%%%41", "%%A"},
        {"/%00x", std::string("/\0x", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Str(XHttpHeader::DecodeUrl(c.in)), c.out) << c.in;
}

// ParseBody returns false while fewer than Content-Length bytes are present. Once enough are
// present, it takes exactly that many and ignores the rest. A zero, negative, unparsable or absent
// length completes at once with an empty body.
TEST(XHttpHeaderParseBody, LengthDecides) {
    const struct {
        const char* block;
        const char* rest;
        bool complete;
        const char* body;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "abcd", false, ""},
        {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n", "0123456789ab", true, "0123456789"},
        {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "abc", true, ""},
        {"POST / HTTP/1.1\r\nContent-Length: -4\r\n\r\n", "abc", true, ""},
        {"POST / HTTP/1.1\r\nContent-Length: zz\r\n\r\n", "abc", true, ""},
        {"POST / HTTP/1.1\r\n\r\n", "abc", true, ""},
    };
    for (const auto& c : cases) {
        XHttpHeader h;
        ASSERT_TRUE(h.ParseHeader(c.block));
        EXPECT_EQ(h.ParseBody(c.rest), c.complete) << c.block << c.rest;
        EXPECT_EQ(Str(h.GetBody()), c.body) << c.block << c.rest;
    }
}

// The explicit length carries the NUL into ParseBody, and the body keeps all three bytes.
TEST(XHttpHeaderParseBody, BinaryBodyKeepsItsBytes) {
    XHttpHeader h;
    ASSERT_TRUE(h.ParseHeader("POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\n"));
    ASSERT_TRUE(h.ParseBody(XStringA("a\0b", 3)));
    EXPECT_EQ(Str(h.GetBody()), std::string("a\0b", 3));
}

// Clear resets kind, parse state, version, header lines, map and body. It keeps the parsed status
// code and text, and the status line composed by SetStatusLine.
TEST(XHttpHeaderClear, KeepsComposedFirstLinesAndStatus) {
    XHttpHeader h;
    ASSERT_TRUE(h.ParseHeader("HTTP/1.1 404 Not Found\r\nA: 1\r\n\r\n"));
    h.SetStatusLine(200, "HTTP/1.1");
    h.AddHeader("X", "y");
    h.AppendBody("b");
    h.Clear();
    EXPECT_EQ(h.GetKind(), 0);
    EXPECT_EQ(h.GetParseState(), 0);
    EXPECT_EQ(h.GetStatusCode(), 404);
    EXPECT_EQ(Str(h.GetStatusLineText()), "404 Not Found");
    EXPECT_EQ(Str(h.GetStatusLine()), "HTTP/1.1 200 OK");
    EXPECT_EQ(Str(h.GetHeaderLines()), "");
    EXPECT_EQ(Str(h.GetBody()), "");
    EXPECT_EQ(Str(h.GetHeader("A")), "");
    EXPECT_EQ(Str(h.GetVersion()), "");
}

// Codes outside the table, 413 and negative values included, give an empty text rather than an
// error.
TEST(XHttpHeaderCompose, StatusTextTable) {
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {101, "101 Switching Protocols"}, {200, "200 OK"}, {201, "201 Created"}, {202, "202 Accepted"},
        {203, "203 Partial"}, {204, "204 No Content"}, {205, "205 Reset Content"},
        {206, "206 Partial Content"}, {301, "301 Moved Permanently"}, {302, "302 Redirection"},
        {304, "304 Not Modified"}, {400, "400 Bad Request"}, {401, "401 Unauthorized"},
        {403, "403 Forbidden"}, {404, "404 Not Found"}, {405, "405 Bad Method"},
        {500, "500 Internal Server Error"}, {501, "501 Not Implemented"}, {502, "502 Bad Gateway"},
        {503, "503 Service Unavailable"}, {504, "504 Gateway Timeout"}, {505, "505 Version Not Supported"},
        {413, ""}, {0, ""}, {999, ""}, {-1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Str(XHttpHeader::GetStatusText(c.code)), c.text) << c.code;
}

// Compose writes the first line, each header line with CRLF, and a blank line, then the body
// followed by CRLF when the body is not empty. With no first line and no headers only the body
// part remains, so an empty message composes to "".
TEST(XHttpHeaderCompose, Layouts) {
    XHttpHeader none;
    EXPECT_EQ(Str(none.Compose()), "");
    none.AppendBody("abc");
    EXPECT_EQ(Str(none.Compose()), "abc\r\n");

    XHttpHeader reply;
    reply.SetStatusLine(404, "HTTP/1.0");
    reply.AddHeader("Content-Type", "text/plain");
    // AddHeaderLine takes an already formed "Name: value" line and composes it the same way as
    // AddHeader.
    reply.AddHeaderLine("X-Ready: line");
    EXPECT_EQ(Str(reply.Compose()), "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nX-Ready: line\r\n\r\n");
    reply.AppendBody("ab");
    reply.AppendBody("c");
    EXPECT_EQ(Str(reply.Compose()),
              "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\nX-Ready: line\r\n\r\nabc\r\n");

    XHttpHeader request;
    // The three-part form joins method, target and version with single spaces and marks the
    // message a request. The target is written as given, query included.
    request.SetRequestLine("POST", "/a?b=1", "HTTP/1.1");
    EXPECT_EQ(request.GetKind(), XHttpHeader::KIND_REQUEST);
    request.AddHeader("Host", "");
    EXPECT_EQ(Str(request.Compose()), "POST /a?b=1 HTTP/1.1\r\nHost: \r\n\r\n");

    XHttpHeader ready;
    // The one-part form takes the whole request line as given.
    ready.SetRequestLine("GET / HTTP/1.1");
    ready.AddHeader("Connection", "keep-alive");
    ready.AppendBody("a=1");
    EXPECT_EQ(Str(ready.Compose()), "GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\na=1\r\n");

    XHttpHeader unknown;
    unknown.SetStatusLine(999, "HTTP/1.1");
    // An unknown code leaves the status text empty, so the line ends in a bare space after the
    // version.
    EXPECT_EQ(Str(unknown.Compose()), "HTTP/1.1 \r\n\r\n");
}

// Compose treats the body as text and stops at its first NUL, whether the body was appended or
// parsed.
TEST(XHttpHeaderCompose, BodyIsTextUpToItsFirstNul) {
    XHttpHeader h;
    h.SetStatusLine(200, "HTTP/1.1");
    h.AppendBody(XStringA("ab\0cd", 5));
    EXPECT_EQ(Str(h.Compose()), "HTTP/1.1 200 OK\r\n\r\nab\r\n");

    XHttpHeader parsed;
    ASSERT_TRUE(parsed.ParseHeader("POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\n"));
    ASSERT_TRUE(parsed.ParseBody(XStringA("x\0yz", 4)));
    parsed.SetStatusLine(200, "HTTP/1.1");
    EXPECT_EQ(Str(parsed.Compose()), "HTTP/1.1 200 OK\r\n\r\nx\r\n");
}

// FormatHttpDate renders a UTC time_t with weekday and month abbreviations, a two-digit day and a
// GMT suffix. The cases include the epoch and a leap day.
TEST(XHttpHeaderDate, Rfc7231FormFromUtc) {
    const struct {
        time_t t;
        const char* text;
    } cases[] = {
        {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
        {1703980799, "Sat, 30 Dec 2023 23:59:59 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(Str(XHttpHeader::FormatHttpDate(c.t)), c.text);
}

TEST(XHttpHeaderDate, AddDateHeaderAddsTheCurrentTime) {
    // The clock can tick between the two readings, so a date from either second is accepted.
    const time_t before = std::time(nullptr);
    XHttpHeader h;
    h.AddDateHeader();
    const time_t after = std::time(nullptr);
    const std::string line = Str(h.GetHeaderLines());
    EXPECT_TRUE(line == "Date: " + Str(XHttpHeader::FormatHttpDate(before)) + "\r\n" ||
                line == "Date: " + Str(XHttpHeader::FormatHttpDate(after)) + "\r\n")
        << line;
}

// HttpHeaderHasToken splits the value on commas, trims blanks around each item and compares whole
// items ignoring case. So "Upgraded", "Up grade" and empty items never match.
TEST(XHttpHeaderToken, ConnectionLists) {
    const struct {
        const char* value;
        bool has;
    } cases[] = {
        {"Upgrade", true}, {"upgrade", true}, {"keep-alive, Upgrade", true}, {" Upgrade ,keep-alive", true},
        {"keep-alive,  UPGRADE  ", true}, {"keep-alive", false}, {"Upgraded", false}, {"", false},
        {"Up grade", false}, {",", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpHeaderHasToken(c.value, "Upgrade"), c.has) << c.value;
}

}  // namespace
