/*
 * Answers registry-style queries from an INI file, where a section is a key and an entry is a
 * value name. The entry text carries its type as a prefix: dword:, qword:, hex:, multi_sz:, sz:,
 * or none for plain text. ReadValue opens the file, finds the entry and parses it into a RegValue.
 * The public readers then pick the field for that type and return the type, so callers can tell
 * kinds apart.
 */
#include "foundation/CRegHelper.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/IniFile.h"
#include "foundation/Trace.h"
#include "foundation/XStringAList.h"

namespace {

constexpr DWORD kErrorFileNotFound = 2;  // what opening a missing key reports

struct RegValue {
    DWORD type = REG_NONE;
    std::string text;                  // REG_SZ
    std::vector<std::string> strings;  // REG_MULTI_SZ
    std::uint64_t number = 0;          // REG_DWORD, REG_QWORD
    std::vector<BYTE> bytes;           // REG_BINARY
};

// Separates a missing section from a missing or unparsable entry, because GetValue reports the two
// cases differently.
enum class Lookup { NoKey, NoValue, Found };

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Accepts decimal, or hex after 0x, and refuses empty text, stray characters and anything above
// max. With max 0xFFFFFFFF, 4294967295 passes, but 4294967296 fails at the last digit, where
// 429496729 exceeds (4294967295 - 6) / 10 = 429496728. "0x" alone is read as decimal and fails on
// the x.
bool ParseNumber(std::string_view s, std::uint64_t max, std::uint64_t& out) {
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    if (hex) s.remove_prefix(2);
    if (s.empty()) return false;
    const std::uint64_t base = hex ? 16 : 10;
    std::uint64_t value = 0;
    for (char c : s) {
        const int digit = HexDigit(c);
        if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) return false;
        if (value > (max - static_cast<std::uint64_t>(digit)) / base) return false;
        value = value * base + static_cast<std::uint64_t>(digit);
    }
    out = value;
    return true;
}

// Two hex digits make each byte, and spaces, commas and tabs may separate pairs: "de ad,be" gives
// DE AD BE. An odd digit or a separator inside a pair makes the whole value fail.
bool ParseBytes(std::string_view s, std::vector<BYTE>& out) {
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ' || s[i] == ',' || s[i] == '\t') {
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) return false;
        const int high = HexDigit(s[i]);
        const int low = HexDigit(s[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<BYTE>(high * 16 + low));
        i += 2;
    }
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix, std::string_view& rest) {
    if (!s.starts_with(prefix)) return false;
    rest = s.substr(prefix.size());
    return true;
}

// Reads a value text into its typed form; false when it does not parse.
bool ParseValue(std::string_view s, RegValue& out) {
    std::string_view rest;
    if (StartsWith(s, "dword:", rest)) {
        out.type = REG_DWORD;
        return ParseNumber(rest, 0xFFFFFFFFull, out.number);
    }
    if (StartsWith(s, "qword:", rest)) {
        out.type = REG_QWORD;
        return ParseNumber(rest, UINT64_MAX, out.number);
    }
    if (StartsWith(s, "hex:", rest)) {
        out.type = REG_BINARY;
        return ParseBytes(rest, out.bytes);
    }
    if (StartsWith(s, "multi_sz:", rest)) {
        out.type = REG_MULTI_SZ;
        if (rest.empty()) return true;
        size_t start = 0;
        for (;;) {
            const size_t bar = rest.find('|', start);
            // Bars split the parts and empty parts are kept: "a||b" gives "a", "" and "b".
            out.strings.emplace_back(rest.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
            if (bar == std::string_view::npos) break;
            start = bar + 1;
        }
        return true;
    }
    // Any text without a known prefix is a string as it stands. To store text that starts with a
    // prefix, write "sz:" in front: "sz:hex:00" reads as the string "hex:00".
    out.type = REG_SZ;
    out.text = std::string(StartsWith(s, "sz:", rest) ? rest : s);
    return true;
}

Lookup ReadValue(const char* function, const XStringA& key, const XStringA& name, RegValue& out) {
    IniFile registry;
    // A missing file and a missing section both give NoKey, traced under the not-found code 2. A
    // missing entry is not traced.
    if (!registry.Open(CRegHelper::kRegistryFile) || registry.GetSectionNames().Find(key, false) < 0) {
        TraceError(function, __LINE__, "RegOpenKeyEx(GetLastError:%d)", kErrorFileNotFound);
        return Lookup::NoKey;
    }
    XStringA raw;
    if (!registry.GetValue(key, name, "", raw)) return Lookup::NoValue;
    const XStringA text = registry.GetString(key, name, "");
    // Text that does not parse is traced and replaced by a default RegValue, so the caller sees no
    // value and type REG_NONE.
    if (!ParseValue(std::string_view(text.c_str(), static_cast<size_t>(text.TextLength())), out)) {
        TraceError(function, __LINE__, "invalid value text, key:%@, name:%@, value:%@", key, name, raw);
        out = RegValue();
        return Lookup::NoValue;
    }
    return Lookup::Found;
}

}  // namespace

