/*
 * Converts hex text to bytes, UTF-8 to UTF-16 and UTF-16 to a code page, and hands out heap copies
 * of texts. The conversions borrow the buffers that XStringA and XStringW produce and copy them
 * into fresh zero-filled arrays, so each result outlives the string object. The Free functions and
 * ResizeString wipe the old contents with SecureZero before delete[].
 */
#include "foundation/TextConvert.h"

#include <climits>
#include <cstring>

#include "foundation/XStringW.h"

namespace {

// Maps one hex digit to 0-15: 'b' gives 11, and 'B' also gives 11 through the last line.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;  // IsHexString has ruled out everything else
}

// The hex digits of text without its spaces; text must pass IsHexString.
XStringA Digits(const XStringA& text) {
    XStringA digits;
    // Reserves the whole text length, which is the most the digits can need.
    digits.Init(text.GetLength());
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] != ' ') digits.Append(text[i]);
    return digits;
}

// Shared by both FreeBuffer overloads. size is the caller's count of bytes to wipe; a size of 0 or
// below frees the array without wiping it.
template <typename Byte>
void WipeAndDelete(int size, Byte** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return;
    if (size > 0) SecureZero(*buffer, static_cast<std::size_t>(size));
    delete[] *buffer;
    *buffer = nullptr;
}

}  // namespace

int HexToBytes(const XStringA& text, unsigned char** out) {
    if (out == nullptr || !text.IsHexString()) return 0;
    const XStringA digits = Digits(text);
    // Digits pair up from the left, and an odd last digit is left over: "1B 4" gives the digits
    // "1B4" and the single byte 0x1B.
    const int count = digits.GetLength() / 2;
    auto* bytes = new unsigned char[static_cast<std::size_t>(count) + 1]();
    for (int i = 0; i < count; ++i)
        bytes[i] = static_cast<unsigned char>(HexValue(digits[2 * i]) << 4 | HexValue(digits[2 * i + 1]));
    *out = bytes;
    return count;
}

int HexToByte(const XStringA& text, unsigned char* out) {
    if (out == nullptr || !text.IsHexString()) return 0;
    const XStringA digits = Digits(text);
    // More than two digits are refused: "1B40" returns 0 and leaves out[0] unchanged.
    if (digits.GetLength() > 2) return 0;
    out[0] = static_cast<unsigned char>(HexValue(digits[0]) << 4 | HexValue(digits[1]));
    return 1;
}

bool IsNumber(const XStringA& text) { return text.IsNumeric(true, false); }

int Utf8ToUnicode(const char* utf8, WCHAR** out) {
    if (out == nullptr || utf8 == nullptr || utf8[0] == 0) return 0;
    XStringA text(utf8);
    // The wide buffer belongs to text, so it is copied before text goes out of scope.
    const WCHAR* wide = text.ToWide(CP_UTF8);
    const int count = text.GetWideLength();
    if (wide == nullptr || count <= 0) return 0;
    auto* copy = new WCHAR[static_cast<std::size_t>(count) + 1]();
    std::memcpy(copy, wide, static_cast<std::size_t>(count) * sizeof(WCHAR));
    *out = copy;
    return count;
}

int UnicodeToMultiByte(int count, const WCHAR* text, char** out, UINT codePage) {
    if (out == nullptr || text == nullptr || count <= 0) return 0;
    // Built from exactly count characters, so embedded zeros go into the conversion too.
    XStringW wide(text, count);
    const char* bytes = wide.ToMultiByte(codePage);
    const int size = wide.GetMultiByteLength();
    if (bytes == nullptr || size <= 0) return 0;
    auto* copy = new char[static_cast<std::size_t>(size) + 1]();
    std::memcpy(copy, bytes, static_cast<std::size_t>(size));
    *out = copy;
    return size;
}

int CopyString(const char* text, char** out) {
    if (out == nullptr || text == nullptr || text[0] == 0) return 0;
    const std::size_t n = std::strlen(text);
    // The cap keeps both n + 1 and the returned count within int.
    if (n > static_cast<std::size_t>(INT_MAX - 1)) return 0;
    auto* copy = new char[n + 1]();
    std::memcpy(copy, text, n);
    *out = copy;
    return static_cast<int>(n);
}

int CopyWideString(int count, const WCHAR* text, WCHAR** out) {
    if (out == nullptr || text == nullptr || count <= 0) return 0;
    auto* copy = new WCHAR[static_cast<std::size_t>(count) + 1]();
    std::memcpy(copy, text, static_cast<std::size_t>(count) * sizeof(WCHAR));
    *out = copy;
    return count;
}

// With size 3 and *text "hello", n is raised to 5 and a 6-element array holds "hello". A null
// *text yields a zero-filled array of size + 1, or of one element when size is negative.
void ResizeString(int size, char** text) {
    if (text == nullptr) return;
    const std::size_t length = *text != nullptr ? std::strlen(*text) : 0;
    std::size_t n = size < 0 ? 0 : static_cast<std::size_t>(size);
    if (n < length) n = length;
    auto* fresh = new char[n + 1]();
    if (*text != nullptr) {
        std::memcpy(fresh, *text, length);
        // Only the text length is wiped, because the old array's full size is not known here.
        SecureZero(*text, length);
        delete[] *text;
    }
    *text = fresh;
}

void FreeBuffer(int size, char** buffer) { WipeAndDelete(size, buffer); }

void FreeBuffer(int size, unsigned char** buffer) { WipeAndDelete(size, buffer); }

void FreeString(char** text) {
    if (text == nullptr || *text == nullptr) return;
    SecureZero(*text, std::strlen(*text));
    delete[] *text;
    *text = nullptr;
}

void FreeWideString(WCHAR** text) {
    if (text == nullptr || *text == nullptr) return;
    // Counts the characters up to the zero terminator by hand, then wipes that many WCHARs.
    std::size_t n = 0;
    while ((*text)[n] != 0) ++n;
    SecureZero(*text, n * sizeof(WCHAR));
    delete[] *text;
    *text = nullptr;
}
