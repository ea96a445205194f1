#include "server/CPelorinDualServer.h"

#include "printing/jobs/CPelorinData.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>
#include <chrono>
#include <thread>

#include "foundation/CFileHelper.h"
#include "foundation/CKQTJson.h"
#include "foundation/CKQTTokenizer.h"
#include "foundation/IniFile.h"
#include "foundation/ModuleDir.h"
#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "net/CNetHelper.h"
#include "net/XHttpClient.h"
#include "net/XOpenSSL.h"
#include "net/XOpenSSLServer.h"
#include "platform/Elevation.h"
#include "platform/MessageBox.h"
#include "platform/ModulePath.h"
#include "printing/jobs/JobResponse.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"

namespace {

const char* const kRootSegments[] = {"PelorinSDK", "VorelServer", "VorelBrowser", "tamrik"};
const char* const kCaption = "Pelorin SDK";
const char* const kHomePageLink = "https://www.quentar.example/";
constexpr int kThruPassSleepMs = 100;

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::uint64_t Id(SOCKET handle) { return SocketId(handle); }

bool IsRootSegment(const XStringA& segment)
{
    for (const char* root : kRootSegments)
        if (segment == root) return true;
    return false;
}

// Splits a path at its root segment: false when there is no first segment or it is
// not a root segment; rest is the unchanged text after the slash ending the root.
bool SplitRoot(const XStringA& path, XStringA& root, XStringA& rest)
{
    rest.Empty();
    CKQTTokenizer tokens(path, "/");
    if (!tokens.NextToken(root) || !IsRootSegment(root)) return false;
    tokens.GetRemainder(rest);
    return true;
}

// "pos", "label", ... of a printer-list request; anything else lists label printers.
int PrinterTypeOfListWord(const XStringA& word)
{
    if (word == "pos") return 2;
    if (word == "label") return 1;
    if (word == "mobile") return 3;
    if (word == "mobileLabel") return 7;
    if (word == "kiosk") return 6;
    if (word == "all") return -1;
    return 1;
}

// A reply whose status the network library has no fixed text for.
class StatusResponse : public XHttpResponse {
public:
    void SetStatusWithText(int code, const char* text)
    {
        SetStatus(code);
        m_statusLine.Format("HTTP/1.1 %d %s", code, text);
    }
};

CPelorinSDKService& Service() { return *XSingleton<CPelorinSDKService>::GetInstance(); }

bool IsRegularFile(const XStringA& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The "Timeout" of a status poll or a card read: 30 s when missing or not a number.
int TimeoutOf(CKQTJson& json)
{
    int timeout = 30;
    if (json.HasKey("Timeout") && !json.GetInt("Timeout", &timeout)) timeout = 30;
    return timeout;
}

// A web page's card read, over HTTP or a WebSocket: RESULT_READY when the queue took
// it (the reply comes later), else the result of the refusal to answer now.
int RequestMSRData(SOCKET handle, const XStringA& name, const XStringA& text, bool webSocket, const char* function)
{
    CPelorinSDKService& service = Service();
    if (service.GetDeviceManager().GetPrinterType(name) != 3) return RESULT_NOT_SUPPORTED_MSR;
    CMSRQueue& queue = service.GetMSRQueue();
    if (queue.ExistsRequest(name)) return RESULT_DUPLICATED;
    CKQTJson json;
    if (!json.Parse(text.c_str())) {
        CPelorinData::LogInvalidJson(function, __LINE__, text);
        return RESULT_INVALID_JSON_DATA;
    }
    // A read the queue does not take is answered now: a deferred reply that nobody
    // sends would leave the page waiting for nothing.
    switch (queue.AddRequestUnlessPending(handle, name, TimeoutOf(json), webSocket)) {
    case CMSRQueue::AddResult::Added: return RESULT_READY;
    case CMSRQueue::AddResult::Duplicate: return RESULT_DUPLICATED;
    case CMSRQueue::AddResult::Full: break;
    }
    return RESULT_ERROR;
}

}  // namespace

CPelorinDualServer::CPelorinDualServer()
{
    XHttpResponse::ServerName = "Pelorin SDK/2.0";
    XHttpResponse::AllowAllOrigins = true;
}

CPelorinDualServer::~CPelorinDualServer()
{
    StopServer();
    StopAssemblySweep();
}

bool CPelorinDualServer::Accepted(SOCKET handle)
{
    if (!TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_INFO)) return true;
    XStringA address = CNetHelper::GetPeerAddress(handle);
    const int colon = address.Find(":");
    if (colon >= 0) address = address.Left(colon);
    TraceInfo("CPelorinDualServer::Accepted", __LINE__, "handle : %d, remote address address:%s", Id(handle),
              address.c_str());
    return true;
}

void CPelorinDualServer::Disconnected(SOCKET handle)
{
    DropWebSocketState(handle);
    DropPendingRequest(handle);
    // A page whose poll connection dropped polls again: its poll waits no more, and
    // the job's result is kept for the next one.
    if (XSingleton<CPelorinSDKService>::HasInstance()) Service().GetInquiryManager().ConnectionClosed(handle);
}

