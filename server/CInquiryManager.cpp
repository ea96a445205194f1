#include "server/CInquiryManager.h"

#include <chrono>
#include <vector>

#include "foundation/Trace.h"
#include "foundation/XAutoLock.h"
#include "foundation/XSingleton.h"
#include "net/XHttpHeader.h"
#include "platform/Sync.h"
#include "printing/jobs/JobResponse.h"
#include "server/CDeviceManager.h"
#include "server/CPelorinSDKService.h"
#include "server/CRequestResultMap.h"

namespace {

std::string Key(const XStringA& responseId) { return std::string(responseId.c_str() ? responseId.c_str() : ""); }

long long HandleNumber(SOCKET handle) { return static_cast<long long>(static_cast<std::uint64_t>(handle)); }

// Milliseconds a poll may wait; kept below the wrap of the tick count.
DWORD TimeoutMs(int seconds)
{
    const long long ms = static_cast<long long>(seconds) * 1000;
    return ms > 0x7FFFFFFFLL ? 0x7FFFFFFFu : static_cast<DWORD>(ms);
}

}  // namespace

CInquiryManager::CInquiryManager() : CInquiryManager(Targets{}) {}

CInquiryManager::CInquiryManager(Targets targets) : m_targets(std::move(targets))
{
    m_hMutex = CreateMutexA();
    m_lastExpiry = CRequestResultMap::Now();
    SetName("CInquiryManager");
    SetInterval(SWEEP_INTERVAL_MS);
    Start();
}

CInquiryManager::~CInquiryManager()
{
    Stop();
    {
        XAutoLock lock(m_hMutex);
        // Dropped without an answer: the process is ending.
        m_map.clear();
    }
    CloseHandle(m_hMutex);
}

void CInquiryManager::Stop()
{
    // No lock held: the sweep takes the inquiry mutex.
    Quit();
    Join();
}

void CInquiryManager::SetTargets(Targets targets)
{
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) {
        TraceError("CInquiryManager::SetTargets", __LINE__, "lock wait timed out");
        return;
    }
    m_targets = std::move(targets);
    Wake();
}

bool CInquiryManager::RegisterInquiry(SOCKET handle, const XStringA& logicalName, int requestId,
                                      const XStringA& responseId, int timeoutSeconds)
{
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) {
        TraceError("CInquiryManager::RegisterInquiry", __LINE__, "lock wait timed out");
        return false;
    }
    const std::string key = Key(responseId);
    if (m_map.count(key)) return false;
    TraceInfo("CInquiryManager::RegisterInquiry", __LINE__,
              "handle : %d, logicalName : %@, requestId : %d, responseId : %@, timeout : %d", HandleNumber(handle),
              logicalName, requestId, responseId, timeoutSeconds);
    CInquiry& poll = m_map[key];
    poll.m_handle = handle;
    poll.m_strLogicalName = logicalName;
    poll.m_nRequestID = requestId;
    poll.m_strResponseID = responseId;
    poll.m_dwRegistered = CRequestResultMap::Now();
    poll.m_nTimeout = timeoutSeconds;
    m_waitingPolls = static_cast<int>(m_map.size());
    // Its job may have ended already: the sweep answers it now, not in a second.
    Wake();
    return true;
}

void CInquiryManager::ResultChanged()
{
    if (m_waitingPolls.load() > 0) Wake();
}

void CInquiryManager::ConnectionClosed(SOCKET handle)
{
    if (m_waitingPolls.load() == 0) return;
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) {
        TraceError("CInquiryManager::ConnectionClosed", __LINE__, "lock wait timed out, handle : %d", HandleNumber(handle));
        return;
    }
    bool closed = false;
    for (auto& entry : m_map) {
        CInquiry& poll = entry.second;
        if (poll.m_handle != handle || poll.m_bClosed) continue;
        poll.m_bClosed = true;
        closed = true;
        TraceInfo("CInquiryManager::ConnectionClosed", __LINE__,
                  "handle : %d, logicalName : %@, responseId : %@, closed before its answer", HandleNumber(handle),
                  poll.m_strLogicalName, poll.m_strResponseID);
    }
    // A close made by the sweep's own answer comes back here while the sweep walks
    // the map: the sweep drops the marked polls itself.
    if (!closed || m_sweeping) return;
    std::erase_if(m_map, [](const auto& entry) { return entry.second.m_bClosed; });
    m_waitingPolls = static_cast<int>(m_map.size());
}

void CInquiryManager::Wake()
{
    std::lock_guard<std::mutex> guard(m_wakeLock);
    m_wakePending = true;
    m_wakeChanged.notify_one();
}

