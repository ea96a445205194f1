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
    const long long bytes = job->GetRequestSize();
    const char* refused = nullptr;
    int queued = 0;
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        if (m_bStopping) {
            refused = "worker not running";
        } else if (!RoomLocked(bytes)) {
            refused = "queue full";
            queued = static_cast<int>(m_queue.size());
        } else {
            m_queue.push_back(job);
            m_queuedBytes += bytes;
            if (!m_bStarted) {
                // The worker starts with the first job, when the subclass is complete.
                m_bStarted = Start();
                if (!m_bStarted) {
                    m_queue.pop_back();
                    m_queuedBytes -= bytes;
                    refused = "worker not running";
                }
            }
        }
    }
    if (refused) {
        TraceError("CDeviceController::PushRequest", __LINE__, "%s (%@, %d waiting); request %@ refused", refused,
                   GetLogicalName(), queued, job->GetResponseID());
        Report(*job, RESULT_ERROR, MakeResponseBody(XStringA(), RESULT_ERROR, job->GetRequestID(), job->GetResponseID()));
        delete job;
        return false;
    }
    m_queueChanged.notify_all();
    // A worker that has not reached its Suspend yet remembers this and goes on.
    Resume();
    return true;
}

bool CDeviceController::RoomLocked(long long bytes) const {
    if (static_cast<long long>(m_queue.size()) >= m_maxQueuedJobs) return false;
    // An empty queue takes any one job, so a single large request is never refused.
    return m_queue.empty() || m_queuedBytes + bytes <= m_maxQueuedBytes;
}

bool CDeviceController::HasRoomFor(long long requestBytes) {
    std::lock_guard<std::mutex> guard(m_queueLock);
    return !m_bStopping && RoomLocked(requestBytes);
}

void CDeviceController::SetQueueLimits(int maxJobs, long long maxBytes) {
    std::lock_guard<std::mutex> guard(m_queueLock);
    m_maxQueuedJobs = maxJobs < 1 ? 1 : maxJobs;
    m_maxQueuedBytes = maxBytes < 0 ? 0 : maxBytes;
}

CPelorinData* CDeviceController::PopRequest() {
    std::lock_guard<std::mutex> guard(m_queueLock);
    if (m_queue.empty()) return nullptr;
    CPelorinData* job = m_queue.front();
    m_queue.pop_front();
    m_queuedBytes -= job->GetRequestSize();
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
        m_queuedBytes = 0;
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
    if (job.IsWebSocket() && state != RESULT_PROGRESS) reporter->SendWebSocketResult(job.GetWebSocketHandle(), body);
}

// ---- worker ----

void CDeviceController::RequestStop() {
    {
        std::lock_guard<std::mutex> guard(m_queueLock);
        m_bStopping = true;
    }
    m_queueChanged.notify_all();
    // Also ends the waits of the job being run (they watch the worker's stop).
    Quit();
}

void CDeviceController::StopWorker() {
    RequestStop();
    // No lock of ours is held while joining.
    Join();
    // Every job still waiting gets a final result, so no status poll waits forever.
    FailWaitingJobs(RESULT_ERROR);
}

int CDeviceController::ThreadFunc() {
    // One pass serves the printer until the worker is asked to stop: it goes from one
    // job to the next without waiting the thread's interval, and sleeps only while
    // the queue is empty (an enqueue resumes it).
    while (!IsQuit()) {
        if (IsSamplePrinting()) {
            // A job queued meanwhile runs right after the sample print.
            WaitWhileSamplePrinting();
            continue;
        }
        if (GetRequestCount() == 0) {
            GoToSleep();
            continue;
        }
        XAutoLock device(m_hMutex);
        if (!device.IsLocked()) {
            // Someone holds the printer too long; the jobs stay queued for the next try.
            TraceError("CDeviceController::ThreadFunc", __LINE__, "device lock of %@ timed out", GetLogicalName());
            continue;
        }
        RunJobs();
        Disconnect();
    }
    return 0;
}

void CDeviceController::GoToSleep() {
    {
        XAutoLock device(m_hMutex);
        if (device.IsLocked()) Disconnect();
    }
    if (IsSamplePrinting() || IsQuit()) return;
    // A job pushed since the queue was found empty has called Resume, which the thread
    // remembers, so this Suspend returns at once instead of sleeping.
    Suspend();
}

void CDeviceController::WaitWhileSamplePrinting() {
    std::unique_lock<std::mutex> guard(m_queueLock);
    m_queueChanged.wait(guard, [&] { return !IsSamplePrinting() || m_bStopping || IsQuit(); });
}

bool CDeviceController::WaitForJob(int ms) {
    std::unique_lock<std::mutex> guard(m_queueLock);
    m_queueChanged.wait_for(guard, std::chrono::milliseconds(ms),
                            [&] { return !m_queue.empty() || m_bStopping || IsSamplePrinting() || IsQuit(); });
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
    bool cutShort = false;
    for (int i = 0; i < count; ++i) {
        // A stopping worker runs no further call (a call it interrupted has already
        // failed with its own result).
        if (IsQuit()) {
            cutShort = true;
            break;
        }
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
    if (cutShort) {
        TraceError("CDeviceController::ProcessPrintFunc", __LINE__, "stopped (nRequestId=%d, strResponseId=%@)",
                   requestId, responseId);
        result = RESULT_ERROR;
    } else if (result == RESULT_SUCCESS && !IsQuit() && WaitForPrinting(WAIT_PRINTING_MS) != 0 && !IsQuit()) {
        // A stop that ends the wait says nothing about the printer: the calls'
        // result stands.
        result = RESULT_TIMEOUT;
    }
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
    {
        // Under the queue lock, so a worker waiting for the end of the sample print
        // cannot miss it.
        std::lock_guard<std::mutex> guard(m_controller->m_queueLock);
        --m_controller->m_nSamplePrint;
    }
    m_controller->m_queueChanged.notify_all();
}