XSession* CPelorinDualServer::CreateSession(SOCKET socket)
{
    auto* session = new XWebSocketSession;
    // A failed TLS handshake closes the connection.
    session->GetSSL().FallbackMode = 2;
    if (!session->Attach(socket, this, TlsMode.load())) {
        delete session;
        return nullptr;
    }
    session->SetReceiveCallback(&XServer::ReceiveCallback);
    return session;
}

// ---- receiving -----------------------------------------------------------------------

void CPelorinDualServer::ReceiveCompleted(SOCKET handle, const unsigned char* data, int length)
{
    TraceInfo("CPelorinDualServer::ReceiveCompleted", __LINE__, "Start ");
    std::shared_ptr<XSession> session = GetSession(handle);
    if (!session) {
        DropPendingRequest(handle);
        Disconnect(handle, true);
        return;
    }
    auto* wsSession = dynamic_cast<XWebSocketSession*>(session.get());
    if (wsSession && wsSession->IsWebSocket()) {
        ReceiveFrames(handle, data, length);
        return;
    }
    ReceiveHttp(handle, wsSession, data, length);
}

// One batch of an HTTP connection. The request is assembled across batches: this
// batch goes on from where the last one stopped, and a request that is not whole yet
// waits for the connection's next batch; nothing here waits for bytes, so the other
// connections of this manage thread are served meanwhile. The deadline sweep closes a
// connection whose request stops arriving.
void CPelorinDualServer::ReceiveHttp(SOCKET handle, XWebSocketSession* wsSession, const unsigned char* data, int length)
{
    bool isNew = false;
    std::shared_ptr<PendingRequest> pending = TakePendingRequest(handle, isNew);
    if (!pending) return;  // out of time: its bytes go with the connection
    if (isNew && length <= 0) return;  // nothing to assemble, nothing listed
    if (isNew && TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_DEBUG))
        TraceDebug("CPelorinDualServer::ReceiveCompleted", __LINE__, "data : %@",
                   CPelorinData::LogExcerpt(reinterpret_cast<const char*>(data), length));

    XHttpRequest& request = pending->request;
    const bool complete = request.Append(reinterpret_cast<const char*>(data), length);
    if (complete) {
        DropPendingRequest(handle);
        RouteRequest(handle, wsSession, request);
        return;
    }

    // HEAD and TRACE are never completed by the parser; they are left to run out the
    // deadline like any request that does not arrive whole.
    const XStringA block = request.GetHeaderBlock();
    const bool neverCompletes = block.StartsWith("HEAD") || block.StartsWith("TRACE");
    const XHttpRequest::Refusal refusal = request.GetRefusal();
    if (request.GetParseState() == XHttpHeader::STATE_HEADER && refusal != XHttpRequest::REFUSED_NONE &&
        !(neverCompletes && refusal == XHttpRequest::REFUSED_INVALID)) {
        DropPendingRequest(handle);
        StatusResponse response;
        response.AddHeader("Content-Type", "text/html");
        if (refusal == XHttpRequest::REFUSED_BODY_TOO_LARGE)
            response.SetStatusWithText(413, "Payload Too Large");
        else
            response.SetStatus(400);
        SendResponse(handle, response);
        Disconnect(handle, false);
        return;
    }
    // What such a request may make us hold is bounded like any header block.
    if (neverCompletes && request.GetReceivedLength() > XHttpRequest::kMaxHeaderBlock) {
        DropPendingRequest(handle);
        TraceError("CPelorinDualServer::ReceiveCompleted", __LINE__, "Invalid Request. Content-Length : %d, readBytes : %d",
                   request.GetContentLength(), request.GetReceivedLength());
        Disconnect(handle, true);
        return;
    }
    // A client that waits before it sends the body is told to go on once the header
    // is accepted (a body that is too large got its 413 above instead).
    if (request.GetParseState() == XHttpHeader::STATE_BODY && !pending->continueSent && request.ExpectsContinue()) {
        pending->continueSent = true;
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        const int total = static_cast<int>(sizeof kContinue - 1);
        const int sent = Send(handle, reinterpret_cast<const unsigned char*>(kContinue), total);
        if (sent != total) {
            TraceError("CPelorinDualServer::ReceiveCompleted", __LINE__, "handle : %d, Send error %d/%d", Id(handle), sent,
                       total);
            DropPendingRequest(handle);
            Disconnect(handle, true);
            return;
        }
    }
    ReleasePendingRequest(handle, pending, length > 0, isNew);
}

