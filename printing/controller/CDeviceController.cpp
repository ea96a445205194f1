#include "printing/controller/CDeviceController.h"

#include <chrono>
#include <memory>

#include "foundation/XAutoLock.h"
#include "foundation/Trace.h"
#include "printing/controller/CJobReporter.h"
#include "printing/jobs/JobResponse.h"

CDeviceController::CDeviceController() {
    m_hMutex = CreateMutexA();
    SetInterval(WORKER_INTERVAL_MS);
}

CDeviceController::~CDeviceController() {
    StopWorker();
    if (m_hMutex) CloseHandle(m_hMutex);
    m_hMutex = 0;
}

// ---- operations of the printer kinds (base behaviour) ----

bool CDeviceController::PrintSample() { return false; }
bool CDeviceController::PrintSample2() { return false; }
XStringA CDeviceController::GetSettingValues() { return XStringA(); }
bool CDeviceController::Connect() { return false; }
void CDeviceController::Disconnect() {}

int CDeviceController::CallOldAPI(CPrintFunc*, const XStringA&, int, const XStringA&, XStringA&) {
    return RESULT_SUCCESS;
}

int CDeviceController::CallNewAPI(CPrintFunc*, const XStringA&, int, const XStringA&) { return RESULT_SUCCESS; }

int CDeviceController::WaitForPrinting(int) { return 0; }

// ---- description ----

void CDeviceController::SetDeviceInfo(const CDeviceInfo& info) {
    std::lock_guard<std::mutex> guard(m_infoLock);
    m_strLogicalName = info.m_strLogicalName;
    m_nPrinterType = info.m_nPrinterType;
    m_strModelName = info.m_strModelName;
    m_nPortType = info.m_nPortType;
    m_strPortName = info.m_strPortName;
    SetName(m_strLogicalName);
}

CDeviceInfo CDeviceController::GetDeviceInfo() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    CDeviceInfo info;
    info.m_strLogicalName = m_strLogicalName;
    info.m_nPrinterType = m_nPrinterType;
    info.m_strModelName = m_strModelName;
    info.m_nPortType = m_nPortType;
    info.m_strPortName = m_strPortName;
    return info;
}

XStringA CDeviceController::GetLogicalName() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_strLogicalName;
}

XStringA CDeviceController::GetPortName() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_strPortName;
}

XStringA CDeviceController::GetModelName() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_strModelName;
}

int CDeviceController::GetPrinterType() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_nPrinterType;
}

int CDeviceController::GetPortType() const {
    std::lock_guard<std::mutex> guard(m_infoLock);
    return m_nPortType;
}

// ---- queue ----

bool CDeviceController::PushRequest(CPelorinData* job) {
    if (job == nullptr) return false;
    bool refused = false;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (m_bStopping) {
            refused = true;
        } else {
            m_queue.push_back(job);
            if (!m_bStarted) {
                // The worker starts with the first job, when the subclass is complete.
                m_bStarted = Start();
                if (!m_bStarted) {
                    m_queue.pop_back();
                    refused = true;
                }
            }
        }
    }
    if (refused) {
        TraceError("CDeviceController::PushRequest", __LINE__, "worker of %@ not running; request %@ refused",
                   GetLogicalName(), job->GetResponseID());
        Report(*job, RESULT_ERROR, MakeResponseBody(XStringA(), RESULT_ERROR, job->GetRequestID(), job->GetResponseID()));
        delete job;
        return false;
    }
    m_queueChanged.notify_all();
    // A worker that has not reached its Suspend yet remembers this and goes on.
    Resume();
    return true;
}

CPelorinData* CDeviceController::PopRequest() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (m_queue.empty()) return nullptr;
    CPelorinData* job = m_queue.front();
    m_queue.pop_front();
    return job;
}

bool CDeviceController::ExistsRequestID(int requestId) {
    std::lock_guard<std::mutex> guard(m_queueLock);
    for (const CPelorinData* job : m_queue) {
        if (job->GetRequestID() == requestId) return true;
    }
    return false;
}

void CDeviceController::ClearRequests() { FailWaitingJobs(RESULT_ERROR); }

int CDeviceController::GetRequestCount() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    return static_cast<int>(m_queue.size());
}

void CDeviceController::FailWaitingJobs(int result) {
    std::deque<CPelorinData*> jobs;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        jobs.swap(m_queue);
    }
    for (CPelorinData* job : jobs) {
        Report(*job, result, MakeResponseBody(XStringA(), result, job->GetRequestID(), job->GetResponseID()));
        delete job;
    }
}

void CDeviceController::Report(const CPelorinData& job, int state, const XStringA& body) {
    const std::shared_ptr<CJobReporter> reporter = GetJobReporter();
    if (!reporter) {
        TraceInfo("CDeviceController::Report", __LINE__, "no result store: %@ state %d dropped", job.GetResponseID(),
                  state);
        return;
    }
    reporter->SetResult(job.GetResponseID(), state, body);
    if (job.IsWebSocket() && state != RESULT_PROGRESS) reporter->SendWebSocketText(job.GetWebSocketHandle(), body);
}

// ---- worker ----

void CDeviceController::StopWorker() {
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_bStopping = true;
    }
    m_queueChanged.notify_all();
    Quit();
    // The job being run is finished first; no lock of ours is held while joining.
    Join();
    // Every job still waiting gets a final result, so no status poll waits forever.
    FailWaitingJobs(RESULT_ERROR);
}

