#pragma once
// Base of every printer controller: the printer's description, its job queue and its
// worker thread. The worker takes the jobs one after another: connect, run the job's
// API calls through the printer-kind operations below, wait for the printer, hand the
// result to the job reporter (and the WebSocket, for jobs that came that way), keep
// the port open up to KEEP_OPEN_MS for the next job, then disconnect and sleep until
// the next PushRequest.
//
// Locks. The controller mutex (m_hMutex, recursive, waits limited to 10 000 ms) is the
// device lock: the worker holds it from the first Connect of a run of jobs to the
// last Disconnect, and subclasses take it in Connect, Disconnect, PrintSample and
// GetSettingValues, so a sample print or a settings query never runs on the port at
// the same time as a job. The queue has its own small lock, so PushRequest never
// waits for a job to finish. Order: controller mutex before the queue lock, never the
// reverse; a device manager's mutex comes before both.
//
// Waits. The worker takes a queued job at once: it sleeps (suspended) only while its
// queue is empty, an enqueue resumes it, and one that comes while it is on its way to
// sleep is never lost. The keep-open time after the last job is a deadline that a new
// job or a stop ends. A stop (StopWorker, RequestStop) also ends every wait of the job
// being run: its port reads and writes, reply waits and pauses end at once (they
// watch the worker's XThread stop), so the call they belong to fails; the job's
// remaining calls are not run, a job cut short that way ends with 3 "error", and the
// printing-finished wait is skipped.
//
// Bounds. A queue holds at most kMaxQueuedJobs waiting jobs and kMaxQueuedBytes bytes
// of their request texts; PushRequest refuses a job beyond that, and the device
// manager asks HasRoomFor before it accepts a request.
//
// Lifetime. The worker starts with the first PushRequest (not in the constructor, so
// it never calls a virtual operation of a half-built object). A subclass destructor
// must call StopWorker() first thing: once the base destructor runs, the subclass
// operations are gone.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "foundation/XStringA.h"
#include "foundation/XThread.h"
#include "printing/jobs/CDeviceInfo.h"
#include "printing/jobs/CPelorinData.h"

class CDeviceController : public XThread {
public:
    static constexpr int WORKER_INTERVAL_MS = 10;
    // How long the port stays open after a job for the next one.
    static constexpr int KEEP_OPEN_MS = 1000;
    // How long a job may take to finish printing after its last call.
    static constexpr int WAIT_PRINTING_MS = 3000;
    // Bounds of the job queue. A web page sends a job and waits for its result, so
    // a printer that works never has more than a handful waiting; the bounds are for
    // a printer that stopped taking data while requests keep coming, which would
    // otherwise pile up in memory without end. 1024 jobs is far beyond any burst a
    // till makes and costs a few MiB for ordinary receipts; 64 MiB of request text
    // still takes four requests of the largest body a connection accepts (16 MiB).
    static constexpr int kMaxQueuedJobs = 1024;
    static constexpr long long kMaxQueuedBytes = 64LL * 1024 * 1024;

    CDeviceController();
    // Stops the worker (StopWorker) if a subclass has not done so.
    ~CDeviceController() override;

    // The worker pass; not overridden by subclasses.
    int ThreadFunc() override;
    // Prints the sample page on the caller's thread (subclasses: use SamplePrintScope).
    virtual bool PrintSample();
    // Second sample page; only label printers have one.
    virtual bool PrintSample2();
    // The printer's settings as JSON (label printers; subclasses: use SamplePrintScope
    // too, it runs on the caller's thread and opens the port); empty here.
    virtual XStringA GetSettingValues();
    // True when the printer's port is open and usable; called before every job, also
    // when already connected.
    virtual bool Connect();
    // Closes the port; also called when not connected.
    virtual void Disconnect();
    // Runs one call of the old API set; may give back a read-status text.
    virtual int CallOldAPI(CPrintFunc* call, const XStringA& logicalName, int requestId,
                           const XStringA& responseId, XStringA& readStatus);
    // Runs one call of the new API set.
    virtual int CallNewAPI(CPrintFunc* call, const XStringA& logicalName, int requestId,
                           const XStringA& responseId);
    // 0 when the printer has finished within the time, non-zero when it has not.
    virtual int WaitForPrinting(int timeoutMs);

