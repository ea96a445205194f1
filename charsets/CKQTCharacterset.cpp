/*
 * Holds the state of one conversion and its two ready-made paths. The text copy made by SetText
 * becomes converted bytes, either through the platform page or through the reverse map.
 * ConvertCodepage then copies those bytes into the output queue, from which CopyResult hands them
 * out. Every buffer that held text is wiped before it is freed.
 */
#include "charsets/CKQTCharacterset.h"

#include <cstring>

#include "charsets/PlatformCodePage.h"
#include "foundation/TextConvert.h"
#include "foundation/XStringA.h"

CKQTCharacterset::CKQTCharacterset() : m_Output(64) {}

// Wiping comes before freeing. SetConverted with null wipes and frees the converted bytes and
// leaves their length at 0.
CKQTCharacterset::~CKQTCharacterset() {
    m_Output.Reset(0);
    if (m_pText != nullptr) {
        SecureZero(m_pText, static_cast<std::size_t>(m_nTextLength) * sizeof(WCHAR));
        delete[] m_pText;
        m_pText = nullptr;
    }
    SetConverted(nullptr, 0);
    m_ReverseMap.clear();
}

void CKQTCharacterset::Reserved1(int) {}
void CKQTCharacterset::Reserved2(int) {}
void CKQTCharacterset::InitTable() {}

// The old text is dropped before copying. A copy that yields no units (count 0, or a null text
// from an empty input) therefore leaves the object with no text, and both conversion forms then
// return 0.
void CKQTCharacterset::SetText(const WCHAR* text, int count) {
    if (m_pText != nullptr) {
        SecureZero(m_pText, static_cast<std::size_t>(m_nTextLength) * sizeof(WCHAR));
        delete[] m_pText;
    }
    m_pText = nullptr;
    m_nTextLength = 0;
    WCHAR* copy = nullptr;
    const int n = CopyWideString(count, text, &copy);
    if (n > 0) {
        m_pText = copy;
        m_nTextLength = n;
    }
}

void CKQTCharacterset::SetConverted(char* bytes, int length) {
    if (m_pConverted != nullptr) {
        if (m_nConvertedLength > 0) SecureZero(m_pConverted, static_cast<std::size_t>(m_nConvertedLength));
        delete[] m_pConverted;
    }
    m_pConverted = bytes;
    // Whenever bytes is null, the length stored is 0, even if a positive length was passed.
    m_nConvertedLength = bytes != nullptr && length > 0 ? length : 0;
}

int CKQTCharacterset::ConvertUni2Codepage() {
    char* bytes = nullptr;
    int length = 0;
    if (m_pText != nullptr && m_nTextLength > 0)
        length = PlatformCodePage::Convert(m_nCodePage, m_pText, m_nTextLength, &bytes);
    SetConverted(bytes, length);
    return ConvertCodepage();
}

int CKQTCharacterset::ConvertByTable() {
    if (m_pText == nullptr || m_nTextLength <= 0) return 0;
    // The extra zero byte keeps the buffer zero-terminated for ConvertCodepage forms that stop at
    // the first zero byte. Each code unit gives exactly one byte, so m_nTextLength is also the
    // converted length.
    auto* bytes = new char[static_cast<std::size_t>(m_nTextLength) + 1]();
    for (int i = 0; i < m_nTextLength; ++i) {
        char b;
        bytes[i] = LookupByte(m_pText[i], &b) ? b : m_cDefaultChar;
    }
    SetConverted(bytes, m_nTextLength);
    return ConvertCodepage();
}

int CKQTCharacterset::ConvertCodepage() {
    // Without converted bytes the output ends up empty and 0 is returned.
    m_Output.Reset(m_nConvertedLength);
    if (m_nConvertedLength > 0) m_Output.Add(m_pConverted, m_nConvertedLength);
    return m_nConvertedLength;
}

int CKQTCharacterset::CopyResult(char** out) const {
    const int length = m_Output.GetLength();
    // A null out only asks for the length; nothing is allocated.
    if (out == nullptr) return length;
    auto* copy = new char[static_cast<std::size_t>(length) + 1]();
    if (length > 0) std::memcpy(copy, m_Output.GetData(), static_cast<std::size_t>(length));
    *out = copy;
    return length;
}

bool CKQTCharacterset::LookupByte(WCHAR unit, char* byte) const {
    const auto it = m_ReverseMap.find(unit);
    if (it == m_ReverseMap.end()) return false;
    if (byte != nullptr) *byte = static_cast<char>(it->second);
    return true;
}

void CKQTCharacterset::PrepareMap() {
    // The bucket count only ever grows here, so calling this before every pair rehashes at most
    // once.
    if (m_ReverseMap.bucket_count() < 512) m_ReverseMap.rehash(512);
}

void CKQTCharacterset::AddPair(WCHAR unit, BYTE byte) {
    PrepareMap();
    // operator[] overwrites, so a later BuildTable entry for the same unit replaces this pair.
    m_ReverseMap[unit] = byte;
}

void CKQTCharacterset::BuildTable(const WCHAR (&table)[256]) {
    PrepareMap();
    for (int b = 0; b < 256; ++b)
        if (table[b] != kNoChar) m_ReverseMap[table[b]] = static_cast<BYTE>(b);
}
