// The worker of a printer controller, driven through a test controller whose Connect
// and API calls are scripted, with a reporter that collects what the worker hands out.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/XAutoLock.h"
#include "printing/controller/CDeviceController.h"
#include "printing/controller/CJobReporter.h"
#include "printing/jobs/JobResponse.h"

namespace {

using Clock = std::chrono::steady_clock;
// Only a guard against hanging forever; no test depends on it for its outcome.
constexpr auto kHangGuard = std::chrono::seconds(30);

std::string Str(const XStringA& s) { return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength()); }

// Job reporter that keeps, per response id, every state the worker reports, the body of the latest
// report and the time of the final state, plus every WebSocket frame in arrival order. One mutex
// guards all of it, and one condition variable wakes WaitFinal after any change.
class RecordingReporter : public CJobReporter {
public:
    // What one job received: states in arrival order (a normal run gives progress, then the final
    // result), the body of the latest SetResult, and when the last final state came in. finalAt
    // stays at the clock's epoch until a final state arrives.
    struct Record {
        std::vector<int> states;
        std::string body;
        Clock::time_point finalAt;
    };

    // Records under the lock, then notifies and runs the hook with the lock released. The hook
    // runs on the worker thread, and the keep-open test's hook pushes a new job from there.
    void SetResult(const XStringA& responseId, int state, const XStringA& body) override {
        // Copied under the lock, so a SetHook from another thread cannot replace the function
        // while this copy runs.
        std::function<void(const std::string&, int)> hook;
        {
            std::lock_guard<std::mutex> g(m_lock);
            // operator[] creates the record on the first report for an id.
            Record& r = m_records[Str(responseId)];
            r.states.push_back(state);
            r.body = Str(body);
            // Only final states stamp the time. The keep-open tests measure from it to the
            // controller's disconnect.
            if (IsFinalResult(state)) r.finalAt = Clock::now();
            hook = m_hook;
        }
        m_changed.notify_all();
        if (hook) hook(Str(responseId), state);
    }
    // Kept with their socket handle so tests can check that exactly one frame went to the job's
    // socket. HTTP jobs, made with handle 0, are expected to produce none.
    void SendWebSocketText(SOCKET handle, const XStringA& body) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_frames.emplace_back(handle, Str(body));
        }
        m_changed.notify_all();
    }
    bool ExistsResponseID(const XStringA&) override { return false; }

    // Waits until the job has a final state; false when it never gets one.
    bool WaitFinal(const std::string& id) {
        std::unique_lock<std::mutex> g(m_lock);
        // The predicate is rechecked after every notify and once more when the 30 s guard runs
        // out, so the result is true only if the job's last state is final.
        return m_changed.wait_for(g, kHangGuard, [&] {
            auto it = m_records.find(id);
            return it != m_records.end() && !it->second.states.empty() && IsFinalResult(it->second.states.back());
        });
    }
    Record Get(const std::string& id) {
        std::lock_guard<std::mutex> g(m_lock);
        // operator[] inserts an empty record for an id never reported, so such a job reads as
        // having no states and an empty body.
        return m_records[id];
    }
    int FinalState(const std::string& id) {
        Record r = Get(id);
        // -1 marks a job with no recorded state.
        return r.states.empty() ? -1 : r.states.back();
    }
    std::vector<std::pair<SOCKET, std::string>> Frames() {
        std::lock_guard<std::mutex> g(m_lock);
        // A copy, so callers can inspect it while the worker keeps adding frames.
        return m_frames;
    }
    void SetHook(std::function<void(const std::string&, int)> hook) {
        std::lock_guard<std::mutex> g(m_lock);
        m_hook = std::move(hook);
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, Record> m_records;
    std::vector<std::pair<SOCKET, std::string>> m_frames;
    std::function<void(const std::string&, int)> m_hook;
};

// A call's first argument, when it is a number, is the result the fake printer gives.
int ScriptedResult(CPrintFunc* call) {
    // GetInt fills r only when argument 0 reads as a number. For example, a call made from
    // {"b","11"} returns 11, and a call with no arguments returns RESULT_SUCCESS. The tests pass 2
    // wherever a call is meant to succeed.
    int r = RESULT_SUCCESS;
    if (call && call->GetArgCount() > 0 && call->GetInt(0, &r)) return r;
    return RESULT_SUCCESS;
}

// Controller whose port work is only simulated. Connect and Disconnect flip the connected flag
// under m_hMutex, API calls return their scripted result, and every step is appended to an event
// list that the tests compare in order.
class TestController : public CDeviceController {
public:
    TestController() {
        CDeviceInfo info;
        info.m_strLogicalName = "Printer1";
        info.m_nPrinterType = 2;
        info.m_strModelName = "Model";
        info.m_nPortType = 8;
        info.m_strPortName = "127.0.0.1:9100";
        SetDeviceInfo(info);
    }
    // Stops the worker while this class's overrides still exist, so the worker thread cannot call
    // into them after this part of the object is gone.
    ~TestController() override { StopWorker(); }

