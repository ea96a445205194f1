// The upgrade answer and frames, byte for byte against RFC 6455.

#include "net/XWebSocket.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "net/tests/HttpTesting.h"

namespace {

using Bytes = std::vector<unsigned char>;

using httptest::Str;
// Copies the queue's bytes into a vector so that whole sequences can be compared with EXPECT_EQ.
Bytes QueueBytes(const CKQTQueue& q) { return Bytes(q.GetData(), q.GetData() + q.GetLength()); }

// Parses from a heap block of exactly n bytes, so a read past the bytes given is
// caught by the address sanitizer.
int ParseExact(const Bytes& data, std::size_t n, XWebSocketFrame& frame) {
    // At least one byte is allocated so the array always exists. When n is 0, ParseFrame gets
    // nullptr with length 0, so that case is tested as well.
    std::unique_ptr<unsigned char[]> block(new unsigned char[n == 0 ? 1 : n]);
    std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n), block.get());
    return XWebSocketFrame::ParseFrame(n == 0 ? nullptr : block.get(), static_cast<int>(n), frame);
}

// BuildFrame appends to the queue. Starting from an empty queue means the result holds exactly
// this frame's bytes.
Bytes Build(XWebSocketFrame& frame) {
    CKQTQueue out;
    frame.BuildFrame(out);
    return QueueBytes(out);
}

using XWebSocketTest = httptest::LoggedTest;

// ---------------------------------------------------------------- handshake

TEST(XWebSocketAccept, KeyTable) {
    const struct {
        const char* key;
        const char* accept;
    } cases[] = {
        {"dGhlIHNhbXBsZSBub25jZQ==", "s3pPLMBiTxaQ9kYGzzhZRbK+xOo="},  // the example of RFC 6455
        {"x3JJHMbDL1EzLkh9GBhXDw==", "HSmrc0sMlYUkAGmm5OPpG2HaGWk="},
        {"", "Kfh9QIsMVZcl6xEPYxPHzW8SZ8w="},
    };
    // MakeAcceptKey derives the Sec-WebSocket-Accept value from the client key. On a mismatch the
    // key is printed to identify the case.
    for (const auto& c : cases) EXPECT_EQ(Str(XWebSocketResponse::MakeAcceptKey(c.key)), c.accept) << c.key;
}

TEST_F(XWebSocketTest, HandshakeAnswer) {
    // These static settings shape every composed response: they produce the wildcard origin line
    // and the Server line that the pattern expects.
    XHttpResponse::AllowAllOrigins = true;
    XHttpResponse::ServerName = "Pelorin SDK/2.0";
    // Only the first offered subprotocol is echoed, with surrounding spaces trimmed, and there is
    // no protocol line when none is offered. protocolLine is spliced into a regex, so its dot is
    // escaped.
    const struct {
        std::string extra;
        std::string protocolLine;
    } cases[] = {
        {"", ""},
        {"Sec-WebSocket-Protocol: chat\r\n", "Sec-WebSocket-Protocol: chat\r\n"},
        {"Sec-WebSocket-Protocol: chat, superchat\r\n", "Sec-WebSocket-Protocol: chat\r\n"},
        {"Sec-WebSocket-Protocol:  v2.print ,v1.print\r\n", "Sec-WebSocket-Protocol: v2\\.print\r\n"},
    };
    for (const auto& c : cases) {
        XHttpRequest request;
        // The upgrade is still answered when Upgrade is one of several Connection tokens.
        ASSERT_TRUE(request.ParseRequest(XStringA(
            ("GET /ws/printer1 HTTP/1.1\r\nHost: localhost:18080\r\nUpgrade: websocket\r\n"
             "Connection: keep-alive, Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\n" + c.extra + "\r\n").c_str())));
        XWebSocketResponse response;
        response.MakeHandshake(request);
        // The Date line is matched loosely because its value depends on the time.
        const std::regex expected(
            "HTTP/1\\.1 101 Switching Protocols\r\nAccess-Control-Allow-Origin: \\*\r\nServer: Pelorin SDK/2\\.0\r\n"
            "Date: [^\r\n]+ GMT\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK\\+xOo=\r\n" +
            c.protocolLine + "\r\n");
        EXPECT_TRUE(std::regex_match(Str(response.Compose()), expected)) << Str(response.Compose());
    }
}

