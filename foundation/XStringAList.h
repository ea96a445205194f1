#pragma once
// The system's ordered list of strings. Each list owns copies of the texts added to
// it and guards every operation with its own mutex, so one list can be shared by the
// worker threads and the main thread. A lock wait that runs out (10 000 ms) fails
// the operation: counts and indexes come back as 0 or -1, changes are not made, and
// GetAt/ElementAt raise CInvalidArgException.

#include <memory>
#include <vector>

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class XStringAList {
public:
    XStringAList();
    XStringAList(const XStringAList& src);
    XStringAList(XStringAList&& src) noexcept;  // takes src's strings; src keeps its mutex
    virtual ~XStringAList();

    XStringAList& operator=(const XStringAList& src);
    XStringAList& operator=(XStringAList&& src) noexcept;

    int GetCount() const;
    // Each of these stores a copy of the text of s (up to its first NUL).
    void Add(const XStringA& s);
    void InsertBefore(int i, const XStringA& s);  // a bad index inserts at the head
    void RemoveAt(int i);                         // a bad index does nothing
    void Remove(const XStringA& s);               // first equal text only
    void RemoveAll();

    XStringA GetAt(int i) const;  // a copy; bad index: CInvalidArgException
    // The stored string itself, valid until it is removed; the caller keeps it from
    // being removed while using it. Bad index: CInvalidArgException.
    XStringA& ElementAt(int i);
    const XStringA& ElementAt(int i) const;

    int Find(const XStringA& s, bool ignoreCase) const;  // -1 when none; empty s gives -1
    void AppendTo(XStringAList& dst) const;

private:
    // Stored texts; unique_ptr keeps ElementAt references stable while others change.
    std::vector<std::unique_ptr<XStringA>> m_list;
    HANDLE m_mutex;
};
