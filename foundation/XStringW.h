#pragma once
// The UTF-16 twin of XStringA: the same exact-fit growth and zero-wiping, with 16-bit
// characters. Length and capacity count bytes (twice the characters); the buffer is
// always ended by a 16-bit zero.

#include "foundation/XFormatArg.h"
#include "platform/WinTypes.h"

class XStringW {
public:
    XStringW();
    XStringW(const XStringW& other);      // all characters
    XStringW(XStringW&& other) noexcept;  // takes the buffer, leaves other empty
    explicit XStringW(const WCHAR* s);    // text; null gives empty
    XStringW(const WCHAR* p, int count);  // count characters, zeros kept
    virtual ~XStringW();

    XStringW& operator=(const WCHAR* s);  // text; null empties
    XStringW& operator=(const XStringW& s);
    XStringW& operator=(XStringW&& s) noexcept;

    // Low-level buffer operations; n counts characters for Init, bytes for Grow.
    void Init(int n);
    void Grow(int n);
    void Clear(int n);
    void Empty();
    int CopyToNew(WCHAR** out) const;  // character count; the caller frees with delete[]

    const WCHAR* GetBuffer() const { return m_buffer; }
    WCHAR* GetBuffer() { return m_buffer; }
    int GetLength() const { return m_length; }  // bytes
    int GetCapacity() const { return m_capacity; }
    int GetCharSize() const { return m_charSize; }
    int GetCount() const { return m_length / m_charSize; }  // characters
    bool IsEmpty() const { return m_length == 0; }
    int TextLength() const;  // characters up to the first zero character

    void AppendBytes(const void* p, int n);
    void Append(const WCHAR* s);
    void Append(const XStringW& s);  // up to its first zero character

    bool operator==(const XStringW& s) const;  // texts equal
    bool operator!=(const XStringW& s) const { return !(*this == s); }

    // Formatting with "%@" for a whole XStringW, "%s" for wide text and "%c" for a
    // 16-bit character; numbers as in XStringA::Format.
    template <typename... Args>
    void Format(const WCHAR* format, const Args&... args) {
        const XFormatArg list[] = {XFormatArg(args)..., XFormatArg()};
        FormatV(format, XFormatArgs(list, sizeof...(Args)));
    }
    template <typename... Args>
    void AppendFormat(const WCHAR* format, const Args&... args) {
        const XFormatArg list[] = {XFormatArg(args)..., XFormatArg()};
        AppendFormatV(format, XFormatArgs(list, sizeof...(Args)));
    }
    void AppendFormatV(const WCHAR* format, XFormatArgs args);
    void FormatV(const WCHAR* format, XFormatArgs args);
    // As XStringA::FormatNumber, into a buffer of 256 wide characters.
    static int FormatNumber(WCHAR* buffer, const WCHAR* spec, long long integer, double real, bool isReal);

    // All characters in the given Windows code page, zero-terminated; characters the
    // page cannot hold become "?". The string owns the result until the next call or
    // its destruction. Empty string: empty text; failed conversion: null.
    const char* ToMultiByte(UINT codePage);
    int GetMultiByteLength() const { return m_multiByteLength; }

private:
    void ReleaseBuffer();
    void ReleaseMultiByte();
    void AssignBytes(const void* p, int n);
    std::size_t BlockSize() const;

    WCHAR* m_buffer = nullptr;
    int m_length = 0;
    int m_capacity = 0;
    int m_charSize = 2;
    char* m_multiByte = nullptr;
    int m_multiByteLength = 0;
};
