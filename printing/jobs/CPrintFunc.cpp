/*
 * Holds one API call of a job: its name and the ordered argument strings, with every read and
 * write of them under the record's mutex. SetFunction splits argument text at ARG_SEPARATOR into
 * the list, while SetFunctionArgs takes a ready list. GetBool and GetInt fetch an argument through
 * GetString and parse their copy outside the lock.
 */
#include "printing/jobs/CPrintFunc.h"

#include <cctype>
#include <climits>
#include <strings.h>

CPrintFunc::~CPrintFunc() = default;  // XStringA wipes its buffer itself

// Empty pieces are dropped: A, separator, separator, B gives the two arguments A and B. Empty text
// or a lone separator gives no arguments at all. The call always returns true.
bool CPrintFunc::SetFunction(const XStringA& name, const XStringA& argumentText) {
    std::vector<XStringA> args;
    const int n = argumentText.GetLength();
    const char* p = argumentText.GetBuffer();
    const bool none = n == 0 || (n == 1 && p[0] == ARG_SEPARATOR);
    if (!none) {
        int start = 0;
        for (int i = 0; i <= n; ++i) {
            if (i == n || p[i] == ARG_SEPARATOR) {
                if (i > start) args.emplace_back(p + start, i - start);
                start = i + 1;
            }
        }
        // Only separators: the call still gets its one (empty) argument.
        if (args.empty()) args.emplace_back();
    }
    SetFunctionArgs(name, args);
    return true;
}

void CPrintFunc::SetFunctionArgs(const XStringA& name, const std::vector<XStringA>& arguments) {
    // Name and arguments are replaced together under the lock, so a reader never sees the new name
    // with the old arguments.
    std::lock_guard<std::mutex> guard(m_lock);
    m_strName = name;
    m_args = arguments;
}

XStringA CPrintFunc::GetName() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_strName;
}

int CPrintFunc::GetArgCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_args.size());
}

// Accepts only 0, 1 and case-insensitive true or false; anything else returns false and leaves
// *out unchanged.
bool CPrintFunc::GetBool(int i, bool* out) const {
    XStringA text;
    if (!GetString(i, &text)) return false;
    const char* s = text.GetBuffer();
    const int n = text.GetLength();
    bool value;
    if (n == 1 && s[0] == '0') {
        value = false;
    } else if (n == 1 && s[0] == '1') {
        value = true;
    } else if (n == 5 && strncasecmp(s, "false", 5) == 0) {
        value = false;
    } else if (n == 4 && strncasecmp(s, "true", 4) == 0) {
        value = true;
    } else {
        return false;
    }
    if (out) *out = value;
    return true;
}

// An empty argument reads as -1. Only an optional leading minus followed by digits is allowed, so
// "+5" and " 5" fail, while a lone "-" reads as 0.
bool CPrintFunc::GetInt(int i, int* out) const {
    XStringA text;
    if (!GetString(i, &text)) return false;
    const char* s = text.GetBuffer();
    const int n = text.GetLength();
    if (n == 0) {
        if (out) *out = -1;
        return true;
    }
    int pos = s[0] == '-' ? 1 : 0;
    for (int k = pos; k < n; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(s[k]))) return false;
    }
    // Saturate rather than wrap: a huge count must not turn into a small or negative one.
    long long value = 0;
    for (int k = pos; k < n; ++k) {
        value = value * 10 + (s[k] - '0');
        // Capping at INT_MAX + 1 keeps the long long from overflowing and lets "-2147483648" come
        // out exactly as INT_MIN; "99999999999" gives INT_MAX.
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (pos) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    if (out) *out = static_cast<int>(value);
    return true;
}

bool CPrintFunc::GetString(int i, XStringA* out) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (i < 0 || i >= static_cast<int>(m_args.size())) return false;
    // The argument is copied under the lock; a null out only checks that index i exists.
    if (out) *out = m_args[static_cast<size_t>(i)];
    return true;
}
