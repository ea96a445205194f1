// The port facade against a fake printer: opening and sharing, and the request-and-
// reply exchange with header, trailer, expected length, time-out and reply capacity,
// with and without the port's read thread.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CPortFacade.h"
#include "devices/ports/CPortInterface.h"
#include "devices/ports/CPortListMng.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/XThreadRunner.h"

namespace {

using namespace std::chrono_literals;

// Checks CPortFacade against a FakePrinter on a local Ethernet address: two devices sharing one
// registered port, failed opens that leave the CPortListMng registry empty, and WriteAndRead
// storing only the reply bytes that the header, expected length, trailer and capacity allow. Open
// switches the ping check off before OpenPort, and the table-driven exchanges run both with and
// without the port's read thread. Calls that could hang run on an XThreadRunner, so a guard time
// much shorter than the call's own time-out shows whether the call ended on its event. Tests that
// open a port close it again, so the shared registry starts empty for the next one.
class FacadeTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    FakePrinter printer;

    // deviceId tells apart two users of the same port; ClosePort must be given the same id to
    // release that user.
    bool Open(CPortFacade& facade, bool readThread, int deviceId = 0)
    {
        facade.SetUsePing(false);  // the echo check needs ICMP, which tests may lack
        return facade.OpenPort(printer.Address().c_str(), PORTTYPE_ETHERNET, deviceId, CONNECTMODE_PRINTER,
                               readThread, false);
    }
};

// Two opens of one address share a single registry entry, counted as opened twice, and the printer
// sees one accepted connection. Once device 0 closes, its facade is closed and writes 0 bytes,
// while facade b still reaches the printer.
TEST_F(FacadeTest, OpenShareAndClose)
{
    CPortFacade a, b;
    ASSERT_TRUE(Open(a, true, 0));
    ASSERT_TRUE(Open(b, true, 1));
    EXPECT_EQ(a.GetPortId(), b.GetPortId());
    CPortListMng* reg = CPortListMng::GetInstance();
    EXPECT_EQ(reg->GetPortCount(), 1);
    EXPECT_EQ(reg->GetOpenCount(a.GetPortId()), 2);
    EXPECT_TRUE(a.ClosePort(0));
    EXPECT_FALSE(a.IsOpened());
    EXPECT_EQ(a.Write("X", 1), 0);
    // The other device keeps the port.
    EXPECT_EQ(b.Write("STILL", 5), 5);
    EXPECT_TRUE(printer.WaitForData("STILL", 3000));
    EXPECT_TRUE(b.ClosePort(1));
    EXPECT_TRUE(b.ClosePort(1));  // closing twice is harmless
    EXPECT_EQ(reg->GetPortCount(), 0);
    // A single accept shows the second open reused the first connection instead of dialling again.
    EXPECT_EQ(printer.AcceptCount(), 1);
}

// Three refused opens: a port from FreeTcpPort, a host name instead of an address, and the BLE
// port type; none may leave a registry entry.
TEST_F(FacadeTest, FailedOpenLeavesNothingRegistered)
{
    CPortFacade facade;
    facade.SetUsePing(false);
    const std::string name = "127.0.0.1:" + std::to_string(FreeTcpPort());
    EXPECT_FALSE(facade.OpenPort(name.c_str(), PORTTYPE_ETHERNET, 0, CONNECTMODE_PRINTER, true, false));
    EXPECT_FALSE(facade.OpenPort("printer.local", PORTTYPE_ETHERNET, 0, CONNECTMODE_PRINTER, true, false));
    EXPECT_FALSE(facade.OpenPort("COM3", PORTTYPE_BLE, 0, CONNECTMODE_PRINTER, true, false));
    EXPECT_FALSE(facade.IsOpened());
    EXPECT_EQ(CPortListMng::GetInstance()->GetPortCount(), 0);
}

