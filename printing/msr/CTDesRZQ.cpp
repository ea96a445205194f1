/*
 * Loads the three track keys from the key file and runs the triple-DES block decryption that uses
 * them. Load accepts the file only when it is a regular file owned by the effective user, with no
 * group or other permission bits, and at most 4096 bytes. It then scans the file line by line for
 * the keys in the one section and keeps the set only when all three are present and valid.
 * ParseKey turns each value into 8 bytes, and DecryptBlocks builds a 24-byte key bundle from a
 * loaded CTrackKeys for OpenSSL's ECB decryption without padding. Buffers that held key text, key
 * bytes or decrypted output are cleansed before they go out of scope.
 */
#include "printing/msr/CTDesRZQ.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>

#include "foundation/ModuleDir.h"
#include "foundation/Trace.h"

namespace {

// Upper bound on the key file size; text is one byte larger so the read text always has room for
// its terminating zero, and each value copy fits because no value can be longer than the file.
constexpr int kMaxKeyFile = 4096;

// Value of one hexadecimal digit in either case, or -1 for any other byte, which makes ParseKey
// reject the key.
int HexValue(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Blanks around a line part are skipped; [begin, end) of the trimmed text.
void Trim(const char*& begin, const char*& end)
{
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
}

}  // namespace

// ---- keys ----------------------------------------------------------------------------

CTrackKeys::~CTrackKeys() { Clear(); }

void CTrackKeys::Clear()
{
    // Wipes all 24 key bytes before dropping the loaded flag, so a failed Load leaves no partial
    // keys behind.
    OPENSSL_cleanse(m_keys, sizeof(m_keys));
    m_loaded = false;
}

void CTrackKeys::Set(int index, const BYTE key[8])
{
    // An out-of-range index is ignored; a valid one marks the object loaded even while the other
    // two keys are unset, which is why Load clears everything on failure.
    if (index < 0 || index > 2) return;
    std::memcpy(m_keys[index], key, 8);
    m_loaded = true;
}

XStringA CTrackKeys::DefaultPath()
{
    XStringA path = GetModuleDir();
    path.Append("/");
    path.Append(kFileName);
    return path;
}

bool CTrackKeys::Load(const XStringA& path)
{
    static const char* const kFn = "CTrackKeys::Load";
    Clear();
    // O_NOFOLLOW makes the open fail on a symbolic link, and O_NONBLOCK keeps a FIFO at this path
    // from blocking the open; the fstat below then rejects anything that is not a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        TraceError(kFn, __LINE__, "track key file %@ cannot be opened (%s); encrypted card data is not read", path,
                   std::strerror(errno));
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        TraceError(kFn, __LINE__, "track key file %@ is not a regular file; its keys are not used", path);
        return false;
    }
    // 077 masks every group and other bit: mode 0600 or 0400 passes, while 0640 or 0604 fails.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        TraceError(kFn, __LINE__,
                   "track key file %@ may be read or changed by other users (owner %d, mode %03o; it must be the "
                   "server's own with mode 0600); its keys are not used",
                   path, static_cast<int>(st.st_uid), static_cast<int>(st.st_mode & 0777));
        return false;
    }
    // Checked before reading so text always fits; a file that grows after fstat is still cut at
    // kMaxKeyFile by the read loop.
    if (st.st_size > kMaxKeyFile) {
        ::close(fd);
        TraceError(kFn, __LINE__, "track key file %@ is larger than %d bytes; its keys are not used", path,
                   kMaxKeyFile);
        return false;
    }
    char text[kMaxKeyFile + 1];
    int length = 0;
    while (length < kMaxKeyFile) {
        const ssize_t n = ::read(fd, text + length, static_cast<size_t>(kMaxKeyFile - length));
        // An interrupted read is retried; end of file or any other error ends the loop with what
        // was read so far.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        length += static_cast<int>(n);
    }
    ::close(fd);
    text[length] = 0;

    bool inSection = false;
    bool found[3] = {false, false, false};
    bool valid = true;
    BYTE key[8];
    const char* p = text;
    const char* const stop = text + length;
    while (p < stop) {
        // One line per pass; a last line without a newline runs to stop.
        const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(stop - p)));
        if (!lineEnd) lineEnd = stop;
        const char* b = p;
        const char* e = lineEnd;
        p = lineEnd < stop ? lineEnd + 1 : stop;
        Trim(b, e);
        if (b == e || *b == ';' || *b == '#') continue;
        if (*b == '[') {
            const char* close = static_cast<const char*>(std::memchr(b, ']', static_cast<size_t>(e - b)));
            // Turns inSection on only for exactly [TrackKeys] in any letter case, e.g.
            // [trackkeys]; any other header, or one without ], turns it off, so keys under later
            // sections are ignored.
            inSection = close && static_cast<size_t>(close - b - 1) == std::strlen(kSection) &&
                        ::strncasecmp(b + 1, kSection, std::strlen(kSection)) == 0;
            continue;
        }
        if (!inSection) continue;
        const char* eq = static_cast<const char*>(std::memchr(b, '=', static_cast<size_t>(e - b)));
        if (!eq) continue;
        const char* nameEnd = eq;
        const char* nameBegin = b;
        Trim(nameBegin, nameEnd);
        const size_t nameLength = static_cast<size_t>(nameEnd - nameBegin);
        int index = -1;
        // Only a name of exactly nine characters counts: TrackKey in any case plus a digit 1 to 3,
        // so TrackKey2 maps to index 1 and other names in the section are skipped.
        if (nameLength == 9 && ::strncasecmp(nameBegin, "TrackKey", 8) == 0 && nameBegin[8] >= '1' &&
            nameBegin[8] <= '3')
            index = nameBegin[8] - '1';
        if (index < 0) continue;
        // The value as its own zero-terminated text, wiped below with the file text.
        char value[kMaxKeyFile + 1];
        const size_t valueLength = static_cast<size_t>(e - (eq + 1));
        std::memcpy(value, eq + 1, valueLength);
        value[valueLength] = 0;
        const bool ok = CTDesRZQ::ParseKey(value, key);
        OPENSSL_cleanse(value, valueLength);
        // A name counts as found even when its value is bad, so the missing-key loop below adds no
        // second error for it; a repeated name overwrites the earlier key.
        found[index] = true;
        if (!ok) {
            TraceError(kFn, __LINE__,
                       "TrackKey%d in %@ is not 16 hexadecimal digits; the track keys are not used", index + 1,
                       path);
            valid = false;
            continue;
        }
        Set(index, key);
    }
    OPENSSL_cleanse(text, sizeof(text));
    OPENSSL_cleanse(key, sizeof(key));
    // Reached with valid still true only when every value parsed; it reports just the first
    // missing key and then stops.
    for (int i = 0; i < 3 && valid; ++i) {
        if (!found[i]) {
            TraceError(kFn, __LINE__, "TrackKey%d is missing in [%s] of %@; the track keys are not used", i + 1,
                       kSection, path);
            valid = false;
        }
    }
    if (!valid) {
        Clear();
        return false;
    }
    m_loaded = true;
    return true;
}

