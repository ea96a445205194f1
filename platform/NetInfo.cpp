/*
 * Gathers network facts from Linux sources: IPv4 interfaces from getifaddrs with flags mapped to
 * NETIF_* values, listening TCP ports from the proc tcp tables, the host name, IPv4 resolution and
 * one ICMP echo. A port's owner is found by taking the socket inode from the table row and then
 * searching every process's fd links for "socket:[inode]". The echo tries an unprivileged datagram
 * socket before a raw one. A process-wide sequence counter gives each echo its own number, so a
 * reply can be matched to its own request.
 */
#include "platform/NetInfo.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/Processes.h"

namespace platform {

// Only the five bits with a NETIF_ counterpart are carried over; every other IFF_* bit is dropped.
DWORD TranslateInterfaceFlags(unsigned linuxFlags) {
    DWORD flags = 0;
    if (linuxFlags & IFF_UP) flags |= NETIF_UP;
    if (linuxFlags & IFF_BROADCAST) flags |= NETIF_BROADCAST;
    if (linuxFlags & IFF_LOOPBACK) flags |= NETIF_LOOPBACK;
    if (linuxFlags & IFF_POINTOPOINT) flags |= NETIF_POINTTOPOINT;
    if (linuxFlags & IFF_MULTICAST) flags |= NETIF_MULTICAST;
    return flags;
}

bool ListInterfaces(std::vector<InterfaceEntry>& out, int& errorCode) {
    out.clear();
    errorCode = 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        errorCode = errno;
        return false;
    }
    // Entries of other families, and entries without an address, are skipped without counting
    // towards MAX_INTERFACES.
    for (ifaddrs* it = list; it && static_cast<int>(out.size()) < MAX_INTERFACES; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        InterfaceEntry entry;
        entry.name = it->ifa_name ? it->ifa_name : "";
        entry.flags = TranslateInterfaceFlags(it->ifa_flags);
        entry.address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr;
        if (it->ifa_netmask && it->ifa_netmask->sa_family == AF_INET)
            entry.netmask = reinterpret_cast<const sockaddr_in*>(it->ifa_netmask)->sin_addr;
        // ifa_broadaddr shares its slot with the point-to-point destination; it is a
        // broadcast address only when the interface says it can broadcast.
        if ((it->ifa_flags & IFF_BROADCAST) && it->ifa_broadaddr && it->ifa_broadaddr->sa_family == AF_INET)
            entry.broadcastAddress = reinterpret_cast<const sockaddr_in*>(it->ifa_broadaddr)->sin_addr;
        out.push_back(entry);
    }
    // The list is freed only after a successful getifaddrs; the failure path has nothing to free.
    freeifaddrs(list);
    return true;
}

namespace {

// Value of the state column for a listening socket in the kernel's tcp tables.
constexpr const char* TCP_STATE_LISTEN = "0A";

bool ReadWholeFile(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return true;
}

// At most 16 hex digits, so the value fits in 64 bits; trailing text or an overflow makes it fail.
bool ParseHex(const std::string& text, unsigned long long& value) {
    if (text.empty() || text.size() > 16) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 16);
    return errno == 0 && end && *end == '\0';
}

// Digits only, so strtoull never sees a sign or spaces; 20 digits cover the largest 64-bit value,
// and errno catches 20-digit numbers above it.
bool ParseDecimal(const std::string& text, unsigned long long& value) {
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end && *end == '\0';
}

// The socket inode behind an fd link ("socket:[12345]"), or 0.
unsigned long long SocketInodeOfLink(const char* link) {
    // Example: "socket:[12345]" leaves "12345]", the bracket is dropped and 12345 is returned;
    // "pipe:[7]" and "socket:[]" both give 0.
    static const char prefix[] = "socket:[";
    const size_t prefixLength = sizeof(prefix) - 1;
    if (std::strncmp(link, prefix, prefixLength) != 0) return 0;
    std::string digits(link + prefixLength);
    if (digits.empty() || digits.back() != ']') return 0;
    digits.pop_back();
    unsigned long long inode = 0;
    return ParseDecimal(digits, inode) ? inode : 0;
}

