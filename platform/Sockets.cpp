/*
 * Implements WSA-style socket calls on Linux descriptors. Each SOCKET is an id into a sharded
 * table of SocketEntry records, each owning one non-blocking descriptor; blocking behaviour and
 * time-outs are built in user space with poll. Event handles are EventState records in a second
 * table. WSAEventSelect ties a socket to an event, and WSAWaitForMultipleEvents polls the selected
 * sockets, turning readiness into recorded network events through InterestLocked and ApplyLocked;
 * WSAEnumNetworkEvents hands those records out and clears them. SocketWaitSet is a separate,
 * epoll-based path for many sockets. Errors go to a thread-local last error through Fail.
 */
#include "platform/Sockets.h"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

// Locking: every socket has its own lock over its event-model state, every event its
// own lock over its signal, its selected sockets and its waiters. The id tables are
// sharded and read under shared locks, so calls on different sockets never meet on
// one lock. Order: a socket's lock may be held while an event's lock is taken, never
// the other way round; table locks are held only for the lookup itself.

struct SocketWaitSet::Core {
    // The epoll descriptor shared by a SocketWaitSet and every socket registered in it. It stays
    // -1 if creation failed, which IsValid reports.
    int epfd = -1;
    int wakefd = -1;  // registered with id 0, which no socket has
    // Either descriptor may fail to open. The core is then left partly built rather than throwing,
    // and IsValid reports false. If registering the wake descriptor fails, that descriptor is
    // closed and set to -1, with the same result.
    Core()
    {
        epfd = ::epoll_create1(EPOLL_CLOEXEC);
        wakefd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (epfd < 0 || wakefd < 0) return;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = 0;
        if (::epoll_ctl(epfd, EPOLL_CTL_ADD, wakefd, &ev) != 0) {
            ::close(wakefd);
            wakefd = -1;
        }
    }
    ~Core()
    {
        if (wakefd >= 0) ::close(wakefd);
        if (epfd >= 0) ::close(epfd);
    }
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
};