void CPelorinDualServer::RouteRequest(SOCKET handle, XWebSocketSession* wsSession, XHttpRequest& request)
{
    // The raw checks look at the header block as it was received.
    const XStringA raw = request.GetHeaderBlock();
    if (raw.StartsWith("GET") && (raw.Find("Upgrade: websocket") >= 0 || request.HasWebSocketKey())) {
        if (!request.HasWebSocketKey() || !wsSession) {
            XHttpResponse response;
            response.AddHeader("Content-Type", "text/html");
            response.SetStatus(400);
            SendResponse(handle, response);
            Disconnect(handle, false);
            return;
        }
        XWebSocketResponse response;
        response.MakeHandshake(request);
        if (!SendResponse(handle, response)) {
            Disconnect(handle, true);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_wsLock);
            m_wsStates[Id(handle)] = std::make_shared<WebSocketState>();
        }
        wsSession->SetUrl(request.GetPath());
        wsSession->SetWebSocket(true);
        TraceDebug("CPelorinDualServer::ReceiveCompleted", __LINE__, "handle : %d, WebSocket Handshake OK", Id(handle));
        WebSocketConnectionEstablished(handle, request);
        return;
    }

    if (raw.StartsWith("OPTIONS")) {
        XHttpResponse response;
        response.SetStatus(204);
        response.AddHeader("Access-Control-Allow-Methods", "POST,GET,OPTIONS");
        response.AddHeader("Access-Control-Allow-Private-Network", "true");
        // Pages post JSON: a fetch with that Content-Type is preflighted, and the
        // browser sends it only when the header is allowed.
        response.AddHeader("Access-Control-Allow-Headers", "Content-Type");
        Disconnect(handle, !SendResponse(handle, response));
        return;
    }

    HttpRequestReceived(handle, request);
}

// ---- requests in assembly ------------------------------------------------------------

std::shared_ptr<CPelorinDualServer::PendingRequest> CPelorinDualServer::TakePendingRequest(SOCKET handle, bool& isNew)
{
    {
        std::lock_guard<std::mutex> lock(m_httpLock);
        auto it = m_pending.find(Id(handle));
        isNew = it == m_pending.end();
        if (!isNew) {
            if (it->second->expired) return nullptr;
            it->second->busy = true;
            return it->second;
        }
    }
    // Most requests come whole in their first batch: such a one is never listed, so
    // the manage threads do not meet on the list's lock for it. It is listed (and
    // watched by the deadline sweep) only when it waits for more bytes.
    auto pending = std::make_shared<PendingRequest>();
    pending->handle = handle;
    pending->busy = true;
    return pending;  // the time of its last byte is taken when it is listed
}

void CPelorinDualServer::ReleasePendingRequest(SOCKET handle, const std::shared_ptr<PendingRequest>& pending, bool received,
                                               bool isNew)
{
    {
        std::lock_guard<std::mutex> lock(m_httpLock);
        if (isNew) {
            // Only the connection's own manage thread lists its request.
            if (m_sweeperStop) return;
            pending->lastByte = std::chrono::steady_clock::now();
            m_pending[Id(handle)] = pending;
            m_pendingCount = m_pending.size();
            if (!m_sweeper.joinable()) m_sweeper = std::thread([this] { AssemblySweepLoop(); });
        } else {
            auto it = m_pending.find(Id(handle));
            if (it == m_pending.end() || it->second != pending) return;
        }
        pending->busy = false;
        if (received) pending->lastByte = std::chrono::steady_clock::now();
    }
    m_httpChanged.notify_all();
}

void CPelorinDualServer::DropPendingRequest(SOCKET handle)
{
    // Nothing listed: nothing to drop (a request is listed only by its connection's
    // manage thread, and a connection that goes meanwhile is left to the sweep).
    if (m_pendingCount.load() == 0) return;
    std::lock_guard<std::mutex> lock(m_httpLock);
    m_pending.erase(Id(handle));
    m_pendingCount = m_pending.size();
}

int CPelorinDualServer::GetPendingRequestCount()
{
    std::lock_guard<std::mutex> lock(m_httpLock);
    return static_cast<int>(m_pending.size());
}

void CPelorinDualServer::AssemblySweepLoop()
{
    std::unique_lock<std::mutex> lock(m_httpLock);
    while (!m_sweeperStop) {
        const auto now = std::chrono::steady_clock::now();
        std::vector<std::shared_ptr<PendingRequest>> due;
        bool waiting = false;
        auto next = now;
        for (auto& entry : m_pending) {
            PendingRequest& p = *entry.second;
            if (p.busy || p.expired) continue;
            const auto deadline = p.lastByte + std::chrono::milliseconds(ASSEMBLY_DEADLINE_MS);
            if (deadline <= now) {
                // From here on the connection's batches leave the request alone.
                p.expired = true;
                due.push_back(entry.second);
            } else if (!waiting || deadline < next) {
                next = deadline;
                waiting = true;
            }
        }
        if (!due.empty()) {
            lock.unlock();
            for (const std::shared_ptr<PendingRequest>& p : due) {
                std::shared_ptr<XSession> session = GetSession(p->handle);
                // A connection the server no longer has (stopped meanwhile) just goes.
                if (session && !session->IsClosed()) {
                    TraceError("CPelorinDualServer::ReceiveCompleted", __LINE__,
                               "Invalid Request. Content-Length : %d, readBytes : %d", p->request.GetContentLength(),
                               p->request.GetReceivedLength());
                    Disconnect(p->handle, true);
                }
                session.reset();
                // Normally the close has reported the connection gone and dropped the
                // request already; else that report drops it.
                if (!GetSession(p->handle)) DropPendingRequest(p->handle);
            }
            lock.lock();
            continue;
        }
        if (waiting)
            m_httpChanged.wait_until(lock, next);
        else
            m_httpChanged.wait(lock);
    }
}

