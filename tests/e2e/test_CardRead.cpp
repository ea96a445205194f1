// Card reads through the whole program: "requestMSRData" over HTTP and over
// WebSocket on a mobile printer whose card reader is a fake loopback printer.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "tests/e2e/LoopbackClient.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempProgramFolder.h"

namespace {

const std::string kSentinelQuery("\x08\x4d\x53\x02\x00\x34\x32", 7);

// A reader of all three tracks, each between "<t" and "t>": the last query of its
// set-up asks for track 3's sentinels.
std::string SentinelQueryOf(int track) { return std::string("\x08\x4d\x53\x02\x00\x34", 6) + char('0' + track); }
std::string SentinelReplyOf(int track)
{
    const char t = char('0' + track);
    return std::string("\x37\x81", 2) + t + "<" + t + "\x1f" + t + ">" + std::string(1, '\0');
}

class CardRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = FreeTcpPort();
        ASSERT_GT(port, 0);
        reader.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x07", 7), "7!00110000" + std::string(1, '\0'));
        reader.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x08", 7), "7!01000000" + std::string(1, '\0'));
        reader.AddRule(kSentinelQuery, std::string("\x37\x81\x32;\x1f?", 6) + std::string(1, '\0'));
        threeTracks.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x07", 7), "7!01110000" + std::string(1, '\0'));
        threeTracks.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x08", 7), "7!01000000" + std::string(1, '\0'));
        for (int t = 1; t <= 3; ++t) threeTracks.AddRule(SentinelQueryOf(t), SentinelReplyOf(t));
        folder.WriteFile("tamrik.ini",
                         "[Tamrik]\nListenPort=" + std::to_string(port) +
                             "\nShowWindow=0\nCheckDupReq=0\nDeviceLog=0\nUseCertificate=0\nThruPassMode=0\n"
                             "[Reader1]\nPrinterType=3\nPhysical=VKM-R200\nPortType=2\nPortName=" +
                             reader.Address() + "\n[Printer1]\nPrinterType=2\nPhysical=VKM-G581\nPortType=2\nPortName=" +
                             other.Address() + "\n[Reader3]\nPrinterType=3\nPhysical=VKM-R200\nPortType=2\nPortName=" +
                             threeTracks.Address() + "\n");
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.WaitServingPrinter(port, "Reader1", 30000)) << server.Output();
    }

    // Swipes until the answer came (a swipe before the reader listens is lost).
    template <class F>
    std::string SwipeUntil(std::future<F>& answer)
    {
        for (int i = 0; i < 100; ++i) {
            if (reader.ReceivedCount() && reader.Received().find(kSentinelQuery) != std::string::npos)
                reader.Send(";4111?\r\n");
            if (answer.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) break;
        }
        return "";
    }

    // The same for an answer that comes as a WebSocket frame.
    bool SwipeUntilFrame(HttpTestClient& ws, HttpTestClient::Frame& frame)
    {
        for (int i = 0; i < 100; ++i) {
            reader.Send(";4111?\r\n");
            if (ws.ReadFrame(frame, 200)) return true;
        }
        return false;
    }
    size_t Count(const std::string& what) const { return CountOn(reader, what); }
    bool WaitCount(const std::string& what, size_t n) const { return WaitCountOn(reader, what, n); }
    static size_t CountOn(const FakePrinter& printer, const std::string& what)
    {
        const std::string got = printer.Received();
        size_t n = 0;
        for (size_t at = got.find(what); at != std::string::npos; at = got.find(what, at + 1)) ++n;
        return n;
    }
    static bool WaitCountOn(const FakePrinter& printer, const std::string& what, size_t n)
    {
        for (int i = 0; i < 2000; ++i) {
            if (CountOn(printer, what) >= n) return true;
            printer.WaitForBytes(printer.ReceivedCount() + 1, 10);
        }
        return false;
    }

    int port = 0;
    FakePrinter reader, other, threeTracks;
    TempProgramFolder folder;
    ServerProcess server{folder.Dir()};
};

