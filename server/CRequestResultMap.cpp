/*
 * Keeps job results in a map guarded by a mutex handle. Each public operation takes the lock
 * through XAutoLock and returns its own fallback value when it cannot get the lock. Each record
 * carries the time of its last change from Now, which RemoveExpired uses to age out finished
 * WebSocket records.
 */
#include "server/CRequestResultMap.h"

#include <chrono>

#include "foundation/XAutoLock.h"
#include "platform/Sync.h"

namespace {
// Records are keyed by the id's text, so two XStringA values with the same characters find the
// same record.
std::string Key(const XStringA& responseId) { return std::string(responseId.c_str()); }
}  // namespace

CRequestResultMap::CRequestResultMap() : m_mutex(CreateMutexA()) {}

CRequestResultMap::~CRequestResultMap() {
    RemoveAll();
    CloseHandle(m_mutex);
}

bool CRequestResultMap::Add(const XStringA& logicalName, int requestId, const XStringA& responseId, bool webSocket) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return false;
    // try_emplace inserts only for a new key, so a repeated Add with the same id keeps the stored
    // state and body.
    auto [it, inserted] = m_map.try_emplace(Key(responseId));
    if (inserted) {
        it->second.m_strLogicalName = logicalName;
        it->second.m_nRequestID = requestId;
        it->second.m_strResponseID = responseId;
        it->second.m_bWebSocket = webSocket;
        it->second.m_dwUpdated = Now();
    }
    return true;
}

bool CRequestResultMap::Exists(const XStringA& responseId) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return true;
    return m_map.find(Key(responseId)) != m_map.end();
}

bool CRequestResultMap::SetResult(const XStringA& responseId, int state, const XStringA& body) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return false;
    auto it = m_map.find(Key(responseId));
    if (it == m_map.end()) return false;
    it->second.m_nState = state;
    it->second.m_strBody = body;
    it->second.m_dwUpdated = Now();
    return true;
}

int CRequestResultMap::GetResult(const XStringA& responseId, XStringA& out) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return 1;
    auto it = m_map.find(Key(responseId));
    if (it == m_map.end()) return 5;
    out = it->second.m_strBody;
    return it->second.m_nState;
}

void CRequestResultMap::Remove(const XStringA& responseId) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return;
    m_map.erase(Key(responseId));
}

void CRequestResultMap::RemoveAll() {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return;
    m_map.clear();
}

int CRequestResultMap::GetCount() {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return 0;
    return static_cast<int>(m_map.size());
}

bool CRequestResultMap::IsFinalState(int state) {
    if (state < 0 || state > 21) return false;
    // 0, 1, 4 and 9 are the waiting states. For example, 3 is final and 9 is not, and -1 or 22
    // count as not final.
    return state != 0 && state != 1 && state != 4 && state != 9;
}

int CRequestResultMap::RemoveExpired(DWORD now, DWORD maxAgeMs) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return 0;
    int removed = 0;
    for (auto it = m_map.begin(); it != m_map.end();) {
        const CRequestResult& r = it->second;
        // Unsigned difference: correct across a wrap of the tick count.
        if (r.m_bWebSocket && IsFinalState(r.m_nState) && static_cast<DWORD>(now - r.m_dwUpdated) >= maxAgeMs) {
            it = m_map.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

DWORD CRequestResultMap::Now() {
    using namespace std::chrono;
    // Cast to 32 bits, so the value wraps about every 49.7 days; only the difference between two
    // calls carries meaning.
    return static_cast<DWORD>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