void CPelorinDualServer::StopAssemblySweep()
{
    {
        std::lock_guard<std::mutex> lock(m_httpLock);
        m_sweeperStop = true;
    }
    m_httpChanged.notify_all();
    if (m_sweeper.joinable()) m_sweeper.join();
    std::lock_guard<std::mutex> lock(m_httpLock);
    m_pending.clear();
    m_pendingCount = 0;
}

// ---- HTTP ----------------------------------------------------------------------------

void CPelorinDualServer::HttpRequestReceived(SOCKET handle, XHttpRequest& request)
{
    XHttpResponse response;
    response.AddHeader("Content-Type", "text/html");

    int status = 500;
    if (m_bThruPassMode.load()) {
        ForwardRequest(request);
        status = 200;
    } else {
        const XStringA path = request.GetPath();
        XStringA root, rest;
        if (!SplitRoot(path, root, rest)) {
            TraceError("CPelorinDualServer::HttpRequestReceived", __LINE__, "handle : %d, invalid url:%@", Id(handle),
                       CPelorinData::LogExcerpt(path));
            status = 404;
        } else if (!rest.IsEmpty()) {
            const XStringA method = request.GetMethod();
            if (method == "GET") {
                status = ExecutGet(rest, handle, response);
            } else if (method == "POST") {
                status = ExecutPOST(rest, handle, request, response);
            } else {
                TraceError("CPelorinDualServer::HttpRequestReceived", __LINE__, "handle : %d, not support method : %@",
                           Id(handle), CPelorinData::LogExcerpt(method));
            }
        }
    }
    if (status == DEFERRED_STATUS) {
        // The connection waits for its answer on purpose: the idle rule must not close it.
        if (std::shared_ptr<XSession> session = GetSession(handle)) session->SetAwaitingReply(true);
        return;
    }
    response.SetStatus(status);
    SendResponse(handle, response);
    Disconnect(handle, false);
}

void CPelorinDualServer::ForwardRequest(XHttpRequest& request)
{
    XStringA address, target;
    int port = 0;
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        address = m_strThruPassIP;
        port = m_nThruPassPort;
    }
    // The decoded path goes out again in a request line: blanks and control bytes are
    // escaped so that it stays one well-formed line.
    const XStringA path = request.GetPath();
    for (int i = 0; i < path.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c <= 0x20 || c == 0x7F)
            target.AppendFormat("%%%02X", static_cast<int>(c));
        else
            target.Append(static_cast<char>(c));
    }
    XStringA url;
    url.Format("%@:%d%@", address, port, target);

    XHttpClient client;
    client.SetHost(address);
    client.SetPort(port);
    client.SendHttp(request.GetMethod(), url, request.GetBody());
    SleepMs(kThruPassSleepMs);
}

bool CPelorinDualServer::SendResponse(SOCKET handle, XHttpResponse& response)
{
    const XStringA text = response.Compose();
    const int sent = Send(handle, reinterpret_cast<const unsigned char*>(text.GetBuffer()), text.GetLength());
    if (sent == text.GetLength()) return true;
    TraceError("CPelorinDualServer::SendResponse", __LINE__, "handle : %d, Send error %d/%d", Id(handle), sent,
               text.GetLength());
    return false;
}

bool CPelorinDualServer::AskForElevation(SOCKET handle)
{
    if (IsRunAsAdmin()) return false;
    const int answer = MessageBoxA(
        "Administrator privileges are required to use the device discovery feature.\n"
        "Do you want to run with administrator privileges?",
        kCaption, MB_YESNO | MB_SERVICE_NOTIFICATION);
    if (answer != IDYES) return false;
    XHttpResponse reply;
    reply.AddHeader("Content-Type", "text/html");
    reply.AppendBody("[]");
    reply.SetStatus(200);
    SendResponse(handle, reply);
    Disconnect(handle, false);
    RestartAsAdmin();
    return true;
}

int CPelorinDualServer::ExecutGet(const XStringA& path, SOCKET handle, XHttpResponse& response)
{
    TraceInfo("CPelorinDualServer::ExecutGet", __LINE__, "handle:%d, url:%@", Id(handle), CPelorinData::LogExcerpt(path));
    CKQTTokenizer tokens(path, "/");
    XStringA first;
    if (!tokens.NextToken(first)) return MakeHomePage(response);

    CDeviceManager& devices = Service().GetDeviceManager();
    if (first == "list") {
        response.AppendBody(devices.GetPrinterList(-1));
        return 200;
    }
    if (first == "device") {
        XStringA remainder;
        tokens.GetRemainder(remainder);
        int kind = 0;
        bool ask = false;
        if (remainder == "wifi") {
            kind = 1;
        } else if (remainder == "ethernet") {
            kind = 2;
        } else if (remainder == "bluetooth") {
            kind = 4;
            ask = true;
        } else if (remainder == "usb") {
            kind = 16;
        } else {
            ask = remainder.IsEmpty();
        }
        if (ask) AskForElevation(handle);
        return devices.SearchDevices(kind, response);
    }

    const XStringA& name = first;
    if (!devices.ExistsDevice(name)) return 404;
    XStringA second;
    if (!tokens.NextToken(second)) return 404;
    if (second == "settingvalues") {
        std::shared_ptr<CDeviceController> controller = devices.FindDevice(name);
        const XStringA values = controller ? controller->GetSettingValues() : XStringA();
        if (values.IsEmpty()) return 404;
        response.AppendBody(values);
        return 200;
    }
    if (Service().GetRequestResultMap().Exists(second)) {
        if (!Service().GetInquiryManager().RegisterInquiry(handle, name, 0, second, 30)) return 404;
        return DEFERRED_STATUS;
    }
    response.AppendBody(CDeviceManager::MakeErrorBody(RESULT_NOT_FOUND_DEVICE));
    return 200;
}