// What our own handshake answers passes our own client-side check.
TEST_F(XWebSocketTest, HandshakeAnswerParsesAsValidUpgradeReply) {
    // The composed answer goes back through the client-side parser, which must report status 101
    // and the accept value derived for this key.
    XHttpRequest request;
    ASSERT_TRUE(request.ParseRequest("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                     "Sec-WebSocket-Key: x3JJHMbDL1EzLkh9GBhXDw==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    XWebSocketResponse response;
    response.MakeHandshake(request);
    const XStringA text = response.Compose();
    CKQTQueue q;
    q.Add(text);
    XHttpResponse parsed;
    ASSERT_TRUE(parsed.ParseResponse(q));
    EXPECT_EQ(parsed.GetStatusCode(), 101);
    EXPECT_EQ(Str(parsed.GetWebSocketAccept()), "HSmrc0sMlYUkAGmm5OPpG2HaGWk=");
}

// ---------------------------------------------------------------- reading frames

TEST_F(XWebSocketTest, Rfc6455Examples) {
    // Every sample must parse in full, so the return equals the wire size, and masked payloads
    // come back unmasked; both masked samples read "Hello".
    const struct {
        const char* name;
        Bytes wire;
        bool fin;
        int opcode;
        bool masked;
        std::string payload;
    } cases[] = {
        {"unmasked text", {0x81, 0x05, 'H', 'e', 'l', 'l', 'o'}, true, 1, false, "Hello"},
        {"masked text", {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}, true, 1, true, "Hello"},
        {"first fragment", {0x01, 0x03, 'H', 'e', 'l'}, false, 1, false, "Hel"},
        {"last fragment", {0x80, 0x02, 'l', 'o'}, true, 0, false, "lo"},
        {"unmasked ping", {0x89, 0x05, 'H', 'e', 'l', 'l', 'o'}, true, 9, false, "Hello"},
        {"masked pong", {0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}, true, 10, true, "Hello"},
        {"empty close", {0x88, 0x00}, true, 8, false, ""},
        {"masked empty", {0x89, 0x80, 1, 2, 3, 4}, true, 9, true, ""},
    };
    for (const auto& c : cases) {
        XWebSocketFrame frame;
        ASSERT_EQ(ParseExact(c.wire, c.wire.size(), frame), static_cast<int>(c.wire.size())) << c.name;
        EXPECT_EQ(frame.IsFin(), c.fin) << c.name;
        EXPECT_EQ(frame.GetOpcode(), c.opcode) << c.name;
        EXPECT_EQ(frame.IsMasked(), c.masked) << c.name;
        EXPECT_FALSE(frame.IsIncomplete()) << c.name;
        EXPECT_EQ(frame.GetPayloadLength(), static_cast<int>(c.payload.size())) << c.name;
        EXPECT_EQ(Str(frame.GetPayloadText()), c.payload) << c.name;
    }
}

// The test name says only RSV1 is read from the reserved bits. The opcode still comes out as 1
// with all of them set, and ParseFrame consumes all 3 bytes.
TEST_F(XWebSocketTest, Rsv1IsReadAndOtherBitsIgnored) {
    const Bytes wire = {0xF1, 0x01, 'a'};
    XWebSocketFrame frame;
    ASSERT_EQ(ParseExact(wire, wire.size(), frame), 3);
    EXPECT_TRUE(frame.IsRsv1());
    EXPECT_EQ(frame.GetOpcode(), 1);
}

// Every frame form, fed one byte more at a time: 0 until the last byte, never a
// read past what was given, then the whole frame.
TEST_F(XWebSocketTest, PartialFramesFedByteByByte) {
    // Builds a final frame with a fixed mask key and n payload letters cycling a to z. Payloads of
    // 126 and 300 bytes need the two-byte extended length, giving an 8-byte header (2 + 2 + 4-byte
    // key).
    const auto masked = [](std::size_t n, BYTE code) {
        XWebSocketFrame f;
        const BYTE key[4] = {0x11, 0x22, 0x33, 0x44};
        f.SetFin(true);
        f.SetOpcode(code);
        f.SetMask(key);
        std::string p(n, '\0');
        for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<char>('a' + i % 26);
        f.SetPayload(p.data(), static_cast<int>(p.size()));
        return Build(f);
    };
    const struct {
        const char* name;
        Bytes wire;
        std::size_t header;
    } cases[] = {
        {"masked 5 bytes", {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}, 6},
        {"masked 126 bytes", masked(126, 2), 8},
        {"masked 300 bytes", masked(300, 1), 8},
    };
    for (const auto& c : cases) {
        // Every prefix from 0 to size-1 bytes must return 0 and mark the frame incomplete. The
        // exact-size block lets the sanitizer catch any read past n.
        for (std::size_t n = 0; n < c.wire.size(); ++n) {
            XWebSocketFrame frame;
            ASSERT_EQ(ParseExact(c.wire, n, frame), 0) << c.name << " at " << n;
            ASSERT_TRUE(frame.IsIncomplete()) << c.name << " at " << n;
        }
        XWebSocketFrame frame;
        ASSERT_EQ(ParseExact(c.wire, c.wire.size(), frame), static_cast<int>(c.wire.size())) << c.name;
        EXPECT_FALSE(frame.IsIncomplete());
        // The payload length is the wire size minus the header; for example, 308 - 8 = 300.
        EXPECT_EQ(static_cast<std::size_t>(frame.GetPayloadLength()), c.wire.size() - c.header) << c.name;
    }
    // While waiting, ParseFrame logs its name and the short-payload line.
    EXPECT_NE(Log().find("XWebSocketFrame::ParseFrame("), std::string::npos);
    EXPECT_NE(Log().find(":  payload length is short.\r\n"), std::string::npos);
}

// A payload of 70000 is over 65535, so it needs the 64-bit length form: 2 + 8 + 4 = 14 header
// bytes.
TEST_F(XWebSocketTest, LargeFramesByteAtATimeAroundTheHeader) {
    // 64-bit form: every prefix of the 14-byte header and of the payload is incomplete.
    XWebSocketFrame f;
    const BYTE key[4] = {9, 8, 7, 6};
    f.SetFin(true);
    f.SetOpcode(1);
    f.SetMask(key);
    const std::string payload(70000, 'p');
    f.SetPayload(payload.data(), static_cast<int>(payload.size()));
    const Bytes wire = Build(f);
    ASSERT_EQ(wire.size(), 70000u + 14u);
    EXPECT_EQ(wire[1], 0x80 | 127);
    // The prefixes tested are inside the header (0, 1, 9, 13), the complete header with no payload
    // (14), partway through the payload, and one byte short of the end.
    for (std::size_t n : {std::size_t(0), std::size_t(1), std::size_t(9), std::size_t(13), std::size_t(14),
                          std::size_t(1000), wire.size() - 1}) {
        XWebSocketFrame frame;
        EXPECT_EQ(ParseExact(wire, n, frame), 0) << n;
        EXPECT_TRUE(frame.IsIncomplete()) << n;
    }
    XWebSocketFrame frame;
    ASSERT_EQ(ParseExact(wire, wire.size(), frame), 70014);
    EXPECT_TRUE(frame.IsMasked());
    EXPECT_EQ(frame.GetPayloadLength(), 70000);
    EXPECT_EQ(Str(frame.GetPayloadText()), payload);
}

TEST_F(XWebSocketTest, SeveralFramesInOneBuffer) {
    // The buffer holds three complete frames and the first byte of a fourth. The third frame is
    // masked with key 1, 2, 3, 4, so its payload is stored XORed with the key.
    Bytes buffer = {0x01, 0x03, 'H', 'e', 'l', 0x89, 0x00, 0x80, 0x82, 1, 2, 3, 4, 'l' ^ 1, 'o' ^ 2, 0x81};
    struct Seen {
        int opcode;
        bool fin;
        std::string payload;
    };
    std::vector<Seen> seen;
    std::size_t offset = 0;
    for (;;) {
        XWebSocketFrame frame;
        const int used = XWebSocketFrame::ParseFrame(buffer.data() + offset, static_cast<int>(buffer.size() - offset), frame);
        // 0 means wait for more bytes and a negative value means the frame was refused; either one
        // ends the loop.
        if (used <= 0) break;
        seen.push_back({frame.GetOpcode(), frame.IsFin(), Str(frame.GetPayloadText())});
        offset += static_cast<std::size_t>(used);
    }
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].payload, "Hel");
    EXPECT_FALSE(seen[0].fin);
    EXPECT_EQ(seen[1].opcode, 9);
    EXPECT_EQ(seen[2].payload, "lo");
    EXPECT_EQ(seen[2].opcode, 0);
    // The loop stops at offset 15 of 16 because the lone last byte is not yet a frame.
    EXPECT_EQ(offset, buffer.size() - 1);  // the start of a fourth frame waits
}

