// The server's incremental request parse: states, batches, bounds and the
// WebSocket upgrade check.

#include "net/XHttpHeader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/tests/HttpTesting.h"

namespace {

using httptest::Str;
// Passing the size keeps every byte, NULs included, which the body cases rely on.
XStringA Bytes(const std::string& s) { return XStringA(s.data(), static_cast<int>(s.size())); }

using XHttpRequestTest = httptest::LoggedTest;

// The states seen here are 0 waiting for more of the header block, 1 refused, 2 waiting for the
// body, and 5 a whole message. A block missing any byte of its final CRLF CRLF stays at 0 without
// refusal. A header that fails to parse gives REFUSED_INVALID. A negative or unparsable
// Content-Length completes with no body.
TEST_F(XHttpRequestTest, StatesForEveryStage) {
    const struct {
        const char* text;
        bool complete;
        int state;
        XHttpRequest::Refusal refusal;
    } cases[] = {
        {"GET /a/list HTTP/1.1\r\nHost: localhost\r\n\r\n", true, 5, XHttpRequest::REFUSED_NONE},
        {"", false, 0, XHttpRequest::REFUSED_NONE},
        {"GET /a/list HTTP/1.1\r\nHost: loc", false, 0, XHttpRequest::REFUSED_NONE},
        {"GET /a/list HTTP/1.1\r\nHost: localhost\r\n\r", false, 0, XHttpRequest::REFUSED_NONE},
        {"HEAD / HTTP/1.1\r\n\r\n", false, 1, XHttpRequest::REFUSED_INVALID},
        {"GET / HTTP/1.1\r\nbroken\r\n\r\n", false, 1, XHttpRequest::REFUSED_INVALID},
        {"GET /../etc/passwd HTTP/1.1\r\n\r\n", false, 1, XHttpRequest::REFUSED_INVALID},
        {"GET /a\x01 HTTP/1.1\r\n\r\n", false, 1, XHttpRequest::REFUSED_INVALID},
        {"POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123", false, 2, XHttpRequest::REFUSED_NONE},
        {"POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789AB", true, 5, XHttpRequest::REFUSED_NONE},
        {"POST /p HTTP/1.1\r\nContent-Length: -1\r\n\r\nabc", true, 5, XHttpRequest::REFUSED_NONE},
        {"POST /p HTTP/1.1\r\nContent-Length: ten\r\n\r\nabc", true, 5, XHttpRequest::REFUSED_NONE},
        // Taken as a status line; still a whole message.
        {"OPTIONS / HTTP/1.1\r\n\r\n", true, 5, XHttpRequest::REFUSED_NONE},
    };
    for (const auto& c : cases) {
        XHttpRequest r;
        EXPECT_EQ(r.ParseRequest(c.text), c.complete) << c.text;
        EXPECT_EQ(r.GetParseState(), c.state) << c.text;
        EXPECT_EQ(r.GetRefusal(), c.refusal) << c.text;
    }
}

// ParseRequest is given all bytes received so far, not only the new ones, and reparses them from
// the start. The 20-byte prefix ends inside the first line and leaves state 0.
TEST_F(XHttpRequestTest, TwoBatchesJoinedByTheCaller) {
    const std::string whole = "GET /a/list HTTP/1.1\r\nHost: localhost\r\n\r\n";
    XHttpRequest r;
    const XStringA first = Bytes(whole.substr(0, 20));
    EXPECT_FALSE(r.ParseRequest(first));
    EXPECT_EQ(r.GetParseState(), 0);
    EXPECT_TRUE(r.ParseRequest(Bytes(whole)));
    EXPECT_EQ(r.GetParseState(), 5);
    EXPECT_EQ(Str(r.GetMethod()), "GET");
    EXPECT_EQ(Str(r.GetPath()), "/a/list");
    EXPECT_EQ(Str(r.GetVersion()), "HTTP/1.1");
    EXPECT_EQ(Str(r.GetHost()), "localhost");
    EXPECT_EQ(r.GetKind(), 1);
}

// Every prefix short of the whole text reports incomplete, in state 0 before the header block ends
// and 2 after it.
TEST_F(XHttpRequestTest, RequestFedByteByByteCompletesOnlyAtTheLastByte) {
    const std::string whole = "POST /print HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
    XHttpRequest r;
    for (std::size_t n = 0; n < whole.size(); ++n) {
        ASSERT_FALSE(r.ParseRequest(Bytes(whole.substr(0, n)))) << n;
        ASSERT_TRUE(r.GetParseState() == 0 || r.GetParseState() == 2) << n;
    }
    ASSERT_TRUE(r.ParseRequest(Bytes(whole)));
    EXPECT_EQ(Str(r.GetBody()), "hello");
}

// Content-Length counts bytes, so the two NULs belong to the four-byte body.
TEST_F(XHttpRequestTest, BodyWithNulBytesIsKeptWhole) {
    const std::string whole = std::string("POST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\n") + std::string("a\0\0b", 4);
    XHttpRequest r;
    ASSERT_TRUE(r.ParseRequest(Bytes(whole)));
    EXPECT_EQ(Str(r.GetBody()), std::string("a\0\0b", 4));
}

// A new parse drops everything from the previous one, including PlainOnTlsPort, headers, body,
// query and length.
TEST_F(XHttpRequestTest, EachParseStartsAfresh) {
    XHttpRequest r;
    r.PlainOnTlsPort = 1;
    ASSERT_TRUE(r.ParseRequest("POST /p?q=1 HTTP/1.1\r\nX: 1\r\nContent-Length: 2\r\n\r\nab"));
    EXPECT_EQ(r.PlainOnTlsPort, 0);
    ASSERT_TRUE(r.ParseRequest("GET /other HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(Str(r.GetHeader("X")), "");
    EXPECT_EQ(Str(r.GetBody()), "");
    EXPECT_EQ(Str(r.GetQuery()), "");
    EXPECT_EQ(r.GetContentLength(), 0);
}

TEST_F(XHttpRequestTest, HeaderBlockBound) {
    const std::string line = "GET / HTTP/1.1\r\n";
    // blockOf builds a complete block of exactly size bytes: 19 bytes of "GET / HTTP/1.1\r\nX: ",
    // size - 23 padding bytes and the 4-byte end. For example, size 100 gives 19 + 77 + 4.
    const auto blockOf = [&](std::size_t size) {
        // First line, one padding header, blank line: exactly size bytes.
        const std::string head = line + "X: ";
        return head + std::string(size - head.size() - 4, 'a') + "\r\n\r\n";
    };
    {
        XHttpRequest r;
        // A complete block of exactly kMaxHeaderBlock bytes is accepted, while one byte more is
        // refused in state 1.
        EXPECT_TRUE(r.ParseRequest(Bytes(blockOf(XHttpRequest::kMaxHeaderBlock))));
        EXPECT_EQ(r.GetRefusal(), XHttpRequest::REFUSED_NONE);
    }
    {
        XHttpRequest r;
        EXPECT_FALSE(r.ParseRequest(Bytes(blockOf(XHttpRequest::kMaxHeaderBlock + 1))));
        EXPECT_EQ(r.GetParseState(), 1);
        EXPECT_EQ(r.GetRefusal(), XHttpRequest::REFUSED_HEADER_TOO_LARGE);
    }
    {
        // Still unfinished below the bound: wait; at the bound: refused.
        XHttpRequest r;
        // The unfinished prefix never holds the end of its header line, so only its length
        // decides. One byte short of the bound it waits, and at the bound it is refused, although
        // a complete block of that size passes.
        const std::string open = line + "X: " + std::string(XHttpRequest::kMaxHeaderBlock, 'a');
        EXPECT_FALSE(r.ParseRequest(Bytes(open.substr(0, XHttpRequest::kMaxHeaderBlock - 1))));
        EXPECT_EQ(r.GetParseState(), 0);
        EXPECT_FALSE(r.ParseRequest(Bytes(open.substr(0, XHttpRequest::kMaxHeaderBlock))));
        EXPECT_EQ(r.GetParseState(), 1);
        EXPECT_EQ(r.GetRefusal(), XHttpRequest::REFUSED_HEADER_TOO_LARGE);
    }
}

// The refusal comes from the declared Content-Length as soon as the header block is whole, with
// only three body bytes received. The cases place the bound at 16777216. Values past the int
// range, which GetContentLength clamps, are refused as well.
TEST_F(XHttpRequestTest, BodyBoundIsCheckedBeforeTheBodyArrives) {
    const struct {
        const char* length;
        bool refused;
    } cases[] = {
        {"16777216", false}, {"16777217", true}, {"2147483647", true}, {"99999999999999999999", true},
    };
    for (const auto& c : cases) {
        XHttpRequest r;
        EXPECT_FALSE(r.ParseRequest(XStringA("POST /p HTTP/1.1\r\nContent-Length: ") + c.length + "\r\n\r\nabc"));
        EXPECT_EQ(r.GetParseState(), c.refused ? 1 : 2) << c.length;
        EXPECT_EQ(r.GetRefusal(), c.refused ? XHttpRequest::REFUSED_BODY_TOO_LARGE : XHttpRequest::REFUSED_NONE)
            << c.length;
    }
}

// Upgrade requests as browsers send them, and the checks that refuse them.
TEST_F(XHttpRequestTest, WebSocketUpgradeChecks) {
    // The cases show the checks for a request that carries a key. The method must be GET, Upgrade
    // must say websocket in any case, and Connection must hold the Upgrade token among others.
    // Sec-WebSocket-Version must be 13, and the key must not be empty. A failed header check logs
    // the header name with the value received, an empty one included.
    const std::string base = "Host: localhost:18080\r\nUpgrade: websocket\r\n";
    const struct {
        std::string method;
        std::string headers;
        bool valid;
        const char* logLine;  // null: none expected
    } cases[] = {
        {"GET", base + "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n",
         true, nullptr},
        {"GET", base + "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n", true,
         nullptr},
        {"GET", "Upgrade: WebSocket\r\nConnection: upgrade\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n",
         true, nullptr},
        {"POST", base + "Connection: Upgrade\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n", false, nullptr},
        {"GET", "Upgrade: h2c\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n", false,
         "<ERROR> Invalid request<Upgrade:h2c>\r\n"},
        {"GET", base + "Connection: keep-alive\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 13\r\n", false,
         "<ERROR> Invalid request<Connection:keep-alive>\r\n"},
        {"GET", base + "Connection: Upgrade\r\nSec-WebSocket-Key: k\r\nSec-WebSocket-Version: 8\r\n", false,
         "<ERROR> Invalid request<Sec-WebSocket-Version:8>\r\n"},
        {"GET", base + "Connection: Upgrade\r\nSec-WebSocket-Key: k\r\n", false,
         "<ERROR> Invalid request<Sec-WebSocket-Version:>\r\n"},
        {"GET", base + "Connection: Upgrade\r\nSec-WebSocket-Key:\r\nSec-WebSocket-Version: 13\r\n", false, nullptr},
        // No key under its exact name: not an upgrade request, nothing to check.
        {"GET", base + "Connection: close\r\n", true, nullptr},
    };
    for (const auto& c : cases) {
        XHttpRequest r;
        // Each request ends with its blank line, so a valid one completes at once in state 5 and
        // an invalid one is refused in state 1.
        const XStringA text = Bytes(c.method + " /ws HTTP/1.1\r\n" + c.headers + "\r\n");
        EXPECT_EQ(r.ParseRequest(text), c.valid) << c.headers;
        EXPECT_EQ(r.GetParseState(), c.valid ? 5 : 1) << c.headers;
        if (c.logLine) {
            EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.logLine;
            EXPECT_NE(Log().find("XHttpRequest::ValidWSRequest("), std::string::npos);
        }
    }
}

// ---- assembly batch by batch ---------------------------------------------------------

// Feeds the text in batches cut at the given offsets; the result of each Append.
std::vector<bool> Feed(XHttpRequest& r, const std::string& text, const std::vector<std::size_t>& cuts) {
    std::vector<bool> results;
    std::size_t from = 0;
    // The loop runs once more than there are cuts, so the last batch reaches the end of the text.
    // A cut at 0 or at the end gives an empty batch, which Append receives as length 0.
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t to = i < cuts.size() ? cuts[i] : text.size();
        results.push_back(r.Append(text.data() + from, static_cast<int>(to - from)));
        from = to;
    }
    return results;
}

TEST_F(XHttpRequestTest, AppendGoesOnFromTheLastBatchWhereverTheCutsFall) {
    const std::string whole = std::string("POST /print?x=1 HTTP/1.1\r\nHost: a\r\nContent-Length: 6\r\n\r\n") +
                              std::string("he\0\r\nl", 6);
    // block is the header block's length up to and including its blank line, without the six body
    // bytes.
    const std::size_t block = whole.size() - 6;
    // Every cut into two batches, the end of the header block among them.
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        // The body holds a NUL and a CRLF, so it must be taken by count rather than by line or
        // terminator. The first batch completes only when it holds everything. The second batch,
        // even an empty one, reports the whole message.
        XHttpRequest r;
        const std::vector<bool> results = Feed(r, whole, {cut});
        EXPECT_EQ(results[0], cut == whole.size()) << cut;
        EXPECT_TRUE(results[1]) << cut;
        EXPECT_EQ(r.GetParseState(), 5) << cut;
        EXPECT_EQ(Str(r.GetBody()), std::string("he\0\r\nl", 6)) << cut;
        EXPECT_EQ(Str(r.GetPath()), "/print");
        EXPECT_EQ(Str(r.GetHeaderBlock()), whole.substr(0, block)) << cut;
    }
    // One byte a batch: more needed (state 0 within the header, 2 within the body)
    // up to the very last byte.
    XHttpRequest r;
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const bool complete = r.Append(whole.data() + i, 1);
        ASSERT_EQ(complete, i + 1 == whole.size()) << i;
        if (!complete) {
            // The state turns from 0 to 2 at the byte that completes the blank line, since body
            // bytes are still owed.
            ASSERT_EQ(r.GetParseState(), i + 1 < block ? 0 : 2) << i;
        }
    }
    // GetReceivedLength counts every byte given to Append.
    EXPECT_EQ(r.GetReceivedLength(), static_cast<long long>(whole.size()));
}

