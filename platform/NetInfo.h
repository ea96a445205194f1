#pragma once
// What the network helpers need to know about this machine's network, read the
// Linux way: owners of listening TCP ports from the proc file system, the IPv4
// interfaces from getifaddrs, names through getaddrinfo, and one ICMP echo.

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

// Interface flags with the values Winsock gives them, so that records keep the
// meaning their users test for.
constexpr DWORD NETIF_UP = 1;
constexpr DWORD NETIF_BROADCAST = 2;
constexpr DWORD NETIF_LOOPBACK = 4;
constexpr DWORD NETIF_POINTTOPOINT = 8;
constexpr DWORD NETIF_MULTICAST = 16;

// The most entries an interface list reports.
constexpr int MAX_INTERFACES = 64;

struct InterfaceEntry {
    std::string name;            // "lo", "eth0", ...
    DWORD flags = 0;             // NETIF_* values
    in_addr address{};           // network byte order
    in_addr netmask{};           // network byte order
    in_addr broadcastAddress{};  // network byte order; 0 when the interface has none
};

// Translates Linux IFF_* flags into the NETIF_* values.
DWORD TranslateInterfaceFlags(unsigned linuxFlags);

// The IPv4 addresses of all interfaces, in the system's order, at most
// MAX_INTERFACES. False (and errorCode set to errno) when the list cannot be read.
bool ListInterfaces(std::vector<InterfaceEntry>& out, int& errorCode);

struct TcpListener {
    int port = 0;                 // host order
    unsigned long long inode = 0; // socket inode
};

// Listening TCP sockets (IPv4 and IPv6) as the kernel lists them in
// <procRoot>/net/tcp and <procRoot>/net/tcp6, in table order.
std::vector<TcpListener> ListTcpListeners(const std::string& procRoot = "/proc");

// Parses one table (the text of a net/tcp or net/tcp6 file) and appends its
// listening rows. Lines that do not parse are passed over.
void ParseTcpTable(const std::string& text, std::vector<TcpListener>& out);

// Finds who listens on that TCP port. True when a listening socket on the port
// exists; pid and processName are then filled when the owning process can be seen
// (0 and "" otherwise, for instance for another user's process).
bool FindTcpPortOwner(int port, DWORD& pid, std::string& processName, const std::string& procRoot = "/proc");

// This machine's host name; "" when it cannot be read.
std::string HostName();

// The IPv4 addresses of a host name (or dotted text), in the resolver's order,
// without duplicates. Empty when it does not resolve.
std::vector<in_addr> ResolveIPv4(const std::string& host);

// Outcome of one ICMP echo.
enum class PingResult {
    Reply,         // an echo reply from the pinged address came back
    Timeout,       // nothing (or only unrelated packets) before the time-out
    NotPermitted,  // neither an ICMP datagram socket nor a raw socket may be opened
    Error,         // the echo could not be sent
};

// Which ICMP socket an echo goes through: normally the unprivileged datagram socket
// (net.ipv4.ping_group_range decides who may open one), else a raw socket (needs
// CAP_NET_RAW). Tests pick one kind to exercise each path.
enum class IcmpSocketKind { Any, Datagram, Raw };

// Sends one ICMP echo without payload to the address and waits up to timeoutMs for
// its reply. roundTripMs holds the measured time on Reply.
PingResult IcmpEcho(in_addr address, int timeoutMs, int& roundTripMs, IcmpSocketKind kind = IcmpSocketKind::Any);

}  // namespace platform