int CPelorinDualServer::ExecutPOST(const XStringA& path, SOCKET handle, XHttpRequest& request, XHttpResponse& response)
{
    int status = 404;
    const XStringA body = request.GetBody();
    CKQTTokenizer tokens(path, "/");
    XStringA first;
    if (!tokens.NextToken(first)) return status;

    CPelorinSDKService& service = Service();
    CDeviceManager& devices = service.GetDeviceManager();
    XStringA name, command;
    if (first == "add" || first == "devices") {
        command = first;
    } else {
        name = first;
        if (IsIniFileName(name)) {
            const XStringA fromIni = GetPrinterNameFromIni(name);
            if (!fromIni.IsEmpty()) name = fromIni;
        }
        tokens.NextToken(command);
        if (name.EndsWith(".kqt")) name = name.Left(name.GetLength() - 4);
        if (!devices.ExistsDevice(name)) return 404;
        const int type = devices.GetPrinterType(name);
        if (type == 0 || type == 5) {
            response.AppendBody(CDeviceManager::MakeErrorBody(RESULT_NOT_FOUND_DEVICE));
            return 200;
        }
    }

    if (command.IsEmpty()) return devices.AddRequest(body, name, response);
    if (command == "printselftest")
        return devices.AddRequest("{\"id\": \"1\",\"functions\": {\"func0\": {\"directDrawText\": [\"PI\"]}}}", name,
                                  response);
    if (command == "add") return devices.Add(body, response);
    if (command == "devices") {
        response.AppendBody(devices.GetPrinterList(PrinterTypeOfListWord(body)));
        return 200;
    }
    if (command == "checkStatus" || command == "checkStatus.kqt") {
        CKQTJson json;
        if (!json.Parse(body.c_str())) {
            CPelorinData::LogInvalidJson("CPelorinDualServer::ExecutPOST", __LINE__, body);
            response.AppendBody(CDeviceManager::MakeErrorBody(RESULT_INVALID_JSON_DATA));
            return 400;
        }
        int requestId = 0;
        if (!json.GetInt("RequestID", &requestId)) {
            response.AppendBody(CDeviceManager::MakeErrorBody(RESULT_ERROR_JSON_DATA));
            return 200;
        }
        XStringA responseId = json.GetString("ResponseID");
        if (responseId.IsEmpty()) {
            response.AppendBody(CDeviceManager::MakeErrorBody(RESULT_INVALID_JSON_DATA));
            return 400;
        }
        responseId.Replace("\"", "");
        if (service.GetRequestResultMap().Exists(responseId)) {
            if (!service.GetInquiryManager().RegisterInquiry(handle, name, requestId, responseId, TimeoutOf(json)))
                return 404;
            return DEFERRED_STATUS;
        }
        response.AppendBody(CDeviceManager::MakeErrorBody(RESULT_NOT_FOUND_DEVICE));
        return 200;
    }
    if (command == "requestMSRData") {
        const int result = RequestMSRData(handle, name, body, false, "CPelorinDualServer::ExecutPOST");
        if (result == RESULT_READY) return DEFERRED_STATUS;
        response.AppendBody(CDeviceManager::MakeErrorBody(result));
        return result == RESULT_INVALID_JSON_DATA ? 400 : 200;
    }
    return status;
}

int CPelorinDualServer::MakeHomePage(XHttpResponse& response)
{
    XStringA body;
    body.Format("<html><h1>%s %s</h1>\n<p>", "QUENTAR", "Pelorin SDK");
    body.AppendFormat("<a href=\"%s\">Visit Quentar homepage</a>", kHomePageLink);
    body.Append("</html>\n");
    response.AppendBody(body);
    return 200;
}