    bool Connect() override {
        XAutoLock lock(m_hMutex);
        // When m_hMutex cannot be taken, the call fails without logging or counting a connect.
        if (!lock.IsLocked()) return false;
        Event("connect");
        ++connects;
        // Read once, so the returned value and the connected flag always agree.
        const bool ok = connectOk.load();
        SetConnected(ok);
        return ok;
    }
    void Disconnect() override {
        XAutoLock lock(m_hMutex);
        if (spinInDisconnect) {
            // Widens the window between the worker's empty-queue check and its sleep.
            thread_local std::minstd_rand rng{std::random_device{}()};
            const auto until = Clock::now() + std::chrono::microseconds(rng() % 200);
            while (Clock::now() < until) std::this_thread::yield();
        }
        // Only a real close of an open port is logged and counted. Repeated Disconnects on a
        // closed port leave disconnects, disconnectAt and the event list unchanged, which the
        // keep-open tests rely on.
        if (IsConnected()) {
            Event("disconnect");
            disconnectAt = Clock::now();
            ++disconnects;
        }
        SetConnected(false);
    }
    int CallNewAPI(CPrintFunc* call, const XStringA&, int, const XStringA&) override {
        Event("new:" + Str(call->GetName()));
        // Runs inside the call on the worker thread, before the result is returned. A hook that
        // blocks here keeps the worker in the middle of the job.
        if (onCall) onCall(call);
        return ScriptedResult(call);
    }
    int CallOldAPI(CPrintFunc* call, const XStringA&, int, const XStringA&, XStringA& readStatus) override {
        Event("old:" + Str(call->GetName()));
        XStringA text;
        // The second argument, when present as a string, becomes the read status. For example,
        // ReadStatus with arguments 2,"1,0" sets "1,0", while a call with one argument leaves
        // readStatus untouched.
        if (call->GetString(1, &text)) readStatus = text;
        return ScriptedResult(call);
    }
    int WaitForPrinting(int timeoutMs) override {
        // The case table expects a timeout of 3000 ms. A waitResult of 1 turns a successful job
        // into result 8.
        Event("wait:" + std::to_string(timeoutMs));
        return waitResult.load();
    }
    bool PrintSample() override {
        // SamplePrintScope comes from the base class, and a sample is refused when it cannot be
        // taken. The sample tests expect it to wait for a running job and to hold back queued jobs
        // until it ends. The Connect/Disconnect pair inside puts the sample's own port use into
        // the event list between sample-begin and sample-end.
        SamplePrintScope scope(this);
        if (!scope.IsLocked()) return false;
        Event("sample-begin");
        if (duringSample) duringSample();
        Connect();
        Disconnect();
        Event("sample-end");
        return true;
    }

    void Event(const std::string& e) {
        // The event list has its own lock, separate from m_hMutex, so events can be logged from
        // any thread without affecting the controller's locking.
        std::lock_guard<std::mutex> g(m_eventLock);
        m_events.push_back(e);
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> g(m_eventLock);
        return m_events;
    }
    void ClearEvents() {
        std::lock_guard<std::mutex> g(m_eventLock);
        m_events.clear();
    }
    using CDeviceController::SetKeepOpenTime;

    // When false, every Connect fails, and every job is expected to be answered with
    // RESULT_OPEN_FAIL.
    std::atomic<bool> connectOk{true};
    std::atomic<int> waitResult{0};
    std::atomic<int> connects{0};
    std::atomic<int> disconnects{0};
    std::atomic<bool> spinInDisconnect{false};
    // Stamped at each real close. The keep-open tests compare it with the last job's finalAt.
    std::atomic<Clock::time_point> disconnectAt{Clock::time_point{}};
    std::function<void(CPrintFunc*)> onCall;  // set before the first job
    std::function<void()> duringSample;

private:
    std::mutex m_eventLock;
    std::vector<std::string> m_events;
};

