// vorel_load: the load tool of the print server's load runs (bench/run_load.sh).
// Every mode talks to 127.0.0.1 only.
//
//   vorel_load printer  --port P --events-port E [--read-rate B] [--rcvbuf N]
//   vorel_load http     --port P [--method POST|OPTIONS|GET] [--path U] [--body S | --body-file F |
//                       --request-file F] [--conns 64] [--threads 2] [--duration S | --requests N]
//                       [--expect TEXT] [--timeout-ms 10000] [--name TITLE]
//   vorel_load flood    --port P --path U [--requests 10000] [--conns 64] [--server-pid PID]
//   vorel_load slow     --port P --path U [--slow-conns 100] [--requests 3] [--timeout-ms 40000]
//   vorel_load big      --port P --path U [--size 16777216] [--timeout-ms 70000]
//   vorel_load ws       --port P --path U [--conns 64] [--messages 1] [--timeout-ms 30000]
//   vorel_load latency  --port P --path U --events-port E [--jobs 50]
//   vorel_load baseline --printer-port P --events-port E [--jobs 50]
//   vorel_load exchange --printer-port P [--duration 2]
//   vorel_load jobrate  --port P --path U --events-port E [--jobs 200] [--conns 8] [--timeout-ms 6000]
//   vorel_load idle     --pid PID [--seconds 3]
//   vorel_load ports    N            N free TCP ports on 127.0.0.1, outside the ephemeral range
//   vorel_load wait-port --port P [--timeout-ms 10000]
//
// Print bodies hold "%SEQ%", replaced by each request's number, which the fake
// printer sees as the marker "@VB<number>#" at the start of the job's text. Each
// mode ends with a line "RESULT mode=... key=value ..." for the script.

#include <dirent.h>
#include <sched.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/load/FakePrinter.h"
#include "bench/load/HttpLoad.h"
#include "bench/load/LoadCommon.h"
#include "bench/load/WsLoad.h"

using namespace load;

namespace {

// One text line (starting with the job's marker) and a cut.
const std::string kPrintJob =
    R"({"id":1,"functions":{"func0":{"printText":["@VB%SEQ%#\n",0,0,false,false,false,0,0]},)"
    R"("func1":{"cutPaper":[1]}}})";

// The text a POST's reply holds when the server took the job; HttpOptions uses it as the default
// --expect for POST runs, and ModeBig uses it as its default.
const char* const kReady = "\"Result\":\"ready\"";

// The cores this process may run on (taskset), for the default number of threads.
int UsableCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // If the affinity mask cannot be read, the default is 2 threads. CPU_COUNT is floored at 1, so
    // the default thread count is never zero.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 2;
    return std::max(1, CPU_COUNT(&set));
}

// Each mode calls this after its last option read, so a name Args still reports as unused is an
// option that mode never looked at. The first such name ends the process with exit status 2,
// before any load is sent.
void CheckUnused(const Args& args)
{
    for (const std::string& name : args.Unused()) {
        std::fprintf(stderr, "unknown option --%s\n", name.c_str());
        std::exit(2);
    }
}

// A missing option reads as 0 and so fails the same check as a bad number. Every port must lie in
// 1..65535; anything else exits with status 2.
int RequirePort(const Args& args, const char* name)
{
    const long port = args.GetInt(name, 0);
    if (port <= 0 || port > 65535) {
        std::fprintf(stderr, "--%s wants a port number\n", name);
        std::exit(2);
    }
    return static_cast<int>(port);
}

std::string Body(const Args& args)
{
    // --body-file takes precedence over --body, and with neither the built-in kPrintJob is sent.
    // An unreadable file is fatal, so a run never goes out with an empty body by mistake.
    if (args.Has("body-file")) {
        bool ok = false;
        std::string body = ReadFile(args.Get("body-file"), ok);
        if (!ok) {
            std::fprintf(stderr, "cannot read %s\n", args.Get("body-file").c_str());
            std::exit(2);
        }
        return body;
    }
    return args.Get("body", kPrintJob);
}

