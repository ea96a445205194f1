#include "server/CPelorinDualServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "platform/MessageBox.h"
#include "server/CPelorinSDKService.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using Frame = HttpTestClient::Frame;

constexpr int kText = 1;
constexpr int kContinuation = 0;
constexpr int kClose = 8;
constexpr int kPing = 9;
constexpr int kPong = 10;

// How long a test waits to be sure that no frame comes.
constexpr int kQuietMs = 300;

const std::string kNotFoundBody = "{\"RequestID\":0,\"Result\":\"not found match device\"}";

CPelorinDualServer& Server() { return XSingleton<CPelorinSDKService>::GetInstance()->GetServer(); }

class DualServerWebSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = std::make_unique<TempProgramFolder>();
        TraceOpen(2, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
        platform::SetMessageBoxPresenter([](const std::string&, const std::string&, UINT) { return IDOK; });
        port = FreeTcpPort();
        ASSERT_TRUE(Server().StartServer(port, false, false, "", 18080));
    }
    void TearDown() override
    {
        Server().StopServer();
        platform::SetMessageBoxPresenter(nullptr);
        TraceClose(TRACE_MAIN_MODULE);
        folder.reset();
    }
    // A client upgraded on the path.
    std::unique_ptr<HttpTestClient> Open(const std::string& path)
    {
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
        if (frame.opcode != kText || !frame.fin || frame.masked)
            return ::testing::AssertionFailure() << "frame opcode " << frame.opcode;
        if (frame.payload != want) return ::testing::AssertionFailure() << "payload " << frame.payload;
        return ::testing::AssertionSuccess();
    }
    static ::testing::AssertionResult NoFrame(HttpTestClient& client)
    {
        Frame frame;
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
    EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Content-Type"), std::string::npos);
    // The connection stays open.
    EXPECT_FALSE(client.WaitClosed(kQuietMs));
    const std::string logs = folder->ReadLogs();
    EXPECT_NE(logs.find("WebSocket Handshake OK"), std::string::npos);
    EXPECT_NE(logs.find("Connection Established"), std::string::npos);
}

TEST_F(DualServerWebSocket, PingGetsItsPongAndFramesAfterItInTheSameReadAreDropped)
{
    auto client = Open("/PelorinSDK/NoSuchPrinter");
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kPing, "hello") + HttpTestClient::MaskedFrame(kText, "{}")));
    Frame pong;
    ASSERT_TRUE(client->ReadFrame(pong, 3000));
    EXPECT_EQ(pong.opcode, kPong);
    EXPECT_TRUE(pong.fin);
    EXPECT_FALSE(pong.masked);
    EXPECT_EQ(pong.payload, "hello");
    EXPECT_TRUE(NoFrame(*client));

    // A pong from the client is taken silently.
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kPong, "")));
    EXPECT_TRUE(NoFrame(*client));
    // The connection still serves messages.
    ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kText, "{}")));
    EXPECT_TRUE(TextFrame(*client, kNotFoundBody));
}

TEST_F(DualServerWebSocket, EveryMessageForAnUnknownPrinterGetsTheNotFoundBodyInOrder)
{
    auto client = Open("/PelorinSDK/NoSuchPrinter");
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

TEST_F(DualServerWebSocket, ProtocolFaultsCloseTheConnection)
{
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    // A frame header announcing 16 MiB + 1 payload bytes (masked, 64-bit length).
    std::string huge = "\x81\xFF";
    const unsigned long long length = 16ull * 1024 * 1024 + 1;
    for (int i = 7; i >= 0; --i) huge += static_cast<char>((length >> (8 * i)) & 0xFF);
    huge += "\x01\x02\x03\x04";
    const Case cases[] = {
        {"close frame", HttpTestClient::MaskedFrame(kClose, ""), 0},
        {"unmasked frame", HttpTestClient::UnmaskedFrame(kText, "{}"), 0},
        {"continuation without start", HttpTestClient::MaskedFrame(kContinuation, "x"), 1002},
        {"new message inside a message",
         HttpTestClient::MaskedFrame(kText, "a", false) + HttpTestClient::MaskedFrame(kText, "b"), 1002},
        {"frame too large", huge, 1009},
    };
    for (const Case& c : cases) {
        auto client = Open("/PelorinSDK/NoSuchPrinter");
        ASSERT_TRUE(client->Send(c.bytes)) << c.what;
        EXPECT_TRUE(ClosedWith(*client, c.code)) << c.what;
    }
    EXPECT_NE(folder->ReadLogs().find("mask is off, connection close"), std::string::npos);
}

TEST_F(DualServerWebSocket, UrlsWithoutPrinterOrRootSendNothing)
{
    for (const char* path : {"/Nowhere/Printer1", "/PelorinSDK", "/PelorinSDK/", "/"}) {
        auto client = Open(path);
        ASSERT_TRUE(client->Send(HttpTestClient::MaskedFrame(kText, "{}"))) << path;
        EXPECT_TRUE(NoFrame(*client)) << path;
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
    EXPECT_TRUE(TextFrame(*client, "caf\xc3\xa9"));
    Server().CloseWebSocket(handles[0]);
    EXPECT_TRUE(ClosedWith(*client, 0));
    // A handle that has gone is simply not found.
    Server().SendWebSocketText("late", handles[0]);
}

// ---- printers -------------------------------------------------------------------------

CDeviceManager& Devices() { return XSingleton<CPelorinSDKService>::GetInstance()->GetDeviceManager(); }

class DualServerWebSocketPrinter : public DualServerWebSocket {
protected:
    void SetUp() override
    {
        DualServerWebSocket::SetUp();
        AnswerAsReceiptPrinter(printer);
        ASSERT_TRUE(Devices().AddDevice(("Printer1|2|VKM-G581|2|" + printer.Address()).c_str()));
    }
    void TearDown() override
    {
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
    EXPECT_TRUE(std::regex_match(frame.payload,
                                 std::regex("\\{\"RequestID\":5,\"ResponseID\":\"[A-Za-z]{8}\",\"Result\":\"success\"\\}")))
        << frame.payload;
    EXPECT_TRUE(printer.WaitForData("OverSocket", 3000));
    EXPECT_TRUE(NoFrame(*client));
}

TEST_F(DualServerWebSocketPrinter, DevicesAndCardReadCommands)
{
    struct Case {
        std::string word;
        bool listed;
    };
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
    EXPECT_TRUE(TextFrame(*card, "{\"RequestID\":0,\"Result\":\"not Supported MSR\"}"));

    auto other = Open("/PelorinSDK/Printer1/unknown");
    ASSERT_TRUE(other->Send(HttpTestClient::MaskedFrame(kText, "{}")));
    EXPECT_TRUE(NoFrame(*other));
}

}  // namespace
