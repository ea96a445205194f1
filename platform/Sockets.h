#pragma once
// The Winsock calls the network code was designed around, on Linux sockets.
//
// A SOCKET is a connection id from a 64-bit counter that is never reused, so a late
// reply can never reach another client; the layer maps it to its descriptor. SOCKET
// is its own type: passing it to a libc socket call by mistake does not compile.
//
// Every descriptor is non-blocking underneath; a socket in blocking mode (the default
// after socket creation) waits with poll inside the calls. The event model
// (WSAEventSelect, WSAWaitForMultipleEvents, WSAEnumNetworkEvents) records network
// events with the meanings the callers rely on:
//  - FD_ACCEPT while connections wait; re-enabled by accept.
//  - FD_READ while bytes are readable; re-enabled by each recv.
//  - FD_WRITE once a socket is connected (accepted, or its connect finished) and
//    again after a send that would block, when it can send again.
//  - FD_CONNECT with the result of a non-blocking connect.
//  - FD_CLOSE once, when the peer closed (after its last bytes were read) or reset
//    the connection (at once, with the error code).
// SIGPIPE is ignored and every send uses MSG_NOSIGNAL; stream sockets get
// SO_REUSEADDR when they are bound, so a restarted server binds its port at once.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/Sync.h"
#include "platform/WinTypes.h"

enum class SOCKET : std::uint64_t {};
constexpr SOCKET INVALID_SOCKET = static_cast<SOCKET>(~0ull);
constexpr int SOCKET_ERROR = -1;

// The id as a number, for log lines and tables.
constexpr std::uint64_t SocketId(SOCKET s) { return static_cast<std::uint64_t>(s); }

using SOCKADDR = sockaddr;
using SOCKADDR_IN = sockaddr_in;

// Shutdown directions.
constexpr int SD_RECEIVE = 0;
constexpr int SD_SEND = 1;
constexpr int SD_BOTH = 2;

// Error codes (WSAGetLastError).
constexpr int WSA_INVALID_HANDLE = 6;
constexpr int WSA_NOT_ENOUGH_MEMORY = 8;
constexpr int WSA_INVALID_PARAMETER = 87;
constexpr int WSAEINTR = 10004;
constexpr int WSAEBADF = 10009;
constexpr int WSAEACCES = 10013;
constexpr int WSAEFAULT = 10014;
constexpr int WSAEINVAL = 10022;
constexpr int WSAEMFILE = 10024;
constexpr int WSAEWOULDBLOCK = 10035;
constexpr int WSAEINPROGRESS = 10036;
constexpr int WSAEALREADY = 10037;
constexpr int WSAENOTSOCK = 10038;
constexpr int WSAEDESTADDRREQ = 10039;
constexpr int WSAEMSGSIZE = 10040;
constexpr int WSAEPROTOTYPE = 10041;
constexpr int WSAENOPROTOOPT = 10042;
constexpr int WSAEPROTONOSUPPORT = 10043;
constexpr int WSAESOCKTNOSUPPORT = 10044;
constexpr int WSAEOPNOTSUPP = 10045;
constexpr int WSAEAFNOSUPPORT = 10047;
constexpr int WSAEADDRINUSE = 10048;
constexpr int WSAEADDRNOTAVAIL = 10049;
constexpr int WSAENETDOWN = 10050;
constexpr int WSAENETUNREACH = 10051;
constexpr int WSAENETRESET = 10052;
constexpr int WSAECONNABORTED = 10053;
constexpr int WSAECONNRESET = 10054;
constexpr int WSAENOBUFS = 10055;
constexpr int WSAEISCONN = 10056;
constexpr int WSAENOTCONN = 10057;
constexpr int WSAESHUTDOWN = 10058;
constexpr int WSAETIMEDOUT = 10060;
constexpr int WSAECONNREFUSED = 10061;
constexpr int WSAEHOSTDOWN = 10064;
constexpr int WSAEHOSTUNREACH = 10065;
constexpr int WSASYSNOTREADY = 10091;
constexpr int WSAVERNOTSUPPORTED = 10092;
constexpr int WSANOTINITIALISED = 10093;
constexpr int WSAHOST_NOT_FOUND = 11001;