int CDeviceController::ThreadFunc() {
    if (IsSamplePrinting() || IsQuit()) return 0;
    if (GetRequestCount() == 0) {
        GoToSleep();
        return 0;
    }
    {
        XAutoLock device(m_hMutex);
        if (!device.IsLocked()) {
            // Someone holds the printer too long; the jobs stay queued for the next pass.
            TraceError("CDeviceController::ThreadFunc", __LINE__, "device lock of %@ timed out", GetLogicalName());
            return 0;
        }
        RunJobs();
        Disconnect();
    }
    // RunJobs saw the queue empty; a job pushed since then has called Resume, which
    // the thread remembers, so this Suspend returns at once instead of sleeping.
    if (!IsSamplePrinting() && !IsQuit()) Suspend();
    return 0;
}

void CDeviceController::GoToSleep() {
    {
        XAutoLock device(m_hMutex);
        if (device.IsLocked()) Disconnect();
    }
    // While a sample print runs the thread keeps calling its pass, so a job queued
    // meanwhile runs right after it.
    if (IsSamplePrinting() || IsQuit()) return;
    Suspend();
}

bool CDeviceController::WaitForJob(int ms) {
    std::unique_lock<std::mutex> guard(m_queueLock);
    m_queueChanged.wait_for(guard, std::chrono::milliseconds(ms),
                            [&] { return !m_queue.empty() || m_bStopping || IsSamplePrinting(); });
    return !m_queue.empty() && !m_bStopping;
}

void CDeviceController::RunJobs() {
    bool connected = false;
    for (;;) {
        if (IsQuit()) return;
        std::unique_ptr<CPelorinData> job(PopRequest());
        if (!job) {
            // Keep the port open a while for the next job; a waiting sample print or
            // settings query ends the wait early.
            if (!connected || !WaitForJob(m_keepOpenMs.load())) return;
            continue;
        }
        Report(*job, RESULT_PROGRESS, "Processing");
        if (Connect()) {
            connected = true;
            const int result = ProcessPrintFunc(job.get());
            Report(*job, result, MakeResponseBody(job->GetReadStatus(), result, job->GetRequestID(), job->GetResponseID()));
        } else {
            // Each waiting job gets its own try and its own final result.
            Disconnect();
            connected = false;
            TraceError("CDeviceController::ThreadFunc", __LINE__, "connect to %@ failed; %@ gets 18",
                       GetPortName(), job->GetResponseID());
            Report(*job, RESULT_OPEN_FAIL,
                   MakeResponseBody(XStringA(), RESULT_OPEN_FAIL, job->GetRequestID(), job->GetResponseID()));
        }
    }
}

int CDeviceController::ProcessPrintFunc(CPelorinData* job) {
    if (job == nullptr) return RESULT_ERROR;
    const int requestId = job->GetRequestID();
    const XStringA responseId = job->GetResponseID();
    const XStringA logicalName = job->GetLogicalName();
    TraceInfo("CDeviceController::ProcessPrintFunc", __LINE__, "+(nRequestId=%d, strResponseId=%@)", requestId,
              responseId);
    int result = RESULT_SUCCESS;
    const int count = job->GetFuncCount();
    for (int i = 0; i < count; ++i) {
        CPrintFunc* call = job->GetFunc(i);
        if (job->IsOldVersion()) {
            XStringA readStatus;
            result = CallOldAPI(call, logicalName, requestId, responseId, readStatus);
            if (!readStatus.IsEmpty()) job->SetReadStatus(readStatus);
            continue;
        }
        const int r = CallNewAPI(call, logicalName, requestId, responseId);
        if (r == RESULT_SUCCESS) continue;
        result = r;
        if (r == RESULT_PAPER_TO_BE_TAKEN || r == RESULT_PRINTING_LABEL) continue;
        const XStringA name = call->GetName();
        if (name == "checkLabelStatus" || name == "checkLabelStatusV2") break;
    }
    if (result == RESULT_SUCCESS && WaitForPrinting(WAIT_PRINTING_MS) != 0) result = RESULT_TIMEOUT;
    TraceInfo("CDeviceController::ProcessPrintFunc", __LINE__, "-(nRequestId=%d, strResponseId=%@)", requestId,
              responseId);
    return result;
}

// ---- sample print scope ----

CDeviceController::SamplePrintScope::SamplePrintScope(CDeviceController* controller)
    : m_controller(controller), m_locked(false) {
    ++m_controller->m_nSamplePrint;
    {
        // Taking the queue lock orders this with a lingering worker's wait.
        std::lock_guard<std::mutex> guard(m_controller->m_queueLock);
    }
    m_controller->m_queueChanged.notify_all();
    m_locked = WaitForSingleObject(m_controller->m_hMutex, LOCK_WAIT_MS) == WAIT_OBJECT_0;
    if (!m_locked) {
        TraceError("CDeviceController::SamplePrintScope", __LINE__, "device lock of %@ timed out",
                   m_controller->GetLogicalName());
    }
}

CDeviceController::SamplePrintScope::~SamplePrintScope() {
    if (m_locked) ReleaseMutex(m_controller->m_hMutex);
    --m_controller->m_nSamplePrint;
}