// A job with the given calls, each {name, first argument}.
CPelorinData* MakeJob(int requestId, const std::vector<std::pair<std::string, std::string>>& calls,
                      bool oldApi = false, SOCKET ws = SOCKET{0}) {
    // The second member of each pair is pasted raw into the JSON array, so it may hold several
    // values. For example, MakeJob(7, {{"printText","2"}}) gives
    // {"id":7,"functions":{"func0":{"printText":[2]}}}, and oldApi adds "mode":1 after the id.
    std::string body = "{\"id\":" + std::to_string(requestId) + (oldApi ? ",\"mode\":1" : "") + ",\"functions\":{";
    for (size_t i = 0; i < calls.size(); ++i) {
        if (i) body += ",";
        body += "\"func" + std::to_string(i) + "\":{\"" + calls[i].first + "\":[" + calls[i].second + "]}";
    }
    body += "}}";
    CPelorinData* job = CPelorinData::Create("Printer1", body.c_str(), ws);
    // Reports the body that failed to parse. The caller still receives the null pointer.
    EXPECT_NE(job, nullptr) << body;
    return job;
}

// The reporter is installed before the controller exists. TearDown destroys the controller first,
// so results reported while it shuts down still reach the recorder, and only then clears the hook
// and the global reporter.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        reporter = std::make_shared<RecordingReporter>();
        SetJobReporter(reporter);
        controller = std::make_unique<TestController>();
    }
    void TearDown() override {
        controller.reset();
        reporter->SetHook(nullptr);
        SetJobReporter(nullptr);
    }
    std::string Push(CPelorinData* job) {
        // The id is read before the push, because from then on the controller owns the job and the
        // test no longer touches it.
        const std::string id = Str(job->GetResponseID());
        EXPECT_TRUE(controller->PushRequest(job));
        return id;
    }
    // Waits until the worker has gone to sleep (thread suspended).
    bool WaitAsleep() {
        // Polls the thread state every 2 ms. The worker only reaches the suspended state after its
        // post-job work, including any keep-open wait, is done.
        const auto until = Clock::now() + kHangGuard;
        while (Clock::now() < until) {
            if (controller->GetState() == XThread::STATE_SUSPENDED) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::shared_ptr<RecordingReporter> reporter;
    std::unique_ptr<TestController> controller;
};

// ---- running one job (ProcessPrintFunc) ----

struct RunCase {
    const char* label;
    bool oldApi;
    std::vector<std::pair<std::string, std::string>> calls;
    int waitResult;
    int expected;
    std::vector<std::string> events;
};

// Each case calls ProcessPrintFunc directly on the test thread, without the worker. New-API
// failures do not stop the run: the first failure is kept as the result (2 11 2 gives 11; 17 then
// 2 gives 17). Only calls named exactly checkLabelStatus or checkLabelStatusV2 stop on failure.
// WaitForPrinting runs only when every call succeeded. For the old API, the last call decides: 11
// then 2 gives 2 and waits, and 2 then 11 gives 11 without waiting.
TEST_F(ControllerTest, ProcessPrintFuncResults) {
    const std::vector<RunCase> cases = {
        {"no calls waits", false, {}, 0, 2, {"wait:3000"}},
        {"no calls, printer busy", false, {}, 1, 8, {"wait:3000"}},
        {"new: 2 11 2", false, {{"a", "2"}, {"b", "11"}, {"c", "2"}}, 0, 11, {"new:a", "new:b", "new:c"}},
        {"new: 2 19", false, {{"a", "2"}, {"b", "19"}}, 0, 19, {"new:a", "new:b"}},
        {"new: 17 goes on", false, {{"a", "17"}, {"b", "2"}}, 0, 17, {"new:a", "new:b"}},
        {"new: failing label check stops", false, {{"checkLabelStatus", "11"}, {"b", "2"}}, 0, 11,
         {"new:checkLabelStatus"}},
        {"new: failing V2 check stops", false, {{"a", "2"}, {"checkLabelStatusV2", "13"}, {"b", "2"}}, 0, 13,
         {"new:a", "new:checkLabelStatusV2"}},
        {"new: name compared exactly", false, {{"checklabelstatus", "11"}, {"b", "2"}}, 0, 11,
         {"new:checklabelstatus", "new:b"}},
        {"new: all succeed, timeout", false, {{"a", "2"}}, 1, 8, {"new:a", "wait:3000"}},
        {"old: 11 then 2", true, {{"a", "11"}, {"b", "2"}}, 0, 2, {"old:a", "old:b", "wait:3000"}},
        {"old: 2 then 11", true, {{"a", "2"}, {"b", "11"}}, 0, 11, {"old:a", "old:b"}},
    };
    // One controller serves all cases, so its events are cleared and waitResult is reset before
    // each case.
    for (const auto& c : cases) {
        controller->ClearEvents();
        controller->waitResult = c.waitResult;
        std::unique_ptr<CPelorinData> job(MakeJob(1, c.calls, c.oldApi));
        ASSERT_TRUE(job);
        EXPECT_EQ(controller->ProcessPrintFunc(job.get()), c.expected) << c.label;
        EXPECT_EQ(controller->Events(), c.events) << c.label;
    }
}

TEST_F(ControllerTest, OldApiKeepsTheLastNonEmptyReadStatus) {
    // ReadStatus sets "1,0", c later sets "3", and b and d return no text. The job is expected to
    // keep "3", the last text that was not empty.
    std::unique_ptr<CPelorinData> job(MakeJob(1, {{"ReadStatus", "2,\"1,0\""}, {"b", "2"}, {"c", "2,\"3\""}, {"d", "2"}},
                                              true));
    ASSERT_TRUE(job);
    EXPECT_EQ(controller->ProcessPrintFunc(job.get()), 2);
    EXPECT_EQ(Str(job->GetReadStatus()), "3");
}

// ---- the worker ----

TEST_F(ControllerTest, RunsAJobAndReportsProgressThenResult) {
    // An HTTP job, since MakeJob's socket defaults to 0.
    const std::string id = Push(MakeJob(7, {{"printText", "2"}}));
    ASSERT_TRUE(reporter->WaitFinal(id));
    const auto r = reporter->Get(id);
    EXPECT_EQ(r.states, (std::vector<int>{RESULT_PROGRESS, RESULT_SUCCESS}));
    // The exact body of a successful job, with the request id echoed and the response id the
    // controller assigned.
    EXPECT_EQ(r.body, "{\"RequestID\":7,\"ResponseID\":\"" + id + "\",\"Result\":\"success\"}");
    EXPECT_TRUE(reporter->Frames().empty());  // an HTTP job gets no frame
    ASSERT_TRUE(WaitAsleep());
    // One close, reached only after the default keep-open time has passed with no further job.
    EXPECT_EQ(controller->disconnects.load(), 1);
}

TEST_F(ControllerTest, WebSocketJobGetsExactlyOneFrameWithTheStoredBody) {
    // Result 11 is expected to appear in the body as "printer paper empty", and that body is
    // expected to be sent to socket 77 unchanged.
    const std::string id = Push(MakeJob(3, {{"printText", "11"}}, false, SOCKET{77}));
    ASSERT_TRUE(reporter->WaitFinal(id));
    ASSERT_TRUE(WaitAsleep());
    const auto frames = reporter->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, SOCKET{77});
    EXPECT_EQ(frames[0].second, reporter->Get(id).body);
    EXPECT_NE(frames[0].second.find("\"printer paper empty\""), std::string::npos);
}

