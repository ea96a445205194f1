#include "foundation/XThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <system_error>

thread_local XThread::StopSignal* XThread::s_currentStop = nullptr;

XThread::StopSignal::StopSignal() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

XThread::StopSignal::~StopSignal()
{
    if (fd >= 0) ::close(fd);
}

void XThread::StopSignal::Request()
{
    source.request_stop();
    if (fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    }
}

std::stop_token XThread::CurrentStopToken()
{
    return s_currentStop ? s_currentStop->source.get_token() : std::stop_token();
}

int XThread::CurrentQuitFd() { return s_currentStop ? s_currentStop->fd : -1; }

bool XThread::CurrentQuitRequested() { return s_currentStop && s_currentStop->source.stop_requested(); }

bool XThread::PauseCurrent(int ms)
{
    if (CurrentQuitRequested()) return false;
    if (ms <= 0) return true;
    const int fd = CurrentQuitFd();
    if (fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return !CurrentQuitRequested();
        pollfd p{fd, POLLIN, 0};
        const int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r > 0 || CurrentQuitRequested()) return false;
        if (r < 0 && errno != EINTR) {
            std::this_thread::sleep_for(left);
            return !CurrentQuitRequested();
        }
    }
}

void XThread::RequestStop()
{
    std::shared_ptr<StopSignal> stop;
    {
        std::lock_guard<std::mutex> guard(m_control->lock);
        stop = m_control->stop;
    }
    if (stop) stop->Request();
}

XThread::XThread() : m_control(std::make_shared<Control>()) {}

XThread::~XThread() {
    bool running;
    {
        std::lock_guard<std::mutex> guard(m_control->lock);
        running = m_control->alive || m_thread.joinable();
    }
    // A std::thread must never be left joinable; on another thread this is quit and
    // join, on the thread itself the thread is let go.
    if (running) StopThread();
    if (m_quitEvent) CloseHandle(m_quitEvent);
}

bool XThread::IsSelf(const Control& control) const {
    return control.alive && control.threadId == std::this_thread::get_id();
}

bool XThread::IsCurrentThread() const {
    std::lock_guard<std::mutex> guard(m_control->lock);
    return IsSelf(*m_control);
}

bool XThread::HasThread() const {
    std::lock_guard<std::mutex> guard(m_control->lock);
    return m_control->alive;
}

bool XThread::Start() {
    Control& c = *m_control;
    std::thread finished;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        if (c.alive) return false;
        finished = std::move(m_thread);
    }
    // A thread that ended but was never joined: it has left all user code already.
    if (finished.joinable()) finished.join();

    if (!m_quitEvent) m_quitEvent = CreateEventA(true, false);
    ResetEvent(m_quitEvent);
    if (!m_threadFunc) m_threadFunc = &XThread::ThreadEntry;
    if (!m_param) m_param = this;

    std::lock_guard<std::mutex> guard(c.lock);
    m_quit = false;
    c.state = STATE_RUNNING;
    c.alive = true;
    c.resumePending = false;
    c.stop = std::make_shared<StopSignal>();
    const unsigned generation = c.generation;
    try {
        // The new thread takes the lock before its first step, so it sees every field
        // set here.
        m_thread = std::thread([control = m_control, stop = c.stop, func = m_threadFunc, param = m_param, generation] {
            {
                std::lock_guard<std::mutex> start(control->lock);
                if (control->generation == generation) control->threadId = std::this_thread::get_id();
            }
            s_currentStop = stop.get();
            func(param);
            s_currentStop = nullptr;
            std::lock_guard<std::mutex> end(control->lock);
            if (control->generation == generation && control->alive) {
                control->alive = false;
                control->state = STATE_ENDED;
                control->changed.notify_all();
            }
        });
    } catch (const std::system_error&) {
        c.alive = false;
        c.state = STATE_CREATED;
        return false;
    }
    c.threadId = m_thread.get_id();
    return true;
}

unsigned XThread::ThreadEntry(void* object) {
    static_cast<XThread*>(object)->ThreadProc();
    return 0;
}

