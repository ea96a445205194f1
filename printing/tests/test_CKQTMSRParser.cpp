// The card reader: triple-DES track decryption against published vectors and the
// reader's rule, the track key file, plain and sentinel-delimited frames, and a
// reader on a fake loopback printer that answers the set-up queries.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CPortFacade.h"
#include "printing/msr/CKQTMSRParser.h"
#include "printing/msr/CTDesRZQ.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// Turns a hex text into raw bytes, one byte per pair of digits, so "4E6F" gives "No". The loop
// needs both p[0] and p[1], so a lone trailing digit is dropped rather than read past the end.
std::string Bytes(const char* hex)
{
    std::string out;
    BYTE key[8];
    (void)key;
    for (const char* p = hex; p[0] && p[1]; p += 2) out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    return out;
}

// Parses three key texts into slots 0, 1 and 2 of keys. ASSERT_TRUE inside a void helper returns
// only from the helper, so a bad text leaves the later slots unset while the calling test goes on
// with a failure recorded.
void LoadKeys(CTrackKeys& keys, const char* k1, const char* k2, const char* k3)
{
    BYTE k[8];
    ASSERT_TRUE(CTDesRZQ::ParseKey(k1, k));
    keys.Set(0, k);
    ASSERT_TRUE(CTDesRZQ::ParseKey(k2, k));
    keys.Set(1, k);
    ASSERT_TRUE(CTDesRZQ::ParseKey(k3, k));
    keys.Set(2, k);
}

// Decrypts a copy of the input in place over its whole length with CTDesRZQ::DecryptBlocks. A
// false result is only recorded through EXPECT_TRUE, and the copy is still returned to the caller.
std::string DecryptAll(const std::string& in, const CTrackKeys& keys)
{
    std::string out = in;
    CTDesRZQ des;
    EXPECT_TRUE(des.DecryptBlocks(reinterpret_cast<BYTE*>(out.data()), static_cast<int>(out.size()), keys));
    return out;
}

// Single DES through OpenSSL's legacy provider, to follow the reader's rule step by step.
std::string SingleDes(const std::string& block, const std::string& key, bool encrypt)
{
    // Both providers are loaded once per process and held in function statics. In OpenSSL 3,
    // DES-ECB lives in the legacy provider, and loading any provider explicitly stops the default
    // one from loading on its own, so the default one is loaded too.
    static OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    static OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
    (void)legacy;
    (void)base;
    // When DES is unavailable this returns an empty string; callers spot that by checking for a
    // size of 8.
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    if (!cipher) return "";
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Sixteen bytes leave room for EVP_CipherFinal_ex to write after n. With padding off and one
    // full block, it adds nothing, and only 8 bytes are returned.
    unsigned char out[16];
    int n = 0, t = 0;
    // ECB takes no IV; the bool becomes the enc argument, so true encrypts and false decrypts.
    EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr, encrypt);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    // Exactly the first 8 bytes of block are read, so the caller must pass a whole block.
    EVP_CipherUpdate(ctx, out, &n, reinterpret_cast<const unsigned char*>(block.data()), 8);
    EVP_CipherFinal_ex(ctx, out + n, &t);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return std::string(reinterpret_cast<char*>(out), 8);
}

}  // namespace

TEST(TrackDecryption, PublishedVectors)
{
    // SP 800-67's example: the reader's first key is the bundle's third.
    CTrackKeys keys;
    LoadKeys(keys, "456789ABCDEF0123", "23456789ABCDEF01", "0123456789ABCDEF");
    // Twenty-four bytes are three blocks, each decrypted on its own with the three keys.
    EXPECT_EQ(DecryptAll(Bytes("A826FD8CE53B855FCCE21C8112256FE668D5C05DD9B6B900"), keys), "The qufck brown fox jump");

    // All three keys equal: single DES (FIPS 81's example and the classic one).
    struct { const char* key; const char* cipher; const char* plain; } single[] = {
        {"0123456789abcdef", "3FA40E8A984D4815", "4E6F772069732074"},
        {"133457799BBCDFF1", "85E813540F0AB405", "0123456789ABCDEF"},
    };
    // With all three keys equal, decrypting with the first key, encrypting with the second and
    // decrypting with the third collapses to one single-DES decryption. So 85E813540F0AB405 under
    // 133457799BBCDFF1 must give 0123456789ABCDEF.
    for (const auto& c : single) {
        CTrackKeys same;
        LoadKeys(same, c.key, c.key, c.key);
        EXPECT_EQ(DecryptAll(Bytes(c.cipher), same), Bytes(c.plain)) << c.key;
    }
}

