/*
 * Splits a private copy of the text in place, overwriting each separator that ends a token with
 * NUL. NextToken keeps its place in m_position, which GetRemainder reads.
 */
#include "foundation/CKQTTokenizer.h"

#include <cstring>

namespace {

char* TextCopy(const XStringA& s, int& size) {
    const char* p = s.GetBuffer();
    // Stops at the first NUL inside the string's length, so text after an embedded NUL is dropped;
    // size reports the bytes including the terminator.
    const std::size_t n = p ? strnlen(p, static_cast<std::size_t>(s.GetLength())) : 0;
    char* copy = new char[n + 1]();
    if (n > 0) std::memcpy(copy, p, n);
    size = static_cast<int>(n + 1);
    return copy;
}

}  // namespace

CKQTTokenizer::CKQTTokenizer(const XStringA& text, const XStringA& separators)
    : m_text(TextCopy(text, m_textSize)), m_separators(TextCopy(separators, m_separatorsSize)) {}

CKQTTokenizer::~CKQTTokenizer() {
    SecureZero(m_text, static_cast<std::size_t>(m_textSize));
    SecureZero(m_separators, static_cast<std::size_t>(m_separatorsSize));
    delete[] m_text;
    delete[] m_separators;
}

bool CKQTTokenizer::NextToken(XStringA& out) {
    // strtok_r's rules, written out so the position never depends on one C library.
    char* p = m_first ? m_text : m_position;
    m_first = false;
    m_lastToken = nullptr;
    if (p == nullptr) {
        out.Empty();
        return false;
    }
    p += std::strspn(p, m_separators);
    if (*p == '\0') {
        m_position = p;
        out.Empty();
        return false;
    }
    char* token = p;
    p += std::strcspn(p, m_separators);
    // For "a,,b" with "," the first token is "a"; GetRemainder then gives ",b", and the next call
    // skips the comma and returns "b".
    if (*p != '\0') *p++ = '\0';  // the separator that ends the token is consumed
    m_position = p;
    m_lastToken = token;
    out = token;
    return true;
}

bool CKQTTokenizer::GetRemainder(XStringA& out) const {
    if (m_first || m_position == nullptr) return false;
    out = m_position;
    return m_position[0] != '\0';
}
