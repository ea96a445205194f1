#pragma once
// Triple-DES decryption of card-reader track bytes, and the three track keys.
//
// The reader encrypts every 8-byte block on its own (no chaining) with DES-encrypt
// under the third key, DES-decrypt under the second and DES-encrypt under the first;
// Decrypt undoes that: DES-decrypt with the first key, encrypt with the second,
// decrypt with the third. The cipher is OpenSSL's (des-ede3-ecb, no padding).
//
// The keys are not built in: they come from the key file "trackkeys.ini" in the
// program folder, section [TrackKeys], values TrackKey1 to TrackKey3, each 16
// hexadecimal digits (blanks between them allowed, letters in either case). The file
// holds secrets, so it is used only when it is a regular file of the server's own
// user that nobody else may read or write (mode 0600 or stricter). Key bytes are
// wiped as soon as they are no longer needed and never written to a log.

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

// The three 8-byte keys; wiped when destroyed or cleared.
class CTrackKeys {
public:
    static constexpr const char* kFileName = "trackkeys.ini";
    static constexpr const char* kSection = "TrackKeys";

    CTrackKeys() = default;
    ~CTrackKeys();
    CTrackKeys(const CTrackKeys&) = delete;
    CTrackKeys& operator=(const CTrackKeys&) = delete;

    bool IsLoaded() const { return m_loaded; }
    void Clear();
    const BYTE* Key(int index) const { return m_keys[index]; }  // 0, 1, 2
    void Set(int index, const BYTE key[8]);

    // Reads the key file at path. False, with an error line naming the file and the
    // reason (never a key), when the file is missing, unsafe or a key is not valid.
    bool Load(const XStringA& path);
    // The key file of the program folder.
    static XStringA DefaultPath();
    // At start: says in the log whether encrypted card readers can be served.
    static void CheckAtStart();

private:
    BYTE m_keys[3][8] = {};
    bool m_loaded = false;
};

class CTDesRZQ {
public:
    CTDesRZQ() = default;
    virtual ~CTDesRZQ() = default;

    // Key text to 8 key bytes: white space skipped, hexadecimal digits in either case,
    // the earlier digit of a pair the high nibble. False (key left zero) unless the
    // text is exactly 16 digits once white space is skipped.
    static bool ParseKey(const char* text, BYTE key[8]);
    // One 8-byte block. False when the cipher could not run (out left zero).
    bool Decrypt(const BYTE in[8], BYTE out[8], const CTrackKeys& keys);
    // length bytes in place, block after block; length is a multiple of 8.
    bool DecryptBlocks(BYTE* data, int length, const CTrackKeys& keys);
};
