/*
 * Tests the Base64, SHA-1 and RLE codecs against fixed input and output tables, plus a Base64
 * round trip over many input lengths. Raw Base64 and SHA-1 calls allocate their result with new[];
 * the tests check a zero byte just past the returned count, then free the buffer with delete[]. A
 * zero-length result must come back as a null pointer. Each call's output pointer is first set to
 * a non-null value, so a function that leaves it untouched fails the check. The RLE test appends
 * to a queue that already holds one byte.
 */
#include "foundation/Codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Writes two lowercase hex digits per byte, high nibble first, so a 20-byte digest becomes 40
// characters.
std::string Hex(const unsigned char* p, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Decodes from a heap copy of exactly the text's length (no terminator), so a
// read past the text is caught by the address sanitizer.
std::string Decode(const std::string& text, int* count = nullptr) {
    // An empty text still gets a one-byte buffer, but the length passed to the decoder stays 0.
    std::unique_ptr<char[]> exact(new char[text.size() ? text.size() : 1]);
    std::copy(text.begin(), text.end(), exact.get());
    // A non-null value here makes the null check below prove that the decoder wrote nullptr for an
    // empty result.
    unsigned char* out = reinterpret_cast<unsigned char*>(0x1);
    const int n = Base64DecodeRaw(static_cast<int>(text.size()), exact.get(), &out);
    if (count) *count = n;
    if (n == 0) {
        EXPECT_EQ(out, nullptr) << text;
        return std::string();
    }
    // The decoded buffer holds one more byte than the count, and that byte must be zero.
    EXPECT_EQ(out[n], 0) << text;
    std::string bytes(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    delete[] out;
    return bytes;
}

// For each row the encoded length must equal the text length, so the empty row expects 0 and a
// null pointer.
TEST(Codecs, Base64Encode) {
    struct Row {
        std::string bytes;
        const char* text;
    } rows[] = {
        {"", ""},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {"ABCD", "QUJDRA=="},
        {std::string("\xff\xfe\x00", 3), "//4A"},
        {"hello world", "aGVsbG8gd29ybGQ="},
    };
    for (const Row& r : rows) {
        char* out = reinterpret_cast<char*>(0x1);
        const int n = Base64EncodeRaw(static_cast<int>(r.bytes.size()), r.bytes.data(), &out);
        EXPECT_EQ(n, static_cast<int>(std::strlen(r.text))) << r.text;
        if (n > 0) {
            EXPECT_STREQ(out, r.text);
            delete[] out;
        } else {
            EXPECT_EQ(out, nullptr);
        }
        EXPECT_STREQ(Base64EncodeString(r.bytes.data(), static_cast<int>(r.bytes.size())).c_str(), r.text);
        // Starting from non-empty text checks that Base64Encode replaces the string's content
        // rather than appending to it.
        XStringA s("old");
        Base64Encode(s, r.bytes.data(), static_cast<int>(r.bytes.size()));
        EXPECT_STREQ(s.c_str(), r.text);
    }
}

TEST(Codecs, Base64Decode) {
    struct Row {
        const char* text;
        std::string bytes;
    } rows[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJDRA==", "ABCD"},
        {"////", "\xff\xff\xff"},
        {"~~~~", "\xff\xff\xff"},  // stray characters decode as 63
        {"aGVsbG8gd29ybGQ=", "hello world"},
        // A partial last group decodes from the characters present.
        {"QQ", "A"},
        {"QUI", "AB"},
        {"Q", ""},
        {"QUJDQQ", "ABCA"},
        {"QUJDQ", "ABC"},
        {"QQ=", "A"},
    };
    // The partial-group rows show that a single leftover character (six bits) yields no byte, so
    // "QUJDQ" gives only the three bytes of its full group.
    for (const Row& r : rows) EXPECT_EQ(Decode(r.text), r.bytes) << r.text;
}

TEST(Codecs, Base64RoundTrip) {
    std::string bytes;
    // Lengths 0 to 299 cover every remainder modulo 3 many times, so each padding case is
    // round-tripped.
    for (int n = 0; n < 300; ++n) {
        XStringA text = Base64EncodeString(bytes.data(), static_cast<int>(bytes.size()));
        unsigned char* out = nullptr;
        const int count = Base64Decode(text, &out);
        ASSERT_EQ(count, n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(count)), bytes);
        delete[] out;
        // The byte is appended after the check, so pass n tests exactly n bytes; n * 37 + 11 wraps
        // within char and spreads values over the byte range.
        bytes += static_cast<char>(n * 37 + 11);
    }
}

TEST(Codecs, Sha1) {
    struct Row {
        std::string data;
        const char* digest;
    } rows[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
    };
    for (const Row& r : rows) {
        unsigned char* out = nullptr;
        // The row with an embedded zero byte shows that the digest is taken over the given length,
        // not up to a terminator.
        ASSERT_EQ(Sha1Digest(&out, r.data.data(), static_cast<int>(r.data.size())), 20);
        EXPECT_EQ(Hex(out, 20), r.digest);
        // Like the Base64 buffers, the digest buffer has a zero byte after its 20 digest bytes.
        EXPECT_EQ(out[20], 0);
        delete[] out;
    }
}

TEST(Codecs, WebSocketAcceptValue) {
    // This is the WebSocket handshake: SHA-1 of the client key joined with the fixed GUID, then
    // Base64 of the 20-byte digest.
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char* digest = nullptr;
    ASSERT_EQ(Sha1Digest(&digest, key.data(), static_cast<int>(key.size())), 20);
    EXPECT_STREQ(Base64EncodeString(digest, 20).c_str(), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    delete[] digest;
}

// In the tables, a 0x00 or 0xFF byte is followed by a run-length byte of at most 255, while other
// bytes are copied as they are. For example, 300 zeros become a run of 255 (0xFF) and then a run
// of 45 (0x2D).
TEST(Codecs, RleEncode) {
    struct Row {
        std::vector<unsigned char> in;
        std::vector<unsigned char> out;
    } rows[] = {
        {{0x41, 0x00, 0x00, 0x00, 0x42, 0xFF}, {0x41, 0x00, 0x03, 0x42, 0xFF, 0x01}},
        {std::vector<unsigned char>(300, 0x00), {0x00, 0xFF, 0x00, 0x2D}},
        {std::vector<unsigned char>(255, 0xFF), {0xFF, 0xFF}},
        {std::vector<unsigned char>(256, 0xFF), {0xFF, 0xFF, 0xFF, 0x01}},
        {{0x01, 0xFE}, {0x01, 0xFE}},
        {{0x00, 0xFF, 0x00}, {0x00, 0x01, 0xFF, 0x01, 0x00, 0x01}},
        {{}, {}},
    };
    for (const Row& r : rows) {
        CKQTQueue q;
        q.Add("P");  // the queue is not cleared first
        const unsigned n = RleEncode(q, r.in.data(), static_cast<unsigned>(r.in.size()));
        // The returned count equals the queue's total length, including the byte that was already
        // there.
        EXPECT_EQ(n, r.out.size() + 1);
        // The first byte is skipped so that only the encoder's output is compared.
        std::vector<unsigned char> got(q.GetData() + 1, q.GetData() + q.GetLength());
        EXPECT_EQ(got, r.out) << "input of " << r.in.size() << " bytes";
    }
}

}  // namespace
