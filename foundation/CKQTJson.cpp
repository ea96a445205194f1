/*
 * Parses JSON request text into one RapidJSON document and answers lookups by member name,
 * converting what it finds to ints, text, type codes or name lists. Parse first runs Repair on the
 * text. It then drives RapidJSON's iterative reader through DepthLimitedHandler into the document
 * by way of Populate, and wipes the repaired copy afterwards. Every getter goes through Lookup:
 * top-level names first, then a depth-first walk through nested objects. The tree lives in a pool
 * whose first block sits inside the object, and the destructor wipes that block.
 */
#include "foundation/CKQTJson.h"

#include <cstdio>
#include <cstring>
#include <new>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace {

using rapidjson::Document;
using rapidjson::SizeType;
using rapidjson::Value;

// Compares by length first, then the bytes, so "id" does not match a member named "idx", and names
// holding NUL bytes compare in full.
bool NameIs(const Value& member, const char* name, std::size_t nameLength) {
    return member.GetStringLength() == nameLength && std::memcmp(member.GetString(), name, nameLength) == 0;
}

// Forwards SAX events to the document and refuses nesting beyond the limit, so a
// hostile body cannot build a tree deep enough to hurt the recursive walks below.
class DepthLimitedHandler {
public:
    explicit DepthLimitedHandler(Document& document) : m_document(document) {}

    bool Null() { return m_document.Null(); }
    bool Bool(bool b) { return m_document.Bool(b); }
    bool Int(int i) { return m_document.Int(i); }
    bool Uint(unsigned i) { return m_document.Uint(i); }
    bool Int64(int64_t i) { return m_document.Int64(i); }
    bool Uint64(uint64_t i) { return m_document.Uint64(i); }
    bool Double(double d) { return m_document.Double(d); }
    bool RawNumber(const char* s, SizeType n, bool copy) { return m_document.RawNumber(s, n, copy); }
    bool String(const char* s, SizeType n, bool copy) { return m_document.String(s, n, copy); }
    bool Key(const char* s, SizeType n, bool copy) { return m_document.Key(s, n, copy); }
    bool StartObject() { return Enter() && m_document.StartObject(); }
    bool EndObject(SizeType n) { --m_depth; return m_document.EndObject(n); }
    bool StartArray() { return Enter() && m_document.StartArray(); }
    bool EndArray(SizeType n) { --m_depth; return m_document.EndArray(n); }

private:
    // The depth is counted before the check, so 64 nested containers pass and the 65th StartObject
    // or StartArray returns false, which makes the reader stop with an error.
    bool Enter() { return ++m_depth <= CKQTJson::kMaxDepth; }

    Document& m_document;
    int m_depth = 0;
};

// Runs the iterative reader over the text into the document being populated.
struct TextGenerator {
    const char* text;
    bool ok = false;

    // Populate calls this with the document to fill and keeps its earlier value when this returns
    // false; the result is also stored in ok so Parse can read it after Populate.
    bool operator()(Document& document) {
        DepthLimitedHandler handler(document);
        rapidjson::StringStream stream(text);
        rapidjson::Reader reader;
        ok = !reader.Parse<rapidjson::kParseIterativeFlag>(stream, handler).IsError();
        return ok;
    }
};

}  // namespace

// The allocator and document are built in member declaration order: the inline block before the
// pool, and the pool before the document that draws on it. A null separator becomes the empty
// string.
CKQTJson::CKQTJson(const char* separator)
    : m_allocator(m_firstBlock, kFirstBlock, kFurtherBlock),
      m_document(&m_allocator),
      m_separator(separator ? separator : "") {}

CKQTJson::~CKQTJson() {
    // The tree's first block holds request text; the further blocks go back to the heap.
    m_document.SetNull();
    m_allocator.Clear();
    SecureZero(m_firstBlock, kFirstBlock);
}

