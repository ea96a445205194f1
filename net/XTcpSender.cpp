#include "net/XTcpSender.h"

#include <cstring>

#include "foundation/XAutoLock.h"

XSendData::XSendData(SOCKET s, const void* bytes, int count, XSendCompletion callback, std::uintptr_t first,
                     std::uintptr_t second)
    : completion(callback), socket(s), firstWord(first), secondWord(second)
{
    if (bytes && count > 0) {
        m_bytes.assign(static_cast<const unsigned char*>(bytes), static_cast<const unsigned char*>(bytes) + count);
        data = m_bytes.data();
        length = count;
    }
}

XSendData::~XSendData()
{
    // Queued bytes may be print or card data.
    if (!m_bytes.empty()) std::memset(m_bytes.data(), 0, m_bytes.size());
}

XTcpSender::XTcpSender()
{
    m_name = "XTcpSender";
    m_mutex = CreateMutexA();
}

XTcpSender::~XTcpSender()
{
    Stop();
    CloseHandle(m_mutex);
}

bool XTcpSender::Queue(XSendData* item)
{
    if (!item) return false;
    {
        XAutoLock lock(m_mutex);
        if (!lock.IsLocked()) {
            delete item;
            return false;
        }
        m_queue.push_back(item);
    }
    Resume();
    return true;
}

void XTcpSender::Stop()
{
    {
        XAutoLock lock(m_mutex);
        // Without the lock the thread still owns the queue; it is emptied below
        // once the thread has ended.
        if (lock.IsLocked()) {
            for (XSendData* item : m_queue) delete item;
            m_queue.clear();
        }
    }
    Resume();
    Quit();
    Join();
    for (XSendData* item : m_queue) delete item;
    m_queue.clear();
}

int XTcpSender::GetQueueLength()
{
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return -1;
    return static_cast<int>(m_queue.size());
}

int XTcpSender::ThreadFunc()
{
    for (;;) {
        if (IsQuit()) return 0;
        XSendData* item = nullptr;
        {
            XAutoLock lock(m_mutex);
            if (!lock.IsLocked()) return 0;  // the next step tries again
            if (!m_queue.empty()) {
                item = m_queue.front();
                m_queue.pop_front();
            }
        }
        if (!item) {
            // A Resume from a Queue that came after the look above is not lost:
            // Suspend then returns at once.
            Suspend();
            return 0;
        }
        // The send (which may wait up to its deadline) and the callback run without
        // the queue lock, so queueing never waits for a slow peer.
        int sent = 0;
        int result = item->length > 0 ? SendAll(item->socket, reinterpret_cast<const char*>(item->data), item->length, &sent)
                                      : SOCKET_ERROR;
        if (item->completion) {
            std::int64_t outcome = result == item->length ? static_cast<std::int64_t>(SocketId(item->socket)) : -1;
            item->completion(outcome, item->firstWord, item->secondWord);
        }
        delete item;
    }
}
