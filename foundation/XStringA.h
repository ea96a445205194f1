#pragma once
// The system's 8-bit string: an always zero-terminated byte buffer. Appends that
// need room double the capacity (or take what they need when that is more), so long
// texts are built in linear time; Grow is exact. Every growth moves the bytes to a
// fresh block, and every buffer it releases is wiped first, because strings carry
// print data, card data and keys. Some operations work on the text (up to the first NUL byte),
// others on all bytes; each operation below says which.

#include <cstdint>
#include <type_traits>

#include "foundation/XFormatArg.h"
#include "platform/WinTypes.h"

class XStringAList;

class XStringA {
public:
    XStringA();
    XStringA(char c);                                // one byte, also NUL
    XStringA(const XStringA& other);                 // all bytes
    XStringA(XStringA&& other) noexcept;             // takes the buffer, leaves other empty
    XStringA(const char* s);                         // text; null gives empty
    XStringA(const char* p, int n);                  // n bytes, NULs kept
    XStringA(const CString& s);                      // text of the CString
    XStringA(const XStringA& a, const char* s);      // all bytes of a, then text of s
    XStringA(const XStringA& a, const XStringA& b);  // all bytes of a, then text of b
    virtual ~XStringA();

    XStringA& operator=(const char* s);
    XStringA& operator=(const XStringA& s);
    XStringA& operator=(XStringA&& s) noexcept;
    XStringA& operator=(char c);
    XStringA& operator=(const CString& s);

    // Low-level buffer operations. Init(n): a fresh zeroed buffer for n bytes, length
    // 0 (a buffer still held is wiped and freed first, never leaked); Grow(n): room for
    // n more bytes, capacity exactly length + n.
    void Init(int n);
    void Grow(int n);
    void Clear(int n);
    void Empty();
    int CopyToNew(char** out) const;

    // Accessors.
    const char* GetBuffer() const { return m_buffer; }
    char* GetBuffer() { return m_buffer; }
    const char* c_str() const { return m_buffer; }
    int GetLength() const { return m_length; }
    int GetCapacity() const { return m_capacity; }
    int GetCharSize() const { return m_charSize; }
    bool IsEmpty() const { return m_length == 0; }
    int TextLength() const;  // bytes up to the first NUL
    char operator[](int i) const { return m_buffer[i]; }

    // Appending.
    void AppendBytes(const void* p, int n);
    int AppendBytes(const XStringA& s);
    void Append(const char* s);
    void Append(const XStringA& s);
    void Append(char c);
    void Append(const CString& s);
    XStringA& operator+=(const char* s);
    XStringA& operator+=(const XStringA& s);

    XStringA operator+(const char* s) const;
    XStringA operator+(const XStringA& b) const;

    // Extraction.
    XStringA Left(int n) const;
    XStringA Mid(int start, int count = 0) const;
    XStringA Right(int n) const;
    XStringA Substring(int start, int end) const;

    // Modification in place.
    void TrimRight();
    void TrimLeft();
    XStringA& Trim();
    XStringA& MakeLower();
    XStringA& MakeUpper();
    void MakeReverse();
    void Insert(int i, char c);
    void Insert(int i, const char* s);
    void Delete(int i);
    void Delete(int i, int n);
    void Replace(const XStringA& oldText, const XStringA& newText);

    // Comparison and search.
    bool operator==(const char* s) const;
    bool operator==(const XStringA& s) const;
    bool operator!=(const char* s) const;
    bool operator!=(const XStringA& s) const;
    bool operator!=(char c) const;
    int Compare(const char* s) const;
    bool StartsWith(const XStringA& p) const;
    bool EndsWith(const XStringA& p) const;
    int Find(const char* p, int start = 0) const;
    int ReverseFind(const char* p) const;

    XStringAList Split(const XStringA& separators, bool dropEmpty, bool keepSeparator) const;

    // Conversions.
    CString ToCString() const;
    const WCHAR* ToWide(UINT codePage);
    int GetWideLength() const { return m_wideLength; }
    int ToInt() const;
    unsigned ToUInt() const;
    bool ToBool() const;
    bool IsNumeric(bool allowMinus, bool allowDot) const;
    bool IsHexString() const;

    // Formatting: printf-style with "%@" for a whole XStringA. Conversions: "@", "s",
    // "S" (8-bit text: an XStringA or a C string), "c", "C" (one byte, the low 8 bits
    // of an integer), "d", "i" (int), "u", "x", "X", "o" (unsigned int), "f", "F", "g",
    // "G" (double); numbers keep their flags, width and precision, text ignores them.
    // Each conversion takes the next argument; an argument of another kind, or none,
    // gives no text. "%%" is a percent sign; an unfinished "%" at the end is dropped.
    template <typename... Args>
    void Format(const char* format, const Args&... args) {
        const XFormatArg list[] = {XFormatArg(args)..., XFormatArg()};
        FormatV(format, XFormatArgs(list, sizeof...(Args)));
    }
    template <typename... Args>
    void AppendFormat(const char* format, const Args&... args) {
        const XFormatArg list[] = {XFormatArg(args)..., XFormatArg()};
        AppendFormatV(format, XFormatArgs(list, sizeof...(Args)));
    }
    // The engine itself; the trace log forwards its callers' arguments here. The whole
    // result is formatted before the string changes, so an argument may be the string
    // itself ("s.Format(\"[%@]\", s)").
    void AppendFormatV(const char* format, XFormatArgs args);
    // Empties the string, then AppendFormatV.
    void FormatV(const char* format, XFormatArgs args);
    // C-formats one number into a 256-byte buffer (at most 255 characters and the
    // terminator) and returns the character count. spec must be exactly one conversion:
    // "%", flags "-+ #0", width, "." precision, then d i u x X o (integer, taken as 32
    // bits) or f F g G (real, isReal). Anything else writes an empty text and returns 0.
    static int FormatNumber(char* buffer, const char* spec, long long integer, double real, bool isReal);

private:
    void GrowTo(int capacity);  // fresh zeroed block, bytes copied, old one wiped
    void ReleaseBuffer();
    void ReleaseWide();
    void AssignBytes(const void* p, int n);

    char* m_buffer = nullptr;
    int m_length = 0;
    int m_capacity = 0;
    int m_charSize = 1;
    WCHAR* m_wide = nullptr;
    int m_wideLength = 0;
};

XStringA operator+(const char* s, const XStringA& a);
bool operator==(const char* s, const XStringA& a);
bool operator!=(const char* s, const XStringA& a);

// Overwrites memory with zeros in a way the compiler may not drop.
void SecureZero(void* p, std::size_t n);
