#pragma once
// Parser of ports in connect mode 1, where a hub multiplexes several devices onto one
// link in HVK packets: "KQT", device id (0 the hub, 1-254 a device, 255 device list),
// payload length (2 bytes, high first), payload. Packets are reassembled across
// chunks and routed by device id; control packets of the hub become alarm events or
// device data, device-list packets go to the PnP receiver.
//
// Device input is not trusted: every field is read only inside the buffer; the scan for
// "KQT" moves on by one byte after a mismatch (so "KKQT" still finds its packet); a
// header whose length cannot be right (above kMaxPayload) is taken for a false start
// and the scan moves on by one byte, which also bounds the reassembly buffer
// (kMaxBuffer). Complete packets are delivered as soon as they are complete; only the
// unfinished tail (a partial "KQT", header or payload) waits for more bytes. A tail that
// is still unfinished after kStaleTailMs without new input (a corrupt length that
// swallowed what followed) is given up by one byte and the rest scanned again.

#include "devices/parsers/CKQTParser.h"

class CHalvoParser : public CKQTParser {
public:
    static constexpr int kHeaderSize = 6;
    // Largest payload accepted in one packet; a longer claim means a corrupt header.
    static constexpr int kMaxPayload = 16384;
    // Largest unfinished tail kept between chunks.
    static constexpr int kMaxBuffer = kHeaderSize + kMaxPayload;
    static constexpr unsigned long long kStaleTailMs = 1000;

    CHalvoParser();
    ~CHalvoParser() override;
    void Parse(const unsigned char* data, int length) override;
    // Held splitter bytes (base), then the stale-tail resynchronisation.
    void OnIdle() override;

    void SetHalvoAlarm(int deviceId, HalvoAlarmReceiverCallback receiver, void* context);
    // The PnP flag is kept for the registry; enabling stores the receiver and context,
    // disabling clears both.
    void SetPnPMode(bool enabled, PnPEventCallback receiver, void* context);
    bool GetPnPMode() const;

    // Appends the chunk and reports whether the buffer now ends on a packet boundary
    // (false and "Invalid length" while a packet is unfinished).
    bool IsValidPacket(const unsigned char* data, int length);
    // Delivers every complete packet in the buffer and keeps the unfinished tail.
    void ParseHVKPacket();
    void ParseControlPacket(const unsigned char* payload, int length);

    static int HalvoStatusEventOf(int statusByte);

    // Bytes waiting in the reassembly buffer.
    int GetBufferedLength() const { return m_buffer ? m_buffer->GetLength() : 0; }

private:
    // Walks buf for packets from offset start, delivering them when deliver is set;
    // returns the offset of the unfinished tail (length when there is none).
    int Walk(const BYTE* buf, int length, int start, bool deliver);
    void DeliverPacket(int deviceId, const BYTE* payload, int length);

    CKQTQueue* m_buffer = nullptr;
    HalvoAlarmReceiverCallback m_alarmReceivers[kDeviceCount] = {};
    void* m_alarmContexts[kDeviceCount] = {};
    PnPEventCallback m_pnpReceiver = nullptr;
    void* m_pnpContext = nullptr;
    bool m_pnpMode = false;
    unsigned long long m_lastInput = 0;
};