// Builds the expected block independently through single DES and checks that the parser's
// triple-DES helper matches it.
TEST(TrackDecryption, FollowsTheReadersRuleBlockByBlock)
{
    const std::string k1 = Bytes("0123456789ABCDEF"), k2 = Bytes("FEDCBA9876543210"), k3 = Bytes("89ABCDEF01234567");
    CTrackKeys keys;
    LoadKeys(keys, "0123456789ABCDEF", "FEDCBA9876543210", "89ABCDEF01234567");
    const std::string block = Bytes("1122334455667788");
    // Read from the inside out: decrypt with k1, encrypt with k2, then decrypt with k3, the
    // inverse of the reader's encrypt-decrypt-encrypt.
    const std::string want = SingleDes(SingleDes(SingleDes(block, k1, false), k2, true), k3, false);
    ASSERT_EQ(want.size(), 8u) << "no single DES in this OpenSSL";
    // Equal blocks give equal output wherever they stand (no chaining).
    EXPECT_EQ(DecryptAll(block + Bytes("0000000000000000") + block, keys).substr(16), want);
    // The lone block must give the same 8 bytes as the third block of the 24-byte input above, so
    // the result depends only on the block and the keys.
    EXPECT_EQ(DecryptAll(block, keys), want);
}

// ParseKey takes sixteen hex digits in either case, with spaces and tabs anywhere around or
// between them. It rejects an empty text, 15 or 17 digits, a non-hex letter, an "0x" prefix and a
// dash.
TEST(TrackDecryption, KeyTexts)
{
    BYTE a[8], b[8];
    ASSERT_TRUE(CTDesRZQ::ParseKey("0123456789ABCDEF", a));
    ASSERT_TRUE(CTDesRZQ::ParseKey(" 01 23 45 67\t89 ab cd ef ", b));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 8), std::string(reinterpret_cast<char*>(b), 8));
    // The bytes come out in the order the digits are written, with no swapping.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 8), Bytes("0123456789ABCDEF"));
    for (const char* bad : {"", "0123456789ABCDE", "0123456789ABCDEF0", "0123456789ABCDEG", "0x23456789ABCDEF",
                            "01234567-89ABCDEF"})
        EXPECT_FALSE(CTDesRZQ::ParseKey(bad, a)) << bad;
}