namespace {

using Clock = std::chrono::steady_clock;

// The last error is per thread, so threads never see each other's failures.
thread_local int t_lastError = 0;

// Stores the error and returns SOCKET_ERROR, so error paths can read as return Fail(code).
int Fail(int error)
{
    t_lastError = error;
    return SOCKET_ERROR;
}

void IgnoreSigpipe()
{
    static std::once_flag once;
    // std::call_once makes the handler change happen once per process, however many threads create
    // sockets at the same time.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Ignored from the start, so that no write to a closed peer ever ends the process.
const bool g_sigpipeIgnored = (IgnoreSigpipe(), true);

struct EventState;

// One socket's state, owned through shared_ptr. The table holds one reference and every call in
// progress holds another, so closesocket removing the entry from the table never closes the
// descriptor under a running call. The destructor closes the descriptor when the last reference
// goes.
struct SocketEntry {
    // Fixed for the entry's life.
    int fd = -1;
    // Stored without the SOCK_NONBLOCK and SOCK_CLOEXEC flags. SOCK_STREAM selects the connection
    // rules in InterestLocked and ApplyLocked.
    int type = SOCK_STREAM;
    // Read and written without the lock.
    std::atomic<bool> blocking{true};
    // Set by shutdown for the send side, so a later EPIPE from a send is reported as WSAESHUTDOWN
    // rather than as a reset.
    std::atomic<bool> sendShut{false};
    std::atomic<bool> closed{false};  // closesocket ran; the descriptor goes with the last user
    // Time-outs in milliseconds. INFINITE means wait without limit, and setsockopt stores 0 as
    // INFINITE.
    std::atomic<DWORD> recvTimeoutMs{INFINITE};
    std::atomic<DWORD> sendTimeoutMs{INFINITE};
    // An event selection is on; without one a read has nothing to re-enable, so it
    // needs no lock (the next selection starts with every event enabled).
    std::atomic<bool> selected{false};

    // Everything below is guarded by lock.
    std::mutex lock;
    // connecting is true while a non-blocking connect is pending. It is cleared by whichever of
    // connect and ApplyLocked sees the result first.
    bool listening = false;
    bool connecting = false;
    bool connected = false;
    bool connectFailed = false;

    // The handle given to WSAEventSelect. It is reset to WSA_INVALID_EVENT when that event is
    // closed.
    WSAEVENT event = WSA_INVALID_EVENT;
    std::shared_ptr<EventState> eventState;  // the event selected on, while it exists
    // mask is the FD_* set that was asked for. recorded holds the FD_* bits seen since the last
    // WSAEnumNetworkEvents, and errors holds each one's code, indexed by its FD_*_BIT number.
    long mask = 0;
    long recorded = 0;
    int errors[FD_MAX_EVENTS] = {};

    // Which events may be recorded again (each is re-enabled by its call).
    bool readEnabled = true;
    bool acceptEnabled = true;
    // Write readiness is recorded only once a connection exists. connect, accept and
    // WSAEventSelect switch it on for connected sockets.
    bool writeEnabled = false;
    bool closeDone = false;       // FD_CLOSE is recorded once
    bool peerClosedSeen = false;  // the peer's FIN came while unread bytes remain
    int peerError = 0;            // a reset seen here; recv reports it from then on
    bool quiet = false;           // nothing to watch until a call re-enables something

    // The wait set the socket is registered in; closesocket takes it out while the
    // descriptor is still this socket's.
    std::shared_ptr<SocketWaitSet::Core> waitSet;
    // The sets a listening socket is shared by (each taker of its connections has it).
    std::vector<std::shared_ptr<SocketWaitSet::Core>> listenSets;

    // An accepted connection's peer, which never changes, so asking for it costs no
    // system call.
    sockaddr_storage peer{};
    // Non-zero only for accepted sockets; getpeername asks the system when it is 0.
    socklen_t peerLength = 0;

    ~SocketEntry()
    {
        if (fd >= 0) ::close(fd);
    }
};
using EntryPtr = std::shared_ptr<SocketEntry>;

// A per-thread eventfd that EventState::WakeLocked writes to. WSAWaitForMultipleEvents polls it
// alongside the sockets, so a signal, a selection change or a close ends its poll at once. If the
// eventfd cannot be created, efd stays -1 and wake-ups do nothing.
struct Waiter {
    int efd = -1;
    Waiter() { efd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    ~Waiter()
    {
        if (efd >= 0) ::close(efd);
    }
    void Wake() const
    {
        if (efd < 0) return;
        std::uint64_t one = 1;
        // On a non-blocking eventfd the write fails only when the counter would overflow, and the
        // descriptor is already readable then, so the result can be ignored.
        [[maybe_unused]] ssize_t r = ::write(efd, &one, sizeof one);
    }
    void Drain() const
    {
        if (efd < 0) return;
        std::uint64_t value;
        // An eventfd read returns and resets the whole counter, so one read normally empties it.
        // The loop ends at EAGAIN because the descriptor is non-blocking.
        while (::read(efd, &value, sizeof value) > 0) {
        }
    }
};

// A manual-reset event. signaled changes only through WSASetEvent, WSAResetEvent and
// WSAEnumNetworkEvents. Members keep a raw pointer, used to find them for removal, and a weak_ptr,
// used to reach them, so the event never keeps a closed socket alive.
struct EventState {
    struct Member {
        const SocketEntry* raw;
        std::weak_ptr<SocketEntry> entry;
    };
    std::mutex lock;
    bool signaled = false;
    // Set by WSACloseEvent. A waiter that still holds this EventState then fails with
    // WSA_INVALID_HANDLE.
    bool closed = false;
    std::vector<Member> sockets;         // selected on this event
    std::vector<const Waiter*> waiters;  // threads waiting on it now

    // Waiters are woken under the lock: a waiter leaves the list under it before its
    // thread may end, so no wake-up reaches a waiter that is gone.
    void WakeLocked() const
    {
        for (const Waiter* w : waiters) w->Wake();
    }
    void Wake()
    {
        std::lock_guard<std::mutex> guard(lock);
        WakeLocked();
    }
};
using EventPtr = std::shared_ptr<EventState>;

// Ids are spread over the shards by id modulo 64, so consecutive ids land on different locks.
constexpr std::size_t kShards = 64;

template <typename Key, typename Value>
struct Shard {
    std::shared_mutex lock;
    std::unordered_map<Key, Value> map;
};

struct State {
    Shard<std::uint64_t, EntryPtr> sockets[kShards];
    Shard<WSAEVENT, EventPtr> events[kShards];
    // Ids start at 1 and only grow, so a closed socket's id is never handed out again and a stale
    // SOCKET finds nothing. No socket has id 0, which lets the wait set use 0 for its wake
    // descriptor.
    std::atomic<std::uint64_t> nextSocket{1};
    std::atomic<WSAEVENT> nextEvent{1};
    // The number of WSAStartup calls not yet matched by WSACleanup, exposed through
    // WSAStartupCount.
    std::atomic<int> startups{0};
};

State& S()
{
    static State* state = new State;  // outlives every thread that may still use it
    return *state;
}

Shard<std::uint64_t, EntryPtr>& SocketShard(std::uint64_t id) { return S().sockets[id % kShards]; }
Shard<WSAEVENT, EventPtr>& EventShard(WSAEVENT e) { return S().events[static_cast<std::size_t>(e) % kShards]; }

// Returns a new reference to the entry, or nullptr for an unknown or closed id. That reference
// keeps the entry and its descriptor alive for the rest of the call, even if closesocket runs
// meanwhile.
EntryPtr Find(SOCKET s)
{
    auto& shard = SocketShard(SocketId(s));
    std::shared_lock<std::shared_mutex> guard(shard.lock);
    auto it = shard.map.find(SocketId(s));
    return it == shard.map.end() ? nullptr : it->second;
}

SOCKET AddEntry(EntryPtr entry)
{
    // The id is taken before the shard lock, so numbering needs no lock.
    const std::uint64_t id = S().nextSocket.fetch_add(1);
    auto& shard = SocketShard(id);
    std::unique_lock<std::shared_mutex> guard(shard.lock);
    shard.map.emplace(id, std::move(entry));
    return static_cast<SOCKET>(id);
}

EventPtr FindEvent(WSAEVENT e)
{
    if (e == WSA_INVALID_EVENT) return nullptr;
    auto& shard = EventShard(e);
    std::shared_lock<std::shared_mutex> guard(shard.lock);
    auto it = shard.map.find(e);
    return it == shard.map.end() ? nullptr : it->second;
}

// Wakes the waiters of the event the socket is selected on.
void NotifyLocked(const SocketEntry& e)
{
    if (e.eventState) e.eventState->Wake();
}

// Takes the socket off the list of the event it is selected on and wakes that
// event's waiters, so they stop watching it.
void DetachLocked(SocketEntry& e)
{
    // Taking the event's lock while the socket's lock is held follows the lock order stated at the
    // top of the file.
    if (!e.eventState) return;
    {
        std::lock_guard<std::mutex> guard(e.eventState->lock);
        auto& list = e.eventState->sockets;
        // Members are matched by raw pointer because their weak_ptr may already have expired. The
        // address still identifies this entry while the caller holds it.
        list.erase(std::remove_if(list.begin(), list.end(), [&](const EventState::Member& m) { return m.raw == &e; }),
                   list.end());
        e.eventState->WakeLocked();
    }
    e.eventState.reset();
}

// Sets the event's bit and stores its code. If the bit is already set, it stays set and takes the
// newer code.
void Record(SocketEntry& entry, int bit, int error)
{
    entry.recorded |= 1L << bit;
    entry.errors[bit] = error;
}

// Reads and clears the pending socket error. If getsockopt itself fails, its own errno is returned
// instead.
int SocketErrorOf(int fd)
{
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
    return err;
}

// The number of bytes queued for reading. It is also 0 when the ioctl fails, which callers treat
// the same as nothing queued.
int ReadableBytes(int fd)
{
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0) return 0;
    return n;
}

// What to poll for, given what the selection may still record.
short InterestLocked(const SocketEntry& e)
{
    // Nothing is polled for a closed, quiet or unselected socket. Otherwise the kind of socket
    // decides. A listener polls for POLLIN only while FD_ACCEPT is asked for and enabled, and a
    // datagram socket does the same for FD_READ. A pending connect always polls for POLLOUT, and
    // an unconnected stream polls for nothing.
    if (e.closed || e.quiet || e.mask == 0 || !e.eventState) return 0;
    if (e.listening) return (e.mask & FD_ACCEPT) && e.acceptEnabled ? POLLIN : 0;
    if (e.type != SOCK_STREAM) return (e.mask & FD_READ) && e.readEnabled ? POLLIN : 0;
    if (e.connecting) return POLLOUT;
    if (!e.connected) return 0;
    short ev = 0;
    if (!e.closeDone) {
        // POLLRDHUP is also polled with reads, so a FIN that arrives together with data is noticed
        // in the same poll.
        if ((e.mask & FD_READ) && e.readEnabled) ev |= POLLIN | POLLRDHUP;
        // Once the FIN has been seen while bytes were still queued, only read interest watches the
        // stream. The close is then recorded by the poll that follows a read which empties the
        // queue.
        if ((e.mask & FD_CLOSE) && !e.peerClosedSeen) ev |= POLLRDHUP;
    }
    // Write interest does not depend on closeDone, because the socket can still send after the
    // peer's FIN.
    if ((e.mask & FD_WRITE) && e.writeEnabled) ev |= POLLOUT;
    return ev;
}
// Turns what poll saw into recorded network events. Anything seen that changes
// nothing quiets the socket until a call re-enables it, so a lasting condition
// (a hang-up, an error) can never spin a waiter.
void ApplyLocked(SocketEntry& e, short revents)
{
    if (revents == 0 || e.closed) return;
    // POLLNVAL means the descriptor is no longer valid. Quieting the socket stops all further
    // polls of it.
    if (revents & POLLNVAL) {
        e.quiet = true;
        return;
    }
    bool changed = false;
    if (e.listening) {
        // Each record switches off its enable flag, so one lasting condition yields one record
        // until the matching call (accept, recv or send) switches it on again through
        // ReenableLocked.
        if ((revents & POLLIN) && (e.mask & FD_ACCEPT) && e.acceptEnabled) {
            Record(e, FD_ACCEPT_BIT, 0);
            e.acceptEnabled = false;
            changed = true;
        }
    } else if (e.type != SOCK_STREAM) {
        // POLLERR on a datagram socket is also reported as FD_READ, so the next receive reports
        // the pending error.
        if ((revents & (POLLIN | POLLERR)) && (e.mask & FD_READ) && e.readEnabled) {
            Record(e, FD_READ_BIT, 0);
            e.readEnabled = false;
            changed = true;
        }
    } else {
        // A pending connect ends on writability, error or hang-up, and SO_ERROR tells success from
        // failure. For example, a refused connect gives ECONNREFUSED, which is stored as
        // WSAECONNREFUSED in the FD_CONNECT slot.
        if (e.connecting && (revents & (POLLOUT | POLLERR | POLLHUP))) {
            int err = SocketErrorOf(e.fd);
            e.connecting = false;
            changed = true;
            if (err == 0) {
                e.connected = true;
                e.writeEnabled = true;
            } else {
                e.connectFailed = true;
            }
            // FD_CONNECT is recorded only if it was asked for, but the state changes either way,
            // so connect and later polls still see the result.
            if (e.mask & FD_CONNECT) Record(e, FD_CONNECT_BIT, err ? WSAErrorFromErrno(err) : 0);
        }
        if (e.connected) {
            // The first socket error on a connected stream is kept in peerError. Later recv calls
            // report it, and FD_CLOSE carries it.
            if ((revents & POLLERR) && e.peerError == 0) {
                int err = SocketErrorOf(e.fd);
                if (err != 0) e.peerError = WSAErrorFromErrno(err);
            }
            // Read once and shared by the read check and the close check below, so both agree on
            // whether data is queued.
            int avail = ReadableBytes(e.fd);
            // Data is reported only when bytes are queued. A readable socket with nothing queued
            // is left to the close check.
            if ((revents & POLLIN) && avail > 0 && (e.mask & FD_READ) && e.readEnabled && !e.closeDone) {
                Record(e, FD_READ_BIT, 0);
                e.readEnabled = false;
                changed = true;
            }
            if (!e.closeDone && (e.mask & FD_CLOSE)) {
                bool ended = (revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
                if (!ended && (revents & POLLIN) && avail == 0) {
                    // Readable with nothing queued is the end of the stream only when
                    // a peek says so: another thread may just have read the bytes.
                    char peek = 0;
                    ended = ::recv(e.fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
                }
                // A stored reset ends the stream at once with that error, even if bytes are still
                // unread.
                if (e.peerError != 0) {
                    Record(e, FD_CLOSE_BIT, e.peerError);
                    e.closeDone = true;
                    changed = true;
                } else if (ended) {
                    // For example, the peer sends 10 bytes and then a FIN. With avail at 10, only
                    // peerClosedSeen is set and FD_READ is recorded. After recv empties the queue,
                    // the next poll sees avail 0 and records FD_CLOSE.
                    if (avail == 0) {
                        Record(e, FD_CLOSE_BIT, 0);
                        e.closeDone = true;
                    } else {
                        // Delivered after the last bytes are read, so a request sent
                        // just before the close is not lost.
                        e.peerClosedSeen = true;
                    }
                    // changed is set even when only peerClosedSeen changed, so the socket is not
                    // quieted while the close is still owed.
                    changed = true;
                }
            }
            if ((revents & POLLOUT) && (e.mask & FD_WRITE) && e.writeEnabled) {
                Record(e, FD_WRITE_BIT, 0);
                e.writeEnabled = false;
                changed = true;
            }
        }
    }
    // A quiet socket makes InterestLocked return 0 until ReenableLocked clears the flag.
    if (!changed) e.quiet = true;
}

// A zero-timeout poll made under the socket's lock, so what it sees is applied with no gap in
// which another thread could read in between.
void PollOneLocked(SocketEntry& e)
{
    short interest = InterestLocked(e);
    if (interest == 0) return;
    pollfd p{e.fd, interest, 0};
    if (::poll(&p, 1, 0) > 0) ApplyLocked(e, p.revents);
}

// Called after a call that may make an event recordable again.
void ReenableLocked(SocketEntry& e, bool& flag)
{
    // Acts only when something can change: the flag was off, or the socket was quiet. It then
    // wakes the event's waiters so that their next InterestLocked includes this socket again.
    // Re-enabling a flag that is already on costs no wake-up.
    if (!flag || e.quiet) {
        flag = true;
        e.quiet = false;
        NotifyLocked(e);
    }
}

// Runs after every receive, whatever its result, so data that arrives afterwards is recorded
// again. The lock-free selected check skips the lock for sockets that have no selection.
void ReenableRead(SocketEntry& e)
{
    if (!e.selected.load()) return;
    std::lock_guard<std::mutex> lock(e.lock);
    ReenableLocked(e, e.readEnabled);
}

// Returns -1 for unlimited, which poll and epoll_wait read as no time-out. Otherwise it returns
// the whole milliseconds left, at least 0 and at most INT_MAX. A deadline 1500.7 ms away gives
// 1500, and one already passed gives 0.
int RemainingMs(Clock::time_point deadline, bool unlimited)
{
    if (unlimited) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Waits until the descriptor is ready; 1 ready, 0 time-out, SOCKET_ERROR otherwise.
int WaitFd(const EntryPtr& e, short events, DWORD timeoutMs)
{
    // A signal restarts the poll with the time that is left, so an interrupted wait still ends at
    // its deadline.
    bool unlimited = timeoutMs == INFINITE;
    auto deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    for (;;) {
        pollfd p{e->fd, events, 0};
        int r = ::poll(&p, 1, RemainingMs(deadline, unlimited));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return Fail(WSAErrorFromErrno(errno));
        // closesocket on another thread shuts the descriptor down to wake this poll. The closed
        // flag turns that wake-up into WSAENOTSOCK instead of a ready result.
        if (e->closed) return Fail(WSAENOTSOCK);
        return r > 0 ? 1 : 0;
    }
}

bool IsWouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }

int ToInt(socklen_t v) { return static_cast<int>(v); }

}  // namespace

// Maps errno values to WSA codes. EPIPE counts as a reset, and any value not listed becomes
// WSAEINVAL. EWOULDBLOCK needs no case of its own because it equals EAGAIN on Linux.
int WSAErrorFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EAGAIN: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case EINTR: return WSAEINTR;
    case EBADF:
    case ENOTSOCK: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case EPIPE:
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
    }
}

int WSAGetLastError() { return t_lastError; }
void WSASetLastError(int error) { t_lastError = error; }

// Never fails. It records the requested version, reports 2.2 as the highest, and counts the call.
int WSAStartup(WORD version, WSADATA* data)
{
    IgnoreSigpipe();
    if (data) {
        *data = WSADATA{};
        data->wVersion = version;
        data->wHighVersion = MAKEWORD(2, 2);
        std::strcpy(data->szDescription, "Linux sockets");
        std::strcpy(data->szSystemStatus, "Running");
    }
    S().startups.fetch_add(1);
    return 0;
}

// Decrements the startup count without letting it go below zero. The compare-exchange loop retries
// when another thread has changed the count, and a cleanup with no matching startup fails with
// WSANOTINITIALISED.
int WSACleanup()
{
    int count = S().startups.load();
    do {
        if (count == 0) return Fail(WSANOTINITIALISED);
    } while (!S().startups.compare_exchange_weak(count, count - 1));
    return 0;
}

int WSAStartupCount() { return S().startups.load(); }

SOCKET WSASocket(int af, int type, int protocol)
{
    IgnoreSigpipe();
    // Every descriptor is created non-blocking and close-on-exec. Blocking sockets are emulated by
    // waiting in poll, which lets time-outs and closesocket end a wait.
    int fd = ::socket(af, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0) {
        Fail(WSAErrorFromErrno(errno));
        return INVALID_SOCKET;
    }
    auto entry = std::make_shared<SocketEntry>();
    entry->fd = fd;
    // The flags are removed so that type compares equal to SOCK_STREAM or SOCK_DGRAM later on.
    entry->type = type & ~(SOCK_NONBLOCK | SOCK_CLOEXEC);
    return AddEntry(std::move(entry));
}

int bind(SOCKET s, const sockaddr* name, int namelen)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (!name || namelen <= 0) return Fail(WSAEFAULT);
    if (e->type == SOCK_STREAM) {
        // A restarted server must get its port back although old connections of
        // it are still in TIME_WAIT, as it does on the system it was designed for.
        int one = 1;
        ::setsockopt(e->fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (::bind(e->fd, name, static_cast<socklen_t>(namelen)) != 0) return Fail(WSAErrorFromErrno(errno));
    return 0;
}

// After the system listen succeeds, the entry is marked listening and waiters are woken, so a
// selection made earlier starts polling for FD_ACCEPT.
int listen(SOCKET s, int backlog)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (::listen(e->fd, backlog) != 0) return Fail(WSAErrorFromErrno(errno));
    std::lock_guard<std::mutex> lock(e->lock);
    e->listening = true;
    e->acceptEnabled = true;
    e->quiet = false;
    NotifyLocked(*e);
    return 0;
}

// Loops on accept4 until a connection arrives. EINTR, and connections aborted before they were
// accepted, are retried. An empty queue re-enables FD_ACCEPT, then either fails with
// WSAEWOULDBLOCK on a non-blocking socket or waits in poll on a blocking one.
SOCKET accept(SOCKET s, sockaddr* addr, int* addrlen)
{
    auto e = Find(s);
    if (!e) {
        Fail(WSAENOTSOCK);
        return INVALID_SOCKET;
    }
    bool listening;
    {
        std::lock_guard<std::mutex> lock(e->lock);
        listening = e->listening;
    }
    if (!listening) {
        Fail(WSAEINVAL);
        return INVALID_SOCKET;
    }
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd;
    for (;;) {
        len = sizeof peer;
        fd = ::accept4(e->fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) break;
        int err = errno;
        if (err == EINTR || err == ECONNABORTED) continue;
        if (IsWouldBlock(err)) {
            {
                std::lock_guard<std::mutex> lock(e->lock);
                ReenableLocked(*e, e->acceptEnabled);
            }
            if (!e->blocking) {
                Fail(WSAEWOULDBLOCK);
                return INVALID_SOCKET;
            }
            int r = WaitFd(e, POLLIN, INFINITE);
            if (r == SOCKET_ERROR) return INVALID_SOCKET;
            // A close that lands after the poll has returned is reported as an interrupted call.
            if (e->closed) {
                Fail(WSAEINTR);
                return INVALID_SOCKET;
            }
            continue;
        }
        Fail(WSAErrorFromErrno(err));
        return INVALID_SOCKET;
    }
    // The address is cut to fit the caller's buffer, but *addrlen receives the full length, so a
    // short buffer can be detected. With *addrlen 8 and a 16-byte IPv4 peer, 8 bytes are copied
    // and *addrlen becomes 16.
    if (addr && addrlen) {
        int copy = std::min<int>(*addrlen, ToInt(len));
        if (copy > 0) std::memcpy(addr, &peer, static_cast<size_t>(copy));
        *addrlen = ToInt(len);
    }
    auto entry = std::make_shared<SocketEntry>();
    entry->fd = fd;
    entry->type = SOCK_STREAM;
    entry->connected = true;
    entry->writeEnabled = true;
    // The new socket takes the listener's blocking mode, but not its event selection or wait set.
    entry->blocking = e->blocking.load();
    entry->peer = peer;
    entry->peerLength = len;
    {
        std::lock_guard<std::mutex> lock(e->lock);
        // Each accept re-enables FD_ACCEPT, so a further queued connection is recorded again.
        ReenableLocked(*e, e->acceptEnabled);
    }
    return AddEntry(std::move(entry));
}

// A connect that completes at once records FD_CONNECT straight away. EINPROGRESS marks the socket
// as connecting, which InterestLocked turns into POLLOUT interest. A blocking socket then waits
// for writability and reads SO_ERROR itself.
int connect(SOCKET s, const sockaddr* name, int namelen)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (!name || namelen <= 0) return Fail(WSAEFAULT);
    int r = ::connect(e->fd, name, static_cast<socklen_t>(namelen));
    if (r == 0) {
        std::lock_guard<std::mutex> lock(e->lock);
        e->connected = true;
        e->connecting = false;
        e->connectFailed = false;
        e->writeEnabled = true;
        e->quiet = false;
        if (e->type == SOCK_STREAM && (e->mask & FD_CONNECT)) Record(*e, FD_CONNECT_BIT, 0);
        NotifyLocked(*e);
        return 0;
    }
    int err = errno;
    if (err != EINPROGRESS) return Fail(WSAErrorFromErrno(err));
    {
        std::lock_guard<std::mutex> lock(e->lock);
        e->connecting = true;
        e->connectFailed = false;
        e->quiet = false;
        NotifyLocked(*e);
    }
    if (!e->blocking) return Fail(WSAEWOULDBLOCK);
    int w = WaitFd(e, POLLOUT, INFINITE);
    if (w == SOCKET_ERROR) return SOCKET_ERROR;
    std::lock_guard<std::mutex> lock(e->lock);
    // If ApplyLocked got there first, it has already consumed SO_ERROR, so the result comes from
    // the state and the FD_CONNECT code it stored. With no stored code, the failure is reported as
    // WSAECONNREFUSED.
    if (!e->connecting) {
        // The event machinery saw the result first.
        if (e->connected) return 0;
        return Fail(e->errors[FD_CONNECT_BIT] ? e->errors[FD_CONNECT_BIT] : WSAECONNREFUSED);
    }
    int soerr = SocketErrorOf(e->fd);
    e->connecting = false;
    if (soerr != 0) {
        e->connectFailed = true;
        return Fail(WSAErrorFromErrno(soerr));
    }
    e->connected = true;
    e->writeEnabled = true;
    e->quiet = false;
    NotifyLocked(*e);
    return 0;
}

