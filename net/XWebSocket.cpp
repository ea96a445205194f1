/*
 * Implements the server side of the RFC 6455 upgrade and the byte format of frames.
 * XWebSocketResponse builds the 101 answer from the request's headers. ParseFrame turns the start
 * of a receive buffer into one unmasked frame and reports partial or oversized frames without
 * consuming bytes; BuildFrame writes a frame back out as bytes. XWebSocketMessage takes data
 * frames in arrival order, checks their opcode sequence and running size against kMaxPayload, and
 * checks a text message's UTF-8 once its final fragment has come. CheckHeader applies the same
 * sequence and size rules to a header before its payload arrives.
 */
#include "net/XWebSocket.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "foundation/Codecs.h"
#include "foundation/Trace.h"
#include "foundation/XStringW.h"

namespace {

constexpr char kWebSocketGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Takes exactly GetLength bytes, so bytes after a zero byte are kept.
XStringA QueueBytes(const CKQTQueue& q) {
    return XStringA(reinterpret_cast<const char*>(q.GetData()), q.GetLength());
}

}  // namespace

// ---------------------------------------------------------------- XWebSocketResponse

XWebSocketResponse::~XWebSocketResponse() = default;

void XWebSocketResponse::MakeHandshake(const XHttpRequest& request) {
    SetStatus(101);
    AddHeader("Upgrade", request.GetHeader("Upgrade"));
    // The request may carry a token list ("keep-alive, Upgrade"); the answer names
    // only the upgrade, as RFC 6455 asks.
    AddHeader("Connection", "Upgrade");
    AddHeader("Sec-WebSocket-Accept", MakeAcceptKey(request.GetHeader("Sec-WebSocket-Key")));

    // The answer must name one of the offered subprotocols, never the list: the
    // first one offered is chosen.
    const XStringA offered = request.GetHeader("Sec-WebSocket-Protocol");
    // Example: "chat, superchat" gives "chat"; " , chat" gives an empty first token and no
    // protocol header at all.
    if (!offered.IsEmpty()) {
        const std::string_view list(offered.GetBuffer(), static_cast<std::size_t>(offered.TextLength()));
        std::string_view first = list.substr(0, list.find(','));
        while (!first.empty() && (first.front() == ' ' || first.front() == '\t')) first.remove_prefix(1);
        while (!first.empty() && (first.back() == ' ' || first.back() == '\t')) first.remove_suffix(1);
        if (!first.empty()) AddHeader("Sec-WebSocket-Protocol", XStringA(first.data(), static_cast<int>(first.size())));
    }
}

XStringA XWebSocketResponse::MakeAcceptKey(const XStringA& key) {
    // Only the key's text part is hashed with the GUID. The digest is allocated by Sha1Digest and
    // released here; when hashing yields nothing, the accept value stays empty.
    XStringA text(key.GetBuffer(), key.TextLength());
    text.Append(kWebSocketGuid);
    unsigned char* digest = nullptr;
    const int n = Sha1Digest(&digest, text.GetBuffer(), text.GetLength());
    XStringA accept;
    if (n > 0 && digest != nullptr) Base64Encode(accept, digest, n);
    delete[] digest;
    return accept;
}

// ---------------------------------------------------------------- XWebSocketFrame

XWebSocketFrame::XWebSocketFrame() = default;

XWebSocketFrame::~XWebSocketFrame() {
    // The queue wipes its bytes when it frees them.
    SecureZero(m_maskKey, sizeof m_maskKey);
}

