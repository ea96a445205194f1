#include "foundation/CUIThread.h"

#include <system_error>

#include "foundation/Trace.h"

CUIThread::~CUIThread() { Stop(); }

void CUIThread::Run() {
    TraceInfo("CUIThread::Run", __LINE__, "start");
    if (m_pThread) return;
    if (!m_hEvent) m_hEvent = CreateEventA(true, false);
    ResetEvent(m_hEvent);
    const HANDLE event = m_hEvent;
    try {
        m_pThread = new std::thread([event] { WaitForSingleObject(event, INFINITE); });
    } catch (const std::system_error&) {
        m_pThread = nullptr;
    }
}

void CUIThread::Stop() {
    if (m_hEvent) SetEvent(m_hEvent);
    if (m_pThread) {
        // Stop() from the waiting thread itself cannot happen: that thread runs no
        // code of ours besides the wait.
        if (m_pThread->joinable()) m_pThread->join();
        delete m_pThread;
        m_pThread = nullptr;
    }
    if (m_hEvent) {
        CloseHandle(m_hEvent);
        m_hEvent = 0;
    }
}
