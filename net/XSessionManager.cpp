#include "net/XSessionManager.h"

#include <chrono>
#include <thread>

#include "foundation/Trace.h"

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The shortest wait between two looks at the handshake deadlines.
constexpr DWORD kMinHandshakeWaitMs = 1;

}  // namespace

// The manager mutex for one scope. When the outermost scope of a thread ends, the
// removals made under it are reported and their sessions let go, with the mutex
// already released.
class XSessionManager::Guard {
public:
    explicit Guard(XSessionManager& manager) : m_manager(manager)
    {
        m_locked = WaitForSingleObject(manager.m_mutex, LOCK_WAIT_MS) == WAIT_OBJECT_0;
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
            context = m_manager.m_ownerContext;
            refusedCallback = m_manager.m_refusedCallback;
            refusedContext = m_manager.m_refusedContext;
        }
        ReleaseMutex(m_manager.m_mutex);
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
    m_mutex = CreateMutexA();
    m_stopEvent = CreateEventA(true, false);
    m_wakeEvent = WSACreateEvent();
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
    if (m_wakeEvent != WSA_INVALID_EVENT) WSACloseEvent(m_wakeEvent);
    CloseHandle(m_mutex);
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
    m_ownerContext = context;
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

bool XSessionManager::AddSession(const std::shared_ptr<XSession>& session)
{
    if (!session) return false;
    Guard g(*this);
    if (!g) return false;
    if (static_cast<int>(m_sessions.size()) >= m_sessionLimit) {
        TraceError("XSessionManager::AddSession", __LINE__, "Out of socket count");
        return false;
    }
    session->SetCloseCallback(&XSessionManager::SessionClosed, this);
    const SOCKET handle = session->GetSocket();
    WSAEVENT event = WSACreateEvent();
    if (event == WSA_INVALID_EVENT) {
        const int error = WSAGetLastError();
        session->Close(true);
        session->DetachCloseCallback();
        TraceError("XSessionManager::AddSession", __LINE__, "WSACreateEvent error : %d", error);
        return false;
    }
    const int index = m_count.load();
    m_sockets[index] = handle;
    m_events[index] = event;
    m_sessions[SocketId(handle)] = session;
    m_count = static_cast<int>(m_sessions.size());

    if (WSAEventSelect(handle, event, FD_READ | FD_WRITE | FD_CLOSE) != 0) {
        const int error = WSAGetLastError();
        RemoveSessionLocked(handle);
        TraceError("XSessionManager::AddSession", __LINE__, "WSAEventSelect error : %d", error);
        return false;
    }
    // Wakes the manage thread so that its next wait includes the new entry (and the
    // deadline of its handshake).
    WSASetEvent(m_wakeEvent);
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
    m_sessions.erase(it);

    for (int i = 0; i < SESSION_LIMIT; ++i) {
        if (m_sockets[i] != handle) continue;
        if (!WSACloseEvent(m_events[i])) TraceError("XSessionManager::RemoveSession", __LINE__, "fail WSACloseEvent : %d", m_events[i]);
        for (int j = i; j + 1 < SESSION_LIMIT; ++j) {
            m_sockets[j] = m_sockets[j + 1];
            m_events[j] = m_events[j + 1];
        }
        m_sockets[SESSION_LIMIT - 1] = NO_SOCKET;
        m_events[SESSION_LIMIT - 1] = WSA_INVALID_EVENT;
        break;
    }
    TraceDebug("XSessionManager::RemoveSession", __LINE__, "[sessionmamanger %d] Remove handle : %d , remote address %@:%d",
               m_number, SocketId(handle), session->GetRemoteAddress(), session->GetRemotePort());

    // Closing calls the close callback once more; that inner removal finds nothing.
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
    Guard g(*this);
    if (!g) return nullptr;
    auto it = m_sessions.find(SocketId(handle));
    return it == m_sessions.end() ? nullptr : it->second;
}

void XSessionManager::StopManageThread()
{
    if (m_manageStopped) return;
    m_manageStopped = true;
    m_manageStop = true;
    WSASetEvent(m_wakeEvent);
    {
        Guard g(*this);
        // Closing the events ends the manage thread's wait.
        for (int i = 0; i < SESSION_LIMIT; ++i) {
            if (m_events[i] != WSA_INVALID_EVENT) {
                WSASetEvent(m_events[i]);
                WSACloseEvent(m_events[i]);
                m_events[i] = WSA_INVALID_EVENT;
            }
        }
    }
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
    WSAEVENT events[SESSION_LIMIT];
    while (!m_manageStop.load()) {
        int count = 0;
        {
            // A consistent snapshot of the events for this wait.
            Guard g(*this);
            if (g) {
                count = m_count.load();
                for (int i = 0; i < count; ++i) events[i] = m_events[i];
            }
        }
        const DWORD timeout = ExpireHandshakes();
        if (m_manageStop.load()) break;
        // While there is room a new session may come, which sets the wake-up event; a
        // full manager takes none, and a removal closes an event of this wait.
        DWORD watched = static_cast<DWORD>(count);
        if (count < SESSION_LIMIT) events[watched++] = m_wakeEvent;
        const DWORD result = WSAWaitForMultipleEvents(watched, events, FALSE, timeout, FALSE);
        if (m_manageStop.load()) break;
        if (result == WSA_WAIT_TIMEOUT) continue;  // a handshake deadline came
        if (result == WSA_WAIT_FAILED) {
            const int error = WSAGetLastError();
            if (error == WSA_INVALID_PARAMETER) {
                Sleep(5);
            } else if (error != WSA_INVALID_HANDLE) {
                // An event of the snapshot closed by a removal is the usual way the
                // wait learns of it; anything else is worth a line.
                TraceError("XSessionManager::ManageThreadLoop", __LINE__, "WSAWaitForMultipleEvents error : %d, session count : %d",
                           error, m_count.load());
            }
            continue;
        }
        const DWORD index = result - WSA_WAIT_EVENT_0;
        if (index >= static_cast<DWORD>(count)) {
            // Only the wake-up: the next snapshot has what changed.
            WSAResetEvent(m_wakeEvent);
            continue;
        }
        if (m_count.load() == 0) continue;
        for (int i = static_cast<int>(index); !m_manageStop.load(); ++i) {
            SOCKET socket;
            WSAEVENT event;
            std::shared_ptr<XSession> session;
            {
                Guard g(*this);
                if (!g || i >= m_count.load()) break;
                socket = m_sockets[i];
                event = m_events[i];
                auto it = m_sessions.find(SocketId(socket));
                if (it != m_sessions.end()) session = it->second;
            }
            // The session stays alive for this entry even if it is removed meanwhile.
            HandleEntry(socket, event, session);
        }
    }
}

DWORD XSessionManager::ExpireHandshakes()
{
    std::vector<std::shared_ptr<XSession>> expired;
    DWORD nearest = WSA_INFINITE;
    {
        Guard g(*this);
        if (!g) return kMinHandshakeWaitMs * 10;
        for (const auto& [id, session] : m_sessions) {
            if (!session->IsHandshaking()) continue;
            const int left = session->HandshakeTimeLeftMs();
            if (left == 0) {
                expired.push_back(session);
            } else if (static_cast<DWORD>(left) < nearest) {
                nearest = static_cast<DWORD>(left);
            }
        }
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
    // Established: what already came behind the handshake (or, under plain fallback,
    // the bytes the handshake took) is delivered now, since its event has gone.
    if (result > 0) session->OnReceive();
    return result;
}

void XSessionManager::HandleEntry(SOCKET socket, WSAEVENT event, const std::shared_ptr<XSession>& session)
{
    if (WSAWaitForMultipleEvents(1, &event, FALSE, 0, FALSE) != WSA_WAIT_EVENT_0) return;
    WSANETWORKEVENTS events{};
    if (WSAEnumNetworkEvents(socket, event, &events) != 0) {
        const int error = WSAGetLastError();
        if (error == WSAENOTSOCK || error == WSANOTINITIALISED) {
            TraceError("XSessionManager::ManageThreadLoop", __LINE__, "WSAEnumNetworkEvents error : %d, socIdx : %d close", error,
                       SocketId(socket));
            RemoveSession(socket);
        } else {
            TraceError("XSessionManager::ManageThreadLoop", __LINE__, "WSAEnumNetworkEvents error : %d", error);
        }
        return;
    }
    const long happened = events.lNetworkEvents;
    if (happened == 0) return;  // signalled only to wake this thread
    if (session && session->IsHandshaking()) {
        // Any event moves the handshake on: bytes of the peer, room to send, or the
        // peer's close, which fails it.
        if (HandshakeStep(session, false) <= 0) return;
        if (!(happened & FD_CLOSE) || session->IsClosed()) return;
        TraceInfo("XSessionManager::ManageThreadLoop", __LINE__, "Client closed the socket!!!. socket=%d", SocketId(socket));
        RemoveSession(socket);
        return;
    }
    if ((happened & FD_WRITE) && events.iErrorCode[FD_WRITE_BIT] != 0) {
        TraceError("XSessionManager::ManageThreadLoop", __LINE__, "FD_WRITE Event error=%d", events.iErrorCode[FD_WRITE_BIT]);
        return;
    }
    if (happened & FD_READ) {
        if (happened & FD_CLOSE) {
            TraceError("XSessionManager::ManageThreadLoop", __LINE__,
                       "check FD_READ but with FD_CLOSE. remove this session, socket=%d", SocketId(socket));
            RemoveSession(socket);
            return;
        }
        if (events.iErrorCode[FD_READ_BIT] != 0) {
            TraceError("XSessionManager::ManageThreadLoop", __LINE__, "FD_READ Event error=%d", events.iErrorCode[FD_READ_BIT]);
            return;
        }
        if (session) session->OnReceive();
        return;
    }
    if (happened & FD_CLOSE) {
        if (events.iErrorCode[FD_CLOSE_BIT] != 0) {
            TraceError("XSessionManager::ManageThreadLoop", __LINE__, "FD_CLOSE Event error=%d, socket=%d",
                       events.iErrorCode[FD_CLOSE_BIT], SocketId(socket));
        }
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