    // Queues a job and wakes the worker; the queue owns the job from here on. False
    // (the job answered with 3 "error" and deleted) once the controller is stopping
    // or when the queue is full.
    bool PushRequest(CPelorinData* job);
    // True when a job of that many request bytes fits the queue now (and the
    // controller is not stopping).
    bool HasRoomFor(long long requestBytes);
    // Changes the queue bounds (kMaxQueuedJobs and kMaxQueuedBytes by default).
    void SetQueueLimits(int maxJobs, long long maxBytes);
    // The oldest waiting job, removed from the queue (the caller owns it), or null.
    CPelorinData* PopRequest();
    // True when a job still waiting in the queue carries that request id.
    bool ExistsRequestID(int requestId);
    // Answers every waiting job with 3 "error" and deletes it, oldest first.
    void ClearRequests();
    int GetRequestCount();

    // Runs the job's calls; the job result (Overview result codes).
    int ProcessPrintFunc(CPelorinData* job);

    // Takes the description's names, types and port; the thread is named after the
    // logical name.
    void SetDeviceInfo(const CDeviceInfo& info);
    // One consistent copy of the whole description.
    CDeviceInfo GetDeviceInfo() const;
    XStringA GetLogicalName() const;
    XStringA GetPortName() const;
    XStringA GetModelName() const;
    int GetPrinterType() const;
    int GetPortType() const;

    bool IsConnected() const { return m_bConnected.load(); }
    bool IsSamplePrinting() const { return m_nSamplePrint.load() > 0; }

protected:
    // Held by a sample print (or settings query) for its whole run: sets the
    // sample-print flag, so worker passes return at once, and takes the device lock,
    // waiting for a running job to end. IsLocked() false: the wait timed out and the
    // operation must fail.
    class SamplePrintScope {
    public:
        explicit SamplePrintScope(CDeviceController* controller);
        ~SamplePrintScope();
        SamplePrintScope(const SamplePrintScope&) = delete;
        SamplePrintScope& operator=(const SamplePrintScope&) = delete;
        bool IsLocked() const { return m_locked; }

    private:
        CDeviceController* m_controller;
        bool m_locked;
    };

    // Ends the worker: no more jobs are taken, the job being run stops at its next
    // wait or call and ends with 3 "error", the thread is joined, and every job still
    // waiting is answered with 3 "error". Call it first in every subclass destructor;
    // later calls do nothing. Never on the worker itself.
    void StopWorker();

public:
    // Asks the worker to stop without waiting for it (StopWorker then joins); lets an
    // owner of many controllers stop them all at once.
    void RequestStop();

protected:
    // Kept by subclasses' Connect, Disconnect and sample print.
    void SetConnected(bool connected) { m_bConnected = connected; }
    HANDLE GetControllerMutex() const { return m_hMutex; }
    // How long the port stays open after a job (KEEP_OPEN_MS unless changed).
    void SetKeepOpenTime(int ms) { m_keepOpenMs = ms < 0 ? 0 : ms; }

    // Above 0 while sample prints or settings queries run (the sample-print flag).
    std::atomic<int> m_nSamplePrint{0};
    std::atomic<bool> m_bConnected{false};
    // The controller mutex (device lock); see the comment at the top.
    HANDLE m_hMutex = 0;

private:
    // Runs queued jobs until the queue stays empty for KEEP_OPEN_MS (device lock held).
    void RunJobs();
    // Waits up to ms for a job, a stop or a waiting sample print; true when a job waits.
    bool WaitForJob(int ms);
    // Waits while a sample print (or settings query) runs, or until a stop.
    void WaitWhileSamplePrinting();
    // Disconnects (under the device lock) and suspends until the next PushRequest.
    void GoToSleep();
    // Stores the state and body for the job; final results of WebSocket jobs are also
    // sent as a text frame.
    static void Report(const CPelorinData& job, int state, const XStringA& body);
    // Answers and deletes every waiting job with that result.
    void FailWaitingJobs(int result);
    // Whether a job of that many bytes fits (queue lock held).
    bool RoomLocked(long long bytes) const;

    mutable std::mutex m_queueLock;
    std::condition_variable m_queueChanged;
    std::deque<CPelorinData*> m_queue;  // owned
    long long m_queuedBytes = 0;        // request bytes of the jobs in m_queue
    int m_maxQueuedJobs = kMaxQueuedJobs;
    long long m_maxQueuedBytes = kMaxQueuedBytes;
    bool m_bStarted = false;
    bool m_bStopping = false;
    std::atomic<int> m_keepOpenMs{KEEP_OPEN_MS};

    mutable std::mutex m_infoLock;
    int m_nPrinterType = 0;
    XStringA m_strModelName;
    XStringA m_strLogicalName;
    int m_nPortType = 0;
    XStringA m_strPortName;
};
