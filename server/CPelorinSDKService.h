#pragma once
// The process-wide owner of the print server's moving parts: the status polls, the
// result map, the HTTP/WebSocket server, the device manager with its printers and the
// card-read queue. Everything else reaches them through GetInstance.
//
// The first GetInstance call (made on the main thread before any other thread uses
// the service) builds the members in this order; the instance is deleted at process
// exit, taking the members down in the reverse order, each thread joined before what
// it uses goes. Building it also installs the job reporter through which the printer
// workers store results and send WebSocket frames.

#include <functional>
#include <memory>

#include "foundation/XSingleton.h"
#include "foundation/XStringA.h"
#include "server/CDeviceManager.h"
#include "server/CInquiryManager.h"
#include "server/CMSRQueue.h"
#include "server/CPelorinDualServer.h"
#include "server/CRequestResultMap.h"
#include "printing/controller/CJobReporter.h"

class CPelorinSDKConfig;

// The job reporter over a result map and a WebSocket sender (the service's result map
// and server; tests give their own). Both must outlive every worker that reports.
class CResultReporter : public CJobReporter {
public:
    using SendText = std::function<void(SOCKET, const XStringA&)>;
    // changed: called after each result is stored, so that a waiting poll is answered
    // at once.
    // sendResult: the final result of a job (the plain sender when empty).
    CResultReporter(CRequestResultMap* results, SendText sendText, std::function<void()> changed = {},
                    SendText sendResult = {})
        : m_results(results),
          m_sendText(std::move(sendText)),
          m_sendResult(std::move(sendResult)),
          m_changed(std::move(changed))
    {
    }

    void SetResult(const XStringA& responseId, int state, const XStringA& body) override;
    void SendWebSocketText(SOCKET handle, const XStringA& body) override;
    void SendWebSocketResult(SOCKET handle, const XStringA& body) override;
    bool ExistsResponseID(const XStringA& responseId) override;

private:
    CRequestResultMap* m_results;
    SendText m_sendText;
    SendText m_sendResult;
    std::function<void()> m_changed;
};

class CPelorinSDKService : public XSingleton<CPelorinSDKService> {
public:
    CPelorinSDKService();
    ~CPelorinSDKService() override;
    CPelorinSDKService(const CPelorinSDKService&) = delete;
    CPelorinSDKService& operator=(const CPelorinSDKService&) = delete;

    bool InitDualServer();
    void LoadDevices();
    void CleanUpWebServer();
    bool AddDevice(const XStringA& description);
    void RemoveDevice(const XStringA& logicalName);
    bool PrintSample(const XStringA& logicalName);
    bool TestPrint(const XStringA& description);

    CInquiryManager& GetInquiryManager() { return *m_inquiryManager; }
    CRequestResultMap& GetRequestResultMap() { return *m_resultMap; }
    CPelorinDualServer& GetServer() { return *m_server; }
    CDeviceManager& GetDeviceManager() { return *m_deviceManager; }
    CMSRQueue& GetMSRQueue() { return *m_msrQueue; }

    bool ServerRunning = false;

private:
    // Declared in construction order; destroyed in the reverse order by hand.
    std::unique_ptr<CInquiryManager> m_inquiryManager;
    std::unique_ptr<CRequestResultMap> m_resultMap;
    std::unique_ptr<CPelorinDualServer> m_server;
    std::unique_ptr<CDeviceManager> m_deviceManager;
    std::unique_ptr<CMSRQueue> m_msrQueue;
    std::shared_ptr<CJobReporter> m_reporter;
};

// The settings object of the running program (the application object's member),
// reached process-wide.
CPelorinSDKConfig& GetSDKConfig();
