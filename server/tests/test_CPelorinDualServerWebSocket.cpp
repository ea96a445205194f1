/*
 * Tests the dual server's WebSocket side: some tests write raw frames through HttpTestClient, and
 * others drive node's ws client when it is installed. Each test starts the server held by the
 * service singleton on a free port inside a temporary program folder, then stops it in TearDown,
 * so every test gets a freshly started server. The printer fixtures add their devices to the
 * singleton device manager after the server starts and remove them before it stops. Log text the
 * server writes during a test is read back from the folder to confirm what it noted.
 */
#include "server/CPelorinDualServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "platform/MessageBox.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/NodeWsClient.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using Frame = HttpTestClient::Frame;

// WebSocket opcodes as they appear in the low four bits of a frame's first byte; binary (2) is
// written as a bare number where it is used.
constexpr int kText = 1;
constexpr int kContinuation = 0;
constexpr int kClose = 8;
constexpr int kPing = 9;
constexpr int kPong = 10;

// How long a test waits to be sure that no frame comes.
constexpr int kQuietMs = 300;

// The answer the server gives to any message on a path whose printer name is not a known device.
const std::string kNotFoundBody = "{\"RequestID\":0,\"Result\":\"not found match device\"}";

// Every test reaches the same server through the service singleton, so StopServer in TearDown must
// run before the next SetUp starts it again.
CPelorinDualServer& Server() { return XSingleton<CPelorinSDKService>::GetInstance()->GetServer(); }

class DualServerWebSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder is made first, since the log and any settings file must land in it and tests
        // read them back through it.
        folder = std::make_unique<TempProgramFolder>();
        TraceOpen(2, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
        // Any message box the server raises is answered at once with IDOK, so no test waits on a
        // dialog; TearDown puts back the default presenter.
        platform::SetMessageBoxPresenter([](const std::string&, const std::string&, UINT) { return IDOK; });
        port = FreeTcpPort();
        // ASSERT here ends SetUp only, which is why derived fixtures check HasFatalFailure after
        // calling it.
        ASSERT_TRUE(Server().StartServer(port, false, false, "", 18080));
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp: the server stops, then the presenter and
        // trace are released, and last the folder that held the log goes away.
        Server().StopServer();
        platform::SetMessageBoxPresenter(nullptr);
        TraceClose(TRACE_MAIN_MODULE);
        folder.reset();
    }
    // A client upgraded on the path.
    std::unique_ptr<HttpTestClient> Open(const std::string& path)
    {
        // EXPECT rather than ASSERT, because an ASSERT cannot return a value; a failed connect or
        // upgrade still hands back the client, and the test then fails on its first read or send.
        auto client = std::make_unique<HttpTestClient>();
        EXPECT_TRUE(client->Connect(port));
        std::string reply;
        EXPECT_TRUE(client->Upgrade(path, &reply)) << reply;
        return client;
    }
    static ::testing::AssertionResult TextFrame(HttpTestClient& client, const std::string& want)
    {
        Frame frame;
        if (!client.ReadFrame(frame, 3000)) return ::testing::AssertionFailure() << "no frame";
        // A server frame must be text, final and unmasked, since frames from a server are never
        // masked.
        if (frame.opcode != kText || !frame.fin || frame.masked)
            return ::testing::AssertionFailure() << "frame opcode " << frame.opcode;
        if (frame.payload != want) return ::testing::AssertionFailure() << "payload " << frame.payload;
        return ::testing::AssertionSuccess();
    }
    static ::testing::AssertionResult NoFrame(HttpTestClient& client)
    {
        Frame frame;
        // Success means no frame arrived within kQuietMs, so it cannot tell a slow frame from an
        // absent one.
        if (client.ReadFrame(frame, kQuietMs))
            return ::testing::AssertionFailure() << "frame " << frame.opcode << ": " << frame.payload;
        return ::testing::AssertionSuccess();
    }
    // The server's close frame (with its code, 0 for none), then the end of the connection.
    static ::testing::AssertionResult ClosedWith(HttpTestClient& client, int code)
    {
        Frame frame;
        if (!client.ReadFrame(frame, 3000) || frame.opcode != kClose)
            return ::testing::AssertionFailure() << "no close frame";
        // The close code is the first two payload bytes, big-endian; a payload shorter than two
        // bytes counts as 0, matching a close frame that carries no code.
        const int got = frame.payload.size() >= 2
                            ? (static_cast<unsigned char>(frame.payload[0]) << 8) | static_cast<unsigned char>(frame.payload[1])
                            : 0;
        if (got != code) return ::testing::AssertionFailure() << "close code " << got;
        if (!client.WaitClosed(3000)) return ::testing::AssertionFailure() << "connection left open";
        return ::testing::AssertionSuccess();
    }

    std::unique_ptr<TempProgramFolder> folder;
    int port = 0;
};