TEST_F(XHttpRequestTest, AfterTheEndBytesAreOnlyCountedAndResetStartsAnew) {
    XHttpRequest r;
    const std::string first = "POST /p HTTP/1.1\r\nContent-Length: 2\r\n\r\nab";
    ASSERT_TRUE(r.Append(first.data(), static_cast<int>(first.size())));
    // Once the message is complete, further bytes still report true and add to the received count
    // but never to the body.
    EXPECT_TRUE(r.Append("cdef", 4));  // after the body: ignored
    EXPECT_EQ(Str(r.GetBody()), "ab");
    EXPECT_EQ(r.GetReceivedLength(), static_cast<long long>(first.size() + 4));

    // A refused request stays refused whatever follows.
    XHttpRequest refused;
    // "broken" has no colon, which refuses the header block. Later batches, even a valid request,
    // keep the result false and the refusal REFUSED_INVALID.
    EXPECT_FALSE(refused.Append("GET / HTTP/1.1\r\nbroken\r\n\r\n", 26));
    EXPECT_FALSE(refused.Append("GET / HTTP/1.1\r\n\r\n", 18));
    EXPECT_EQ(refused.GetParseState(), 1);
    EXPECT_EQ(refused.GetRefusal(), XHttpRequest::REFUSED_INVALID);

    r.PlainOnTlsPort = 1;
    // Reset clears PlainOnTlsPort, the received count and the state, so the same object can take
    // the next request.
    r.Reset();
    EXPECT_EQ(r.PlainOnTlsPort, 0);
    EXPECT_EQ(r.GetReceivedLength(), 0);
    EXPECT_EQ(r.GetParseState(), 0);
    EXPECT_FALSE(r.Append("GET /next HTTP/1.1\r\n", 20));
    EXPECT_TRUE(r.Append("\r\n", 2));
    EXPECT_EQ(Str(r.GetPath()), "/next");
    EXPECT_EQ(Str(r.GetBody()), "");
}