bool XThread::ParkWhileSuspended(const std::shared_ptr<Control>& control, unsigned generation) {
    std::unique_lock<std::mutex> guard(control->lock);
    control->changed.wait(guard, [&] {
        return control->generation != generation || control->state != STATE_SUSPENDED || m_quit.load();
    });
    return control->generation == generation;
}

void XThread::ThreadProc() {
    // Everything after a step first checks, through this copy, that the object still
    // owns the thread; once let go the object may already be deleted.
    std::shared_ptr<Control> control = m_control;
    unsigned generation;
    {
        std::lock_guard<std::mutex> guard(control->lock);
        generation = control->generation;
    }
    auto letGo = [&] {
        std::lock_guard<std::mutex> guard(control->lock);
        return control->generation != generation;
    };

    while (!m_quit) {
        if (!ParkWhileSuspended(control, generation)) return;
        if (m_quit) break;
        ThreadFunc();
        if (letGo()) return;
        if (m_quit) break;
        const DWORD interval = m_interval < 0 ? 0 : static_cast<DWORD>(m_interval);
        if (WaitForNextStep(interval)) break;
    }
    // The wrapper around the thread function marks the end (state 3) once this returns.
}

bool XThread::WaitForNextStep(DWORD milliseconds) {
    return WaitForSingleObject(m_quitEvent, milliseconds) == WAIT_OBJECT_0;
}

void XThread::Quit() {
    Control& c = *m_control;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        m_quit = true;
        if (c.alive && c.state == STATE_SUSPENDED) c.state = STATE_RUNNING;
        c.changed.notify_all();
    }
    RequestStop();
    if (m_quitEvent) SetEvent(m_quitEvent);
}

void XThread::Join() {
    Control& c = *m_control;
    std::thread thread;
    {
        std::unique_lock<std::mutex> guard(c.lock);
        if (IsSelf(c)) return;
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id()) return;
            thread = std::move(m_thread);
        } else {
            // Another Join holds the thread (or there is none): wait for the end.
            c.changed.wait(guard, [&] { return !c.alive; });
            return;
        }
    }
    thread.join();
}

void XThread::Suspend() {
    Control& c = *m_control;
    std::unique_lock<std::mutex> guard(c.lock);
    if (!c.alive || c.state == STATE_SUSPENDED) return;
    if (!IsSelf(c)) {
        // Cannot stop another thread in its tracks: it parks before its next step.
        c.state = STATE_SUSPENDED;
        c.resumePending = false;
        return;
    }
    // A Resume that came while this thread was still running (for example a job queued
    // after the step found none) must not be lost: the thread goes on instead.
    if (m_quit || c.resumePending) {
        c.resumePending = false;
        return;
    }
    c.state = STATE_SUSPENDED;
    const unsigned generation = c.generation;
    c.changed.wait(guard, [&] { return c.generation != generation || c.state != STATE_SUSPENDED || m_quit.load(); });
}

void XThread::Resume() {
    Control& c = *m_control;
    std::lock_guard<std::mutex> guard(c.lock);
    if (!c.alive) return;
    if (c.state == STATE_SUSPENDED) {
        c.state = STATE_RUNNING;
        c.changed.notify_all();
    } else if (c.state == STATE_RUNNING && !IsSelf(c)) {
        c.resumePending = true;
    }
}

void XThread::StopThread() {
    Control& c = *m_control;
    bool self;
    {
        std::lock_guard<std::mutex> guard(c.lock);
        self = IsSelf(c);
        m_quit = true;
        if (c.alive && c.state == STATE_SUSPENDED) c.state = STATE_RUNNING;
        if (self) {
            // Let the thread go: it finishes the current step and returns without
            // touching the object, which its owner may delete right away.
            ++c.generation;
            c.alive = false;
            c.state = STATE_ENDED;
            c.threadId = std::thread::id();
            if (m_thread.joinable()) m_thread.detach();
        }
        c.changed.notify_all();
    }
    RequestStop();
    if (m_quitEvent) SetEvent(m_quitEvent);
    if (self) return;
    Join();
    c.state = STATE_ENDED;
}
