#pragma once
// A worker thread that sends queued blocks of bytes on TCP sockets one after the
// other and reports each outcome through the item's completion callback. The
// server owns one and starts and stops it with its other threads; the server's own
// sends run on the caller's thread, so this one normally finds its queue empty and
// stays suspended.

#include <cstdint>
#include <deque>
#include <vector>

#include "foundation/XThread.h"
#include "platform/Sockets.h"
#include "platform/WinTypes.h"

// Completion of one queued send: the item's socket id when every byte went, -1
// otherwise, and the two words the item was queued with.
using XSendCompletion = void (*)(std::int64_t result, std::uintptr_t firstWord, std::uintptr_t secondWord);

// One queued send. The bytes are copied when the item is made; data and length
// describe them.
class XSendData {
public:
    XSendData(SOCKET socket, const void* bytes, int count, XSendCompletion callback = nullptr,
              std::uintptr_t firstWord = 0, std::uintptr_t secondWord = 0);
    virtual ~XSendData();
    XSendData(const XSendData&) = delete;
    XSendData& operator=(const XSendData&) = delete;

    XSendCompletion completion = nullptr;
    SOCKET socket = INVALID_SOCKET;
    const unsigned char* data = nullptr;
    int length = 0;
    std::uintptr_t firstWord = 0;
    std::uintptr_t secondWord = 0;

private:
    std::vector<unsigned char> m_bytes;
};

class XTcpSender : public XThread {
public:
    XTcpSender();
    ~XTcpSender() override;

    // Appends an item (the sender owns it from now on) and wakes the thread. False
    // (and the item deleted) when the queue lock could not be had in time.
    bool Queue(XSendData* item);
    // Drops every queued item without calling callbacks, then ends and joins the thread.
    void Stop();
    int ThreadFunc() override;

    int GetQueueLength();

private:
    HANDLE m_mutex = 0;
    std::deque<XSendData*> m_queue;
};
