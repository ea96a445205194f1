#include "net/XSessionManager.h"

#include <chrono>

#include "foundation/Trace.h"

namespace {

// The shortest wait between two looks at the handshake deadlines.
constexpr DWORD kMinHandshakeWaitMs = 1;

// How long a listener whose accept failed is left alone.
constexpr auto kListenPause = std::chrono::milliseconds(100);

thread_local XSessionManager* t_current = nullptr;

}  // namespace

XSessionManager* XSessionManager::Current() { return t_current; }

// The manager mutex for one scope. When the outermost scope of a thread ends, the
// removals made under it are reported and their sessions let go, with the mutex
// already released.
class XSessionManager::Guard {
public:
    explicit Guard(XSessionManager& manager) : m_manager(manager)
    {
        m_locked = manager.m_mutex.try_lock_for(std::chrono::milliseconds(LOCK_WAIT_MS));
        if (m_locked) ++manager.m_lockDepth;
    }
    ~Guard()
    {
        if (!m_locked) return;
        std::vector<Removed> removed;
        OwnerCallback callback = nullptr;
        void* context = nullptr;
        OwnerCallback refusedCallback = nullptr;
        void* refusedContext = nullptr;
        if (--m_manager.m_lockDepth == 0) {
            removed.swap(m_manager.m_removed);
            callback = m_manager.m_ownerCallback;
            context = m_manager.m_ownerContext.load();
            refusedCallback = m_manager.m_refusedCallback;
            refusedContext = m_manager.m_refusedContext;
        }
        m_manager.m_mutex.unlock();
        // The manager may be gone from here on (its last user let go): only locals.
        for (Removed& r : removed) {
            r.session.reset();
            if (r.refused) {
                if (refusedCallback) refusedCallback(r.handle, refusedContext);
            } else if (callback) {
                callback(r.handle, context);
            }
        }
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    explicit operator bool() const { return m_locked; }

private:
    XSessionManager& m_manager;
    bool m_locked = false;
};

XSessionManager::XSessionManager()
{
    m_stopEvent = CreateEventA(true, false);
    if (!m_waitSet.IsValid()) TraceError("XSessionManager::XSessionManager", __LINE__, "wait set error : %d", WSAGetLastError());
}

XSessionManager::~XSessionManager()
{
    RemoveAllSessions();
    if (!m_inactEnded.load()) {
        SetEvent(m_stopEvent);
        m_inactThread.Quit();
        m_inactThread.Join();
    }
    StopManageThread();
    // Close callbacks still running on other threads call into this manager: wait
    // for them before it goes.
    std::vector<std::shared_ptr<XSession>> draining;
    {
        Guard g(*this);
        if (g) draining.swap(m_draining);
    }
    for (auto& session : draining) session->WaitCloseCallback();
    draining.clear();
    SetEvent(m_stopEvent);
    CloseHandle(m_stopEvent);
}

void XSessionManager::Start(int number)
{
    m_number = number;
    m_count = 0;
    m_sessionLimit = SESSION_LIMIT;
    m_idleLimit = IDLE_LIMIT_MS;
    m_manageStop = false;
    m_manageStopped = false;
    m_inactEnded = false;
    ResetEvent(m_stopEvent);

    XStringA name;
    name.Format("m_ManageThread %d", number);
    m_manageThread.SetName(name);
    name.Format("m_InactThread %d", number);
    m_inactThread.SetName(name);
    m_manageThread.SetThreadFunction(&XSessionManager::ManageThreadProc, this);
    m_manageThread.SetInterval(10);
    m_inactThread.SetThreadFunction(&XSessionManager::InactThreadProc, this);
    m_inactThread.SetInterval(10);
    m_manageThread.Start();
    m_inactThread.Start();
}

void XSessionManager::SetOwnerCallback(OwnerCallback callback, void* context)
{
    Guard g(*this);
    if (!g) {
        TraceError("XSessionManager::SetOwnerCallback", __LINE__, "lock time-out");
        return;
    }
    m_ownerCallback = callback;
    m_ownerContext.store(context, std::memory_order_release);
}

void XSessionManager::SetRefusedCallback(OwnerCallback callback, void* context)
{
    Guard g(*this);
    if (!g) {
        TraceError("XSessionManager::SetRefusedCallback", __LINE__, "lock time-out");
        return;
    }
    m_refusedCallback = callback;
    m_refusedContext = context;
}

bool XSessionManager::SetListener(SOCKET listenSocket, AcceptCallback callback, void* context)
{
    if (!callback || m_listenSocket.load() != NO_SOCKET) return false;
    m_acceptCallback = callback;
    m_acceptContext = context;
    // Published before the socket can be reported, so the manage thread that sees it
    // in a wait also sees the callback.
    m_listenSocket.store(listenSocket, std::memory_order_release);
    if (m_waitSet.AddListener(listenSocket) != 0) {
        const int error = WSAGetLastError();
        TraceError("XSessionManager::SetListener", __LINE__, "wait set error : %d", error);
        WSASetLastError(error);
        return false;
    }
    return true;
}

bool XSessionManager::AddSession(const std::shared_ptr<XSession>& session)
{
    if (!session) return false;
    const SOCKET handle = session->GetSocket();
    {
        Guard g(*this);
        if (!g) return false;
        if (static_cast<int>(m_sessions.size()) >= m_sessionLimit) {
            TraceError("XSessionManager::AddSession", __LINE__, "Out of socket count");
            return false;
        }
        session->SetCloseCallback(&XSessionManager::SessionClosed, this);
        if (session->IsHandshaking()) ++m_handshakes;
        const int index = m_count.load();
        m_sockets[index] = handle;
        {
            std::unique_lock<std::shared_mutex> map(m_mapLock);
            m_sessions[SocketId(handle)] = session;
        }
        m_count = static_cast<int>(m_sessions.size());
    }
    // Watched from here on, also by a wait that is running now, which then finds the
    // session in the map. Registered outside the mutex: the manage thread may be
    // removing another connection meanwhile.
    if (m_waitSet.Add(handle) != 0) {
        const int error = WSAGetLastError();
        RemoveSession(handle);
        TraceError("XSessionManager::AddSession", __LINE__, "wait set error : %d", error);
        return false;
    }
    // A handshake brings a deadline that the running wait does not know of yet (the
    // manage thread itself, accepting, looks at the deadlines before its next wait).
    if (session->IsHandshaking() && t_current != this) m_waitSet.Wake();
    if (TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_DEBUG))
        TraceDebug("XSessionManager::AddSession", __LINE__, "[sessionmamanger %d] Add handle : %d , remote address %@:%d",
               m_number, SocketId(handle), session->GetRemoteAddress(), session->GetRemotePort());
    return true;
}

