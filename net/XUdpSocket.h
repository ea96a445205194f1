#pragma once
// A broadcast-capable UDP endpoint: one IPv4 socket bound to a local address and
// port, one fixed remote address and port for sending, and an event thread
// ("m_UdpThread") that hands received datagrams to plain callback functions.
//
// The owner sets the callbacks, the contexts and the tag after Create and before
// StartThread. The callbacks run on the event thread; Close waits for that thread,
// so it must never be called from inside a callback.

#include <atomic>

#include "foundation/CKQTQueue.h"
#include "foundation/XThread.h"
#include "platform/Sockets.h"
#include "platform/WinTypes.h"

class XUdpSocket {
public:
    // A read event is only announced; the owner reads the socket itself.
    using NotifyCallback = void (*)(void* context);
    using TaggedNotifyCallback = void (*)(int tag, void* context);
    // The bytes read on a read event; they are freed when the callback returns.
    using DataCallback = void (*)(const BYTE* data, int length, void* context);
    using TaggedDataCallback = void (*)(const BYTE* data, int length, void* context, int tag);

    // Each read takes one datagram of at most this many bytes; a longer one is
    // dropped whole rather than handed on cut short.
    static constexpr int RECEIVE_BUFFER_SIZE = 1024;

    XUdpSocket();
    virtual ~XUdpSocket();
    XUdpSocket(const XUdpSocket&) = delete;
    XUdpSocket& operator=(const XUdpSocket&) = delete;

    // Opens the socket, binds it to local:localPort (a null local means any
    // address) and remembers remote:remotePort for Send. False after closing
    // whatever it had opened.
    bool Create(const in_addr* local, int localPort, const in_addr* remote, int remotePort);
    void StartThread();
    // Count sent, -1 on a send error, 0 without socket or data.
    int Send(const void* data, int length);
    // Appends every datagram waiting on the socket to the queue, one after the other;
    // returns the queue's length.
    int Receive(CKQTQueue* into);
    // Stops the event thread, then closes the socket.
    void Close();

    bool IsClosed() const { return m_bClosed; }
    bool IsThreadEnded() const { return m_bThreadEnded.load(); }
    SOCKET GetSocket() const { return m_socket; }
    const sockaddr_in& GetLocalEndpoint() const { return m_localEndpoint; }
    const sockaddr_in& GetRemoteEndpoint() const { return m_remoteEndpoint; }

    NotifyCallback m_pNotifyCallback = nullptr;
    TaggedNotifyCallback m_pTaggedNotifyCallback = nullptr;
    DataCallback m_pDataCallback = nullptr;
    TaggedDataCallback m_pTaggedDataCallback = nullptr;
    void* m_pNotifyContext = nullptr;
    void* m_pDataContext = nullptr;

private:
    // The event thread runs UdpThreadLoop once, as its whole thread function.
    class EventThread : public XThread {
    public:
        void Bind(ThreadFunction function, void* parameter) {
            m_threadFunc = function;
            m_param = parameter;
        }
    };

    static unsigned UdpThreadEntry(void* self);
    unsigned UdpThreadLoop();
    void HandleRead();

public:
    EventThread m_UdpThread;

private:
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bThreadEnded{false};

public:
    int m_nTag = -1;

private:
    in_addr m_localAddress{};
    in_addr m_remoteAddress{};
    SOCKET m_socket = INVALID_SOCKET;
    std::atomic<WSAEVENT> m_event{WSA_INVALID_EVENT};
    sockaddr_in m_localEndpoint{};
    sockaddr_in m_remoteEndpoint{};
    bool m_bClosed = true;
    int m_startups = 0;  // Winsock start-ups made by Create, released by the destructor
};
