#pragma once
// WebSocket (RFC 6455, version 13): the 101 answer to an upgrade request, one frame
// read from or written as bytes, and the reassembly of fragmented messages.
//
// Reading frames from a connection's buffer:
//
//   for (;;) {
//       XWebSocketFrame frame;
//       int used = XWebSocketFrame::ParseFrame(buf, len, frame);
//       if (used == 0) break;                       // partial frame: keep the bytes, read more
//       if (used < 0) { close with 1009; break; }   // frame above kMaxPayload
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
    int m_opcode = 0;
    bool m_masked = false;
    int m_payloadLength = 0;
    BYTE m_maskKey[4] = {0, 0, 0, 0};
    bool m_incomplete = false;
    bool m_tooLarge = false;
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
    };

    XWebSocketMessage() = default;
    // Adds one data frame. After COMPLETE, an error or TOO_BIG the next Add starts a
    // new message.
    Result Add(const XWebSocketFrame& frame);
    void Reset();

    bool InMessage() const { return m_inMessage; }
    int GetOpcode() const { return m_opcode; }
    const CKQTQueue& GetData() const { return m_data; }
    XStringA GetText() const;  // all bytes of the message

private:
    bool m_inMessage = false;
    bool m_done = false;
    int m_opcode = 0;
    CKQTQueue m_data;
};
