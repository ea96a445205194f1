#pragma once
// The WebSocket load: N connections open at once, each upgrades, then sends its
// print messages one after another as masked text frames (as a browser does) and
// waits for each message's result frame.

#include <cstdint>
#include <functional>
#include <string>

#include "bench/load/LoadCommon.h"

namespace load {

struct WsLoadOptions {
    int port = 0;
    std::string path;
    int connections = 64;
    int messages = 1;  // per connection
    int timeoutMs = 30000;
    std::function<std::string(uint64_t)> message;
    std::string expect;  // a result frame holding this text is the expected one
};

struct WsLoadResult {
    long upgraded = 0;
    long results = 0;   // text frames received
    long expected = 0;
    ClassCounts classes;
    Latencies latency;  // message sent -> its result frame
    double allResultsS = 0;  // start -> the last result frame
    // The first print message sent -> the last result frame: the printing itself,
    // without the connects and upgrades before it.
    double jobsPhaseS = 0;
};

WsLoadResult RunWsLoad(const WsLoadOptions& options);
void PrintWsResult(const WsLoadResult& r, const WsLoadOptions& options);

// One client frame, masked.
std::string MaskedFrame(int opcode, const std::string& payload);

}  // namespace load