TEST_F(DualServerWebSocket, UpgradeAnswers101WithTheAcceptKey)
{
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port));
    std::string reply;
    ASSERT_TRUE(client.Upgrade("/PelorinSDK/Printer1", &reply));
    // The accept value the server must derive from the key that Upgrade sends, ending its header
    // line.
    EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << reply;
    // A 101 reply carries no body, so it must not name a content type.
    EXPECT_EQ(reply.find("Content-Type"), std::string::npos);
    // The connection stays open.
    EXPECT_FALSE(client.WaitClosed(kQuietMs));
    const std::string logs = folder->ReadLogs();
    EXPECT_NE(logs.find("WebSocket Handshake OK"), std::string::npos);
    EXPECT_NE(logs.find("Connection Established"), std::string::npos);
}

TEST_F(DualServerWebSocket, PingGetsItsPongAndTheFramesAfterItInTheSameReadAreServed)
{
    // An unknown printer name makes every message draw kNotFoundBody, which gives a steady answer
    // to test framing against.
    auto client = Open("/PelorinSDK/NoSuchPrinter");
    // Both frames go in one write, so the text frame sits behind the ping in the same read and
    // must still be parsed once the pong is sent.
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kPing, "hello") + HttpTestClient::MaskedFrame(kText, "{}")));
    Frame pong;
    ASSERT_TRUE(client->ReadFrame(pong, 3000));
    EXPECT_EQ(pong.opcode, kPong);
    EXPECT_TRUE(pong.fin);
    EXPECT_FALSE(pong.masked);
    EXPECT_EQ(pong.payload, "hello");
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));

    // A pong from the client is taken silently, and what follows it is read too.
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kPong, "") + HttpTestClient::MaskedFrame(kText, "{}")));
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));
    EXPECT_TRUE(NoFrame(*client));
}

TEST_F(DualServerWebSocket, ControlFramesBetweenTheFragmentsOfAMessage)
{
    auto client = Open("/PelorinSDK/NoSuchPrinter");
    // In one write, and again with every byte in a write of its own.
    const std::string bytes = HttpTestClient::MaskedFrame(kText, "{\"id\":", false) +
                              HttpTestClient::MaskedFrame(kPing, "p1") +
                              HttpTestClient::MaskedFrame(kContinuation, "1", false) +
                              HttpTestClient::MaskedFrame(kPong, "") + HttpTestClient::MaskedFrame(kPing, "p2") +
                              HttpTestClient::MaskedFrame(kContinuation, "}", true);
    // The same connection serves both passes, so the second one also checks that nothing from the
    // first message was left in the parser.
    for (const bool byteByByte : {false, true}) {
        if (byteByByte) {
            // One byte per write makes the server resume the parse inside headers, masks and
            // payloads.
            for (char c : bytes) ASSERT_TRUE(client->Send(std::string(1, c)));
        } else {
            ASSERT_TRUE(client->Send(bytes));
        }
        // The pongs come first and in ping order, since the text message is only complete with its
        // last continuation.
        for (const char* ping : {"p1", "p2"}) {
            Frame pong;
            ASSERT_TRUE(client->ReadFrame(pong, 3000)) << ping;
            EXPECT_EQ(pong.opcode, kPong) << ping;
            EXPECT_EQ(pong.payload, ping);
        }
        EXPECT_TRUE(TextFrame(*client, kNotFoundBody)) << byteByByte;
    }
    EXPECT_TRUE(NoFrame(*client));
}

