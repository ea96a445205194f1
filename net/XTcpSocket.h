#pragma once
// The system's outgoing TCP connection: resolves a host, connects without blocking,
// and runs its own event thread ("TcpThread") that reports the connection, received
// bytes and the peer's close through three virtual hooks. It can run the connection
// over TLS (XOpenSSLClient), verifying the peer against the system's trust store and
// the host name it connects to.
//
// Two threads use a socket: the caller's (ConnectSocket, Send, DisconnectSocket,
// destruction) and the event thread (the hooks, and the close after the peer's
// close). The socket id and the flags are atomic, a close runs once whichever
// thread gets there first, and ids are never reused by the platform layer, so a
// send racing a close fails cleanly instead of reaching another connection.
// DisconnectSocket and the destructor must not be called from inside a hook.

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "foundation/XThread.h"
#include "net/XOpenSSL.h"
#include "platform/Sockets.h"

class XTcpSocket;

// The event thread: runs XTcpSocket::TcpThreadLoop once.
class XTcpSocketThread : public XThread {
public:
    explicit XTcpSocketThread(XTcpSocket* owner) : m_owner(owner) {}
    int ThreadFunc() override;

private:
    XTcpSocket* m_owner;
};

class XTcpSocket {
public:
    XTcpSocket();
    virtual ~XTcpSocket();
    XTcpSocket(const XTcpSocket&) = delete;
    XTcpSocket& operator=(const XTcpSocket&) = delete;

    // Hooks, called on the event thread (XTcpSocketDisconnected on whichever thread
    // closes). The queue belongs to the caller and is wiped when the hook returns.
    virtual void XTcpSocketConnected() {}
    virtual void XTcpSocketDisconnected() {}
    virtual void XTcpSocketReceived(CKQTQueue* data) { (void)data; }

    // Makes the client TLS context once (types 3 to 6); call before ConnectSocket.
    void CreateSSLContext(int type);
    // True when connected (and, with TLS, the handshake done).
    bool ConnectSocket(int port, const XStringA& host);
    bool OpenSocket();
    bool CreateSocketEvent();
    bool CheckWriteFD();
    // Bytes sent; 0 when nothing could be sent (no socket, or the peer took nothing
    // before the deadline); -1 on a failure. Every byte is sent or the 10 s deadline
    // passes.
    int Send(const void* data, int length);
    // Appends what is readable now; the queue's length, or -1 (would block or failed;
    // bytes already appended stay); 0 without a socket.
    int ReceiveSocket(CKQTQueue* into);
    void CloseSocket(bool noLinger);
    void DisconnectSocket();
    bool SetSOLinger();
    XStringA GetHostAddress() const { return m_host; }

    // The event thread's loop.
    void TcpThreadLoop();

    // Preparing the socket before a request, and reading its state.
    void SetHost(const XStringA& host) { m_host = host; }
    void SetAddress(const XStringA& address) { m_address = address; }
    XStringA GetAddress() const { return m_address; }
    void SetPort(int port) { m_port = port; }
    int GetPort() const { return m_port; }
    void SetTlsType(int type) { m_tlsType = type; }
    int GetTlsType() const { return m_tlsType; }
    void SetBlocking(bool blocking) { m_blocking = blocking; }
    void SetReceiveWindow(int milliseconds) { m_receiveWindow = milliseconds; }
    int GetReceiveWindow() const { return m_receiveWindow; }
    bool IsConnected() const { return m_connected.load(); }
    bool IsClosed() const { return m_closed.load(); }
    SOCKET GetSocket() const { return m_socket.load(); }
    bool IsSSLContextMade() const { return m_ssl.IsContextMade(); }
    // Trusts the authorities of a PEM file in addition to the system's store (after
    // CreateSSLContext).
    bool AddTrustedCertificates(const XStringA& pemFile) { return m_ssl.AddTrustedCertificates(pemFile); }

protected:
    void OnReadEvent();
    // Waits up to the receive window for bytes, then reads what came; for a download
    // that runs on the event thread. Same results as ReceiveSocket.
    int ReceiveSocketWait(CKQTQueue* into);
    // What the last receive saw: the peer's close, and the error of a -1.
    bool IsPeerClosed() const { return m_peerClosed.load(); }
    int GetLastReceiveError() const { return m_lastReceiveError; }
    // Stops a running event thread and forgets the event.
    void StopEventThread();

    XStringA m_host;
    XStringA m_address;
    int m_port = 0;
    int m_receiveWindow = 3000;
    std::atomic<SOCKET> m_socket{INVALID_SOCKET};
    WSAEVENT m_event = WSA_INVALID_EVENT;
    bool m_blocking = false;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_closed{false};
    XTcpSocketThread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_threadEnded{false};
    XOpenSSLClient m_ssl;
    int m_tlsType = 0;

private:
    // Wakes ConnectSocket once the event thread has seen the connect end (or ended).
    void NotifyConnectState();

    std::atomic<bool> m_connectFailed{false};  // the non-blocking connect was refused
    std::mutex m_connectLock;
    std::condition_variable m_connectChanged;
    std::atomic<bool> m_peerClosed{false};
    int m_lastReceiveError = 0;
    bool m_winsockStarted = false;
    std::mutex m_closeLock;  // one close at a time
};
