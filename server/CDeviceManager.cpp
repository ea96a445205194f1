/*
 * Keeps one printer controller per logical name in m_controllers, guarded by m_hMutex, and routes
 * HTTP and WebSocket print requests to them. Descriptions are parsed into CDeviceInfo;
 * MakeController builds a label controller (from an injectable factory) for printer types 1 and 7
 * and a receipt controller for every other type. Enqueue parses a request without the lock, then
 * under it checks the device, duplicates and queue room, registers the job in the result map and
 * hands it to the controller. Add checks a web page's port, queries its model without a lock, then
 * names, stores and registers a new label printer and calls the printers-changed handler. Model
 * queries, searches, handler calls and controller destruction all run with no lock held.
 */
#include "server/CDeviceManager.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "devices/catalogue/CKQTDeviceInfo.h"
#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CPortCom.h"
#include "devices/ports/CPortHelper.h"
#include "devices/ports/CPortInterface.h"
#include "devices/ports/CPortLpt.h"
#include "foundation/CKQTJson.h"
#include "foundation/Trace.h"
#include "foundation/XAutoLock.h"
#include "foundation/XSingleton.h"
#include "platform/Sync.h"
#include "printing/controller/CJobReporter.h"
#include "printing/controller/CLabelPrinterController.h"
#include "printing/controller/CPOSPrinterController.h"
#include "printing/jobs/CDeviceInfo.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/jobs/JobResponse.h"
#include "server/CDeviceSearch.h"
#include "server/CModelQuery.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "server/CPrinterList.h"
#include "server/CRequestResultMap.h"

namespace {

// A function-local static, so the lock exists before its first use from any thread.
std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

// Holds the factory set by SetLabelControllerFactory; it is read and written only under
// FactoryLock().
CDeviceManager::ControllerFactory& LabelFactory()
{
    static CDeviceManager::ControllerFactory factory;
    return factory;
}

// Printer types 1 and 7 get a label controller; any other type gets a receipt controller.
bool IsLabelType(int printerType) { return printerType == 1 || printerType == 7; }


// "interfaceType": an optional "-" and digits give the number (the empty text of a
// missing member gives -1), else the interface's name.
int ParseInterfaceType(const XStringA& text)
{
    // Any text of only digits after an optional '-' is a number: "12" gives 12 and "-3" gives -3.
    // A lone "-" has no digits and falls through to the names, giving -1. "99999999999" is out of
    // int range and also gives -1.
    const char* s = text.c_str() ? text.c_str() : "";
    const int n = text.GetLength();
    if (n == 0) return -1;
    int i = s[0] == '-' ? 1 : 0;
    bool digits = i < n;
    for (int j = i; j < n; ++j)
        if (s[j] < '0' || s[j] > '9') digits = false;
    if (digits) {
        errno = 0;
        const long long v = std::strtoll(s, nullptr, 10);
        if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return -1;
        return static_cast<int>(v);
    }
    if (text == "wifi") return PORTTYPE_WIFI;
    if (text == "ethernet") return PORTTYPE_ETHERNET;
    if (text == "bluetooth") return PORTTYPE_BLUETOOTH;
    if (text == "usb") return PORTTYPE_USB;
    return -1;
}

// A port name made from a web page's text is used only when it follows the grammar
// of its port type; it also ends up in a device description and the settings file.
bool IsAcceptablePortName(const XStringA& portName, int portType)
{
    // Bytes below 0x20, DEL and '|' are refused. '|' separates the fields of the description that
    // Add formats from this name.
    if (portName.IsEmpty()) return false;
    const char* s = portName.c_str();
    for (int i = 0; i < portName.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f || c == '|') return false;
    }
    switch (portType) {
    case PORTTYPE_WIFI:
    case PORTTYPE_ETHERNET: {
        XStringA host;
        int port = 0;
        return CPortHelper::ParseNetPortName(portName, host, port);
    }
    case PORTTYPE_BLUETOOTH:
    case PORTTYPE_SERIAL: {
        XStringA base;
        int baud = 9600, dataBits = 8, parity = 0, stopBits = 0, flow = 0;
        // At most the five options of the grammar: nothing unread rides along.
        int colons = 0;
        // For example, "COM1:9600:8:0:0:0" has five colons and passes this check, while a sixth
        // colon refuses the name before it is parsed.
        for (int i = 0; i < portName.GetLength(); ++i) colons += s[i] == ':' ? 1 : 0;
        if (colons > 5) return false;
        if (!CPortHelper::ParseComPortName(portName, base, baud, dataBits, parity, stopBits, flow)) return false;
        // A Bluetooth or serial name must have a COM base and a baud rate that CPortCom supports.
        return CPortHelper::IsDosPortName(base, "COM") && CPortCom::IsSupportedBaudRate(baud);
    }
    case PORTTYPE_LPT:
        return CPortLpt::IsLptPortName(portName);
    case PORTTYPE_USB:
        // MakePortName only gives paths of USB printers enumerated right now.
        return CPortHelper::GetUsbPathList().Find(portName, true) >= 0;
    default:
        return false;
    }
}