int XWebSocketFrame::ParseFrame(const unsigned char* data, int available, XWebSocketFrame& frame) {
    // Every result field is cleared first, so a frame object reused across calls never keeps the
    // previous frame's payload or flags.
    frame.m_incomplete = false;
    frame.m_tooLarge = false;
    frame.m_payload.Reset(64);
    frame.m_payloadLength = 0;
    frame.m_headerLength = 0;

    const auto incomplete = [&frame]() {
        TraceInfo("XWebSocketFrame::ParseFrame", __LINE__, "payload length is short.");
        frame.m_incomplete = true;
        return PARSE_INCOMPLETE;
    };
    if (data == nullptr || available < 2) return incomplete();

    const bool masked = (data[1] & 0x80) != 0;
    const int code = data[1] & 0x7F;
    // Example: a second byte of 0xFE means masked with code 126, so the header is 2 + 2 + 4 = 8
    // bytes; 0x05 means unmasked with a 5-byte payload and a 2-byte header.
    int header = 2 + (code == 126 ? 2 : code == 127 ? 8 : 0) + (masked ? 4 : 0);
    // Until the whole header is here, GetHeaderLength stays 0 and no header field is set.
    if (available < header) return incomplete();

    frame.m_fin = (data[0] & 0x80) != 0;
    frame.m_rsv1 = (data[0] & 0x40) != 0;
    frame.m_rsvBits = (data[0] >> 4) & 0x07;
    frame.m_opcode = data[0] & 0x0F;
    frame.m_masked = masked;

    std::uint64_t length = static_cast<std::uint64_t>(code);
    // Code 126 reads a 16-bit big-endian length and code 127 a 64-bit one, right after the second
    // byte. The mask key is always the last four header bytes.
    if (code == 126) {
        length = (static_cast<std::uint64_t>(data[2]) << 8) | data[3];
    } else if (code == 127) {
        length = 0;
        for (int i = 2; i < 10; ++i) length = (length << 8) | data[i];
    }
    if (masked) std::memcpy(frame.m_maskKey, data + header - 4, 4);
    frame.m_headerLength = header;

    // Refused at once: waiting for the bytes of a frame we will never take would
    // only hold the connection and its buffer.
    if (length > static_cast<std::uint64_t>(kMaxPayload)) {
        TraceError("XWebSocketFrame::ParseFrame", __LINE__, "payload length is too large.");
        frame.m_tooLarge = true;
        // The reported length is capped at 0x7FFFFFFF so it fits the int field; nothing past the
        // header is read.
        frame.m_payloadLength = length > 0x7FFFFFFFULL ? 0x7FFFFFFF : static_cast<int>(length);
        return PARSE_TOO_LARGE;
    }
    frame.m_payloadLength = static_cast<int>(length);
    // available is at least header here, so the difference is not negative. A payload still
    // missing returns 0 with the header fields already set.
    if (static_cast<std::uint64_t>(available - header) < length) return incomplete();

    const int n = frame.m_payloadLength;
    if (n > 0) {
        frame.m_payload.Reset(n);
        frame.m_payload.Add(data + header, n);
        if (masked) {
            BYTE* p = frame.m_payload.GetData();
            // Unmasked in place with key byte i % 4; for example, payload byte 5 is XORed with key
            // byte 1.
            for (int i = 0; i < n; ++i) p[i] ^= frame.m_maskKey[i % 4];
        }
    }
    // Header plus payload: the bytes the caller removes from its buffer.
    return header + n;
}

int XWebSocketFrame::BuildFrame(CKQTQueue& out) {
    const int n = m_payload.GetLength();
    m_payloadLength = n;
    const BYTE maskBit = m_masked ? 0x80 : 0x00;
    // The largest header is 2 bytes, plus 8 for a 64-bit length and 4 for the mask key.
    BYTE head[14];
    int h = 0;
    // Only FIN and the opcode are written, so the reserved bits always go out as zero.
    head[h++] = static_cast<BYTE>((m_fin ? 0x80 : 0x00) | (m_opcode & 0x0F));
    if (n < 126) {
        head[h++] = static_cast<BYTE>(maskBit | n);
    } else if (n <= 0xFFFF) {
        head[h++] = static_cast<BYTE>(maskBit | 126);
        head[h++] = static_cast<BYTE>(n >> 8);
        head[h++] = static_cast<BYTE>(n);
    } else {
        head[h++] = static_cast<BYTE>(maskBit | 127);
        const std::uint64_t length = static_cast<std::uint64_t>(n);
        for (int shift = 56; shift >= 0; shift -= 8) head[h++] = static_cast<BYTE>(length >> shift);
    }
    if (m_masked) {
        std::memcpy(head + h, m_maskKey, 4);
        h += 4;
    }
    out.Add(head, h);
    if (n > 0) {
        if (m_masked) {
            // Masked on a copy: building the frame twice gives the same bytes.
            CKQTQueue masked(m_payload);
            BYTE* p = masked.GetData();
            for (int i = 0; i < n; ++i) p[i] ^= m_maskKey[i % 4];
            out.Add(p, n);
        } else {
            out.Add(m_payload.GetData(), n);
        }
    }
    // Counts bytes that were already in out too, so it equals the frame's size only when out
    // starts empty.
    return out.GetLength();
}

