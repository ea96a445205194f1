/*
 * Reassembles HVK packets from incoming chunks and routes each one by device id. Parse appends the
 * chunk to m_buffer, then ParseHVKPacket moves the buffer into a local queue, delivers every
 * complete packet through Walk and DeliverPacket, and puts the unfinished tail back. OnIdle drops
 * one byte of a tail that has had no new input for kStaleTailMs and scans the rest again.
 * Receivers are copied out under m_receiverLock and called after it is released, and m_splitLock
 * with m_splitting stops OnIdle from rescanning during a Parse.
 */
#include "devices/parsers/CHalvoParser.h"

#include <vector>

#include "foundation/Trace.h"

// Every device starts enabled with no alarm receiver.
CHalvoParser::CHalvoParser() {
    m_buffer = new CKQTQueue(64);
    m_deviceCount = kDeviceCount;
    InitDevices();
    for (int i = 0; i < kDeviceCount; ++i) {
        m_alarmReceivers[i] = nullptr;
        m_alarmContexts[i] = nullptr;
        SetUseDevice(i, true);
    }
    m_pnpReceiver = nullptr;
    m_pnpContext = nullptr;
    m_pnpMode = false;
    m_hubQueueing = true;
}

CHalvoParser::~CHalvoParser() {
    delete m_buffer;  // the queue wipes its bytes before it frees them
    m_buffer = nullptr;
}

void CHalvoParser::SetHalvoAlarm(int deviceId, HalvoAlarmReceiverCallback receiver, void* context) {
    if (deviceId < 0 || deviceId >= kDeviceCount) {
        TraceModuleError(m_portId, "CHalvoParser::SetHalvoAlarm", __LINE__, "over deviceId");
        return;
    }
    std::lock_guard<std::mutex> guard(m_receiverLock);
    m_alarmReceivers[deviceId] = receiver;
    m_alarmContexts[deviceId] = context;
}

void CHalvoParser::SetPnPMode(bool enabled, PnPEventCallback receiver, void* context) {
    std::lock_guard<std::mutex> guard(m_receiverLock);
    m_pnpMode = enabled;
    m_pnpReceiver = enabled ? receiver : nullptr;
    m_pnpContext = enabled ? context : nullptr;
}

bool CHalvoParser::GetPnPMode() const {
    std::lock_guard<std::mutex> guard(m_receiverLock);
    return m_pnpMode;
}

// Status bytes 4 and 6 share one event, and unlisted values such as 3 or 5 fall to
// HALVO_STATUS_1204.
int CHalvoParser::HalvoStatusEventOf(int statusByte) {
    switch (statusByte) {
    case 0: return HALVO_STATUS_1200;
    case 1: return HALVO_STATUS_1201;
    case 2: return HALVO_STATUS_1202;
    case 4:
    case 6: return HALVO_STATUS_1203;
    default: return HALVO_STATUS_1204;
    }
}

// Trace of "xKQT", 01, 00, 02, "ab" (9 bytes): 'x' is skipped, the header at 1 gives device 1 and
// length 2, rest 8 covers it, the packet is delivered and 9 is returned. With only "xKQT", 01, 00
// the header is short and 1 is returned.
int CHalvoParser::Walk(const BYTE* buf, int length, int start, bool deliver) {
    int pos = start;
    while (pos < length) {
        const int rest = length - pos;
        if (buf[pos] != 'K') {
            ++pos;
            continue;
        }
        if (rest < 3) {
            // "K" or "KQ" at the very end may begin a packet that the next chunk ends.
            if (rest == 1 || buf[pos + 1] == 'Q') return pos;
            ++pos;
            continue;
        }
        if (buf[pos + 1] != 'Q' || buf[pos + 2] != 'T') {
            ++pos;
            continue;
        }
        if (rest < kHeaderSize) return pos;
        const int deviceId = buf[pos + 3];
        const int payloadLength = (buf[pos + 4] << 8) | buf[pos + 5];
        if (payloadLength > kMaxPayload) {
            if (deliver)
                TraceModuleError(m_portId, "CHalvoParser::ParseHVKPacket", __LINE__,
                                 "Invalid length %d : header skipped", payloadLength);
            ++pos;
            continue;
        }
        // The tail starts at 'K', so the whole header is kept until the payload has arrived.
        if (rest < kHeaderSize + payloadLength) return pos;
        if (deliver) DeliverPacket(deviceId, buf + pos + kHeaderSize, payloadLength);
        pos += kHeaderSize + payloadLength;
    }
    return length;
}

