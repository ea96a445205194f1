#pragma once
// Base of every worker: runs the subclass's ThreadFunc in a loop with a pause after
// each step, and lets other threads suspend, resume, stop and join it.
//
// Threads are stopped cooperatively: nothing here ever kills a thread. Suspension is
// cooperative too: a thread that suspends itself parks inside Suspend(); a Suspend
// from another thread marks the state and the thread parks before its next step.
// Owners call Quit() and Join() before deleting the object; the destructor does the
// same as a last resort, but by then a subclass's own members are already gone.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "foundation/XStringA.h"
#include "platform/Sync.h"

class XThread {
public:
    enum State { STATE_CREATED = 0, STATE_RUNNING = 1, STATE_SUSPENDED = 2, STATE_ENDED = 3 };
    using ThreadFunction = unsigned (*)(void* parameter);

    XThread();
    virtual ~XThread();
    XThread(const XThread&) = delete;
    XThread& operator=(const XThread&) = delete;

    // One work step; the base version has no work.
    virtual int ThreadFunc() { return 0; }

    // Starts the thread; false when it is already running or cannot be created.
    bool Start();
    // Asks the thread to end (resumes it when suspended); does not wait.
    void Quit();
    // Waits until the thread has ended; at once when there is none or on the thread itself.
    void Join();
    void Suspend();
    void Resume();
    // Ends the thread without a Join by the caller: asks it to quit and waits for its
    // current step, or, called on the thread itself, lets the thread go so that it
    // ends right after that step without touching the object again.
    void StopThread();

    static unsigned ThreadEntry(void* object);

    // The stop of the XThread whose work runs on the calling thread, for waits deep
    // inside that work (a port read, a reply wait, a pause): the token is stopped and
    // the descriptor becomes readable once that thread is asked to quit (Quit,
    // StopThread, destruction). On a thread that is no XThread's the token never stops
    // and the descriptor is -1. Each run of a thread (each Start) has its own.
    static std::stop_token CurrentStopToken();
    static int CurrentQuitFd();
    static bool CurrentQuitRequested();
    // Sleeps ms on the calling thread, ending early when its XThread is asked to quit;
    // true when the whole time passed.
    static bool PauseCurrent(int ms);

    int GetState() const { return m_control->state.load(); }
    bool IsQuit() const { return m_quit.load(); }
    bool IsCurrentThread() const;
    bool HasThread() const;
    const XStringA& GetName() const { return m_name; }
    void SetName(const XStringA& name) { m_name = name; }
    int GetInterval() const { return m_interval; }
    void SetInterval(int milliseconds) { m_interval = milliseconds; }
    HANDLE GetQuitEvent() const { return m_quitEvent; }

protected:
    // The work loop run on the new thread.
    void ThreadProc();
    // The pause between two steps; true when the thread was asked to quit meanwhile.
    // The base waits the interval on the quit event; a subclass whose next step has a
    // cause of its own (work added, a deadline) waits for that instead.
    virtual bool WaitForNextStep(DWORD milliseconds);

    XStringA m_name;
    std::atomic<bool> m_quit{false};
    HANDLE m_quitEvent = 0;
    std::atomic<int> m_interval{0};
    ThreadFunction m_threadFunc = nullptr;  // defaults to ThreadEntry on Start
    void* m_param = nullptr;                // defaults to the object itself on Start

private:
    // The stop of one run: a stop source for condition-variable waits and an eventfd
    // for waits that poll descriptors. The running thread keeps its own reference.
    struct StopSignal {
        StopSignal();
        ~StopSignal();
        StopSignal(const StopSignal&) = delete;
        StopSignal& operator=(const StopSignal&) = delete;
        void Request();
        std::stop_source source;
        int fd = -1;
    };
    static thread_local StopSignal* s_currentStop;

    // Asks the current run to stop; called without m_control->lock held, since stop
    // callbacks take the locks of the waits they end.
    void RequestStop();

    // Shared with the running thread so that it can finish safely after the object
    // has let it go (StopThread or destruction on the thread itself).
    struct Control {
        std::mutex lock;
        std::condition_variable changed;
        std::atomic<int> state{STATE_CREATED};
        unsigned generation = 0;     // bumped when the running thread is let go
        bool alive = false;          // a thread of the current generation runs
        bool resumePending = false;  // a Resume that came while the thread was running
        std::thread::id threadId;
        std::shared_ptr<StopSignal> stop;  // of the current run
    };

    bool IsSelf(const Control& control) const;
    // Parks the thread while another thread has suspended it; false when let go.
    bool ParkWhileSuspended(const std::shared_ptr<Control>& control, unsigned generation);

    std::shared_ptr<Control> m_control;
    std::thread m_thread;
};