// Start-up and clean-up are counted; sockets work whatever the count.
constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }
struct WSADATA {
    WORD wVersion = 0;
    WORD wHighVersion = 0;
    char szDescription[257] = {};
    char szSystemStatus[129] = {};
};
int WSAStartup(WORD version, WSADATA* data);  // 0
int WSACleanup();                             // 0; SOCKET_ERROR (WSANOTINITIALISED) when not started
int WSAStartupCount();                        // starts not yet cleaned up

int WSAGetLastError();  // of the calling thread
void WSASetLastError(int error);
int WSAErrorFromErrno(int err);  // the Winsock code for an errno value

// Sockets. Addresses and option levels are those of the Linux headers.
SOCKET WSASocket(int af, int type, int protocol);  // the socket() call
int bind(SOCKET s, const sockaddr* name, int namelen);
int listen(SOCKET s, int backlog);
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen);  // addr and addrlen may be null
int connect(SOCKET s, const sockaddr* name, int namelen);  // non-blocking: WSAEWOULDBLOCK
int recv(SOCKET s, char* buf, int len, int flags);
int send(SOCKET s, const char* buf, int len, int flags);
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen);
int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen);
int shutdown(SOCKET s, int how);
int closesocket(SOCKET s);
// SOL_SOCKET options take the Windows value forms too: one-byte flags, and DWORD
// milliseconds for SO_RCVTIMEO/SO_SNDTIMEO (which bound the waits of blocking calls).
int setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen);
int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen);
int getpeername(SOCKET s, sockaddr* name, int* namelen);
int getsockname(SOCKET s, sockaddr* name, int* namelen);
// FIONBIO (*argp: 0 blocking, else non-blocking) and FIONREAD (*argp = readable bytes).
int ioctlsocket(SOCKET s, long cmd, u_long* argp);

// TCP keep-alive values (WSAIoctl SIO_KEEPALIVE_VALS).
struct tcp_keepalive {
    u_long onoff;
    u_long keepalivetime;      // ms
    u_long keepaliveinterval;  // ms
};
constexpr DWORD SIO_KEEPALIVE_VALS = 0x98000004u;
int WSAIoctl(SOCKET s, DWORD code, void* inBuffer, DWORD inSize, void* outBuffer, DWORD outSize,
             DWORD* bytesReturned, void* overlapped, void* completion);

// Sends complete: continues a partial send, waiting for the socket to take more,
// until every byte is sent or the deadline passes. Returns len, or SOCKET_ERROR with
// the error (WSAETIMEDOUT at the deadline); *sent (when given) gets the bytes sent.
constexpr DWORD SEND_DEADLINE_MS = 10000;
int SendAll(SOCKET s, const char* buf, int len, int* sent = nullptr,
            DWORD deadlineMs = SEND_DEADLINE_MS);

// The single-socket select the callers use: waits up to timeoutMs (INFINITE: no
// limit) until the socket is readable or writable as asked, or has an error.
// Returns the number of conditions met (0 at the time-out), SOCKET_ERROR on a bad
// socket. Each out flag may be null.
int SelectSocket(SOCKET s, bool wantRead, bool wantWrite, DWORD timeoutMs, bool* readable,
                 bool* writable, bool* failed = nullptr);

// The descriptor behind a socket (for a TLS library), -1 when there is none. It stays
// valid until the socket is closed.
int SocketDescriptor(SOCKET s);
// True while the id names an open socket.
bool IsSocket(SOCKET s);

// Events.
using WSAEVENT = HANDLE;
constexpr WSAEVENT WSA_INVALID_EVENT = 0;
constexpr DWORD WSA_MAXIMUM_WAIT_EVENTS = 64;
constexpr DWORD WSA_INFINITE = INFINITE;
constexpr DWORD WSA_WAIT_EVENT_0 = 0;
constexpr DWORD WSA_WAIT_TIMEOUT = 258;
constexpr DWORD WSA_WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD WSA_WAIT_IO_COMPLETION = 0xC0;