void XSessionManager::SessionClosed(SOCKET handle, void* context)
{
    if (context) static_cast<XSessionManager*>(context)->RemoveSession(handle);
}

void XSessionManager::RemoveSession(SOCKET handle)
{
    Guard g(*this);
    if (!g) {
        TraceError("XSessionManager::RemoveSession", __LINE__, "lock time-out, handle : %d", SocketId(handle));
        return;
    }
    RemoveSessionLocked(handle);
}

void XSessionManager::RemoveSessionLocked(SOCKET handle, bool refused)
{
    if (handle == NO_SOCKET) return;
    auto it = m_sessions.find(SocketId(handle));
    if (it == m_sessions.end()) return;
    std::shared_ptr<XSession> session = it->second;
    {
        std::unique_lock<std::shared_mutex> map(m_mapLock);
        m_sessions.erase(it);
    }

    for (int i = 0; i < SESSION_LIMIT; ++i) {
        if (m_sockets[i] != handle) continue;
        for (int j = i; j + 1 < SESSION_LIMIT; ++j) m_sockets[j] = m_sockets[j + 1];
        m_sockets[SESSION_LIMIT - 1] = NO_SOCKET;
        break;
    }
    if (TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_DEBUG))
        TraceDebug("XSessionManager::RemoveSession", __LINE__, "[sessionmamanger %d] Remove handle : %d , remote address %@:%d",
               m_number, SocketId(handle), session->GetRemoteAddress(), session->GetRemotePort());

    // Closing takes the connection out of the wait set and calls the close callback
    // once more; that inner removal finds nothing.
    session->Close(false);
    if (session->DetachCloseCallback()) m_draining.push_back(session);
    // Those whose callbacks have ended need no waiting any more.
    for (size_t k = 0; k < m_draining.size();) {
        if (m_draining[k] != session && !m_draining[k]->DetachCloseCallback()) {
            m_draining.erase(m_draining.begin() + static_cast<long>(k));
        } else {
            ++k;
        }
    }
    m_count = static_cast<int>(m_sessions.size());
    m_removed.push_back(Removed{handle, std::move(session), refused});
}