TEST_F(DualServerWebSocket, TextMessagesAreCheckedAsUtf8AsAWhole)
{
    auto client = Open("/PelorinSDK/NoSuchPrinter");
    // "\xC3\xA9" and "\xF0\x9F\x96\xA8" split between fragments are whole characters.
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kText, "caf\xC3", false) +
                             HttpTestClient::MaskedFrame(kContinuation, "\xA9 \xF0\x9F", false) +
                             HttpTestClient::MaskedFrame(kContinuation, "\x96\xA8", true)));
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));
    // Binary messages are not text.
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(2, "\xFF\xC3")));
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));
    EXPECT_TRUE(NoFrame(*client));
}

TEST_F(DualServerWebSocket, EveryMessageForAnUnknownPrinterGetsTheNotFoundBodyInOrder)
{
    auto client = Open("/PelorinSDK/NoSuchPrinter");
    // A text and a binary message in one write each get their own answer, in the order sent.
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kText, "{\"id\":1}") +
                             HttpTestClient::MaskedFrame(2, "binary too")));
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));
    EXPECT_TRUE(NoFrame(*client));
    EXPECT_NE(folder->ReadLogs().find("receive data is invalid"), std::string::npos);
}

TEST_F(DualServerWebSocket, EmptyMessageIsIgnored)
{
    auto client = Open("/PelorinSDK/NoSuchPrinter");
    // An empty message draws no answer, and the next message is still served, so the connection
    // stays usable.
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kText, "")));
    EXPECT_TRUE(NoFrame(*client));
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kText, "x")));
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));
    EXPECT_NE(folder->ReadLogs().find("WebSocketDataReceived, but payload length is zero"), std::string::npos);
}

TEST_F(DualServerWebSocket, FragmentedMessageIsReassembledAcrossReads)
{
    auto client = Open("/PelorinSDK/NoSuchPrinter");
    const std::string whole = HttpTestClient::MaskedFrame(kText, "{\"id\":", false) +
                              HttpTestClient::MaskedFrame(kContinuation, "1", false) +
                              HttpTestClient::MaskedFrame(kContinuation, "}", true);
    // The bytes arrive in pieces that split frames in the middle.
    ASSERT_TRUE(client->Send(whole.substr(0, 5)));
    EXPECT_TRUE(NoFrame(*client));
    ASSERT_TRUE(client->Send(whole.substr(5, 12)));
    EXPECT_TRUE(NoFrame(*client));
    ASSERT_TRUE(client->Send(whole.substr(17)));
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));
    EXPECT_TRUE(NoFrame(*client));
}

// A frame header alone (masked, 64-bit length form) announcing length payload bytes.
std::string HeaderOnly(int firstByte, unsigned long long length)
{
    std::string header(1, static_cast<char>(firstByte));
    header += '\xFF';
    for (int i = 7; i >= 0; --i) header += static_cast<char>((length >> (8 * i)) & 0xFF);
    return header + "\x01\x02\x03\x04";
}

// A masked frame with the reserved bits (0-7, RSV1 first) set in its first byte.
std::string WithReservedBits(int opcode, const std::string& payload, int rsv)
{
    std::string frame = HttpTestClient::MaskedFrame(opcode, payload);
    // rsv is shifted into bits 4 to 6: 4 gives 0x40 (RSV1), 2 gives 0x20 (RSV2) and 1 gives 0x10
    // (RSV3).
    frame[0] = static_cast<char>(static_cast<unsigned char>(frame[0]) | (rsv << 4));
    return frame;
}

