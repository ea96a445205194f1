#pragma once
// Keeps one extra thread alive for the lifetime of a modeless window: the thread only
// waits on a manual-reset event. The owner ends it with Stop() (also done by the
// destructor), which sets the event and waits for the thread.

#include <thread>

#include "platform/Sync.h"

class CUIThread {
public:
    CUIThread() = default;
    virtual ~CUIThread();
    CUIThread(const CUIThread&) = delete;
    CUIThread& operator=(const CUIThread&) = delete;

    // Writes "start" to the main log and starts the thread unless it exists.
    void Run();
    // Sets and closes the event and waits for the thread; nothing when none runs.
    void Stop();
    bool IsRunning() const { return m_pThread != nullptr; }
    HANDLE GetEvent() const { return m_hEvent; }

    void* m_pWnd = nullptr;   // the window this thread keeps company
    int m_nDlgID = 0;         // resource id of that window
    std::thread* m_pThread = nullptr;
    HANDLE m_hEvent = 0;
};
