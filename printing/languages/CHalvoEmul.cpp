/*
 * Builds hub packets and reads device names out of hub replies. AddPacket puts any payload behind
 * a six-byte header whose length is big-endian, and AddMultiDeviceRead sends a three-byte request
 * on the control channel. Both name parsers share one scanner that accepts an optional echo of the
 * packet header.
 */
#include "printing/languages/CHalvoEmul.h"

int CHalvoEmul::AddPacket(const void* payload, int length, int deviceId) {
    // Example: length 300 gives the length bytes 0x01 0x2C and returns 306. Length 0 with a null
    // payload is allowed and appends the header alone.
    if (!FitsTwoBytes(length) || (payload == nullptr && length > 0)) return 0;
    // One reservation covers header and payload, so the two appends below grow the buffer at most
    // once.
    Reserve(kHeaderSize + length);
    const BYTE header[kHeaderSize] = {'K', 'Q', 'T', static_cast<BYTE>(deviceId),
                                      static_cast<BYTE>((length >> 8) & 0xFF),
                                      static_cast<BYTE>(length & 0xFF)};
    AddBytes(header, kHeaderSize);
    AddBytes(payload, length);
    return length + kHeaderSize;
}

int CHalvoEmul::AddMultiDeviceRead(int deviceId) {
    const BYTE payload[3] = {'r', static_cast<BYTE>(deviceId), 0x01};
    return AddPacket(payload, 3, kControlDevice);
}

namespace {

// Skips a leading packet header whose length byte matches the rest of the reply,
// then takes everything after the marker as the name.
XStringA ParseReply(const BYTE* reply, int length, const BYTE* marker, int markerSize) {
    if (reply == nullptr || length <= 6) return XStringA();
    int pos = 0;
    // The header is skipped only when the device and high length bytes are zero and the low byte
    // equals the count of bytes after the header; for a 10-byte reply, reply[5] must be 4.
    // Otherwise the marker is looked for at byte 0.
    if (reply[0] == 'K' && reply[1] == 'Q' && reply[2] == 'T' && reply[3] == 0 && reply[4] == 0 &&
        reply[5] == static_cast<BYTE>((length - 6) & 0xFF)) {
        pos = 6;
    }
    if (length - pos < markerSize) return XStringA();
    for (int i = 0; i < markerSize; ++i) {
        if (reply[pos + i] != marker[i]) return XStringA();
    }
    pos += markerSize;
    return XStringA(reinterpret_cast<const char*>(reply + pos), length - pos);
}

}  // namespace

XStringA CHalvoEmul::ParseHubNameReply(const BYTE* reply, int length) {
    static const BYTE marker[3] = {'P', 0x00, '_'};
    return ParseReply(reply, length, marker, 3);
}

XStringA CHalvoEmul::ParseNameReply(const BYTE* reply, int length) {
    static const BYTE marker[1] = {'_'};
    return ParseReply(reply, length, marker, 1);
}
