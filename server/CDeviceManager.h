#pragma once
// The register of logical printers: one controller per printer, in the order they
// were added, and the entry point for everything the router does with printers.
//
// Locks: the manager's mutex (recursive, waits limited to 10 000 ms; a wait that runs
// out fails the operation) guards the controller list. It is taken before a
// controller's own locks, never the other way round. Controllers are shared objects:
// one found by FindDevice stays alive while the caller uses it, even when the main
// window removes the printer meanwhile.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"
#include "net/XHttpHeader.h"
#include "platform/Sockets.h"
#include "platform/WinTypes.h"
#include "printing/controller/CDeviceController.h"
#include "server/CDeviceSearch.h"

class CRequestResultMap;

class CDeviceManager {
public:
    // Makes the controller for a printer type. The label subsystem installs the maker
    // of label controllers (types 1 and 7); until one is installed such printers get a
    // controller that never connects, so their jobs end with 18 "printer open fail".
    using ControllerFactory = std::function<std::unique_ptr<CDeviceController>(int printerType)>;
    static void SetLabelControllerFactory(ControllerFactory factory);
    static std::unique_ptr<CDeviceController> MakeController(int printerType);

    CDeviceManager();
    virtual ~CDeviceManager();
    CDeviceManager(const CDeviceManager&) = delete;
    CDeviceManager& operator=(const CDeviceManager&) = delete;

    // Register. A description is "logicalName|printerType|model|portType|portName".
    bool AddDevice(const XStringA& description);
    bool RemoveDevice(const XStringA& logicalName);
    bool UpdateDevice(const XStringA& description);
    bool ExistsDevice(const XStringA& logicalName);
    int GetPrinterType(const XStringA& logicalName);
    std::shared_ptr<CDeviceController> FindDevice(const XStringA& logicalName);
    std::shared_ptr<CDeviceController> FindDeviceByPortName(const XStringA& portName);
    int GetDeviceCount();

    // Print requests. AddRequest always answers 200 with a job reply body appended to
    // the response; AddWSRequest answers nothing itself (true: the job was queued).
    int AddRequest(const XStringA& requestText, const XStringA& logicalName, XHttpResponse& response);
    bool AddWSRequest(const XStringA& requestText, const XStringA& logicalName, SOCKET handle);
    // The "add" request of a web page: 200, 201, 400 or 501 with its body appended.
    int Add(const XStringA& body, XHttpResponse& response);
    // A sample print from a description not yet added, on a temporary controller.
    bool TestPrint(const XStringA& description);

    static XStringA MakeResponseBody(const XStringA& readStatus, int result, int requestId,
                                     const XStringA& responseId);
    static XStringA MakeErrorBody(int result);

    // Printer lists, device search, port names and the model query.
    XStringA GetPrinterList(int printerTypeFilter);
    int SearchDevices(int kind, XHttpResponse& response);
    // Where SearchDevices looks (none: the machine's interfaces, serial ports and USB).
    void SetSearchSources(std::optional<CDeviceSearch::Sources> sources);
    static XStringA MakeDeviceListJson(const XStringAList& entries);
    static XStringA MakePortName(int interfaceType, const XStringA& portText, int baudRate);
    XStringA QueryModelName(const XStringA& portName, int portType);
    static bool IsPrinterModel(const XStringA& modelName);

    // Called after "add" wrote a new printer to the settings file, so that the main
    // window rebuilds its list; the windows install it, tests may too.
    void SetPrintersChangedHandler(std::function<void()> handler);
    // The result map accepted jobs are registered in; until set, the service's.
    void SetResultMap(CRequestResultMap* results) { m_resultMap = results; }

private:
    std::shared_ptr<CDeviceController> FindLocked(const XStringA& logicalName);
    // Steps shared by HTTP and WebSocket requests: parse, check, register, enqueue.
    // 0 when the job was queued, else the refusal's result; reply gets the body.
    int Enqueue(const XStringA& requestText, const XStringA& logicalName, SOCKET handle,
                const char* function, XStringA* reply);
    CRequestResultMap& ResultMap();
    // The logical name of the printer on that port: its controller's, else the
    // settings file's.
    XStringA LogicalNameOnPort(const XStringA& portName);

    HANDLE m_hMutex = 0;
    std::vector<std::shared_ptr<CDeviceController>> m_controllers;
    std::mutex m_searchLock;
    std::optional<CDeviceSearch::Sources> m_searchSources;
    std::function<void()> m_printersChanged;
    CRequestResultMap* m_resultMap = nullptr;
};
