/*
 * An owning byte string whose released blocks are always zeroed before they are freed. Empty
 * strings point at one shared static terminator until they need room; any growth copies into a
 * fresh zeroed block, and appends at least double the capacity. Methods that take a pointer first
 * check with Overlaps whether it points into the string's own buffer, then copy or rebase it,
 * because growing frees that buffer. ToWide keeps a second, wide buffer that the string owns and
 * wipes the same way; the numeric and text tests read only ASCII digits and C-locale spaces.
 */
#include "foundation/XStringA.h"

#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/XStringAList.h"
#include "platform/CodePage.h"

// explicit_bzero is used rather than memset because the compiler may not drop it as a dead store
// before the block is freed.
void SecureZero(void* p, std::size_t n) {
    if (p != nullptr && n > 0) explicit_bzero(p, n);
}

namespace {

// Zeroed allocation, so a fresh buffer is already terminated and its spare room holds no stale
// bytes; failure throws as new does.
char* AllocZeroed(std::size_t n) {
    void* p = std::calloc(n, 1);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<char*>(p);
}

// Callers pass the whole block size, not the text length, so spare room and the terminator are
// wiped too.
void WipeAndFree(void* p, std::size_t n) {
    if (p == nullptr) return;
    SecureZero(p, n);
    std::free(p);
}

// The C locale's white space; bytes from 0x80 up never count.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Null counts as empty; longer texts are capped at INT_MAX - 1 so that length plus terminator
// still fits an int.
int TextLen(const char* s) {
    if (s == nullptr) return 0;
    const std::size_t n = std::strlen(s);
    return n > static_cast<std::size_t>(INT_MAX - 1) ? INT_MAX - 1 : static_cast<int>(n);
}

// The buffer of every empty string that has not asked for room: most strings are
// made empty and filled later, or never, so making one costs no allocation. Only its
// terminator is ever there; nothing writes to it, since a string without room grows
// before it takes a byte.
char g_emptyBuffer[1] = {0};

// Inclusive upper bound: a pointer to the terminator at buffer + capacity also counts as inside
// the block.
bool Overlaps(const char* p, const char* buffer, int capacity) {
    return p != nullptr && buffer != nullptr && p >= buffer && p <= buffer + capacity;
}

}  // namespace

// ---------------------------------------------------------------- construction

XStringA::XStringA() { Init(0); }

XStringA::XStringA(char c) {
    Init(1);
    m_buffer[0] = c;
    m_length = 1;
}

// Sized exactly to the other's length, not its capacity, and copies all m_length bytes, embedded
// NULs included.
XStringA::XStringA(const XStringA& other) {
    Init(other.m_length);
    AppendBytes(other.m_buffer, other.m_length);
}

// The source ends as an ordinary empty string on the shared buffer, so it stays usable after the
// move.
XStringA::XStringA(XStringA&& other) noexcept
    : m_buffer(other.m_buffer),
      m_length(other.m_length),
      m_capacity(other.m_capacity),
      m_wide(other.m_wide),
      m_wideLength(other.m_wideLength) {
    other.m_buffer = nullptr;
    other.m_wide = nullptr;
    other.m_wideLength = 0;
    other.Init(0);
}

XStringA::XStringA(const char* s) {
    const int n = TextLen(s);
    Init(n);
    AppendBytes(s, n);
}

XStringA::XStringA(const char* p, int n) {
    if (p == nullptr || n < 0) n = 0;
    Init(n);
    AppendBytes(p, n);
}

XStringA::XStringA(const CString& s) {
    const int n = TextLen(s.c_str());
    Init(n);
    AppendBytes(s.c_str(), n);
}

// a's bytes are copied in full; s is read only up to its terminator.
XStringA::XStringA(const XStringA& a, const char* s) {
    const int n = TextLen(s);
    Init(a.m_length + n);
    AppendBytes(a.m_buffer, a.m_length);
    AppendBytes(s, n);
}

// b is read only up to its first NUL (TextLength), while a is copied for its whole length.
XStringA::XStringA(const XStringA& a, const XStringA& b) {
    const int n = b.TextLength();
    Init(a.m_length + n);
    AppendBytes(a.m_buffer, a.m_length);
    AppendBytes(b.m_buffer, n);
}