// Returns 0 when there is no catalogue or the model is not in it, and type 0 is not a label type.
int CatalogueType(const XStringA& model)
{
    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    if (!catalogue) return 0;
    CKQTDeviceInfo* info = catalogue->Find(model, 0);
    return info ? info->GetPrinterType() : 0;
}

XStringA AddReplyBody(const XStringA& model, const XStringA& logicalName, int printerType)
{
    // The spacing is the reply's fixed form; the texts are escaped.
    std::string out = "{\"model\":" + JsonQuoted(model) + ",\"logicalName\": " + JsonQuoted(logicalName) +
                      ",\"printerType\":\"" + std::to_string(printerType) + "\"}";
    // printerType is written as a quoted string, not a JSON number.
    return XStringA(out.c_str(), static_cast<int>(out.size()));
}

// The controller for a printer description; null when the description does not parse.
std::unique_ptr<CDeviceController> ControllerFor(const XStringA& description)
{
    // The parse result is owned here and freed on return; the controller keeps its own copy
    // through SetDeviceInfo.
    std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse(description));
    if (!info) return nullptr;
    // A description whose printer type gets no controller returns null, the same as a failed
    // parse.
    std::unique_ptr<CDeviceController> controller = CDeviceManager::MakeController(info->m_nPrinterType);
    if (controller) controller->SetDeviceInfo(*info);
    return controller;
}

}  // namespace

// ---- controllers ---------------------------------------------------------------------

void CDeviceManager::SetLabelControllerFactory(ControllerFactory factory)
{
    // Setting an empty factory makes MakeController fall back to the built-in label controller.
    std::lock_guard<std::mutex> guard(FactoryLock());
    LabelFactory() = std::move(factory);
}

std::unique_ptr<CDeviceController> CDeviceManager::MakeController(int printerType)
{
    if (IsLabelType(printerType)) {
        // The factory is copied under the lock and called outside it, so a slow factory does not
        // block SetLabelControllerFactory.
        ControllerFactory factory;
        {
            std::lock_guard<std::mutex> guard(FactoryLock());
            factory = LabelFactory();
        }
        if (factory) {
            // A factory that returns null for this type falls through to the built-in label
            // controller.
            if (std::unique_ptr<CDeviceController> controller = factory(printerType)) return controller;
        }
        auto label = std::make_unique<CLabelPrinterController>();
        // Only the built-in label controller gets the configured connection time-out here.
        label->GetPrinter().SetConnectionTimeout(GetSDKConfig().GetConnectionTimeout());
        return label;
    }
    return std::make_unique<CPOSPrinterController>();
}

CDeviceManager::CDeviceManager() { m_hMutex = CreateMutexA(); }

