// The fake network printer the port tests stand on: its script, its connection
// controls and its listening switch, seen from a plain loopback client.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/FakePrinter.h"

namespace {

class Client {
public:
    explicit Client(int port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(m_fd); }
    bool Connected() const { return m_connected; }
    void Send(const std::string& bytes) { ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), 0), (ssize_t)bytes.size()); }
    // Whatever arrives within the wait; "" at a close or time-out.
    std::string Receive(size_t count, int waitMs = 2000)
    {
        std::string out;
        while (out.size() < count) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0) break;
            char buf[256];
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    bool ClosedByPeer()
    {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) return false;
        char c;
        return ::recv(m_fd, &c, 1, 0) <= 0;
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

TEST(FakePrinter, RecordsAndAnswersByScript)
{
    FakePrinter printer;
    printer.AddRule("\x10\x04\x01", "\x16");
    printer.AddRule(FakePrinter::Rule{"ID", {"A", "B"}, 10, true});
    Client c(printer.Port());
    ASSERT_TRUE(c.Connected());
    c.Send("xx\x10\x04");
    c.Send(std::string("\x01", 1));  // a request split over two sends still matches
    EXPECT_EQ(c.Receive(1), "\x16");
    c.Send("ID");
    EXPECT_EQ(c.Receive(2), "AB");
    c.Send("ID");  // a once-rule answers once
    EXPECT_EQ(c.Receive(1, 200), "");
    ASSERT_TRUE(printer.WaitForBytes(9, 2000));
    EXPECT_EQ(printer.Received(), "xx\x10\x04\x01IDID");
    EXPECT_EQ(printer.AcceptCount(), 1);
}

TEST(FakePrinter, DefaultReplySilenceAndProbeBytes)
{
    FakePrinter printer;
    printer.SetDefaultReply("?");
    Client c(printer.Port());
    c.Send(std::string(1, '\0'));  // an idle probe gets no answer
    EXPECT_EQ(c.Receive(1, 300), "");
    c.Send("what");
    EXPECT_EQ(c.Receive(1), "?");
    printer.SetSilent(true);
    c.Send("what");
    EXPECT_EQ(c.Receive(1, 300), "");
    ASSERT_TRUE(printer.WaitForBytes(9, 2000));
    EXPECT_EQ(printer.NullCount(), 1u);
    EXPECT_EQ(printer.ReceivedWithoutNulls(), "whatwhat");
}

// The read limit takes the first bytes (and answers them), then leaves the rest in
// the socket until reading is switched on again.
TEST(FakePrinter, StopsReadingAfterTheGivenBytes)
{
    FakePrinter printer;
    printer.AddRule("Q", "A");
    printer.StopReadingAfter(5);
    Client c(printer.Port());
    c.Send("Q");
    EXPECT_EQ(c.Receive(1), "A");
    c.Send("0123456789");
    ASSERT_TRUE(printer.WaitForBytes(5, 2000));
    EXPECT_FALSE(printer.WaitForBytes(6, 300));
    EXPECT_EQ(printer.Received(), "Q0123");
    printer.SetReading(true);
    ASSERT_TRUE(printer.WaitForBytes(11, 2000));
    EXPECT_EQ(printer.Received(), "Q0123456789");
}

TEST(FakePrinter, ConnectionControls)
{
    FakePrinter printer;
    printer.CloseNextConnections(1);
    {
        Client first(printer.Port());
        EXPECT_TRUE(first.ClosedByPeer());
    }
    Client second(printer.Port());
    ASSERT_TRUE(printer.WaitForOpenConnections(1, 2000));
    EXPECT_TRUE(printer.Send("hello"));
    EXPECT_EQ(second.Receive(5), "hello");
    printer.CloseConnections();
    EXPECT_TRUE(second.ClosedByPeer());
    EXPECT_EQ(printer.AcceptCount(), 2);

    printer.StopListening();
    EXPECT_FALSE(Client(printer.Port()).Connected());
    ASSERT_TRUE(printer.ResumeListening());
    EXPECT_TRUE(Client(printer.Port()).Connected());
}

}  // namespace