XStringA::~XStringA() {
    ReleaseBuffer();
    ReleaseWide();
}

// ---------------------------------------------------------------- assignment

void XStringA::AssignBytes(const void* p, int n) {
    const char* src = static_cast<const char*>(p);
    if (n > 0 && Overlaps(src, m_buffer, m_capacity)) {
        // The new content is part of the old; keep a copy before the buffer goes.
        XStringA copy(src, n);
        AssignBytes(copy.m_buffer, copy.m_length);
        return;
    }
    // Empty keeps an already empty string's room, so assigning into a reserved empty string reuses
    // its buffer; a non-empty one is reset to the shared buffer and the append then allocates
    // exactly n bytes.
    Empty();
    AppendBytes(src, n);
}

XStringA& XStringA::operator=(const char* s) {
    AssignBytes(s, TextLen(s));
    return *this;
}

XStringA& XStringA::operator=(const XStringA& s) {
    if (this != &s) AssignBytes(s.m_buffer, s.m_length);
    return *this;
}

// The source ends as an empty string on the shared buffer, so it can be reused.
XStringA& XStringA::operator=(XStringA&& s) noexcept {
    if (this == &s) return *this;
    ReleaseBuffer();
    m_buffer = s.m_buffer;
    m_length = s.m_length;
    m_capacity = s.m_capacity;
    s.m_buffer = nullptr;
    s.Init(0);
    return *this;
}

XStringA& XStringA::operator=(char c) {
    AssignBytes(&c, 1);
    return *this;
}

XStringA& XStringA::operator=(const CString& s) {
    AssignBytes(s.c_str(), TextLen(s.c_str()));
    return *this;
}

// ---------------------------------------------------------------- buffer

void XStringA::ReleaseBuffer() {
    // The whole block is wiped: content, terminator and any zeroed spare room.
    if (m_buffer != nullptr && m_buffer != g_emptyBuffer) WipeAndFree(m_buffer, static_cast<std::size_t>(m_capacity) + 1);
    m_buffer = nullptr;
    m_length = 0;
    m_capacity = 0;
}

void XStringA::ReleaseWide() {
    if (m_wide != nullptr)
        WipeAndFree(m_wide, (static_cast<std::size_t>(m_wideLength) + 1) * sizeof(WCHAR));
    m_wide = nullptr;
    m_wideLength = 0;
}

// Leaves the string empty with exactly n bytes of room; n = 0 uses the shared buffer and allocates
// nothing. m_charSize is reset to 1, so the counts from CopyToNew and AppendBytes(XStringA) equal
// byte counts here.
void XStringA::Init(int n) {
    if (n < 0) n = 0;
    if (n > INT_MAX - 1) throw std::bad_alloc();
    // A buffer still held here would otherwise be lost unwiped.
    ReleaseBuffer();
    m_buffer = n == 0 ? g_emptyBuffer : AllocZeroed(static_cast<std::size_t>(n) + 1);
    m_length = 0;
    m_capacity = n;
    m_charSize = 1;
}

void XStringA::Grow(int n) {
    // Ensures only n more bytes past the current length, without the doubling AppendBytes applies:
    // length 5, capacity 8, Grow(2) does nothing, Grow(4) reallocates to 9.
    if (n <= 0 || m_capacity - m_length >= n) return;
    if (n > INT_MAX - 1 - m_length) throw std::bad_alloc();
    GrowTo(m_length + n);
}

// Callers pass a capacity of at least m_length; the old block, unless it is the shared one, is
// wiped and freed, so any pointer into it is stale afterwards.
void XStringA::GrowTo(int capacity) {
    // Always a fresh block: a resize in place could leave a copy of the text behind.
    char* fresh = AllocZeroed(static_cast<std::size_t>(capacity) + 1);
    std::memcpy(fresh, m_buffer, static_cast<std::size_t>(m_length));
    if (m_buffer != g_emptyBuffer) WipeAndFree(m_buffer, static_cast<std::size_t>(m_capacity) + 1);
    m_buffer = fresh;
    m_capacity = capacity;
}

void XStringA::Clear(int n) {
    // An empty string keeps whatever room it has and ignores n; a non-empty one is released and
    // gets n fresh bytes.
    if (m_length == 0) return;
    Init(n);
}