bool CPelorinDualServer::IsIniFileName(const XStringA& name)
{
    XStringA lowered;
    for (int i = 0; i < name.GetLength(); ++i) {
        const char c = name[i];
        lowered.Append(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return lowered.Find(".ini") >= 0;
}

XStringA CPelorinDualServer::GetPrinterNameFromIni(const XStringA& name)
{
    // The name comes from a URL: only a plain file directly in the program folder.
    if (name.IsEmpty() || !CFileHelper::IsBareFileName(name)) return XStringA();
    if (!IsRegularFile(GetModuleDir() + "/" + name)) return XStringA();
    if (!CFileHelper::IsExist(name, true)) return XStringA();
    IniFile ini;
    if (!ini.Open(name)) return XStringA();
    return ini.GetString("CONFIG", "PRTNAME", "");
}

bool CPelorinDualServer::IsRunAsAdmin() { return platform::IsAdministrator(); }

void CPelorinDualServer::RestartAsAdmin()
{
    const std::string program = platform::ExecutablePath();
    const std::string folder = GetModuleDir().c_str();
    // The elevated copy starts two seconds later, when this process has ended and
    // given up the listen port and the single-instance lock.
    const int result = program.empty() ? ENOENT : platform::StartElevatedAfter(2, folder, program, {});
    if (result == 0) {
        // No shutdown sequence: the new instance takes over.
        TraceInfo("CPelorinDualServer::RestartAsAdmin", __LINE__, "restarting as administrator");
        _exit(0);
    }
    if (result == ECANCELED)
        MessageBoxA("User refused the elevation.", kCaption, MB_OK);
    else
        MessageBoxA("Failed to restart as administrator.", kCaption, MB_OK);
}

// ---- start and stop ------------------------------------------------------------------

bool CPelorinDualServer::StartServer(int listenPort, bool useCertificate, bool thruPassMode, const XStringA& thruPassIP,
                                     int thruPassPort)
{
    // A port outside the TCP range would be wrapped into some other port.
    if (!CPelorinSDKConfig::IsValidPort(listenPort)) {
        TraceFatal("CPelorinDualServer::StartServer", __LINE__, "invalid listen port : %d", listenPort);
        TraceFatal("CPelorinDualServer::StartServer", __LINE__, "fail to StartUp");
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_settingsLock);
        m_strThruPassIP = thruPassIP;
        m_nThruPassPort = thruPassPort;
    }
    m_bThruPassMode = thruPassMode;

    // TLS is ready before the listener takes its first connection, so no connection
    // is ever served in plain text on a port meant for TLS.
    if (useCertificate && TlsMode.load() == 0) {
        XStringA certificate, key;
        certificate.Format("%@/%s", GetModuleDir(), "certificate/private.crt");
        key.Format("%@/%s", GetModuleDir(), "certificate/private.key");
        bool loaded = false;
        if (CFileHelper::IsExist(key, false) && CFileHelper::IsExist(certificate, false)) {
            XOpenSSL::StartUp();
            XOpenSSLServer::StartUp(certificate, key);
            if (XOpenSSLServer::IsReady()) {
                TlsMode = 6;
                loaded = true;
            } else {
                TraceError("CPelorinDualServer::StartServer", __LINE__, "cannot load the certificate or the private key");
                XOpenSSLServer::ReleaseContext();
            }
        }
        if (!loaded)
            MessageBoxA("The certificate does not exist.\nPlease try reinstalling the Pelorin SDK.", kCaption, MB_OK);
    }

    if (StartUp(listenPort) == -1) {
        TraceFatal("CPelorinDualServer::StartServer", __LINE__, "fail to StartUp");
        if (TlsMode.load() != 0) {
            XOpenSSLServer::ReleaseContext();
            TlsMode = 0;
        }
        return false;
    }
    return true;
}

void CPelorinDualServer::StopServer()
{
    // Open WebSockets are told that the server goes away before their connections
    // end, so that pages see a clean close instead of a broken connection.
    std::vector<std::uint64_t> webSockets;
    {
        std::lock_guard<std::mutex> lock(m_wsLock);
        for (const auto& entry : m_wsStates) webSockets.push_back(entry.first);
    }
    for (const std::uint64_t id : webSockets) {
        const SOCKET handle = static_cast<SOCKET>(id);
        std::shared_ptr<XSession> session = GetSession(handle);
        auto* wsSession = dynamic_cast<XWebSocketSession*>(session.get());
        if (!wsSession || !wsSession->IsWebSocket() || session->IsClosed()) continue;
        CloseWebSocketWithCode(handle, XWebSocketFrame::CLOSE_GOING_AWAY, "going away");
    }
    CleanUp();
    if (TlsMode.load() != 0) XOpenSSLServer::ReleaseContext();
    TlsMode = 0;
    std::lock_guard<std::mutex> lock(m_wsLock);
    m_wsStates.clear();
}

// ---- WebSocket -----------------------------------------------------------------------

std::shared_ptr<CPelorinDualServer::WebSocketState> CPelorinDualServer::FindWebSocketState(SOCKET handle)
{
    std::lock_guard<std::mutex> lock(m_wsLock);
    auto it = m_wsStates.find(Id(handle));
    if (it != m_wsStates.end()) return it->second;
    auto state = std::make_shared<WebSocketState>();
    m_wsStates[Id(handle)] = state;
    return state;
}

void CPelorinDualServer::DropWebSocketState(SOCKET handle)
{
    std::lock_guard<std::mutex> lock(m_wsLock);
    m_wsStates.erase(Id(handle));
}

int CPelorinDualServer::GetPendingFrameBytes(SOCKET handle)
{
    std::lock_guard<std::mutex> lock(m_wsLock);
    auto it = m_wsStates.find(Id(handle));
    return it == m_wsStates.end() ? 0 : it->second->buffer.GetLength();
}

void CPelorinDualServer::ReceiveFrames(SOCKET handle, const unsigned char* data, int length)
{
    // Only this connection's manage thread gets here, so its state is ours alone.
    std::shared_ptr<WebSocketState> state = FindWebSocketState(handle);
    CKQTQueue& buffer = state->buffer;
    if (data && length > 0) {
        // Room for twice what is held: a large frame that comes in many reads is not
        // copied again for every one of them.
        if (buffer.GetCapacity() - buffer.GetLength() < length) buffer.Grow(std::max(length, buffer.GetLength()));
        buffer.Add(data, length);
    }

    // Frames are read at an offset; the bytes they used leave the buffer once, at the
    // end, instead of the rest being moved up after every frame.
    int offset = 0;
    // A protocol fault: the connection is failed with the close code, and nothing
    // after the fault is read.
    const auto fail = [&](int code, const char* why) {
        TraceError("CPelorinDualServer::ReceiveFrames", __LINE__, "handle : %d, %s", Id(handle), why);
        buffer.Reset(64);
        CloseWebSocketWithCode(handle, code);
    };

    while (offset < buffer.GetLength()) {
        XWebSocketFrame frame;
        const int used = XWebSocketFrame::ParseFrame(buffer.GetData() + offset, buffer.GetLength() - offset, frame);
        if (used < 0) return fail(XWebSocketFrame::CLOSE_MESSAGE_TOO_BIG, "frame too large");

        // What the header alone shows is refused at once, before any payload comes.
        if (frame.GetHeaderLength() > 0) {
            if (const int fault = frame.GetHeaderFault()) return fail(fault, "invalid frame header");
            if (!frame.IsControl()) {
                const XWebSocketMessage::Result check = state->message.CheckHeader(frame);
                if (check == XWebSocketMessage::MESSAGE_TOO_BIG)
                    return fail(XWebSocketFrame::CLOSE_MESSAGE_TOO_BIG, "message too large");
                // Refused like this only when masked: an unmasked frame closes below
                // as it always has.
                if (check == XWebSocketMessage::MESSAGE_PROTOCOL_ERROR && frame.IsMasked())
                    return fail(XWebSocketFrame::CLOSE_PROTOCOL_ERROR, "invalid fragment");
            }
        }

        if (used == XWebSocketFrame::PARSE_INCOMPLETE) {
            // A partial frame waits in the buffer for the connection's next bytes.
            if (offset > 0) {
                CKQTQueue done(offset);
                buffer.MoveTo(done, offset);
            }
            return;
        }
        offset += used;

        switch (frame.GetOpcode()) {
        case XWebSocketFrame::OPCODE_PING: {
            TraceDebug("CPelorinDualServer::ReceiveFrames", __LINE__, "receive PING and send PONG");
            XWebSocketFrame* pong = XWebSocketFrame::CreateFrame(frame.GetPayload().GetLength(), XWebSocketFrame::OPCODE_PONG,
                                                                 frame.GetPayload().GetData());
            SendWebSocketFrame(handle, *pong);
            delete pong;
            continue;  // the frames after it (a message's next fragment too) go on
        }
        case XWebSocketFrame::OPCODE_PONG:
            TraceDebug("CPelorinDualServer::ReceiveFrames", __LINE__, "receive PONG");
            continue;
        case XWebSocketFrame::OPCODE_CLOSE:
            TraceDebug("CPelorinDualServer::ReceiveFrames", __LINE__, "OPCODE value is connection close");
            buffer.Reset(64);
            CloseWebSocket(handle);
            return;
        default:
            break;
        }

        if (!frame.IsMasked()) {
            TraceDebug("CPelorinDualServer::ReceiveFrames", __LINE__, "mask is off, connection close");
            buffer.Reset(64);
            CloseWebSocket(handle);
            return;
        }
        switch (state->message.Add(frame)) {
        case XWebSocketMessage::MESSAGE_PENDING:
            continue;
        case XWebSocketMessage::MESSAGE_PROTOCOL_ERROR:
            return fail(XWebSocketFrame::CLOSE_PROTOCOL_ERROR, "invalid fragment");
        case XWebSocketMessage::MESSAGE_TOO_BIG:
            return fail(XWebSocketFrame::CLOSE_MESSAGE_TOO_BIG, "message too large");
        case XWebSocketMessage::MESSAGE_INVALID_UTF8:
            return fail(XWebSocketFrame::CLOSE_INVALID_PAYLOAD, "text message is not UTF-8");
        case XWebSocketMessage::MESSAGE_COMPLETE:
            break;
        }
        const CKQTQueue& whole = state->message.GetData();
        if (whole.GetLength() == 0) {
            TraceDebug("CPelorinDualServer::ReceiveFrames", __LINE__, "WebSocketDataReceived, but payload length is zero");
            continue;
        }
        XWebSocketFrame message;
        message.SetFin(true);
        message.SetOpcode(state->message.GetOpcode());
        message.SetPayload(whole.GetData(), whole.GetLength());
        WebSocketDataReceived(handle, message);
    }
    buffer.Reset(64);
}

void CPelorinDualServer::WebSocketConnectionEstablished(SOCKET handle, XHttpRequest&)
{
    TraceInfo("CPelorinDualServer::WebSocketConnectionEstablished", __LINE__, "%d Connection Established", Id(handle));
}

void CPelorinDualServer::WebSocketDataReceived(SOCKET handle, XWebSocketFrame& frame)
{
    const CKQTQueue& payload = frame.GetPayload();
    const int length = payload.GetLength();
    std::vector<char> message(static_cast<size_t>(length) + 1, '\0');
    if (length > 0) std::memcpy(message.data(), payload.GetData(), static_cast<size_t>(length));
    if (!ProcessData(message.data(), handle))
        TraceError("CPelorinDualServer::WebSocketDataReceived", __LINE__, "handle : %d, receive data is invalid", Id(handle));
    std::fill(message.begin(), message.end(), '\0');
}

bool CPelorinDualServer::ProcessData(const char* message, SOCKET handle)
{
    const XStringA text(message ? message : "");
    XStringA url;
    std::shared_ptr<XSession> session = GetSession(handle);
    if (auto* wsSession = dynamic_cast<XWebSocketSession*>(session.get())) url = wsSession->GetUrl();
    if (TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_DEBUG))
        TraceDebug("CPelorinDualServer::ProcessData", __LINE__, "url : %@, data : %s", CPelorinData::LogExcerpt(url),
               CPelorinData::LogExcerpt(text).c_str());

    XStringA root, rest;
    if (!SplitRoot(url, root, rest)) {
        TraceError("CPelorinDualServer::ProcessData", __LINE__, "handle : %d, invalid url:%@", Id(handle), CPelorinData::LogExcerpt(url));
        return false;
    }
    if (rest.IsEmpty()) return false;
    CKQTTokenizer tokens(rest, "/");
    XStringA name, command;
    if (!tokens.NextToken(name)) return false;
    tokens.NextToken(command);

    CDeviceManager& devices = Service().GetDeviceManager();
    if (!devices.ExistsDevice(name)) {
        SendWebSocketText(CDeviceManager::MakeErrorBody(RESULT_NOT_FOUND_DEVICE), handle);
        return false;
    }
    if (command.IsEmpty()) {
        // Owed before the job is queued: its answer may come before AddWSRequest returns.
        if (session) session->AwaitAnswer();
        const bool queued = devices.AddWSRequest(text, name, handle);
        if (!queued && session) session->AnswerDelivered();
        return queued;
    }
    if (command == "devices") {
        const XStringA list = devices.GetPrinterList(PrinterTypeOfListWord(text));
        if (!list.IsEmpty()) SendWebSocketText(list, handle);
        return false;
    }
    if (command == "requestMSRData") {
        if (session) session->AwaitAnswer();
        const int result = RequestMSRData(handle, name, text, true, "CPelorinDualServer::ProcessData");
        if (result != RESULT_READY) {
            if (session) session->AnswerDelivered();
            SendWebSocketText(CDeviceManager::MakeErrorBody(result), handle);
        }
        return false;
    }
    return false;
}