// Expects Load to succeed only when the file grants nothing to group or others, sits under
// [TrackKeys] and holds all three keys in valid form. Spaces around the equals sign, as in the
// TrackKey3 line, are allowed.
TEST(TrackKeyFile, LoadsOnlyAPrivateFileWithThreeValidKeys)
{
    TempProgramFolder folder;
    const std::string good = "[TrackKeys]\nTrackKey1=01 23 45 67 89 ab cd ef\nTrackKey2=FEDCBA9876543210\n"
                             "TrackKey3 = 89ABCDEF01234567\n";
    struct { std::string text; mode_t mode; bool loads; } cases[] = {
        {good, 0600, true},
        {good, 0400, true},
        {good, 0644, false},
        {good, 0640, false},
        {good, 0606, false},
        {"[TrackKeys]\nTrackKey1=0123456789ABCDEF\nTrackKey2=FEDCBA9876543210\n", 0600, false},
        {"[TrackKeys]\nTrackKey1=0123456789ABCDE\nTrackKey2=FEDCBA9876543210\nTrackKey3=89ABCDEF01234567\n", 0600,
         false},
        {"[Other]\nTrackKey1=0123456789ABCDEF\nTrackKey2=FEDCBA9876543210\nTrackKey3=89ABCDEF01234567\n", 0600, false},
    };
    // Each case sets its own mode after writing and then puts 0600 back, so a read-only case such
    // as 0400 does not block the next case's write.
    for (const auto& c : cases) {
        folder.WriteFile("trackkeys.ini", c.text);
        ASSERT_EQ(::chmod(folder.Path("trackkeys.ini").c_str(), c.mode), 0);
        CTrackKeys keys;
        EXPECT_EQ(keys.Load(folder.Path("trackkeys.ini").c_str()), c.loads) << std::oct << c.mode << "\n" << c.text;
        // Slot 0 holds TrackKey1, whose spaced text must parse to the same bytes as the packed
        // form.
        if (c.loads) EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys.Key(0)), 8), Bytes("0123456789ABCDEF"));
        ::chmod(folder.Path("trackkeys.ini").c_str(), 0600);
    }
    CTrackKeys missing;
    // A file that does not exist fails to load.
    EXPECT_FALSE(missing.Load(folder.Path("nothere.ini").c_str()));
}

