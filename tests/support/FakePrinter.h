#pragma once
// A network printer for tests: listens on 127.0.0.1 on a free port, records every
// byte its clients send, and answers with scripted bytes.
//
//   FakePrinter printer;                       // listening at once
//   printer.AddRule("\x10\x04\x01", "\x16");   // DLE EOT 1 -> status byte
//   printer.AddRule(FakePrinter::Rule{"\x1d\x49\x43", {"_", "Model-X\0"}, 20});
//   ... connect to printer.Address() ...
//   printer.WaitForBytes(10, 5000);
//   EXPECT_EQ(printer.Received(), expected);
//
// Rules are matched on the byte stream of each connection: after every receive the
// earliest occurrence of any rule's request among the bytes not yet matched answers
// with that rule's reply (a reply may come in several parts with a pause between
// them, to look like a printer that answers slowly). The bytes up to the end of the
// match are consumed; unmatched bytes wait for later ones. A received chunk that
// leaves unmatched bytes gets the default reply when one is set; chunks made only of
// 0x00 bytes (a port's idle probe) never do.
//
// The connection can be closed (FIN) or reset (RST), the printer can stay silent
// (record but answer nothing), stop reading (so the sender's buffers fill up), close
// new connections right after accepting them, and stop or resume listening on its
// port. All waits are bounded by the caller's time-out. For a port nothing listens
// on, see tests/support/FreePort.h.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakePrinter {
public:
    struct Rule {
        std::string request;             // bytes to look for (not empty)
        std::vector<std::string> reply;  // parts sent in order
        int gapMs = 0;                   // pause between reply parts
        bool once = false;               // forget the rule after its first match
    };

    // Listens at once; receiveBuffer > 0 sets SO_RCVBUF of the accepted connections
    // (a small one makes a client's writes block sooner).
    explicit FakePrinter(int receiveBuffer = 0);
    ~FakePrinter();
    FakePrinter(const FakePrinter&) = delete;
    FakePrinter& operator=(const FakePrinter&) = delete;

    bool IsListening() const;
    int Port() const { return m_port; }
    // "127.0.0.1" and "127.0.0.1:<port>".
    static std::string Host() { return "127.0.0.1"; }
    std::string Address() const;

    // Script.
    void AddRule(const std::string& request, const std::string& reply);
    void AddRule(const Rule& rule);
    void ClearRules();
    void SetDefaultReply(const std::string& reply);  // "" = none
    void SetSilent(bool silent);                      // record, answer nothing
    void SetReading(bool reading);                    // false: leave bytes in the socket
    // Reads count more bytes (over all connections), then stops reading as
    // SetReading(false) does: a sender that keeps writing fast never gives the test a
    // moment to stop the printer after the first bytes of a job. SetReading(true)
    // lifts the limit.
    void StopReadingAfter(std::size_t count);
    // The next count accepted connections are closed at once (nothing read).
    void CloseNextConnections(int count);

    // Unsolicited bytes to the newest connection (a status report, say).
    bool Send(const std::string& bytes);
    // Closes every open connection: gracefully (FIN), or with a reset (RST).
    void CloseConnections();
    void ResetConnections();
    // Stops listening (new connects are refused) and starts again on the same port.
    void StopListening();
    bool ResumeListening();

    // What was received over all connections, in arrival order.
    std::string Received() const;
    std::size_t ReceivedCount() const;
    void ClearReceived();
    // Received bytes without the 0x00 bytes of idle probes between commands: every
    // 0x00 is dropped, so use commands without zero bytes with it.
    std::string ReceivedWithoutNulls() const;
    std::size_t NullCount() const;

    // Connections accepted so far, and connections open now.
    int AcceptCount() const;
    int OpenConnectionCount() const;

    // Waits (bounded) for a condition; true when it holds.
    bool WaitForBytes(std::size_t count, int timeoutMs) const;
    bool WaitForNonNullBytes(std::size_t count, int timeoutMs) const;
    bool WaitForAccepts(int count, int timeoutMs) const;
    bool WaitForOpenConnections(int count, int timeoutMs) const;
    // Waits until the received stream holds the bytes.
    bool WaitForData(const std::string& bytes, int timeoutMs) const;

private:
    struct Connection {
        int fd = -1;
        std::string pending;  // bytes not matched by a rule yet
    };
    // Work that touches descriptors runs on the printer's own thread, so a
    // descriptor is never closed under a call that still uses it.
    struct Command;
    bool RunOnThread(const std::function<void()>& fn);

    bool OpenListener();
    void Run();
    void Wake();
    void AcceptOne();
    void ReadFrom(Connection& c, std::unique_lock<std::mutex>& lock);
    void Answer(Connection& c, bool chunkHasData, std::unique_lock<std::mutex>& lock);
    static void SendAllTo(int fd, const std::string& bytes);
    void CloseAll(bool reset);
    template <class Pred>
    bool WaitFor(int timeoutMs, Pred pred) const;

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    int m_listenFd = -1;
    int m_port = 0;
    int m_receiveBuffer = 0;
    int m_wakeFd = -1;
    bool m_stop = false;
    bool m_silent = false;
    bool m_reading = true;
    std::size_t m_readBudget = static_cast<std::size_t>(-1);  // bytes left to read; -1: no limit
    int m_closeNext = 0;
    int m_accepts = 0;
    std::vector<Rule> m_rules;
    std::string m_defaultReply;
    std::vector<Connection> m_connections;
    std::vector<Command*> m_commands;
    std::string m_received;
    std::thread m_thread;
};