TEST_F(ControllerTest, NoWakeUpIsLostWhileTheWorkerGoesToSleep) {
    // No keep-open time: after every job the worker heads straight for its sleep, and
    // the next job is pushed at a random moment of that walk.
    controller->SetKeepOpenTime(0);
    controller->spinInDisconnect = true;
    std::minstd_rand rng(12345);
    for (int i = 0; i < 300; ++i) {
        const std::string id = Push(MakeJob(i, {{"a", "2"}}));
        ASSERT_TRUE(reporter->WaitFinal(id)) << "job " << i << " never ran";
        const auto until = Clock::now() + std::chrono::microseconds(rng() % 300);
        while (Clock::now() < until) std::this_thread::yield();
    }
}

// Thread t pushes jobs t, t+4, t+8, and so on, so each slot of ids is written by exactly one
// thread and needs no lock. The joins come before any slot is read.
TEST_F(ControllerTest, PushFromManyThreadsRunsEveryJobOnce) {
    controller->SetKeepOpenTime(0);
    std::vector<std::string> ids(200);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = t; i < 200; i += 4) ids[i] = Push(MakeJob(i, {{"a", "2"}}));
        });
    }
    for (auto& th : threads) th.join();
    for (const auto& id : ids) {
        ASSERT_TRUE(reporter->WaitFinal(id));
        // Exactly one progress state and one success per job shows that no job was lost or run
        // twice.
        EXPECT_EQ(reporter->Get(id).states, (std::vector<int>{RESULT_PROGRESS, RESULT_SUCCESS}));
    }
}

// Holds a scripted hook until the test lets it go: the hook calls Hold, the test
// waits for it with WaitHeld and ends it with Release.
class Gate {
public:
    // Marks the gate held, wakes WaitHeld, then blocks until Release or the hang guard. Release is
    // permanent, so a Hold after it returns at once.
    void Hold() {
        std::unique_lock<std::mutex> g(m_lock);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(g, kHangGuard, [&] { return m_released; });
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, kHangGuard, [&] { return m_held; });
    }
    void Release() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_held = false, m_released = false;
};