bool CRegHelper::ProcessView() {
    return false;
}

DWORD CRegHelper::GetValueType(const XStringA& key, const XStringA& name, bool /*wow64*/) {
    RegValue value;
    return ReadValue("CRegHelper::GetValueType", key, name, value) == Lookup::Found ? value.type : REG_NONE;
}

DWORD CRegHelper::GetValue(const XStringA& key, void* data, const XStringA& name, XStringA& text, DWORD* number,
                           DWORD* size, bool /*wow64*/) {
    RegValue value;
    const Lookup found = ReadValue("CRegHelper::GetValue", key, name, value);
    // A missing key returns 0 and a missing value returns REG_NONE; either way the out arguments
    // are left untouched.
    if (found == Lookup::NoKey) return 0;
    if (found == Lookup::NoValue) return REG_NONE;
    switch (value.type) {
        case REG_SZ:
            text = XStringA(value.text);
            break;
        case REG_MULTI_SZ: {
            std::string joined;
            // Empty parts are dropped and each part kept is followed by a newline, so "a||b" reads
            // as "a\nb\n".
            for (const std::string& s : value.strings) {
                if (s.empty()) continue;
                joined += s;
                joined += '\n';
            }
            text = XStringA(joined);
            break;
        }
        case REG_DWORD:
        case REG_QWORD: {
            // Only the low 32 bits are kept: qword:0x100000005 yields 5, as text and in number.
            const DWORD low = static_cast<DWORD>(value.number & 0xFFFFFFFFu);
            text = XStringA(std::to_string(low));
            if (number) *number = low;
            break;
        }
        case REG_BINARY: {
            const DWORD length = static_cast<DWORD>(value.bytes.size());
            if (data && length > 0) {
                // At most *size bytes are copied when size is given, but *size is then set to the
                // full length, so a short buffer shows how many bytes the value has.
                const DWORD copied = size && *size < length ? *size : length;
                std::memcpy(data, value.bytes.data(), copied);
            }
            if (size) *size = length;
            break;
        }
        default:
            break;
    }
    return value.type;
}

XStringA CRegHelper::GetStringValue(const XStringA& key, const XStringA& name) {
    return GetStringValue(ProcessView(), key, name);
}

XStringA CRegHelper::GetStringValue(bool wow64, const XStringA& key, const XStringA& name) {
    XStringA text;
    const DWORD type = GetValue(key, nullptr, name, text, nullptr, nullptr, wow64);
    return type == REG_SZ || type == REG_MULTI_SZ ? text : XStringA();
}

bool CRegHelper::ReadString(const XStringA& key, const XStringA& name, XStringA& out) {
    XStringA text;
    const DWORD type = GetValue(key, nullptr, name, text, nullptr, nullptr, ProcessView());
    if (type != REG_SZ && type != REG_MULTI_SZ) return false;
    out = text;
    return true;
}

bool CRegHelper::GetDwordValue(const XStringA& key, const XStringA& name, int& out, bool wow64) {
    XStringA text;
    DWORD number = 0;
    const DWORD type = GetValue(key, nullptr, name, text, &number, nullptr, wow64);
    if (type != REG_DWORD && type != REG_QWORD) return false;
    // The DWORD is cast to int, so dword:0xFFFFFFFF reads as -1.
    out = static_cast<int>(number);
    return true;
}

bool CRegHelper::GetBinaryValue(const XStringA& key, const XStringA& name, unsigned char** out, int& size,
                                bool /*wow64*/) {
    // One read serves both the length and the bytes, so a file changed in between
    // cannot make the copy overrun the array.
    RegValue value;
    if (ReadValue("CRegHelper::GetValue", key, name, value) != Lookup::Found || value.type != REG_BINARY) return false;
    size = static_cast<int>(value.bytes.size());
    if (out) {
        *out = nullptr;
        if (size > 0) {
            *out = new unsigned char[static_cast<size_t>(size) + 1]();
            std::memcpy(*out, value.bytes.data(), static_cast<size_t>(size));
        }
    }
    return true;
}