TEST_F(DualServerWebSocket, ProtocolFaultsCloseTheConnection)
{
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    // The largest message the server serves; one byte more in a frame or in the sum of fragments
    // must close with 1009.
    const unsigned long long bound = 16ull * 1024 * 1024;
    const Case cases[] = {
        {"close frame", HttpTestClient::MaskedFrame(kClose, ""), 0},
        {"unmasked frame", HttpTestClient::UnmaskedFrame(kText, "{}"), 0},
        {"continuation without start", HttpTestClient::MaskedFrame(kContinuation, "x"), 1002},
        {"new message inside a message",
         HttpTestClient::MaskedFrame(kText, "a", false) + HttpTestClient::MaskedFrame(kText, "b"), 1002},
        {"RSV1 without an extension", WithReservedBits(kText, "{}", 4), 1002},
        {"RSV2", WithReservedBits(kText, "{}", 2), 1002},
        {"RSV3 on a ping", WithReservedBits(kPing, "", 1), 1002},
        {"ping of 126 bytes", HttpTestClient::MaskedFrame(kPing, std::string(126, 'p')), 1002},
        {"fragmented ping", HttpTestClient::MaskedFrame(kPing, "p", false), 1002},
        {"fragmented close", HttpTestClient::MaskedFrame(kClose, "", false), 1002},
        {"undefined opcode", HttpTestClient::MaskedFrame(3, "x"), 1002},
        {"text that is not UTF-8", HttpTestClient::MaskedFrame(kText, "{\"a\":\"\xC0\xAF\"}"), 1007},
        {"UTF-8 cut short at the end of the message",
         HttpTestClient::MaskedFrame(kText, "caf", false) + HttpTestClient::MaskedFrame(kContinuation, "\xC3"), 1007},
        {"bad UTF-8 split between fragments",
         HttpTestClient::MaskedFrame(kText, "\xE2\x82", false) + HttpTestClient::MaskedFrame(kContinuation, "\x28"),
         1007},
        // Refused from the headers, with no payload behind them.
        {"frame header of 16 MiB + 1", HeaderOnly(0x81, bound + 1), 1009},
        {"fragments passing 16 MiB", HttpTestClient::MaskedFrame(kText, "ab", false) + HeaderOnly(0x00, bound - 1), 1009},
    };
    for (const Case& c : cases) {
        // A fresh connection for each case, since each fault ends the connection it arrives on.
        auto client = Open("/PelorinSDK/NoSuchPrinter");
        ASSERT_TRUE(client->Send(c.bytes)) << c.what;
        EXPECT_TRUE(ClosedWith(*client, c.code)) << c.what;
    }
    // Of all the cases, only the unmasked frame writes this line to the log.
    EXPECT_NE(folder->ReadLogs().find("mask is off, connection close"), std::string::npos);
}

TEST_F(DualServerWebSocket, LongestControlFramesAndLargeFragmentsAreServed)
{
    auto client = Open("/PelorinSDK/NoSuchPrinter");
    // A ping of 125 bytes between two fragments that each take many reads.
    const std::string longest(125, 'p');
    const std::string half(256 * 1024, ' ');
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kText, "{" + half, false) +
                             HttpTestClient::MaskedFrame(kPing, longest) +
                             HttpTestClient::MaskedFrame(kContinuation, half + "}", true)));
    Frame pong;
    // The longer wait allows for half a megabyte to cross before the ping is reached.
    ASSERT_TRUE(client->ReadFrame(pong, 10000));
    EXPECT_EQ(pong.payload, longest);
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));
}

TEST_F(DualServerWebSocket, StopSendsGoingAwayToEveryOpenWebSocket)
{
    auto first = Open("/PelorinSDK/NoSuchPrinter");
    auto second = Open("/PelorinSDK/Printer1/devices");
    // An HTTP connection that is not a WebSocket gets no frame.
    HttpTestClient plain;
    ASSERT_TRUE(plain.Connect(port));
    // A request line with no blank line after it leaves this connection as unfinished HTTP when
    // the server stops.
    ASSERT_TRUE(plain.Send("GET /PelorinSDK/list HTTP/1.1\r\n"));
    // Both upgrades and the partial request have reached the server.
    ASSERT_TRUE(first->Send(HttpTestClient::MaskedFrame(kPing, "")));
    Frame pong;
    ASSERT_TRUE(first->ReadFrame(pong, 10000));

    Server().StopServer();
    // Close code 1001 as two big-endian bytes (0x03 * 256 + 0xE9 = 1001), followed by its reason
    // text.
    const std::string goingAway = std::string("\x03\xE9") + "going away";
    for (HttpTestClient* client : {first.get(), second.get()}) {
        Frame frame;
        ASSERT_TRUE(client->ReadFrame(frame, 10000));
        EXPECT_EQ(frame.opcode, kClose);
        EXPECT_TRUE(frame.fin);
        EXPECT_EQ(frame.payload, goingAway);
        EXPECT_TRUE(client->WaitClosed(10000));
    }
    // The plain connection is closed without any bytes, neither a close frame nor an HTTP reply.
    EXPECT_EQ(plain.ReadUntilClose(10000), "");
}