// On a facade that was never opened, Write and WaitReadAvailable return 0. WriteAndRead returns -1
// when it has bytes to send, but 0 when the request is null and zero long.
TEST_F(FacadeTest, NothingWorksOnAClosedFacade)
{
    CPortFacade facade;
    unsigned char reply[8];
    EXPECT_EQ(facade.Write("abc", 3), 0);
    EXPECT_EQ(facade.WaitReadAvailable(100, 1, 0), 0);
    EXPECT_EQ(facade.WriteAndRead("abc", 3, 100, -1, nullptr, 0, nullptr, reply, sizeof reply, 0), -1);
    EXPECT_EQ(facade.WriteAndRead(nullptr, 0, 50, -1, nullptr, 0, nullptr, reply, sizeof reply, 0), 0);
}

TEST_F(FacadeTest, WaitReadAvailableReturnsOnceTheMinimumIsThere)
{
    // The printer answers Q with five bytes, so a minimum of 5 lets the wait return 5 once all of
    // them are buffered, long before 3000 ms.
    printer.AddRule("Q", "12345");
    CPortFacade facade;
    ASSERT_TRUE(Open(facade, true));
    ASSERT_EQ(facade.Write("Q", 1), 1);
    EXPECT_EQ(facade.WaitReadAvailable(3000, 5, 0), 5);
    facade.ClosePort(0);
}

// One row of the exchange table: expectedLength -1 means no length, an empty header is passed as
// null, and a null trailer means none.
struct ExchangeCase {
    const char* name;
    std::string reply;        // what the printer answers to "REQ"
    int gapMs;                // when above 0, the reply comes in one-byte parts
    int expectedLength;
    std::string header;
    const char* trailer;
    std::string stored;       // what WriteAndRead stores
};

// The Bool parameter chooses whether OpenPort starts the port's read thread, so every row runs
// both ways.
class FacadeExchangeTest : public FacadeTest,
                           public ::testing::WithParamInterface<std::tuple<ExchangeCase, bool>> {};

TEST_P(FacadeExchangeTest, StoresTheReply)
{
    const ExchangeCase& c = std::get<0>(GetParam());
    const bool readThread = std::get<1>(GetParam());
    // The rule answers the request REQ with the listed reply parts, gapMs apart; the last field
    // stays false here.
    FakePrinter::Rule rule{"REQ", {c.reply}, 0, false};
    // One-byte parts with a gap force the header, trailer and length to be matched across several
    // reads instead of within one.
    if (c.gapMs > 0) {
        rule.reply.clear();
        for (char ch : c.reply) rule.reply.push_back(std::string(1, ch));
        rule.gapMs = c.gapMs;
    }
    printer.AddRule(rule);
    CPortFacade facade;
    ASSERT_TRUE(Open(facade, readThread));
    unsigned char reply[64];
    std::memset(reply, 0xEE, sizeof reply);
    // The header goes in as a pointer and a length, and is null when empty; the time-out is 2000
    // ms and the capacity 64 bytes.
    const int n = facade.WriteAndRead("REQ", 3, 2000, c.expectedLength, c.header.empty() ? nullptr : c.header.data(),
                                      static_cast<int>(c.header.size()), c.trailer, reply, sizeof reply, 0);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), static_cast<size_t>(n)), c.stored);
    facade.ClosePort(0);
}

// Trailers as one-byte char arrays holding only a NUL or a CR.
const char kNul[] = {'\0'};
const char kCr[] = {'\r'};

// In HeaderThenLength, the reply XAYBC with header AB and length 3: X is dropped, A matches the
// header's first byte, Y fails the second and is dropped, B completes AB, and C brings the stored
// bytes to 3, giving ABC. In TrailerAfterLength, the first CR comes when only one byte is stored,
// below the length 3, so it does not end the reply. After \r12 the next CR ends it, storing four
// bytes, and ZZ is not stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, FacadeExchangeTest,
    ::testing::Combine(
        ::testing::Values(
            // Bytes before and inside the header that do not match it are dropped.
            ExchangeCase{"HeaderThenLength", "XAYBC", 0, 3, "AB", nullptr, "ABC"},
            ExchangeCase{"HeaderAcrossParts", "XAYBC", 20, 3, "AB", nullptr, "ABC"},
            ExchangeCase{"TrailerOnly", std::string("ID-1\0rest", 9), 0, -1, "", kNul, std::string("ID-1\0", 5)},
            ExchangeCase{"TrailerAcrossParts", std::string("ID-1\0rest", 9), 20, -1, "", kNul,
                         std::string("ID-1\0", 5)},
            // The trailer counts only once the expected length is reached.
            ExchangeCase{"TrailerAfterLength", "\r12\rZZ", 0, 3, "", kCr, "\r12\r"},
            ExchangeCase{"LengthOnlyInParts", "ABCD", 20, 4, "", nullptr, "ABCD"},
            ExchangeCase{"HeaderWithTrailer", "..{data}..", 0, -1, "{", "}", "{data}"}),
        ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<ExchangeCase, bool>>& info) {
        // Case names become, for example, TrailerOnly_Thread and TrailerOnly_NoThread.
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_Thread" : "_NoThread");
    });