bool ProcessHasSocket(const std::string& procRoot, const std::string& pidText, unsigned long long inode) {
    // A directory that cannot be opened, for example because the process has exited, counts as not
    // holding the socket.
    const std::string fdDir = procRoot + "/" + pidText + "/fd";
    DIR* dir = opendir(fdDir.c_str());
    if (!dir) return false;
    bool found = false;
    while (dirent* fd = readdir(dir)) {
        // Skips "." and ".."; the real entries are numeric fd names.
        if (fd->d_name[0] == '.') continue;
        char link[128];
        const std::string path = fdDir + "/" + fd->d_name;
        // One byte is kept back for the terminator written below.
        ssize_t n = readlink(path.c_str(), link, sizeof(link) - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (SocketInodeOfLink(link) == inode) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

// Trailing newlines and NULs are trimmed from comm; an unreadable file gives "".
std::string ReadComm(const std::string& procRoot, DWORD pid) {
    std::string text;
    if (!ReadWholeFile(procRoot + "/" + std::to_string(pid) + "/comm", text)) return "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    return text;
}

// The process that holds the socket with that inode; 0 when none can be seen.
DWORD FindSocketOwner(const std::string& procRoot, unsigned long long inode) {
    // Treats every numeric entry of procRoot as a pid and returns the first process whose fds hold
    // the inode; a socket shared by several processes reports whichever one the directory lists
    // first.
    DIR* dir = opendir(procRoot.c_str());
    if (!dir) return 0;
    DWORD owner = 0;
    while (dirent* entry = readdir(dir)) {
        unsigned long long pid = 0;
        // Non-numeric entries and pids outside 1..0xFFFFFFFF are skipped, so the cast to DWORD
        // cannot truncate.
        if (!ParseDecimal(entry->d_name, pid) || pid == 0 || pid > 0xFFFFFFFFull) continue;
        if (ProcessHasSocket(procRoot, entry->d_name, inode)) {
            owner = static_cast<DWORD>(pid);
            break;
        }
    }
    closedir(dir);
    return owner;
}

}  // namespace

void ParseTcpTable(const std::string& text, std::vector<TcpListener>& out) {
    std::istringstream lines(text);
    std::string line;
    bool header = true;
    while (std::getline(lines, line)) {
        if (header) {  // the column titles
            header = false;
            continue;
        }
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inodeText;
        // Rows with fewer than ten fields are skipped; the inode is the tenth column.
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inodeText))
            continue;
        if (state != TCP_STATE_LISTEN) continue;
        // The port is the hex text after the last colon, e.g. local "00000000:1F90" gives 0x1F90 =
        // 8080; rfind also handles the longer IPv6 address text before it.
        const size_t colon = local.rfind(':');
        if (colon == std::string::npos) continue;
        unsigned long long port = 0, inode = 0;
        // Port 0 and values above 65535 are dropped.
        if (!ParseHex(local.substr(colon + 1), port) || port == 0 || port > 65535) continue;
        if (!ParseDecimal(inodeText, inode)) continue;
        out.push_back(TcpListener{static_cast<int>(port), inode});
    }
}

std::vector<TcpListener> ListTcpListeners(const std::string& procRoot) {
    std::vector<TcpListener> listeners;
    // A table that cannot be read is skipped; IPv4 rows come before IPv6 rows.
    for (const char* table : {"/net/tcp", "/net/tcp6"}) {
        std::string text;
        if (ReadWholeFile(procRoot + table, text)) ParseTcpTable(text, listeners);
    }
    return listeners;
}

bool FindTcpPortOwner(int port, DWORD& pid, std::string& processName, const std::string& procRoot) {
    pid = 0;
    processName.clear();
    // pid and name are cleared first, so every false or ownerless result leaves them 0 and "".
    if (port <= 0 || port > 65535) return false;
    bool listening = false;
    // Each listener on the port is tried until one has a visible owner; a zero inode or an unfound
    // owner only marks the port as listened on.
    for (const TcpListener& listener : ListTcpListeners(procRoot)) {
        if (listener.port != port) continue;
        listening = true;
        if (listener.inode == 0) continue;
        DWORD owner = FindSocketOwner(procRoot, listener.inode);
        if (owner == 0) continue;
        pid = owner;
        processName = ProcessExecutableName(owner, procRoot);
        // Falls back to comm when the executable name comes back empty.
        if (processName.empty()) processName = ReadComm(procRoot, owner);
        return true;
    }
    // True here means a socket listens on the port but no owning process could be seen.
    return listening;
}

std::string HostName() {
    char name[256] = {};
    // One byte is held back and set to NUL because a truncated name may be left without a
    // terminator.
    if (gethostname(name, sizeof(name) - 1) != 0) return "";
    name[sizeof(name) - 1] = '\0';
    return name;
}

std::vector<in_addr> ResolveIPv4(const std::string& host) {
    std::vector<in_addr> addresses;
    if (host.empty()) return addresses;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address rather than per socket type
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0) return addresses;
    for (addrinfo* it = result; it; it = it->ai_next) {
        if (it->ai_family != AF_INET || !it->ai_addr) continue;
        in_addr address = reinterpret_cast<const sockaddr_in*>(it->ai_addr)->sin_addr;
        bool seen = false;
        // The linear check keeps the first occurrence of each address in resolver order.
        for (const in_addr& known : addresses) seen = seen || known.s_addr == address.s_addr;
        if (!seen) addresses.push_back(address);
    }
    // Freed only after a successful lookup; the early returns had no list to free.
    freeaddrinfo(result);
    return addresses;
}

namespace {

// Internet checksum: it sums big-endian 16-bit words, pads an odd last byte with a zero low byte,
// folds the carries in and returns the complement in network order. E.g. an echo header with zero
// id and sequence sums to 0x0800 and gives 0xF7FF.
std::uint16_t IcmpChecksum(const void* data, size_t length) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (length & 1) sum += static_cast<std::uint32_t>(bytes[length - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum & 0xFFFF));
}