TEST_F(CardRead, OverHttpTracksDuplicateTimeoutAndNotMobile)
{
    auto answer = std::async(std::launch::async,
                             [&] { return HttpExchange(port, "POST", "/PelorinSDK/Reader1/requestMSRData", "{\"Timeout\":20}", 30000); });
    ASSERT_TRUE(reader.WaitForData(kSentinelQuery, 20000)) << server.Output();
    SwipeUntil(answer);
    const HttpReply got = answer.get();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(JsonText(got.body, "Result"), "success") << got.body;
    EXPECT_EQ(JsonText(got.body, "Track2"), "4111") << got.body;
    EXPECT_NE(got.body.find("\"Track1\":\"\""), std::string::npos) << got.body;

    const HttpReply notMobile = HttpExchange(port, "POST", "/PelorinSDK/Printer1/requestMSRData", "{}");
    EXPECT_EQ(JsonText(notMobile.body, "Result"), "not Supported MSR") << notMobile.body;

    // The first waits for its time-out with the reader set up, the second waits in
    // the queue behind it: a third for the same reader is a duplicate.
    const size_t before = Count(kSentinelQuery);
    auto first = std::async(std::launch::async,
                            [&] { return HttpExchange(port, "POST", "/PelorinSDK/Reader1/requestMSRData", "{\"Timeout\":3}", 30000); });
    ASSERT_TRUE(WaitCount(kSentinelQuery, before + 1));
    // Two more while the first is served: one waits in the queue, the other is its duplicate.
    // Both with a time-out, so the one that waits is still waiting when the other comes.
    auto request = [&] { return HttpExchange(port, "POST", "/PelorinSDK/Reader1/requestMSRData", "{\"Timeout\":3}", 30000); };
    auto second = std::async(std::launch::async, request);
    auto third = std::async(std::launch::async, request);
    const std::string a = JsonText(second.get().body, "Result"), b = JsonText(third.get().body, "Result");
    EXPECT_TRUE((a == "duplicated" && b == "timeout") || (a == "timeout" && b == "duplicated")) << a << " " << b;
    EXPECT_EQ(JsonText(first.get().body, "Result"), "timeout");
}

TEST_F(CardRead, OverWebSocketGetsTheTracksAsOneTextFrame)
{
    HttpTestClient ws;
    ASSERT_TRUE(OpenWebSocket(ws, port, "/PelorinSDK/Reader1/requestMSRData")) << server.Output();
    ASSERT_TRUE(ws.Send(HttpTestClient::MaskedFrame(1, "{\"Timeout\":20}")));
    ASSERT_TRUE(reader.WaitForData(kSentinelQuery, 20000)) << server.Output();
    HttpTestClient::Frame frame;
    ASSERT_TRUE(SwipeUntilFrame(ws, frame));
    EXPECT_EQ(frame.payload, "{\"Result\":\"success\",\"Track1\":\"\",\"Track2\":\"4111\",\"Track3\":\"\"}");
}

// The reader is set up and no card comes: the page's time-out ends the read.
TEST_F(CardRead, OverWebSocketTimesOutWhenNoCardComes)
{
    HttpTestClient ws;
    ASSERT_TRUE(OpenWebSocket(ws, port, "/PelorinSDK/Reader1/requestMSRData")) << server.Output();
    ASSERT_TRUE(ws.Send(HttpTestClient::MaskedFrame(1, "{\"Timeout\":1}")));
    ASSERT_TRUE(reader.WaitForData(kSentinelQuery, 20000)) << server.Output();
    HttpTestClient::Frame frame;
    ASSERT_TRUE(ws.ReadFrame(frame, 20000)) << server.Output();
    EXPECT_EQ(frame.opcode, 1);
    EXPECT_EQ(frame.payload, "{\"Result\":\"timeout\"}");
}

