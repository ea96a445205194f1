/*
 * Implements the byte queue: appends go to the end of one heap block, reads and takes remove from
 * the front and shift the rest down. Every reallocation goes through GrowTo, which copies the held
 * bytes into a fresh zeroed block and wipes the old one. Removal goes through TakeFront, which
 * zeroes everything behind the new length. Capacity counts allocated bytes and length the held
 * ones, with length never above capacity.
 */
#include "foundation/CKQTQueue.h"

#include <climits>
#include <cstring>
#include <vector>

namespace {

constexpr int kInitialCapacity = 64;

BYTE* NewZeroed(int n) { return n > 0 ? new BYTE[static_cast<std::size_t>(n)]() : nullptr; }

void WipeAndDelete(BYTE* data, int size) {
    if (data == nullptr) return;
    SecureZero(data, static_cast<std::size_t>(size));
    delete[] data;
}

}  // namespace

CKQTQueue::CKQTQueue() : CKQTQueue(kInitialCapacity) {}

CKQTQueue::CKQTQueue(int capacity)
    : m_data(NewZeroed(capacity)), m_length(0), m_capacity(capacity > 0 ? capacity : 0) {}

// Only the held bytes are copied; the rest of the new block stays zero.
CKQTQueue::CKQTQueue(const CKQTQueue& other)
    : m_data(NewZeroed(other.m_capacity)), m_length(other.m_length), m_capacity(other.m_capacity) {
    if (m_length > 0) std::memcpy(m_data, other.m_data, static_cast<std::size_t>(m_length));
}

CKQTQueue::CKQTQueue(CKQTQueue&& other) noexcept
    : m_data(other.m_data), m_length(other.m_length), m_capacity(other.m_capacity) {
    other.m_data = nullptr;
    other.m_length = 0;
    other.m_capacity = 0;
}

CKQTQueue& CKQTQueue::operator=(const CKQTQueue& other) {
    if (&other == this) return *this;
    // The copy is built before this object is touched, so if allocation throws, this queue keeps
    // its old contents.
    CKQTQueue copy(other);
    *this = std::move(copy);
    return *this;
}

CKQTQueue& CKQTQueue::operator=(CKQTQueue&& other) noexcept {
    if (&other == this) return *this;
    Release();
    m_data = other.m_data;
    m_length = other.m_length;
    m_capacity = other.m_capacity;
    other.m_data = nullptr;
    other.m_length = 0;
    other.m_capacity = 0;
    return *this;
}

CKQTQueue::~CKQTQueue() { Release(); }

void CKQTQueue::Release() {
    WipeAndDelete(m_data, m_capacity);
    m_data = nullptr;
    m_length = 0;
    m_capacity = 0;
}

// Negative or overflowing n is ignored. The capacity becomes exactly length + n, which can also
// shrink it: with length 10 and capacity 64, Grow(4) leaves capacity 14.
void CKQTQueue::Grow(int n) {
    if (n < 0 || n > INT_MAX - m_length) return;
    GrowTo(m_length + n);
}

int CKQTQueue::AppendCapacity(int needed) const {
    // Appends double the room, so that a stream of them copies each byte only a
    // few times instead of once per append.
    const int doubled = m_capacity > INT_MAX / 2 ? INT_MAX : m_capacity * 2;
    // With capacity 64 and length 60, adding 10 needs 70 and takes 128; adding 200 to an empty
    // 64-byte queue takes 200.
    return needed > doubled ? needed : doubled;
}

void CKQTQueue::GrowTo(int capacity) {
    // Always a fresh buffer rather than realloc: realloc may free the old block
    // without wiping it.
    BYTE* data = NewZeroed(capacity);
    if (m_length > 0) std::memcpy(data, m_data, static_cast<std::size_t>(m_length));
    WipeAndDelete(m_data, m_capacity);
    m_data = data;
    m_capacity = capacity;
}