TEST_F(DualServerWebSocket, UrlsWithoutPrinterOrRootSendNothing)
{
    // A wrong root, a root with no printer, and the bare root: each is upgraded but gets no
    // answer.
    for (const char* path : {"/Nowhere/Printer1", "/PelorinSDK", "/PelorinSDK/", "/"}) {
        auto client = Open(path);
        ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kText, "{}"))) << path;
        EXPECT_TRUE(NoFrame(*client)) << path;
        // A brief check that the connection was not closed either, since the server keeps such
        // connections open.
        EXPECT_FALSE(client->WaitClosed(10)) << path;
    }
    EXPECT_NE(folder->ReadLogs().find("invalid url:/Nowhere/Printer1"), std::string::npos);
}

TEST_F(DualServerWebSocket, TextIsSentAsUtf8InOneFrame)
{
    auto client = Open("/PelorinSDK/NoSuchPrinter");
    // The handle of the only connection.
    const auto handles = Server().GetHandles();
    ASSERT_EQ(handles.size(), 1u);
    Server().SendWebSocketText("caf\xe9", handles[0]);
    // The byte 0xE9 arrives as the two bytes C3 A9, so SendWebSocketText converts its text to
    // UTF-8 before it sends one frame.
    EXPECT_TRUE(TextFrame(*client, "caf\xc3\xa9"));
    Server().CloseWebSocket(handles[0]);
    // CloseWebSocket sends a close frame with no code and then ends the connection.
    EXPECT_TRUE(ClosedWith(*client, 0));
    // A handle that has gone is simply not found.
    Server().SendWebSocketText("late", handles[0]);
}

// ---- node's ws client ------------------------------------------------------------------

class DualServerWsClient : public DualServerWebSocket {
protected:
    void SetUp() override
    {
        std::string why;
        // The check comes before the base SetUp, so a skipped test never starts the server.
        if (!NodeWsClient::Available(&why)) GTEST_SKIP() << why;
        DualServerWebSocket::SetUp();
    }
    // The client reaches the server at the loopback address on the test's port.
    std::string Url(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(port) + path; }
};

TEST_F(DualServerWsClient, PingsBeforeAndBetweenFragmentsDoNotLoseTheMessage)
{
    struct Case {
        const char* what;
        const char* steps;
    };
    // Each steps string is the script NodeWsClient plays, listing pings and sends in order, with
    // fin false marking a fragment that is not the last.
    const Case cases[] = {
        {"ping then a message", R"([{"ping":"p"},{"send":"{}"}])"},
        {"fragment, ping, continuation", R"([{"send":"{\"id\":","fin":false},{"ping":"p"},{"send":"1}"}])"},
    };
    for (const Case& c : cases) {
        NodeWsClient client;
        ASSERT_TRUE(client.Start(Url("/PelorinSDK/NoSuchPrinter"), c.steps)) << c.what;
        NodeWsClient::Event event;
        ASSERT_TRUE(client.WaitEvent("pong", event, 10000)) << c.what << "\n" << client.Transcript();
        EXPECT_EQ(event.data, "p") << c.what;
        ASSERT_TRUE(client.WaitEvent("message", event, 10000)) << c.what << "\n" << client.Transcript();
        EXPECT_EQ(event.data, kNotFoundBody) << c.what;
    }
}

