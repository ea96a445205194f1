#include "net/XServer.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "foundation/Trace.h"
#include "net/CNetHelper.h"
#include "net/XOpenSSL.h"
#include "net/XOpenSSLServer.h"
#include "platform/Processes.h"

namespace {

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The most connections one accept event takes before the stop flag is looked at again.
constexpr int kAcceptBatch = 64;

}  // namespace

XServer::XServer()
{
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        TraceFatal("XServer::XServer", __LINE__, "fail to WSAStartup");
    } else {
        m_winsockStarted = true;
    }
}

XServer::~XServer()
{
    CleanUp();
    if (TlsMode.load() != 0) {
        if (XOpenSSL::IsStarted()) XOpenSSLServer::ReleaseContext();
        TlsMode = 0;
    }
    if (m_winsockStarted) WSACleanup();
}

int XServer::ThreadFunc()
{
    std::vector<SOCKET> handles = GetHandles();
    if (handles.empty()) {
        Suspend();
        return 0;
    }
    for (SOCKET handle : handles) {
        std::shared_ptr<XSession> session = GetSession(handle);
        if (!session) continue;
        const DWORD idle = XSession::GetTickCount() - session->GetLastActivity();
        if (idle > m_idleLimit && idle < 0x80000000u) {
            TraceInfo("XServer::ThreadFunc", __LINE__, "Check inactivitime. session close. %d", SocketId(handle));
            session->Close(false);
        }
    }
    return 0;
}

bool XServer::Accepted(SOCKET) { return true; }

void XServer::Disconnected(SOCKET) {}

void XServer::SpareHook(std::intptr_t, std::intptr_t) {}

void XServer::ReceiveCompleted(SOCKET, const unsigned char*, int) {}

XSession* XServer::CreateSession(SOCKET socket)
{
    auto* session = new XSession;
    session->GetSSL().FallbackMode = 0;
    if (!session->Attach(socket, this, TlsMode.load())) {
        delete session;
        return nullptr;
    }
    session->SetReceiveCallback(&XServer::ReceiveCallback);
    return session;
}

int XServer::StartUp(int port)
{
    if (m_started.load()) return 0;
    // What a listen thread that ended by itself left behind.
    CleanUp();
    m_started = true;

    XStringA owner;
    if (CNetHelper::GetPortOwner(port, owner)) {
        TraceFatal("XServer::StartUp", __LINE__, "port inuse another process %s.", owner);
        m_started = false;
        return -1;
    }

    m_port = port;
    m_sessionLimit = SESSION_LIMIT;
    m_idleLimit = IDLE_LIMIT_MS;

    std::vector<std::shared_ptr<XSessionManager>> managers;
    for (int i = 0; i < MANAGER_COUNT; ++i) {
        auto manager = std::make_shared<XSessionManager>();
        manager->SetOwnerCallback(&XServer::DisconnectedCallback, this);
        manager->SetRefusedCallback(&XServer::RefusedCallback, this);
        manager->Start(i + 1);
        managers.push_back(std::move(manager));
    }
    {
        std::unique_lock<std::shared_mutex> lock(m_managersLock);
        m_managers = managers;
    }
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        m_handles.clear();
        m_sessionTotal = 0;
    }

    // The managers take connections as soon as the listener is theirs: a stop flag
    // left from an earlier run must not refuse them.
    m_stop = false;
    m_listenEnded = false;
    if (InitListenSocket() != 0) {
        {
            std::unique_lock<std::shared_mutex> lock(m_managersLock);
            m_managers.clear();
        }
        for (auto& manager : managers) {
            manager->SetOwnerCallback(nullptr, nullptr);
            manager->SetRefusedCallback(nullptr, nullptr);
        }
        managers.clear();  // stops and deletes them
        if (m_listenSocket != INVALID_SOCKET) closesocket(m_listenSocket);
        if (m_listenEvent != WSA_INVALID_EVENT) WSACloseEvent(m_listenEvent);
        m_listenSocket = INVALID_SOCKET;
        m_listenEvent = WSA_INVALID_EVENT;
        m_started = false;
        return -1;
    }

    m_listenThread.SetName("ListenThread");
    m_listenThread.SetThreadFunction(&XServer::ListenThreadProc, this);
    m_listenThread.SetInterval(10);
    m_listenThread.Start();

    m_sender.SetInterval(10);
    m_sender.Start();
    return 0;
}

