#pragma once
// Shared pieces of the load tool: the clock every process of a run reads alike
// (CLOCK_MONOTONIC, so the fake printer's timestamps and the client's can be set
// against each other), loopback-only sockets, latency figures, reply classes and
// the command-line options.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace load {

int64_t NowNs();
inline double NsToMs(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// The one address the tool talks to: nothing leaves the machine.
constexpr const char* kLoopback = "127.0.0.1";

// A non-blocking TCP socket connecting to 127.0.0.1:port (the connect may still be
// in progress); -1 on failure, errno kept.
int ConnectNonBlocking(int port);
// A blocking connect to 127.0.0.1:port; -1 on failure.
int ConnectBlocking(int port);
// A listening socket on 127.0.0.1:port (non-blocking); receiveBuffer > 0 sets
// SO_RCVBUF, which the accepted connections inherit.
int ListenLoopback(int port, int receiveBuffer = 0);
void SetNonBlocking(int fd);
void SetNoDelay(int fd);
// Sends all bytes on a blocking socket; false on error.
bool SendAll(int fd, const char* data, std::size_t size);

// Latencies in milliseconds, summed up.
class Latencies {
public:
    void Add(double ms) { m_values.push_back(ms); }
    void Merge(const Latencies& other) { m_values.insert(m_values.end(), other.m_values.begin(), other.m_values.end()); }
    std::size_t Count() const { return m_values.size(); }
    double Percentile(double p) const;  // p in [0, 100]; 0 when empty
    double Max() const;

private:
    mutable std::vector<double> m_values;
    mutable bool m_sorted = false;
};

// How a reply reads, for the table of replies: "200 ready", "204", "503 queue full",
// "closed without reply", ...
std::string ClassifyHttpReply(const std::string& reply);
// The value of "key":"..." in a JSON text, "" when absent.
std::string JsonText(const std::string& json, const std::string& key);

// Counts per class, printed largest first.
using ClassCounts = std::map<std::string, long>;
void PrintClasses(const char* title, const ClassCounts& classes);

// Options of the form --name value or --name=value; flags without a value are "1".
class Args {
public:
    Args(int argc, char** argv, int first);
    bool Has(const std::string& name) const;
    std::string Get(const std::string& name, const std::string& fallback = "") const;
    long GetInt(const std::string& name, long fallback) const;
    double GetDouble(const std::string& name, double fallback) const;
    // Names never read: a typing error in the script shows at once.
    std::vector<std::string> Unused() const;

private:
    std::map<std::string, std::string> m_values;
    mutable std::map<std::string, bool> m_read;
};

// The body of a file, or "" with ok false.
std::string ReadFile(const std::string& path, bool& ok);

// Replaces every "%SEQ%" in text with the number (eight digits, zero-padded).
std::string WithSequence(const std::string& text, uint64_t seq);

}  // namespace load
