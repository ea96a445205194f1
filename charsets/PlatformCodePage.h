#pragma once
// The platform form of the converters: a printer character-set number taken as a
// Windows code page and converted with the platform's code pages (iconv, through the
// page map of platform/CodePage.h).
//
// Single-byte pages convert through a table that is built once per page, on first
// use, from iconv's decoding direction (every byte 0x00-0xFF decoded and inverted),
// and shared read-only by every thread afterwards. Decoding rather than encoding
// keeps glibc's decompositions out: its 1255 and 1258 encoders write a missing
// precomposed letter as base letter plus combining mark, where the printer should
// get "?". Multi-byte and stateful pages (65001, 932, ...) convert directly.

#include "platform/WinTypes.h"

namespace PlatformCodePage {

// The page a number stands for: 0 and 3 the ANSI page setting (1252 unless set),
// 1 the OEM page, 2 the Mac page; any other number is itself.
UINT Resolve(int codePage);

// True when the page converts through a byte table (builds it when needed).
bool HasByteTable(int codePage);

// Converts count UTF-16 code units (zeros included) into a new zero-filled array of
// result + 1 bytes stored in *out; returns the byte count. Characters the page cannot
// hold become its default character "?" (a surrogate pair counts as one character).
// An unknown page, no text or a failed conversion returns 0 and hands out nothing.
int Convert(int codePage, const WCHAR* text, int count, char** out);

}  // namespace PlatformCodePage
