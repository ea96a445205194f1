#pragma once
// A session manager watches up to 64 accepted connections. It owns their sessions,
// keeps them in one kernel wait set (each connection registered once, when it is
// added) and runs two threads: the manage thread waits on the whole set and turns
// readable and closed connections into TLS handshake steps, receives and removals;
// the inactivity thread closes connections idle for longer than a minute. Every
// removal is reported to the owner (the server) through the owner callback, except
// that of a connection whose TLS handshake failed, which goes to the refused
// callback instead.
//
// The manage thread sleeps in its wait until one of its connections is ready, it is
// woken (a new handshake's deadline, a stop) or the nearest handshake deadline comes;
// an idle manager does not wake. A connection added while it waits is watched at
// once, without waking it. A manager given the listening socket also wakes when a
// connection waits there, and takes it through the accept callback.
//
// The manager mutex guards the tables and the map; the map also has a shared lock of
// its own, under which every lookup (the manage thread's for each ready connection,
// and every send and reply by handle) runs. No lock is held while the manage thread
// waits or while a session receives. Removals are reported, and removed sessions let go, after the
// mutex is released, so the owner's hook may look sessions up or send without any
// lock-order trouble.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "foundation/XThread.h"
#include "net/XSession.h"
#include "platform/Sockets.h"
#include "platform/Sync.h"

// An XThread that runs a plain function with a parameter instead of the work loop.
class XFunctionThread : public XThread {
public:
    void SetThreadFunction(ThreadFunction function, void* parameter)
    {
        m_threadFunc = function;
        m_param = parameter;
    }
};

class XSessionManager {
public:
    using OwnerCallback = void (*)(SOCKET handle, void* context);
    // Takes the connections waiting on a listening socket; false after an accept
    // failure that is not a lost race (no descriptors left, say), which makes the
    // manager leave the listener alone for a moment instead of spinning on it.
    using AcceptCallback = bool (*)(XSessionManager& taker, SOCKET listenSocket, void* context);
    static constexpr int SESSION_LIMIT = 64;
    static constexpr DWORD IDLE_LIMIT_MS = 60000;

    XSessionManager();
    virtual ~XSessionManager();
    XSessionManager(const XSessionManager&) = delete;
    XSessionManager& operator=(const XSessionManager&) = delete;

    // Sets the number (1 to 4) and starts both threads.
    void Start(int number);

    // Takes a session that Attach accepted. False when the manager is full (the
    // session is left as it was) or its connection could not be watched (the session
    // is closed).
    bool AddSession(const std::shared_ptr<XSession>& session);
    // Removes, closes and lets go of the session and reports the removal. Handle 0
    // or an unknown handle changes nothing.
    void RemoveSession(SOCKET handle);
    void RemoveAllSessions();
    // The session of a handle, or null. The plain pointer is valid only while the
    // session is in the manager; GetSession keeps it alive for the caller.
    XSession* FindSession(SOCKET handle);
    std::shared_ptr<XSession> GetSession(SOCKET handle);

    // The close callback of every session: removes it from its manager.
    static void SessionClosed(SOCKET handle, void* context);

    void StopManageThread();

    void SetOwnerCallback(OwnerCallback callback, void* context);
    // Told of each connection refused because its TLS handshake failed (after the
    // handshake's own lines); the connection is closed and not reported as removed.
    void SetRefusedCallback(OwnerCallback callback, void* context);
    // Makes this manager one of the takers of a listening socket's connections: its
    // manage thread watches the socket beside its sessions and calls the callback
    // whenever a connection waits. Set once, before the first connection; false
    // (with the wait set's error) when the socket cannot be watched.
    bool SetListener(SOCKET listenSocket, AcceptCallback callback, void* context);

    // The manager whose manage thread is the calling thread, or null.
    static XSessionManager* Current();
    // The owner callback's context (null once the owner let go).
    const void* GetOwner() const { return m_ownerContext.load(std::memory_order_acquire); }

    int GetCount() const { return m_count.load(); }
    int GetSessionLimit() const { return m_sessionLimit; }
    int GetNumber() const { return m_number; }
    // The idle limit (milliseconds) the inactivity sweep uses.
    void SetIdleLimit(DWORD milliseconds) { m_idleLimit = milliseconds; }
    DWORD GetIdleLimit() const { return m_idleLimit.load(); }

private:
    class Guard;
    struct Removed {
        SOCKET handle;
        std::shared_ptr<XSession> session;
        bool refused;
    };

    static unsigned ManageThreadProc(void* parameter);
    static unsigned InactThreadProc(void* parameter);
    void ManageThreadLoop();
    void InactThreadLoop();
    void CheckInactTime();
    void RemoveSessionLocked(SOCKET handle, bool refused = false);
    void HandleReady(const SocketWaitSet::Ready& ready, const std::shared_ptr<XSession>& session);
    // Runs a handshake step of the session (or ends it when expired) and acts on the
    // outcome: a refused connection is removed, an established one read.
    int HandshakeStep(const std::shared_ptr<XSession>& session, bool expired);
    // Ends the handshakes whose time has run out; the milliseconds until the next
    // deadline of a running handshake (INFINITE without any).
    DWORD ExpireHandshakes();

    void TakeConnections(SOCKET listener);
    // Watches the listener again once its pause after a failed accept is over; the
    // wait limit, shortened to the end of a pause still running.
    DWORD ResumeListener(DWORD timeout);

    SOCKET m_sockets[SESSION_LIMIT] = {};  // in the order they came, for the idle sweep
    SocketWaitSet m_waitSet;
    std::atomic<SOCKET> m_listenSocket{NO_SOCKET};  // written once, after the callback
    AcceptCallback m_acceptCallback = nullptr;
    void* m_acceptContext = nullptr;
    // Only the manage thread: the listener is out of the set until then after a failure.
    std::chrono::steady_clock::time_point m_listenPausedUntil{};
    bool m_listenPaused = false;
    OwnerCallback m_ownerCallback = nullptr;
    std::atomic<void*> m_ownerContext{nullptr};  // also read without the mutex (GetOwner)
    OwnerCallback m_refusedCallback = nullptr;
    void* m_refusedContext = nullptr;
    std::recursive_timed_mutex m_mutex;  // the manager mutex; held at most LOCK_WAIT_MS waiting
    int m_sessionLimit = SESSION_LIMIT;
    std::atomic<int> m_count{0};
    int m_number = 0;
    XFunctionThread m_manageThread;
    std::atomic<bool> m_manageStop{false};
    bool m_manageStopped = false;
    std::atomic<DWORD> m_idleLimit{IDLE_LIMIT_MS};
    XFunctionThread m_inactThread;
    std::atomic<bool> m_inactEnded{false};
    HANDLE m_stopEvent = 0;
    // Changed under the manager mutex and, for the change itself, the map lock; read
    // under either.
    std::unordered_map<std::uint64_t, std::shared_ptr<XSession>> m_sessions;
    mutable std::shared_mutex m_mapLock;
    // Sessions that may still be in their TLS handshake (under the manager mutex: one
    // more for each added, recounted by each look at the deadlines).
    std::atomic<int> m_handshakes{0};

    // Under the mutex: how deep the owning thread holds it, and the removals to
    // report once it lets go.
    int m_lockDepth = 0;
    std::vector<Removed> m_removed;
    // Sessions let go while their close callback was running on another thread;
    // the destructor waits for those callbacks.
    std::vector<std::shared_ptr<XSession>> m_draining;
};