// Every read uses MSG_DONTWAIT; blocking sockets wait in WaitFd between attempts. MSG_WAITALL is
// handled here rather than by the kernel: a blocking socket loops until len bytes have arrived. It
// is ignored with MSG_PEEK, because peeking would return the same bytes again.
int recv(SOCKET s, char* buf, int len, int flags)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    bool waitAll = (flags & MSG_WAITALL) != 0;
    flags &= ~MSG_WAITALL;
    int total = 0;
    int result;
    for (;;) {
        ssize_t n = ::recv(e->fd, buf + total, static_cast<size_t>(len - total), flags | MSG_DONTWAIT);
        int err = n < 0 ? errno : 0;
        if (n < 0 && err == EINTR) continue;
        if (n > 0) {
            total += static_cast<int>(n);
            if (waitAll && e->blocking && total < len && !(flags & MSG_PEEK)) continue;
            result = total;
            break;
        }
        if (n == 0) {
            // An end of stream after some bytes returns those bytes. A zero-length read returns 0
            // at once.
            if (total > 0 || len == 0) {
                result = total;
                break;
            }
            int peerError = 0;
            {
                std::lock_guard<std::mutex> lock(e->lock);
                peerError = e->peerError;
            }
            // A stream that a reset has already ended keeps failing with that error rather than
            // looking like a clean close.
            result = peerError ? Fail(peerError) : 0;
            break;
        }
        if (IsWouldBlock(err) && e->blocking) {
            {
                std::lock_guard<std::mutex> lock(e->lock);
                ReenableLocked(*e, e->readEnabled);
            }
            // The time-out restarts with each wait, so a MSG_WAITALL read can take longer than
            // recvTimeoutMs in total while data trickles in.
            int w = WaitFd(e, POLLIN, e->recvTimeoutMs);
            if (w == SOCKET_ERROR) return SOCKET_ERROR;
            if (w == 0) {
                // A time-out after some data has arrived returns that data instead of an error.
                result = total > 0 ? total : Fail(WSAETIMEDOUT);
                break;
            }
            continue;
        }
        // An error after some MSG_WAITALL data has arrived returns the bytes already read.
        if (total > 0) {
            result = total;
            break;
        }
        int code = WSAErrorFromErrno(err);
        // A reset, abort or time-out on a stream is kept in peerError, so the event code records
        // FD_CLOSE with that code and later receives report it too.
        if (!IsWouldBlock(err) && e->type == SOCK_STREAM && (err == ECONNRESET || err == ECONNABORTED || err == ETIMEDOUT)) {
            std::lock_guard<std::mutex> lock(e->lock);
            if (e->peerError == 0) e->peerError = code;
        }
        result = Fail(code);
        break;
    }
    ReenableRead(*e);
    return result;
}