// Walks the text once, tracking whether it is inside a string literal by toggling on each
// unescaped quote. Bytes outside literals are copied unchanged; inside, raw control characters and
// unknown backslash escapes are rewritten into forms the JSON reader accepts.
XStringA CKQTJson::Repair(const char* text) {
    if (text == nullptr) return XStringA();
    const std::size_t length = std::strlen(text);
    if (length == 0) return XStringA();
    // Each byte becomes at most two.
    char* buffer = new char[2 * length + 1]();
    std::size_t o = 0;
    bool inString = false;
    // The first byte is copied without inspection, so the loop can read text[i - 1] from its first
    // step.
    buffer[o++] = text[0];
    for (std::size_t i = 1; i < length; ++i) {
        const char c = text[i];
        if (c == '"') {
            inString = !inString;
            buffer[o++] = c;
            continue;
        }
        if (!inString) {
            buffer[o++] = c;
            continue;
        }
        if (c == '\\') {
            const char next = text[i + 1];  // the terminator at the end of the text
            if (next == '"' || next == '\\') {
                buffer[o++] = c;
                buffer[o++] = next;
                ++i;  // the pair is done; an escaped quote does not count
            } else if (next == 'b' || next == 'f' || next == 'n' || next == 'r' || next == 't') {
                buffer[o++] = c;  // the letter follows on its own
            } else {
                buffer[o++] = '\\';
                buffer[o++] = '\\';
            }
            continue;
        }
        const char* escape = nullptr;
        switch (c) {
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            case '\f': escape = "\\f"; break;
            case '\b': escape = "\\b"; break;
            default: break;
        }
        // A control byte directly after a backslash is kept as it is; others become their
        // two-character escape, so a raw newline inside a literal becomes backslash-n.
        if (escape != nullptr && text[i - 1] != '\\') {
            buffer[o++] = escape[0];
            buffer[o++] = escape[1];
        } else {
            buffer[o++] = c;
        }
    }
    // Only the o bytes written are taken; the rest of the zero-filled buffer is wiped with it.
    XStringA repaired(buffer, static_cast<int>(o));
    SecureZero(buffer, 2 * length + 1);
    delete[] buffer;
    return repaired;
}

bool CKQTJson::Parse(const char* text) {
    // A failed parse leaves the old tree in a RapidJSON document: clear it first so
    // that a refused text never answers lookups with stale values. The allocator is
    // kept, so copies handed out by FindValue stay valid.
    m_document.SetNull();
    if (text == nullptr || text[0] == '\0') return false;
    XStringA repaired = Repair(text);
    TextGenerator generator{repaired.c_str()};
    // The reader reads from a string stream, not in place, so the document's strings are copies in
    // its own pool, and the repaired text can be wiped right after.
    m_document.Populate(generator);
    SecureZero(repaired.GetBuffer(), static_cast<std::size_t>(repaired.GetLength()));
    if (!generator.ok) {
        m_document.SetNull();
        return false;
    }
    return true;
}

// Pre-order and depth-first: each member's name is checked, then its value is searched if it is an
// object, before moving to the next member. Arrays are not entered. The name must be non-null;
// both callers check it.
const Value* CKQTJson::LookupIn(const Value& object, const char* name) {
    if (!object.IsObject()) return nullptr;
    const std::size_t nameLength = std::strlen(name);
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        if (NameIs(m->name, name, nameLength)) return &m->value;
        if (m->value.IsObject()) {
            if (const Value* found = LookupIn(m->value, name)) return found;
        }
    }
    return nullptr;
}

// Top-level names win over nested ones, but below the top the search is depth-first. For
// {"id":2,"a":{"id":1}}, "id" finds 2. For {"a":{"b":{"id":1},"id":3}}, it finds 1, because b is
// searched before a's own later member.
const Value* CKQTJson::Lookup(const char* name) const {
    if (name == nullptr || !m_document.IsObject()) return nullptr;
    const std::size_t nameLength = std::strlen(name);
    for (auto m = m_document.MemberBegin(); m != m_document.MemberEnd(); ++m) {
        if (NameIs(m->name, name, nameLength)) return &m->value;
    }
    for (auto m = m_document.MemberBegin(); m != m_document.MemberEnd(); ++m) {
        if (m->value.IsObject()) {
            if (const Value* found = LookupIn(m->value, name)) return found;
        }
    }
    return nullptr;
}

bool CKQTJson::HasKey(const char* name) { return Lookup(name) != nullptr; }

