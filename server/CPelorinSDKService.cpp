/*
 * Builds the print server's parts and ties them together. The constructor creates the inquiry
 * manager, result map, server, device manager and card-read queue, hands the inquiry manager and a
 * job reporter lambdas that call back into this instance's server and result map, and installs
 * that reporter for the printer workers. The reporter stores a job's result, wakes waiting polls
 * and sends WebSocket frames. The destructor withdraws the reporter, stops the inquiry thread and
 * the web server, then frees the members newest first. Device adds and removals go to the device
 * manager first and reach the settings file only when it accepts them.
 */
#include "server/CPelorinSDKService.h"

#include "devices/discovery/CFindUsbList.h"
#include "foundation/Trace.h"
#include "foundation/XStringAList.h"
#include "server/CPelorinSDKConfig.h"

// ---- job reporter --------------------------------------------------------------------

void CResultReporter::SetResult(const XStringA& responseId, int state, const XStringA& body)
{
    // The result is stored before the change callback runs, so a poll woken by that callback finds
    // it.
    if (m_results) m_results->SetResult(responseId, state, body);
    if (m_changed) m_changed();
}

void CResultReporter::SendWebSocketText(SOCKET handle, const XStringA& body)
{
    if (m_sendText) m_sendText(handle, body);
}

void CResultReporter::SendWebSocketResult(SOCKET handle, const XStringA& body)
{
    // An empty result sender falls back to the plain text sender, so a reporter built with one
    // sender still delivers final results.
    if (m_sendResult)
        m_sendResult(handle, body);
    else
        SendWebSocketText(handle, body);
}

bool CResultReporter::ExistsResponseID(const XStringA& responseId)
{
    return m_results && m_results->Exists(responseId);
}

// ---- service -------------------------------------------------------------------------

CPelorinSDKService::CPelorinSDKService()
    : m_inquiryManager(std::make_unique<CInquiryManager>()),
      m_resultMap(std::make_unique<CRequestResultMap>()),
      m_server(std::make_unique<CPelorinDualServer>()),
      m_deviceManager(std::make_unique<CDeviceManager>()),
      m_msrQueue(std::make_unique<CMSRQueue>())
{
    // Wired to this instance's members, so nothing here reaches for the singleton
    // while it is being built.
    CPelorinDualServer* server = m_server.get();
    CInquiryManager::Targets targets;
    targets.results = m_resultMap.get();
    // These lambdas capture raw pointers. They stay valid because the destructor withdraws the
    // reporter and stops the inquiry manager before it frees the server and the result map.
    targets.send = [server](SOCKET handle, XHttpResponse& response) { server->SendResponse(handle, response); };
    targets.close = [server](SOCKET handle) { server->Disconnect(handle, false); };
    m_inquiryManager->SetTargets(std::move(targets));
    m_deviceManager->SetResultMap(m_resultMap.get());

    CInquiryManager* inquiries = m_inquiryManager.get();
    // The server's WebSocket senders take the body first; these lambdas reorder the arguments into
    // the reporter's (handle, body) form.
    m_reporter = std::make_shared<CResultReporter>(
        m_resultMap.get(), [server](SOCKET handle, const XStringA& body) { server->SendWebSocketText(body, handle); },
        [inquiries] { inquiries->ResultChanged(); },
        [server](SOCKET handle, const XStringA& body) { server->SendWebSocketAnswer(body, handle); });
    SetJobReporter(m_reporter);
}

CPelorinSDKService::~CPelorinSDKService()
{
    // Workers that report from now on log and drop their results.
    if (GetJobReporter() == m_reporter) SetJobReporter(nullptr);
    // The inquiry thread sends through the server and reads the result map, both of
    // which go before the inquiry manager itself: it stops first.
    m_inquiryManager->Stop();
    if (ServerRunning) {
        CleanUpWebServer();
        ServerRunning = false;
    }
    if (XSingleton<CFindUsbList>::HasInstance()) XSingleton<CFindUsbList>::DeleteInstance();

    m_msrQueue.reset();
    m_deviceManager.reset();
    m_server.reset();
    m_resultMap.reset();
    m_inquiryManager.reset();
}

bool CPelorinSDKService::InitDualServer()
{
    CPelorinSDKConfig& config = GetSDKConfig();
    const bool thruPassMode = config.GetThruPassMode();
    XStringA thruPassIP;
    // With thru-pass off, no address is read: the server gets an empty IP and port 18080.
    int thruPassPort = 18080;
    if (thruPassMode) {
        thruPassIP = config.GetThruPassIP();
        thruPassPort = config.GetThruPassPort();
    }
    if (!m_server->StartServer(config.GetListenPort(), config.GetUseCertificate(), thruPassMode, thruPassIP,
                               thruPassPort)) {
        TraceError("CPelorinSDKService::InitDualServer", __LINE__, "Cannot start Web server");
        return false;
    }
    return true;
}

void CPelorinSDKService::LoadDevices()
{
    CPelorinSDKConfig& config = GetSDKConfig();
    const XStringAList names = config.GetDeviceNames();
    for (int i = 0; i < names.GetCount(); ++i) {
        const XStringA name = names.GetAt(i);
        // A section the device manager rejects is logged by name and skipped; the remaining
        // printers still load.
        if (!m_deviceManager->AddDevice(config.GetDevice(name)))
            TraceError("CPelorinSDKService::LoadDevices", __LINE__, "skipped %@", name);
    }
}

void CPelorinSDKService::CleanUpWebServer()
{
    m_server->StopServer();
    TraceInfo("CPelorinSDKService::CleanUpWebServer", __LINE__, "success");
}

bool CPelorinSDKService::AddDevice(const XStringA& description)
{
    if (!m_deviceManager->AddDevice(description)) return false;
    // A failed write is only logged. The return value reflects the device manager alone, so the
    // printer is in use now but may be absent from the file at the next start.
    if (!GetSDKConfig().SetDevice(description))
        TraceError("CPelorinSDKService::AddDevice", __LINE__, "cannot write %@ to the settings file", description);
    return true;
}

void CPelorinSDKService::RemoveDevice(const XStringA& logicalName)
{
    // The file changes only when the device manager had the printer, so an unknown name leaves the
    // settings untouched.
    if (m_deviceManager->RemoveDevice(logicalName)) GetSDKConfig().RemoveDevice(logicalName);
}

bool CPelorinSDKService::PrintSample(const XStringA& logicalName)
{
    std::shared_ptr<CDeviceController> controller = m_deviceManager->FindDevice(logicalName);
    if (controller && controller->PrintSample()) return true;
    TraceError("CPelorinSDKService::PrintSample", __LINE__, "Fail %@", logicalName);
    return false;
}

bool CPelorinSDKService::TestPrint(const XStringA& description)
{
    if (m_deviceManager->TestPrint(description)) return true;
    TraceError("CPelorinSDKService::TestPrint", __LINE__, "Fail %@", description);
    return false;
}

CPelorinSDKConfig& GetSDKConfig()
{
    // A function-local static, built on the first call (C++11 makes that initialization
    // thread-safe) and destroyed at exit. Its contents come from Load; before that, the getters
    // give their defaults.
    static CPelorinSDKConfig config;
    return config;
}