void XStringA::Empty() { Clear(0); }

int XStringA::CopyToNew(char** out) const {
    // Returns 0 and leaves *out untouched when there is nothing to copy; otherwise *out is a new[]
    // block the caller frees with delete[].
    if (m_length == 0 || out == nullptr) return 0;
    char* copy = new char[static_cast<std::size_t>(m_length) + 1]();
    std::memcpy(copy, m_buffer, static_cast<std::size_t>(m_length));
    *out = copy;
    return m_length / m_charSize;
}

int XStringA::TextLength() const {
    // Stops at the first embedded NUL, so it can be shorter than m_length; Append and the
    // two-string constructor use this count.
    return static_cast<int>(strnlen(m_buffer, static_cast<std::size_t>(m_length)));
}

// ---------------------------------------------------------------- appending

void XStringA::AppendBytes(const void* p, int n) {
    if (n <= 0 || p == nullptr) return;
    const char* src = static_cast<const char*>(p);
    std::ptrdiff_t selfOffset = -1;
    // Remember where src sits in our own buffer: GrowTo below frees that buffer, and src is
    // rebuilt from the offset afterwards.
    if (Overlaps(src, m_buffer, m_capacity)) selfOffset = src - m_buffer;
    if (m_capacity < m_length + n) {
        if (n > INT_MAX - 1 - m_length) throw std::bad_alloc();
        // Appends double the room, so that building a long text (a request body
        // arriving in pieces) copies each byte only a few times.
        const int needed = m_length + n;
        // Example: a full capacity of 10 appending 3 needs 13 but gets 20; from capacity 0
        // doubling gives 0, so the exact need is used.
        const int doubled = m_capacity > (INT_MAX - 1) / 2 ? INT_MAX - 1 : m_capacity * 2;
        GrowTo(needed > doubled ? needed : doubled);
    }
    if (selfOffset >= 0) src = m_buffer + selfOffset;
    // memmove, because a rebased src can still overlap the destination.
    std::memmove(m_buffer + m_length, src, static_cast<std::size_t>(n));
    m_length += n;
    m_buffer[m_length] = 0;
}

int XStringA::AppendBytes(const XStringA& s) {
    if (s.m_length == 0) return 0;
    const int count = s.m_length / s.m_charSize;
    AppendBytes(s.m_buffer, s.m_length);
    return count;
}

void XStringA::Append(const char* s) { AppendBytes(s, TextLen(s)); }

// Bytes after an embedded NUL in s are not appended.
void XStringA::Append(const XStringA& s) { AppendBytes(s.m_buffer, s.TextLength()); }

void XStringA::Append(char c) { AppendBytes(&c, 1); }

void XStringA::Append(const CString& s) { AppendBytes(s.c_str(), TextLen(s.c_str())); }

XStringA& XStringA::operator+=(const char* s) {
    Append(s);
    return *this;
}

XStringA& XStringA::operator+=(const XStringA& s) {
    Append(s);
    return *this;
}

XStringA XStringA::operator+(const char* s) const { return XStringA(*this, s); }

XStringA XStringA::operator+(const XStringA& b) const { return XStringA(*this, b); }

// Goes through Append, so a is read only to its first NUL.
XStringA operator+(const char* s, const XStringA& a) {
    XStringA r(s);
    r.Append(a);
    return r;
}

// ---------------------------------------------------------------- extraction

XStringA XStringA::Left(int n) const {
    if (n <= 0 || m_length == 0) return XStringA();
    return XStringA(m_buffer, std::min(n, m_length));
}

XStringA XStringA::Mid(int start, int count) const {
    if (start < 0) start = 0;
    // A negative start is clamped to 0, but a start at or past the end gives an empty string.
    if (count < 0 || m_length == 0 || start >= m_length) return XStringA();
    const int available = m_length - start;
    // A count of 0 means to the end: "abcdef".Mid(2, 0) and .Mid(2, 10) both give "cdef".
    const int n = (count == 0 || count > available) ? available : count;
    return XStringA(m_buffer + start, n);
}

XStringA XStringA::Right(int n) const {
    if (n <= 0 || m_length == 0) return XStringA();
    n = std::min(n, m_length);
    return XStringA(m_buffer + (m_length - n), n);
}

