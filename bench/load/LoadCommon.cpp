/*
 * Holds the helpers the load modes share: a monotonic clock in nanoseconds, loopback sockets,
 * latency percentiles, reply classification, command-line parsing and small text utilities.
 * Latencies sorts its values on the first percentile query, and Args records each name asked for
 * so Unused can list options never read.
 */
#include "bench/load/LoadCommon.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace load {

int64_t NowNs()
{
    timespec ts;
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // 3 s and 500 ns gives 3,000,000,500.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

namespace {

// Port and address are stored in network byte order.
sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

void SetNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL, 0);
    // Existing flags are kept and only O_NONBLOCK is added; if they cannot be read, the descriptor
    // is left unchanged.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void SetNoDelay(int fd)
{
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int ConnectNonBlocking(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    SetNoDelay(fd);
    const sockaddr_in a = LoopbackAddress(port);
    // EINPROGRESS is the normal answer of a non-blocking connect; its result is read later through
    // SO_ERROR.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        // close may overwrite errno, so it is saved and restored for the caller's strerror.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int ConnectBlocking(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    SetNoDelay(fd);
    const sockaddr_in a = LoopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int ListenLoopback(int port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const sockaddr_in a = LoopbackAddress(port);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 512) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loops over partial sends and retries EINTR; any other error or a zero return gives false.
// MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
bool SendAll(int fd, const char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;
    }
    return true;
}

double Latencies::Percentile(double p) const
{
    if (m_values.empty()) return 0;
    // Sorted in place on the first query; the members are mutable so a const object can sort.
    if (!m_sorted) {
        std::sort(m_values.begin(), m_values.end());
        m_sorted = true;
    }
    // Nearest rank.
    std::size_t rank = static_cast<std::size_t>(p / 100.0 * static_cast<double>(m_values.size()) + 0.999999);
    // With 10 values, p 50 gives rank 5 and p 99 gives 9.9 rounded up to 10; p 0 gives 0, clamped
    // to 1, the smallest.
    rank = std::clamp<std::size_t>(rank, 1, m_values.size());
    return m_values[rank - 1];
}

double Latencies::Max() const
{
    // Scans the values, so it works whether they are sorted or not.
    return m_values.empty() ? 0 : *std::max_element(m_values.begin(), m_values.end());
}

// Plain text search: the first "key":" with no spaces matches, and the value runs to the next
// quote character.
std::string JsonText(const std::string& json, const std::string& key)
{
    const std::string marker = "\"" + key + "\":\"";
    const std::size_t at = json.find(marker);
    if (at == std::string::npos) return "";
    const std::size_t start = at + marker.size();
    const std::size_t end = json.find('"', start);
    return end == std::string::npos ? "" : json.substr(start, end - start);
}

std::string ClassifyHttpReply(const std::string& reply)
{
    if (reply.empty()) return "closed without reply";
    // At least 12 bytes ensures the three status digits at offset 9 exist.
    if (reply.rfind("HTTP/1.", 0) != 0 || reply.size() < 12) return "not HTTP";
    std::string cls = reply.substr(9, 3);
    const std::size_t end = reply.find("\r\n\r\n");
    if (end == std::string::npos) return cls + " (header cut)";
    // A reply "HTTP/1.1 503 ..." whose body holds "Result":"queue full" classifies as "503 queue
    // full".
    const std::string result = JsonText(reply.substr(end + 4), "Result");
    if (!result.empty()) cls += " " + result;
    return cls;
}

void PrintClasses(const char* title, const ClassCounts& classes)
{
    std::vector<std::pair<std::string, long>> sorted(classes.begin(), classes.end());
    // Largest count first; std::sort is not stable, so the order of equal counts is not fixed.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::printf("  %s:", title);
    if (sorted.empty()) std::printf(" none");
    std::printf("\n");
    for (const auto& [name, count] : sorted) std::printf("    %8ld  %s\n", count, name.c_str());
}

// Every argument must start with "--" or the program exits with 2. "--port 8080 --verbose
// --rate=5" gives port 8080, verbose "1" and rate 5; a following argument not starting with "--"
// is always taken as the value.
Args::Args(int argc, char** argv, int first)
{
    for (int i = first; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            std::fprintf(stderr, "unexpected argument: %s\n", a.c_str());
            std::exit(2);
        }
        a.erase(0, 2);
        const std::size_t eq = a.find('=');
        if (eq != std::string::npos) {
            m_values[a.substr(0, eq)] = a.substr(eq + 1);
        } else if (i + 1 < argc && std::string(argv[i + 1]).rfind("--", 0) != 0) {
            m_values[a] = argv[++i];
        } else {
            m_values.insert_or_assign(a, std::string(1, '1'));
        }
    }
}

bool Args::Has(const std::string& name) const
{
    // Marked read even when absent, so Unused reports only names given on the command line and
    // never asked for.
    m_read[name] = true;
    return m_values.count(name) > 0;
}

std::string Args::Get(const std::string& name, const std::string& fallback) const
{
    m_read[name] = true;
    const auto it = m_values.find(name);
    return it == m_values.end() ? fallback : it->second;
}

long Args::GetInt(const std::string& name, long fallback) const
{
    const std::string v = Get(name);
    // An absent option or an empty value such as "--n=" gives the fallback.
    if (v.empty()) return fallback;
    char* end = nullptr;
    const long n = std::strtol(v.c_str(), &end, 10);
    // Text left after the number, as in "12ms", is rejected.
    if (!end || *end) {
        std::fprintf(stderr, "--%s wants a number, got %s\n", name.c_str(), v.c_str());
        std::exit(2);
    }
    return n;
}

double Args::GetDouble(const std::string& name, double fallback) const
{
    const std::string v = Get(name);
    if (v.empty()) return fallback;
    char* end = nullptr;
    const double n = std::strtod(v.c_str(), &end);
    if (!end || *end) {
        std::fprintf(stderr, "--%s wants a number, got %s\n", name.c_str(), v.c_str());
        std::exit(2);
    }
    return n;
}

std::vector<std::string> Args::Unused() const
{
    std::vector<std::string> names;
    for (const auto& [name, value] : m_values)
        if (!m_read.count(name)) names.push_back(name);
    return names;
}

std::string ReadFile(const std::string& path, bool& ok)
{
    std::ifstream in(path, std::ios::binary);
    // ok tells only whether the file could be opened.
    ok = static_cast<bool>(in);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string WithSequence(const std::string& text, uint64_t seq)
{
    static const std::string kPlace = "%SEQ%";
    std::size_t at = text.find(kPlace);
    if (at == std::string::npos) return text;
    char digits[24];
    // Eight digits at least: 42 gives "00000042", while 123456789 keeps all nine; 24 bytes hold
    // any 64-bit value.
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(seq));
    std::string out = text;
    while ((at = out.find(kPlace, at)) != std::string::npos) {
        out.replace(at, kPlace.size(), digits);
        // The search resumes after the inserted digits, so replaced text is never scanned again.
        at += std::char_traits<char>::length(digits);
    }
    return out;
}

}  // namespace load