// Works like recv, but for datagrams. Each call takes one datagram, with no MSG_WAITALL handling,
// and the sender's address is copied with the same cut-to-fit rule as in accept.
int recvfrom(SOCKET s, char* buf, int len, int flags, sockaddr* from, int* fromlen)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    sockaddr_storage peer{};
    int result;
    for (;;) {
        socklen_t plen = sizeof peer;
        ssize_t n = ::recvfrom(e->fd, buf, static_cast<size_t>(len), flags | MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&peer), &plen);
        int err = n < 0 ? errno : 0;
        if (n < 0 && err == EINTR) continue;
        // n == 0 is a valid empty datagram here, not the end of a stream.
        if (n >= 0) {
            if (from && fromlen) {
                int copy = std::min<int>(*fromlen, ToInt(plen));
                if (copy > 0) std::memcpy(from, &peer, static_cast<size_t>(copy));
                *fromlen = ToInt(plen);
            }
            result = static_cast<int>(n);
            break;
        }
        if (IsWouldBlock(err) && e->blocking) {
            {
                std::lock_guard<std::mutex> lock(e->lock);
                ReenableLocked(*e, e->readEnabled);
            }
            int w = WaitFd(e, POLLIN, e->recvTimeoutMs);
            if (w == SOCKET_ERROR) return SOCKET_ERROR;
            if (w == 0) {
                result = Fail(WSAETIMEDOUT);
                break;
            }
            continue;
        }
        result = Fail(WSAErrorFromErrno(err));
        break;
    }
    ReenableRead(*e);
    return result;
}