TEST_F(XHttpRequestTest, HeaderBlockBoundHoldsAcrossBatches) {
    XHttpRequest r;
    // These 19 bytes open a header line that the loop never ends, so only the size bound can stop
    // it. The cap of 100 batches keeps the loop finite if no refusal comes.
    ASSERT_FALSE(r.Append("GET / HTTP/1.1\r\nX: ", 19));
    const std::string kilo(1024, 'a');
    int batches = 0;
    while (r.GetParseState() == 0 && batches < 100) {
        EXPECT_FALSE(r.Append(kilo.data(), static_cast<int>(kilo.size())));
        ++batches;
    }
    EXPECT_EQ(r.GetParseState(), 1);
    EXPECT_EQ(r.GetRefusal(), XHttpRequest::REFUSED_HEADER_TOO_LARGE);
    // With 19 leading bytes, the 64th kilobyte batch is the first to bring the total to the bound.
    EXPECT_EQ(batches, 64);  // refused once the bound is reached, not later
    // An end that arrives after the bound changes nothing.
    EXPECT_FALSE(r.Append("\r\n\r\n", 4));
    EXPECT_EQ(r.GetRefusal(), XHttpRequest::REFUSED_HEADER_TOO_LARGE);
}

// ExpectsContinue is true only once the header block is accepted. It matches the Expect name and
// the value "100-continue" ignoring case. State 2 shows the five declared body bytes are still
// owed.
TEST_F(XHttpRequestTest, ExpectContinueIsToldOnlyForAnAcceptedHeader) {
    const struct {
        std::string headers;
        bool expects;
    } cases[] = {
        {"Expect: 100-continue\r\nContent-Length: 5\r\n", true},
        {"expect: 100-Continue\r\nContent-Length: 5\r\n", true},
        {"Expect: something-else\r\nContent-Length: 5\r\n", false},
        {"Content-Length: 5\r\n", false},
    };
    for (const auto& c : cases) {
        XHttpRequest r;
        const std::string text = "POST /p HTTP/1.1\r\n" + c.headers + "\r\n";
        EXPECT_FALSE(r.Append(text.data(), static_cast<int>(text.size())));
        EXPECT_EQ(r.GetParseState(), 2) << c.headers;
        EXPECT_EQ(r.ExpectsContinue(), c.expects) << c.headers;
    }
    // Not before the header block is whole.
    XHttpRequest partial;
    const std::string open = "POST /p HTTP/1.1\r\nExpect: 100-continue\r\n";
    EXPECT_FALSE(partial.Append(open.data(), static_cast<int>(open.size())));
    EXPECT_FALSE(partial.ExpectsContinue());
}

