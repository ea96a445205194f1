// Requests per second of a minimal server that answers every request with a fixed
// reply and closes the connection, with 64 clients at once on the loopback address.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/XServer.h"

namespace {

// OneRequest counts bytes until the server closes and wants exactly this length: 17 + 19 + 19 + 2
// + 2 = 59 bytes. Any other count is a failure.
const std::string kReply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
const std::string kRequest = "GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

class ReplyServer : public XServer {
public:
    ~ReplyServer() override { CleanUp(); }
    void ReceiveCompleted(SOCKET handle, const unsigned char*, int length) override
    {
        // A zero or negative length has nothing to answer, so the connection is left as it is.
        if (length <= 0) return;
        // Each received chunk gets the whole reply, and then the connection is closed, which ends
        // the client's read loop.
        Send(handle, reinterpret_cast<const unsigned char*>(kReply.data()), static_cast<int>(kReply.size()));
        Disconnect(handle, true);
    }
};

// The socket's port is left at zero, so bind takes any free loopback port and getsockname reads
// back which one. Returns 0 when either call fails. The socket is closed before StartUp binds, so
// the port is only known to be free at the time of the check.
int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// One request: connect, send, read the reply up to the server's close.
bool OneRequest(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success needs the connect and the whole request in a single send. MSG_NOSIGNAL turns a peer
    // that has already closed into an error return rather than SIGPIPE.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(kRequest.size());
    size_t got = 0;
    while (ok) {
        pollfd p{fd, POLLIN, 0};
        // Each wait is bounded at 5000 ms, so a silent server fails the request instead of hanging
        // the thread.
        if (::poll(&p, 1, 5000) <= 0) {
            ok = false;
            break;
        }
        char buf[512];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A return of 0 is the server's close and ends the read with ok still true; the byte count
        // then decides.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    return ok && got == kReply.size();
}

void BM_RequestsPerSecond(benchmark::State& state)
{
    const int clients = static_cast<int>(state.range(0));
    const int perClient = 20;
    ReplyServer server;
    const int port = FreePort();
    if (server.StartUp(port) != 0) {
        state.SkipWithError("server did not start");
        return;
    }
    std::atomic<long> failed{0};
    // One iteration starts every client and joins them all, so its time covers clients × perClient
    // requests: 64 × 20 = 1280.
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c) {
            // The lambda captures port, perClient and failed by reference; this holds because
            // every thread is joined before they go out of scope.
            threads.emplace_back([&] {
                for (int i = 0; i < perClient; ++i) {
                    if (!OneRequest(port)) ++failed;
                }
            });
        }
        for (auto& t : threads) t.join();
    }
    // For example, 5 iterations × 64 × 20 gives 6400 items.
    state.SetItemsProcessed(state.iterations() * clients * perClient);
    // The count is summed over all iterations, not taken per iteration.
    state.counters["failed"] = static_cast<double>(failed.load());
    server.CleanUp();
}

// Bounded: every request leaves a connection in TIME_WAIT.
BENCHMARK(BM_RequestsPerSecond)->Arg(64)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