int XServer::InitListenSocket()
{
    m_listenSocket = WSASocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (m_listenSocket == INVALID_SOCKET) return -1;
    m_listenEvent = WSACreateEvent();
    if (m_listenEvent == WSA_INVALID_EVENT) {
        TraceError("XServer::InitListenSocket", __LINE__, "WSACreateEvent fail");
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(m_port));
    if (bind(m_listenSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        TraceError("XServer::InitListenSocket", __LINE__, "bind");
        return -1;
    }
    if (listen(m_listenSocket, SOMAXCONN) != 0) {
        TraceError("XServer::InitListenSocket", __LINE__, "listen");
        return -1;
    }
    u_long nonBlocking = 1;
    if (ioctlsocket(m_listenSocket, FIONBIO, &nonBlocking) != 0) {
        TraceError("XServer::InitListenSocket", __LINE__, "ioctlsocket");
        return -1;
    }
    // As many managers take connections as the server has processors to run them
    // on: on fewer processors the extra manage threads would only sleep and wake in
    // turn for one connection each. The others serve what the takers cannot hold.
    const int takers = std::min(MANAGER_COUNT, platform::UsableProcessorCount());
    int taking = 0;
    for (const auto& manager : GetManagers()) {
        if (taking++ == takers) break;
        if (!manager->SetListener(m_listenSocket, &XServer::AcceptCallback, this)) {
            TraceError("XServer::InitListenSocket", __LINE__, "- WSAEventSelect error");
            return -1;
        }
    }
    return 0;
}

unsigned XServer::ListenThreadProc(void* parameter)
{
    static_cast<XServer*>(parameter)->ListenThreadLoop();
    return 0;
}

void XServer::ListenThreadLoop()
{
    TraceInfo("XServer::ListenThreadLoop", __LINE__, "Start TCP Server. listen port : %d", m_port);
    // The session managers take the connections: each watches the listening socket
    // beside its own sessions, so no connection waits for a hand-over from this
    // thread to the one that serves it. This thread holds the listener's run and
    // ends with it.
    while (!m_stop.load()) {
        const DWORD result = WSAWaitForMultipleEvents(1, &m_listenEvent, FALSE, WSA_INFINITE, FALSE);
        if (m_stop.load()) break;
        if (result == WSA_WAIT_FAILED) {
            TraceError("XServer::ListenThreadLoop", __LINE__, "WSAWaitForMultipleEvents error");
            Sleep(100);
            continue;
        }
        WSAResetEvent(m_listenEvent);
        if (!IsSocket(m_listenSocket)) break;
    }
    m_started = false;
    m_listenEnded = true;
    TraceInfo("XServer::ListenThreadLoop", __LINE__, "Server ListenPort %d thread end ", m_port);
}

bool XServer::AcceptCallback(XSessionManager& taker, SOCKET listenSocket, void* context)
{
    return static_cast<XServer*>(context)->AcceptWaiting(taker, listenSocket);
}

bool XServer::AcceptWaiting(XSessionManager& taker, SOCKET listenSocket)
{
    // Every connection already waiting is taken in this pass (each accept would report
    // the next at once), a bounded number so that the taker's own sessions and a stop
    // are seen; the listener is reported again while more wait.
    for (int taken = 0; taken < kAcceptBatch && !m_stop.load(); ++taken) {
        const SOCKET handle = accept(listenSocket, nullptr, nullptr);
        if (handle == INVALID_SOCKET) {
            // Another manager took it first, or the listener is closing: nothing to say.
            const int error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK || m_stop.load() || error == WSAENOTSOCK) return true;
            TraceError("XServer::ListenThreadLoop", __LINE__, "INVALID_SOCKET error");
            return false;
        }
        if (!Accepted(handle)) {
            TraceError("XServer::ListenThreadLoop", __LINE__, "Accepted error : handle : %d", SocketId(handle));
            shutdown(handle, SD_BOTH);
            closesocket(handle);
        } else if (!AddSessionManager(handle, &taker)) {
            TraceError("XServer::ListenThreadLoop", __LINE__, "AddSessionManager error : handle : %d", SocketId(handle));
            // Unless the refused session already closed it.
            if (IsSocket(handle)) {
                shutdown(handle, SD_BOTH);
                closesocket(handle);
            }
        }
    }
    return true;
}

