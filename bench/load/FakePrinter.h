#pragma once
// The fake network receipt printer of the load runs. It answers what the receipt
// printer controller asks, as the tests' fake printer is scripted to:
//   GS I C (model name)          -> "_" model NUL
//   GS I B (printing finished)   -> nine bytes, and the end of a job is counted
// and discards everything else. A job's text that starts with the marker
// "@VB" + eight digits + "#" is timestamped when its first byte arrives.
//
// Whoever connects to the events port gets one line per happening, with the
// CLOCK_MONOTONIC time in nanoseconds:
//   A <ns>          a printer connection was accepted
//   T <seq> <ns>    the first byte of marker <seq> arrived
//   E <ns>          a job ended (the printing-finished query arrived)
//
// Fast: everything is read at once. Slow (--read-rate B): at most B bytes a second
// are read per connection, with a small receive buffer, so the sender's writes
// back up the way they do on a printer that prints slowly.

#include <cstddef>
#include <string>
#include <vector>

#include "bench/load/LoadCommon.h"

namespace load {

int RunFakePrinter(const Args& args);

// How many bytes the fake printer answers to the printing-finished query (GS I B).
constexpr std::size_t kPrintingFinishedAnswer = 9;

// What one printer connection's bytes ask for: the replies to send and the event
// lines to publish, for bytes in any cut (a query or a marker may come in two
// chunks; each is answered or reported once).
class PrinterStream {
public:
    explicit PrinterStream(std::string model);
    // Bytes that arrived at ns: appends the replies to reply and the event lines
    // ("T <seq> <ns>\n", "E <ns>\n") to events.
    void Feed(const char* data, std::size_t size, int64_t ns, std::string& reply, std::vector<std::string>& events);

private:
    std::string m_model;
    std::string m_carry;          // the last bytes, for a query or marker cut in two
    uint64_t m_carryStart = 0;    // stream offset of m_carry[0]
    std::vector<int64_t> m_carryTimes;  // when each byte of m_carry arrived
    uint64_t m_queryDoneAt = 0;   // stream offset up to which queries were answered
    uint64_t m_markerDoneAt = 0;  // and markers reported
};

// The marker a job's text starts with.
std::string JobMarker(uint64_t seq);

// A connection to the events port that hands out its lines.
class PrinterEvents {
public:
    struct Event {
        char kind = 0;  // 'A', 'T', 'E'
        uint64_t seq = 0;
        int64_t ns = 0;
    };
    bool Connect(int port);
    ~PrinterEvents();
    // The next event within timeoutMs; false on time-out or close.
    bool Next(Event& event, int timeoutMs);
    // The next event of the kind (and, for 'T', of the sequence number); others are
    // passed over.
    bool WaitFor(char kind, uint64_t seq, Event& event, int timeoutMs);

private:
    int m_fd = -1;
    std::string m_pending;
};

}  // namespace load