int CKQTQueue::Add(const void* p, int n) {
    if (n <= 0 || p == nullptr || n > INT_MAX - m_length) return 0;
    if (m_capacity < m_length + n) {
        const BYTE* src = static_cast<const BYTE*>(p);
        if (m_data != nullptr && src >= m_data && src < m_data + m_capacity) {
            // The bytes come from this queue's own buffer, which growing frees:
            // take them aside first.
            std::vector<BYTE> aside(src, src + n);
            GrowTo(AppendCapacity(m_length + n));
            std::memcpy(m_data + m_length, aside.data(), static_cast<std::size_t>(n));
            SecureZero(aside.data(), aside.size());
        } else {
            GrowTo(AppendCapacity(m_length + n));
            std::memcpy(m_data + m_length, p, static_cast<std::size_t>(n));
        }
    } else {
        // memmove, because p may point into this queue's own held bytes when there is room.
        std::memmove(m_data + m_length, p, static_cast<std::size_t>(n));
    }
    m_length += n;
    return n;
}

int CKQTQueue::AddByte(BYTE b) { return Add(&b, 1); }

int CKQTQueue::Add(const char* s) {
    if (s == nullptr) return 0;
    const std::size_t n = std::strlen(s);
    if (n > static_cast<std::size_t>(INT_MAX)) return 0;
    return Add(s, static_cast<int>(n));
}

int CKQTQueue::Add(XStringA s) { return Add(s.GetBuffer(), s.GetLength()); }

int CKQTQueue::CopyTo(CKQTQueue& dst) const {
    if (m_length == 0) return 0;
    return dst.Add(m_data, m_length);
}

int CKQTQueue::Prepend(const void* p, int n) {
    if (n <= 0 || p == nullptr || n > INT_MAX - m_length) return 0;
    const int total = m_length + n;
    // The new bytes and the old ones are joined in a scratch block first, since the old bytes must
    // move behind the new ones and p may lie in this buffer: prepending "ab" to "cd" gives "abcd".
    // Growth here is exact, not doubled.
    BYTE* scratch = NewZeroed(total);
    std::memcpy(scratch, p, static_cast<std::size_t>(n));
    if (m_length > 0) std::memcpy(scratch + n, m_data, static_cast<std::size_t>(m_length));
    if (m_capacity < total) Grow(n);
    std::memcpy(m_data, scratch, static_cast<std::size_t>(total));
    m_length = total;
    WipeAndDelete(scratch, total);
    return 0;
}

int CKQTQueue::TakeFront(BYTE* buf, int count) {
    // count must be between 1 and the length; every caller clamps it. With length 10 and capacity
    // 16, taking 4 shifts 6 bytes down and zeroes bytes 6 to 15.
    if (buf != nullptr) std::memcpy(buf, m_data, static_cast<std::size_t>(count));
    const int rest = m_length - count;
    if (rest > 0) std::memmove(m_data, m_data + count, static_cast<std::size_t>(rest));
    // What is no longer held is not left behind in the buffer.
    SecureZero(m_data + rest, static_cast<std::size_t>(m_capacity - rest));
    m_length = rest;
    return count;
}

int CKQTQueue::MoveTo(CKQTQueue& dst, int n) {
    if (m_length == 0 || n <= 0) return 0;
    const int count = n > m_length ? m_length : n;
    // The bytes are appended before they are removed, so moving 1 byte of "abc" to the same queue
    // rotates it to "bca".
    dst.Add(m_data, count);  // safe also when dst is this queue
    return TakeFront(nullptr, count);
}

int CKQTQueue::Read(BYTE* buf, int n) {
    if (m_length == 0 || n <= 0 || buf == nullptr) return 0;
    return TakeFront(buf, n > m_length ? m_length : n);
}

int CKQTQueue::Read(BYTE* buf, int n, int bufSize) {
    if (bufSize <= 0) return 0;
    return Read(buf, n > bufSize ? bufSize : n);
}

int CKQTQueue::Take(BYTE* buf, int n) {
    if (m_length == 0 || n < 0 || buf == nullptr) return 0;
    return TakeFront(buf, (n == 0 || n > m_length) ? m_length : n);
}

int CKQTQueue::Take(BYTE* buf, int n, int bufSize) {
    if (bufSize <= 0) return 0;
    // Here n = 0 means as much as fits in buf; the two-argument Take then clamps that to the
    // length.
    if (n == 0 || n > bufSize) n = bufSize;
    return Take(buf, n);
}

void CKQTQueue::Reset(int n) {
    Release();
    m_data = NewZeroed(n);
    m_capacity = n > 0 ? n : 0;
    m_length = 0;
}

void CKQTQueue::Clear(int n) { Reset(n); }