// The request for each sequence number, from the options.
std::function<std::string(uint64_t)> RequestMaker(const Args& args, int port)
{
    // --request-file supplies the whole raw request, headers included, with only %SEQ% replaced.
    // Here it returns early, so --method, --path, --body and --header are not used to build the
    // request.
    if (args.Has("request-file")) {
        bool ok = false;
        const std::string raw = ReadFile(args.Get("request-file"), ok);
        if (!ok) {
            std::fprintf(stderr, "cannot read %s\n", args.Get("request-file").c_str());
            std::exit(2);
        }
        return [raw](uint64_t seq) { return WithSequence(raw, seq); };
    }
    const std::string method = args.Get("method", "POST");
    const std::string path = args.Get("path", "/PelorinSDK/Receipt1");
    // The preflight is a fixed string with no body and no %SEQ%, so every request of an OPTIONS
    // run is byte for byte the same.
    if (method == "OPTIONS") {
        // A browser's preflight of a cross-origin JSON POST.
        const std::string request = "OPTIONS " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nOrigin: http://localhost:8000\r\nAccess-Control-Request-Method: POST\r\n"
                                    "Access-Control-Request-Headers: content-type\r\nConnection: close\r\n\r\n";
        return [request](uint64_t) { return request; };
    }
    // Only GET gets an empty body. Any other method, not just POST, takes its body from Body().
    const std::string body = method == "GET" ? "" : Body(args);
    // --header adds one extra header line, and it is given its own CRLF here.
    const std::string headers = args.Has("header") ? args.Get("header") + "\r\n" : "";
    // The lambda captures by value because it outlives this function's locals. Each call fills the
    // body's %SEQ% with that request's number.
    return [=](uint64_t seq) { return BuildHttpRequest(method, path, port, WithSequence(body, seq), headers); };
}

// The option parsing shared by the HTTP-based modes. Each mode then overrides fields as it needs.
HttpLoadOptions HttpOptions(const Args& args, int port, long defaultRequests)
{
    HttpLoadOptions o;
    o.port = port;
    o.connections = static_cast<int>(args.GetInt("conns", 64));
    // Defaults to the cores this process may run on, as reported by UsableCpus.
    o.threads = static_cast<int>(args.GetInt("threads", UsableCpus()));
    o.durationS = args.GetDouble("duration", 0);
    // With a positive --duration the count defaults to 0. Otherwise it defaults to the mode's own
    // defaultRequests: 1000 for http, 10000 for flood, 3 for slow.
    o.requests = args.GetInt("requests", o.durationS > 0 ? 0 : defaultRequests);
    o.timeoutMs = static_cast<int>(args.GetInt("timeout-ms", 10000));
    o.request = RequestMaker(args, port);
    // The expected text is kReady only when --method is POST, its default. OPTIONS and GET expect
    // nothing by default. A --request-file run without --method therefore still expects kReady.
    o.expect = args.Get("expect", args.Get("method", "POST") == "POST" ? kReady : "");
    return o;
}

// ---- http, flood ------------------------------------------------------------------

int ModeHttp(const Args& args)
{
    const int port = RequirePort(args, "port");
    HttpLoadOptions o = HttpOptions(args, port, 1000);
    const std::string name = args.Get("name", "http");
    CheckUnused(args);
    PrintHttpResult(name.c_str(), RunHttpLoad(o));
    return 0;
}