TEST_F(DualServerWsClient, TextThatIsNotUtf8IsClosedWith1007)
{
    NodeWsClient client;
    // The bytes of "\xC3(" sent as a text message, the second fragment cut off the first.
    ASSERT_TRUE(client.Start(Url("/PelorinSDK/NoSuchPrinter"), R"([{"hex":"c3","fin":false},{"hex":"28"}])"));
    NodeWsClient::Event event;
    ASSERT_TRUE(client.WaitEvent("close", event, 10000)) << client.Transcript();
    EXPECT_EQ(event.code, 1007) << client.Transcript();
}

TEST_F(DualServerWsClient, StopClosesWithGoingAway)
{
    NodeWsClient client;
    ASSERT_TRUE(client.Start(Url("/PelorinSDK/NoSuchPrinter"), R"([{"send":"{}"}])"));
    NodeWsClient::Event event;
    // The answer shows that the server holds the connection as a WebSocket.
    ASSERT_TRUE(client.WaitEvent("message", event, 10000)) << client.Transcript();
    Server().StopServer();
    ASSERT_TRUE(client.WaitEvent("close", event, 10000)) << client.Transcript();
    EXPECT_EQ(event.code, 1001);
    EXPECT_EQ(event.reason, "going away");
}

// ---- printers -------------------------------------------------------------------------

CDeviceManager& Devices() { return XSingleton<CPelorinSDKService>::GetInstance()->GetDeviceManager(); }

class DualServerWebSocketPrinter : public DualServerWebSocket {
protected:
    void SetUp() override
    {
        DualServerWebSocket::SetUp();
        AnswerAsReceiptPrinter(printer);
        // The description has the same fields as a device entry in the settings file: logical
        // name, printer type, model, port type and port name, here the fake printer's address.
        ASSERT_TRUE(Devices().AddDevice(("Printer1|2|VKM-G581|2|" + printer.Address()).c_str()));
    }
    void TearDown() override
    {
        // The device is removed before the base TearDown, while the server is still running.
        Devices().RemoveDevice("Printer1");
        DualServerWebSocket::TearDown();
    }
    FakePrinter printer;
};

TEST_F(DualServerWebSocketPrinter, PrintJobResultComesAsOneTextFrameWhenTheJobEnds)
{
    auto client = Open("/PelorinSDK/Printer1");
    const std::string request =
        "{\"id\":5,\"functions\":{\"func0\":{\"printText\":[\"OverSocket\",0,0,false,false,false,0,0]}}}";
    // Sent in two fragments, as a browser may.
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kText, request.substr(0, 10), false) +
                             HttpTestClient::MaskedFrame(kContinuation, request.substr(10), true)));
    Frame frame;
    ASSERT_TRUE(client->ReadFrame(frame, 5000));
    EXPECT_EQ(frame.opcode, kText);
    // The result names the request's id and an eight-letter ResponseID.
    EXPECT_TRUE(std::regex_match(frame.payload,
                                 std::regex("\\{\"RequestID\":5,\"ResponseID\":\"[A-Za-z]{8}\",\"Result\":\"success\"\\}")))
        << frame.payload;
    EXPECT_TRUE(printer.WaitForData("OverSocket", 3000));
    // The result comes as a single frame, with nothing sent after it.
    EXPECT_TRUE(NoFrame(*client));
}