XStringA XStringA::Substring(int start, int end) const {
    if (start < 0) start = 0;
    // end is exclusive and -1 or past the end means to the end, so "abcdef".Substring(1, 3) is
    // "bc".
    if (end == -1 || end > m_length) end = m_length;
    if (end <= start || start >= m_length) return XStringA();
    return XStringA(m_buffer + start, end - start);
}

// ---------------------------------------------------------------- modification

void XStringA::TrimRight() {
    while (m_length > 0 && IsSpace(m_buffer[m_length - 1])) m_buffer[--m_length] = 0;
}

void XStringA::TrimLeft() {
    int lead = 0;
    while (lead < m_length && IsSpace(m_buffer[lead])) ++lead;
    if (lead == 0) return;
    std::memmove(m_buffer, m_buffer + lead, static_cast<std::size_t>(m_length - lead));
    // The vacated tail is zeroed so the buffer keeps no stale copy and stays terminated.
    std::memset(m_buffer + (m_length - lead), 0, static_cast<std::size_t>(lead));
    m_length -= lead;
}

XStringA& XStringA::Trim() {
    TrimRight();
    TrimLeft();
    return *this;
}

XStringA& XStringA::MakeLower() {
    // ASCII letters only; bytes from 0x80 up are left unchanged, as in MakeUpper.
    for (int i = 0; i < m_length; ++i)
        if (m_buffer[i] >= 'A' && m_buffer[i] <= 'Z') m_buffer[i] = static_cast<char>(m_buffer[i] + 32);
    return *this;
}

XStringA& XStringA::MakeUpper() {
    for (int i = 0; i < m_length; ++i)
        if (m_buffer[i] >= 'a' && m_buffer[i] <= 'z') m_buffer[i] = static_cast<char>(m_buffer[i] - 32);
    return *this;
}

// Reverses bytes, not multi-byte characters.
void XStringA::MakeReverse() { std::reverse(m_buffer, m_buffer + m_length); }

void XStringA::Insert(int i, char c) {
    // An index equal to m_length appends; any other out-of-range index is ignored. Grow adds exact
    // room, without doubling.
    if (i < 0 || i > m_length) return;
    Grow(1);
    std::memmove(m_buffer + i + 1, m_buffer + i, static_cast<std::size_t>(m_length - i));
    m_buffer[i] = c;
    ++m_length;
    m_buffer[m_length] = 0;
}

void XStringA::Insert(int i, const char* s) {
    if (s == nullptr || i < 0 || i > m_length) return;
    const int n = TextLen(s);
    if (n == 0) return;
    // s points into our buffer, which Grow may free and the memmove below shifts, so the insert
    // works from a copy.
    if (Overlaps(s, m_buffer, m_capacity)) {
        XStringA copy(s, n);
        Insert(i, copy.m_buffer);
        return;
    }
    Grow(n);
    std::memmove(m_buffer + i + n, m_buffer + i, static_cast<std::size_t>(m_length - i));
    std::memcpy(m_buffer + i, s, static_cast<std::size_t>(n));
    m_length += n;
    m_buffer[m_length] = 0;
}

void XStringA::Delete(int i) { Delete(i, 1); }

void XStringA::Delete(int i, int n) {
    if (i < 0 || i >= m_length || n <= 0) return;
    n = std::min(n, m_length - i);
    std::memmove(m_buffer + i, m_buffer + i + n, static_cast<std::size_t>(m_length - i - n));
    m_length -= n;
    // Wipes from the new end through the terminator slot: length 6, capacity 8, deleting 2 zeroes
    // bytes 4 to 8.
    std::memset(m_buffer + m_length, 0, static_cast<std::size_t>(m_capacity - m_length) + 1);
}

