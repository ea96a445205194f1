#pragma once
// One parsed print request (a job): the logical printer it was sent to, the caller's
// request id, a fresh response id, which API set its calls belong to and the ordered
// calls. Built by the device manager on a network thread, then owned by the printer's
// queue until the worker has stored its result and deletes it.

#include <memory>
#include <vector>

#include "foundation/XStringA.h"
#include "platform/Sockets.h"
#include "printing/jobs/CPrintFunc.h"

class CKQTJson;

// "mode" value whose "data" is hexadecimal text.
constexpr int WEBDATAMODE_HEX = 2;
// "mode" value the device manager refuses (result 7).
constexpr int WEBDATAMODE_JSON = 3;

class CPelorinData {
public:
    // Longest excerpt of a request that goes into a (debug) log line.
    static constexpr int LOG_EXCERPT_MAX = 256;
    // Request text for a log line: at most LOG_EXCERPT_MAX bytes, control bytes
    // masked, so a request can neither flood the log nor forge lines in it.
    static XStringA LogExcerpt(const char* p, int n);
    static XStringA LogExcerpt(const XStringA& text) { return LogExcerpt(text.GetBuffer(), text.GetLength()); }
    // The error line for request text that is not JSON: its length only; the
    // excerpt goes to a debug line.
    static void LogInvalidJson(const char* function, int line, const XStringA& text);

    CPelorinData() = default;
    virtual ~CPelorinData();
    CPelorinData(const CPelorinData&) = delete;
    CPelorinData& operator=(const CPelorinData&) = delete;

    // A new job owned by the caller, or null when the text is not valid JSON.
    // webSocket is the connection the request came on, NO_SOCKET for HTTP.
    static CPelorinData* Create(const XStringA& logicalName, const XStringA& requestText,
                                SOCKET webSocket = SOCKET{0});
    static bool Parse(CPelorinData* job, const XStringA& requestText, const XStringA& logicalName,
                      SOCKET webSocket);

    XStringA GetLogicalName() const { return m_strLogicalName; }
    int GetRequestID() const { return m_nRequestId; }
    XStringA GetResponseID() const { return m_strResponseId; }
    int GetDataMode() const { return m_dataMode; }
    bool IsOldVersion() const { return m_bOldVersion; }
    int GetFuncCount() const { return static_cast<int>(m_funcs.size()); }
    // Call record i, or null for a bad index.
    CPrintFunc* GetFunc(int i) const;
    SOCKET GetWebSocketHandle() const { return m_hWebSocket; }
    bool IsWebSocket() const { return m_hWebSocket != SOCKET{0}; }
    XStringA GetReadStatus() const { return m_strReadStatus; }
    // Length in bytes of the request text the job was parsed from (what the job holds
    // grows with it); 0 for a job built directly.
    int GetRequestSize() const { return m_nRequestSize; }
    void SetReadStatus(const XStringA& text) { m_strReadStatus = text; }

    // Appends a call record owned by the job (also used to build jobs directly).
    CPrintFunc* AddFunc();

private:
    void ReadRawData(CKQTJson& json);
    void ReadFunctions(CKQTJson& json);

    XStringA m_strLogicalName;
    int m_dataMode = -1;
    bool m_bOldVersion = false;
    int m_nRequestId = 0;  // 0 when the request has no integer "id"
    XStringA m_strResponseId;
    XStringA m_strReadStatus;
    std::vector<std::unique_ptr<CPrintFunc>> m_funcs;
    SOCKET m_hWebSocket{0};
    int m_nRequestSize = 0;
};