bool CInquiryManager::WaitForNextStep(DWORD)
{
    std::stop_token stop = XThread::CurrentStopToken();
    std::unique_lock<std::mutex> guard(m_wakeLock);
    m_wakeChanged.wait_for(guard, stop, std::chrono::milliseconds(m_nextWaitMs), [this] { return m_wakePending; });
    m_wakePending = false;
    return stop.stop_requested() || IsQuit();
}

int CInquiryManager::GetCount()
{
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) return 0;
    return static_cast<int>(m_map.size());
}

void CInquiryManager::Answer(const Targets& targets, const CInquiry& poll, const XStringA& body)
{
    XHttpResponse response;
    response.SetStatus(200);
    // Up to the first zero byte; an empty body gives a response without one.
    if (!body.IsEmpty()) response.AppendBody(body);
    TraceInfo("CInquiryManager::ThreadFunc", __LINE__, "handle : %d, logicalName : %@, timeout : %d, %@",
              HandleNumber(poll.m_handle), poll.m_strLogicalName, poll.m_nTimeout, body);
    if (targets.send) targets.send(poll.m_handle, response);
    if (targets.close) targets.close(poll.m_handle);
}

int CInquiryManager::ThreadFunc()
{
    m_nextWaitMs = SWEEP_INTERVAL_MS;
    CRequestResultMap* expiring = nullptr;
    {
        // Held across all sends: a poll registered meanwhile waits for this sweep.
        XAutoLock lock(m_hMutex);
        if (!lock.IsLocked()) return 0;

        Targets targets = m_targets;
        if ((!targets.results || !targets.send || !targets.close) && XSingleton<CPelorinSDKService>::HasInstance()) {
            CPelorinSDKService* service = XSingleton<CPelorinSDKService>::GetInstance();
            if (!targets.results) targets.results = &service->GetRequestResultMap();
            if (!targets.send)
                targets.send = [service](SOCKET h, XHttpResponse& r) { service->GetServer().SendResponse(h, r); };
            if (!targets.close) targets.close = [service](SOCKET h) { service->GetServer().Disconnect(h, false); };
        }
        if (!targets.results) {
            // Nothing to answer through; SetTargets wakes the thread.
            m_nextWaitMs = EXPIRY_PERIOD_MS;
            return 0;
        }

        const DWORD now = CRequestResultMap::Now();
        if (now - m_lastExpiry >= EXPIRY_PERIOD_MS) {
            m_lastExpiry = now;
            expiring = targets.results;
        }

        // Each answer closes its connection, which reports back through
        // ConnectionClosed while the walk goes on: a poll is taken out of the map
        // before it is answered, and polls marked meanwhile are dropped here.
        m_sweeping = true;
        for (auto it = m_map.begin(); it != m_map.end();) {
            if (it->second.m_bClosed) {
                it = m_map.erase(it);
                continue;
            }
            XStringA body;
            const int state = targets.results->GetResult(it->second.m_strResponseID, body);
            if (CRequestResultMap::IsFinalState(state)) {
                const CInquiry poll = std::move(it->second);
                it = m_map.erase(it);
                // A record that vanished meanwhile (5) is answered with an empty body.
                Answer(targets, poll, body);
                targets.results->Remove(poll.m_strResponseID);
                continue;
            }
            const int timeout = it->second.m_nTimeout >= 1 ? it->second.m_nTimeout : DEFAULT_TIMEOUT_S;
            if (now - it->second.m_dwRegistered >= TimeoutMs(timeout)) {
                const CInquiry poll = std::move(it->second);
                it = m_map.erase(it);
                // Every poll is answered. The record stays: the job may still finish
                // and another poll collect it.
                Answer(targets, poll,
                       CDeviceManager::MakeResponseBody(XStringA(), RESULT_TIMEOUT, poll.m_nRequestID,
                                                        poll.m_strResponseID));
                continue;
            }
            ++it;
        }
        // Polls already passed when a later answer closed their connection.
        std::erase_if(m_map, [](const auto& entry) { return entry.second.m_bClosed; });
        m_sweeping = false;
        m_waitingPolls = static_cast<int>(m_map.size());
        // A waiting poll is looked at every interval (its result may change without a
        // word to us); else only the expiry of WebSocket results is due.
        const DWORD sinceExpiry = CRequestResultMap::Now() - m_lastExpiry;
        m_nextWaitMs = !m_map.empty() ? static_cast<DWORD>(GetInterval())
                       : sinceExpiry >= EXPIRY_PERIOD_MS ? 1
                                                         : EXPIRY_PERIOD_MS - sinceExpiry;
    }
    // Outside the inquiry mutex; the result map takes only its own.
    if (expiring) expiring->RemoveExpired(CRequestResultMap::Now());
    return 0;
}