bool XServer::AddSessionManager(SOCKET socket, XSessionManager* taker)
{
    const int total = GetSessionCount();
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        m_sessionTotal = total;
    }
    if (total >= m_sessionLimit) {
        TraceError("XServer::AddSessionManager", __LINE__, "************************************************** Out of socket count");
        return false;
    }
    // A TLS session only prepares its handshake here; the handshake runs on the
    // connection's events in its manager, so no accept waits for a slow peer.
    XSession* made = nullptr;
    {
        std::unique_lock<std::timed_mutex> lock(m_mutex, std::chrono::milliseconds(LOCK_WAIT_MS));
        // Nothing is made once the stop has begun: the managers are going.
        if (!lock.owns_lock() || m_stop.load()) return false;
        made = CreateSession(socket);
    }
    if (!made) return false;
    std::shared_ptr<XSession> session(made);

    // The hand-over takes only the manager's own lock: the managers that accept at
    // the same time do not wait for one another. After the stop's look at the list
    // there are no managers left to take it.
    std::vector<std::shared_ptr<XSessionManager>> managers = GetManagers();
    const int count = static_cast<int>(managers.size());
    bool added = false;
    // The manager that took the connection serves it while it has room: handing it
    // to another would wake that one's thread for every connection. Otherwise the
    // manager in turn, or the next one with room: a connection is refused only when
    // every place is taken.
    if (taker && count > 0 && taker->GetCount() < taker->GetSessionLimit()) added = taker->AddSession(session);
    for (int k = 0; k < count && !added && !session->IsClosed(); ++k) {
        const auto& manager = managers[static_cast<size_t>((total + k) % count)];
        if (manager->GetCount() >= manager->GetSessionLimit()) continue;
        added = manager->AddSession(session);
        break;
    }
    if (!added) {
        if (!session->IsClosed()) session->Close(true);
        return false;
    }
    std::lock_guard<std::mutex> lock(m_listLock);
    m_handles.push_back(socket);
    ++m_sessionTotal;
    return true;
}

void XServer::DisconnectedCallback(SOCKET handle, void* context)
{
    if (context) static_cast<XServer*>(context)->OnDisconnected(handle);
}

void XServer::RefusedCallback(SOCKET handle, void* context)
{
    if (context) static_cast<XServer*>(context)->OnRefused(handle);
}

void XServer::ReceiveCallback(SOCKET handle, const CKQTQueue& received, void* owner)
{
    if (owner) static_cast<XServer*>(owner)->ReceiveCompleted(handle, received.GetData(), received.GetLength());
}

void XServer::OnDisconnected(SOCKET handle)
{
    Disconnected(handle);
    ForgetHandle(handle);
}

void XServer::OnRefused(SOCKET handle)
{
    // The line a connection refused at its accept gets: a failed TLS handshake ends
    // the connection as a refused hand-over did when the handshake ran there.
    TraceError("XServer::ListenThreadLoop", __LINE__, "AddSessionManager error : handle : %d", SocketId(handle));
    ForgetHandle(handle);
}

void XServer::ForgetHandle(SOCKET handle)
{
    std::lock_guard<std::mutex> lock(m_listLock);
    auto it = std::find(m_handles.begin(), m_handles.end(), handle);
    if (it != m_handles.end()) {
        m_handles.erase(it);
        if (m_sessionTotal > 0) --m_sessionTotal;
    }
}