namespace {

// One send; a blocking socket waits (up to its send time-out) until every byte is
// taken, a non-blocking one returns what the descriptor took.
int SendImpl(const EntryPtr& e, const char* buf, int len, int flags, const sockaddr* to, socklen_t tolen)
{
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    int total = 0;
    // Unlike recv, the send time-out is one deadline for the whole call. With 5000 ms and a peer
    // that takes data slowly, the call returns whatever it has sent after 5 seconds in total.
    DWORD limit = e->sendTimeoutMs.load();
    bool unlimited = limit == INFINITE;
    auto deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : limit);
    for (;;) {
        // MSG_NOSIGNAL stops a write to a closed peer from raising SIGPIPE, in addition to the
        // handler set at start-up.
        ssize_t n = ::sendto(e->fd, buf + total, static_cast<size_t>(len - total),
                             flags | MSG_NOSIGNAL | MSG_DONTWAIT, to, tolen);
        int err = n < 0 ? errno : 0;
        if (n < 0 && err == EINTR) continue;
        if (n >= 0) {
            total += static_cast<int>(n);
            // Only a blocking stream loops to send the rest. A datagram is sent whole or not at
            // all, and a non-blocking socket returns the partial count.
            if (e->blocking && total < len && e->type == SOCK_STREAM) continue;
            return total;
        }
        if (IsWouldBlock(err)) {
            if (!e->blocking) {
                std::lock_guard<std::mutex> lock(e->lock);
                // A full buffer on a non-blocking socket re-enables FD_WRITE, so a selection
                // records it once space frees up.
                ReenableLocked(*e, e->writeEnabled);
                return total > 0 ? total : Fail(WSAEWOULDBLOCK);
            }
            int left = RemainingMs(deadline, unlimited);
            // When the deadline is reached, bytes already taken are reported as a partial success
            // rather than an error.
            if (!unlimited && left == 0) return total > 0 ? total : Fail(WSAETIMEDOUT);
            int w = WaitFd(e, POLLOUT, unlimited ? INFINITE : static_cast<DWORD>(left));
            if (w == SOCKET_ERROR) return SOCKET_ERROR;
            continue;
        }
        if (total > 0) return total;
        // EPIPE after shutdown(SD_SEND) means the caller closed its own side, not that the peer
        // reset the connection.
        if (err == EPIPE && e->sendShut) return Fail(WSAESHUTDOWN);
        return Fail(WSAErrorFromErrno(err));
    }
}

}  // namespace

int send(SOCKET s, const char* buf, int len, int flags)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    return SendImpl(e, buf, len, flags, nullptr, 0);
}

int sendto(SOCKET s, const char* buf, int len, int flags, const sockaddr* to, int tolen)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    return SendImpl(e, buf, len, flags, to, to ? static_cast<socklen_t>(tolen) : 0);
}
// Sends all len bytes within deadlineMs milliseconds in total, whatever the socket's blocking mode
// and send time-out. *sent tracks the bytes taken so far, so after a time-out or an error the
// caller knows how much went out. Returns len on success.
int SendAll(SOCKET s, const char* buf, int len, int* sent, DWORD deadlineMs)
{
    if (sent) *sent = 0;
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (len < 0 || (!buf && len > 0)) return Fail(WSAEFAULT);
    auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    int total = 0;
    while (total < len) {
        ssize_t n = ::send(e->fd, buf + total, static_cast<size_t>(len - total), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            total += static_cast<int>(n);
            if (sent) *sent = total;
            continue;
        }
        // A send that returns 0 for a non-empty buffer is treated as the peer having gone (EPIPE).
        int err = n < 0 ? errno : EPIPE;
        if (err == EINTR) continue;
        if (!IsWouldBlock(err)) {
            if (err == EPIPE && e->sendShut) return Fail(WSAESHUTDOWN);
            return Fail(WSAErrorFromErrno(err));
        }
        int left = RemainingMs(deadline, false);
        // A deadlineMs of 0 means an immediate limit here, not no limit: only what fits at once is
        // sent before WSAETIMEDOUT.
        if (left == 0) return Fail(WSAETIMEDOUT);
        if (WaitFd(e, POLLOUT, static_cast<DWORD>(left)) == SOCKET_ERROR) return SOCKET_ERROR;
    }
    return total;
}

// Maps SD_* to SHUT_* and rejects any other value. sendShut is set for SD_SEND and SD_BOTH, so
// later send failures read as WSAESHUTDOWN.
int shutdown(SOCKET s, int how)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    int sysHow = how == SD_RECEIVE ? SHUT_RD : how == SD_SEND ? SHUT_WR : how == SD_BOTH ? SHUT_RDWR : -1;
    if (sysHow < 0) return Fail(WSAEINVAL);
    if (::shutdown(e->fd, sysHow) != 0) return Fail(WSAErrorFromErrno(errno));
    if (how != SD_RECEIVE) e->sendShut = true;
    return 0;
}

// Removes the id from the table first, so no new call can find it, then detaches the event
// selection and the wait sets under the socket's lock. The descriptor itself is closed by
// SocketEntry's destructor when the last reference drops, which may happen here or in a call still
// running on another thread.
int closesocket(SOCKET s)
{
    EntryPtr e;
    {
        auto& shard = SocketShard(SocketId(s));
        std::unique_lock<std::shared_mutex> guard(shard.lock);
        auto it = shard.map.find(SocketId(s));
        if (it == shard.map.end()) return Fail(WSAENOTSOCK);
        e = std::move(it->second);
        shard.map.erase(it);
    }
    std::lock_guard<std::mutex> lock(e->lock);
    e->closed = true;
    DetachLocked(*e);
    if (e->waitSet) {
        // The last user closes the descriptor right after this, which takes it out of
        // the kernel set by itself; one kept open by a call still running leaves now.
        if (e.use_count() > 1) ::epoll_ctl(e->waitSet->epfd, EPOLL_CTL_DEL, e->fd, nullptr);
        e->waitSet.reset();
    }
    for (auto& set : e->listenSets) {
        // The same rule applies to each listener set that shares the socket.
        if (e.use_count() > 1) ::epoll_ctl(set->epfd, EPOLL_CTL_DEL, e->fd, nullptr);
    }
    e->listenSets.clear();
    // Another thread is inside a call on it: wake that call; the descriptor is
    // closed when the last user lets go, so it can never name a newer socket.
    if (e.use_count() > 1) ::shutdown(e->fd, SHUT_RDWR);
    return 0;
}

int setsockopt(SOCKET s, int level, int optname, const void* optval, int optlen)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (!optval || optlen <= 0) return Fail(WSAEFAULT);
    // The time-out options are kept in the entry, not in the kernel, because recv and send wait in
    // user space. A value of 0 means no limit and is stored as INFINITE.
    if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO)) {
        DWORD ms;
        if (optlen == static_cast<int>(sizeof(timeval))) {
            const auto* tv = static_cast<const timeval*>(optval);
            // A timeval is accepted as well: {2, 500000} gives 2500 ms.
            ms = static_cast<DWORD>(tv->tv_sec * 1000 + tv->tv_usec / 1000);
        } else if (optlen >= static_cast<int>(sizeof(DWORD))) {
            std::memcpy(&ms, optval, sizeof ms);
        } else {
            return Fail(WSAEFAULT);
        }
        (optname == SO_RCVTIMEO ? e->recvTimeoutMs : e->sendTimeoutMs) = ms == 0 ? INFINITE : ms;
        return 0;
    }
    // A 4-byte SO_LINGER is read as two unsigned shorts, onoff first and seconds second, and
    // widened into the system's linger struct.
    if (level == SOL_SOCKET && optname == SO_LINGER && optlen == 4) {
        // The two-short form.
        unsigned short parts[2];
        std::memcpy(parts, optval, sizeof parts);
        linger l{parts[0], parts[1]};
        if (::setsockopt(e->fd, level, optname, &l, sizeof l) != 0) return Fail(WSAErrorFromErrno(errno));
        return 0;
    }
    // Short values are read low byte first, so both {1, 0} and {1} give 1, and the result is
    // passed to the system as a full int.
    if (optlen < static_cast<int>(sizeof(int)) && optname != SO_LINGER) {
        // A flag given as one or two bytes.
        int value = 0;
        const auto* bytes = static_cast<const unsigned char*>(optval);
        for (int i = optlen - 1; i >= 0; --i) value = (value << 8) | bytes[i];
        if (::setsockopt(e->fd, level, optname, &value, sizeof value) != 0) return Fail(WSAErrorFromErrno(errno));
        return 0;
    }
    if (::setsockopt(e->fd, level, optname, optval, static_cast<socklen_t>(optlen)) != 0)
        return Fail(WSAErrorFromErrno(errno));
    return 0;
}

