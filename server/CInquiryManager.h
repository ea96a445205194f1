#pragma once
// Pending status polls: a web page's "checkStatus" POST (or GET of a response id)
// waits here, its connection open, until the job's result is final. While polls wait
// the inquiry thread sweeps every 10 ms, and at once when a result changes or a poll
// comes; it answers each poll once, with status 200 and the stored reply body, then
// closes the connection and drops poll and result record. A poll whose connection
// closes before its answer is dropped unanswered, and the result record stays for the
// page's next poll. With no poll waiting it sweeps only for the once-a-second expiry
// of WebSocket results.
//
// Lock order: the inquiry mutex before the result map's and before the server's.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/XStringA.h"
#include "foundation/XThread.h"
#include "platform/Sockets.h"
#include "platform/WinTypes.h"

class CRequestResultMap;
class XHttpResponse;

class CInquiry {
public:
    SOCKET m_handle{};
    XStringA m_strLogicalName;
    int m_nRequestID = 0;
    XStringA m_strResponseID;
    DWORD m_dwRegistered = 0;
    int m_nTimeout = 30;  // seconds
    bool m_bClosed = false;  // its connection went before the answer
};

class CInquiryManager : public XThread {
public:
    static constexpr int SWEEP_INTERVAL_MS = 10;
    // How often the sweep lets the result map drop expired WebSocket results.
    static constexpr DWORD EXPIRY_PERIOD_MS = 1000;
    // The time-out of a poll that asked for none (or for one below 1 s).
    static constexpr int DEFAULT_TIMEOUT_S = 30;

    // Where the sweep reads results and answers polls. Left empty, each part is the
    // print service's (its result map, its server's SendResponse and Disconnect).
    struct Targets {
        CRequestResultMap* results = nullptr;
        std::function<void(SOCKET, XHttpResponse&)> send;
        std::function<void(SOCKET)> close;
    };

    // Starts the inquiry thread.
    CInquiryManager();
    explicit CInquiryManager(Targets targets);
    // Stops the thread, then drops every pending poll without answering it.
    ~CInquiryManager() override;
    void SetTargets(Targets targets);
    // Ends the inquiry thread and waits for it; later sweeps never run. The owner
    // calls it before it takes down what the sweep uses.
    void Stop();
    CInquiryManager(const CInquiryManager&) = delete;
    CInquiryManager& operator=(const CInquiryManager&) = delete;

    // False when a poll for that response id is already pending (nothing stored).
    bool RegisterInquiry(SOCKET handle, const XStringA& logicalName, int requestId,
                         const XStringA& responseId, int timeoutSeconds);
    int GetCount();
    // A result changed: the polls that wait are looked at now rather than at the next
    // sweep. Cheap when no poll waits, so it may be called for every result.
    void ResultChanged();
    // A connection has closed: a poll on it can no longer be answered and waits no
    // more. Its job's result stays for the page's next poll. Cheap when no poll
    // waits, so it may be called for every connection that closes.
    void ConnectionClosed(SOCKET handle);
    // One sweep.
    int ThreadFunc() override;

protected:
    bool WaitForNextStep(DWORD milliseconds) override;

private:
    void Wake();

    // Sends the answer, closes the connection.
    void Answer(const Targets& targets, const CInquiry& poll, const XStringA& body);

    HANDLE m_hMutex = 0;
    std::unordered_map<std::string, CInquiry> m_map;
    Targets m_targets;        // under m_hMutex
    DWORD m_lastExpiry = 0;   // inquiry thread only
    bool m_sweeping = false;  // under m_hMutex: a sweep walks m_map

    std::atomic<int> m_waitingPolls{0};  // the size of m_map, read without m_hMutex
    DWORD m_nextWaitMs = SWEEP_INTERVAL_MS;  // inquiry thread only
    std::mutex m_wakeLock;
    std::condition_variable_any m_wakeChanged;
    bool m_wakePending = false;  // under m_wakeLock
};