void CPelorinDualServer::SendWebSocketFrame(SOCKET handle, XWebSocketFrame& frame)
{
    CKQTQueue bytes(64);
    frame.BuildFrame(bytes);
    const int total = bytes.GetLength();
    const int sent = Send(handle, bytes.GetData(), total);
    if (sent < total)
        TraceError("CPelorinDualServer::SendWebSocketFrame", __LINE__, "handle : %d, Send error %d/%d", Id(handle), sent,
                   total);
    bytes.Reset(64);
}

void CPelorinDualServer::SendWebSocketAnswer(const XStringA& text, SOCKET handle)
{
    SendWebSocketText(text, handle);
    if (std::shared_ptr<XSession> session = GetSession(handle)) session->AnswerDelivered();
}

void CPelorinDualServer::SendWebSocketText(const XStringA& text, SOCKET handle)
{
    XWebSocketFrame* frame = XWebSocketFrame::CreateTextFrame(text, 0);
    SendWebSocketFrame(handle, *frame);
    delete frame;
}

void CPelorinDualServer::CloseWebSocket(SOCKET handle)
{
    XWebSocketFrame* frame = XWebSocketFrame::CreateFrame(0, XWebSocketFrame::OPCODE_CLOSE, nullptr);
    SendWebSocketFrame(handle, *frame);
    delete frame;
    Disconnect(handle, true);
}

void CPelorinDualServer::CloseWebSocketWithCode(SOCKET handle, int code, const char* reason)
{
    // The code, big-endian, then the reason as UTF-8 (a control frame holds 125 bytes).
    unsigned char payload[XWebSocketFrame::kMaxControlPayload];
    payload[0] = static_cast<unsigned char>((code >> 8) & 0xFF);
    payload[1] = static_cast<unsigned char>(code & 0xFF);
    int length = 2;
    if (reason != nullptr) {
        const int n = std::min(static_cast<int>(std::strlen(reason)), XWebSocketFrame::kMaxControlPayload - 2);
        std::memcpy(payload + 2, reason, static_cast<size_t>(n));
        length += n;
    }
    XWebSocketFrame* frame = XWebSocketFrame::CreateFrame(length, XWebSocketFrame::OPCODE_CLOSE, payload);
    SendWebSocketFrame(handle, *frame);
    delete frame;
    Disconnect(handle, true);
}