CDeviceManager::~CDeviceManager()
{
    std::vector<std::shared_ptr<CDeviceController>> controllers;
    {
        // The member list is emptied under the lock, so the stop and destroy loops below run on a
        // local copy.
        XAutoLock lock(m_hMutex);
        controllers.swap(m_controllers);
    }
    // Every worker is asked to stop first, so they all end their jobs at the same
    // time; then they are destroyed first to last, outside the lock, each joining its
    // worker.
    for (auto& controller : controllers) controller->RequestStop();
    for (auto& controller : controllers) controller.reset();
    CloseHandle(m_hMutex);
}

bool CDeviceManager::AddDevice(const XStringA& description)
{
    // The description is parsed and the controller built before locking. A parse failure returns
    // false without touching the list.
    std::shared_ptr<CDeviceController> controller = ControllerFor(description);
    if (!controller) return false;
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) {
        TraceError("CDeviceManager::AddDevice", __LINE__, "lock wait timed out");
        return false;
    }
    // Duplicate logical names are not checked here; FindLocked returns the first controller with a
    // given name.
    m_controllers.push_back(std::move(controller));
    return true;
}

bool CDeviceManager::RemoveDevice(const XStringA& logicalName)
{
    std::shared_ptr<CDeviceController> removed;
    {
        XAutoLock lock(m_hMutex);
        if (!lock.IsLocked()) return false;
        for (auto it = m_controllers.begin(); it != m_controllers.end(); ++it) {
            if ((*it)->GetLogicalName() == logicalName) {
                // The copy keeps the controller alive after the erase, until this function
                // returns.
                removed = *it;
                m_controllers.erase(it);
                break;
            }
        }
    }
    // The last holder destroys it (stopping and joining its worker) outside our lock.
    return removed != nullptr;
}

bool CDeviceManager::UpdateDevice(const XStringA& description)
{
    // The new description picks the controller by its logical name; an unknown name or a failed
    // parse returns false. The controller's type is not changed to match.
    std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse(description));
    if (!info) return false;
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) return false;
    std::shared_ptr<CDeviceController> controller = FindLocked(info->m_strLogicalName);
    if (!controller) return false;
    // SetDeviceInfo replaces the whole description at once under the controller's lock.
    controller->SetDeviceInfo(*info);
    return true;
}

// Like the other lookups, this reports absence when the lock wait times out.
bool CDeviceManager::ExistsDevice(const XStringA& logicalName) { return FindDevice(logicalName) != nullptr; }

int CDeviceManager::GetPrinterType(const XStringA& logicalName)
{
    std::shared_ptr<CDeviceController> controller = FindDevice(logicalName);
    return controller ? controller->GetPrinterType() : 0;
}

std::shared_ptr<CDeviceController> CDeviceManager::FindDevice(const XStringA& logicalName)
{
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) return nullptr;
    return FindLocked(logicalName);
}

std::shared_ptr<CDeviceController> CDeviceManager::FindDeviceByPortName(const XStringA& portName)
{
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) return nullptr;
    // Returns the first controller whose port name matches exactly.
    for (const auto& controller : m_controllers)
        if (controller->GetPortName() == portName) return controller;
    return nullptr;
}

int CDeviceManager::GetDeviceCount()
{
    XAutoLock lock(m_hMutex);
    if (!lock.IsLocked()) return 0;
    return static_cast<int>(m_controllers.size());
}

// The caller must hold m_hMutex. This returns the first controller whose logical name matches
// exactly, or null.
std::shared_ptr<CDeviceController> CDeviceManager::FindLocked(const XStringA& logicalName)
{
    for (const auto& controller : m_controllers)
        if (controller->GetLogicalName() == logicalName) return controller;
    return nullptr;
}

CRequestResultMap& CDeviceManager::ResultMap()
{
    // A map set on this manager takes the place of the service singleton's map.
    if (m_resultMap) return *m_resultMap;
    return XSingleton<CPelorinSDKService>::GetInstance()->GetRequestResultMap();
}

// ---- print requests ------------------------------------------------------------------