TEST_F(ControllerTest, SamplePrintWaitsForTheRunningJob) {
    Gate gate;
    // Holds the worker inside the job's only call, so the job is still running when the sample
    // starts.
    controller->onCall = [&](CPrintFunc*) { gate.Hold(); };
    const std::string id = Push(MakeJob(1, {{"printText", "2"}}));
    ASSERT_TRUE(gate.WaitHeld());
    std::atomic<bool> sampleOk{false};
    // On its own thread because PrintSample is expected to block behind the running job.
    std::thread sample([&] { sampleOk = controller->PrintSample(); });
    // The sample print is under way (its flag is up) while the job still runs.
    const auto until = Clock::now() + kHangGuard;
    while (!controller->IsSamplePrinting() && Clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(controller->IsSamplePrinting());
    // A short grace period. A sample that wrongly began during the job would log sample-begin
    // within it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto during = controller->Events();
    EXPECT_EQ(std::find(during.begin(), during.end(), "sample-begin"), during.end());
    gate.Release();
    sample.join();
    EXPECT_TRUE(sampleOk);
    ASSERT_TRUE(reporter->WaitFinal(id));
    // The sample began only after the job's run had closed the port.
    const auto events = controller->Events();
    const auto begin = std::find(events.begin(), events.end(), "sample-begin");
    ASSERT_NE(begin, events.end());
    const auto jobEnd = std::find(events.begin(), events.end(), "disconnect");
    ASSERT_NE(jobEnd, events.end());
    // The job's own close is logged as "disconnect" before "sample-begin". The sample's Disconnect
    // comes after sample-begin and cannot match first.
    EXPECT_LT(jobEnd - events.begin(), begin - events.begin());
    EXPECT_EQ(reporter->FinalState(id), RESULT_SUCCESS);
}

TEST_F(ControllerTest, JobQueuedDuringASamplePrintRunsAfterIt) {
    Gate gate;
    // Holds the sample inside its scope, so the sample is still running when the job is queued.
    controller->duringSample = [&] { gate.Hold(); };
    std::atomic<bool> sampleOk{false};
    std::thread sample([&] { sampleOk = controller->PrintSample(); });
    ASSERT_TRUE(gate.WaitHeld());
    const std::string id = Push(MakeJob(1, {{"a", "2"}}));
    // Give the worker passes a chance to run into the sample print.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Not even the progress state: the worker must not have started the job while the sample runs.
    EXPECT_TRUE(reporter->Get(id).states.empty());
    gate.Release();
    sample.join();
    EXPECT_TRUE(sampleOk);
    ASSERT_TRUE(reporter->WaitFinal(id));
    const auto events = controller->Events();
    const auto sampleEnd = std::find(events.begin(), events.end(), "sample-end");
    const auto call = std::find(events.begin(), events.end(), "new:a");
    ASSERT_NE(sampleEnd, events.end());
    ASSERT_NE(call, events.end());
    // The job's first call comes only after the sample has ended.
    EXPECT_LT(sampleEnd - events.begin(), call - events.begin());
}

TEST_F(ControllerTest, EveryJobIsAnsweredWhenThePrinterCannotBeReached) {
    // With every Connect failing, each job must still get one final answer. Only the WebSocket job
    // gets a frame.
    controller->connectOk = false;
    std::vector<std::string> ids;
    ids.push_back(Push(MakeJob(1, {{"a", "2"}})));
    ids.push_back(Push(MakeJob(2, {{"a", "2"}}, false, SOCKET{5})));
    ids.push_back(Push(MakeJob(3, {{"a", "2"}}, true)));
    for (const auto& id : ids) {
        ASSERT_TRUE(reporter->WaitFinal(id));
        EXPECT_EQ(reporter->FinalState(id), RESULT_OPEN_FAIL);
        EXPECT_NE(reporter->Get(id).body.find("\"Result\":\"printer open fail\""), std::string::npos);
    }
    const auto frames = reporter->Frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, SOCKET{5});
    EXPECT_EQ(frames[0].second, reporter->Get(ids[1]).body);
    // No API call ran on a printer that was not there.
    for (const auto& e : controller->Events()) EXPECT_EQ(e.rfind("new:", 0), std::string::npos) << e;
    ASSERT_TRUE(WaitAsleep());
    // The printer is back: the next job prints.
    controller->connectOk = true;
    const std::string id = Push(MakeJob(4, {{"a", "2"}}));
    ASSERT_TRUE(reporter->WaitFinal(id));
    EXPECT_EQ(reporter->FinalState(id), RESULT_SUCCESS);
}

