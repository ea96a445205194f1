#pragma once
// Helpers for the converter tests: running one converter on UTF-16 text, mapping out
// which code units a converter writes to which byte, and reading glibc's iconv
// tables as an independent reference.

#include <iconv.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "charsets/ConvertToCodepage.h"

namespace charset_testing {

using Bytes = std::vector<unsigned char>;

inline Bytes ToBytes(const char* p, int n) {
    return Bytes(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(p) + n);
}

// The whole road of the entry for one converter, but on UTF-16 text (so lone
// surrogates and zeros can be fed in).
inline Bytes ConvertWide(int number, const std::u16string& text) {
    std::unique_ptr<CKQTCharacterset> charset(CreateCharacterset(number));
    charset->SetDefaultChar(0x3F);
    charset->SetText(text.data(), static_cast<int>(text.size()));
    charset->SetCodePage(number);
    charset->ConvertUni2Codepage();
    char* out = nullptr;
    const int n = charset->CopyResult(&out);
    Bytes bytes = ToBytes(out, n);
    delete[] out;
    return bytes;
}

// Through the entry itself, with UTF-8 text.
inline Bytes Convert(int number, const char* utf8) {
    char* out = nullptr;
    const int n = ConvertToCodepage(utf8, number, &out);
    Bytes bytes = out != nullptr ? ToBytes(out, n) : Bytes{};
    delete[] out;
    return bytes;
}

inline Bytes Convert(int number, const char8_t* utf8) {
    return Convert(number, reinterpret_cast<const char*>(utf8));
}

// Valid UTF-16 to UTF-8 (tests feed well-formed text through the entry).
inline std::string Utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// One example: a text, the number it is converted for and the bytes expected.
struct Example {
    int number;
    std::u16string text;
    Bytes expected;
};

inline std::ostream& operator<<(std::ostream& os, const Example& e) {
    os << "number " << e.number << ", text";
    char buf[16];
    for (char16_t u : e.text) {
        std::snprintf(buf, sizeof buf, " U+%04X", static_cast<unsigned>(u));
        os << buf;
    }
    return os;
}

// For every byte, the BMP code units the converter writes as that byte. All units go
// through one conversion, each followed by a space so that no pair composes. A 0x3F
// result counts only for U+003F itself, since 0x3F is also the default character.
inline std::map<int, std::set<char16_t>> ByteOwners(int number) {
    std::u16string text;
    text.reserve(2 * 0x10000);
    for (int u = 0; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        text.push_back(static_cast<char16_t>(u));
        text.push_back(u' ');
    }
    const Bytes bytes = ConvertWide(number, text);
    std::map<int, std::set<char16_t>> owners;
    if (bytes.size() != text.size()) return owners;  // the caller's size check fails
    for (size_t i = 0; i < text.size(); i += 2) {
        const unsigned char b = bytes[i];
        if (b == 0x3F && text[i] != u'?') continue;
        owners[b].insert(text[i]);
    }
    return owners;
}

// The code unit glibc decodes a single byte to, or nothing for an unassigned byte.
inline std::optional<char16_t> IconvDecode(const char* page, unsigned char byte) {
    const char* utf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = iconv_open(utf16, page);
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    char in = static_cast<char>(byte);
    char* inPtr = &in;
    size_t inLeft = 1;
    char out[8];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    const size_t r = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const size_t f = iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1) || f == static_cast<size_t>(-1) || sizeof out - outLeft != 2)
        return std::nullopt;
    char16_t unit;
    std::memcpy(&unit, out, 2);
    return unit;
}

inline bool IconvHas(const char* page) {
    iconv_t cd = iconv_open("UTF-16LE", page);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    iconv_close(cd);
    return true;
}

// Direct iconv from UTF-16 text; unconvertible characters give "?".
inline std::string IconvEncode(const char* page, const std::u16string& text) {
    const char* utf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = iconv_open(page, utf16);
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) return out;
    std::string buffer(text.size() * 4 + 16, '\0');
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    size_t inLeft = text.size() * 2;
    while (inLeft > 0) {
        char* o = buffer.data();
        size_t oLeft = buffer.size();
        const size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer.data(), buffer.size() - oLeft);
        if (r == static_cast<size_t>(-1)) {
            out.push_back('?');
            in += 2;
            inLeft -= 2;
        }
    }
    iconv_close(cd);
    return out;
}

// One mismatch between a converter and iconv, described for the failure message.
struct Mismatch {
    int byte;
    std::optional<char16_t> iconv;
    std::set<char16_t> ours;
};

// Compares the converter with iconv over the given bytes: a byte iconv decodes to u
// must be written for u and nothing else, unless u is listed in movedAway (the
// converter writes it on another byte it also holds); a byte iconv leaves unassigned
// must be written for nothing.
inline std::vector<Mismatch> CompareWithIconv(int number, const char* page, const std::vector<int>& range,
                                              const std::set<char16_t>& movedAway = {}) {
    const auto owners = ByteOwners(number);
    std::vector<Mismatch> mismatches;
    for (int b : range) {
        const std::optional<char16_t> u = IconvDecode(page, static_cast<unsigned char>(b));
        std::set<char16_t> expected;
        if (u && !movedAway.count(*u)) expected.insert(*u);
        const auto it = owners.find(b);
        const std::set<char16_t> ours = it != owners.end() ? it->second : std::set<char16_t>{};
        if (ours != expected) mismatches.push_back({b, u, ours});
    }
    return mismatches;
}

inline std::vector<int> Range(int first, int last) {
    std::vector<int> r;
    for (int b = first; b <= last; ++b) r.push_back(b);
    return r;
}

inline std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::string Describe(const std::vector<Mismatch>& mismatches) {
    std::string s;
    char line[96];
    for (const Mismatch& m : mismatches) {
        std::snprintf(line, sizeof line, "byte 0x%02X: iconv %s%04X, ours {", m.byte, m.iconv ? "U+" : "none ",
                      m.iconv ? static_cast<unsigned>(*m.iconv) : 0u);
        s += line;
        for (char16_t u : m.ours) {
            std::snprintf(line, sizeof line, " U+%04X", static_cast<unsigned>(u));
            s += line;
        }
        s += " }\n";
    }
    return s;
}

}  // namespace charset_testing