int CDeviceManager::Enqueue(const XStringA& requestText, const XStringA& logicalName, SOCKET handle,
                            const char* function, XStringA* reply)
{
    // The parse touches nothing shared, so the session managers parse their requests
    // side by side and meet on the mutex only for the checks and the enqueue.
    std::unique_ptr<CPelorinData> job(CPelorinData::Create(logicalName, requestText, handle));
    // An unparsable request gets a reply with request id 0 and a freshly made response id, because
    // the job has none.
    if (!job) {
        CPelorinData::LogInvalidJson(function, __LINE__, requestText);
        if (reply) *reply = MakeResponseBody(XStringA(), RESULT_INVALID_JSON_DATA, 0, MakeResponseID());
        return RESULT_INVALID_JSON_DATA;
    }

    const int requestId = job->GetRequestID();
    const XStringA responseId = job->GetResponseID();
    // Once the job has parsed, every reply carries its request and response ids.
    auto answer = [&](int result) {
        if (reply) *reply = MakeResponseBody(XStringA(), result, requestId, responseId);
        return result;  // a refused job is deleted with its holder
    };
    if (job->GetDataMode() == WEBDATAMODE_JSON) {
        TraceError(function, __LINE__, "WEBDATAMODE_JSON is not supported in processXebData");
        return answer(RESULT_INVALID_JSON_DATA);
    }
    // The setting is read before locking, so the lock covers only the list checks and the push.
    const bool checkDuplicates = GetSDKConfig().GetCheckDupReq();

    // Held from the checks to the enqueue, and for nothing else (the replies are made
    // after it): requests are accepted one at a time and a job is registered before
    // its worker can see it.
    int result = RESULT_READY;
    bool queueFull = false;
    {
        XAutoLock lock(m_hMutex);
        if (!lock.IsLocked()) {
            TraceError(function, __LINE__, "lock wait timed out");
            // On a lock time-out the job's ids are not used; the reply has request id 0 and a new
            // response id.
            if (reply) *reply = MakeResponseBody(XStringA(), RESULT_ERROR, 0, MakeResponseID());
            return RESULT_ERROR;
        }
        std::shared_ptr<CDeviceController> controller = FindLocked(logicalName);
        // A missing controller, or one of printer type 0 or 5, gives RESULT_NOT_FOUND_DEVICE.
        if (!controller || controller->GetPrinterType() == 0 || controller->GetPrinterType() == 5) {
            result = RESULT_NOT_FOUND_DEVICE;
        } else if (checkDuplicates && controller->ExistsRequestID(requestId)) {
            result = RESULT_DUPLICATED;
        } else if (!controller->HasRoomFor(job->GetRequestSize())) {
            // A printer that does not keep up gets no more than its queue holds: the
            // job is refused now, before anything is registered (only this mutex's
            // holder enqueues, so the room cannot go between the check and the push).
            queueFull = true;
        } else {
            // The job is registered in the result map before the push, so its result has an entry
            // by the time the worker can report it.
            ResultMap().Add(logicalName, requestId, responseId, job->IsWebSocket());
            // From here on the job belongs to the queue (a stopping controller answers it).
            controller->PushRequest(job.release());
        }
    }
    // Every outcome but a full queue replies with the job's ids; a successful push gives
    // RESULT_READY.
    if (!queueFull) return answer(result);

    TraceError(function, __LINE__, "queue of %@ is full; request %@ refused", logicalName, responseId);
    const XStringA body = MakeResponseBody(XStringA(), RESULT_ERROR, requestId, responseId);
    if (reply) *reply = body;
    // A WebSocket page waits for a frame for every job it sent; it gets this one.
    if (handle != SOCKET{0}) {
        // A frame goes out only when there is a WebSocket handle and a job reporter is installed.
        if (const std::shared_ptr<CJobReporter> reporter = GetJobReporter()) reporter->SendWebSocketText(handle, body);
    }
    return RESULT_ERROR;
}

int CDeviceManager::AddRequest(const XStringA& requestText, const XStringA& logicalName, XHttpResponse& response)
{
    XStringA body;
    // The status is always 200; the result is carried in the body.
    Enqueue(requestText, logicalName, SOCKET{0}, "CDeviceManager::AddRequest", &body);
    response.AppendBody(body);
    return 200;
}