// Shared by every thread, so concurrent echoes carry different sequence numbers.
std::atomic<std::uint16_t> g_sequence{0};

// Reads replies until the one that answers our echo arrives or the time runs out.
// A datagram socket hands over the ICMP message alone (the kernel has already
// matched the identifier); a raw socket hands over the IP header too and sees every
// ICMP packet of the machine, so the identifier is checked here.
PingResult AwaitReply(int fd, bool raw, in_addr address, std::uint16_t id, std::uint16_t sequence,
                      std::chrono::steady_clock::time_point sent, int timeoutMs, int& roundTripMs) {
    // The deadline is counted from the send time, so the time spent sending is part of timeoutMs.
    const auto deadline = sent + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return PingResult::Timeout;
        // The extra millisecond keeps poll from waking just before the deadline and spinning with
        // a zero wait.
        int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        pollfd p{fd, POLLIN, 0};
        int ready = poll(&p, 1, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return PingResult::Error;
        }
        if (ready == 0) continue;  // the deadline test ends the loop

        unsigned char packet[1500];
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        // An unrelated packet goes back through the loop to the deadline check, so a stream of
        // other ICMP traffic cannot extend the wait.
        ssize_t n = recvfrom(fd, packet, sizeof(packet), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            return PingResult::Error;
        }
        const unsigned char* icmpStart = packet;
        size_t icmpLength = static_cast<size_t>(n);
        if (raw) {
            if (icmpLength < sizeof(iphdr)) continue;
            // The IHL field counts 32-bit words: 5 gives the usual 20-byte header, and options
            // make it longer.
            size_t headerLength = static_cast<size_t>(packet[0] & 0x0F) * 4;
            if (headerLength < sizeof(iphdr) || headerLength > icmpLength) continue;
            icmpStart += headerLength;
            icmpLength -= headerLength;
        }
        // ICMP_MINLEN covers the 8-byte echo header copied next.
        if (icmpLength < ICMP_MINLEN) continue;
        icmphdr reply;
        std::memcpy(&reply, icmpStart, sizeof(reply));
        if (reply.type != ICMP_ECHOREPLY) continue;
        // The identifier is checked only on a raw socket; on a datagram socket the kernel put in
        // its own, so comparing it with the pid would reject genuine replies.
        if (raw && ntohs(reply.un.echo.id) != id) continue;
        if (ntohs(reply.un.echo.sequence) != sequence) continue;
        // Only a reply from the pinged address counts.
        if (from.sin_addr.s_addr != address.s_addr) continue;
        auto elapsed = std::chrono::steady_clock::now() - sent;
        // Whole milliseconds, truncated, so a fast local reply gives 0.
        roundTripMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
        return PingResult::Reply;
    }
}

}  // namespace

PingResult IcmpEcho(in_addr address, int timeoutMs, int& roundTripMs, IcmpSocketKind kind) {
    roundTripMs = 0;
    bool raw = false;
    int fd = -1;
    int openError = 0;
    // The datagram socket comes first unless Raw is forced; the raw one is tried only if that
    // failed and Datagram was not forced.
    if (kind != IcmpSocketKind::Raw) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) openError = errno;
    }
    if (fd < 0 && kind != IcmpSocketKind::Datagram) {
        fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd < 0) openError = errno;
        raw = fd >= 0;
    }
    // openError holds the last attempt's error; only EACCES or EPERM report NotPermitted.
    if (fd < 0) return (openError == EACCES || openError == EPERM) ? PingResult::NotPermitted : PingResult::Error;

    // The first echo uses 1, and after 65535 the number wraps to 0.
    const std::uint16_t sequence = static_cast<std::uint16_t>(g_sequence.fetch_add(1) + 1);
    // The low 16 bits of the pid mark this process's echoes on a raw socket.
    const std::uint16_t id = static_cast<std::uint16_t>(getpid() & 0xFFFF);
    icmphdr echo{};
    echo.type = ICMP_ECHO;
    echo.code = 0;
    echo.un.echo.id = htons(id);  // a datagram socket puts its own identifier here
    echo.un.echo.sequence = htons(sequence);
    // The checksum is computed while its own field is still zero, as the algorithm requires.
    echo.checksum = IcmpChecksum(&echo, sizeof(echo));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = address;
    const auto sent = std::chrono::steady_clock::now();
    ssize_t n = sendto(fd, &echo, sizeof(echo), 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
    PingResult result = PingResult::Error;
    // A short send leaves the result at Error.
    if (n == static_cast<ssize_t>(sizeof(echo)))
        result = AwaitReply(fd, raw, address, id, sequence, sent, timeoutMs, roundTripMs);
    else if (n < 0 && (errno == EHOSTUNREACH || errno == ENETUNREACH))
        result = PingResult::Timeout;  // no route: no reply will come
    // The socket is closed on every path once it is open.
    close(fd);
    return result;
}

}  // namespace platform