// Time-outs come from the entry, with INFINITE read back as 0, matching setsockopt. SO_ERROR is
// translated from errno to its WSA code, so callers can compare it with WSAE* constants.
int getsockopt(SOCKET s, int level, int optname, void* optval, int* optlen)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (!optval || !optlen || *optlen <= 0) return Fail(WSAEFAULT);
    if (level == SOL_SOCKET && (optname == SO_RCVTIMEO || optname == SO_SNDTIMEO) &&
        *optlen >= static_cast<int>(sizeof(DWORD))) {
        DWORD ms = optname == SO_RCVTIMEO ? e->recvTimeoutMs : e->sendTimeoutMs;
        if (ms == INFINITE) ms = 0;
        std::memcpy(optval, &ms, sizeof ms);
        *optlen = sizeof ms;
        return 0;
    }
    socklen_t len = static_cast<socklen_t>(*optlen);
    if (::getsockopt(e->fd, level, optname, optval, &len) != 0) return Fail(WSAErrorFromErrno(errno));
    *optlen = ToInt(len);
    if (level == SOL_SOCKET && optname == SO_ERROR && len >= sizeof(int)) {
        int err;
        std::memcpy(&err, optval, sizeof err);
        err = WSAErrorFromErrno(err);
        std::memcpy(optval, &err, sizeof err);
    }
    return 0;
}

namespace {
// getpeername and getsockname differ only in the call that fills the address.
int SocketAddress(SOCKET s, sockaddr* name, int* namelen, int (*query)(int, sockaddr*, socklen_t*))
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (!name || !namelen || *namelen <= 0) return Fail(WSAEFAULT);
    socklen_t len = static_cast<socklen_t>(*namelen);
    if (query(e->fd, name, &len) != 0) return Fail(WSAErrorFromErrno(errno));
    *namelen = ToInt(len);
    return 0;
}
}  // namespace

int getpeername(SOCKET s, sockaddr* name, int* namelen)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    // Accepted sockets answer from the peer stored at accept time; other sockets ask the kernel
    // each time.
    if (e->peerLength == 0) return SocketAddress(s, name, namelen, ::getpeername);
    if (!name || !namelen || *namelen <= 0) return Fail(WSAEFAULT);
    const int copy = std::min<int>(*namelen, ToInt(e->peerLength));
    std::memcpy(name, &e->peer, static_cast<size_t>(copy));
    *namelen = ToInt(e->peerLength);
    return 0;
}

int getsockname(SOCKET s, sockaddr* name, int* namelen) { return SocketAddress(s, name, namelen, ::getsockname); }

// Supports FIONBIO and FIONREAD only; any other command fails with WSAEINVAL.
int ioctlsocket(SOCKET s, long cmd, u_long* argp)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (!argp) return Fail(WSAEFAULT);
    if (cmd == static_cast<long>(FIONBIO)) {
        std::lock_guard<std::mutex> lock(e->lock);
        if (*argp == 0 && e->mask != 0) return Fail(WSAEINVAL);  // an event selection needs non-blocking
        // Blocking mode is only a flag; the descriptor itself stays non-blocking at the system
        // level.
        e->blocking = *argp == 0;
        return 0;
    }
    if (cmd == static_cast<long>(FIONREAD)) {
        int n = 0;
        if (::ioctl(e->fd, FIONREAD, &n) != 0) return Fail(WSAErrorFromErrno(errno));
        *argp = static_cast<u_long>(n < 0 ? 0 : n);
        return 0;
    }
    return Fail(WSAEINVAL);
}