// The length is judged from the header alone. A frame announcing up to 16 MiB waits for its
// payload (0), while a longer one is refused (-1) with IsTooLarge before any payload arrives.
TEST_F(XWebSocketTest, FramesAboveTheBoundAreRefusedFromTheHeaderAlone) {
    const struct {
        const char* name;
        Bytes header;
        int result;
    } cases[] = {
        {"16 MiB exactly: wait", {0x82, 0x7F, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x00}, 0},
        {"16 MiB + 1", {0x82, 0x7F, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x01}, -1},
        {"2^31", {0x82, 0x7F, 0, 0, 0, 0, 0x80, 0x00, 0x00, 0x00}, -1},
        {"2^32 + 5 (not a 5-byte frame)", {0x82, 0x7F, 0, 0, 0, 1, 0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'}, -1},
        {"top bit set", {0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, -1},
    };
    // The 2^32 + 5 case carries five payload bytes. A parser that kept only the low 32 bits of the
    // length would accept it as a complete 5-byte frame, so -1 shows that the whole length is
    // used.
    for (const auto& c : cases) {
        XWebSocketFrame frame;
        EXPECT_EQ(ParseExact(c.header, c.header.size(), frame), c.result) << c.name;
        // Each result sets exactly one of the two flags, and 0 sets only IsIncomplete.
        EXPECT_EQ(frame.IsTooLarge(), c.result < 0) << c.name;
        EXPECT_EQ(frame.IsIncomplete(), c.result == 0) << c.name;
    }
}

// Parsing into a frame that has already been used replaces its payload rather than appending to
// it.
TEST_F(XWebSocketTest, ReusedFrameHoldsOnlyTheLastFrame) {
    const Bytes first = {0x81, 0x03, 'a', 'b', 'c'};
    const Bytes second = {0x81, 0x01, 'z'};
    XWebSocketFrame frame;
    ASSERT_EQ(ParseExact(first, first.size(), frame), 5);
    ASSERT_EQ(ParseExact(second, second.size(), frame), 3);
    EXPECT_EQ(Str(frame.GetPayloadText()), "z");
}

// ---------------------------------------------------------------- writing frames

TEST_F(XWebSocketTest, BuildLengthForms) {
    // These lengths are the edges of the length forms: 125 is the last that fits the first byte,
    // 126 and 65535 are the first and last of the 16-bit form, and 65536 is the first of the
    // 64-bit form.
    const struct {
        int length;
        Bytes header;
    } cases[] = {
        {0, {0x82, 0x00}},
        {125, {0x82, 125}},
        {126, {0x82, 126, 0x00, 0x7E}},
        {65535, {0x82, 126, 0xFF, 0xFF}},
        {65536, {0x82, 127, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
    };
    for (const auto& c : cases) {
        Bytes payload(static_cast<std::size_t>(c.length));
        // The i * 7 pattern, wrapping in unsigned char, makes neighbouring bytes differ, so a
        // shifted or reordered payload is caught.
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7);
        // CreateFrame returns a heap frame that the caller owns, and unique_ptr deletes it.
        std::unique_ptr<XWebSocketFrame> frame(XWebSocketFrame::CreateFrame(c.length, 2, payload.data()));
        const Bytes wire = Build(*frame);
        ASSERT_EQ(wire.size(), c.header.size() + payload.size()) << c.length;
        EXPECT_EQ(Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(c.header.size())), c.header) << c.length;
        EXPECT_EQ(Bytes(wire.begin() + static_cast<std::ptrdiff_t>(c.header.size()), wire.end()), payload) << c.length;

        XWebSocketFrame back;
        // Parsing the built frame back returns the same payload, unmasked.
        ASSERT_EQ(ParseExact(wire, wire.size(), back), static_cast<int>(wire.size())) << c.length;
        EXPECT_EQ(QueueBytes(back.GetPayload()), payload) << c.length;
        EXPECT_FALSE(back.IsMasked());
    }
}

// BuildFrame appends after the existing bytes and returns the queue's total length: 2 existing
// bytes plus the 2-byte empty ping make 4.
TEST_F(XWebSocketTest, BuildAppendsAndReturnsTheQueueLength) {
    std::unique_ptr<XWebSocketFrame> ping(XWebSocketFrame::CreateFrame(0, XWebSocketFrame::OPCODE_PING, nullptr));
    CKQTQueue out;
    out.Add("xy");
    EXPECT_EQ(ping->BuildFrame(out), 4);
    EXPECT_EQ(QueueBytes(out), (Bytes{'x', 'y', 0x89, 0x00}));
}

// Masking is applied only to the output, so two builds give the same bytes and the stored payload
// stays plain.
TEST_F(XWebSocketTest, MaskedBuildMatchesTheRfcAndLeavesTheFrameAlone) {
    XWebSocketFrame frame;
    const BYTE key[4] = {0x37, 0xfa, 0x21, 0x3d};
    frame.SetFin(true);
    frame.SetOpcode(1);
    frame.SetMask(key);
    frame.SetPayload("Hello", 5);
    const Bytes expected = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
    EXPECT_EQ(Build(frame), expected);
    EXPECT_EQ(Build(frame), expected);
    EXPECT_EQ(Str(frame.GetPayloadText()), "Hello");
}

// CreateFrame gives a final, unmasked frame with RSV1 clear and the requested opcode. A zero or
// negative length, or null data, yields an empty payload instead of a null frame.
TEST_F(XWebSocketTest, CreateFrameCases) {
    const unsigned char data[] = {1, 2, 3};
    const struct {
        int length;
        const unsigned char* data;
        int expected;
    } cases[] = {{3, data, 3}, {0, data, 0}, {-1, data, 0}, {3, nullptr, 0}};
    for (const auto& c : cases) {
        std::unique_ptr<XWebSocketFrame> f(XWebSocketFrame::CreateFrame(c.length, 2, c.data));
        EXPECT_TRUE(f->IsFin());
        EXPECT_FALSE(f->IsMasked());
        EXPECT_FALSE(f->IsRsv1());
        EXPECT_EQ(f->GetOpcode(), 2);
        EXPECT_EQ(f->GetPayloadLength(), c.expected);
        EXPECT_EQ(f->GetPayload().GetLength(), c.expected);
    }
}

// CreateTextFrame converts the text from the given code page into a UTF-8 payload on a final text
// frame. Empty text still yields a frame.
TEST_F(XWebSocketTest, TextFramesCarryUtf8) {
    const struct {
        std::string text;
        UINT codePage;
        std::string utf8;
    } cases[] = {
        {"caf\xe9 \x80", 0, "caf\xc3\xa9 \xe2\x82\xac"},   // ANSI page 1252: e-acute, euro sign
        {"caf\xe9", 1252, "caf\xc3\xa9"},
        {"\xe2\x82\xac", 65001, "\xe2\x82\xac"},
        {"{\"code\":0}", 0, "{\"code\":0}"},
        {"", 0, ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<XWebSocketFrame> f(
            XWebSocketFrame::CreateTextFrame(XStringA(c.text.data(), static_cast<int>(c.text.size())), c.codePage));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->GetOpcode(), 1);
        EXPECT_TRUE(f->IsFin());
        EXPECT_EQ(Str(f->GetPayloadText()), c.utf8) << c.text;
        EXPECT_EQ(f->GetPayloadLength(), static_cast<int>(c.utf8.size())) << c.text;
    }
}

// ---------------------------------------------------------------- messages

TEST_F(XWebSocketTest, FragmentsJoinIntoOneMessage) {
    // The wire holds a non-final text frame, a non-final continuation, a final continuation, and
    // then a separate final binary frame.
    const Bytes wire = {0x01, 0x03, 'H', 'e', 'l', 0x00, 0x01, ',', 0x80, 0x02, 'l', 'o', 0x82, 0x01, 0xAA};
    XWebSocketMessage message;
    std::vector<XWebSocketMessage::Result> results;
    std::size_t offset = 0;
    while (offset < wire.size()) {
        XWebSocketFrame frame;
        const int used = XWebSocketFrame::ParseFrame(wire.data() + offset, static_cast<int>(wire.size() - offset), frame);
        ASSERT_GT(used, 0);
        offset += static_cast<std::size_t>(used);
        results.push_back(message.Add(frame));
        // The text message is checked as soon as the third frame completes it, before the binary
        // frame replaces its contents.
        if (results.back() == XWebSocketMessage::MESSAGE_COMPLETE && results.size() == 3) {
            EXPECT_EQ(message.GetOpcode(), 1);
            EXPECT_EQ(Str(message.GetText()), "Hel,lo");
        }
    }
    // The fourth frame starts and ends a new message in one Add, on the same object that just
    // completed the text message.
    EXPECT_EQ(results, (std::vector<XWebSocketMessage::Result>{XWebSocketMessage::MESSAGE_PENDING,
                                                                XWebSocketMessage::MESSAGE_PENDING,
                                                                XWebSocketMessage::MESSAGE_COMPLETE,
                                                                XWebSocketMessage::MESSAGE_COMPLETE}));
    EXPECT_EQ(message.GetOpcode(), 2);
    EXPECT_EQ(QueueBytes(message.GetData()), Bytes{0xAA});
}

TEST_F(XWebSocketTest, MessageProtocolErrors) {
    const auto frame = [](int opcode, bool fin) {
        XWebSocketFrame f;
        f.SetOpcode(opcode);
        f.SetFin(fin);
        f.SetPayload("x", 1);
        return f;
    };
    {
        XWebSocketMessage m;
        EXPECT_EQ(m.Add(frame(0, true)), XWebSocketMessage::MESSAGE_PROTOCOL_ERROR);  // no start
    }
    {
        XWebSocketMessage m;
        EXPECT_EQ(m.Add(frame(1, false)), XWebSocketMessage::MESSAGE_PENDING);
        EXPECT_EQ(m.Add(frame(2, true)), XWebSocketMessage::MESSAGE_PROTOCOL_ERROR);  // new start inside
        // The error also ends the message in progress, so none is left open.
        EXPECT_FALSE(m.InMessage());
    }
    {
        XWebSocketMessage m;
        EXPECT_EQ(m.Add(frame(9, true)), XWebSocketMessage::MESSAGE_PROTOCOL_ERROR);  // control frame
    }
}

// kMaxPayload bounds the whole message as well as a single frame. first and exact never call
// SetFin, and the test expects both to stay pending.
TEST_F(XWebSocketTest, MessageAboveTheBoundIsRefused) {
    const int half = XWebSocketFrame::kMaxPayload / 2;
    std::string big(static_cast<std::size_t>(half), 'a');
    XWebSocketFrame first;
    first.SetOpcode(1);
    first.SetPayload(big.data(), half);
    XWebSocketFrame exact;
    exact.SetOpcode(0);
    exact.SetPayload(big.data(), half);
    XWebSocketFrame more;
    more.SetOpcode(0);
    more.SetFin(true);
    more.SetPayload("z", 1);

    XWebSocketMessage m;
    EXPECT_EQ(m.Add(first), XWebSocketMessage::MESSAGE_PENDING);
    EXPECT_EQ(m.Add(exact), XWebSocketMessage::MESSAGE_PENDING);  // exactly at the bound
    // One byte past the bound gives MESSAGE_TOO_BIG, and the data gathered so far is dropped.
    EXPECT_EQ(m.Add(more), XWebSocketMessage::MESSAGE_TOO_BIG);
    EXPECT_EQ(m.GetData().GetLength(), 0);
}

}  // namespace

namespace {

// ---------------------------------------------------------------- protocol checks

TEST_F(XWebSocketTest, HeaderFaultsAreKnownBeforeThePayload) {
    // Each buffer holds only the header and the mask key, so a fault must be found before any
    // payload arrives. 1002 is the WebSocket protocol-error close code, and 0 means no fault.
    const struct {
        const char* name;
        Bytes header;  // masked, the payload not (or not all) there
        int fault;
    } cases[] = {
        {"text", {0x81, 0x85, 1, 2, 3, 4}, 0},
        {"continuation", {0x00, 0x85, 1, 2, 3, 4}, 0},
        {"RSV1", {0xC1, 0x85, 1, 2, 3, 4}, 1002},
        {"RSV2", {0xA1, 0x85, 1, 2, 3, 4}, 1002},
        {"RSV3", {0x91, 0x85, 1, 2, 3, 4}, 1002},
        {"ping of 125", {0x89, 0xFD, 1, 2, 3, 4}, 0},
        {"ping of 126", {0x89, 0xFE, 0x00, 0x7E, 1, 2, 3, 4}, 1002},
        {"close of 126", {0x88, 0xFE, 0x00, 0x7E, 1, 2, 3, 4}, 1002},
        {"fragmented ping", {0x09, 0x80, 1, 2, 3, 4}, 1002},
        {"fragmented pong", {0x0A, 0x80, 1, 2, 3, 4}, 1002},
        {"opcode 3", {0x83, 0x80, 1, 2, 3, 4}, 1002},
        {"opcode 11", {0x8B, 0x80, 1, 2, 3, 4}, 1002},
    };
    for (const auto& c : cases) {
        XWebSocketFrame frame;
        // The return value is ignored because, with no payload present, it can only say wait; the
        // header length and the fault code carry the result.
        XWebSocketFrame::ParseFrame(c.header.data(), static_cast<int>(c.header.size()), frame);
        EXPECT_EQ(frame.GetHeaderLength(), static_cast<int>(c.header.size())) << c.name;
        EXPECT_EQ(frame.GetHeaderFault(), c.fault) << c.name;
        // One byte short of the header: nothing is known yet.
        XWebSocketFrame shorter;
        // One byte short of the header, nothing is recorded yet, not even the header length.
        EXPECT_EQ(ParseExact(c.header, c.header.size() - 1, shorter), 0) << c.name;
        EXPECT_EQ(shorter.GetHeaderLength(), 0) << c.name;
    }
}

// IsValidUtf8 accepts only well-formed sequences. Overlong forms, surrogates, code points above
// U+10FFFF, lead bytes that cannot occur, stray continuation bytes and cut-off sequences all fail.
TEST(XWebSocketUtf8, WellFormedOnly) {
    const struct {
        const char* name;
        std::string bytes;
        bool valid;
    } cases[] = {
        {"empty", "", true},
        {"ascii", "{\"a\":1}", true},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA8", true},
        {"edges", "\xC2\x80 \xED\x9F\xBF \xEE\x80\x80 \xF4\x8F\xBF\xBF", true},
        {"overlong 2", "\xC0\xAF", false},
        {"overlong 3", "\xE0\x9F\xBF", false},
        {"overlong 4", "\xF0\x8F\xBF\xBF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"F5", "\xF5\x80\x80\x80", false},
        {"lone continuation", "a\x80", false},
        {"cut short", "a\xE2\x82", false},
        {"bad continuation", "\xE2\x28\xA1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XWebSocketMessage::IsValidUtf8(reinterpret_cast<const BYTE*>(c.bytes.data()),
                                                 static_cast<int>(c.bytes.size())),
                  c.valid)
            << c.name;
}

// UTF-8 is checked on the joined text message rather than per fragment.
TEST_F(XWebSocketTest, TextMessagesAreCheckedWholeBinaryOnesNot) {
    const auto frame = [](int opcode, bool fin, const std::string& payload) {
        XWebSocketFrame f;
        f.SetOpcode(opcode);
        f.SetFin(fin);
        f.SetPayload(payload.data(), static_cast<int>(payload.size()));
        return f;
    };
    XWebSocketMessage m;
    // A character split between fragments.
    EXPECT_EQ(m.Add(frame(1, false, "caf\xC3")), XWebSocketMessage::MESSAGE_PENDING);
    // A character whose bytes are split between two fragments is accepted once the message is
    // whole.
    EXPECT_EQ(m.Add(frame(0, true, "\xA9")), XWebSocketMessage::MESSAGE_COMPLETE);
    EXPECT_EQ(Str(m.GetText()), "caf\xC3\xA9");
    EXPECT_EQ(m.Add(frame(1, false, "caf")), XWebSocketMessage::MESSAGE_PENDING);
    // A text message that ends inside a sequence gives MESSAGE_INVALID_UTF8 and is discarded.
    EXPECT_EQ(m.Add(frame(0, true, "\xC3")), XWebSocketMessage::MESSAGE_INVALID_UTF8);
    EXPECT_FALSE(m.InMessage());
    // Binary messages are not checked, so the same lone byte completes normally.
    EXPECT_EQ(m.Add(frame(2, true, "\xC3")), XWebSocketMessage::MESSAGE_COMPLETE);
}

TEST_F(XWebSocketTest, NextFragmentHeaderIsCheckedAgainstTheMessage) {
    // The header has FIN clear, the mask flag set and the 64-bit length form, with the length
    // big-endian in the last four length bytes, followed by the mask key and no payload.
    const auto header = [](int opcode, int length) {
        // A parsed header announcing length bytes that have not come.
        XWebSocketFrame f;
        Bytes wire = {static_cast<unsigned char>(opcode), 0xFF, 0, 0, 0, 0,
                      static_cast<unsigned char>(length >> 24), static_cast<unsigned char>(length >> 16),
                      static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length), 1, 2, 3, 4};
        XWebSocketFrame::ParseFrame(wire.data(), static_cast<int>(wire.size()), f);
        return f;
    };
    const int bound = XWebSocketFrame::kMaxPayload;
    XWebSocketMessage m;
    // CheckHeader applies Add's rules to a header whose payload has not arrived yet.
    EXPECT_EQ(m.CheckHeader(header(0, 1)), XWebSocketMessage::MESSAGE_PROTOCOL_ERROR);  // no start
    EXPECT_EQ(m.CheckHeader(header(1, bound)), XWebSocketMessage::MESSAGE_PENDING);
    XWebSocketFrame start;
    start.SetOpcode(1);
    start.SetPayload("ab", 2);
    ASSERT_EQ(m.Add(start), XWebSocketMessage::MESSAGE_PENDING);
    // The 2 stored bytes plus bound - 2 reach the bound exactly and are allowed, while bound - 1
    // goes one byte over.
    EXPECT_EQ(m.CheckHeader(header(0, bound - 2)), XWebSocketMessage::MESSAGE_PENDING);
    EXPECT_EQ(m.CheckHeader(header(0, bound - 1)), XWebSocketMessage::MESSAGE_TOO_BIG);
    EXPECT_EQ(m.CheckHeader(header(1, 1)), XWebSocketMessage::MESSAGE_PROTOCOL_ERROR);  // new start inside
    EXPECT_TRUE(m.InMessage());  // checking changed nothing
}

}  // namespace
