#pragma once
// The print server's HTTP and WebSocket endpoint: one listening port, optionally
// under TLS, serving the print API to web pages. Requests are assembled and routed
// on the session manager's thread of their connection; status polls and card reads
// are answered later by other threads through SendResponse and SendWebSocketText.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "net/XHttpHeader.h"
#include "net/XServer.h"
#include "net/XWebSocket.h"

class CPelorinDualServer : public XServer {
public:
    // A handler's status that means: the reply comes later, keep the connection open.
    static constexpr int DEFERRED_STATUS = 999;
    // How long a request may take to arrive whole, counted from its last received
    // byte; a request still incomplete then is dropped and its connection closed.
    static constexpr int ASSEMBLY_DEADLINE_MS = 1000;

    CPelorinDualServer();
    ~CPelorinDualServer() override;

    bool Accepted(SOCKET handle) override;
    void Disconnected(SOCKET handle) override;
    void ReceiveCompleted(SOCKET handle, const unsigned char* data, int length) override;
    XSession* CreateSession(SOCKET socket) override;

    virtual void HttpRequestReceived(SOCKET handle, XHttpRequest& request);
    virtual void WebSocketConnectionEstablished(SOCKET handle, XHttpRequest& request);
    virtual void WebSocketDataReceived(SOCKET handle, XWebSocketFrame& frame);

    bool StartServer(int listenPort, bool useCertificate, bool thruPassMode, const XStringA& thruPassIP,
                     int thruPassPort);
    void StopServer();

    // False (and a log line) when the reply did not go out whole.
    bool SendResponse(SOCKET handle, XHttpResponse& response);
    int ExecutGet(const XStringA& path, SOCKET handle, XHttpResponse& response);
    int ExecutPOST(const XStringA& path, SOCKET handle, XHttpRequest& request, XHttpResponse& response);
    int MakeHomePage(XHttpResponse& response);

    static bool IsIniFileName(const XStringA& name);
    static XStringA GetPrinterNameFromIni(const XStringA& name);
    static bool IsRunAsAdmin();
    static void RestartAsAdmin();

    void SendWebSocketFrame(SOCKET handle, XWebSocketFrame& frame);
    void SendWebSocketText(const XStringA& text, SOCKET handle);
    // The frame that answers a job or card read of the connection (one it owes).
    void SendWebSocketAnswer(const XStringA& text, SOCKET handle);
    void CloseWebSocket(SOCKET handle);
    bool ProcessData(const char* message, SOCKET handle);

    bool GetThruPassMode() const { return m_bThruPassMode.load(); }
    // Bytes of a partial frame that wait for the rest of it on a WebSocket connection.
    int GetPendingFrameBytes(SOCKET handle);
    // Connections with an HTTP request that has not arrived whole yet.
    int GetPendingRequestCount();

private:
    // What a WebSocket connection keeps between two reads: the bytes of a frame that
    // has not fully arrived and the fragments of a message not yet finished.
    struct WebSocketState {
        CKQTQueue buffer;
        XWebSocketMessage message;
    };

    // What an HTTP connection keeps between two batches: the request being
    // assembled and when its last byte came. Busy while the connection's manage
    // thread works on it; expired once the deadline closed the connection.
    struct PendingRequest {
        SOCKET handle{};
        XHttpRequest request;
        std::chrono::steady_clock::time_point lastByte;
        bool busy = false;
        bool expired = false;
        bool continueSent = false;
    };

    void ReceiveFrames(SOCKET handle, const unsigned char* data, int length);
    void ReceiveHttp(SOCKET handle, XWebSocketSession* wsSession, const unsigned char* data, int length);
    void RouteRequest(SOCKET handle, XWebSocketSession* wsSession, XHttpRequest& request);
    // The connection's request in assembly, made when missing and marked busy; null
    // when the connection's request ran out of time (its close is under way).
    std::shared_ptr<PendingRequest> TakePendingRequest(SOCKET handle, bool& isNew);
    void ReleasePendingRequest(SOCKET handle, const std::shared_ptr<PendingRequest>& pending, bool received, bool isNew);
    void DropPendingRequest(SOCKET handle);
    // The deadline sweep: closes connections whose request stopped arriving.
    void AssemblySweepLoop();
    void StopAssemblySweep();
    void ForwardRequest(XHttpRequest& request);
    // The elevation question of a device search; true when the reply went out and
    // the connection was closed for a restart.
    bool AskForElevation(SOCKET handle);
    // A close frame with the code and, when given, the reason text; then the
    // connection is closed.
    void CloseWebSocketWithCode(SOCKET handle, int code, const char* reason = nullptr);
    std::shared_ptr<WebSocketState> FindWebSocketState(SOCKET handle);
    void DropWebSocketState(SOCKET handle);

    std::atomic<bool> m_bThruPassMode{false};
    std::mutex m_settingsLock;  // the pass-through address and port
    XStringA m_strThruPassIP;
    int m_nThruPassPort = 0;

    std::mutex m_wsLock;
    std::unordered_map<std::uint64_t, std::shared_ptr<WebSocketState>> m_wsStates;

    std::mutex m_httpLock;  // the requests in assembly and the sweep's state
    std::condition_variable m_httpChanged;
    std::unordered_map<std::uint64_t, std::shared_ptr<PendingRequest>> m_pending;
    std::atomic<size_t> m_pendingCount{0};  // m_pending's size, read without the lock
    std::thread m_sweeper;
    bool m_sweeperStop = false;
};