// A message of exactly the bound (16 MiB) is the largest that is served: in one
// frame and in fragments that add up to it, the job's text reaches the printer. The
// message is mostly spaces between the JSON's tokens: a network printer takes about
// 100 KB/s, and a 16 MiB text would keep the job past the connection's idle minute.
TEST_F(DualServerWebSocketPrinter, PrintRequestOfExactly16MiBIsServed)
{
    // This fixture serves the request through the fake printer, so the whole text must arrive at
    // the printer and not just a success reply.
    const size_t bound = 16u * 1024 * 1024;
    const std::string first = "FirstOfTheLongText", last = "LastOfTheLongText";
    const std::string text = first + std::string(64 * 1024, 'w') + last;
    const std::string head = "{\"id\":7,", body = "\"functions\":{\"func0\":{\"printText\":[\"" + text +
                                                  "\",0,0,false,false,false,0,0]}}}";
    // The padding makes the request exactly bound bytes long: bound minus head and body, all as
    // spaces between the JSON's tokens.
    const std::string request = head + std::string(bound - head.size() - body.size(), ' ') + body;
    ASSERT_EQ(request.size(), bound);

    struct Case {
        const char* what;
        std::vector<size_t> fragments;  // sizes; the last takes the rest
    };
    const Case cases[] = {
        {"one frame", {}},
        // The last cut falls inside the print text.
        {"fragments", {1, 5 * 1024 * 1024, bound - 1 - 5 * 1024 * 1024 - body.size() / 2}},
    };
    for (const Case& c : cases) {
        printer.ClearReceived();
        auto client = Open("/PelorinSDK/Printer1");
        std::string bytes;
        size_t at = 0;
        for (const size_t size : c.fragments) {
            // The first frame is text and every later one a continuation; with no sizes given, the
            // single frame below is text and final.
            bytes += HttpTestClient::MaskedFrame(at == 0 ? kText : kContinuation, request.substr(at, size), false);
            at += size;
        }
        // The last frame takes whatever remains from at and sets fin.
        bytes += HttpTestClient::MaskedFrame(at == 0 ? kText : kContinuation, request.substr(at), true);
        ASSERT_TRUE(client->Send(bytes)) << c.what;
        Frame frame;
        ASSERT_TRUE(client->ReadFrame(frame, 30000)) << c.what;
        EXPECT_EQ(frame.opcode, kText) << c.what;
        EXPECT_TRUE(std::regex_match(
            frame.payload, std::regex("\\{\"RequestID\":7,\"ResponseID\":\"[A-Za-z]{8}\",\"Result\":\"success\"\\}")))
            << c.what << ": " << frame.payload;
        // The last part of the text arriving shows the whole job has reached the printer, after
        // which its received bytes are checked as one run.
        ASSERT_TRUE(printer.WaitForData(last, 30000)) << c.what;
        const std::string got = printer.Received();
        const size_t start = got.find(first);
        ASSERT_NE(start, std::string::npos) << c.what;
        // The text must arrive whole and unbroken, from its first marker through its last, however
        // the message was split.
        EXPECT_EQ(got.compare(start, text.size(), text), 0) << c.what;
    }
}

TEST_F(DualServerWebSocketPrinter, DevicesAndCardReadCommands)
{
    struct Case {
        std::string word;
        bool listed;
    };
    // Only "all" and "pos" list Printer1; any other word draws a list without it.
    const Case cases[] = {{"all", true}, {"pos", true}, {"kiosk", false}, {"whatever", false}};
    auto lists = Open("/PelorinSDK/Printer1/devices");
    for (const Case& c : cases) {
        ASSERT_TRUE(lists->Send(HttpTestClient::MaskedFrame(kText, c.word)));
        Frame frame;
        ASSERT_TRUE(lists->ReadFrame(frame, 3000)) << c.word;
        EXPECT_EQ(frame.payload.find("Printer1") != std::string::npos, c.listed) << c.word << ": " << frame.payload;
    }

    auto card = Open("/PelorinSDK/Printer1/requestMSRData");
    ASSERT_TRUE(card->Send(HttpTestClient::MaskedFrame(kText, "{\"Timeout\":10}")));
    // Printer1 cannot read cards, so the read is refused at once with this body.
    EXPECT_TRUE(TextFrame(*card, "{\"RequestID\":0,\"Result\":\"not Supported MSR\"}"));

    auto other = Open("/PelorinSDK/Printer1/unknown");
    ASSERT_TRUE(other->Send(HttpTestClient::MaskedFrame(kText, "{}")));
    // An unknown path below the printer is upgraded but draws no answer.
    EXPECT_TRUE(NoFrame(*other));
}

