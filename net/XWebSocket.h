#pragma once
// WebSocket (RFC 6455, version 13): the 101 answer to an upgrade request, one frame
// read from or written as bytes, and the reassembly of fragmented messages.
//
// Reading frames from a connection's buffer:
//
//   for (;;) {
//       XWebSocketFrame frame;
//       int used = XWebSocketFrame::ParseFrame(buf, len, frame);
//       if (used < 0) { close with 1009; break; }   // frame above kMaxPayload
//       if (frame.GetHeaderLength() > 0) ...        // header known: GetHeaderFault,
//                                                   // message.CheckHeader may close now
//       if (used == 0) break;                       // partial frame: keep the bytes, read more
//       consume used bytes;
//       control frame (opcode >= 8): answer it; otherwise message.Add(frame) ...
//   }
//
// ParseFrame never reads past the bytes it is given.

#include <cstdint>

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "net/XHttpHeader.h"
#include "platform/WinTypes.h"

class XWebSocketResponse : public XHttpResponse {
public:
    XWebSocketResponse() = default;
    ~XWebSocketResponse() override;

    // The 101 answer: status line and the configured leading headers, "Upgrade" as
    // the request sent it, "Connection: Upgrade", "Sec-WebSocket-Accept", and, when
    // the request offers subprotocols, "Sec-WebSocket-Protocol" with the first one.
    void MakeHandshake(const XHttpRequest& request);
    // base64(SHA-1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11")).
    static XStringA MakeAcceptKey(const XStringA& key);
};

class XWebSocketFrame {
public:
    // Opcodes (RFC 6455).
    static constexpr int OPCODE_CONTINUATION = 0;
    static constexpr int OPCODE_TEXT = 1;
    static constexpr int OPCODE_BINARY = 2;
    static constexpr int OPCODE_CLOSE = 8;
    static constexpr int OPCODE_PING = 9;
    static constexpr int OPCODE_PONG = 10;

    // Largest payload (of one frame, and of a reassembled message) that is accepted;
    // a longer one is refused and the application closes with this code.
    static constexpr int kMaxPayload = 16 * 1024 * 1024;
    // Longest payload of a control frame.
    static constexpr int kMaxControlPayload = 125;

    // Close codes (RFC 6455 7.4.1).
    static constexpr int CLOSE_GOING_AWAY = 1001;
    static constexpr int CLOSE_PROTOCOL_ERROR = 1002;
    static constexpr int CLOSE_INVALID_PAYLOAD = 1007;
    static constexpr int CLOSE_MESSAGE_TOO_BIG = 1009;

    // ParseFrame results besides a byte count.
    static constexpr int PARSE_INCOMPLETE = 0;
    static constexpr int PARSE_TOO_LARGE = -1;

    XWebSocketFrame();
    virtual ~XWebSocketFrame();
    XWebSocketFrame(const XWebSocketFrame&) = default;
    XWebSocketFrame& operator=(const XWebSocketFrame&) = default;

    // Reads the frame at the start of data into frame. Returns the bytes it occupies;
    // 0 when it has not fully arrived (frame.IsIncomplete(), nothing consumed);
    // PARSE_TOO_LARGE when its payload is above kMaxPayload (frame.IsTooLarge()).
    // Once the header has arrived (GetHeaderLength() above 0) the header fields and
    // the payload length are set, also while the payload is still missing, so that
    // the caller can refuse a frame before its payload comes.
    static int ParseFrame(const unsigned char* data, int available, XWebSocketFrame& frame);
    // Appends the frame's bytes to out; returns out's length afterwards. A masked
    // frame is masked on the way out; the frame keeps its plain payload.
    int BuildFrame(CKQTQueue& out);

    // New frames (the caller deletes them): FIN set, not masked.
    static XWebSocketFrame* CreateFrame(int length, int opcode, const unsigned char* data);
    // The text from the code page (0: the ANSI code page) as UTF-8, opcode 1.
    static XWebSocketFrame* CreateTextFrame(XStringA text, UINT codePage);

