/*
 * Implements the shared string list; each operation takes the list's own mutex through XAutoLock.
 * When that lock is not obtained, most operations return without changing anything, while GetAt
 * and ElementAt throw. Strings are stored as copies of their text, made by TextCopy before the
 * lock is taken, so the allocation runs outside the critical section. Lookups compare text with
 * TextEquals. Copy construction and copy assignment both go through AppendTo.
 */
#include "foundation/XStringAList.h"

#include <cstring>

#include "foundation/XAutoLock.h"

namespace {

// A copy of the text of s: the bytes up to its first NUL.
std::unique_ptr<XStringA> TextCopy(const XStringA& s) {
    // Only TextLength() bytes are copied, so "ab\0cd" is stored as "ab".
    return std::make_unique<XStringA>(s.GetBuffer(), s.TextLength());
}

bool TextEquals(const XStringA& a, const XStringA& b, bool ignoreCase) {
    const char* pa = a.GetBuffer() ? a.GetBuffer() : "";
    const char* pb = b.GetBuffer() ? b.GetBuffer() : "";
    if (!ignoreCase) return std::strcmp(pa, pb) == 0;
    // Only ASCII A-Z are folded, and bytes of 0x80 and above compare as they are. "Ab" and "aB"
    // match; the loop ends at the first difference or when both reach NUL together.
    for (;; ++pa, ++pb) {
        unsigned char ca = static_cast<unsigned char>(*pa);
        unsigned char cb = static_cast<unsigned char>(*pb);
        if (ca >= 'A' && ca <= 'Z') ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z') cb = static_cast<unsigned char>(cb - 'A' + 'a');
        if (ca != cb) return false;
        if (ca == 0) return true;
    }
}

}  // namespace

XStringAList::XStringAList() : m_mutex(CreateMutexA()) {}

XStringAList::XStringAList(const XStringAList& src) : m_mutex(CreateMutexA()) {
    src.AppendTo(*this);
}

XStringAList::XStringAList(XStringAList&& src) noexcept : m_mutex(CreateMutexA()) {
    // Only src is locked, because the new object's mutex is fresh. If that lock fails, the new
    // list stays empty and src keeps its strings.
    XAutoLock lock(src.m_mutex);
    if (lock.IsLocked()) m_list.swap(src.m_list);
}

XStringAList::~XStringAList() {
    {
        XAutoLock lock(m_mutex);
        m_list.clear();  // each XStringA wipes its buffer as it goes
    }
    // Closed only after the inner scope has ended, so the XAutoLock releases the mutex before the
    // handle goes away.
    CloseHandle(m_mutex);
}

XStringAList& XStringAList::operator=(const XStringAList& src) {
    // Without this check, RemoveAll would empty src before AppendTo copies it.
    if (&src == this) return *this;
    RemoveAll();
    src.AppendTo(*this);
    return *this;
}

XStringAList& XStringAList::operator=(XStringAList&& src) noexcept {
    if (&src == this) return *this;
    // This list is locked first, then src; if either lock fails, both lists stay as they were.
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return *this;
    XAutoLock srcLock(src.m_mutex);
    if (!srcLock.IsLocked()) return *this;
    m_list.clear();
    m_list.swap(src.m_list);
    return *this;
}

int XStringAList::GetCount() const {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return 0;
    return static_cast<int>(m_list.size());
}

void XStringAList::Add(const XStringA& s) {
    // Copied before locking so the allocation does not hold the mutex.
    auto copy = TextCopy(s);
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return;
    m_list.push_back(std::move(copy));
}

void XStringAList::InsertBefore(int i, const XStringA& s) {
    auto copy = TextCopy(s);
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return;
    // A count of 3 with i == 3 also counts as bad, so the string goes to position 0, not to the
    // end.
    if (i < 0 || i >= static_cast<int>(m_list.size())) i = 0;
    m_list.insert(m_list.begin() + i, std::move(copy));
}

void XStringAList::RemoveAt(int i) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return;
    if (i < 0 || i >= static_cast<int>(m_list.size())) return;
    m_list.erase(m_list.begin() + i);
}

void XStringAList::Remove(const XStringA& s) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return;
    for (auto it = m_list.begin(); it != m_list.end(); ++it) {
        if (TextEquals(**it, s, false)) {
            m_list.erase(it);
            return;
        }
    }
}

void XStringAList::RemoveAll() {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return;
    m_list.clear();
}

XStringA XStringAList::GetAt(int i) const {
    {
        XAutoLock lock(m_mutex);
        // The copy is made while the lock is held; the throw below comes after the lock is
        // released.
        if (lock.IsLocked() && i >= 0 && i < static_cast<int>(m_list.size())) return XStringA(*m_list[i]);
    }
    throw CInvalidArgException("XStringAList::GetAt: bad index or lock wait timed out");
}

XStringA& XStringAList::ElementAt(int i) {
    // Delegates to the const overload, which does the locking and index check, and removes
    // constness from its result.
    return const_cast<XStringA&>(static_cast<const XStringAList&>(*this).ElementAt(i));
}

const XStringA& XStringAList::ElementAt(int i) const {
    {
        XAutoLock lock(m_mutex);
        if (lock.IsLocked() && i >= 0 && i < static_cast<int>(m_list.size())) return *m_list[i];
    }
    throw CInvalidArgException("XStringAList::ElementAt: bad index or lock wait timed out");
}

int XStringAList::Find(const XStringA& s, bool ignoreCase) const {
    // A null or empty s returns -1 without locking, even if the list holds an empty string.
    if (s.GetBuffer() == nullptr || s.GetBuffer()[0] == '\0') return -1;
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return -1;
    for (std::size_t i = 0; i < m_list.size(); ++i) {
        if (TextEquals(*m_list[i], s, ignoreCase)) return static_cast<int>(i);
    }
    return -1;
}

void XStringAList::AppendTo(XStringAList& dst) const {
    // The destination's lock is held throughout; this list's lock is taken only for
    // each count and each copy. The walk stops at the count seen at the start, so a
    // list appended to itself (its recursive mutex is simply taken again) doubles
    // once instead of chasing its own growing tail.
    XAutoLock dstLock(dst.m_mutex);
    if (!dstLock.IsLocked()) return;
    const int initialCount = GetCount();
    for (int i = 0; i < initialCount && i < GetCount(); ++i) {
        std::unique_ptr<XStringA> copy;
        {
            XAutoLock lock(m_mutex);
            if (!lock.IsLocked() || i >= static_cast<int>(m_list.size())) return;
            copy = TextCopy(*m_list[i]);
        }
        // The destination is changed under dstLock alone; the source lock was released when the
        // copy was made.
        dst.m_list.push_back(std::move(copy));
    }
}