// Supports only SIO_KEEPALIVE_VALS. Keep-alive is switched with SO_KEEPALIVE, and the idle time
// and interval, given in milliseconds, are set in whole seconds, at least 1. For example, both
// 1500 and 500 give 1 second.
int WSAIoctl(SOCKET s, DWORD code, void* inBuffer, DWORD inSize, void*, DWORD, DWORD* bytesReturned, void*, void*)
{
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (bytesReturned) *bytesReturned = 0;
    if (code != SIO_KEEPALIVE_VALS) return Fail(WSAEINVAL);
    if (!inBuffer || inSize < sizeof(tcp_keepalive)) return Fail(WSAEFAULT);
    tcp_keepalive ka;
    std::memcpy(&ka, inBuffer, sizeof ka);
    int on = ka.onoff ? 1 : 0;
    if (::setsockopt(e->fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return Fail(WSAErrorFromErrno(errno));
    if (on) {
        int idle = std::max<int>(1, static_cast<int>(ka.keepalivetime / 1000));
        int intvl = std::max<int>(1, static_cast<int>(ka.keepaliveinterval / 1000));
        if (::setsockopt(e->fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
            ::setsockopt(e->fd, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl) != 0)
            return Fail(WSAErrorFromErrno(errno));
    }
    return 0;
}

// A select on one socket: a single poll bounded by timeoutMs, restarted after signals with the
// time left. Returns how many flags were set, with an error condition counting as a third flag, or
// 0 on time-out.
int SelectSocket(SOCKET s, bool wantRead, bool wantWrite, DWORD timeoutMs, bool* readable, bool* writable,
                 bool* failed)
{
    if (readable) *readable = false;
    if (writable) *writable = false;
    if (failed) *failed = false;
    auto e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    short events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    bool unlimited = timeoutMs == INFINITE;
    auto deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    pollfd p{e->fd, events, 0};
    int r;
    for (;;) {
        p.revents = 0;
        r = ::poll(&p, 1, RemainingMs(deadline, unlimited));
        if (r < 0 && errno == EINTR) continue;
        break;
    }
    if (r < 0) return Fail(WSAErrorFromErrno(errno));
    if (e->closed) return Fail(WSAENOTSOCK);
    if (r == 0) return 0;
    int count = 0;
    bool bad = (p.revents & (POLLERR | POLLNVAL)) != 0;
    // A hang-up or error counts as readable, so a reader learns of it through its next recv.
    if (wantRead && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
        if (readable) *readable = true;
        ++count;
    }
    if (wantWrite && (p.revents & (POLLOUT | POLLERR))) {
        if (writable) *writable = true;
        ++count;
    }
    if (bad) {
        if (failed) *failed = true;
        ++count;
    }
    return count;
}

// Returns -1 for an unknown id. Because no reference is kept, the descriptor stays valid only
// while the socket remains open.
int SocketDescriptor(SOCKET s)
{
    auto e = Find(s);
    return e ? e->fd : -1;
}

bool IsSocket(SOCKET s) { return Find(s) != nullptr; }

// Creates an unsignaled event with a new handle; handles only grow, so they are never reused.
WSAEVENT WSACreateEvent()
{
    const WSAEVENT id = S().nextEvent.fetch_add(1);
    auto& shard = EventShard(id);
    std::unique_lock<std::shared_mutex> guard(shard.lock);
    shard.map.emplace(id, std::make_shared<EventState>());
    return id;
}

// Removes the event from the table, marks it closed and wakes its waiters, which then fail with
// WSA_INVALID_HANDLE. The sockets are then unbound one at a time, outside the event's lock.
BOOL WSACloseEvent(WSAEVENT e)
{
    EventPtr ev;
    if (e != WSA_INVALID_EVENT) {
        auto& shard = EventShard(e);
        std::unique_lock<std::shared_mutex> guard(shard.lock);
        auto it = shard.map.find(e);
        if (it != shard.map.end()) {
            ev = std::move(it->second);
            shard.map.erase(it);
        }
    }
    if (!ev) {
        t_lastError = WSA_INVALID_HANDLE;
        return FALSE;
    }
    std::vector<EventState::Member> members;
    {
        std::lock_guard<std::mutex> guard(ev->lock);
        ev->closed = true;
        members.swap(ev->sockets);
        ev->WakeLocked();
    }
    // The sockets still selected on it stop recording (taken one by one: a socket's
    // lock is never taken under an event's).
    for (auto& m : members) {
        EntryPtr entry = m.entry.lock();
        if (!entry) continue;
        std::lock_guard<std::mutex> lock(entry->lock);
        // Only a socket that is still selected on this very event is cleared. One that has moved
        // to another event meanwhile keeps its new selection.
        if (entry->eventState == ev) {
            entry->eventState.reset();
            entry->event = WSA_INVALID_EVENT;
        }
    }
    return TRUE;
}

namespace {
// Setting an event wakes its waiters; resetting it needs no wake-up.
BOOL SetSignaled(WSAEVENT e, bool signaled)
{
    EventPtr ev = FindEvent(e);
    if (!ev) {
        t_lastError = WSA_INVALID_HANDLE;
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(ev->lock);
    // The state is manual-reset: it stays until it is reset here or by WSAEnumNetworkEvents with
    // this event.
    ev->signaled = signaled;
    if (signaled) ev->WakeLocked();
    return TRUE;
}
}  // namespace

BOOL WSASetEvent(WSAEVENT e) { return SetSignaled(e, true); }

BOOL WSAResetEvent(WSAEVENT e) { return SetSignaled(e, false); }

// Replaces any earlier selection. The socket leaves its old event and its records and codes are
// cleared; a zero mask or an invalid event just switches selection off. With a mask, the socket
// joins the event, becomes non-blocking, and starts with every enable flag on, except write, which
// is on only if the socket is connected.
int WSAEventSelect(SOCKET s, WSAEVENT event, long networkEvents)
{
    EntryPtr e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    EventPtr ev;
    if (networkEvents != 0) {
        ev = FindEvent(event);
        // The event is looked up before the socket's lock is taken, so the table lock is held only
        // for the lookup.
        if (!ev) return Fail(WSAEINVAL);
    }
    std::lock_guard<std::mutex> lock(e->lock);
    DetachLocked(*e);
    e->recorded = 0;
    std::fill(std::begin(e->errors), std::end(e->errors), 0);
    if (networkEvents == 0 || event == WSA_INVALID_EVENT) {
        e->event = WSA_INVALID_EVENT;
        e->mask = 0;
        e->selected = false;
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(ev->lock);
        // A close that raced with the lookup above is caught here, under the event's lock, and
        // fails the call.
        if (ev->closed) return Fail(WSAEINVAL);
        ev->sockets.push_back(EventState::Member{e.get(), e});
        ev->WakeLocked();
    }
    e->event = event;
    e->eventState = ev;
    e->mask = networkEvents;
    // An event selection forces non-blocking mode, and ioctlsocket refuses to switch blocking back
    // on while a mask is set.
    e->blocking = false;
    e->readEnabled = true;
    e->acceptEnabled = true;
    e->writeEnabled = e->connected;
    e->closeDone = false;
    e->quiet = false;
    e->selected = true;
    return 0;
}

// Polls the socket once under its lock, so the answer includes what is ready now even if no thread
// is waiting, then hands out the records and clears them. Passing an event also resets that event.
int WSAEnumNetworkEvents(SOCKET s, WSAEVENT event, WSANETWORKEVENTS* out)
{
    EntryPtr e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (!out) return Fail(WSAEFAULT);
    if (event != WSA_INVALID_EVENT) {
        EventPtr ev = FindEvent(event);
        if (!ev) return Fail(WSA_INVALID_HANDLE);
        // Reset before the records are handed over: a signal that comes meanwhile
        // stays, a record that comes meanwhile stays with the socket.
        std::lock_guard<std::mutex> guard(ev->lock);
        ev->signaled = false;
    }
    std::lock_guard<std::mutex> lock(e->lock);
    PollOneLocked(*e);
    out->lNetworkEvents = e->recorded;
    std::copy(std::begin(e->errors), std::end(e->errors), std::begin(out->iErrorCode));
    e->recorded = 0;
    std::fill(std::begin(e->errors), std::end(e->errors), 0);
    return 0;
}

// Waits until one event is signalled, or every event when waitAll is set. An event counts as
// signalled when it was set explicitly or when a socket selected on it has records. Each round
// checks every event, then polls the thread's Waiter together with the sockets' descriptors. Any
// change to an event wakes the Waiter, and what poll sees is applied as records before the next
// round. The last argument is not used.
DWORD WSAWaitForMultipleEvents(DWORD count, const WSAEVENT* events, BOOL waitAll, DWORD timeoutMs, BOOL)
{
    if (count == 0 || count > WSA_MAXIMUM_WAIT_EVENTS || !events) {
        t_lastError = WSA_INVALID_PARAMETER;
        return WSA_WAIT_FAILED;
    }
    // One Waiter per thread, reused across calls. A thread runs one wait at a time, so each
    // event's waiter list holds it at most once.
    thread_local Waiter waiter;
    if (waiter.efd < 0) {
        t_lastError = WSAENOBUFS;
        return WSA_WAIT_FAILED;
    }
    const bool unlimited = timeoutMs == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);

    // The events, each once (a repeated one is watched through its first place).
    EventPtr evs[WSA_MAXIMUM_WAIT_EVENTS];
    bool repeated[WSA_MAXIMUM_WAIT_EVENTS] = {};
    DWORD firstPlace[WSA_MAXIMUM_WAIT_EVENTS];
    // Duplicates are found by comparing pointers. For the handles {5, 7, 5}, place 2 is marked
    // repeated with firstPlace 0; it is never registered or polled and copies place 0's result.
    for (DWORD i = 0; i < count; ++i) {
        evs[i] = FindEvent(events[i]);
        if (!evs[i]) {
            t_lastError = WSA_INVALID_HANDLE;
            return WSA_WAIT_FAILED;
        }
        firstPlace[i] = i;
        for (DWORD j = 0; j < i && !repeated[i]; ++j) {
            if (evs[j] == evs[i]) {
                repeated[i] = true;
                firstPlace[i] = j;
            }
        }
    }
    DWORD registered = 0;
    // Removes the Waiter from every event registered so far. Every exit after registration goes
    // through here, so no event keeps a pointer to the Waiter once the call has ended.
    auto unregister = [&] {
        for (DWORD i = 0; i < registered; ++i) {
            if (repeated[i]) continue;
            std::lock_guard<std::mutex> guard(evs[i]->lock);
            auto& ws = evs[i]->waiters;
            ws.erase(std::remove(ws.begin(), ws.end(), &waiter), ws.end());
        }
        registered = 0;
    };
    auto fail = [&](int error) {
        unregister();
        t_lastError = error;
        return WSA_WAIT_FAILED;
    };
    // Registered before anything is looked at, so that a change made after the look
    // wakes the poll below.
    for (; registered < count; ++registered) {
        if (repeated[registered]) continue;
        bool closed;
        {
            std::lock_guard<std::mutex> guard(evs[registered]->lock);
            closed = evs[registered]->closed;
            if (!closed) evs[registered]->waiters.push_back(&waiter);
        }
        if (closed) return fail(WSA_INVALID_HANDLE);
    }

    std::vector<EntryPtr> members[WSA_MAXIMUM_WAIT_EVENTS];
    std::vector<pollfd> fds;
    std::vector<EntryPtr> polled;
    bool signalled[WSA_MAXIMUM_WAIT_EVENTS];
    for (;;) {
        // Which events count as signalled now.
        DWORD first = WSA_WAIT_FAILED;
        bool all = true;
        for (DWORD i = 0; i < count; ++i) {
            members[i].clear();
            if (repeated[i]) {
                // A repeated place copies the result of its first place, which this loop has
                // already computed because j < i.
                signalled[i] = signalled[firstPlace[i]];
                if (signalled[i] && first == WSA_WAIT_FAILED) first = i;
                all = all && signalled[i];
                continue;
            }
            bool on;
            bool closed;
            {
                std::lock_guard<std::mutex> guard(evs[i]->lock);
                closed = evs[i]->closed;
                on = evs[i]->signaled;
                for (const auto& m : evs[i]->sockets) {
                    if (EntryPtr entry = m.entry.lock()) members[i].push_back(std::move(entry));
                }
            }
            if (closed) return fail(WSA_INVALID_HANDLE);
            // An explicit signal is enough on its own; otherwise any member with records signals
            // the event. Each member's lock is taken alone, after the event's lock has been
            // released.
            for (const EntryPtr& entry : members[i]) {
                if (on) break;
                std::lock_guard<std::mutex> lock(entry->lock);
                on = entry->recorded != 0;
            }
            signalled[i] = on;
            if (on && first == WSA_WAIT_FAILED) first = i;
            all = all && on;
        }
        // Without waitAll the lowest signalled index wins: if places 0 and 2 are signalled, the
        // result is WSA_WAIT_EVENT_0 + 0.
        if (!waitAll && first != WSA_WAIT_FAILED) {
            unregister();
            return WSA_WAIT_EVENT_0 + first;
        }
        if (waitAll && all) {
            unregister();
            return WSA_WAIT_EVENT_0;
        }
        const int left = RemainingMs(deadline, unlimited);
        if (!unlimited && left == 0) {
            unregister();
            return WSA_WAIT_TIMEOUT;
        }

        // What to watch; the entries stay alive (and their descriptors open) while
        // poll looks at them without any lock.
        fds.clear();
        polled.clear();
        // The Waiter's eventfd is at index 0, so polled[i - 1] matches fds[i] below.
        fds.push_back(pollfd{waiter.efd, POLLIN, 0});
        for (DWORD i = 0; i < count; ++i) {
            for (EntryPtr& entry : members[i]) {
                short interest;
                {
                    std::lock_guard<std::mutex> lock(entry->lock);
                    interest = InterestLocked(*entry);
                }
                if (interest == 0) continue;
                fds.push_back(pollfd{entry->fd, interest, 0});
                // The reference moves into polled, which keeps the descriptor open during the
                // unlocked poll even if closesocket runs.
                polled.push_back(std::move(entry));
            }
            members[i].clear();
        }
        const int r = ::poll(fds.data(), fds.size(), left);
        // errno is saved at once because Drain's read may change it.
        const int pollErr = errno;
        // Drained every round, so a wake-up consumed here is covered by the fresh check of the
        // events at the top of the loop.
        waiter.Drain();
        // EINTR simply starts another round, which recomputes the time left.
        if (r < 0 && pollErr != EINTR) return fail(WSAErrorFromErrno(pollErr));
        for (size_t i = 1; r > 0 && i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            SocketEntry& entry = *polled[i - 1];
            std::lock_guard<std::mutex> lock(entry.lock);
            // Looked at again under the lock: between this poll and the lock another
            // thread may have read the bytes it saw (a TLS handshake on the caller's
            // thread), and applying what it saw then would find nothing new and
            // quiet the socket with no receive left to wake it, losing every later
            // read event.
            PollOneLocked(entry);
        }
        polled.clear();  // may drop the last reference: closes that descriptor
    }
}

namespace {
// Sockets in a wait set are edge-triggered: each change in readiness is reported once, so the
// caller must read or write until EAGAIN before waiting again. EPOLLRDHUP reports the peer's FIN.
std::uint32_t WaitInterest(bool wantWrite)
{
    return EPOLLIN | EPOLLRDHUP | EPOLLET | (wantWrite ? static_cast<std::uint32_t>(EPOLLOUT) : 0u);
}
}  // namespace

// The core is shared, and each registered socket holds a reference to it, so the epoll descriptor
// outlives this object while sockets still point at it.
SocketWaitSet::SocketWaitSet() : m_core(std::make_shared<Core>()) {}

// The kernel set lives on while sockets still registered in it hold the core, so
// their closes never name a descriptor that has become something else.
SocketWaitSet::~SocketWaitSet() = default;

bool SocketWaitSet::IsValid() const { return m_core->epfd >= 0 && m_core->wakefd >= 0; }

// Registers a socket in this set. A socket already in any set, as a member or as a listener, is
// refused with WSAEINVAL. The socket's id becomes the epoll data, which Wait hands back as the
// SOCKET, and the socket is switched to non-blocking mode for edge-triggered use.
int SocketWaitSet::Add(SOCKET s, bool wantWrite)
{
    EntryPtr e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (!IsValid()) return Fail(WSAENOBUFS);
    std::lock_guard<std::mutex> lock(e->lock);
    if (e->closed) return Fail(WSAENOTSOCK);
    if (e->waitSet || !e->listenSets.empty()) return Fail(WSAEINVAL);
    epoll_event ev{};
    ev.events = WaitInterest(wantWrite);
    ev.data.u64 = SocketId(s);
    if (::epoll_ctl(m_core->epfd, EPOLL_CTL_ADD, e->fd, &ev) != 0) return Fail(WSAErrorFromErrno(errno));
    e->waitSet = m_core;
    e->blocking = false;
    return 0;
}

// A listening socket may be in several sets at once, but only once in each set, so several threads
// can take its connections. It may not also be an ordinary member of a set.
int SocketWaitSet::AddListener(SOCKET s)
{
    EntryPtr e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    if (!IsValid()) return Fail(WSAENOBUFS);
    std::lock_guard<std::mutex> lock(e->lock);
    if (e->closed) return Fail(WSAENOTSOCK);
    if (!e->listening || e->waitSet) return Fail(WSAEINVAL);
    for (const auto& set : e->listenSets) {
        if (set == m_core) return Fail(WSAEINVAL);
    }
    // Level-triggered, so that a connection no taker has accepted yet is reported
    // again; exclusive, so that one arrival wakes one sleeping taker, not all.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLEXCLUSIVE;
    ev.data.u64 = SocketId(s);
    if (::epoll_ctl(m_core->epfd, EPOLL_CTL_ADD, e->fd, &ev) != 0) return Fail(WSAErrorFromErrno(errno));
    e->listenSets.push_back(m_core);
    e->blocking = false;
    return 0;
}

// Changes only the write interest. EPOLL_CTL_MOD also re-arms the edge trigger, so a socket that
// is already writable is reported again.
int SocketWaitSet::SetWantWrite(SOCKET s, bool wantWrite)
{
    EntryPtr e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    std::lock_guard<std::mutex> lock(e->lock);
    if (e->waitSet != m_core) return Fail(WSAEINVAL);
    epoll_event ev{};
    ev.events = WaitInterest(wantWrite);
    ev.data.u64 = SocketId(s);
    if (::epoll_ctl(m_core->epfd, EPOLL_CTL_MOD, e->fd, &ev) != 0) return Fail(WSAErrorFromErrno(errno));
    return 0;
}

// Looks among the listener sets first, then at ordinary membership. A socket that plays neither
// role in this set fails with WSAEINVAL.
int SocketWaitSet::Remove(SOCKET s)
{
    EntryPtr e = Find(s);
    if (!e) return Fail(WSAENOTSOCK);
    std::lock_guard<std::mutex> lock(e->lock);
    for (auto it = e->listenSets.begin(); it != e->listenSets.end(); ++it) {
        if (*it != m_core) continue;
        ::epoll_ctl(m_core->epfd, EPOLL_CTL_DEL, e->fd, nullptr);
        e->listenSets.erase(it);
        return 0;
    }
    if (e->waitSet != m_core) return Fail(WSAEINVAL);
    ::epoll_ctl(m_core->epfd, EPOLL_CTL_DEL, e->fd, nullptr);
    e->waitSet.reset();
    return 0;
}

// Makes a concurrent Wait, or the next one, return with *woken set. Several wakes before a Wait
// collapse into one, because the eventfd adds them up and Wait reads the whole count at once.
void SocketWaitSet::Wake()
{
    if (m_core->wakefd < 0) return;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(m_core->wakefd, &one, sizeof one);
}

// One epoll_wait, restarted after signals with the time left. Returns the number of Ready entries
// filled. The wake descriptor's event is consumed and reported through *woken, not as an entry, so
// the count can be 0 on a wake-up as well as on a time-out.
int SocketWaitSet::Wait(Ready* ready, int capacity, DWORD timeoutMs, bool* woken)
{
    if (woken) *woken = false;
    if (!IsValid()) return Fail(WSAENOBUFS);
    if (!ready || capacity <= 0) return Fail(WSAEFAULT);
    constexpr int kMaxEvents = 128;
    epoll_event events[kMaxEvents];
    // No more than there is room for: what is not taken now stays for the next wait.
    const int asked = capacity < kMaxEvents ? capacity : kMaxEvents;
    const bool unlimited = timeoutMs == INFINITE;
    const auto deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    int n;
    for (;;) {
        n = ::epoll_wait(m_core->epfd, events, asked, RemainingMs(deadline, unlimited));
        if (n >= 0 || errno != EINTR) break;
    }
    if (n < 0) return Fail(WSAErrorFromErrno(errno));
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint32_t what = events[i].events;
        if (events[i].data.u64 == 0) {
            // An eventfd read takes the whole count at once.
            std::uint64_t value;
            [[maybe_unused]] ssize_t r = ::read(m_core->wakefd, &value, sizeof value);
            if (woken) *woken = true;
            continue;
        }
        // count never exceeds capacity, because at most asked events come back and the wake event
        // takes no slot.
        Ready& r = ready[count++];
        r.socket = static_cast<SOCKET>(events[i].data.u64);
        r.readable = (what & EPOLLIN) != 0;
        r.writable = (what & EPOLLOUT) != 0;
        // hangup covers both the peer's FIN (EPOLLRDHUP) and a full hang-up (EPOLLHUP).
        r.hangup = (what & (EPOLLRDHUP | EPOLLHUP)) != 0;
        r.error = (what & EPOLLERR) != 0;
    }
    return count;
}