void XStringA::Replace(const XStringA& oldText, const XStringA& newText) {
    const int oldLen = oldText.TextLength();
    const int newLen = newText.TextLength();
    if (m_length == 0 || oldLen == 0) return;
    if (oldLen == newLen && std::memcmp(oldText.m_buffer, newText.m_buffer, static_cast<std::size_t>(oldLen)) == 0)
        return;
    // Both may be this string itself; work on copies of their texts.
    const XStringA from(oldText.m_buffer, oldLen);
    const XStringA to(newText.m_buffer, newLen);
    // Scans left to right and resumes after each inserted text, so new text containing the old is
    // not replaced again: replacing "X" with "XY" in "aXb" gives "aXYb".
    int pos = Find(from.m_buffer, 0);
    while (pos >= 0) {
        if (newLen > oldLen) {
            Grow(newLen - oldLen);
            std::memmove(m_buffer + pos + newLen, m_buffer + pos + oldLen,
                         static_cast<std::size_t>(m_length - pos - oldLen));
            m_length += newLen - oldLen;
            m_buffer[m_length] = 0;
        } else if (newLen < oldLen) {
            Delete(pos + newLen, oldLen - newLen);
        }
        std::memcpy(m_buffer + pos, to.m_buffer, static_cast<std::size_t>(newLen));
        pos = Find(from.m_buffer, pos + newLen);
    }
}

// ---------------------------------------------------------------- comparison and search

bool XStringA::operator==(const char* s) const { return std::strcmp(m_buffer, s ? s : "") == 0; }

// strcmp stops at the first NUL in either buffer, so texts that differ only after an embedded NUL
// compare equal.
bool XStringA::operator==(const XStringA& s) const { return std::strcmp(m_buffer, s.m_buffer) == 0; }

bool XStringA::operator!=(const char* s) const { return !(*this == s); }

bool XStringA::operator!=(const XStringA& s) const { return !(*this == s); }

bool XStringA::operator!=(char c) const {
    // A NUL c compares against the empty text, so the result is false only when the text before
    // any NUL is empty.
    const char text[2] = {c, 0};
    return std::strcmp(m_buffer, text) != 0;
}

bool operator==(const char* s, const XStringA& a) { return a == s; }

bool operator!=(const char* s, const XStringA& a) { return a != s; }

