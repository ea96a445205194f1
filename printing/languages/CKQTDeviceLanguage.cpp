/*
 * Implements the growable command buffer that every builder shares. Appends reserve room first,
 * and MoveBytesTo hands the bytes to a queue, then resets the buffer to 64 bytes of room.
 */
#include "printing/languages/CKQTDeviceLanguage.h"

#include <climits>

CKQTDeviceLanguage::CKQTDeviceLanguage() : m_data(64) {}

// CKQTQueue wipes its bytes before releasing them.
CKQTDeviceLanguage::~CKQTDeviceLanguage() = default;

int CKQTDeviceLanguage::MoveBytesTo(CKQTQueue& queue) {
    const int n = m_data.GetLength();
    // An empty buffer moves nothing, and the queue is left untouched.
    if (n <= 0) return 0;
    queue.Add(m_data.GetData(), n);
    m_data.Reset(64);
    return n;
}

void CKQTDeviceLanguage::Reserve(int n) {
    if (n <= 0) return;
    const int length = m_data.GetLength();
    if (m_data.GetCapacity() - length >= n) return;
    // The queue grows to exactly what is asked; doubling here keeps byte-by-byte
    // building linear.
    int extra = length > n ? length : n;
    // Example: with 100 bytes held, 10 wanted and no free room, extra is 100. With 10 held and 5
    // wanted, it rises to 64. The cap below keeps length plus extra within INT_MAX.
    if (extra < 64) extra = 64;
    if (extra > INT_MAX - length) extra = INT_MAX - length;
    m_data.Grow(extra);
}

int CKQTDeviceLanguage::AddBytes(const void* p, int n) {
    if (p == nullptr || n <= 0) return 0;
    Reserve(n);
    return m_data.Add(p, n);
}

int CKQTDeviceLanguage::AddByte(BYTE b) {
    Reserve(1);
    return m_data.AddByte(b);
}

int CKQTDeviceLanguage::AddBytes(std::initializer_list<BYTE> bytes) {
    return AddBytes(bytes.begin(), static_cast<int>(bytes.size()));
}

void CKQTDeviceLanguage::ResetData() { m_data.Reset(64); }
