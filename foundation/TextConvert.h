#pragma once
// Text to bytes and back, and heap copies of texts. Every array handed out is made
// with new[], zero-filled and one element longer than the result, stored through the
// output pointer; the return value is the element count. A zero result hands out
// nothing and leaves the output pointer untouched. FreeString, FreeWideString and
// FreeBuffer wipe an array before freeing it.

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

// Hex text ("1B 40", spaces allowed) to bytes; 0 unless XStringA::IsHexString holds.
int HexToBytes(const XStringA& text, unsigned char** out);
// The same for exactly one byte (at most two digits) into out[0]; returns 0 or 1.
int HexToByte(const XStringA& text, unsigned char* out);
// An optional leading "-" and only the digits 0-9; "" and "-" count as numbers.
bool IsNumber(const XStringA& text);

// Zero-terminated UTF-8 to UTF-16; returns the number of UTF-16 characters.
int Utf8ToUnicode(const char* utf8, WCHAR** out);
// Exactly count UTF-16 characters (zeros included) to a Windows code page; returns
// the byte count. Characters the page cannot hold become "?".
int UnicodeToMultiByte(int count, const WCHAR* text, char** out, UINT codePage);

int CopyString(const char* text, char** out);
int CopyWideString(int count, const WCHAR* text, WCHAR** out);
// Replaces *text by a zero-filled array of size + 1 holding the same text; a size
// below the text length is raised to it, so the text is never cut.
void ResizeString(int size, char** text);

void FreeBuffer(int size, char** buffer);
void FreeBuffer(int size, unsigned char** buffer);
void FreeString(char** text);
void FreeWideString(WCHAR** text);