constexpr long FD_READ = 1 << 0;
constexpr long FD_WRITE = 1 << 1;
constexpr long FD_OOB = 1 << 2;
constexpr long FD_ACCEPT = 1 << 3;
constexpr long FD_CONNECT = 1 << 4;
constexpr long FD_CLOSE = 1 << 5;
constexpr int FD_READ_BIT = 0;
constexpr int FD_WRITE_BIT = 1;
constexpr int FD_OOB_BIT = 2;
constexpr int FD_ACCEPT_BIT = 3;
constexpr int FD_CONNECT_BIT = 4;
constexpr int FD_CLOSE_BIT = 5;
constexpr int FD_MAX_EVENTS = 10;

struct WSANETWORKEVENTS {
    long lNetworkEvents;
    int iErrorCode[FD_MAX_EVENTS];
};

// Manual-reset, not signalled.
WSAEVENT WSACreateEvent();
BOOL WSACloseEvent(WSAEVENT e);  // waiters on it fail with WSA_INVALID_HANDLE
BOOL WSASetEvent(WSAEVENT e);
BOOL WSAResetEvent(WSAEVENT e);
// Selects the network events to record for the socket on the event (and puts the
// socket in non-blocking mode); clears what was recorded. Mask 0 or event 0 ends the
// selection.
int WSAEventSelect(SOCKET s, WSAEVENT e, long networkEvents);
// Waits for one (or, with waitAll, every) of up to 64 events. An event counts as
// signalled when it was set or a socket selected on it has recorded events.
// WSA_WAIT_EVENT_0 + index, WSA_WAIT_TIMEOUT, or WSA_WAIT_FAILED with
// WSA_INVALID_PARAMETER (no or too many events) or WSA_INVALID_HANDLE (a closed event).
DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD timeoutMs,
                               BOOL alertable);
// Hands over and clears the socket's recorded events and resets the event (when given).
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT e, WSANETWORKEVENTS* events);

// Many connections watched through one kernel wait set. Unlike an event selection,
// a socket is registered once rather than at every wait, and nothing is recorded: a
// wait reports each socket that something happened to since the last report (bytes
// arrived, the peer closed or reset, room to send came), together with what it is
// now. What the caller leaves (bytes unread) is not reported again until something
// new happens, so a caller reads until nothing is left; a TLS layer stuck on a
// broken record then cannot make the wait spin. Being added reports what is already
// there. A connection is in at most one set; closing a socket takes it out of every
// set. Wait and Wake may be called from any thread while another adds or removes
// sockets.
class SocketWaitSet {
public:
    struct Ready {
        SOCKET socket;
        bool readable;  // bytes, or the end of the stream, can be read
        bool writable;  // only when asked for with Add or SetWantWrite
        bool hangup;    // the peer closed its side, or the connection is gone
        bool error;     // the connection failed (a reset); SO_ERROR tells which
    };

    SocketWaitSet();
    ~SocketWaitSet();
    SocketWaitSet(const SocketWaitSet&) = delete;
    SocketWaitSet& operator=(const SocketWaitSet&) = delete;

    bool IsValid() const;
    // Puts the socket in non-blocking mode, as an event selection does. 0, or
    // SOCKET_ERROR (WSAENOTSOCK, WSAEINVAL when it already is in a set).
    int Add(SOCKET s, bool wantWrite = false);
    // A listening socket may be shared by several sets, one for each thread that takes
    // its connections: it is reported readable while a connection waits (until it is
    // accepted), and one arrival wakes only one of the threads waiting. 0, or
    // SOCKET_ERROR (WSAENOTSOCK; WSAEINVAL when it does not listen, is in an ordinary
    // set or already in this one). Non-blocking from then on.
    int AddListener(SOCKET s);
    int SetWantWrite(SOCKET s, bool wantWrite);
    int Remove(SOCKET s);
    // Ends a running or the next Wait with woken set.
    void Wake();
    // Waits until a socket is ready, Wake is called or the time is up (INFINITE:
    // no limit). The number of ready sockets put in ready (0 on a wake-up or
    // time-out), or SOCKET_ERROR.
    int Wait(Ready* ready, int capacity, DWORD timeoutMs, bool* woken = nullptr);

    struct Core;  // the layer's own: the kernel set, shared with its sockets

private:
    std::shared_ptr<Core> m_core;
};