void XSessionManager::RemoveAllSessions()
{
    Guard g(*this);
    if (!g) return;
    while (!m_sessions.empty()) RemoveSessionLocked(static_cast<SOCKET>(m_sessions.begin()->first));
}

XSession* XSessionManager::FindSession(SOCKET handle) { return GetSession(handle).get(); }

std::shared_ptr<XSession> XSessionManager::GetSession(SOCKET handle)
{
    // Looked up by every send and reply on any thread: only the map's own lock, which
    // is never held for longer than a lookup or a change of the map.
    std::shared_lock<std::shared_mutex> map(m_mapLock);
    auto it = m_sessions.find(SocketId(handle));
    return it == m_sessions.end() ? nullptr : it->second;
}

void XSessionManager::StopManageThread()
{
    if (m_manageStopped) return;
    m_manageStopped = true;
    m_manageStop = true;
    m_waitSet.Wake();
    // Joined without the mutex: the thread may need it to finish its pass.
    m_manageThread.Quit();
    m_manageThread.Join();
}

unsigned XSessionManager::ManageThreadProc(void* parameter)
{
    static_cast<XSessionManager*>(parameter)->ManageThreadLoop();
    return 0;
}

unsigned XSessionManager::InactThreadProc(void* parameter)
{
    static_cast<XSessionManager*>(parameter)->InactThreadLoop();
    return 0;
}

void XSessionManager::ManageThreadLoop()
{
    SocketWaitSet::Ready ready[SESSION_LIMIT + 1];  // the sessions and the listener
    t_current = this;
    while (!m_manageStop.load()) {
        const DWORD timeout = ResumeListener(ExpireHandshakes());
        if (m_manageStop.load()) break;
        const int count = m_waitSet.Wait(ready, SESSION_LIMIT + 1, timeout);
        if (m_manageStop.load()) break;
        if (count == SOCKET_ERROR) {
            TraceError("XSessionManager::ManageThreadLoop", __LINE__, "wait error : %d, session count : %d", WSAGetLastError(),
                       m_count.load());
            // A lasting failure must not spin; a stop still ends the pause at once.
            WaitForSingleObject(m_stopEvent, 100);
            continue;
        }
        const SOCKET listener = m_listenSocket.load(std::memory_order_acquire);
        for (int i = 0; i < count && !m_manageStop.load(); ++i) {
            if (listener != NO_SOCKET && ready[i].socket == listener) {
                TakeConnections(listener);
                continue;
            }
            // One removed meanwhile is no longer watched; the rest stay alive for this
            // entry even if they are removed while it runs.
            if (std::shared_ptr<XSession> session = GetSession(ready[i].socket)) HandleReady(ready[i], session);
        }
    }
}

void XSessionManager::TakeConnections(SOCKET listener)
{
    if (m_acceptCallback(*this, listener, m_acceptContext)) return;
    // The listener stays readable while the failure lasts (no descriptors left, say):
    // watching it on would keep this thread spinning.
    if (m_waitSet.Remove(listener) != 0) return;
    m_listenPaused = true;
    m_listenPausedUntil = std::chrono::steady_clock::now() + kListenPause;
}

DWORD XSessionManager::ResumeListener(DWORD timeout)
{
    if (!m_listenPaused) return timeout;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_listenPausedUntil) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_listenPausedUntil - now).count();
        return static_cast<DWORD>(left) < timeout ? static_cast<DWORD>(left) : timeout;
    }
    m_listenPaused = false;
    // A listener closed meanwhile (the server stops) is simply not watched again.
    m_waitSet.AddListener(m_listenSocket.load());
    return timeout;
}

DWORD XSessionManager::ExpireHandshakes()
{
    // Without TLS no session ever handshakes: the manage thread's every pass then
    // skips the lock and the look at each session.
    if (m_handshakes.load() == 0) return WSA_INFINITE;
    std::vector<std::shared_ptr<XSession>> expired;
    DWORD nearest = WSA_INFINITE;
    {
        Guard g(*this);
        if (!g) return kMinHandshakeWaitMs * 10;
        int running = 0;
        for (const auto& [id, session] : m_sessions) {
            if (!session->IsHandshaking()) continue;
            ++running;
            const int left = session->HandshakeTimeLeftMs();
            if (left == 0) {
                expired.push_back(session);
            } else if (static_cast<DWORD>(left) < nearest) {
                nearest = static_cast<DWORD>(left);
            }
        }
        m_handshakes = running;
    }
    for (const auto& session : expired) {
        HandshakeStep(session, true);
        // A handshake that moved on when it was looked at has a new deadline.
        if (session->IsHandshaking() && !session->IsClosed()) {
            const DWORD left = static_cast<DWORD>(session->HandshakeTimeLeftMs());
            if (left < nearest) nearest = left;
        }
    }
    return nearest < kMinHandshakeWaitMs ? kMinHandshakeWaitMs : nearest;
}

