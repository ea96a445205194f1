#pragma once
// The system's growable byte buffer: bytes are appended at the end and taken from
// the front. An append that needs room doubles the capacity (or takes what it needs
// when that is more), so large payloads arrive in linear time; Grow itself is exact.
// Bytes gained by growth are zero, every growth moves the bytes to a fresh block, and
// every buffer is wiped before it is released because queues carry print data, card
// data and network payloads. No lock: one thread at a time.

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class CKQTQueue {
public:
    CKQTQueue();                           // 64 zeroed bytes of room
    explicit CKQTQueue(int capacity);      // that many zeroed bytes of room
    CKQTQueue(const CKQTQueue& other);     // the same bytes in a buffer of the same capacity
    CKQTQueue(CKQTQueue&& other) noexcept; // takes the buffer, leaves other empty
    CKQTQueue& operator=(const CKQTQueue& other);
    CKQTQueue& operator=(CKQTQueue&& other) noexcept;
    virtual ~CKQTQueue();
    virtual void Serialize() {}

    int Add(const void* p, int n);  // returns n (0 for n <= 0 or a null p)
    int AddByte(BYTE b);            // returns 1
    int Add(const char* s);         // text without its terminator; null adds nothing
    int Add(XStringA s);            // all bytes, embedded NULs included
    int CopyTo(CKQTQueue& dst) const;
    int Prepend(const void* p, int n);  // returns 0
    // Hands the first n bytes (all when n is above the length) to the end of dst.
    int MoveTo(CKQTQueue& dst, int n);
    // Moves the first n bytes (all when n is above the length) into buf, which holds
    // at least n bytes. The three-argument form never writes more than bufSize bytes.
    int Read(BYTE* buf, int n);
    int Read(BYTE* buf, int n, int bufSize);
    // Like Read, where n = 0 also means all bytes; the space behind the new length is
    // zeroed. The three-argument form never writes more than bufSize bytes.
    int Take(BYTE* buf, int n);
    int Take(BYTE* buf, int n, int bufSize);
    void Grow(int n);   // capacity becomes exactly length + n, new part zeroed
    void Reset(int n);  // wipe, free, fresh zeroed buffer of n bytes, length 0
    void Clear(int n);  // same as Reset

    BYTE* GetData() { return m_data; }
    const BYTE* GetData() const { return m_data; }
    int GetLength() const { return m_length; }
    int GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return m_length == 0; }

private:
    void Release();
    void GrowTo(int capacity);              // fresh zeroed block, bytes copied, old one wiped
    int AppendCapacity(int needed) const;   // the capacity an append that needs more takes
    int TakeFront(BYTE* buf, int count);  // hands out count bytes, shifts, zeroes the tail

    BYTE* m_data = nullptr;
    int m_length = 0;
    int m_capacity = 0;
};

// The same buffer under the name the device-language objects hold it by.
class CKQTData : public CKQTQueue {
public:
    using CKQTQueue::CKQTQueue;
    ~CKQTData() override = default;
    void Serialize() override {}
};