int XStringA::Compare(const char* s) const {
    const int r = std::strcmp(m_buffer, s ? s : "");  // compares as unsigned bytes
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

bool XStringA::StartsWith(const XStringA& p) const {
    // Compares full byte lengths, embedded NULs included; an empty prefix always matches, and
    // EndsWith works the same way.
    if (p.m_length > m_length) return false;
    return std::memcmp(m_buffer, p.m_buffer, static_cast<std::size_t>(p.m_length)) == 0;
}

bool XStringA::EndsWith(const XStringA& p) const {
    if (p.m_length > m_length) return false;
    return std::memcmp(m_buffer + (m_length - p.m_length), p.m_buffer, static_cast<std::size_t>(p.m_length)) == 0;
}

int XStringA::Find(const char* p, int start) const {
    const int n = TextLen(p);
    if (n == 0 || m_length == 0) return -1;
    if (start < 0) start = 0;
    for (int i = start; i < m_length; ++i) {
        if (m_buffer[i] != p[0]) continue;
        // A first-byte match too close to the end means every later start is too short as well, so
        // the search stops.
        if (i + n > m_length) return -1;
        if (std::memcmp(m_buffer + i + 1, p + 1, static_cast<std::size_t>(n - 1)) == 0) return i;
    }
    return -1;
}

int XStringA::ReverseFind(const char* p) const {
    const int n = TextLen(p);
    if (n == 0 || n > m_length) return -1;
    // Searches from the last start that fits back toward 0, so the rightmost match is returned.
    for (int i = m_length - n; i >= 0; --i)
        if (std::memcmp(m_buffer + i, p, static_cast<std::size_t>(n)) == 0) return i;
    return -1;
}

XStringAList XStringA::Split(const XStringA& separators, bool dropEmpty, bool keepSeparator) const {
    XStringAList list;
    // An empty string yields an empty list, not one empty token.
    if (m_length == 0) return list;
    XStringA token;
    for (int i = 0; i < m_length; ++i) {
        const char c = m_buffer[i];
        const bool isSeparator =
            separators.m_length > 0 &&
            std::memchr(separators.m_buffer, c, static_cast<std::size_t>(separators.m_length)) != nullptr;
        if (!isSeparator) {
            token.Append(c);
            continue;
        }
        // With dropEmpty an empty token is skipped together with its separator, even when
        // keepSeparator is set. Example: "a,,b" split on "," gives {"a", "", "b"}, or {"a", "b"}
        // with dropEmpty.
        if (!token.IsEmpty() || !dropEmpty) {
            if (keepSeparator) token.Append(c);
            list.Add(token);
        }
        token.Empty();
    }
    // The last token has no separator after it; a trailing separator yields a final empty token
    // unless dropEmpty is set.
    if (!token.IsEmpty() || !dropEmpty) list.Add(token);
    return list;
}

// ---------------------------------------------------------------- conversions

CString XStringA::ToCString() const { return CString(m_buffer, static_cast<std::size_t>(TextLength())); }

const WCHAR* XStringA::ToWide(UINT codePage) {
    // The previous wide buffer is freed first, so a pointer from an earlier call is invalid after
    // this one.
    ReleaseWide();
    if (m_length == 0) {
        // An empty string gets a buffer holding only the wide terminator, not null.
        m_wide = reinterpret_cast<WCHAR*>(AllocZeroed(sizeof(WCHAR)));
        return m_wide;
    }
    // The first call sizes the result and the second fills it; a failure or a short fill returns
    // null and leaves no wide buffer.
    const int count = platform::MultiByteToWideChar(codePage, m_buffer, m_length, nullptr, 0);
    if (count <= 0) return nullptr;
    WCHAR* wide = reinterpret_cast<WCHAR*>(AllocZeroed((static_cast<std::size_t>(count) + 1) * sizeof(WCHAR)));
    if (platform::MultiByteToWideChar(codePage, m_buffer, m_length, wide, count) != count) {
        WipeAndFree(wide, (static_cast<std::size_t>(count) + 1) * sizeof(WCHAR));
        return nullptr;
    }
    m_wide = wide;
    m_wideLength = count;
    return m_wide;
}

int XStringA::ToInt() const {
    if (m_length == 0) return -1;
    // Only an optional leading '-' followed by ASCII digits is accepted; any other text, and the
    // empty string, returns -1.
    const int first = m_buffer[0] == '-' ? 1 : 0;
    for (int i = first; i < m_length; ++i)
        if (!IsDigit(m_buffer[i])) return -1;
    if (first == m_length) return 0;  // "-" alone
    // Out-of-range values saturate instead of wrapping.
    const long long v = std::strtoll(m_buffer, nullptr, 10);
    // Example: "99999999999" parses to 99999999999 and returns INT_MAX.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

unsigned XStringA::ToUInt() const {
    // Empty text or any non-digit, a sign included, returns UINT_MAX; larger values clamp to it
    // too.
    if (m_length == 0) return UINT_MAX;
    for (int i = 0; i < m_length; ++i)
        if (!IsDigit(m_buffer[i])) return UINT_MAX;
    const unsigned long long v = std::strtoull(m_buffer, nullptr, 10);
    return v > UINT_MAX ? UINT_MAX : static_cast<unsigned>(v);
}

bool XStringA::ToBool() const {
    // Only "false" in any letter case and "0" are false; the empty string and every other text are
    // true.
    if (strcasecmp(m_buffer, "false") == 0) return false;
    return std::strcmp(m_buffer, "0") != 0;
}

// An empty string counts as numeric, and with allowMinus so does "-" alone; one dot is allowed
// anywhere, so "1." passes.
bool XStringA::IsNumeric(bool allowMinus, bool allowDot) const {
    bool dotSeen = false;
    for (int i = 0; i < m_length; ++i) {
        const char c = m_buffer[i];
        if (IsDigit(c)) continue;
        if (c == '-' && allowMinus && i == 0) continue;
        if (c == '.' && allowDot && !dotSeen) {
            dotSeen = true;
            continue;
        }
        return false;
    }
    return true;
}

bool XStringA::IsHexString() const {
    int digits = 0;
    for (int i = 0; i < m_length; ++i) {
        const char c = m_buffer[i];
        // Spaces are skipped and the digits must form whole bytes: "0A 1b" passes with four
        // digits, "ABC" fails with three.
        if (c == ' ') continue;
        if (!IsHexDigit(c)) return false;
        ++digits;
    }
    return digits > 0 && digits % 2 == 0;
}