std::vector<std::shared_ptr<XSessionManager>> XServer::GetManagers()
{
    std::shared_lock<std::shared_mutex> lock(m_managersLock);
    return m_managers;
}

std::vector<SOCKET> XServer::GetHandles()
{
    std::lock_guard<std::mutex> lock(m_listLock);
    return std::vector<SOCKET>(m_handles.begin(), m_handles.end());
}

std::shared_ptr<XSession> XServer::GetSession(SOCKET handle)
{
    // A request's replies and close run on the manage thread of its session's
    // manager, which is alive while its thread runs: looked up there first, without
    // the lock of the list that every manage thread would otherwise share.
    if (XSessionManager* own = XSessionManager::Current(); own && own->GetOwner() == this) {
        if (std::shared_ptr<XSession> session = own->GetSession(handle)) return session;
    }
    // Every other lookup reads the list in place, without a copy of it (a manager's
    // own lookup never waits for anything that could need this lock).
    std::shared_lock<std::shared_mutex> lock(m_managersLock);
    for (const auto& manager : m_managers) {
        std::shared_ptr<XSession> session = manager->GetSession(handle);
        if (session) return session;
    }
    return nullptr;
}

XSession* XServer::FindSession(SOCKET handle) { return GetSession(handle).get(); }

int XServer::GetSessionCount()
{
    int count = 0;
    std::shared_lock<std::shared_mutex> lock(m_managersLock);
    for (const auto& manager : m_managers) count += manager->GetCount();
    return count;
}

int XServer::Send(SOCKET handle, const unsigned char* data, int length)
{
    std::shared_ptr<XSession> session = GetSession(handle);
    if (!session) {
        TraceError("XServer::Send", __LINE__, "handle : %d is NULL", SocketId(handle));
        return 0;
    }
    return session->Send(data, length);
}

void XServer::Disconnect(SOCKET handle, bool shutdownFirst)
{
    std::shared_ptr<XSession> session = GetSession(handle);
    if (!session) {
        TraceError("XServer::Disconnect", __LINE__, "handle : %d is NULL", SocketId(handle));
        return;
    }
    session->Close(shutdownFirst);
}

void XServer::CloseListenSocket()
{
    m_stop = true;
    if (m_listenEvent != WSA_INVALID_EVENT) WSASetEvent(m_listenEvent);
    if (m_listenSocket != INVALID_SOCKET) {
        shutdown(m_listenSocket, SD_BOTH);
        closesocket(m_listenSocket);
    }
    m_listenThread.Quit();
    m_listenThread.Join();
    m_listenSocket = INVALID_SOCKET;
    if (m_listenEvent != WSA_INVALID_EVENT) WSACloseEvent(m_listenEvent);
    m_listenEvent = WSA_INVALID_EVENT;
}

void XServer::CleanUp()
{
    bool anything;
    {
        std::unique_lock<std::shared_mutex> lock(m_managersLock);
        anything = m_started.load() || !m_managers.empty() || m_listenSocket != INVALID_SOCKET;
    }
    if (!anything) return;
    m_started = false;
    m_sender.Stop();
    CloseListenSocket();

    std::vector<std::shared_ptr<XSessionManager>> managers;
    {
        std::unique_lock<std::timed_mutex> lock(m_mutex, std::chrono::milliseconds(LOCK_WAIT_MS));
        // With the stop flag set no session is made any more, so the stop goes on
        // even if the lock could not be had.
        managers = GetManagers();
        // No removal is reported during the stop.
        for (auto& manager : managers) {
            manager->SetOwnerCallback(nullptr, nullptr);
            manager->SetRefusedCallback(nullptr, nullptr);
        }
        std::unique_lock<std::shared_mutex> guard(m_managersLock);
        m_managers.clear();
    }
    // Deleted without any lock held: each deletion closes its sessions and joins its
    // two threads, which may themselves be looking sessions up right now.
    for (auto& manager : managers) {
        while (manager.use_count() > 1) Sleep(1);
        manager.reset();
    }
    std::lock_guard<std::mutex> lock(m_listLock);
    m_handles.clear();
    m_sessionTotal = 0;
}
