// The "%@" formatter of XStringA and XStringW.
//
// Arguments arrive as a typed XFormatArg list, never as C varargs: each conversion
// takes the next argument and produces text only when the argument is of the kind
// the conversion expects. Only one rebuilt conversion ("%", flags, width, precision,
// letter) ever reaches snprintf, with exactly the argument type that letter reads,
// so neither the format text nor a caller's mistake can make the C library read
// memory that was not passed.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/XStringA.h"
#include "foundation/XStringW.h"

namespace {

constexpr int kNumberBuffer = 256;
constexpr int kMaxField = 255;  // widths and precisions above this add nothing visible

// A growable work buffer that is wiped before it is released. The formatted text is
// built here and handed to the string in one append, so the string still grows
// exactly once to the final size.
template <typename Ch>
class WorkBuffer {
public:
    ~WorkBuffer() {
        SecureZero(m_data, m_capacity * sizeof(Ch));
        if (m_data != m_inline) std::free(m_data);
    }
    void Append(const Ch* p, std::size_t n) {
        if (n == 0) return;
        Reserve(m_size + n);
        std::memcpy(m_data + m_size, p, n * sizeof(Ch));
        m_size += n;
    }
    void Append(Ch c) { Append(&c, 1); }
    const Ch* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

private:
    void Reserve(std::size_t n) {
        if (n <= m_capacity) return;
        std::size_t capacity = m_capacity * 2;
        if (capacity < n) capacity = n;
        Ch* fresh = static_cast<Ch*>(std::malloc(capacity * sizeof(Ch)));
        if (fresh == nullptr) throw std::bad_alloc();
        std::memcpy(fresh, m_data, m_size * sizeof(Ch));
        SecureZero(m_data, m_capacity * sizeof(Ch));
        if (m_data != m_inline) std::free(m_data);
        m_data = fresh;
        m_capacity = capacity;
    }

    Ch m_inline[256];
    Ch* m_data = m_inline;
    std::size_t m_size = 0;
    std::size_t m_capacity = 256;
};

bool IsConversion(char c) {
    switch (c) {
        case '@':
        case 's':
        case 'S':
        case 'c':
        case 'C':
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X':
        case 'o':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            return true;
        default:
            return false;
    }
}

bool IsIntegerLetter(char c) {
    return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o';
}

bool IsRealLetter(char c) { return c == 'f' || c == 'F' || c == 'g' || c == 'G'; }

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// What a collected specification keeps for the C library: flags, width and
// precision. Everything else that was collected ("n", "*", the length modifiers
// h, l, ll, I64, and any other letter) is dropped.
struct Spec {
    char flags[6] = {};
    int flagCount = 0;
    int width = -1;
    int precision = -1;

    void AddFlag(char c) {
        for (int i = 0; i < flagCount; ++i)
            if (flags[i] == c) return;
        if (flagCount < 5) flags[flagCount++] = c;
    }

    // Parses the characters collected between "%" and the letter.
    template <typename Ch>
    static Spec Parse(const Ch* p, std::size_t n) {
        Spec s;
        enum { Flags, Width, Precision } phase = Flags;
        for (std::size_t i = 0; i < n; ++i) {
            const char32_t c = static_cast<char32_t>(p[i]);
            const bool digit = c >= '0' && c <= '9';
            if (c == '.') {
                if (phase != Precision) {
                    phase = Precision;
                    s.precision = 0;
                }
                continue;
            }
            if (phase == Flags && c < 0x80 && IsFlag(static_cast<char>(c))) {
                s.AddFlag(static_cast<char>(c));
                continue;
            }
            if (c == 'I') {
                // "I64" / "I32": the digits belong to the modifier, not to the width.
                if (i + 2 < n && ((p[i + 1] == '6' && p[i + 2] == '4') || (p[i + 1] == '3' && p[i + 2] == '2')))
                    i += 2;
                continue;
            }
            if (!digit) continue;  // modifiers, "*", "n" and stray letters
            int& field = phase == Precision ? s.precision : s.width;
            if (phase == Flags) phase = Width;
            if (field < 0) field = 0;
            field = field * 10 + static_cast<int>(c - '0');
            if (field > kMaxField) field = kMaxField;
        }
        return s;
    }