bool CDeviceManager::AddWSRequest(const XStringA& requestText, const XStringA& logicalName, SOCKET handle)
{
    // True only for RESULT_READY. No reply body is asked for, so only a full-queue refusal sends a
    // frame back to the page.
    return Enqueue(requestText, logicalName, handle, "CDeviceManager::AddWSRequest", nullptr) == RESULT_READY;
}

XStringA CDeviceManager::MakeResponseBody(const XStringA& readStatus, int result, int requestId,
                                          const XStringA& responseId)
{
    return ::MakeResponseBody(readStatus, result, requestId, responseId);
}

// Builds {"RequestID":0,"Result":...} with the result's text, for replies that have no job.
XStringA CDeviceManager::MakeErrorBody(int result)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartObject();
    writer.Key("RequestID");
    writer.Int(0);
    writer.Key("Result");
    writer.String(GetResultText(result));
    writer.EndObject();
    return XStringA(buffer.GetString(), static_cast<int>(buffer.GetSize()));
}

// ---- "add" ---------------------------------------------------------------------------

XStringA CDeviceManager::LogicalNameOnPort(const XStringA& portName)
{
    // Live controllers are checked first, then the devices in the settings file; returns an empty
    // name when neither has the port.
    if (std::shared_ptr<CDeviceController> controller = FindDeviceByPortName(portName))
        return controller->GetLogicalName();
    CPelorinSDKConfig& config = GetSDKConfig();
    const XStringAList names = config.GetDeviceNames();
    for (int i = 0; i < names.GetCount(); ++i) {
        // A settings entry that does not parse is skipped.
        std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse(config.GetDevice(names.GetAt(i))));
        if (info && info->m_strPortName == portName) return info->m_strLogicalName;
    }
    return XStringA();
}

int CDeviceManager::Add(const XStringA& body, XHttpResponse& response)
{
    CKQTJson json("|");
    if (!json.Parse(body.c_str())) {
        CPelorinData::LogInvalidJson("CDeviceManager::Add", __LINE__, body);
        response.AppendBody(MakeErrorBody(RESULT_INVALID_JSON_DATA));
        return 400;
    }
    // A missing or unknown "interfaceType" gives -1, which MakePortName gets as it is and
    // IsAcceptablePortName refuses.
    const int interfaceType = ParseInterfaceType(json.GetString("interfaceType"));
    const XStringA portName = MakePortName(interfaceType, json.GetString("port"), 9600);

    // The model query opens the port and may take the connection time-out: no lock.
    XStringA model;
    if (IsAcceptablePortName(portName, interfaceType)) {
        // A refused port leaves the model empty, so it ends in the same 501 reply as an
        // unsupported device.
        model = QueryModelName(portName, interfaceType);
    } else {
        TraceError("CDeviceManager::Add", __LINE__, "port refused: %@ (type %d)", CPelorinData::LogExcerpt(portName), interfaceType);
    }
    if (model.IsEmpty()) {
        response.AppendBody("this device is not supported");
        return 501;
    }
    const int printerType = CatalogueType(model);
    if (!IsLabelType(printerType)) {
        response.AppendBody("this device is not a label printer");
        return 501;
    }

    CPelorinSDKConfig& config = GetSDKConfig();
    // The settings are reloaded so that the port check sees entries written since the last load.
    config.Load();
    if (config.ExistsPortName(portName)) {
        // A port already in the settings answers 200 with its known logical name and adds nothing.
        response.AppendBody(AddReplyBody(model, LogicalNameOnPort(portName), printerType));
        return 200;
    }

    int asp = 0;
    // A positive "asp" names the printer after its model; otherwise it starts as "Printer1".
    const bool named = json.GetInt("asp", &asp) && asp > 0;
    XStringA logicalName = named ? model : XStringA("Printer1");
    const XStringAList names = config.GetDeviceNames();
    // For example, if "Printer1" is taken, the next tries are "Printer2", "Printer3" and so on. A
    // taken model name also jumps straight to "Printer2", even when "Printer1" is free.
    for (int counter = 2; names.Find(logicalName, false) >= 0; ++counter) logicalName.Format("Printer%d", counter);

    XStringA description;
    description.Format("%@|%d|%@|%d|%@", logicalName, printerType, model, interfaceType, portName);
    // A description that builds no controller returns 400 with no body, and nothing is written to
    // the settings file.
    if (!AddDevice(description)) return 400;

    // A failed write only logs; the printer stays registered in memory and the reply is still 201.
    if (!config.SetDevice(description))
        TraceError("CDeviceManager::Add", __LINE__, "cannot write the printer %@ to the settings file", logicalName);
    config.Load();
    std::function<void()> changed;
    {
        XAutoLock lock(m_hMutex);
        // The handler is copied under the lock and called outside it; when the lock wait times
        // out, it is not called.
        if (lock.IsLocked()) changed = m_printersChanged;
    }
    if (changed) changed();

    response.AppendBody(AddReplyBody(model, logicalName, printerType));
    return 201;
}

