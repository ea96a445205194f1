#pragma once
// Stateless network helpers used all over the system: who owns a listening TCP
// port, this host's own IPv4 addresses, the broadcast-capable interfaces, name
// resolution, dotted-quad checks and the text of a connected peer; and an ICMP
// echo for reachability tests of network printers. IPv4 only.

#include <cstdint>

#include <netinet/in.h>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"
#include "platform/Sockets.h"
#include "platform/WinTypes.h"

#ifndef INADDR_NONE
#define INADDR_NONE ((in_addr_t)0xffffffff)
#endif

// One network interface as the interface list reports it and as UDP discovery
// keeps it. The flag values are the Winsock ones.
struct _LOCAL_INTERFACE_INFO_ {
    static constexpr DWORD FLAG_UP = 1;
    static constexpr DWORD FLAG_BROADCAST = 2;
    static constexpr DWORD FLAG_LOOPBACK = 4;
    static constexpr DWORD FLAG_POINTTOPOINT = 8;
    static constexpr DWORD FLAG_MULTICAST = 16;

    DWORD flags = 0;
    in_addr address{};           // network byte order
    in_addr broadcastAddress{};  // network byte order
};
using LOCAL_INTERFACE_INFO = _LOCAL_INTERFACE_INFO_;

class CNetHelper {
public:
    // True when some process listens on that TCP port (IPv4 or IPv6 socket in the
    // listening state); processName gets the owner's executable file name ("" when
    // the owner cannot be seen, e.g. another user's process), and is left as it was
    // when the port is free.
    static bool GetPortOwner(int port, XStringA& processName);
    static bool IsPortInUse(int port);

    // This host's IPv4 addresses in dotted form, at most 10: those its host name
    // resolves to, in the resolver's order, without the 127.0.0.0/8 loopback range;
    // when that leaves none, the addresses of the interfaces that are up.
    static XStringAList GetLocalIpAddressList();

    // Number of interfaces that are up, can broadcast and have an address other than
    // 127.0.0.1 and 0.0.0.0 (at most 64 are looked at). Without an array, the count
    // of them all; with one, fills at most capacity entries, each a new record that
    // the caller owns (delete), and returns how many it filled.
    static int GetNetworkInterfaceList(_LOCAL_INTERFACE_INFO_** records, int capacity);

    // Dotted address of the host, the text itself when it already is one, or "".
    static XStringA ResolveAddress(const XStringA& host);
    static bool IsIpAddress(const XStringA& text);
    // The host's first IPv4 address in dotted form, or an empty list. The empty
    // name is this machine: the first of GetLocalIpAddressList.
    static XStringAList GetIpAddressByName(const XStringA& host);
    // "address:port" of the peer of a connected socket, e.g. "192.168.0.20:51234";
    // "" when the socket has no peer.
    static XStringA GetPeerAddress(SOCKET socket);
    // Network byte order, or INADDR_NONE when the text is not a dotted quad.
    static std::uint32_t IpStringToAddress(const XStringA& text);
};

class CIcmpHelper {
public:
    CIcmpHelper();
    virtual ~CIcmpHelper();

    // Round trip of one ICMP echo in milliseconds (time-out 2000 ms), or -1 for no
    // reply, a reply from another address, text that is no dotted address, or when
    // this process may open neither an ICMP datagram socket nor a raw one.
    int Ping(const char* ipText);

private:
    bool m_started = false;
};
