#include "net/CNetHelper.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "foundation/Trace.h"
#include "platform/NetInfo.h"

namespace {

constexpr int MAX_LOCAL_ADDRESSES = 10;
constexpr int PING_TIMEOUT_MS = 2000;

bool IsLoopback(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

XStringA DottedText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    if (!inet_ntop(AF_INET, &address, text, sizeof(text))) return XStringA();
    return XStringA(text);
}

// This host's own IPv4 addresses. The host name comes first, in the resolver's
// order; Debian maps it to 127.0.1.1, which says nothing about how others reach us,
// so the loopback range is left out and, when nothing else remains, the addresses
// of the interfaces that are up stand in for it.
std::vector<in_addr> OwnAddresses() {
    std::vector<in_addr> own;
    for (const in_addr& address : platform::ResolveIPv4(platform::HostName()))
        if (!IsLoopback(address) && address.s_addr != 0) own.push_back(address);
    if (!own.empty()) return own;

    std::vector<platform::InterfaceEntry> interfaces;
    int error = 0;
    if (!platform::ListInterfaces(interfaces, error)) return own;
    for (const platform::InterfaceEntry& entry : interfaces) {
        if (!(entry.flags & platform::NETIF_UP) || (entry.flags & platform::NETIF_LOOPBACK)) continue;
        if (IsLoopback(entry.address) || entry.address.s_addr == 0) continue;
        bool seen = false;
        for (const in_addr& known : own) seen = seen || known.s_addr == entry.address.s_addr;
        if (!seen) own.push_back(entry.address);
    }
    return own;
}

// The four values of a dotted quad as IsIpAddress accepts it; false otherwise.
bool ParseDottedQuad(const XStringA& text, unsigned (&parts)[4]) {
    XStringAList list = text.Split(".", true, false);
    if (list.GetCount() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        unsigned value = static_cast<unsigned>(list.ElementAt(i).ToInt());
        if (value > 255) return false;
        parts[i] = value;
    }
    return true;
}

}  // namespace

bool CNetHelper::GetPortOwner(int port, XStringA& processName) {
    DWORD pid = 0;
    std::string name;
    if (!platform::FindTcpPortOwner(port, pid, name)) return false;
    processName = XStringA(name);
    return true;
}

bool CNetHelper::IsPortInUse(int port) {
    XStringA unused;
    return GetPortOwner(port, unused);
}

XStringAList CNetHelper::GetLocalIpAddressList() {
    XStringAList list;
    for (const in_addr& address : OwnAddresses()) {
        if (list.GetCount() >= MAX_LOCAL_ADDRESSES) break;
        list.Add(DottedText(address));
    }
    return list;
}

int CNetHelper::GetNetworkInterfaceList(_LOCAL_INTERFACE_INFO_** records, int capacity) {
    std::vector<platform::InterfaceEntry> interfaces;
    int error = 0;
    if (!platform::ListInterfaces(interfaces, error)) {
        TraceError("CNetHelper::GetNetworkInterfaceList", __LINE__, "%s, (%d)", "WSAIoctl failed with", error);
        return 0;
    }
    const DWORD wanted = platform::NETIF_UP | platform::NETIF_BROADCAST;
    int count = 0;
    for (const platform::InterfaceEntry& entry : interfaces) {
        if ((entry.flags & wanted) != wanted) continue;
        if (entry.address.s_addr == htonl(INADDR_LOOPBACK) || entry.address.s_addr == 0) continue;
        if (records) {
            if (count >= capacity) break;
            auto* record = new _LOCAL_INTERFACE_INFO_;
            record->flags = entry.flags;
            record->address = entry.address;
            record->broadcastAddress = entry.broadcastAddress;
            records[count] = record;
        }
        ++count;
    }
    return count;
}

XStringA CNetHelper::ResolveAddress(const XStringA& host) {
    if (IsIpAddress(host)) return host;
    XStringAList list = GetIpAddressByName(host);
    if (list.GetCount() == 0) return XStringA();
    return list.GetAt(0);
}

bool CNetHelper::IsIpAddress(const XStringA& text) {
    unsigned parts[4];
    return ParseDottedQuad(text, parts);
}

XStringAList CNetHelper::GetIpAddressByName(const XStringA& host) {
    XStringAList list;
    const XStringA name(host.c_str());  // as text: up to the first NUL
    if (name.IsEmpty()) {
        // The empty name stands for this machine, which callers want reachable
        // from outside (the certificate names it), not its loopback alias.
        std::vector<in_addr> own = OwnAddresses();
        if (!own.empty()) list.Add(DottedText(own.front()));
        return list;
    }
    std::vector<in_addr> addresses = platform::ResolveIPv4(name.c_str());
    if (!addresses.empty()) list.Add(DottedText(addresses.front()));
    return list;
}

XStringA CNetHelper::GetPeerAddress(SOCKET socket) {
    sockaddr_storage peer{};
    int length = sizeof(peer);
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return XStringA();
    XStringA text;
    if (peer.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&peer);
        text.Format("%@:%d", DottedText(v4->sin_addr), static_cast<int>(ntohs(v4->sin_port)));
    } else if (peer.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        char address[INET6_ADDRSTRLEN] = {};
        if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
            in_addr v4{};
            std::memcpy(&v4, v6->sin6_addr.s6_addr + 12, sizeof(v4));
            inet_ntop(AF_INET, &v4, address, sizeof(address));
        } else {
            inet_ntop(AF_INET6, &v6->sin6_addr, address, sizeof(address));
        }
        text.Format("%s:%d", address, static_cast<int>(ntohs(v6->sin6_port)));
    }
    return text;
}

std::uint32_t CNetHelper::IpStringToAddress(const XStringA& text) {
    unsigned parts[4];
    if (!ParseDottedQuad(text, parts)) return INADDR_NONE;
    // Built from the same four values the test accepted: the C library's parser
    // would read a leading zero as octal and refuse the forms with empty parts.
    return htonl(parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3]);
}

CIcmpHelper::CIcmpHelper() {
    WSADATA data;
    m_started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    if (!m_started) TraceError("CIcmpHelper::CIcmpHelper", __LINE__, "fail WSAStartup");
}

CIcmpHelper::~CIcmpHelper() {
    if (m_started) WSACleanup();
}

int CIcmpHelper::Ping(const char* ipText) {
    // Text that is no address is refused here: read as INADDR_NONE it would turn
    // into an echo to the broadcast address.
    if (!ipText) return -1;
    in_addr address{};
    if (inet_pton(AF_INET, ipText, &address) != 1) return -1;
    int roundTrip = 0;
    platform::PingResult result = platform::IcmpEcho(address, PING_TIMEOUT_MS, roundTrip);
    if (result == platform::PingResult::NotPermitted) {
        // Said once: a printer port pings every few seconds.
        static std::atomic<bool> told{false};
        if (!told.exchange(true))
            TraceError("CIcmpHelper::Ping", __LINE__,
                       "ICMP echo not permitted (no ICMP datagram socket for this group and no raw socket)");
    }
    if (result != platform::PingResult::Reply) return -1;
    return roundTrip;
}