// With deliver off, Walk only locates the tail, and the buffer keeps every byte whatever the
// result.
bool CHalvoParser::IsValidPacket(const unsigned char* data, int length) {
    if (data && length > 0) m_buffer->Add(data, length);
    const int tail = Walk(m_buffer->GetData(), m_buffer->GetLength(), 0, false);
    if (tail < m_buffer->GetLength()) {
        TraceModuleError(m_portId, "CHalvoParser::IsValidPacket", __LINE__, "Invalid length");
        return false;
    }
    return true;
}

void CHalvoParser::ParseHVKPacket() {
    const int length = m_buffer->GetLength();
    if (length <= 0) return;
    // Work on a copy: receivers run during the walk, and the buffer keeps only the tail.
    CKQTQueue work(0);
    m_buffer->MoveTo(work, length);
    // The buffer is emptied, so the tail put back below starts at offset 0.
    m_buffer->Reset(64);
    const int tail = Walk(work.GetData(), work.GetLength(), 0, true);
    // For example, a 20-byte walk whose tail starts at 14 puts back the last 6 bytes.
    if (tail < work.GetLength()) m_buffer->Add(work.GetData() + tail, work.GetLength() - tail);
}

void CHalvoParser::Parse(const unsigned char* data, int length) {
    if (!data || length <= 0) return;
    std::lock_guard<std::recursive_mutex> guard(m_splitLock);
    // Stamping each chunk makes OnIdle's timeout count from the latest input.
    m_lastInput = Now();
    // The lock is recursive, so a receiver on the same thread can call Parse again; only the
    // outermost call clears the flag.
    const bool outer = !m_splitting;
    m_splitting = true;
    IsValidPacket(data, length);
    ParseHVKPacket();
    if (outer) m_splitting = false;
}

void CHalvoParser::OnIdle() {
    CKQTParser::OnIdle();
    std::lock_guard<std::recursive_mutex> guard(m_splitLock);
    if (m_splitting) return;
    // Nothing happens while nothing is held or the last input is under kStaleTailMs (1000 ms) old.
    if (m_buffer->GetLength() == 0 || Now() - m_lastInput < kStaleTailMs) return;
    // The tail has waited too long for its end: give up its first byte and look for
    // packets in what follows. Another wait covers the next false start, if any.
    TraceModuleError(m_portId, "CHalvoParser::OnIdle", __LINE__, "unfinished packet dropped by one byte (%d bytes)",
                     m_buffer->GetLength());
    CKQTQueue dropped(1);
    m_buffer->MoveTo(dropped, 1);
    // The timer restarts, so the next false start gets a full wait as well.
    m_lastInput = Now();
    ParseHVKPacket();
}

void CHalvoParser::DeliverPacket(int deviceId, const BYTE* payload, int length) {
    // Id 255 goes to the PnP receiver and 0 to the control parser; 10 to 19 go to ParseAsbData
    // when GetASB is set, and anything else is queued as device data.
    if (deviceId == 255) {
        TraceModuleInfo(m_portId, "CHalvoParser::ParseHVKPacket", __LINE__, "Fire Pnp Event");
        PnPEventCallback receiver;
        void* context;
        {
            std::lock_guard<std::mutex> guard(m_receiverLock);
            receiver = m_pnpReceiver;
            context = m_pnpContext;
        }
        if (receiver) receiver(payload, length, context);
        return;
    }
    if (deviceId == 0) {
        ParseControlPacket(payload, length);
        return;
    }
    if (deviceId >= 10 && deviceId <= 19 && GetASB(deviceId)) {
        ParseAsbData(payload, length, deviceId);
        return;
    }
    EnqueueData(deviceId, payload, length);
}

void CHalvoParser::ParseControlPacket(const unsigned char* payload, int length) {
    if (!payload || length <= 0) return;
    const BYTE code = payload[0];
    // With 't', payload[1] picks the alarm receiver and payload[2] is mapped to an event, so "t",
    // 03, 02 calls receiver 3 with 0x74, 0 and HalvoStatusEventOf(2). With 'u', receiver 0 gets
    // both bytes as they are.
    if (code == 't' || code == 'u') {
        if (length < 3) return;
        const int target = code == 't' ? payload[1] : 0;
        HalvoAlarmReceiverCallback receiver;
        void* context;
        {
            std::lock_guard<std::mutex> guard(m_receiverLock);
            receiver = m_alarmReceivers[target];
            context = m_alarmContexts[target];
        }
        if (!receiver) return;
        if (code == 't')
            receiver(0x74, 0, HalvoStatusEventOf(payload[2]), context);
        else
            receiver(0x75, payload[1], payload[2], context);
        return;
    }
    // The byte at offset 1 names the device, and the data starts after the byte at offset 2, which
    // is not passed on.
    if (code == 's') {
        if (length < 4) return;
        EnqueueData(payload[1], payload + 3, length - 3);
        return;
    }
    // Payloads with any other code are queued whole as data of device 0.
    EnqueueData(0, payload, length);
}