// Values from the peer reach the log only as a bounded excerpt with control bytes
// masked, whatever line names them.
TEST_F(XHttpRequestTest, RefusedRequestTextIsLoggedAsABoundedExcerpt) {
    // Each hostile value is 60 KiB of 'v' followed by control bytes, and most cases put a further
    // ESC in front of it.
    const std::string hostile = std::string(60 * 1024, 'v') + "\x1b[2J\x07\x08";
    const std::string upgrade = "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n";
    const struct {
        std::string request;
        const char* line;
    } cases[] = {
        {"GET / HTTP/1.1\r\nUpgrade: \x1b" + hostile + "\r\nConnection: Upgrade\r\nSec-WebSocket-Key: k\r\n\r\n",
         "Invalid request<Upgrade:."},
        {"GET / HTTP/1.1\r\n" + upgrade + "Sec-WebSocket-Version: \x1b" + hostile + "\r\n\r\n",
         "Invalid request<Sec-WebSocket-Version:."},
        {"GET / HTTP/1.1\r\nUpgrade: websocket\r\nConnection: \x1b" + hostile + "\r\nSec-WebSocket-Key: k\r\n\r\n",
         "Invalid request<Connection:."},
        // A first line with control bytes is refused before its method is looked at.
        {"GETX" + std::string(60 * 1024, 'v') + " / HTTP/1.1\r\n\r\n", "Invalid METHOD:GETXvvv"},
        {"GET / HTTP/1.1\r\n\x1b" + hostile + "\r\n\r\n", "Invalid line<."},
    };
    for (const auto& c : cases) {
        XHttpRequest r;
        EXPECT_FALSE(r.ParseRequest(Bytes(c.request))) << c.line;
    }
    const std::string log = Log();
    for (const auto& c : cases) {
        // Each refusal's log line must stay under 400 characters and report the value's length,
        // shown by "bytes)".
        const std::size_t at = log.find(c.line);
        ASSERT_NE(at, std::string::npos) << c.line << "\n" << log.substr(0, 400);
        const std::size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = log.substr(at, end - at);
        EXPECT_LT(line.size(), 400u) << c.line;
        EXPECT_NE(line.find("bytes)"), std::string::npos) << line;  // the length is told
    }
    // These searches cover the whole log, so neither the control bytes nor a long run of the
    // padding may appear anywhere in it.
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    EXPECT_EQ(log.find('\x07'), std::string::npos);
    EXPECT_EQ(log.find(std::string(1024, 'v')), std::string::npos);
}

}  // namespace