namespace {

// One row of the plain-frame table: the sentinel mode to configure, the raw bytes, whether the
// parser must report data, and the three expected tracks.
struct Frame {
    const char* name;
    int sentinelMode;
    std::string bytes;
    bool complete;
    std::string track1, track2, track3;
};

void Feed(CKQTMSRParser& parser, const std::string& bytes)
{
    parser.InputData(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// END, that is ETX CR LF, is what closes a plain frame; the chunked loop below checks that nothing
// is reported before it arrives.
const std::string STX = "\x02", ETX = "\x03", FS = "\x1c", END = "\x03\r\n";

}  // namespace

TEST(MsrPlainFrames, Table)
{
    const Frame frames[] = {
        {"A strips sentinels in mode 1", 1, STX + "A000%B1234?" + END, true, "B1234", "", ""},
        {"A keeps them in mode 0", 0, STX + "A000%B1234?" + END, true, "%B1234?", "", ""},
        {"F fills three tracks", 0, STX + "F0000" + "T1" + FS + "T2" + FS + "T3" + END, true, "T1", "T2", "T3"},
        {"E is tracks 2 and 3", 0, STX + "E0000" + ";222" + FS + "333" + END, true, "", ";222", "333"},
        {"not STX", 0, "X" + std::string("A000abcdef") + END, false, "", "", ""},
        {"unknown type", 0, STX + "G000abcdefg" + END, false, "", "", ""},
        {"ten bytes are not judged", 0, STX + "A000abcde", false, "", "", ""},
        {"C missing its second field", 0, STX + "C0000" + "only one" + END, false, "", "", ""},
        {"field over 150 bytes", 0, STX + "A000" + std::string(151, '1') + END, false, "", "", ""},
    };
    // First pass: whole frames in one call. Malformed or unfinished rows must leave HasAnyData
    // false.
    for (const Frame& f : frames) {
        CKQTMSRParser parser;
        CKQTMSRParser::Options o;
        o.trackCode = 1;
        o.encryption = 0;
        o.sentinelMode = f.sentinelMode;
        parser.Configure(o);
        Feed(parser, f.bytes);
        EXPECT_EQ(parser.HasAnyData(), f.complete) << f.name;
        EXPECT_EQ(parser.TakeTrack(1).c_str() ? std::string(parser.TakeTrack(1).c_str()) : "", "") << f.name;
    }
    // Second pass, for good rows only: the same bytes arrive three at a time.
    for (const Frame& f : frames) {
        if (!f.complete) continue;
        CKQTMSRParser parser;
        CKQTMSRParser::Options o;
        o.trackCode = 1;
        o.encryption = 0;
        o.sentinelMode = f.sentinelMode;
        parser.Configure(o);
        // In chunks of three bytes: processed once, when ETX CR LF arrives.
        for (size_t i = 0; i < f.bytes.size(); i += 3) {
            // The check comes before each feed, so only the final chunk, which holds the end of
            // END, may make data appear.
            EXPECT_FALSE(parser.HasAnyData()) << f.name << " at " << i;
            Feed(parser, f.bytes.substr(i, 3));
        }
        ASSERT_TRUE(parser.HasAnyData()) << f.name;
        EXPECT_EQ(std::string(parser.TakeTrack(1).c_str()), f.track1) << f.name;
        EXPECT_EQ(std::string(parser.TakeTrack(2).c_str()), f.track2) << f.name;
        EXPECT_EQ(std::string(parser.TakeTrack(3).c_str()), f.track3) << f.name;
        // Taking all three tracks leaves nothing pending.
        EXPECT_FALSE(parser.HasAnyData()) << f.name;
    }
}

TEST(MsrPlainFrames, ASecondFrameReplacesAllTracks)
{
    CKQTMSRParser parser;
    CKQTMSRParser::Options o;
    o.trackCode = 1;
    o.encryption = 0;
    o.sentinelMode = 0;
    parser.Configure(o);
    // An F frame with three tracks is followed by a B frame carrying only track 2. The second
    // frame replaces everything rather than merging, so tracks 1 and 3 come out empty.
    Feed(parser, STX + "F0000" + "T1" + FS + "T2" + FS + "T3" + END + STX + "B000" + "only2" + END);
    EXPECT_EQ(std::string(parser.TakeTrack(1).c_str()), "");
    EXPECT_EQ(std::string(parser.TakeTrack(2).c_str()), "only2");
    EXPECT_EQ(std::string(parser.TakeTrack(3).c_str()), "");
}

namespace {

// Sentinel mode 2, with each track's sentinels known. The starts are '%', ';' and '+', one byte
// each. Each end is four bytes: '?', the track digit, CR and LF. The encryption flag is set to 1
// or 0.
CKQTMSRParser::Options SentinelOptions(int code, bool encrypted)
{
    CKQTMSRParser::Options o;
    o.trackCode = code;
    o.encryption = encrypted ? 1 : 0;
    o.sentinelMode = 2;
    const char* starts[3] = {"%", ";", "+"};
    const char* ends[3] = {"?1", "?2", "?3"};
    for (int t = 0; t < 3; ++t) {
        o.sentinelsKnown[t] = true;
        o.start[t][0] = static_cast<BYTE>(starts[t][0]);
        o.startCount[t] = 1;
        o.end[t][0] = static_cast<BYTE>(ends[t][0]);
        o.end[t][1] = static_cast<BYTE>(ends[t][1]);
        o.end[t][2] = '\r';
        o.end[t][3] = '\n';
        o.endCount[t] = 4;
    }
    return o;
}

}  // namespace

TEST(MsrSentinelFrames, CompleteOnlyWhenTheLastTrackHasEnded)
{
    CKQTMSRParser parser;
    // Track 2 is the last track in use here, so the frame is complete as soon as its end arrives.
    parser.Configure(SentinelOptions(5, false));  // tracks 1 and 2
    Feed(parser, "%TRACK1?1\r\n");
    EXPECT_FALSE(parser.HasAnyData());  // track 2 still to come
    Feed(parser, ";TRACK2?2\r\n");
    ASSERT_TRUE(parser.HasAnyData());
    EXPECT_EQ(std::string(parser.TakeTrack(1).c_str()), "TRACK1");
    EXPECT_EQ(std::string(parser.TakeTrack(2).c_str()), "TRACK2");

    // A CR LF that closes no track throws the data away.
    Feed(parser, "%LOST?x\r\n;TRACK2?2\r\n");
    // "%LOST?x\r\n" ends in CR LF but not in "?1\r\n", so its bytes are discarded. The following
    // track 2 still closes the frame, with track 1 empty.
    ASSERT_TRUE(parser.HasAnyData());
    EXPECT_EQ(std::string(parser.TakeTrack(1).c_str()), "");
    EXPECT_EQ(std::string(parser.TakeTrack(2).c_str()), "TRACK2");

    // Track code 2 uses track 1 only: a frame ending in track 2's sentinel is dropped.
    CKQTMSRParser one;
    one.Configure(SentinelOptions(2, false));
    Feed(one, "%T1?1\r\n");
    EXPECT_TRUE(one.HasAnyData());
    CKQTMSRParser other;
    other.Configure(SentinelOptions(2, false));
    Feed(other, ";T2?2\r\n");
    EXPECT_FALSE(other.HasAnyData());
}

namespace {

// Declared ahead because the sentinel tests use it, but it is defined further down with the reader
// helpers.
bool WaitForData(CKQTMSRParser& parser);

// Converts a taken track to std::string, which stops at its first zero byte.
std::string Take(CKQTMSRParser& parser, int track) { return std::string(parser.TakeTrack(track).c_str()); }

}  // namespace

// A frame that stops after a track other than the last one in use ends when no byte
// has come for the quiet time, with the tracks it has.
TEST(MsrSentinelFrames, AFrameWithoutTheLastTrackEndsAfterTheQuietTime)
{
    struct {
        const char* name;
        int code;
        std::vector<std::string> chunks;
        std::string track1, track2, track3;
    } cases[] = {
        {"tracks 1 and 2 of three", 7, {"%AQWZKX?1\r\n;BQWZKX?2\r\n"}, "AQWZKX", "BQWZKX", ""},
        {"track 2 alone of three", 1, {";ONLY2?2\r\n"}, "", "ONLY2", ""},
        {"track 1 alone of two", 5, {"%ONLY1?1\r\n"}, "ONLY1", "", ""},
        {"split at the track boundary", 7, {"%T1?1\r\n", ";T2?2\r\n"}, "T1", "T2", ""},
    };
    for (const auto& c : cases) {
        CKQTMSRParser parser;
        parser.Configure(SentinelOptions(c.code, false));
        const auto start = std::chrono::steady_clock::now();
        for (const std::string& chunk : c.chunks) {
            Feed(parser, chunk);
            // Each chunk ends a track but not the last one in use, so the parser must hold back.
            EXPECT_FALSE(parser.HasAnyData()) << c.name;  // the next track may still come
        }
        ASSERT_TRUE(WaitForData(parser)) << c.name;
        // Measured from before the first feed, so the frame must not complete before kFrameQuietMs
        // has passed.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CKQTMSRParser::kFrameQuietMs))
            << c.name;
        EXPECT_EQ(Take(parser, 1), c.track1) << c.name;
        EXPECT_EQ(Take(parser, 2), c.track2) << c.name;
        EXPECT_EQ(Take(parser, 3), c.track3) << c.name;
    }
}

TEST(MsrSentinelFrames, EachSwipeIsAFrameOfItsOwn)
{
    CKQTMSRParser parser;
    parser.Configure(SentinelOptions(7, false));
    // A frame split at each track boundary is one frame when its parts come in time.
    Feed(parser, "%A0?1\r\n");
    Feed(parser, ";B0?2\r\n");
    Feed(parser, "+E0?3\r\n");
    ASSERT_TRUE(parser.HasAnyData());
    EXPECT_EQ(Take(parser, 1), "A0");
    EXPECT_EQ(Take(parser, 2), "B0");
    EXPECT_EQ(Take(parser, 3), "E0");

    // A card without track 3, then a whole card: neither takes the other's tracks.
    Feed(parser, "%A1?1\r\n;B1?2\r\n");
    // Track 3 never comes, so this frame completes only after the quiet time. Its tracks must not
    // leak into the next card.
    ASSERT_TRUE(WaitForData(parser));
    EXPECT_EQ(Take(parser, 1), "A1");
    EXPECT_EQ(Take(parser, 2), "B1");
    EXPECT_EQ(Take(parser, 3), "");
    // A whole card in one call completes as soon as track 3 ends.
    Feed(parser, "%A2?1\r\n;B2?2\r\n+E2?3\r\n");
    ASSERT_TRUE(parser.HasAnyData());
    EXPECT_EQ(Take(parser, 1), "A2");
    EXPECT_EQ(Take(parser, 2), "B2");
    EXPECT_EQ(Take(parser, 3), "E2");

    // A parser that goes while a frame waits for its quiet time ends cleanly, at once.
    const auto start = std::chrono::steady_clock::now();
    {
        CKQTMSRParser going;
        going.Configure(SentinelOptions(7, false));
        Feed(going, "%GONE?1\r\n");
    }
    // The clock starts before the parser is built, so its destruction must not sit out the quiet
    // time of the pending frame.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(CKQTMSRParser::kFrameQuietMs));
}

TEST(MsrSentinelFrames, EncryptedTrackOfThirteenBytesIsTwoPaddedBlocks)
{
    CTrackKeys keys;
    LoadKeys(keys, "0123456789ABCDEF", "FEDCBA9876543210", "89ABCDEF01234567");
    // The reader's side: E(third), D(second), E(first) of each zero-padded block.
    const std::string plain = "4111111111111";  // 13 bytes
    const std::string k1 = Bytes("0123456789ABCDEF"), k2 = Bytes("FEDCBA9876543210"), k3 = Bytes("89ABCDEF01234567");
    // Thirteen bytes plus three zeros make two 8-byte blocks, each encrypted on its own.
    std::string padded = plain + std::string(3, '\0');
    std::string cipher;
    for (int b = 0; b < 2; ++b)
        cipher += SingleDes(SingleDes(SingleDes(padded.substr(b * 8, 8), k3, true), k2, false), k1, true);
    // Sixteen bytes means every single-DES step worked.
    ASSERT_EQ(cipher.size(), 16u);
    // The track keeps its 13 bytes: the reader sends them and the parser pads.
    CKQTMSRParser parser;
    parser.Configure(SentinelOptions(3, true));
    parser.SetKeys(keys);
    // Only the first 13 of the 16 ciphertext bytes are sent, between the track 2 start sentinel
    // and its end.
    Feed(parser, ";" + cipher.substr(0, 13) + "?2\r\n");
    // 13 ciphertext bytes padded with zeros are not the reader's 16: what the parser
    // decrypts is the 13 bytes it got, zero-padded, kept to 13 bytes.
    std::string expect = cipher.substr(0, 13) + std::string(3, '\0');
    // The expected text is built the same way: those 13 bytes zero-padded, decrypted as two
    // blocks, then cut to 13.
    expect = DecryptAll(expect, keys).substr(0, 13);
    ASSERT_TRUE(parser.HasAnyData());
    // Both sides are compared through c_str, so each is cut at its first zero byte.
    EXPECT_EQ(std::string(parser.TakeTrack(2).c_str()), std::string(expect.c_str()));

    // A whole 16-byte track decrypts to the card's text, which ends at the first zero.
    CKQTMSRParser whole;
    whole.Configure(SentinelOptions(3, true));
    whole.SetKeys(keys);
    // All 16 ciphertext bytes decrypt to the 13 card bytes plus three zeros, and c_str stops at
    // the first of those zeros.
    Feed(whole, ";" + cipher + "?2\r\n");
    ASSERT_TRUE(whole.HasAnyData());
    EXPECT_EQ(std::string(whole.TakeTrack(2).c_str()), plain);

    // Without keys the track is dropped, never handed out encrypted.
    CKQTMSRParser keyless;
    keyless.Configure(SentinelOptions(3, true));
    // Encryption is configured but SetKeys is never called.
    Feed(keyless, ";" + cipher + "?2\r\n");
    EXPECT_FALSE(keyless.HasAnyData());
}

TEST(MsrSentinelFrames, FramesThatNeverEndAreBounded)
{
    CKQTMSRParser parser;
    parser.Configure(SentinelOptions(3, false));
    // Two thousand digits with no end. Closing them afterwards must still produce no frame.
    Feed(parser, ";" + std::string(2000, '5'));
    Feed(parser, "?2\r\n");
    EXPECT_FALSE(parser.HasAnyData());
    // A full start-to-end track longer than the track buffer is also refused.
    Feed(parser, ";" + std::string(300, '5') + "?2\r\n");  // over the 256-byte track buffer
    EXPECT_FALSE(parser.HasAnyData());
}

namespace {

// The set-up replies of a reader: memory switch 7 (track code), 8 (encryption and
// sentinel mode), and the sentinels of each track.
void AnswerAsReader(FakePrinter& printer, const std::string& switch7, const std::string& switch8)
{
    // Each rule pairs a query with a reply. The explicit length of 7 keeps the zero byte inside
    // the query literal. A switch reply is "7!", the eight switch characters and a zero byte.
    printer.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x07", 7), "7!" + switch7 + std::string(1, '\0'));
    printer.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x08", 7), "7!" + switch8 + std::string(1, '\0'));
    // Answers the sentinel query for track 2 with a fixed 7-byte reply plus a zero byte, so Init
    // can learn that track's sentinels.
    printer.AddRule(std::string("\x08\x4d\x53\x02\x00\x34\x32", 7), std::string("\x37\x81\x32;\x1f?2", 7) + std::string(1, '\0'));
}

// Polls every 10 ms for up to 10 seconds. It returns true as soon as the parser reports data, or
// false when the deadline passes.
bool WaitForData(CKQTMSRParser& parser)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (parser.HasAnyData()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace

TEST(MsrReader, SetsUpOnTheFakePrinterAndReadsACardFrame)
{
    FakePrinter printer;
    AnswerAsReader(printer, "00110000", "01000000");  // track code 3: track 2; sentinel mode 2
    CPortFacade port;
    ASSERT_TRUE(port.OpenPort(printer.Address().c_str(), 2, 8, 0, true, false));
    CKQTMSRParser parser;
    // Init sends the set-up queries through the port, and the fake printer answers them with the
    // rules above.
    ASSERT_TRUE(parser.Init(port));
    EXPECT_FALSE(parser.HasAnyData());
    // The card frame reaches the parser through the open port rather than through Feed, so the
    // test has to wait for it.
    ASSERT_TRUE(printer.Send(";6012345678?2\r\n"));
    ASSERT_TRUE(WaitForData(parser));
    EXPECT_EQ(std::string(parser.TakeTrack(2).c_str()), "6012345678");
    EXPECT_EQ(std::string(parser.TakeTrack(1).c_str()), "");
    // Closing the port ends the connection to the fake printer before both go out of scope.
    port.ClosePort(8);
}

TEST(MsrReader, InitFailsWithoutAReaderOrWithoutAnAnswer)
{
    struct { const char* name; std::string switch7; bool silent; } cases[] = {
        {"track code 8: no reader", "10000000", false},
        {"no answer", "00110000", true},
    };
    // Each case uses a fresh printer, port and parser, so no answer or state carries over between
    // them.
    for (const auto& c : cases) {
        FakePrinter printer;
        AnswerAsReader(printer, c.switch7, "01000000");
        // A silent printer keeps its rules but sends no replies, so Init's queries go unanswered.
        printer.SetSilent(c.silent);
        CPortFacade port;
        ASSERT_TRUE(port.OpenPort(printer.Address().c_str(), 2, 8, 0, true, false)) << c.name;
        CKQTMSRParser parser;
        // Init must report failure both for the no-reader track code and for a reader that never
        // answers.
        EXPECT_FALSE(parser.Init(port)) << c.name;
        port.ClosePort(8);
    }
}
