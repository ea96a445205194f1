/*
 * Queues card-read requests that arrive from HTTP or WebSocket connections and serves them on the
 * queue's own thread, one at a time in arrival order. Add puts a request in m_pending and resumes
 * the thread. ThreadFunc takes the oldest request and runs Serve, which opens the reader, waits
 * for a card and hands one JSON answer to SendReply. m_pending and m_targets are shared with the
 * caller threads and are touched only under m_lock. Stop (quit, then join) must end the thread
 * before pending requests are cleared.
 */
#include "server/CMSRQueue.h"

#include "devices/ports/CPortFacade.h"
#include "devices/ports/CPortInterface.h"
#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "net/XHttpHeader.h"
#include "printing/jobs/CDeviceInfo.h"
#include "printing/msr/CKQTMSRParser.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

// The handle goes through std::uint64_t first, so it widens to long long without sign extension
// for the log lines.
long long HandleNumber(SOCKET handle) { return static_cast<long long>(static_cast<std::uint64_t>(handle)); }

// The tick is cut to 32 bits. TimedOut subtracts unsigned values, so the elapsed time stays right
// across a wrap: a start of 0xFFFFFF00 and a now of 0x100 give 0x200, which is 512 ms.
DWORD Now() { return static_cast<DWORD>(CPortInterface::Tick()); }

// A track as JSON string content (quotes, backslashes and control bytes escaped).
void AppendJsonString(XStringA& body, const XStringA& text)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    // The Writer adds the surrounding quotes and escapes the text. The explicit length means bytes
    // after an embedded NUL are kept and written escaped. Empty text becomes "".
    writer.String(text.GetLength() > 0 ? text.c_str() : "", static_cast<rapidjson::SizeType>(text.GetLength()));
    body.Append(buffer.GetString());
    // The buffer held the track too.
    char* p = const_cast<char*>(buffer.GetString());
    // The whole buffer is wiped, including the quotes and escape sequences.
    explicit_bzero(p, buffer.GetSize());
}

}  // namespace

// One waiting read. Its port and parser exist only while Serve handles it, so a queued request
// holds no reader.
struct CMSRQueue::Request {
    SOCKET handle{};
    XStringA logicalName;
    int timeout = 30;
    DWORD start = 0;
    bool byWebSocket = false;
    CPortFacade port;
    std::unique_ptr<CKQTMSRParser> parser;

    // start is set when the request is added, so time spent in the queue counts. With timeout 30
    // the limit is 30000 ms. With 0, any elapsed millisecond counts as timed out.
    bool TimedOut() const { return Now() - start > static_cast<DWORD>(timeout) * 1000u; }
};

// Empty targets make every answer and every description lookup fall back to the service and the
// settings.
CMSRQueue::CMSRQueue() : CMSRQueue(Targets{}) {}

CMSRQueue::CMSRQueue(Targets targets) : m_targets(std::move(targets))
{
    CTrackKeys::CheckAtStart();
    SetName("CMSRQueue");
    SetInterval(kPollMs);
    // The thread runs ThreadFunc and suspends itself whenever the queue is empty.
    Start();
}

CMSRQueue::~CMSRQueue()
{
    // Stop runs before m_lock is taken: ThreadFunc takes that lock, so joining while holding it
    // could block both sides.
    Stop();
    std::lock_guard<std::mutex> guard(m_lock);
    // Requests still here get no reply on their handles.
    m_pending.clear();
}

void CMSRQueue::Stop()
{
    // Quit signals the quit event that Serve waits on, so Join does not sit out the rest of a card
    // wait.
    Quit();
    Join();
}

void CMSRQueue::SetTargets(Targets targets)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_targets = std::move(targets);
}

bool CMSRQueue::ExistsRequest(const XStringA& logicalName)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& r : m_pending)
        if (r->logicalName == logicalName) return true;
    return false;
}

bool CMSRQueue::AddRequest(SOCKET handle, const XStringA& logicalName, int timeoutSeconds, bool byWebSocket)
{
    // Duplicates are accepted here; only a full queue makes this return false.
    return Add(handle, logicalName, timeoutSeconds, byWebSocket, false) == AddResult::Added;
}

CMSRQueue::AddResult CMSRQueue::AddRequestUnlessPending(SOCKET handle, const XStringA& logicalName, int timeoutSeconds,
                                                        bool byWebSocket)
{
    return Add(handle, logicalName, timeoutSeconds, byWebSocket, true);
}

CMSRQueue::AddResult CMSRQueue::Add(SOCKET handle, const XStringA& logicalName, int timeoutSeconds, bool byWebSocket,
                                    bool refuseDuplicate)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The duplicate check, the size check and the insert all happen under one lock, so two
        // concurrent adds for one reader cannot both pass.
        if (refuseDuplicate)
            for (const auto& r : m_pending)
                if (r->logicalName == logicalName) return AddResult::Duplicate;
        if (static_cast<int>(m_pending.size()) >= kMaxPending) {
            TraceError("CMSRQueue::AddRequest", __LINE__, "handle : %d, %@: %d card reads wait already; refused",
                       HandleNumber(handle), logicalName, kMaxPending);
            return AddResult::Full;
        }
        auto r = std::make_unique<Request>();
        r->handle = handle;
        r->logicalName = logicalName;
        // Clamped into 0..kMaxTimeoutSeconds: -5 becomes 0, 7200 becomes 3600, 45 stays 45.
        r->timeout = timeoutSeconds < 0 ? 0 : (timeoutSeconds > kMaxTimeoutSeconds ? kMaxTimeoutSeconds : timeoutSeconds);
        r->start = Now();
        r->byWebSocket = byWebSocket;
        TraceInfo("CMSRQueue::AddRequest", __LINE__, "handle : %d, logicalName : %@, timeout : %d",
                  HandleNumber(handle), logicalName, r->timeout);
        m_pending.push_back(std::move(r));
    }
    // Called after the lock is released; it pairs with the Suspend at the end of ThreadFunc.
    Resume();
    return AddResult::Added;
}