// The exchange and the wait for bytes end on their event: the reply complete, or a
// stop of the waiting thread. They are given a minute; the guard catches a wait that
// missed its event (a lost wake-up) long before that.
constexpr int kLongWaitMs = 60000;
// At 20 s, the guard runs out 40 s before a wait that ended only by its time-out would return.
constexpr auto kGuard = 20s;

// Each reply ends its exchange long before 60 s: four bytes reach the expected length, or a NUL
// trailer arrives, or, with neither, the call still returns in time with what came.
TEST_F(FacadeTest, ExchangeEndsWhenTheReplyIsCompleteNotAtItsTimeOut)
{
    const struct {
        const char* name;
        std::vector<std::string> parts;  // the reply, sent with a pause between parts
        int expectedLength;
        const char* trailer;
        std::string stored;
    } cases[] = {
        {"expected length", {"A", "BCD"}, 4, nullptr, "ABCD"},
        {"trailer", {"NA", std::string("ME\0", 3)}, -1, kNul, std::string("NAME\0", 5)},
        {"whatever came", {"OK"}, -1, nullptr, "OK"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new printer for each case, so each exchange has a fresh connection and only that
        // case's rule.
        FakePrinter answering;
        // Parts 30 ms apart, so the reply spans more than one read.
        answering.AddRule(FakePrinter::Rule{"REQ", c.parts, 30, false});
        CPortFacade facade;
        facade.SetUsePing(false);
        ASSERT_TRUE(facade.OpenPort(answering.Address().c_str(), PORTTYPE_ETHERNET, 0, CONNECTMODE_PRINTER, true,
                                    false));
        unsigned char reply[16] = {};
        int n = -1;
        XThreadRunner exchange([&] {
            n = facade.WriteAndRead("REQ", 3, kLongWaitMs, c.expectedLength, nullptr, 0, c.trailer, reply,
                                    sizeof reply, 0);
        });
        ASSERT_TRUE(exchange.Start());
        ASSERT_TRUE(exchange.WaitDone(kGuard));
        // std::max(0, n) keeps a negative result from becoming a huge size_t length.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), static_cast<size_t>(std::max(0, n))), c.stored);
        facade.ClosePort(0);
    }
}

// The printer never answers, so only Quit on the runner can end either call before its minute, and
// each call must then return 0.
TEST_F(FacadeTest, StopOfTheWaitingThreadEndsExchangeAndWait)
{
    printer.SetSilent(true);
    CPortFacade facade;
    ASSERT_TRUE(Open(facade, true));
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "WriteAndRead" : "WaitReadAvailable");
        unsigned char reply[8];
        int n = -1;
        XThreadRunner waiter([&] {
            n = exchange ? facade.WriteAndRead("REQ", 3, kLongWaitMs, 2, nullptr, 0, nullptr, reply, sizeof reply, 0)
                         : facade.WaitReadAvailable(kLongWaitMs, 5, 0);
        });
        ASSERT_TRUE(waiter.Start());
        // Waiting until the printer has REQ makes Quit arrive while the exchange waits for its
        // reply, not before it writes.
        if (exchange) {
            ASSERT_TRUE(printer.WaitForData("REQ", 5000));  // waiting for the reply now
        }
        waiter.Quit();
        ASSERT_TRUE(waiter.WaitDone(kGuard));
        EXPECT_EQ(n, 0);
    }
    facade.ClosePort(0);
}