// Scans /proc/<pid>/status for the VmRSS line. atol skips the blanks after the 6-character label
// and stops at the unit, so the figure is in kB. Returns -1 if the file or the line is missing.
long RssKb(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

int ModeFlood(const Args& args)
{
    const int port = RequirePort(args, "port");
    HttpLoadOptions o = HttpOptions(args, port, 10000);
    const int pid = static_cast<int>(args.GetInt("server-pid", 0));
    CheckUnused(args);
    // -1 when no --server-pid is given. The sampler's loop then never runs, and every memory
    // figure prints as -1.
    const long before = pid > 0 ? RssKb(pid) : -1;
    std::atomic<bool> done{false};
    std::atomic<long> peak{before};
    // Samples RSS every 100 ms while the load runs, keeping the largest reading in peak. Taking
    // the max means a -1 from a process that has gone never lowers the peak.
    std::thread sampler([&] {
        while (pid > 0 && !done.load()) {
            peak.store(std::max(peak.load(), RssKb(pid)));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    const HttpLoadResult r = RunHttpLoad(o);
    // Late growth (jobs still being queued) shows a second later.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    done = true;
    sampler.join();
    const long after = pid > 0 ? RssKb(pid) : -1;
    PrintHttpResult("flood", r);
    long refused = 0, failed = 0;
    // Any class other than "200 ready" that starts with a digit and is at least 3 characters long
    // is an HTTP reply, such as "503 queue full" or "200 (header cut)", and counts as a refusal.
    // The rest, such as "closed without reply" or "not HTTP", got no reply.
    for (const auto& [cls, count] : r.classes) {
        if (cls == "200 ready") continue;
        if (cls.size() >= 3 && std::isdigit(static_cast<unsigned char>(cls[0]))) refused += count;
        else failed += count;
    }
    // RSS growth spread over the ready jobs, in bytes. For example, 10240 kB more after 10000
    // ready jobs gives 10240*1024/10000 ≈ 1049 bytes each. It stays 0 without a before reading or
    // without any ready job.
    const double perJob = r.expected > 0 && before >= 0 ? static_cast<double>(after - before) * 1024.0 / static_cast<double>(r.expected) : 0;
    std::printf("flood: %ld requests: %ld ready, %ld other replies (refusals), %ld without a reply; server RSS %ld kB "
                "before, %ld kB peak, %ld kB after (%.0f bytes per ready job)\n",
                r.done, r.expected, refused, failed, before, std::max(peak.load(), after), after, perJob);
    std::printf("RESULT mode=flood_memory ready=%ld refused=%ld noreply=%ld rss_before_kb=%ld rss_peak_kb=%ld "
                "rss_after_kb=%ld bytes_per_ready=%.0f\n",
                r.expected, refused, failed, before, std::max(peak.load(), after), after, perJob);
    return 0;
}

// ---- slow clients -----------------------------------------------------------------

int ModeSlow(const Args& args)
{
    const int port = RequirePort(args, "port");
    const int slowCount = static_cast<int>(args.GetInt("slow-conns", 100));
    const int intervalMs = static_cast<int>(args.GetInt("slow-interval-ms", 1000));
    const int settleMs = static_cast<int>(args.GetInt("settle-ms", 1500));
    // The HTTP options describe the single normal client whose latency is measured while the slow
    // ones hold their connections. It is pinned to one connection and one thread, with a 40 s
    // default timeout.
    HttpLoadOptions o = HttpOptions(args, port, 3);
    o.connections = 1;
    o.threads = 1;
    o.timeoutMs = static_cast<int>(args.GetInt("timeout-ms", 40000));
    CheckUnused(args);

    // Built once, so every slow client drips the same bytes and sent is simply an offset into this
    // string.
    const std::string slowRequest = o.request(99999999);
    // Per-client state. sent counts the request bytes already out, got counts the reply bytes
    // received, and closed is set once the server has ended or broken the connection.
    struct Slow {
        int fd = -1;
        std::size_t sent = 0;
        bool closed = false;
        std::size_t got = 0;
    };
    std::vector<Slow> slow(static_cast<std::size_t>(slowCount));
    int connected = 0;
    // A failed connect leaves fd at -1. The drip loop and the final close skip such clients, and
    // connected counts only the ones that got through.
    for (Slow& s : slow) {
        s.fd = ConnectBlocking(port);
        if (s.fd < 0) continue;
        SetNonBlocking(s.fd);
        ++connected;
    }
    // One round over all slow clients: first drain whatever the server sent, then send at most one
    // more byte. The sockets are non-blocking, so a full send buffer just skips that byte until
    // the next round.
    const auto drip = [&] {
        for (Slow& s : slow) {
            if (s.fd < 0 || s.closed) continue;
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(s.fd, buffer, sizeof buffer, 0)) > 0) s.got += static_cast<std::size_t>(n);
            // The read loop ends on EAGAIN (nothing more for now), on 0 (the server closed) or on
            // another error. Only EAGAIN keeps the client open.
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                s.closed = true;
                continue;
            }
            // MSG_NOSIGNAL stops a send to a closed peer from raising SIGPIPE. Once the whole
            // request is out, the client only reads.
            if (s.sent < slowRequest.size() &&
                ::send(s.fd, slowRequest.data() + s.sent, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1)
                ++s.sent;
        }
    };
    drip();
    // The slow ones get their first bytes in before the normal client comes.
    const int64_t settleEnd = NowNs() + static_cast<int64_t>(settleMs) * 1000000;
    // The next drip time advances by whole intervals, so the byte rate does not drift with the 10
    // ms sleep granularity.
    int64_t nextDrip = NowNs() + static_cast<int64_t>(intervalMs) * 1000000;
    while (NowNs() < settleEnd) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (NowNs() >= nextDrip) {
            drip();
            nextDrip += static_cast<int64_t>(intervalMs) * 1000000;
        }
    }
    // The normal load runs on its own thread so this thread can keep dripping. normalDone is
    // atomic because it is written there and polled here; r is read only after the join.
    std::atomic<bool> normalDone{false};
    HttpLoadResult r;
    std::thread normal([&] {
        r = RunHttpLoad(o);
        normalDone = true;
    });
    while (!normalDone.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (NowNs() >= nextDrip) {
            drip();
            nextDrip += static_cast<int64_t>(intervalMs) * 1000000;
        }
    }
    normal.join();
    // One last round after the normal client finishes, to record closes and replies that arrived
    // in the meantime.
    drip();
    int closed = 0, answered = 0;
    for (Slow& s : slow) {
        if (s.closed) ++closed;
        // A client counts as answered if it received any byte at all, whether or not the
        // connection was later closed.
        if (s.got > 0) ++answered;
        if (s.fd >= 0) ::close(s.fd);
    }
    std::printf("slow: %d slow clients connected (a byte every %d ms), %d closed by the server, %d got a reply\n",
                connected, intervalMs, closed, answered);
    PrintHttpResult("slow_normal_client", r);
    std::printf("RESULT mode=slow_clients slow=%d slow_closed=%d normal_expected=%ld normal_done=%ld "
                "normal_p50_ms=%.3f normal_max_ms=%.3f\n",
                connected, closed, r.expected, r.done, r.latency.Percentile(50), r.latency.Max());
    return 0;
}

// ---- one big body -----------------------------------------------------------------

int ModeBig(const Args& args)
{
    const int port = RequirePort(args, "port");
    // Defaults to 16 MiB.
    const long size = args.GetInt("size", 16L * 1024 * 1024);
    const std::string path = args.Get("path", "/PelorinSDK/Receipt1");
    HttpLoadOptions o;
    o.port = port;
    o.connections = 1;
    o.threads = 1;
    o.requests = 1;
    o.timeoutMs = static_cast<int>(args.GetInt("timeout-ms", 70000));
    o.expect = args.Get("expect", kReady);
    CheckUnused(args);
    // A small print job made exactly size bytes long by blanks between its tokens, so
    // that its parse and its print stay small: what is measured is the transfer.
    std::string job = WithSequence(kPrintJob, 1);
    // The blanks go right after this prefix, between two JSON tokens, so the body stays valid
    // JSON.
    const std::string head = "{\"id\":1,";
    // The number of blanks needed to make the body exactly size bytes. For a job of, say, 150
    // bytes and the default size, that is 16777216 - 150 = 16777066 blanks.
    const long pad = size - static_cast<long>(job.size());
    if (pad < 0) {
        std::fprintf(stderr, "--size is smaller than the job\n");
        return 2;
    }
    job.insert(head.size(), static_cast<std::size_t>(pad), ' ');
    const std::string request = BuildHttpRequest("POST", path, port, job);
    // Every call returns the same request, and only one request is sent.
    o.request = [&request](uint64_t) { return request; };
    const HttpLoadResult r = RunHttpLoad(o);
    // With a single request there is at most one class. "none" means RunHttpLoad recorded no class
    // at all.
    const std::string cls = r.classes.empty() ? "none" : r.classes.begin()->first;
    std::printf("big: a %ld-byte body: %s after %.3f s\n", size, cls.c_str(), r.elapsedS);
    // answered is 0 only for classes starting with "timeout", "closed" or "reset", so an error
    // status still counts as answered.
    std::printf("RESULT mode=big_body size=%ld answered=%d expected=%ld seconds=%.3f class=\"%s\"\n", size,
                cls.rfind("timeout", 0) == 0 || cls.rfind("closed", 0) == 0 || cls.rfind("reset", 0) == 0 ? 0 : 1,
                r.expected, r.elapsedS, cls.c_str());
    return 0;
}

// ---- WebSocket --------------------------------------------------------------------

int ModeWs(const Args& args)
{
    WsLoadOptions o;
    o.port = RequirePort(args, "port");
    o.path = args.Get("path", "/PelorinSDK/Receipt1");
    o.connections = static_cast<int>(args.GetInt("conns", 64));
    o.messages = static_cast<int>(args.GetInt("messages", 1));
    o.timeoutMs = static_cast<int>(args.GetInt("timeout-ms", 30000));
    // A WebSocket result frame is matched against the success result by default, not against the
    // kReady text used for HTTP POSTs.
    o.expect = args.Get("expect", "\"Result\":\"success\"");
    // The body is read before CheckUnused so that --body and --body-file count as used options.
    const std::string body = Body(args);
    CheckUnused(args);
    // Each message's %SEQ% gets that message's own sequence number.
    o.message = [body](uint64_t seq) { return WithSequence(body, seq); };
    PrintWsResult(RunWsLoad(o), o);
    return 0;
}

// ---- latency to the printer -------------------------------------------------------

// Connect, send, read to the close (blocking, bounded); the reply.
std::string Exchange(int port, const std::string& request, int timeoutMs)
{
    // A failed connect returns an empty reply, which ClassifyHttpReply names "closed without
    // reply".
    const int fd = ConnectBlocking(port);
    if (fd < 0) return "";
    std::string reply;
    // If the send fails, no read is attempted and the reply stays empty.
    if (SendAll(fd, request.data(), request.size())) {
        const int64_t deadline = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
        for (;;) {
            const int64_t left = deadline - NowNs();
            if (left <= 0) break;
            pollfd p{fd, POLLIN, 0};
            // The poll timeout is the time left, rounded up by 1 ms so it never becomes 0 and
            // spins. A timeout or an interrupted poll just loops back to the deadline check.
            if (::poll(&p, 1, static_cast<int>(left / 1000000) + 1) <= 0) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            // 0 is the server closing the connection, which is the normal end of an exchange. An
            // error also ends it, keeping whatever had been read.
            if (n <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

// Prints a readable line and a RESULT line. The job count is l.Count(), the jobs actually
// measured, shown next to the count wanted.
void PrintLatency(const char* mode, const Latencies& l, long wanted, long missed)
{
    std::printf("%s: %zu of %ld jobs: first text byte at the printer p50 %.3f ms, p99 %.3f ms, max %.3f ms; %ld missed\n",
                mode, l.Count(), wanted, l.Percentile(50), l.Percentile(99), l.Max(), missed);
    std::printf("RESULT mode=%s jobs=%zu missed=%ld p50_ms=%.4f p99_ms=%.4f max_ms=%.4f\n", mode, l.Count(), missed,
                l.Percentile(50), l.Percentile(99), l.Max());
    std::fflush(stdout);
}

int ModeLatency(const Args& args)
{
    const int port = RequirePort(args, "port");
    const int eventsPort = RequirePort(args, "events-port");
    const long jobs = args.GetInt("jobs", 50);
    const int timeoutMs = static_cast<int>(args.GetInt("timeout-ms", 10000));
    const std::string path = args.Get("path", "/PelorinSDK/Receipt1");
    CheckUnused(args);
    PrinterEvents events;
    if (!events.Connect(eventsPort)) {
        std::fprintf(stderr, "latency: no fake printer events on %d\n", eventsPort);
        return 1;
    }
    Latencies toPrinter, toReply;
    long missed = 0;
    ClassCounts classes;
    // Job 0 warms up: the worker opens the printer port and asks the model name.
    for (long j = 0; j <= jobs; ++j) {
        // Starting at 10000000 keeps these markers apart from baseline's range, which starts at
        // 20000000.
        const uint64_t seq = 10000000 + static_cast<uint64_t>(j);
        const std::string request = BuildHttpRequest("POST", path, port, WithSequence(kPrintJob, seq));
        const int64_t t0 = NowNs();
        const std::string reply = Exchange(port, request, timeoutMs);
        const int64_t replied = NowNs();
        PrinterEvents::Event e;
        // Waits for the fake printer's text event carrying this job's marker. e.ns is the time
        // that event reports, and it is compared against t0.
        const bool printed = events.WaitFor('T', seq, e, timeoutMs);
        PrinterEvents::Event end;
        // One job alone: the next goes out once this one has ended at the printer.
        const bool ended = printed && events.WaitFor('E', 0, end, timeoutMs);
        // The warm-up job is skipped only after its waits, so it still paces the first measured
        // job.
        if (j == 0) continue;
        ++classes[ClassifyHttpReply(reply)];
        // The reply class is recorded even for a missed job. A job counts as missed if either its
        // text event or its end event did not come.
        if (!printed || !ended) {
            ++missed;
            continue;
        }
        toPrinter.Add(NsToMs(e.ns - t0));
        toReply.Add(NsToMs(replied - t0));
    }
    PrintClasses("replies", classes);
    std::printf("latency: request -> reply closed p50 %.3f ms, p99 %.3f ms\n", toReply.Percentile(50),
                toReply.Percentile(99));
    PrintLatency("latency", toPrinter, jobs, missed);
    return 0;
}

// Writes markers straight to the fake printer over one connection kept open for the whole run,
// with no server in between. This gives a floor for ModeLatency's figures.
int ModeBaseline(const Args& args)
{
    const int printerPort = RequirePort(args, "printer-port");
    const int eventsPort = RequirePort(args, "events-port");
    const long jobs = args.GetInt("jobs", 50);
    CheckUnused(args);
    PrinterEvents events;
    if (!events.Connect(eventsPort)) {
        std::fprintf(stderr, "baseline: no fake printer events on %d\n", eventsPort);
        return 1;
    }
    const int fd = ConnectBlocking(printerPort);
    if (fd < 0) {
        std::fprintf(stderr, "baseline: cannot connect to the printer on %d\n", printerPort);
        return 1;
    }
    Latencies l;
    long missed = 0;
    for (long j = 0; j <= jobs; ++j) {
        const uint64_t seq = 20000000 + static_cast<uint64_t>(j);
        const std::string text = JobMarker(seq) + "\n";
        const int64_t t0 = NowNs();
        PrinterEvents::Event e;
        // A failed send skips the wait, and either failure counts as a miss. The wait is fixed at
        // 5 s here, not taken from an option.
        const bool seen = SendAll(fd, text.data(), text.size()) && events.WaitFor('T', seq, e, 5000);
        // Job 0 is a warm-up, as in ModeLatency.
        if (j == 0) continue;
        if (!seen) {
            ++missed;
            continue;
        }
        l.Add(NsToMs(e.ns - t0));
    }
    ::close(fd);
    PrintLatency("baseline", l, jobs, missed);
    return 0;
}

// ---- the printer's exchange alone ----------------------------------------------------

// One connection asking the fake printer the printing-finished query and reading its
// answer, one exchange after another, as a printer worker ends each job: the rate at
// which a worker could end jobs if it did nothing else.
int ModeExchange(const Args& args)
{
    const int printerPort = RequirePort(args, "printer-port");
    // A non-numeric --duration reads as 0. The loop then never runs, and the run reports 0
    // exchanges at a rate of 0.
    const double seconds = std::atof(args.Get("duration", "2").c_str());
    CheckUnused(args);
    const int fd = ConnectBlocking(printerPort);
    if (fd < 0) {
        std::fprintf(stderr, "exchange: cannot connect to the printer on %d\n", printerPort);
        return 1;
    }
    // Disabling Nagle sends each 3-byte query at once instead of holding it back while an answer
    // is still outstanding.
    SetNoDelay(fd);
    static const char kQuery[] = {0x1D, 0x49, 0x42};
    Latencies l;
    long exchanges = 0;
    bool failed = false;
    const int64_t t0 = NowNs();
    const int64_t end = t0 + static_cast<int64_t>(seconds * 1e9);
    int64_t now = t0;
    while (now < end && !failed) {
        const int64_t start = now;
        std::size_t got = 0;
        failed = !SendAll(fd, kQuery, sizeof kQuery);
        char buffer[64];
        // Reads until at least kPrintingFinishedAnswer bytes have arrived, since recv may split
        // the answer across several calls.
        while (!failed && got < kPrintingFinishedAnswer) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) failed = true;
            else got += static_cast<std::size_t>(n);
        }
        // This timestamp ends one exchange and is also the start of the next, so the gap between
        // exchanges adds nothing to the figures.
        now = NowNs();
        if (failed) break;
        ++exchanges;
        l.Add(NsToMs(now - start));
    }
    ::close(fd);
    // elapsed runs up to the last timestamp, so a round that failed is still included in the time.
    const double elapsed = static_cast<double>(now - t0) / 1e9;
    const double rate = elapsed > 0 ? static_cast<double>(exchanges) / elapsed : 0;
    std::printf("exchange: %ld queries answered in %.2f s: %.1f/s; p50 %.4f ms, p99 %.4f ms%s\n", exchanges,
                elapsed, rate, l.Percentile(50), l.Percentile(99), failed ? " (the printer went away)" : "");
    std::printf("RESULT mode=exchange exchanges=%ld per_s=%.1f p50_ms=%.4f p99_ms=%.4f failed=%d\n", exchanges, rate,
                l.Percentile(50), l.Percentile(99), failed ? 1 : 0);
    return failed ? 1 : 0;
}

// ---- jobs per second of one printer -------------------------------------------------

int ModeJobRate(const Args& args)
{
    const int port = RequirePort(args, "port");
    const int eventsPort = RequirePort(args, "events-port");
    const long jobs = args.GetInt("jobs", 200);
    const int timeoutMs = static_cast<int>(args.GetInt("timeout-ms", 6000));
    HttpLoadOptions o = HttpOptions(args, port, jobs);
    // The count is forced to --jobs even when a --duration is given, and the connection default is
    // 8 rather than 64.
    o.requests = jobs;
    o.connections = static_cast<int>(args.GetInt("conns", 8));
    CheckUnused(args);
    PrinterEvents events;
    if (!events.Connect(eventsPort)) {
        std::fprintf(stderr, "jobrate: no fake printer events on %d\n", eventsPort);
        return 1;
    }
    HttpLoadResult submitted;
    // The load runs on its own thread while this thread counts the job-end events coming from the
    // fake printer.
    std::thread load([&] { submitted = RunHttpLoad(o); });
    const int64_t start = NowNs();
    const int64_t deadline = start + static_cast<int64_t>(timeoutMs) * 1000000;
    long ended = 0;
    int64_t first = 0, last = 0;
    while (ended < jobs) {
        const int64_t left = deadline - NowNs();
        if (left <= 0) break;
        PrinterEvents::Event e;
        // The wait is bounded by the time left on the deadline, rounded up by 1 ms. Next returning
        // false ends the counting early.
        if (!events.Next(e, static_cast<int>(left / 1000000) + 1)) break;
        // Only job-end events are counted; text events are skipped.
        if (e.kind != 'E') continue;
        if (++ended == 1) first = e.ns;
        last = e.ns;
    }
    // The join waits for the load to finish even when the deadline has already passed.
    load.join();
    // The rate counts the gaps between job ends, so it does not depend on when the first job
    // started. For example, 200 ends spread over 4 s give 199 / 4 = 49.75 jobs/s. Fewer than two
    // ends give 0.
    const double rate = ended >= 2 ? static_cast<double>(ended - 1) / (static_cast<double>(last - first) / 1e9) : 0;
    PrintClasses("replies", submitted.classes);
    std::printf("jobrate: %ld jobs sent (%ld ready), %ld ended at the printer within %.1f s: %.1f jobs/s\n",
                submitted.done, submitted.expected, ended, static_cast<double>(timeoutMs) / 1000, rate);
    std::printf("RESULT mode=jobrate sent=%ld ready=%ld ended=%ld jobs_per_s=%.1f\n", submitted.done,
                submitted.expected, ended, rate);
    return 0;
}

// ---- idle wake-ups ----------------------------------------------------------------

struct ThreadSample {
    std::string name;
    // The sum of voluntary and non-voluntary context switches, used as the thread's wake-up count.
    long switches = 0;
};

// Takes one sample of every thread of pid from /proc/<pid>/task. A process that has gone yields an
// empty map.
std::map<int, ThreadSample> SampleThreads(int pid)
{
    std::map<int, ThreadSample> threads;
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return threads;
    while (dirent* entry = ::readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') continue;
        const int tid = std::atoi(entry->d_name);
        std::ifstream status(base + "/" + entry->d_name + "/status");
        std::string line;
        ThreadSample s;
        while (std::getline(status, line)) {
            // The thread name is whatever follows the 5-character label, with leading blanks and
            // tabs skipped.
            if (line.rfind("Name:", 0) == 0) s.name = line.substr(line.find_first_not_of(" \t", 5));
            // 24 and 27 are the lengths of the two labels, so atol starts right at the number.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.switches += std::atol(line.c_str() + 24);
            if (line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) s.switches += std::atol(line.c_str() + 27);
        }
        threads[tid] = s;
    }
    ::closedir(dir);
    return threads;
}

int ModeIdle(const Args& args)
{
    const int pid = static_cast<int>(args.GetInt("pid", 0));
    const double seconds = args.GetDouble("seconds", 3);
    const std::string name = args.Get("name", "idle");
    CheckUnused(args);
    if (pid <= 0) {
        std::fprintf(stderr, "idle: --pid is needed\n");
        return 2;
    }
    const auto before = SampleThreads(pid);
    const int64_t t0 = NowNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    const auto after = SampleThreads(pid);
    const double elapsed = static_cast<double>(NowNs() - t0) / 1e9;
    std::vector<std::pair<double, std::string>> rates;
    double total = 0;
    for (const auto& [tid, s] : after) {
        const auto it = before.find(tid);
        // A thread born during the window counts from 0. A thread gone by the second sample is not
        // in after and so is dropped.
        const long base = it == before.end() ? 0 : it->second.switches;
        const double rate = static_cast<double>(s.switches - base) / elapsed;
        total += rate;
        rates.emplace_back(rate, s.name + " (" + std::to_string(tid) + ")");
    }
    // Sorting in reverse puts the busiest thread first, which is what max_per_s reads.
    std::sort(rates.rbegin(), rates.rend());
    // A once-a-second timer shows up to one wake-up more than the seconds counted.
    const double limit = 1.0 + 1.0 / elapsed;
    int fast = 0;
    std::printf("%s: %zu threads over %.1f s, wake-ups per second:\n", name.c_str(), rates.size(), elapsed);
    for (const auto& [rate, who] : rates) {
        if (rate > limit) ++fast;
        std::printf("    %9.1f  %s\n", rate, who.c_str());
    }
    std::printf("%s: %d threads wake more often than once a second (over %.2f/s in this window)\n", name.c_str(), fast,
                limit);
    std::printf("RESULT mode=%s threads=%zu max_per_s=%.1f total_per_s=%.1f threads_over_1_per_s=%d\n", name.c_str(),
                rates.size(), rates.empty() ? 0.0 : rates.front().first, total, fast);
    return 0;
}

// ---- helpers for the script -------------------------------------------------------

bool PortFree(int port)
{
    // A successful listen means the port was free at the moment of this check.
    const int fd = ListenLoopback(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

int ModePorts(int argc, char** argv)
{
    // ports takes a positional count rather than --options, and defaults to 1.
    const int count = argc > 2 ? std::atoi(argv[2]) : 1;
    // Below the ephemeral range, so the load's own client ports never take them.
    std::mt19937 random(static_cast<unsigned>(NowNs() ^ ::getpid()));
    std::vector<int> chosen;
    for (int tries = 0; static_cast<int>(chosen.size()) < count && tries < 10000; ++tries) {
        // Ports are drawn from 20000 to 31999.
        const int port = 20000 + static_cast<int>(random() % 12000);
        // Duplicates and busy ports are skipped. After 10000 tries it gives up, and the exit
        // status is 1 if fewer than count ports were found.
        if (std::find(chosen.begin(), chosen.end(), port) != chosen.end() || !PortFree(port)) continue;
        chosen.push_back(port);
    }
    // The ports are printed on one line, separated by spaces.
    for (std::size_t i = 0; i < chosen.size(); ++i) std::printf("%s%d", i ? " " : "", chosen[i]);
    std::printf("\n");
    return static_cast<int>(chosen.size()) == count ? 0 : 1;
}

int ModeWaitPort(const Args& args)
{
    const int port = RequirePort(args, "port");
    const int64_t deadline = NowNs() + args.GetInt("timeout-ms", 10000) * 1000000;
    CheckUnused(args);
    // A process start has no event to wait on from outside: try at short steps.
    while (NowNs() < deadline) {
        // A successful connect shows that something is listening; the connection is closed right
        // away.
        const int fd = ConnectBlocking(port);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "nothing listens on 127.0.0.1:%d\n", port);
    return 1;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: vorel_load MODE [--option value ...]\n"
                 "modes: printer http flood slow big ws latency baseline exchange jobrate idle ports wait-port\n"
                 "(see the head of bench/load/main.cpp)\n");
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        Usage();
        return 2;
    }
    // Line buffering makes each RESULT line reach the script as soon as it is printed, even when
    // stdout is a pipe.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string mode = argv[1];
    // ports is handled before Args is built, because its count is a plain positional argument.
    if (mode == "ports") return ModePorts(argc, argv);
    // Options are parsed from argv[2] onward, after the mode name.
    const Args args(argc, argv, 2);
    if (mode == "printer") return RunFakePrinter(args);
    if (mode == "http") return ModeHttp(args);
    if (mode == "flood") return ModeFlood(args);
    if (mode == "slow") return ModeSlow(args);
    if (mode == "big") return ModeBig(args);
    if (mode == "ws") return ModeWs(args);
    if (mode == "latency") return ModeLatency(args);
    if (mode == "baseline") return ModeBaseline(args);
    if (mode == "exchange") return ModeExchange(args);
    if (mode == "jobrate") return ModeJobRate(args);
    if (mode == "idle") return ModeIdle(args);
    if (mode == "wait-port") return ModeWaitPort(args);
    // An unknown mode prints the usage and exits with status 2, the same status used for bad
    // options.
    Usage();
    return 2;
}
