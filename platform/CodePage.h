#pragma once
// Conversions between Windows code pages and UTF-16, over iconv. The calls keep the
// shape of MultiByteToWideChar / WideCharToMultiByte without flags:
// - a source length of -1 means "up to and including the zero terminator";
// - a destination size of 0 asks for the size the result needs;
// - a failure (unknown page, invalid input, destination too small) returns 0.
// Towards a code page, characters the page cannot hold become the default character
// "?"; from a code page, bytes that are not valid in it fail the whole conversion.

#include <string>

#include "platform/WinTypes.h"

namespace platform {

constexpr UINT CP_OEMCP = 1;
constexpr UINT CP_MACCP = 2;
constexpr UINT CP_THREAD_ACP = 3;

// The page that CP_ACP (0) and CP_THREAD_ACP stand for; 1252 unless set.
UINT GetAnsiCodePage();
void SetAnsiCodePage(UINT codePage);
// The page that CP_OEMCP stands for; 437 unless set.
UINT GetOemCodePage();
void SetOemCodePage(UINT codePage);

// The iconv name of a Windows code page (after resolving 0, 1 and 3), or nullptr
// when the page is not known.
const char* CodePageName(UINT codePage);
bool IsValidCodePage(UINT codePage);

// Returns the number of WCHARs written (or needed when wideSize is 0), 0 on failure.
int MultiByteToWideChar(UINT codePage, const char* src, int srcLength, WCHAR* wide, int wideSize);

// Returns the number of bytes written (or needed when byteSize is 0), 0 on failure.
// usedDefault, when given, is set to whether any character became the default one.
int WideCharToMultiByte(UINT codePage, const WCHAR* src, int srcLength, char* bytes, int byteSize,
                        bool* usedDefault = nullptr);

// Convenience forms: the converted text, or false on failure.
bool ToUtf16(UINT codePage, const char* src, int srcLength, std::u16string& out);
bool FromUtf16(UINT codePage, const WCHAR* src, int srcLength, std::string& out,
               bool* usedDefault = nullptr);

}  // namespace platform