int CMSRQueue::GetCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_pending.size());
}

std::unique_ptr<CMSRQueue::Request> CMSRQueue::TakeOldest()
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns nullptr when the queue emptied between the caller's check and this call.
    if (m_pending.empty()) return nullptr;
    std::unique_ptr<Request> r = std::move(m_pending.front());
    m_pending.pop_front();
    return r;
}

int CMSRQueue::ThreadFunc()
{
    for (;;) {
        if (IsQuit()) return 0;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_pending.empty()) break;
        }
        std::unique_ptr<Request> request = TakeOldest();
        if (!request) break;
        // Serve runs without m_lock, so adds and lookups go on during a card wait, while the
        // timeouts of queued requests keep running.
        Serve(*request);
    }
    // A request added after the check above resumes the thread again.
    Suspend();
    return 0;
}

bool CMSRQueue::OpenReader(Request& request)
{
    Targets targets;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A copy is taken under the lock, so a concurrent SetTargets cannot change the functions
        // during this call.
        targets = m_targets;
    }
    const XStringA description =
        targets.description ? targets.description(request.logicalName) : GetSDKConfig().GetDevice(request.logicalName);
    std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse(description));
    // A description that does not parse ends in the error reply.
    if (!info) return false;
    if (!request.port.OpenPort(info->GetPortName(), info->m_nPortType, CKQTMSRParser::kDeviceId, 0, true, false))
        return false;
    request.parser = std::make_unique<CKQTMSRParser>();
    // On a failed Init the parser is released before the port closes, the same order Serve uses at
    // its end.
    if (!request.parser->Init(request.port)) {
        request.parser.reset();
        request.port.ClosePort(CKQTMSRParser::kDeviceId);
        return false;
    }
    return true;
}

void CMSRQueue::Serve(Request& request)
{
    if (!OpenReader(request)) {
        TraceError("CMSRQueue::ThreadFunc", __LINE__, "handle : %d, %@: the card reader cannot be set up",
                   HandleNumber(request.handle), request.logicalName);
        SendReply(request, "{\"Result\":\"error\"}");
        return;
    }
    // Checked before the first wait: a request that outlived its timeout in the queue gets the
    // timeout reply without waiting for a card.
    bool timedOut = request.TimedOut();
    bool stopped = false;
    while (!timedOut && !request.parser->HasAnyData()) {
        // The quit event ends the wait at once on shutdown.
        if (WaitForSingleObject(GetQuitEvent(), kPollMs) == WAIT_OBJECT_0 || IsQuit()) {
            stopped = true;
            break;
        }
        timedOut = request.TimedOut();
    }
    XStringA body;
    if (!timedOut && !stopped) {
        XStringA track1 = request.parser->TakeTrack(1);
        XStringA track2 = request.parser->TakeTrack(2);
        XStringA track3 = request.parser->TakeTrack(3);
        body = "{\"Result\":\"success\",\"Track1\":";
        AppendJsonString(body, track1);
        body.Append(",\"Track2\":");
        AppendJsonString(body, track2);
        body.Append(",\"Track3\":");
        AppendJsonString(body, track3);
        body.Append("}");
    }
    // The receiver leaves the port before the port is let go.
    request.parser.reset();
    request.port.ClosePort(CKQTMSRParser::kDeviceId);
    // On shutdown the request ends with no answer at all.
    if (stopped) return;
    TraceInfo("CMSRQueue::ThreadFunc", __LINE__, "handle : %d, %@: %s", HandleNumber(request.handle),
              request.logicalName, timedOut ? "timeout" : "card read");
    SendReply(request, timedOut ? XStringA("{\"Result\":\"timeout\"}") : body);
}

void CMSRQueue::SendReply(const Request& request, const XStringA& body)
{
    Targets targets;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        targets = m_targets;
    }
    // With neither a target function nor a service instance, the answer goes nowhere.
    CPelorinSDKService* service =
        XSingleton<CPelorinSDKService>::HasInstance() ? XSingleton<CPelorinSDKService>::GetInstance() : nullptr;
    // A WebSocket answer is one text frame, and the connection stays open.
    if (request.byWebSocket) {
        if (targets.sendText)
            targets.sendText(request.handle, body);
        else if (service)
            service->GetServer().SendWebSocketAnswer(body, request.handle);
        return;
    }
    XHttpResponse response;
    response.SetStatus(200);
    response.AppendBody(body);
    if (targets.send)
        targets.send(request.handle, response);
    else if (service)
        service->GetServer().SendResponse(request.handle, response);
    // An HTTP connection is always closed after its single reply.
    if (targets.close)
        targets.close(request.handle);
    else if (service)
        service->GetServer().Disconnect(request.handle, false);
}