bool CKQTJson::FindValue(Value& out, const char* name) {
    const Value* found = Lookup(name);
    if (found == nullptr) return false;
    // The copy is drawn from the document's pool, which SetNull in Parse does not free, so it
    // stays valid until the object is destroyed.
    out.CopyFrom(*found, m_document.GetAllocator());
    return true;
}

bool CKQTJson::FindValueIn(const Value& object, const char* name, Value* out) {
    if (name == nullptr) return false;
    const Value* found = LookupIn(object, name);
    if (found == nullptr) return false;
    if (out != nullptr) out->CopyFrom(*found, m_document.GetAllocator());
    return true;
}

XStringAList CKQTJson::GetMemberNames(const Value& object) {
    XStringAList names;
    if (!object.IsObject()) return names;
    for (auto m = object.MemberBegin(); m != object.MemberEnd(); ++m) {
        names.Add(XStringA(m->name.GetString(), static_cast<int>(m->name.GetStringLength())));
    }
    return names;
}

XStringAList CKQTJson::GetMemberNames(const XStringA& name) {
    // An empty name lists the top-level members; a found value that is not an object gives an
    // empty list.
    if (name.c_str() == nullptr || name.c_str()[0] == '\0') return GetMemberNames(static_cast<const Value&>(m_document));
    const Value* found = Lookup(name.c_str());
    if (found == nullptr) return XStringAList();
    return GetMemberNames(*found);
}

bool CKQTJson::GetInt(const char* name, int* out) {
    const Value* found = Lookup(name);
    // Only numbers that fit an int are accepted; 3.5 or 3000000000 make this return false with out
    // unchanged.
    if (found == nullptr || !found->IsInt()) return false;
    if (out != nullptr) *out = found->GetInt();
    return true;
}

bool CKQTJson::GetInt(const XStringA& name, int* out) { return GetInt(name.c_str(), out); }

XStringA CKQTJson::GetString(const XStringA& name) {
    const Value* found = Lookup(name.c_str());
    if (found == nullptr) return XStringA();
    return ConvertString(*found);
}

XStringA CKQTJson::GetObjectString(const XStringA& name) {
    const Value* found = Lookup(name.c_str());
    if (found == nullptr || !found->IsObject()) return XStringA();
    return ConvertString(*found);
}

int CKQTJson::GetType(const XStringA& name) {
    const Value* found = Lookup(name.c_str());
    if (found == nullptr) return -1;
    return static_cast<int>(found->GetType());
}

XStringA CKQTJson::ConvertString(const Value& v) {
    XStringA text;
    switch (v.GetType()) {
        case rapidjson::kNullType: return XStringA("null");
        case rapidjson::kFalseType: return XStringA("false");
        case rapidjson::kTrueType: return XStringA("true");
        case rapidjson::kObjectType: {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            v.Accept(writer);
            return XStringA(buffer.GetString(), static_cast<int>(buffer.GetSize()));
        }
        // Each element is converted recursively, empty results are skipped, and the separator
        // follows every element kept: [1,"",2] with "|" gives "1|2|".
        case rapidjson::kArrayType:
            for (auto e = v.Begin(); e != v.End(); ++e) {
                XStringA element = ConvertString(*e);
                if (element.IsEmpty()) continue;
                text.Append(element);
                text.Append(m_separator);
            }
            return text;
        case rapidjson::kStringType: return XStringA(v.GetString());
        // Unsigned is tried before signed, so 5 prints with %u and -5 with %d. Doubles use %f, so
        // 2.5 gives "2.500000". An integer outside both 32-bit ranges matches none of the three
        // tests and converts to empty text.
        case rapidjson::kNumberType: {
            // Wide enough for "%f" of the largest double.
            char number[400];
            int n = 0;
            if (v.IsUint()) {
                n = std::snprintf(number, sizeof number, "%u", v.GetUint());
            } else if (v.IsInt()) {
                n = std::snprintf(number, sizeof number, "%d", v.GetInt());
            } else if (v.IsDouble()) {
                n = std::snprintf(number, sizeof number, "%f", v.GetDouble());
            }
            if (n > 0 && n < static_cast<int>(sizeof number)) text = XStringA(number, n);
            return text;
        }
    }
    return text;
}
