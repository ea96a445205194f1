#pragma once
// One argument of the "%@" formatter, carried with its kind so that the engine can
// check every conversion against what the caller really passed (no C varargs).

#include <cstdint>
#include <string>
#include <type_traits>

class XStringA;
class XStringW;

class XFormatArg {
public:
    enum Kind { None, Integer, Real, Text, String, WideText, WideString };

    XFormatArg() = default;

    template <typename T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
    XFormatArg(T v) : m_kind(Integer), m_integer(static_cast<long long>(v)) {}
    XFormatArg(float v) : m_kind(Real), m_real(v) {}
    XFormatArg(double v) : m_kind(Real), m_real(v) {}
    XFormatArg(const char* s) : m_kind(Text), m_text(s) {}
    XFormatArg(char* s) : m_kind(Text), m_text(s) {}
    XFormatArg(const unsigned char* s) : m_kind(Text), m_text(reinterpret_cast<const char*>(s)) {}
    XFormatArg(unsigned char* s) : m_kind(Text), m_text(reinterpret_cast<const char*>(s)) {}
    XFormatArg(const std::string& s) : m_kind(Text), m_text(s.c_str()) {}
    XFormatArg(const XStringA& s) : m_kind(String), m_string(&s) {}
    XFormatArg(const char16_t* s) : m_kind(WideText), m_wideText(s) {}
    XFormatArg(char16_t* s) : m_kind(WideText), m_wideText(s) {}
    XFormatArg(const XStringW& s) : m_kind(WideString), m_wideString(&s) {}
    XFormatArg(std::nullptr_t) : m_kind(Text), m_text(nullptr) {}

    Kind GetKind() const { return m_kind; }
    long long GetInteger() const { return m_integer; }
    double GetReal() const { return m_real; }
    const char* GetText() const { return m_text; }
    const XStringA* GetString() const { return m_string; }
    const char16_t* GetWideText() const { return m_wideText; }
    const XStringW* GetWideString() const { return m_wideString; }

private:
    Kind m_kind = None;
    long long m_integer = 0;
    double m_real = 0;
    const char* m_text = nullptr;
    const XStringA* m_string = nullptr;
    const char16_t* m_wideText = nullptr;
    const XStringW* m_wideString = nullptr;
};

// The argument list of one formatting call, consumed in order.
class XFormatArgs {
public:
    XFormatArgs() = default;
    XFormatArgs(const XFormatArg* args, int count) : m_args(args), m_count(count) {}
    // The next argument, or a None argument when the list is used up.
    const XFormatArg& Next() {
        static const XFormatArg none;
        return m_next < m_count ? m_args[m_next++] : none;
    }
    int Remaining() const { return m_count - m_next; }

private:
    const XFormatArg* m_args = nullptr;
    int m_count = 0;
    int m_next = 0;
};
