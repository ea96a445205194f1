#pragma once
// Runs one piece of work on an XThread of its own, the way a printer worker or a read
// thread runs its waits, so that a test can ask that thread to stop (Quit) while the
// work waits, and then wait for the work to end with a hang guard.
//
//   XThreadRunner runner([&] { got = port.Read(&c, 1, 60000, 0); });
//   ASSERT_TRUE(runner.Start());
//   ... runner.Quit();
//   EXPECT_TRUE(runner.WaitDone(kStopGuard));

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "foundation/XThread.h"

class XThreadRunner : public XThread {
public:
    explicit XThreadRunner(std::function<void()> work) : m_work(std::move(work))
    {
        m_name = "XThreadRunner";
        // The work runs once as the thread's whole routine, even when the stop was
        // asked before the thread got going.
        m_threadFunc = &XThreadRunner::Entry;
        m_param = this;
    }
    ~XThreadRunner() override
    {
        Quit();
        Join();
    }

    // True when the work has ended within the limit.
    bool WaitDone(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, limit, [&] { return m_done; });
    }

private:
    static unsigned Entry(void* self)
    {
        auto* runner = static_cast<XThreadRunner*>(self);
        runner->m_work();
        {
            std::lock_guard<std::mutex> guard(runner->m_lock);
            runner->m_done = true;
        }
        runner->m_changed.notify_all();
        return 0;
    }

    std::function<void()> m_work;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
};
