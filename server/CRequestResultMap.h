#pragma once
// The outcome of every accepted print job, keyed by its response id, until a status
// poll collects it. Every operation holds the map's mutex for one lookup and copy; a
// lock wait that runs out fails the operation (see each one for its failure value).

#include <unordered_map>
#include <string>

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class CRequestResult {
public:
    XStringA m_strLogicalName;
    int m_nRequestID = 0;
    XStringA m_strResponseID;
    int m_nState = 0;
    XStringA m_strBody;
    // A WebSocket job got its reply on the socket; no poll will ever collect its record.
    bool m_bWebSocket = false;
    DWORD m_dwUpdated = 0;  // CRequestResultMap::Now() at the last Add or SetResult
};

class CRequestResultMap {
public:
    CRequestResultMap();
    virtual ~CRequestResultMap();
    CRequestResultMap(const CRequestResultMap&) = delete;
    CRequestResultMap& operator=(const CRequestResultMap&) = delete;

    // A new record at state 0 with an empty body; an existing record stays as it is.
    // False only when the lock could not be taken.
    bool Add(const XStringA& logicalName, int requestId, const XStringA& responseId, bool webSocket = false);
    // True when a record exists. A lock wait that runs out answers true, so a new
    // response id is never handed out on a guess.
    bool Exists(const XStringA& responseId);
    // False (nothing changed) when no record exists or the lock could not be taken.
    bool SetResult(const XStringA& responseId, int state, const XStringA& body);
    // The record's state, its body copied to out; 5 ("not found match device") with
    // out untouched when there is no record. A lock wait that runs out gives 1
    // ("progress"), which keeps a poll waiting instead of answering it wrongly.
    int GetResult(const XStringA& responseId, XStringA& out);
    void Remove(const XStringA& responseId);
    void RemoveAll();
    int GetCount();
    // Drops the finished records of WebSocket jobs last changed at least maxAgeMs
    // before now, so that they do not pile up for the process's lifetime. Returns
    // how many were dropped. Records of HTTP jobs wait for their poll.
    int RemoveExpired(DWORD now, DWORD maxAgeMs = kWebSocketResultLifetimeMs);
    // Milliseconds of a monotonic clock, wrapping like a tick count.
    static DWORD Now();

    static constexpr DWORD kWebSocketResultLifetimeMs = 10 * 60 * 1000;

    // States that answer a status poll: 2, 3, 5-8 and 10-21.
    static bool IsFinalState(int state);

private:
    HANDLE m_mutex;
    std::unordered_map<std::string, CRequestResult> m_map;
};