TEST_F(ControllerTest, DestroyingTheControllerAnswersWaitingJobs) {
    // The first job runs until the controller is being destroyed, so the others are
    // certainly still waiting then.
    TestController* raw = controller.get();
    std::atomic<bool> inJob{false};
    // Spins until the controller raises its quit flag, which happens when the destructor stops the
    // worker. This keeps job 1 running until then.
    controller->onCall = [&](CPrintFunc*) {
        inJob = true;
        const auto until = Clock::now() + kHangGuard;
        while (!raw->IsQuit() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::string running = Push(MakeJob(1, {{"a", "2"}}));
    const auto until = Clock::now() + kHangGuard;
    while (!inJob && Clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(inJob);
    std::vector<std::string> waiting;
    waiting.push_back(Push(MakeJob(2, {{"a", "2"}})));
    waiting.push_back(Push(MakeJob(3, {{"a", "2"}}, false, SOCKET{9})));
    // A queued job is found by its request id. A job the worker has already taken is not.
    EXPECT_TRUE(controller->ExistsRequestID(2));
    EXPECT_FALSE(controller->ExistsRequestID(1));  // the running job is not waiting
    controller.reset();  // returns once the running job is done

    // The job already in progress ends with its own result. Only the jobs still queued get
    // RESULT_ERROR.
    EXPECT_EQ(reporter->FinalState(running), RESULT_SUCCESS);  // a running job is finished first
    for (const auto& id : waiting) {
        EXPECT_EQ(reporter->FinalState(id), RESULT_ERROR) << id;
        EXPECT_NE(reporter->Get(id).body.find("\"Result\":\"error\""), std::string::npos);
    }
    const auto frames = reporter->Frames();
    // Only job 3 carried a socket, so it alone gets a frame with the error.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].first, SOCKET{9});
}

TEST_F(ControllerTest, ClearRequestsAnswersEveryWaitingJob) {
    // Never started: nothing runs the jobs but they are all still answered.
    std::atomic<bool> inJob{false}, release{false};
    controller->onCall = [&](CPrintFunc*) {
        inJob = true;
        const auto until = Clock::now() + kHangGuard;
        while (!release && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const std::string running = Push(MakeJob(1, {{"a", "2"}}));
    while (!inJob) std::this_thread::yield();
    const std::string a = Push(MakeJob(2, {{"a", "2"}}));
    const std::string b = Push(MakeJob(3, {{"a", "2"}}));
    EXPECT_EQ(controller->GetRequestCount(), 2);
    // Clearing the queue is expected to answer each removed job with RESULT_ERROR at once, leaving
    // the running job alone.
    controller->ClearRequests();
    EXPECT_EQ(controller->GetRequestCount(), 0);
    EXPECT_FALSE(controller->ExistsRequestID(2));
    EXPECT_EQ(reporter->FinalState(a), RESULT_ERROR);
    EXPECT_EQ(reporter->FinalState(b), RESULT_ERROR);
    release = true;
    ASSERT_TRUE(reporter->WaitFinal(running));
}

TEST_F(ControllerTest, PortStaysOpenBetweenJobsThatFollowClosely) {
    // The second job is queued while the first one's result is stored, the third a
    // moment after the second has finished: all three share one opening of the port.
    std::mutex idLock;
    std::string second;
    TestController* raw = controller.get();
    // The hook runs on the worker thread while job 1's success is being stored. It pushes job 2
    // there, once, because second is then no longer empty.
    reporter->SetHook([&, raw](const std::string&, int state) {
        std::lock_guard<std::mutex> g(idLock);
        if (state == RESULT_SUCCESS && second.empty()) {
            CPelorinData* job = MakeJob(2, {{"b", "2"}});
            second = Str(job->GetResponseID());
            raw->PushRequest(job);
        }
    });
    const std::string first = Push(MakeJob(1, {{"a", "2"}}));
    ASSERT_TRUE(reporter->WaitFinal(first));
    // The hook runs right after the first result is stored.
    std::string secondId;
    for (const auto until = Clock::now() + kHangGuard; secondId.empty() && Clock::now() < until;) {
        {
            std::lock_guard<std::mutex> g(idLock);
            secondId = second;
        }
        if (secondId.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(secondId.empty());
    ASSERT_TRUE(reporter->WaitFinal(secondId));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string third = Push(MakeJob(3, {{"c", "2"}}));
    // Measured from the second job's final state, to check that the third push came within the
    // keep-open time.
    const auto pushedAfter = Clock::now() - reporter->Get(secondId).finalAt;
    ASSERT_TRUE(reporter->WaitFinal(third));
    ASSERT_TRUE(WaitAsleep());
    // Skipped rather than failed: on a slow machine the port may have closed between the second
    // and third jobs.
    if (pushedAfter > std::chrono::milliseconds(900)) GTEST_SKIP() << "too slow to push within the keep-open time";
    const auto events = controller->Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "disconnect"), 1);
    EXPECT_EQ(events.back(), "disconnect");
    // Three connects but one disconnect: Connect is asked before each job, and the port is closed
    // only once, after the last one.
    EXPECT_EQ(controller->connects.load(), 3);  // Connect is asked before every job
    // After the last job the port stayed open for the keep-open time.
    EXPECT_GE(controller->disconnectAt.load() - reporter->Get(third).finalAt,
              std::chrono::milliseconds(CDeviceController::KEEP_OPEN_MS));
}

TEST_F(ControllerTest, PortIsOpenedAgainAfterTheKeepOpenTime) {
    const std::string first = Push(MakeJob(1, {{"a", "2"}}));
    ASSERT_TRUE(reporter->WaitFinal(first));
    ASSERT_TRUE(WaitAsleep());
    EXPECT_EQ(controller->disconnects.load(), 1);
    // The close came at least the keep-open time after the job ended.
    EXPECT_GE(controller->disconnectAt.load() - reporter->Get(first).finalAt,
              std::chrono::milliseconds(CDeviceController::KEEP_OPEN_MS));
    const std::string next = Push(MakeJob(2, {{"a", "2"}}));
    ASSERT_TRUE(reporter->WaitFinal(next));
    ASSERT_TRUE(WaitAsleep());
    // The second job came after the keep-open time had passed, so it opened the port again and
    // closed it again.
    EXPECT_EQ(controller->connects.load(), 2);
    EXPECT_EQ(controller->disconnects.load(), 2);
}

// ---- stops and bounds ----

// A stop ends the worker's waits at once; the guard is far below the waits it ends.
constexpr auto kStopGuard = std::chrono::seconds(10);

// Destroys the controller on another thread; true when that ended within the guard.
bool DestroyedWithin(std::unique_ptr<TestController>& controller, std::chrono::seconds guard) {
    // The reset runs on another thread so this one can time it. The final join still waits for
    // reset to return; the bool only says whether it returned within guard.
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    std::thread destroyer([&] {
        controller.reset();
        std::lock_guard<std::mutex> g(lock);
        done = true;
        changed.notify_all();
    });
    bool inTime;
    {
        std::unique_lock<std::mutex> g(lock);
        inTime = changed.wait_for(g, guard, [&] { return done; });
    }
    destroyer.join();
    return inTime;
}

TEST_F(ControllerTest, StopEndsTheKeepOpenWait) {
    // Ten minutes of keep-open time, far longer than kStopGuard, so only the stop can end the wait
    // in time.
    controller->SetKeepOpenTime(10 * 60 * 1000);
    const std::string id = Push(MakeJob(1, {{"a", "2"}}));
    ASSERT_TRUE(reporter->WaitFinal(id));
    TestController* raw = controller.get();
    // The job has finished, but the port is still lingering open, so the destruction below must
    // cut the keep-open wait short.
    EXPECT_EQ(raw->disconnects.load(), 0);  // lingering with the port open
    EXPECT_TRUE(DestroyedWithin(controller, kStopGuard));
    EXPECT_EQ(reporter->FinalState(id), RESULT_SUCCESS);
}

TEST_F(ControllerTest, StopBetweenCallsRunsNoFurtherCallAndEndsTheJobWithError) {
    TestController* raw = controller.get();
    std::thread stopper;
    // For the call named "first", the hook requests a stop from a new thread and waits until it is
    // seen, so the stop lands while the worker is still inside that call. The stopper is joined on
    // the test thread once the result is final.
    controller->onCall = [&](CPrintFunc* call) {
        if (Str(call->GetName()) != "first") return;
        stopper = std::thread([raw] { raw->RequestStop(); });
        const auto until = Clock::now() + kHangGuard;
        while (!raw->IsQuit() && Clock::now() < until) std::this_thread::yield();
    };
    const std::string id = Push(MakeJob(1, {{"first", "2"}, {"second", "2"}}));
    ASSERT_TRUE(reporter->WaitFinal(id));
    stopper.join();
    EXPECT_EQ(reporter->FinalState(id), RESULT_ERROR);
    EXPECT_NE(reporter->Get(id).body.find("\"Result\":\"error\""), std::string::npos);
    const auto events = raw->Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "new:first"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "new:second"), 0);
    // After a stop, the job runs neither its second call nor the final WaitForPrinting.
    EXPECT_EQ(std::count(events.begin(), events.end(), "wait:3000"), 0);
}

TEST_F(ControllerTest, QueueRefusesJobsBeyondItsBounds) {
    // Job 0 is being run (held at its call); the others wait behind it.
    Gate gate;
    controller->onCall = [&](CPrintFunc* call) {
        if (Str(call->GetName()) == "hold") gate.Hold();
    };
    const std::string running = Push(MakeJob(0, {{"hold", "2"}}));
    ASSERT_TRUE(gate.WaitHeld());

    // The probe has the same body shape as the queued jobs, and its two-digit id 99 matches the
    // ids 11 to 16 used below, so its size serves for all of them.
    CPelorinData* probe = MakeJob(99, {{"a", "2"}});  // the same size as the jobs below
    const long long size = probe->GetRequestSize();
    delete probe;
    // Each bound admits exactly two jobs of the probed size: two by count, or 2 × size bytes.
    const struct {
        const char* name;
        int maxJobs;
        long long maxBytes;
    } bounds[] = {
        {"by count", 2, 1LL << 30},
        {"by bytes", 100, 2 * size},
    };
    int requestId = 10;
    for (const auto& b : bounds) {
        SCOPED_TRACE(b.name);
        // Empties the queue from the previous round and answers its two jobs. The new limits then
        // apply to an empty queue.
        controller->ClearRequests();
        controller->SetQueueLimits(b.maxJobs, b.maxBytes);
        EXPECT_TRUE(controller->HasRoomFor(size));
        const std::string a = Push(MakeJob(++requestId, {{"a", "2"}}));
        const std::string c = Push(MakeJob(++requestId, {{"a", "2"}}));
        EXPECT_FALSE(controller->HasRoomFor(size));
        CPelorinData* over = MakeJob(++requestId, {{"a", "2"}}, false, SOCKET{42});
        const std::string refused = Str(over->GetResponseID());
        // A refused push returns false. The job is answered with an error, so a refusal reaches
        // the client through the reporter.
        EXPECT_FALSE(controller->PushRequest(over));  // answered and deleted
        EXPECT_EQ(controller->GetRequestCount(), 2);
        EXPECT_FALSE(controller->ExistsRequestID(requestId));
        EXPECT_EQ(reporter->FinalState(refused), RESULT_ERROR);
        // The two accepted jobs are still only queued, behind the held job 0.
        EXPECT_TRUE(reporter->Get(a).states.empty());
        EXPECT_TRUE(reporter->Get(c).states.empty());
    }
    // Taking a job makes room again.
    controller->ClearRequests();
    EXPECT_TRUE(controller->HasRoomFor(size));
    gate.Release();
    ASSERT_TRUE(reporter->WaitFinal(running));
}

TEST_F(ControllerTest, WithoutAReporterResultsAreDropped) {
    // The results of this job have no reporter to go to. The job is still expected to run, and the
    // worker to go back to sleep.
    SetJobReporter(nullptr);
    std::atomic<bool> ran{false};
    controller->onCall = [&](CPrintFunc*) { ran = true; };
    ASSERT_TRUE(controller->PushRequest(MakeJob(1, {{"a", "2"}})));
    ASSERT_TRUE(WaitAsleep());
    EXPECT_TRUE(ran);
}

TEST_F(ControllerTest, DescriptionAndIdleWorker) {
    EXPECT_EQ(Str(controller->GetLogicalName()), "Printer1");
    EXPECT_EQ(Str(controller->GetName()), "Printer1");
    EXPECT_EQ(Str(controller->GetPortName()), "127.0.0.1:9100");
    EXPECT_EQ(Str(controller->GetModelName()), "Model");
    EXPECT_EQ(controller->GetPrinterType(), 2);
    EXPECT_EQ(controller->GetPortType(), 8);
    // The description string joins logical name, printer type, model name, port type and port name
    // with '|', in that order.
    EXPECT_EQ(Str(controller->GetDeviceInfo().ToString()), "Printer1|2|Model|8|127.0.0.1:9100");
    EXPECT_EQ(controller->GetInterval(), CDeviceController::WORKER_INTERVAL_MS);
    // On an empty queue PopRequest returns null. A null job is refused by PushRequest.
    EXPECT_EQ(controller->PopRequest(), nullptr);
    EXPECT_FALSE(controller->PushRequest(nullptr));
}

TEST(CDeviceControllerBase, DefaultOperations) {
    // The base class alone, with no overrides: no sample print, no settings, no connection, a wait
    // result of 0, and success from both API entry points.
    CDeviceController base;
    EXPECT_FALSE(base.PrintSample());
    EXPECT_FALSE(base.PrintSample2());
    EXPECT_TRUE(base.GetSettingValues().IsEmpty());
    EXPECT_FALSE(base.Connect());
    EXPECT_EQ(base.WaitForPrinting(3000), 0);
    XStringA rs;
    CPrintFunc call;
    EXPECT_EQ(base.CallOldAPI(&call, "P", 1, "R", rs), RESULT_SUCCESS);
    EXPECT_EQ(base.CallNewAPI(&call, "P", 1, "R"), RESULT_SUCCESS);
}

}  // namespace
