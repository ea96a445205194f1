/*
 * Implements base64 encoding and decoding by hand over a 64-character table, SHA-1 through
 * OpenSSL's EVP_Digest, and a run-length coder for runs of 0x00 and 0xFF bytes. Every array handed
 * out comes from value-initialised new[], which supplies the zero terminator the header promises,
 * and the temporary text inside Base64EncodeString is wiped with SecureZero before it is freed.
 */
#include "foundation/Codecs.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct DecodeTable {
    signed char value[256];
    DecodeTable() {
        std::memset(value, -1, sizeof value);
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};

// Six bits of one character; a stray character is -1, whose low six bits count.
unsigned SixBits(char c) {
    // Built once on first use; C++11 initialises a function-local static only once, even under
    // concurrent first calls.
    static const DecodeTable table;
    // -1 masked to six bits is 63, which is why stray characters decode as 63.
    return static_cast<unsigned>(table.value[static_cast<unsigned char>(c)]) & 0x3Fu;
}

}  // namespace

int Base64EncodeRaw(int length, const void* data, char** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    // The upper bound keeps textLength, four characters per started group of three bytes, within
    // int.
    if (length <= 0 || data == nullptr || length > (INT_MAX / 4) * 3 - 3) return 0;
    const unsigned char* in = static_cast<const unsigned char*>(data);
    // Example: 5 bytes give 4 * ((5 + 2) / 3) = 8 characters.
    const int textLength = 4 * ((length + 2) / 3);
    char* text = new char[static_cast<std::size_t>(textLength) + 1]();
    int o = 0;
    int i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (unsigned{in[i]} << 16) | (unsigned{in[i + 1]} << 8) | in[i + 2];
        text[o++] = kAlphabet[(v >> 18) & 0x3F];
        text[o++] = kAlphabet[(v >> 12) & 0x3F];
        text[o++] = kAlphabet[(v >> 6) & 0x3F];
        text[o++] = kAlphabet[v & 0x3F];
    }
    const int rest = length - i;
    if (rest > 0) {
        // A tail of 1 byte gives two characters and "==", a tail of 2 bytes three characters and
        // "="; the missing bytes count as zero bits.
        const unsigned v = (unsigned{in[i]} << 16) | (rest == 2 ? unsigned{in[i + 1]} << 8 : 0u);
        text[o++] = kAlphabet[(v >> 18) & 0x3F];
        text[o++] = kAlphabet[(v >> 12) & 0x3F];
        text[o++] = rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        text[o++] = '=';
    }
    *out = text;
    return textLength;
}

XStringA Base64EncodeString(const void* data, int length) {
    char* text = nullptr;
    const int n = Base64EncodeRaw(length, data, &text);
    if (n <= 0) return XStringA();
    XStringA result(text, n);
    SecureZero(text, static_cast<std::size_t>(n) + 1);
    delete[] text;
    return result;
}

void Base64Encode(XStringA& out, const void* data, int length) { out = Base64EncodeString(data, length); }

int Base64DecodeRaw(int length, const char* text, unsigned char** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    // A length of at most INT_MAX / 3 keeps 3 * length within int when size is computed.
    if (length <= 0 || text == nullptr || length > INT_MAX / 3) return 0;
    // Room for every byte written: 3 per whole group, at most 2 for a partial one,
    // plus the terminating zero.
    const std::size_t size = static_cast<std::size_t>(3 * length) / 4 + 2;
    unsigned char* bytes = new unsigned char[size]();
    int written = 0;
    int pads = 0;
    for (int g = 0; g < length; g += 4) {
        const int present = length - g < 4 ? length - g : 4;
        if (present < 2) break;  // one character carries no whole byte
        unsigned v = SixBits(text[g]) << 18 | SixBits(text[g + 1]) << 12;
        int groupPads = 4 - present;  // characters missing from a partial last group
        for (int k = 2; k < present; ++k) {
            const char c = text[g + k];
            // A '=' adds no bits, leaving zeros in its place, and is counted so the result can
            // drop the bytes it pads.
            if (c == '=') {
                ++groupPads;
            } else {
                v |= SixBits(c) << (6 * (3 - k));
            }
        }
        // A whole group always writes its three bytes; a partial one only those its
        // characters carry.
        const int toWrite = present == 4 ? 3 : present - 1;
        // k = 0 takes bits 23 to 16 of v, k = 1 bits 15 to 8, k = 2 bits 7 to 0.
        for (int k = 0; k < toWrite; ++k) bytes[written++] = static_cast<unsigned char>(v >> (16 - 8 * k));
        pads += groupPads;
    }
    const int groups = (length + 3) / 4;
    // Example: "QUI=" is one group with one pad, so 3 - 1 = 2 bytes although three were written;
    // "QUI" also gives 2 through its missing fourth character.
    int result = 3 * groups - pads;
    if (length % 4 == 1) result -= 3;  // the lone last character was skipped whole
    // The result never exceeds the bytes actually written.
    if (result > written) result = written;
    // Nothing decoded: the buffer is wiped and freed, and *out stays null.
    if (result <= 0) {
        SecureZero(bytes, size);
        delete[] bytes;
        return 0;
    }
    *out = bytes;
    return result;
}

int Base64Decode(const XStringA& text, unsigned char** out) {
    return Base64DecodeRaw(text.GetLength(), text.GetBuffer(), out);
}

int Sha1Digest(unsigned char** out, const void* data, int length) {
    if (out == nullptr) return 0;
    static const unsigned char empty = 0;
    // A null pointer or a negative length hashes the empty input instead.
    if (data == nullptr || length < 0) {
        data = &empty;
        length = 0;
    }
    unsigned char* digest = new unsigned char[21]();
    unsigned int digestLength = 0;
    // Any failure or an unexpected digest length frees the array and hands out nothing.
    if (EVP_Digest(data, static_cast<std::size_t>(length), digest, &digestLength, EVP_sha1(), nullptr) != 1 ||
        digestLength != 20) {
        delete[] digest;
        *out = nullptr;
        return 0;
    }
    *out = digest;
    return 20;
}

unsigned RleEncode(CKQTQueue& out, const unsigned char* data, unsigned length) {
    // Without data nothing is appended; the result is out's current length.
    if (data == nullptr) return static_cast<unsigned>(out.GetLength());
    unsigned i = 0;
    while (i < length) {
        const unsigned char b = data[i];
        if (b != 0x00 && b != 0xFF) {
            out.AddByte(b);
            ++i;
            continue;
        }
        // Runs are capped at 255 so the count fits one byte; e.g. 300 zero bytes give 00 FF 00 2D
        // (255, then 45), and a lone FF gives FF 01.
        unsigned run = 1;
        while (run < 255 && i + run < length && data[i + run] == b) ++run;
        out.AddByte(b);
        out.AddByte(static_cast<BYTE>(run));
        i += run;
    }
    return static_cast<unsigned>(out.GetLength());
}
