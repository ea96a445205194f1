#pragma once
// Small codecs: base64 (standard alphabet, "=" padding), SHA-1 through OpenSSL, and
// the run-length form of 0x00/0xFF runs that compressed printer rasters use.
// Arrays are handed out zero-filled and one byte longer than the result (so they
// are zero-terminated) through the output pointer; the caller frees them with
// delete[]. A zero result hands out nothing (the pointer is set to null).

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"

// Base64 text of length bytes; returns the text length.
int Base64EncodeRaw(int length, const void* data, char** out);
XStringA Base64EncodeString(const void* data, int length);
void Base64Encode(XStringA& out, const void* data, int length);

// Decodes length characters of base64 text; returns the byte count. Characters
// outside the alphabet decode as 63 (no validation). A last group of fewer than
// four characters decodes from the characters present: 2 give 1 byte, 3 give 2.
int Base64DecodeRaw(int length, const char* text, unsigned char** out);
int Base64Decode(const XStringA& text, unsigned char** out);

// SHA-1 of length bytes in a new 21-byte array (digest and a zero byte); returns 20.
int Sha1Digest(unsigned char** out, const void* data, int length);

// Appends the run-length form (0x00 or 0xFF, then a count 1-255; other bytes as they
// are) to out, which is not cleared first; returns out's length afterwards.
unsigned RleEncode(CKQTQueue& out, const unsigned char* data, unsigned length);
