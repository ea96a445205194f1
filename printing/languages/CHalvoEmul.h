#pragma once
// Framing for the multi-device hub: HVK packets ("KQT", device id, 16-bit big-endian
// payload length, payload) and the parsing of the hub's name replies.
//   device 0   the hub's control channel
//   device 255 the hub's PnP channel
//   10..19     receipt printers behind the hub

#include "foundation/XStringA.h"
#include "printing/languages/CKQTDeviceLanguage.h"

class CHalvoEmul : public CKQTDeviceLanguage {
public:
    static constexpr int kHeaderSize = 6;
    static constexpr BYTE kControlDevice = 0;
    static constexpr BYTE kPnpDevice = 255;

    CHalvoEmul() = default;
    ~CHalvoEmul() override = default;

    // One packet; returns length + 6. A payload longer than 65535 bytes cannot be
    // expressed in the length field: nothing is appended and 0 is returned (as for a
    // negative length or a null payload with a non-zero length).
    int AddPacket(const void* payload, int length, int deviceId);
    // "KQT" 0x00 0x00 0x03 'r' id 0x01: multi-device read on for the device.
    int AddMultiDeviceRead(int deviceId);

    // The name in a hub name reply: an optional leading packet header, then
    // 'P' 0x00 '_' and the name. Anything else (or 6 bytes or fewer) gives "".
    static XStringA ParseHubNameReply(const BYTE* reply, int length);
    // The same with the one-byte header '_'.
    static XStringA ParseNameReply(const BYTE* reply, int length);
};
