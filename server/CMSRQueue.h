#pragma once
// Card reads that web pages asked for on a mobile printer's card reader. The queue's
// thread serves them one at a time, oldest first: it opens the printer's port for the
// reader (device 8), sets up the reader's parser, waits for a card until the
// request's time-out (which counts the time spent waiting in the queue), and answers
// once: {"Result":"success",...tracks}, {"Result":"timeout"} or {"Result":"error"}.
// An HTTP request is answered on its open connection, which is then closed; a
// WebSocket request gets one text frame. A connection that went away meanwhile is
// simply not found when the answer is sent.
//
// The queue holds at most kMaxPending requests; AddRequest refuses more. Track texts
// are wiped once the answer is sent and never written to the log.

#include <deque>
#include <functional>
#include <memory>

#include "foundation/XStringA.h"
#include "foundation/XThread.h"
#include "platform/Sockets.h"
#include "platform/WinTypes.h"

class XHttpResponse;

class CMSRQueue : public XThread {
public:
    static constexpr int kMaxPending = 32;
    // A page's time-out is bounded to an hour (a negative one counts as 0).
    static constexpr int kMaxTimeoutSeconds = 3600;
    static constexpr int kPollMs = 100;

    // Where answers go; left empty, each is the print service's server.
    struct Targets {
        std::function<void(SOCKET, XHttpResponse&)> send;
        std::function<void(SOCKET)> close;
        std::function<void(SOCKET, const XStringA&)> sendText;
        // The logical printer's description; empty: the settings file's.
        std::function<XStringA(const XStringA&)> description;
    };

    // Starts the thread, which sleeps until a request comes.
    CMSRQueue();
    explicit CMSRQueue(Targets targets);
    // Stops the thread (a card wait ends at once) and drops pending requests unanswered.
    ~CMSRQueue() override;
    CMSRQueue(const CMSRQueue&) = delete;
    CMSRQueue& operator=(const CMSRQueue&) = delete;

    void SetTargets(Targets targets);
    void Stop();

    // True while a read for that reader waits (the one being served not counted).
    virtual bool ExistsRequest(const XStringA& logicalName);
    // False when the queue is full; otherwise the answer comes later on the handle.
    virtual bool AddRequest(SOCKET handle, const XStringA& logicalName, int timeoutSeconds, bool byWebSocket);
    // The router's check and add in one step: two reads for one reader that arrive at
    // once on different manage threads would both pass a separate ExistsRequest.
    enum class AddResult { Added, Duplicate, Full };
    AddResult AddRequestUnlessPending(SOCKET handle, const XStringA& logicalName, int timeoutSeconds, bool byWebSocket);
    int GetCount();

    int ThreadFunc() override;

    struct Request;

private:
    std::unique_ptr<Request> TakeOldest();
    AddResult Add(SOCKET handle, const XStringA& logicalName, int timeoutSeconds, bool byWebSocket, bool refuseDuplicate);
    bool OpenReader(Request& request);
    void Serve(Request& request);
    void SendReply(const Request& request, const XStringA& body);

    std::mutex m_lock;
    std::deque<std::unique_ptr<Request>> m_pending;  // under m_lock
    Targets m_targets;                                // under m_lock
};