XWebSocketFrame* XWebSocketFrame::CreateFrame(int length, int opcode, const unsigned char* data) {
    XWebSocketFrame* frame = new XWebSocketFrame();
    frame->m_fin = true;
    frame->m_rsv1 = false;
    frame->m_opcode = opcode & 0x0F;
    frame->m_masked = false;
    // Null data or a non-positive length gives an empty payload with the given opcode.
    if (length > 0 && data != nullptr) frame->SetPayload(data, length);
    frame->m_payloadLength = frame->m_payload.GetLength();
    return frame;
}

XWebSocketFrame* XWebSocketFrame::CreateTextFrame(XStringA text, UINT codePage) {
    const WCHAR* wide = text.ToWide(codePage);
    // Empty text, or a failed conversion to wide characters or to UTF-8, yields an empty text
    // frame rather than null.
    if (wide == nullptr || text.GetWideLength() == 0) return CreateFrame(0, OPCODE_TEXT, nullptr);
    XStringW w(wide, text.GetWideLength());
    const char* utf8 = w.ToMultiByte(CP_UTF8);
    if (utf8 == nullptr) return CreateFrame(0, OPCODE_TEXT, nullptr);
    return CreateFrame(w.GetMultiByteLength(), OPCODE_TEXT, reinterpret_cast<const unsigned char*>(utf8));
}

int XWebSocketFrame::GetHeaderFault() const {
    // Reserved bits are checked before the opcode, so any set bit is a fault even on a data frame.
    if (m_rsvBits != 0) return CLOSE_PROTOCOL_ERROR;
    switch (m_opcode) {
    case OPCODE_CONTINUATION:
    case OPCODE_TEXT:
    case OPCODE_BINARY:
        return 0;
    case OPCODE_CLOSE:
    case OPCODE_PING:
    case OPCODE_PONG:
        // Control frames may come between the fragments of a message, so they are
        // never fragmented themselves, and they stay short.
        return m_fin && m_payloadLength <= kMaxControlPayload ? 0 : CLOSE_PROTOCOL_ERROR;
    default:
        // Opcodes 3 to 7 and 11 to 15.
        return CLOSE_PROTOCOL_ERROR;
    }
}

XStringA XWebSocketFrame::GetPayloadText() const { return QueueBytes(m_payload); }

void XWebSocketFrame::SetMask(const BYTE key[4]) {
    m_masked = true;
    std::memcpy(m_maskKey, key, 4);
}

void XWebSocketFrame::SetPayload(const void* data, int length) {
    // A non-positive length leaves an empty payload with room for 64 bytes.
    m_payload.Reset(length > 0 ? length : 64);
    if (length > 0 && data != nullptr) m_payload.Add(data, length);
    m_payloadLength = m_payload.GetLength();
}

// ---------------------------------------------------------------- XWebSocketMessage

void XWebSocketMessage::Reset() {
    m_inMessage = false;
    m_done = false;
    m_opcode = 0;
    m_data.Reset(64);
}