void CTrackKeys::CheckAtStart()
{
    const XStringA path = DefaultPath();
    struct stat st;
    // lstat, so a missing file gives only an info line; a file that is present goes through Load,
    // whose own error lines say why it is refused.
    if (::lstat(path.c_str(), &st) != 0) {
        TraceInfo("CTrackKeys::CheckAtStart", __LINE__,
                  "no track key file %@: card readers that encrypt their tracks are answered \"error\"", path);
        return;
    }
    // A temporary set whose destructor wipes the keys as soon as the check is done.
    CTrackKeys keys;
    if (keys.Load(path)) TraceInfo("CTrackKeys::CheckAtStart", __LINE__, "track keys found in %@", path);
}

// ---- cipher --------------------------------------------------------------------------

bool CTDesRZQ::ParseKey(const char* text, BYTE key[8])
{
    // Zeroed first, so every false return leaves key all zero.
    std::memset(key, 0, 8);
    if (!text) return false;
    int digits = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (std::isspace(*p)) continue;
        const int v = HexValue(*p);
        // A non-digit byte or a seventeenth digit fails at once; in "01 23 ..." the spaces are
        // skipped and "01" becomes byte 0x01.
        if (v < 0 || digits >= 16) {
            OPENSSL_cleanse(key, 8);
            return false;
        }
        if (digits % 2 == 0)
            key[digits / 2] = static_cast<BYTE>(v << 4);
        else
            key[digits / 2] = static_cast<BYTE>(key[digits / 2] | v);
        ++digits;
    }
    // Too few digits fail too, e.g. a value of 15 digits.
    if (digits != 16) {
        OPENSSL_cleanse(key, 8);
        return false;
    }
    return true;
}

bool CTDesRZQ::Decrypt(const BYTE in[8], BYTE out[8], const CTrackKeys& keys)
{
    // Works on a local copy, so in and out may be the same buffer.
    BYTE block[8];
    std::memcpy(block, in, 8);
    const bool ok = DecryptBlocks(block, 8, keys);
    std::memcpy(out, block, 8);
    OPENSSL_cleanse(block, sizeof(block));
    return ok;
}

bool CTDesRZQ::DecryptBlocks(BYTE* data, int length, const CTrackKeys& keys)
{
    // Rejects null data, a negative length, a length that is not a whole number of 8-byte blocks,
    // and keys that are not loaded; e.g. a length of 12 fails.
    if (!data || length < 0 || length % 8 != 0 || !keys.IsLoaded()) return false;
    if (length == 0) return true;
    // TDEA decryption with the bundle (K1, K2, K3) = (third, second, first) is
    // D(first), E(second), D(third) of each block.
    unsigned char bundle[24];
    std::memcpy(bundle, keys.Key(2), 8);
    std::memcpy(bundle + 8, keys.Key(1), 8);
    std::memcpy(bundle + 16, keys.Key(0), 8);
    bool ok = false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Eight spare bytes give EVP_DecryptUpdate room for up to one block beyond its input; the
    // result is copied back into data only when exactly length bytes came out.
    unsigned char* out = new unsigned char[static_cast<size_t>(length) + 8];
    int n = 0, tail = 0;
    if (ctx && EVP_DecryptInit_ex(ctx, EVP_des_ede3_ecb(), nullptr, bundle, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_DecryptUpdate(ctx, out, &n, data, length) == 1 &&
        EVP_DecryptFinal_ex(ctx, out + n, &tail) == 1 && n + tail == length) {
        std::memcpy(data, out, static_cast<size_t>(length));
        ok = true;
    }
    OPENSSL_cleanse(out, static_cast<size_t>(length) + 8);
    delete[] out;
    OPENSSL_cleanse(bundle, sizeof(bundle));
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) TraceError("CTDesRZQ::DecryptBlocks", __LINE__, "triple DES is not available");
    return ok;
}
