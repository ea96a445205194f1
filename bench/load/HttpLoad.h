#pragma once
// The HTTP load: N connections kept busy on a few epoll threads, each connection
// connect -> send the request -> read the reply up to the peer's close -> again,
// until a request count or a duration is reached.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "bench/load/LoadCommon.h"

namespace load {

struct HttpLoadOptions {
    int port = 0;
    int connections = 64;
    int threads = 1;
    double durationS = 0;  // 0: until requests are done
    long requests = 0;     // 0: until the duration ends
    int timeoutMs = 10000; // one exchange, from connect to close
    // The request for a sequence number (1, 2, ...).
    std::function<std::string(uint64_t)> request;
    // A reply is the expected one when it holds this text (empty: any 2xx).
    std::string expect;
    // Set from outside to end the load early (in-flight exchanges still finish).
    const std::atomic<bool>* stop = nullptr;
};

struct HttpLoadResult {
    long done = 0;      // exchanges ended (any way)
    long expected = 0;  // ended with the expected reply
    long sendFailed = 0;
    ClassCounts classes;     // every ending, by class
    Latencies latency;       // of the expected replies, connect to close
    double elapsedS = 0;     // first connect to last ending
};

HttpLoadResult RunHttpLoad(const HttpLoadOptions& options);

// "<title>: 912 req/s ..." and the table of replies.
void PrintHttpResult(const char* title, const HttpLoadResult& r);

// A request with Content-Length (and "Connection: close", so that keep-alive servers
// end the exchange the same way).
std::string BuildHttpRequest(const std::string& method, const std::string& path, int port, const std::string& body,
                             const std::string& extraHeaders = "");

}  // namespace load