TEST_F(CardRead, OverWebSocketAReadWhileOneWaitsIsADuplicateAnsweredAtOnce)
{
    const size_t before = Count(kSentinelQuery);
    // The first is served, with the reader set up, until its time-out.
    HttpTestClient served;
    ASSERT_TRUE(OpenWebSocket(served, port, "/PelorinSDK/Reader1/requestMSRData")) << server.Output();
    ASSERT_TRUE(served.Send(HttpTestClient::MaskedFrame(1, "{\"Timeout\":3}")));
    ASSERT_TRUE(WaitCount(kSentinelQuery, before + 1)) << server.Output();
    // Two on one connection, read in order: the first waits in the queue behind the
    // served one, and the second finds it there.
    HttpTestClient ws;
    ASSERT_TRUE(OpenWebSocket(ws, port, "/PelorinSDK/Reader1/requestMSRData"));
    ASSERT_TRUE(ws.Send(HttpTestClient::MaskedFrame(1, "{\"Timeout\":30}") +
                        HttpTestClient::MaskedFrame(1, "{\"Timeout\":30}")));
    HttpTestClient::Frame frame;
    // The duplicate comes before the waiting read is served, which needs a card.
    ASSERT_TRUE(ws.ReadFrame(frame, 20000));
    EXPECT_EQ(frame.payload, "{\"RequestID\":0,\"Result\":\"duplicated\"}");
    ASSERT_TRUE(served.ReadFrame(frame, 20000));
    EXPECT_EQ(frame.payload, "{\"Result\":\"timeout\"}");

    // The waiting read has the reader now and gets the card.
    ASSERT_TRUE(WaitCount(kSentinelQuery, before + 2)) << server.Output();
    ASSERT_TRUE(SwipeUntilFrame(ws, frame));
    EXPECT_EQ(frame.payload, "{\"Result\":\"success\",\"Track1\":\"\",\"Track2\":\"4111\",\"Track3\":\"\"}");
}

TEST_F(CardRead, OverWebSocketAReceiptPrinterHasNoCardReader)
{
    HttpTestClient ws;
    ASSERT_TRUE(OpenWebSocket(ws, port, "/PelorinSDK/Printer1/requestMSRData")) << server.Output();
    ASSERT_TRUE(ws.Send(HttpTestClient::MaskedFrame(1, "{\"Timeout\":20}")));
    HttpTestClient::Frame frame;
    ASSERT_TRUE(ws.ReadFrame(frame, 10000));
    EXPECT_EQ(frame.payload, "{\"RequestID\":0,\"Result\":\"not Supported MSR\"}");
    // No card reader was set up on either device.
    EXPECT_EQ(Count(kSentinelQuery), 0u);
    EXPECT_EQ(other.Received().find(kSentinelQuery), std::string::npos);
}

}  // namespace

namespace {

// A card of tracks 1 and 2 on a reader of three tracks is answered on its own, and
// the next card is answered alone with its own tracks.
TEST_F(CardRead, ACardWithoutTheLastTrackIsAnsweredAloneAndTheNextCardToo)
{
    const std::string lastQuery = SentinelQueryOf(3);
    // The answer's JSON, without the line end after it.
    auto json = [](const HttpReply& reply) { return reply.body.substr(0, reply.body.find_last_not_of("\r\n") + 1); };
    auto request = [&] {
        return HttpExchange(port, "POST", "/PelorinSDK/Reader3/requestMSRData", "{\"Timeout\":20}", 30000);
    };
    auto first = std::async(std::launch::async, request);
    ASSERT_TRUE(threeTracks.WaitForData(lastQuery, 20000)) << server.Output();
    // A swipe before the reader listens is lost: swipe again after the time a person
    // takes between two swipes, until the answer comes.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(threeTracks.Send("<1AQWZKX1>\r\n<2BQWZKX2>\r\n"));
        if (first.wait_for(std::chrono::milliseconds(1500)) == std::future_status::ready) break;
    }
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "no answer without track 3";
    EXPECT_EQ(json(first.get()), "{\"Result\":\"success\",\"Track1\":\"AQWZKX\",\"Track2\":\"BQWZKX\",\"Track3\":\"\"}");

    const size_t before = CountOn(threeTracks, lastQuery);
    auto second = std::async(std::launch::async, request);
    ASSERT_TRUE(WaitCountOn(threeTracks, lastQuery, before + 1)) << server.Output();
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(threeTracks.Send("<1CQWZKX1>\r\n<2DQWZKX2>\r\n<3EQWZKX3>\r\n"));
        if (second.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready) break;
    }
    EXPECT_EQ(json(second.get()), "{\"Result\":\"success\",\"Track1\":\"CQWZKX\",\"Track2\":\"DQWZKX\",\"Track3\":\"EQWZKX\"}");
}

}  // namespace