    // Up to three digits (fields are capped at kMaxField).
    static int WriteField(int v, char* out) {
        int k = 0;
        if (v >= 100) out[k++] = static_cast<char>('0' + v / 100);
        if (v >= 10) out[k++] = static_cast<char>('0' + v / 10 % 10);
        out[k++] = static_cast<char>('0' + v % 10);
        return k;
    }

    // Writes "%", flags, width, precision and the letter: at most 16 characters.
    void Build(char letter, char* out) const {
        int k = 0;
        out[k++] = '%';
        for (int i = 0; i < flagCount; ++i) out[k++] = flags[i];
        if (width >= 0) k += WriteField(width, out + k);
        if (precision >= 0) {
            out[k++] = '.';
            k += WriteField(precision, out + k);
        }
        out[k++] = letter;
        out[k] = 0;
    }
};

// Checks that spec is exactly one conversion of the expected kind.
bool IsSingleConversion(const char* spec, bool isReal) {
    if (spec == nullptr || spec[0] != '%') return false;
    const char* p = spec + 1;
    int count = 0;
    while (IsFlag(*p) && count++ < 5) ++p;
    for (count = 0; *p >= '0' && *p <= '9'; ++p)
        if (++count > 3) return false;
    if (*p == '.') {
        ++p;
        for (count = 0; *p >= '0' && *p <= '9'; ++p)
            if (++count > 3) return false;
    }
    const char letter = *p;
    if (letter == 0 || p[1] != 0) return false;
    return isReal ? IsRealLetter(letter) : IsIntegerLetter(letter);
}

// Runs the engine over one format. Sink gets plain characters, text and numbers.
template <typename Ch, typename Out>
void RunEngine(const Ch* format, XFormatArgs& args, Out& out) {
    if (format == nullptr) return;
    const Ch* specStart = nullptr;  // the character after the open "%"
    const Ch* plain = format;       // start of the pending plain text
    const Ch* p = format;
    for (; *p != 0; ++p) {
        const Ch c = *p;
        if (specStart == nullptr) {
            if (c != '%') continue;
            out.Plain(plain, static_cast<std::size_t>(p - plain));
            specStart = p + 1;
            continue;
        }
        if (c == '%') {
            if (p == specStart) {
                // "%%" is a percent sign.
                out.Plain(p, 1);
                specStart = nullptr;
                plain = p + 1;
            } else {
                specStart = p + 1;  // a new "%" starts the specification again
            }
            continue;
        }
        if (static_cast<char32_t>(c) >= 0x80 || !IsConversion(static_cast<char>(c))) continue;
        const char letter = static_cast<char>(c);
        const XFormatArg& arg = args.Next();
        if (IsIntegerLetter(letter) || IsRealLetter(letter)) {
            const bool isReal = IsRealLetter(letter);
            if (arg.GetKind() == (isReal ? XFormatArg::Real : XFormatArg::Integer)) {
                char spec[24];
                Spec::Parse(specStart, static_cast<std::size_t>(p - specStart)).Build(letter, spec);
                char number[kNumberBuffer];
                const int n = XStringA::FormatNumber(number, spec, arg.GetInteger(), arg.GetReal(), isReal);
                out.Number(number, n);
            }
        } else if (letter == 'c' || letter == 'C') {
            if (arg.GetKind() == XFormatArg::Integer) out.Char(arg.GetInteger());
        } else {
            out.Text(letter, arg);
        }
        specStart = nullptr;
        plain = p + 1;
    }
    if (specStart == nullptr) out.Plain(plain, static_cast<std::size_t>(p - plain));
    // An open specification at the end of the format is dropped.
}

class NarrowOut {
public:
    void Plain(const char* p, std::size_t n) { m_buffer.Append(p, n); }
    void Number(const char* p, int n) { m_buffer.Append(p, static_cast<std::size_t>(n)); }
    void Char(long long v) { m_buffer.Append(static_cast<char>(v & 0xFF)); }
    void Text(char letter, const XFormatArg& arg) {
        // "%@" and "%s"/"%S" all take 8-bit text: an XStringA or a C string.
        (void)letter;
        if (arg.GetKind() == XFormatArg::String) {
            const XStringA* s = arg.GetString();
            if (s != nullptr) m_buffer.Append(s->GetBuffer(), static_cast<std::size_t>(s->TextLength()));
        } else if (arg.GetKind() == XFormatArg::Text && arg.GetText() != nullptr) {
            m_buffer.Append(arg.GetText(), std::strlen(arg.GetText()));
        }
    }
    const WorkBuffer<char>& Result() const { return m_buffer; }

private:
    WorkBuffer<char> m_buffer;
};

std::size_t WideTextLength(const WCHAR* s) {
    std::size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

class WideOut {
public:
    void Plain(const WCHAR* p, std::size_t n) { m_buffer.Append(p, n); }
    void Number(const char* p, int n) {
        // Numbers are plain ASCII: widen them one by one.
        for (int i = 0; i < n; ++i) m_buffer.Append(static_cast<WCHAR>(static_cast<unsigned char>(p[i])));
    }
    void Char(long long v) { m_buffer.Append(static_cast<WCHAR>(v & 0xFFFF)); }
    void Text(char letter, const XFormatArg& arg) {
        (void)letter;
        if (arg.GetKind() == XFormatArg::WideString) {
            const XStringW* s = arg.GetWideString();
            if (s != nullptr) m_buffer.Append(s->GetBuffer(), static_cast<std::size_t>(s->TextLength()));
        } else if (arg.GetKind() == XFormatArg::WideText && arg.GetWideText() != nullptr) {
            m_buffer.Append(arg.GetWideText(), WideTextLength(arg.GetWideText()));
        }
    }
    const WorkBuffer<WCHAR>& Result() const { return m_buffer; }

private:
    WorkBuffer<WCHAR> m_buffer;
};

}  // namespace

int XStringA::FormatNumber(char* buffer, const char* spec, long long integer, double real, bool isReal) {
    if (buffer == nullptr) return 0;
    buffer[0] = 0;
    if (!IsSingleConversion(spec, isReal)) return 0;
    const char letter = spec[std::strlen(spec) - 1];
    int n;
    // Integers travel as 32 bits, signed for d and i, unsigned for the others.
    if (isReal)
        n = std::snprintf(buffer, kNumberBuffer, spec, real);
    else if (letter == 'd' || letter == 'i')
        n = std::snprintf(buffer, kNumberBuffer, spec, static_cast<int>(static_cast<std::uint32_t>(integer)));
    else
        n = std::snprintf(buffer, kNumberBuffer, spec, static_cast<unsigned>(static_cast<std::uint32_t>(integer)));
    if (n < 0) {
        buffer[0] = 0;
        return 0;
    }
    return n >= kNumberBuffer ? kNumberBuffer - 1 : n;
}

void XStringA::AppendFormatV(const char* format, XFormatArgs args) {
    NarrowOut out;
    RunEngine(format, args, out);
    AppendBytes(out.Result().Data(), static_cast<int>(out.Result().Size()));
}

void XStringA::FormatV(const char* format, XFormatArgs args) {
    NarrowOut out;
    RunEngine(format, args, out);
    Empty();
    AppendBytes(out.Result().Data(), static_cast<int>(out.Result().Size()));
}

int XStringW::FormatNumber(WCHAR* buffer, const WCHAR* spec, long long integer, double real, bool isReal) {
    if (buffer == nullptr) return 0;
    buffer[0] = 0;
    if (spec == nullptr) return 0;
    char narrow[32];
    std::size_t n = 0;
    for (; spec[n] != 0; ++n) {
        if (n + 1 >= sizeof narrow || spec[n] >= 0x80) return 0;
        narrow[n] = static_cast<char>(spec[n]);
    }
    narrow[n] = 0;
    char number[kNumberBuffer];
    const int count = XStringA::FormatNumber(number, narrow, integer, real, isReal);
    for (int i = 0; i < count; ++i) buffer[i] = static_cast<WCHAR>(static_cast<unsigned char>(number[i]));
    buffer[count] = 0;
    SecureZero(number, sizeof number);
    return count;
}

void XStringW::AppendFormatV(const WCHAR* format, XFormatArgs args) {
    WideOut out;
    RunEngine(format, args, out);
    AppendBytes(out.Result().Data(), static_cast<int>(out.Result().Size() * sizeof(WCHAR)));
}

void XStringW::FormatV(const WCHAR* format, XFormatArgs args) {
    WideOut out;
    RunEngine(format, args, out);
    Empty();
    AppendBytes(out.Result().Data(), static_cast<int>(out.Result().Size() * sizeof(WCHAR)));
}