    bool IsFin() const { return m_fin; }
    bool IsRsv1() const { return m_rsv1; }
    // RSV1, RSV2 and RSV3 as read (bits 2, 1, 0).
    int GetReservedBits() const { return m_rsvBits; }
    // Bytes of the header (with the mask key) of the last parse; 0 while the header
    // itself has not fully arrived.
    int GetHeaderLength() const { return m_headerLength; }
    // What the header alone shows to be a protocol fault when no extension is agreed
    // (RFC 6455 5.2, 5.5): a reserved bit set, an opcode RFC 6455 does not define, a
    // control frame that is fragmented or longer than kMaxControlPayload. The close
    // code (CLOSE_PROTOCOL_ERROR), or 0 when there is none.
    int GetHeaderFault() const;
    int GetOpcode() const { return m_opcode; }
    bool IsControl() const { return (m_opcode & 0x8) != 0; }
    bool IsMasked() const { return m_masked; }
    int GetPayloadLength() const { return m_payloadLength; }
    const BYTE* GetMaskKey() const { return m_maskKey; }
    bool IsIncomplete() const { return m_incomplete; }
    bool IsTooLarge() const { return m_tooLarge; }
    const CKQTQueue& GetPayload() const { return m_payload; }
    CKQTQueue& GetPayload() { return m_payload; }
    XStringA GetPayloadText() const;  // all payload bytes

    void SetFin(bool fin) { m_fin = fin; }
    void SetOpcode(int opcode) { m_opcode = opcode & 0x0F; }
    // Masks the frame when built (clients do; server frames are never masked).
    void SetMask(const BYTE key[4]);
    void SetPayload(const void* data, int length);

private:
    bool m_fin = false;
    bool m_rsv1 = false;
    int m_rsvBits = 0;
    int m_opcode = 0;
    bool m_masked = false;
    int m_payloadLength = 0;
    BYTE m_maskKey[4] = {0, 0, 0, 0};
    bool m_incomplete = false;
    bool m_tooLarge = false;
    int m_headerLength = 0;
    CKQTQueue m_payload;
};

// Joins the data frames of one message (a text or binary frame, then continuation
// frames up to the one with FIN). Control frames are the caller's and never come here.
class XWebSocketMessage {
public:
    enum Result {
        MESSAGE_PENDING = 0,    // fragment kept, more to come
        MESSAGE_COMPLETE = 1,   // GetOpcode/GetData hold the whole message
        MESSAGE_PROTOCOL_ERROR = 2,  // continuation without a start, or a new start
                                     // inside a message, or a control frame: close 1002
        MESSAGE_TOO_BIG = 3,    // the message passed kMaxPayload: close 1009
        MESSAGE_INVALID_UTF8 = 4,  // a whole text message that is not UTF-8: close 1007
    };

    XWebSocketMessage() = default;
    // Adds one data frame. After COMPLETE, an error, TOO_BIG or INVALID_UTF8 the next
    // Add starts a new message. A text message is checked as a whole when its last
    // fragment comes (a character may be split between two fragments).
    Result Add(const XWebSocketFrame& frame);
    // What the header of the next data frame (payload not yet needed) already
    // decides: PROTOCOL_ERROR or TOO_BIG as Add would give, else PENDING. Changes
    // nothing.
    Result CheckHeader(const XWebSocketFrame& frame) const;
    void Reset();

    bool InMessage() const { return m_inMessage; }
    int GetOpcode() const { return m_opcode; }
    const CKQTQueue& GetData() const { return m_data; }
    XStringA GetText() const;  // all bytes of the message

    // Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above
    // U+10FFFF, no sequence cut short.
    static bool IsValidUtf8(const BYTE* data, int length);

private:
    bool m_inMessage = false;
    bool m_done = false;
    int m_opcode = 0;
    CKQTQueue m_data;
};