// A connection that waits for the answer to a job or a card read it sent is not idle:
// the answer comes after the idle limit, while a connection with nothing owed is
// closed by it.
class DualServerWebSocketOwed : public DualServerWebSocketPrinter {
protected:
    void SetUp() override
    {
        DualServerWebSocketPrinter::SetUp();
        // A fatal failure in the base SetUp ends only that function, so this check stops the rest
        // of the set-up from running against a broken fixture.
        if (HasFatalFailure()) return;
        // Rules for the fake card reader: each listed request receives the fixed reply bytes given
        // with it.
        reader.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x07", 7), "7!00110000" + std::string(1, '\0'));
        reader.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x08", 7), "7!01000000" + std::string(1, '\0'));
        reader.AddRule(kSentinelQuery, std::string("\x37\x81\x32;\x1f?", 6) + std::string(1, '\0'));
        const std::string description = "Reader1|3|VKM-R200|2|" + reader.Address();
        // The settings file names the test's port and a Reader1 section that matches the device
        // description added below.
        folder->WriteFile("tamrik.ini", "[Tamrik]\nListenPort=" + std::to_string(port) +
                                            "\nShowWindow=0\nCheckDupReq=0\n[Reader1]\nPrinterType=3\nPhysical=VKM-R200"
                                            "\nPortType=2\nPortName=" + reader.Address() + "\n");
        // The card-read queue takes the reader's description from the settings file.
        ASSERT_TRUE(GetSDKConfig().Load());
        ASSERT_TRUE(Devices().AddDevice(description.c_str()));
        // A 1000 ms idle limit on every manager, so the limit runs out well inside the waits
        // below.
        for (const auto& manager : Server().GetManagers()) manager->SetIdleLimit(1000);
    }
    void TearDown() override
    {
        Devices().RemoveDevice("Reader1");
        DualServerWebSocketPrinter::TearDown();
    }
    // An idle connection beside the test's own, to show that the limit is in force.
    void ExpectIdleClosed()
    {
        HttpTestClient idle;
        ASSERT_TRUE(idle.Connect(port));
        // The 8000 ms wait is several times the 1000 ms limit, so a connection still open by then
        // means the limit is not enforced.
        EXPECT_TRUE(idle.WaitClosed(8000)) << "the idle limit is not in force";
    }
    const std::string kSentinelQuery{"\x08\x4d\x53\x02\x00\x34\x32", 7};
    FakePrinter reader;
};

TEST_F(DualServerWebSocketOwed, CardReadAnswerOutlastsTheIdleLimit)
{
    auto card = Open("/PelorinSDK/Reader1/requestMSRData");
    // A 4-second read timeout ends past the idle limit, so the answer can only arrive if the owed
    // read keeps the connection alive.
    ASSERT_TRUE(card->Send(HttpTestClient::MaskedFrame(kText, "{\"Timeout\":4}")));
    ExpectIdleClosed();
    Frame frame;
    ASSERT_TRUE(card->ReadFrame(frame, 15000)) << "the connection went before its answer";
    EXPECT_NE(frame.payload.find("\"Result\":\"timeout\""), std::string::npos) << frame.payload;
}

TEST_F(DualServerWebSocketOwed, JobResultOutlastsTheIdleLimit)
{
    // The printer never reports the end of printing: the job ends by the wait's own
    // time-out, after the idle limit.
    printer.ClearRules();
    printer.AddRule(ReceiptNameQuery(), "_VKM-G581" + std::string(1, '\0'));
    auto client = Open("/PelorinSDK/Printer1");
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(
        kText, "{\"id\":6,\"functions\":{\"func0\":{\"printText\":[\"Slow\",0,0,false,false,false,0,0]}}}")));
    ExpectIdleClosed();
    Frame frame;
    // The longer wait covers the job's own time-out, which runs past the idle limit.
    ASSERT_TRUE(client->ReadFrame(frame, 20000)) << "the connection went before its result";
    EXPECT_NE(frame.payload.find("\"RequestID\":6"), std::string::npos) << frame.payload;
    EXPECT_NE(frame.payload.find("\"Result\":\"timeout\""), std::string::npos) << frame.payload;
}

}  // namespace