bool CDeviceManager::TestPrint(const XStringA& description)
{
    // The controller is temporary and is destroyed on return; it is never added to the list.
    std::unique_ptr<CDeviceController> controller = ControllerFor(description);
    return controller && controller->PrintSample();
}

// ---- lists, search, model query ------------------------------------------------------

XStringA CDeviceManager::GetPrinterList(int printerTypeFilter)
{
    std::vector<CDeviceInfo> infos;
    {
        XAutoLock lock(m_hMutex);
        if (lock.IsLocked()) {
            // The device infos are copied under the lock, and the list is built from the copies
            // after it is released. A lock time-out gives the list with no printers.
            infos.reserve(m_controllers.size());
            for (const auto& controller : m_controllers) infos.push_back(controller->GetDeviceInfo());
        }
    }
    std::vector<const CDeviceInfo*> printers;
    printers.reserve(infos.size());
    // The pointers are valid only while infos lives, which covers the MakePrinterList call.
    for (const CDeviceInfo& info : infos) printers.push_back(&info);
    return MakePrinterList(printers, printerTypeFilter);
}

int CDeviceManager::SearchDevices(int kind, XHttpResponse& response)
{
    CDeviceSearch::Sources sources;
    {
        std::lock_guard<std::mutex> guard(m_searchLock);
        // Sources set by SetSearchSources take the place of the defaults; the search itself runs
        // outside m_searchLock.
        sources = m_searchSources ? *m_searchSources : CDeviceSearch::DefaultSources();
    }
    CDeviceSearch search(std::move(sources));
    response.AppendBody(search.Search(kind));
    return 200;
}

XStringA CDeviceManager::MakeDeviceListJson(const XStringAList& entries)
{
    return CDeviceSearch::MakeDeviceListJson(entries);
}

XStringA CDeviceManager::MakePortName(int interfaceType, const XStringA& portText, int baudRate)
{
    return CModelQuery::MakePortName(interfaceType, portText, baudRate);
}

XStringA CDeviceManager::QueryModelName(const XStringA& portName, int portType)
{
    return CModelQuery::QueryModelName(portName, portType, GetSDKConfig().GetConnectionTimeout());
}

bool CDeviceManager::IsPrinterModel(const XStringA& modelName) { return CModelQuery::IsPrinterModel(modelName); }

void CDeviceManager::SetPrintersChangedHandler(std::function<void()> handler)
{
    // The handler is stored under the same mutex under which Add copies it.
    XAutoLock lock(m_hMutex);
    m_printersChanged = std::move(handler);
}

void CDeviceManager::SetSearchSources(std::optional<CDeviceSearch::Sources> sources)
{
    std::lock_guard<std::mutex> guard(m_searchLock);
    // Passing std::nullopt goes back to the default search sources.
    m_searchSources = std::move(sources);
}