int XSessionManager::HandshakeStep(const std::shared_ptr<XSession>& session, bool expired)
{
    const int result = session->ContinueHandshake(expired);
    if (result < 0) {
        // Refused: the handshake's lines are written, the TLS object is gone; the
        // connection closes without being reported as a removal.
        Guard g(*this);
        if (g) RemoveSessionLocked(session->GetHandle(), true);
        return result;
    }
    // Still running: it waits for the peer's bytes, or for room to send when the TLS
    // library asked to write.
    if (result == 0) m_waitSet.SetWantWrite(session->GetHandle(), session->GetSSL().HandshakeWantsWrite());
    // Established: what already came behind the handshake (or, under plain fallback,
    // the bytes the handshake took) is delivered now.
    if (result > 0) {
        m_waitSet.SetWantWrite(session->GetHandle(), false);
        session->OnReceive();
    }
    return result;
}

void XSessionManager::HandleReady(const SocketWaitSet::Ready& ready, const std::shared_ptr<XSession>& session)
{
    const SOCKET socket = ready.socket;
    const bool closed = ready.hangup || ready.error;
    if (session->IsHandshaking()) {
        // Any readiness moves the handshake on: bytes of the peer, room to send, or the
        // peer's close, which fails it.
        const int step = HandshakeStep(session, false);
        if (step < 0 || !closed || session->IsClosed()) return;
        // A handshake still waiting on a peer that has gone can never end.
        TraceInfo("XSessionManager::ManageThreadLoop", __LINE__, "Client closed the socket!!!. socket=%d", SocketId(socket));
        RemoveSession(socket);
        return;
    }
    if (ready.error) {
        if (ready.readable) {
            // A reset with bytes still unread: they can no longer be answered.
            TraceError("XSessionManager::ManageThreadLoop", __LINE__,
                       "check FD_READ but with FD_CLOSE. remove this session, socket=%d", SocketId(socket));
        } else {
            int error = 0;
            int length = sizeof error;
            getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
            TraceError("XSessionManager::ManageThreadLoop", __LINE__, "FD_CLOSE Event error=%d, socket=%d", error,
                       SocketId(socket));
            TraceInfo("XSessionManager::ManageThreadLoop", __LINE__, "Client closed the socket!!!. socket=%d", SocketId(socket));
        }
        RemoveSession(socket);
        return;
    }
    // The peer's last bytes come before its close: a request sent just before the
    // close is read and answered first.
    if (ready.readable) session->OnReceive();
    if (ready.hangup) {
        if (session->IsClosed()) return;
        TraceInfo("XSessionManager::ManageThreadLoop", __LINE__, "Client closed the socket!!!. socket=%d", SocketId(socket));
        RemoveSession(socket);
    }
}

void XSessionManager::InactThreadLoop()
{
    for (;;) {
        const DWORD result = WaitForSingleObject(m_stopEvent, 1000);
        if (result == WAIT_OBJECT_0) break;
        if (m_count.load() != 0) CheckInactTime();
    }
    m_inactEnded = true;
}

void XSessionManager::CheckInactTime()
{
    Guard g(*this);
    if (!g) return;
    for (int i = 0; i < m_count.load();) {
        const SOCKET socket = m_sockets[i];
        bool removed = false;
        auto it = m_sessions.find(SocketId(socket));
        if (it != m_sessions.end() && !it->second->IsAwaitingReply()) {
            // A tick taken after the session's own (a send on another thread) counts
            // as no idle time, not as a wrapped-around one.
            const DWORD idle = XSession::GetTickCount() - it->second->GetLastActivity();
            if (idle > m_idleLimit.load() && idle < 0x80000000u) {
                TraceInfo("XSessionManager::CheckInactTime", __LINE__, "Check inactivitime. session close. %d", SocketId(socket));
                RemoveSessionLocked(socket);
                removed = true;  // the next entry moved into this place
            }
        }
        if (!removed) ++i;
        // A stop ends the sweep at once; the sweep itself never waits.
        if (WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0) return;
    }
}