// Length 4 ends the exchange, but all six bytes that came in the same read are stored and counted.
TEST_F(FacadeTest, BytesOfTheSameReadCountBeyondTheExpectedLength)
{
    printer.AddRule("REQ", "ABCDEF");
    CPortFacade facade;
    ASSERT_TRUE(Open(facade, true));
    ASSERT_TRUE(printer.WaitForAccepts(1, 2000));
    unsigned char reply[16];
    EXPECT_EQ(facade.WriteAndRead("REQ", 3, 2000, 4, nullptr, 0, nullptr, reply, sizeof reply, 0), 6);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), 6), "ABCDEF");
    facade.ClosePort(0);
}

// The capacity of 8 is below the 40 bytes sent: exactly eight are stored, the bytes past the
// capacity keep 0xEE, and the other 32 are discarded.
TEST_F(FacadeTest, ReplyNeverOverrunsItsCapacity)
{
    printer.AddRule("REQ", std::string(40, 'R'));
    CPortFacade facade;
    ASSERT_TRUE(Open(facade, true));
    unsigned char reply[16];
    std::memset(reply, 0xEE, sizeof reply);
    EXPECT_EQ(facade.WriteAndRead("REQ", 3, 2000, 4, nullptr, 0, nullptr, reply, 8, 0), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), 8), std::string(8, 'R'));
    for (int i = 8; i < 16; ++i) EXPECT_EQ(reply[i], 0xEE) << i;
    // Nothing is left for the next exchange either.
    printer.AddRule("NEXT", "N");
    EXPECT_EQ(facade.WriteAndRead("NEXT", 4, 2000, -1, nullptr, 0, nullptr, reply, sizeof reply, 0), 1);
    EXPECT_EQ(reply[0], 'N');
    facade.ClosePort(0);
}

// With no answer, a 300 ms time-out returns 0, and the request was still sent.
TEST_F(FacadeTest, SilentPrinterTimesOutWithNothing)
{
    printer.SetSilent(true);
    CPortFacade facade;
    ASSERT_TRUE(Open(facade, true));
    unsigned char reply[8];
    EXPECT_EQ(facade.WriteAndRead("REQ", 3, 300, 2, nullptr, 0, nullptr, reply, sizeof reply, 0), 0);
    EXPECT_TRUE(printer.WaitForData("REQ", 2000));
    facade.ClosePort(0);
}

// STALE arrives unasked and is confirmed as buffered. WriteAndRead must drop it before writing
// REQ, so only FRESH is stored, and a wait with minimum 0 then finds the buffer empty.
TEST_F(FacadeTest, StaleBytesAreClearedBeforeTheRequest)
{
    printer.AddRule("REQ", "FRESH");
    CPortFacade facade;
    ASSERT_TRUE(Open(facade, true));
    ASSERT_TRUE(printer.WaitForAccepts(1, 2000));
    ASSERT_TRUE(printer.Send("STALE"));
    ASSERT_EQ(facade.WaitReadAvailable(3000, 5, 0), 5);
    unsigned char reply[16];
    const int n = facade.WriteAndRead("REQ", 3, 2000, 5, nullptr, 0, nullptr, reply, sizeof reply, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply), static_cast<size_t>(n)), "FRESH");
    EXPECT_EQ(facade.WaitReadAvailable(50, 0, 0), 0);
    facade.ClosePort(0);
}

// After the last facade is closed and destroyed, the registry instance remains with no ports. The
// next open gets an id above kFirstPortId instead of starting again from it.
TEST_F(FacadeTest, LastFacadeResetsAnEmptyRegistry)
{
    {
        CPortFacade facade;
        ASSERT_TRUE(Open(facade, true));
        facade.ClosePort(0);
    }
    EXPECT_TRUE(CPortListMng::HasInstance());
    EXPECT_EQ(CPortListMng::GetInstance()->GetPortCount(), 0);
    // Still usable afterwards, with new ids.
    CPortFacade next;
    ASSERT_TRUE(Open(next, true));
    EXPECT_GT(next.GetPortId(), CPortListMng::kFirstPortId);
    next.ClosePort(0);
}

}  // namespace
