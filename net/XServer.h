#pragma once
// The system's TCP server: one listening socket on all local IPv4 addresses, a
// listen thread that holds the listener's run, and four session managers that each
// watch up to 64 connections on their own threads. The managers (as many as there
// are processors to run them, at most all four) take the connections themselves:
// each watches the listening socket beside its sessions. Every accepted connection
// gets a session, kept by the manager that accepted it while that one has room,
// otherwise handed to the manager in turn or the next with room; a connection is
// refused only when all 256 places are taken. When TLS is on, the session's handshake runs on its own
// events in its manager, so a slow or silent peer costs only its own place; a
// failed handshake refuses the connection ("AddSessionManager error") without a
// Disconnected report. Events reach a subclass through the virtual hooks.
//
// A connection handle is the accepted socket's id; ids are never reused, so a late
// send or close for a connection that has gone can never reach another client.
// Subclasses call CleanUp in their own destructor, so that no hook runs on a
// half-destroyed object.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "foundation/CKQTQueue.h"
#include "foundation/XThread.h"
#include "net/XSession.h"
#include "net/XSessionManager.h"
#include "net/XTcpSender.h"
#include "platform/Sockets.h"
#include "platform/Sync.h"

class XServer : public XThread {
public:
    static constexpr int MANAGER_COUNT = 4;
    static constexpr int SESSION_LIMIT = MANAGER_COUNT * XSessionManager::SESSION_LIMIT;  // 256
    static constexpr DWORD IDLE_LIMIT_MS = 60000;

    XServer();
    ~XServer() override;

    // Closes each session of the handle list that has been idle for longer than
    // the idle limit; suspends the thread while the list is empty. StartUp never
    // starts this thread: the managers' inactivity threads do the closing.
    int ThreadFunc() override;
    // Asked for each accepted socket before a session is made; false refuses it.
    virtual bool Accepted(SOCKET handle);
    // Reported after a session of this server was removed.
    virtual void Disconnected(SOCKET handle);
    virtual void SpareHook(std::intptr_t first, std::intptr_t second);
    // One batch of received bytes of a session (length 0 after a receive that ended
    // without bytes and without error). The bytes are valid only during the call.
    virtual void ReceiveCompleted(SOCKET handle, const unsigned char* data, int length);
    // Makes the session of an accepted socket, or null to refuse it.
    virtual XSession* CreateSession(SOCKET socket);

    // 0 when the server runs (also when it already ran), -1 on failure.
    int StartUp(int port);
    // Stops the listener, the sender and every manager (closing all connections
    // without reporting them); the server can be started again.
    void CleanUp();

    // Sends every byte on the connection: the count sent (what the TLS write reports
    // for a TLS session); 0 with "handle : %d is NULL" when no session has the handle.
    // A count below length means the connection failed.
    int Send(SOCKET handle, const unsigned char* data, int length);
    void Disconnect(SOCKET handle, bool shutdownFirst);
    // The session of a handle, or null. The plain pointer is valid only while the
    // session stays open; GetSession keeps the session alive for the caller.
    XSession* FindSession(SOCKET handle);
    std::shared_ptr<XSession> GetSession(SOCKET handle);
    int GetSessionCount();

    static void DisconnectedCallback(SOCKET handle, void* context);
    static void RefusedCallback(SOCKET handle, void* context);
    static void ReceiveCallback(SOCKET handle, const CKQTQueue& received, void* owner);

    bool IsStarted() const { return m_started.load(); }
    int GetPort() const { return m_port; }
    int GetSessionLimit() const { return m_sessionLimit; }
    // The managers in creation order (empty while stopped).
    std::vector<std::shared_ptr<XSessionManager>> GetManagers();
    // Handles of the sessions this server added, in accept order.
    std::vector<SOCKET> GetHandles();

    // 0 serves plain TCP; any other value makes every new session run the TLS
    // handshake. Written by the application after StartUp.
    std::atomic<int> TlsMode{0};

protected:
    bool AddSessionManager(SOCKET socket, XSessionManager* taker = nullptr);
    static bool AcceptCallback(XSessionManager& taker, SOCKET listenSocket, void* context);
    // Takes the connections waiting on the listener, on the taker's manage thread.
    bool AcceptWaiting(XSessionManager& taker, SOCKET listenSocket);
    void OnDisconnected(SOCKET handle);
    void OnRefused(SOCKET handle);
    // Takes a handle off the handle list and the session total.
    void ForgetHandle(SOCKET handle);
    int InitListenSocket();
    void CloseListenSocket();
    static unsigned ListenThreadProc(void* parameter);
    void ListenThreadLoop();

private:
    std::atomic<bool> m_started{false};
    int m_port = 0;
    int m_sessionLimit = XSessionManager::SESSION_LIMIT;
    DWORD m_idleLimit = IDLE_LIMIT_MS;
    SOCKET m_listenSocket = INVALID_SOCKET;
    WSAEVENT m_listenEvent = WSA_INVALID_EVENT;
    XFunctionThread m_listenThread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_listenEnded{false};
    std::timed_mutex m_mutex;  // the server mutex: the making of new sessions and the stop

    // The managers; copied out under the lock, used without it.
    std::shared_mutex m_managersLock;
    std::vector<std::shared_ptr<XSessionManager>> m_managers;

    // The handle list and the session total, also changed on removing threads.
    std::mutex m_listLock;
    std::deque<SOCKET> m_handles;
    int m_sessionTotal = 0;

    XTcpSender m_sender;
    bool m_winsockStarted = false;
};
