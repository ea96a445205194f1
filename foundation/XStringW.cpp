/*
 * Keeps UTF-16 text in a zeroed heap block whose length and capacity count bytes, grows it to the
 * exact size needed, and zeroes every block before freeing it. Init, Grow and ReleaseBuffer own
 * the wide block. AppendBytes is the one path that copies bytes in, and the constructors and
 * assignments build on it. ToMultiByte keeps a second, separately owned conversion result that
 * lives until the next conversion or destruction.
 */
#include "foundation/XStringW.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/XStringA.h"
#include "platform/CodePage.h"

namespace {

// Gives the allocation size for a byte capacity, so that two zero bytes always fit after the last
// byte; for example, capacity 5 gives 5 + 2 + 1 = 8 and capacity 4 gives 6.
std::size_t BlockFor(int capacityBytes) {
    // Room for the 16-bit terminator, kept on a whole character.
    const std::size_t c = static_cast<std::size_t>(capacityBytes);
    return c + 2 + (c & 1);
}

void* AllocZeroed(std::size_t n) {
    void* p = std::calloc(n, 1);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void WipeAndFree(void* p, std::size_t n) {
    if (p == nullptr) return;
    SecureZero(p, n);
    std::free(p);
}

int WideLen(const WCHAR* s) {
    if (s == nullptr) return 0;
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    // The count is clamped so that doubling it into bytes, plus the terminator, still fits in an
    // int.
    return n > static_cast<std::size_t>(INT_MAX / 2 - 2) ? INT_MAX / 2 - 2 : static_cast<int>(n);
}

bool Overlaps(const void* p, const void* buffer, int capacity) {
    const char* b = static_cast<const char*>(buffer);
    const char* q = static_cast<const char*>(p);
    // The end is inclusive, so a pointer just past the capacity also counts as inside the buffer.
    return q != nullptr && b != nullptr && q >= b && q <= b + capacity;
}

}  // namespace

XStringW::XStringW() { Init(0); }

XStringW::XStringW(const XStringW& other) {
    // Reserves whole characters for the byte length, rounded up: 5 bytes reserve 3 characters,
    // which is 6 bytes.
    Init((other.m_length + 1) / 2);
    AppendBytes(other.m_buffer, other.m_length);
}

XStringW::XStringW(XStringW&& other) noexcept
    : m_buffer(other.m_buffer),
      m_length(other.m_length),
      m_capacity(other.m_capacity),
      m_multiByte(other.m_multiByte),
      m_multiByteLength(other.m_multiByteLength) {
    other.m_buffer = nullptr;
    other.m_multiByte = nullptr;
    other.m_multiByteLength = 0;
    // Leaves the source with a fresh empty buffer rather than a null one.
    other.Init(0);
}

XStringW::XStringW(const WCHAR* s) {
    const int n = WideLen(s);
    Init(n);
    AppendBytes(s, n * 2);
}

XStringW::XStringW(const WCHAR* p, int count) {
    if (p == nullptr || count < 0) count = 0;
    if (count > INT_MAX / 2 - 2) throw std::bad_alloc();
    Init(count);
    AppendBytes(p, count * 2);
}

XStringW::~XStringW() {
    ReleaseBuffer();
    ReleaseMultiByte();
}

void XStringW::AssignBytes(const void* p, int n) {
    // A source inside this buffer would be wiped by Empty before it is read, so it is first copied
    // out; the second call then sees a source outside the buffer.
    if (n > 0 && Overlaps(p, m_buffer, m_capacity)) {
        XStringW copy;
        copy.AppendBytes(p, n);
        AssignBytes(copy.m_buffer, copy.m_length);
        return;
    }
    Empty();
    AppendBytes(p, n);
}

XStringW& XStringW::operator=(const WCHAR* s) {
    AssignBytes(s, WideLen(s) * 2);
    return *this;
}

XStringW& XStringW::operator=(const XStringW& s) {
    if (this != &s) AssignBytes(s.m_buffer, s.m_length);
    return *this;
}

// Only the wide buffer moves; each object keeps its own multibyte result.
XStringW& XStringW::operator=(XStringW&& s) noexcept {
    if (this == &s) return *this;
    ReleaseBuffer();
    m_buffer = s.m_buffer;
    m_length = s.m_length;
    m_capacity = s.m_capacity;
    s.m_buffer = nullptr;
    s.Init(0);
    return *this;
}

std::size_t XStringW::BlockSize() const { return BlockFor(m_capacity); }

void XStringW::ReleaseBuffer() {
    if (m_buffer != nullptr) WipeAndFree(m_buffer, BlockSize());
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
}

void XStringW::ReleaseMultiByte() {
    if (m_multiByte != nullptr) WipeAndFree(m_multiByte, static_cast<std::size_t>(m_multiByteLength) + 1);
    m_multiByte = nullptr;
    m_multiByteLength = 0;
}

void XStringW::Init(int n) {
    if (n < 0) n = 0;
    if (n > INT_MAX / 2 - 2) throw std::bad_alloc();
    // A buffer still held here would otherwise be lost unwiped.
    ReleaseBuffer();
    // The limit checked above keeps this doubling, and the padding BlockFor adds, within int
    // range.
    m_capacity = n * 2;
    m_buffer = static_cast<WCHAR*>(AllocZeroed(BlockFor(m_capacity)));
    m_length = 0;
    m_charSize = 2;
}

void XStringW::Grow(int n) {
    // Here n counts the extra bytes needed past m_length. The new capacity is exactly m_length +
    // n, with no slack: length 6 and n 4 give capacity 10 and a 12-byte block.
    if (n <= 0 || m_capacity - m_length >= n) return;
    if (n > INT_MAX - 4 - m_length) throw std::bad_alloc();
    const int capacity = m_length + n;
    auto* fresh = static_cast<WCHAR*>(AllocZeroed(BlockFor(capacity)));
    // Only the used bytes are copied; calloc has already zeroed the rest, including the
    // terminator.
    std::memcpy(fresh, m_buffer, static_cast<std::size_t>(m_length));
    WipeAndFree(m_buffer, BlockSize());
    m_buffer = fresh;
    m_capacity = capacity;
}

void XStringW::Clear(int n) {
    // An empty string keeps its current buffer, whatever its size, and n is then ignored.
    if (m_length == 0) return;
    Init(n);
}

void XStringW::Empty() { Clear(0); }

int XStringW::CopyToNew(WCHAR** out) const {
    if (m_length == 0 || out == nullptr) return 0;
    // An odd byte length is rounded up to a whole character, and the extra zeroed character
    // terminates the copy. On an empty string or a null out, *out is left untouched.
    const int count = (m_length + 1) / 2;
    WCHAR* copy = new WCHAR[static_cast<std::size_t>(count) + 1]();
    std::memcpy(copy, m_buffer, static_cast<std::size_t>(m_length));
    *out = copy;
    return m_length / m_charSize;
}

int XStringW::TextLength() const {
    const int count = m_length / 2;
    int n = 0;
    while (n < count && m_buffer[n] != 0) ++n;
    return n;
}

void XStringW::AppendBytes(const void* p, int n) {
    if (n <= 0 || p == nullptr) return;
    const char* src = static_cast<const char*>(p);
    std::ptrdiff_t selfOffset = -1;
    // Grow frees the old block, so a source inside it is kept as an offset and re-pointed into the
    // new block afterwards.
    if (Overlaps(src, m_buffer, m_capacity)) selfOffset = src - reinterpret_cast<const char*>(m_buffer);
    if (m_capacity < m_length + n) Grow(n);
    char* bytes = reinterpret_cast<char*>(m_buffer);
    if (selfOffset >= 0) src = bytes + selfOffset;
    std::memmove(bytes + m_length, src, static_cast<std::size_t>(n));
    m_length += n;
    // Both bytes fit because BlockFor pads the block by at least 2 bytes past the capacity.
    bytes[m_length] = 0;
    bytes[m_length + 1] = 0;
}

void XStringW::Append(const WCHAR* s) { AppendBytes(s, WideLen(s) * 2); }

void XStringW::Append(const XStringW& s) { AppendBytes(s.m_buffer, s.TextLength() * 2); }

bool XStringW::operator==(const XStringW& s) const {
    const int n = TextLength();
    return n == s.TextLength() && std::memcmp(m_buffer, s.m_buffer, static_cast<std::size_t>(n) * 2) == 0;
}

const char* XStringW::ToMultiByte(UINT codePage) {
    // Any earlier result is wiped and freed first, so a pointer from an earlier call is no longer
    // valid after this one.
    ReleaseMultiByte();
    if (m_length == 0) {
        m_multiByte = static_cast<char*>(AllocZeroed(1));
        return m_multiByte;
    }
    // An odd trailing byte is dropped. Because the count is passed explicitly, embedded zeros are
    // converted too, and the zeroed extra byte terminates the result.
    const int count = m_length / 2;
    // The first call, with no output buffer, asks only for the size in bytes.
    const int size = platform::WideCharToMultiByte(codePage, m_buffer, count, nullptr, 0);
    if (size <= 0) return nullptr;
    char* bytes = static_cast<char*>(AllocZeroed(static_cast<std::size_t>(size) + 1));
    if (platform::WideCharToMultiByte(codePage, m_buffer, count, bytes, size) != size) {
        WipeAndFree(bytes, static_cast<std::size_t>(size) + 1);
        return nullptr;
    }
    m_multiByte = bytes;
    m_multiByteLength = size;
    return m_multiByte;
}
