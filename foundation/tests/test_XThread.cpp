#include "foundation/XThread.h"

#include "foundation/CUIThread.h"
#include "foundation/Trace.h"
#include "tests/support/TempProgramFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// A shared counter that tests wait on. The waits have a generous cap only so that a
// broken wake-up fails the test instead of hanging it.
class Signal {
public:
    void Bump() {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    int Count() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_count;
    }
    bool WaitAtLeast(int n) {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, 30s, [&] { return m_count >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_count = 0;
};

bool WaitUntil(const std::function<bool()>& condition) {
    for (int i = 0; i < 30000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// A worker whose step is whatever the test puts in it.
class Worker : public XThread {
public:
    explicit Worker(int interval, std::function<void(Worker&)> step = {}) : m_step(std::move(step)) {
        m_name = "Worker";
        m_threadFunc = &XThread::ThreadEntry;
        m_param = this;
        m_interval = interval;
    }
    ~Worker() override {
        Quit();
        Join();
    }
    int ThreadFunc() override {
        if (m_step) m_step(*this);
        steps.Bump();
        return 0;
    }
    Signal steps;

private:
    std::function<void(Worker&)> m_step;
};

constexpr int kHour = 3600 * 1000;

TEST(XThreadTest, NeverStartedObjectIsInert) {
    Worker worker(10);
    EXPECT_EQ(worker.GetState(), XThread::STATE_CREATED);
    worker.Suspend();
    EXPECT_EQ(worker.GetState(), XThread::STATE_CREATED);
    worker.Resume();
    EXPECT_EQ(worker.GetState(), XThread::STATE_CREATED);
    worker.Join();  // returns at once
    EXPECT_FALSE(worker.HasThread());
}

TEST(XThreadTest, QuitEndsTheLoopDuringItsPause) {
    // With an interval of an hour, only the quit event can end the pause.
    Worker worker(kHour);
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.Start());  // already running
    ASSERT_TRUE(worker.steps.WaitAtLeast(1));
    EXPECT_EQ(worker.GetState(), XThread::STATE_RUNNING);
    worker.Quit();
    worker.Join();
    EXPECT_EQ(worker.GetState(), XThread::STATE_ENDED);
    EXPECT_EQ(worker.steps.Count(), 1);
}

TEST(XThreadTest, CanBeStartedAgainAfterItEnded) {
    Worker worker(kHour);
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(worker.Start());
        ASSERT_TRUE(worker.steps.WaitAtLeast(round));
        worker.Quit();
        worker.Join();
        EXPECT_EQ(worker.GetState(), XThread::STATE_ENDED);
    }
}

TEST(XThreadTest, SelfSuspendParksUntilResumed) {
    std::atomic<int> returnedFromSuspend{0};
    Worker worker(0, [&](Worker& self) {
        self.Suspend();
        ++returnedFromSuspend;
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitUntil([&] { return worker.GetState() == XThread::STATE_SUSPENDED; }));
    EXPECT_EQ(returnedFromSuspend, 0);
    worker.Resume();
    ASSERT_TRUE(worker.steps.WaitAtLeast(1));
    EXPECT_EQ(returnedFromSuspend, 1);
    // Parks again in the next step; Quit resumes it and the loop ends after that step.
    ASSERT_TRUE(WaitUntil([&] { return worker.GetState() == XThread::STATE_SUSPENDED; }));
    worker.Quit();
    worker.Join();
    EXPECT_EQ(returnedFromSuspend, 2);
    EXPECT_EQ(worker.steps.Count(), 2);
    EXPECT_EQ(worker.GetState(), XThread::STATE_ENDED);
}

TEST(XThreadTest, ResumeBeforeTheSelfSuspendIsNotLost) {
    // The step decides to suspend, but a Resume arrives first (a job was queued after
    // the step found none): the Suspend must return instead of sleeping forever.
    Signal inStep, resumed;
    std::atomic<bool> first{true};
    Worker worker(kHour, [&](Worker& self) {
        if (!first.exchange(false)) return;
        inStep.Bump();
        ASSERT_TRUE(resumed.WaitAtLeast(1));
        self.Suspend();
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(inStep.WaitAtLeast(1));
    worker.Resume();  // thread is running: nothing to resume yet
    EXPECT_EQ(worker.GetState(), XThread::STATE_RUNNING);
    resumed.Bump();
    ASSERT_TRUE(worker.steps.WaitAtLeast(1));
    EXPECT_EQ(worker.GetState(), XThread::STATE_RUNNING);
}

TEST(XThreadTest, QueuedWorkIsNeverStrandedBySuspend) {
    // The classic worker: process what is queued, suspend when nothing is left; the
    // producer queues and resumes. Every job must be processed.
    std::mutex lock;
    int queued = 0, processed = 0;
    Worker worker(0, [&](Worker& self) {
        {
            std::lock_guard<std::mutex> guard(lock);
            if (queued > 0) {
                --queued;
                ++processed;
                return;
            }
        }
        self.Suspend();
    });
    ASSERT_TRUE(worker.Start());
    constexpr int kJobs = 2000;
    for (int i = 0; i < kJobs; ++i) {
        {
            std::lock_guard<std::mutex> guard(lock);
            ++queued;
        }
        worker.Resume();
        if (i % 64 == 0) std::this_thread::yield();
    }
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return processed == kJobs;
    }));
}

TEST(XThreadTest, SuspendFromAnotherThreadParksAtTheNextStep) {
    // Step n announces itself on "entered" and then waits for gate n.
    Signal entered, gate;
    Worker worker(0, [&](Worker&) {
        entered.Bump();
        ASSERT_TRUE(gate.WaitAtLeast(entered.Count()));
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(entered.WaitAtLeast(1));
    // Suspend twice while step 1 runs, then let it finish.
    worker.Suspend();
    worker.Suspend();
    EXPECT_EQ(worker.GetState(), XThread::STATE_SUSPENDED);
    gate.Bump();
    gate.Bump();  // step 2 would pass its gate at once
    ASSERT_TRUE(worker.steps.WaitAtLeast(1));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(entered.Count(), 1);
    // One Resume undoes both Suspends.
    worker.Resume();
    EXPECT_EQ(worker.GetState(), XThread::STATE_RUNNING);
    ASSERT_TRUE(worker.steps.WaitAtLeast(2));
    // Quit also ends a thread parked by another thread.
    ASSERT_TRUE(entered.WaitAtLeast(3));
    worker.Suspend();
    gate.Bump();
    ASSERT_TRUE(worker.steps.WaitAtLeast(3));
    worker.Quit();
    worker.Join();
    EXPECT_EQ(worker.GetState(), XThread::STATE_ENDED);
    EXPECT_EQ(entered.Count(), 3);
}

TEST(XThreadTest, JoinFromInsideTheStepReturnsAtOnce) {
    std::atomic<bool> joined{false};
    Worker worker(kHour, [&](Worker& self) {
        self.Join();
        joined = true;
    });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.steps.WaitAtLeast(1));
    EXPECT_TRUE(joined);
}

TEST(XThreadTest, JoinFromTwoThreadsBothWaitForTheEnd) {
    Worker worker(kHour);
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(worker.steps.WaitAtLeast(1));
    std::atomic<int> done{0};
    std::thread a([&] { worker.Join(); EXPECT_EQ(worker.GetState(), XThread::STATE_ENDED); ++done; });
    std::thread b([&] { worker.Join(); EXPECT_EQ(worker.GetState(), XThread::STATE_ENDED); ++done; });
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(done, 0);
    worker.Quit();
    a.join();
    b.join();
    EXPECT_EQ(done, 2);
}

TEST(XThreadTest, StopThreadFromAnotherThreadEndsASuspendedThread) {
    Worker worker(0, [](Worker& self) { self.Suspend(); });
    ASSERT_TRUE(worker.Start());
    ASSERT_TRUE(WaitUntil([&] { return worker.GetState() == XThread::STATE_SUSPENDED; }));
    worker.StopThread();
    EXPECT_EQ(worker.GetState(), XThread::STATE_ENDED);
    EXPECT_FALSE(worker.HasThread());
}

TEST(XThreadTest, StopThreadOfANeverStartedObject) {
    Worker worker(10);
    worker.StopThread();
    EXPECT_EQ(worker.GetState(), XThread::STATE_ENDED);
}

// A worker that ends and deletes itself from inside its step; the address sanitizer
// reports any touch of the object after that.
class SelfDeleting : public XThread {
public:
    SelfDeleting(bool stopFirst, Signal& done) : m_stopFirst(stopFirst), m_done(done) { m_interval = 0; }
    int ThreadFunc() override {
        Signal& done = m_done;
        if (m_stopFirst) {
            StopThread();
            EXPECT_EQ(GetState(), STATE_ENDED);
        }
        delete this;
        done.Bump();
        return 0;
    }

private:
    bool m_stopFirst;
    Signal& m_done;
};

TEST(XThreadTest, ThreadThatLetsItselfGoNeverTouchesTheDeletedObject) {
    for (bool stopFirst : {true, false}) {
        Signal done;
        auto* worker = new SelfDeleting(stopFirst, done);
        ASSERT_TRUE(worker->Start());
        ASSERT_TRUE(done.WaitAtLeast(1));
        std::this_thread::sleep_for(50ms);  // let the thread run out
    }
}

TEST(XThreadTest, DestroyingARunningThreadQuitsAndJoinsIt) {
    auto* thread = new XThread;
    thread->SetInterval(kHour);
    ASSERT_TRUE(thread->Start());
    ASSERT_TRUE(WaitUntil([&] { return thread->HasThread(); }));
    delete thread;  // must neither hang nor leave a joinable std::thread

    // One that ended by itself but was never joined.
    auto* ended = new XThread;
    ASSERT_TRUE(ended->Start());
    ended->Quit();
    ASSERT_TRUE(WaitUntil([&] { return ended->GetState() == XThread::STATE_ENDED; }));
    delete ended;
}

TEST(XThreadTest, DefaultsItsThreadEntryAndParameter) {
    // A subclass that installs nothing still runs its ThreadFunc.
    struct Plain : XThread {
        int ThreadFunc() override {
            steps.Bump();
            return 0;
        }
        Signal steps;
        ~Plain() override {
            Quit();
            Join();
        }
    } plain;
    plain.SetInterval(kHour);
    ASSERT_TRUE(plain.Start());
    ASSERT_TRUE(plain.steps.WaitAtLeast(1));
}

}  // namespace

// ---------------------------------------------------------------------------
// CUIThread

namespace {

TEST(CUIThreadTest, RunsOneWaitingThreadUntilStopped) {
    TempProgramFolder program;
    TraceRegistry::DeleteInstance();
    TraceOpen(1, TRACE_MAIN_MODULE, "App", "", false);
    {
        CUIThread ui;
        EXPECT_FALSE(ui.IsRunning());
        ui.Run();
        ASSERT_TRUE(ui.IsRunning());
        std::thread* first = ui.m_pThread;
        const HANDLE event = ui.GetEvent();
        EXPECT_NE(event, 0);
        ui.Run();  // already running: same thread
        EXPECT_EQ(ui.m_pThread, first);
        ui.Stop();
        EXPECT_FALSE(ui.IsRunning());
        EXPECT_EQ(ui.GetEvent(), 0);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_FAILED);  // closed
        ui.Run();  // can run again; the destructor stops it
        EXPECT_TRUE(ui.IsRunning());
    }
    const std::string log = program.ReadLogs();
    // "start" is written for every Run, also when the thread already exists.
    size_t count = 0;
    for (size_t at = log.find("CUIThread::Run("); at != std::string::npos; at = log.find("CUIThread::Run(", at + 1)) {
        EXPECT_EQ(log.substr(log.find(":  ", at) + 3, 7), "start\r\n");
        ++count;
    }
    EXPECT_EQ(count, 3u);
    TraceRegistry::DeleteInstance();
}

}  // namespace