XWebSocketMessage::Result XWebSocketMessage::CheckHeader(const XWebSocketFrame& frame) const {
    const int opcode = frame.GetOpcode();
    const bool start = opcode == XWebSocketFrame::OPCODE_TEXT || opcode == XWebSocketFrame::OPCODE_BINARY;
    const bool continuation = opcode == XWebSocketFrame::OPCODE_CONTINUATION;
    // A completed message counts as ended, matching Add, which resets a done message before it
    // looks at the frame.
    const bool inMessage = m_inMessage && !m_done;
    if ((!start && !continuation) || (start && inMessage) || (continuation && !inMessage))
        return MESSAGE_PROTOCOL_ERROR;
    // A new message starts empty; a fragment adds to what the message holds.
    const int held = continuation ? m_data.GetLength() : 0;
    // Written as a subtraction so that held plus the new length never overflows int. Example:
    // holding kMaxPayload - 10 bytes, an 11-byte fragment is TOO_BIG and a 10-byte one passes.
    if (frame.GetPayloadLength() > XWebSocketFrame::kMaxPayload - held) return MESSAGE_TOO_BIG;
    return MESSAGE_PENDING;
}

XWebSocketMessage::Result XWebSocketMessage::Add(const XWebSocketFrame& frame) {
    if (m_done) Reset();
    const int opcode = frame.GetOpcode();
    const bool start = opcode == XWebSocketFrame::OPCODE_TEXT || opcode == XWebSocketFrame::OPCODE_BINARY;
    const bool continuation = opcode == XWebSocketFrame::OPCODE_CONTINUATION;
    // On a sequence fault the partial message is thrown away.
    if ((!start && !continuation) || (start && m_inMessage) || (continuation && !m_inMessage)) {
        Reset();
        return MESSAGE_PROTOCOL_ERROR;
    }
    if (start) {
        m_inMessage = true;
        m_opcode = opcode;
    }
    const CKQTQueue& payload = frame.GetPayload();
    const int n = payload.GetLength();
    // The same overflow-free bound as CheckHeader; passing it drops the partial message.
    if (n > XWebSocketFrame::kMaxPayload - m_data.GetLength()) {
        Reset();
        return MESSAGE_TOO_BIG;
    }
    if (n > 0 && m_data.GetCapacity() - m_data.GetLength() < n) {
        // Room for twice what is held (within the bound), so that a message of many
        // small fragments is not copied again for every one of them.
        const int wanted = std::min(XWebSocketFrame::kMaxPayload, std::max(m_data.GetLength() + n, 2 * m_data.GetLength()));
        m_data.Grow(wanted - m_data.GetLength());
    }
    m_data.Add(payload.GetData(), n);
    // A non-final fragment leaves m_inMessage set, so the next data frame must be a continuation.
    if (!frame.IsFin()) return MESSAGE_PENDING;
    m_inMessage = false;
    m_done = true;
    // Binary messages are not checked. An invalid text message is dropped, and its bytes are gone.
    if (m_opcode == XWebSocketFrame::OPCODE_TEXT && !IsValidUtf8(m_data.GetData(), m_data.GetLength())) {
        Reset();
        return MESSAGE_INVALID_UTF8;
    }
    return MESSAGE_COMPLETE;
}

bool XWebSocketMessage::IsValidUtf8(const BYTE* data, int length) {
    // Empty input is valid, even with a null pointer.
    if (length <= 0) return true;
    if (data == nullptr) return false;
    int i = 0;
    while (i < length) {
        const BYTE b = data[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int more;
        // Example: E0 80 80 fails because after E0 the second byte must be at least A0, and ED A0
        // 80 fails because after ED it must be at most 9F.
        BYTE low = 0x80, high = 0xBF;  // the range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            if (b == 0xE0) low = 0xA0;        // overlong
            else if (b == 0xED) high = 0x9F;  // UTF-16 surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            if (b == 0xF0) low = 0x90;        // overlong
            else if (b == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;  // a continuation byte first, C0, C1 or F5-FF
        }
        // Fails when fewer than more bytes follow the lead byte. For example, E2 82 at the very
        // end has length - i = 2, which is not above more = 2, so it is cut short.
        if (length - i <= more) return false;
        if (data[i + 1] < low || data[i + 1] > high) return false;
        // Bytes after the second only need to be continuation bytes, 80 to BF.
        for (int k = 2; k <= more; ++k)
            if (data[i + k] < 0x80 || data[i + k] > 0xBF) return false;
        i += more + 1;
    }
    return true;
}

XStringA XWebSocketMessage::GetText() const { return QueueBytes(m_data); }
