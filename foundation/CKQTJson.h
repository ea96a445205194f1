#pragma once
// The JSON helper over one RapidJSON document: parse a text (after repairing raw
// control characters and stray backslashes inside string literals, which web pages
// send), find a member by name anywhere in the object tree, and read it as an int,
// as text, as its type, or list member names. Nesting deeper than kMaxDepth levels
// is refused, and parsing is iterative, so no input can exhaust the stack.
// An instance is used by one thread at a time.

#include <rapidjson/document.h>

#include <cstddef>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"

class CKQTJson {
public:
    using Value = rapidjson::Value;
    static constexpr int kMaxDepth = 64;

    explicit CKQTJson(const char* separator = "|");
    virtual ~CKQTJson();
    CKQTJson(const CKQTJson&) = delete;
    CKQTJson& operator=(const CKQTJson&) = delete;

    // Repairs and parses text; false for null, empty, too deep or rejected text,
    // after which every lookup finds nothing.
    bool Parse(const char* text);

    bool HasKey(const char* name);
    // Deep copy (document's allocator) of the first member of that name; the copy
    // lives as long as this object.
    bool FindValue(Value& out, const char* name);
    // The depth-first step of the lookup inside one object; out may be null.
    bool FindValueIn(const Value& object, const char* name, Value* out);

    XStringAList GetMemberNames(const XStringA& name);
    XStringAList GetMemberNames(const Value& object);
    bool GetInt(const XStringA& name, int* out);
    bool GetInt(const char* name, int* out);
    XStringA GetString(const XStringA& name);
    XStringA GetObjectString(const XStringA& name);
    int GetType(const XStringA& name);  // 0 null .. 6 number, -1 when absent
    XStringA ConvertString(const Value& v);

    // What ConvertString puts after each array element.
    void SetSeparator(const char* separator) { m_separator = separator ? separator : ""; }
    const char* GetSeparator() const { return m_separator; }
    rapidjson::Document& GetDocument() { return m_document; }
    rapidjson::Document::AllocatorType& GetAllocator() { return m_document.GetAllocator(); }

    // The repair pass on its own (zero-terminated result); exposed for tests.
    static XStringA Repair(const char* text);

private:
    // The first member of that name, in lookup order; null when none.
    const Value* Lookup(const char* name) const;
    static const Value* LookupIn(const Value& object, const char* name);

    // A print request's tree fits the first block, which lives in the object itself;
    // a larger document takes further blocks as it grows. (RapidJSON's own default is
    // one 64 KiB block per document, which is mostly unused here and costs the heap a
    // consolidation on every free.)
    static constexpr std::size_t kFirstBlock = 2048;
    static constexpr std::size_t kFurtherBlock = 8 * 1024;
    alignas(std::max_align_t) char m_firstBlock[kFirstBlock];
    rapidjson::MemoryPoolAllocator<> m_allocator;
    rapidjson::Document m_document;
    const char* m_separator;
};
