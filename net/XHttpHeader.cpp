/*
 * Parses and composes HTTP/1.x messages for both sides of a connection. XHttpHeader holds what a
 * parsed header block yields: the first line, a name-to-value map, the content length, the
 * WebSocket key or accept value and an attachment file name. It also builds outgoing messages from
 * a request or status line, accumulated header lines and a body. XHttpRequest collects request
 * bytes over successive Append calls, looks for the header end within kMaxHeaderBlock, validates
 * the header, then waits for the Content-Length body, recording a refusal reason when it stops.
 * XHttpResponse parses a whole received queue in one call, keeping an attachment's trailing bytes
 * apart from an ordinary body. It composes replies using the shared ServerName and AllowAllOrigins
 * settings.
 */
#include "net/XHttpHeader.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "foundation/Trace.h"

// Process-wide settings read by every SetStatus call, so they must be set before replies are
// built.
XStringA XHttpResponse::ServerName;
bool XHttpResponse::AllowAllOrigins = false;

namespace {

// Spans all GetLength bytes, so an embedded NUL stays inside the view, which the NUL check in
// ParseRequestLine depends on.
std::string_view View(const XStringA& s) {
    return std::string_view(s.GetBuffer(), static_cast<std::size_t>(s.GetLength()));
}

XStringA FromView(std::string_view v) { return XStringA(v.data(), static_cast<int>(v.size())); }

// ASCII only: bytes outside A–Z pass unchanged, so EqualsNoCase ignores case only for ASCII
// letters.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Strips the six IsSpace bytes from both ends; a view holding only such bytes becomes empty.
std::string_view TrimView(std::string_view v) {
    while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
    while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
    return v;
}

// Yields -1 for a non-hex byte so DecodeUrl can keep a malformed escape as a literal "%".
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An optional "-" followed only by digits, saturated to the int range; anything
// else (also "" and "-") is 0.
int ParseDecimal(std::string_view v) {
    bool negative = false;
    if (!v.empty() && v.front() == '-') {
        negative = true;
        v.remove_prefix(1);
    }
    if (v.empty()) return 0;
    // Once value exceeds INT_MAX it stops growing, so at most one multiplication past INT_MAX
    // happens and the long long cannot overflow, while later digits are still checked. For
    // example, "99999999999" returns INT_MAX, "-5" returns -5 and "5x" returns 0.
    long long value = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return 0;
        if (value <= INT_MAX) value = value * 10 + (c - '0');
    }
    if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
    return negative ? static_cast<int>(-value) : static_cast<int>(value);
}

// Bytes that have no place in a first line: controls (the line end is not part of
// the line) and DEL.
bool HasControlBytes(std::string_view v) {
    for (char ch : v) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

// Every byte listed in separators ends a piece, and empty pieces are dropped. For example,
// "a\r\n\r\nb" split on "\r\n" gives {"a", "b"}. The loop runs through i == size so the last piece
// is flushed.
std::vector<std::string_view> SplitDropEmpty(std::string_view v, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= v.size(); ++i) {
        if (i == v.size() || separators.find(v[i]) != std::string_view::npos) {
            if (i > start) pieces.push_back(v.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

constexpr std::string_view kHeaderEnd = "\r\n\r\n";

XStringA Excerpt(std::string_view v) { return HttpLogExcerpt(v.data(), static_cast<int>(v.size())); }

}  // namespace

// Turns controls and DEL into '.' so an excerpt stays on one trace line. Longer input is cut to
// kHttpLogExcerptMax bytes and followed by "...(n bytes)", with n the full length.
XStringA HttpLogExcerpt(const char* p, int n) {
    if (!p || n <= 0) return XStringA();
    const int shown = n < kHttpLogExcerptMax ? n : kHttpLogExcerptMax;
    XStringA text;
    for (int i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        text.Append(c < 0x20 || c == 0x7F ? '.' : static_cast<char>(c));
    }
    if (shown < n) text.AppendFormat("...(%d bytes)", n);
    return text;
}

// Splits the value on commas, trims each element and compares it ignoring ASCII case. For example,
// "keep-alive, Upgrade" matches "upgrade" on its second element. substr(0, npos) makes the last
// element the whole remainder, and the loop ends after checking it.
bool HttpHeaderHasToken(const XStringA& value, const char* token) {
    const std::string_view wanted(token);
    std::string_view rest(value.GetBuffer(), static_cast<std::size_t>(value.TextLength()));
    for (;;) {
        const std::size_t comma = rest.find(',');
        if (EqualsNoCase(TrimView(rest.substr(0, comma)), wanted)) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

namespace {

// The "Upgrade: websocket" and "Connection: ... Upgrade ..." pair that both sides of
// a handshake carry; where names the caller in the trace of a mismatch.
bool UpgradesToWebSocket(const XHttpHeader& message, const char* where) {
    // Both headers must pass; the first mismatch is traced with an excerpt of the offending value.
    const XStringA upgrade = message.GetHeader("Upgrade");
    if (!EqualsNoCase(View(upgrade), "websocket")) {
        TraceError(where, __LINE__, "Invalid request<Upgrade:%@>", HttpLogExcerpt(upgrade));
        return false;
    }
    // A token list, as browsers send it ("keep-alive, Upgrade").
    const XStringA connection = message.GetHeader("Connection");
    if (!HttpHeaderHasToken(connection, "Upgrade")) {
        TraceError(where, __LINE__, "Invalid request<Connection:%@>", HttpLogExcerpt(connection));
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- XHttpHeader

XHttpHeader::XHttpHeader() : m_separator("\r\n") { Clear(); }

XHttpHeader::~XHttpHeader() = default;

// Run at the start of each ParseHeader, after the end check, so parse results and composed lines
// from an earlier message do not leak into the next.
void XHttpHeader::Clear() {
    m_parseState = STATE_NONE;
    m_kind = KIND_NONE;
    m_method.Empty();
    m_path.Empty();
    m_query.Empty();
    m_version.Empty();
    m_fileName.Empty();
    m_contentDisposition.Empty();
    m_keySeen = false;
    m_acceptSeen = false;
    m_wsKey.Empty();
    m_wsAccept.Empty();
    m_contentLength = 0;
    m_headers.clear();
    m_headerLines.Empty();
    m_body.Empty();
}

// Looks the name up as given, over its TextLength bytes; stored keys are the trimmed names as
// received, and a repeated name keeps only its last value.
XStringA XHttpHeader::GetHeader(const XStringA& name) const {
    const auto it = m_headers.find(std::string(name.GetBuffer(), static_cast<std::size_t>(name.TextLength())));
    return it == m_headers.end() ? XStringA() : it->second;
}

// Returns the code together with its reason phrase, ready for SetStatusLine; a code not listed
// gives an empty text.
XStringA XHttpHeader::GetStatusText(int code) {
    switch (code) {
        case 101: return "101 Switching Protocols";
        case 200: return "200 OK";
        case 201: return "201 Created";
        case 202: return "202 Accepted";
        case 203: return "203 Partial";
        case 204: return "204 No Content";
        case 205: return "205 Reset Content";
        case 206: return "206 Partial Content";
        case 301: return "301 Moved Permanently";
        case 302: return "302 Redirection";
        case 304: return "304 Not Modified";
        case 400: return "400 Bad Request";
        case 401: return "401 Unauthorized";
        case 403: return "403 Forbidden";
        case 404: return "404 Not Found";
        case 405: return "405 Bad Method";
        case 500: return "500 Internal Server Error";
        case 501: return "501 Not Implemented";
        case 502: return "502 Bad Gateway";
        case 503: return "503 Service Unavailable";
        case 504: return "504 Gateway Timeout";
        case 505: return "505 Version Not Supported";
        default: return XStringA();
    }
}

// The block must end in CRLFCRLF, which also guarantees the first line's CRLF is found. A failure
// after Clear leaves whatever was parsed up to that point, and any line without a colon refuses
// the whole block.
bool XHttpHeader::ParseHeader(const XStringA& block) {
    const std::string_view text = View(block);
    if (text.size() < kHeaderEnd.size() || text.substr(text.size() - kHeaderEnd.size()) != kHeaderEnd) {
        TraceError("XHttpHeader::ParseHeader", __LINE__, "Invalid end of Http header");
        return false;
    }
    Clear();

    const std::size_t firstEnd = text.find("\r\n");  // found: the block ends in one
    const std::string_view rawFirst = text.substr(0, firstEnd);
    // Control bytes are checked before trimming, so a tab or stray CR inside the first line
    // refuses it and trimming can then only remove spaces.
    if (HasControlBytes(rawFirst) || !ParseFirstLine(FromView(TrimView(rawFirst)))) {
        TraceError("XHttpHeader::ParseHeader", __LINE__, "Invalid first line of Http header");
        return false;
    }

    // Splitting on CR or LF bytes drops empty pieces, so bare LF breaks also separate lines and
    // the closing empty line is skipped.
    for (std::string_view line : SplitDropEmpty(text.substr(firstEnd + 2), "\r\n")) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            TraceError("XHttpHeader::ParseHeader", __LINE__, "Invalid line<%@>", Excerpt(line));
            return false;
        }
        const std::string_view name = TrimView(line.substr(0, colon));
        const std::string_view value = TrimView(line.substr(colon + 1));
        const XStringA valueText = FromView(value);
        m_headers[std::string(name)] = valueText;

        if (EqualsNoCase(name, "Content-Length")) {
            // A non-numeric value gives 0 and a negative one gives a negative length; ParseBody
            // and Advance treat both as no body.
            m_contentLength = ParseDecimal(value);
            if (TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_INFO))
                TraceInfo("XHttpHeader::ParseHeader", __LINE__, "%@", Excerpt(line));
        } else if (EqualsNoCase(name, "Sec-WebSocket-Key")) {
            m_keySeen = true;
            m_wsKey = valueText;
        } else if (EqualsNoCase(name, "Sec-WebSocket-Accept")) {
            m_acceptSeen = true;
            m_wsAccept = valueText;
        } else if (EqualsNoCase(name, "Content-Disposition")) {
            m_contentDisposition = valueText;
            m_fileName.Empty();
            // The prefix match is case-sensitive and exact. The file name is everything after
            // "filename=" to the end of the value, so `attachment; filename="a.txt"` stores
            // `"a.txt"` with its quotes.
            if (value.substr(0, 11) == "attachment;") {
                const std::size_t at = value.find("filename=");
                // Without "filename=" there is no file to name: no attachment.
                if (at != std::string_view::npos) m_fileName = FromView(value.substr(at + 9));
            }
        }
    }
    return true;
}

bool XHttpHeader::ParseFirstLine(const XStringA& line) {
    // A prefix match: HEAD and TRACE lines go to ParseRequestLine, which accepts only GET, POST,
    // PUT and DELETE. Any line without one of these prefixes is taken as a status line.
    static const char* const kRequestWords[] = {"GET", "HEAD", "POST", "PUT", "DELETE", "TRACE"};
    const std::string_view text = View(line);
    for (const char* word : kRequestWords)
        if (text.substr(0, std::strlen(word)) == word) return ParseRequestLine(line);
    return ParseStatusLine(line);
}

bool XHttpHeader::ParseRequestLine(const XStringA& line) {
    const std::vector<std::string_view> tokens = SplitDropEmpty(View(line), " ");
    // Method and target are required. m_version is set only when there are exactly three tokens,
    // so "GET / HTTP/1.1 x" parses with an empty version.
    if (tokens.size() < 2) return false;
    const std::string_view method = tokens[0];
    if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE") {
        TraceError("XHttpHeader::ParseRequestLine", __LINE__, "Invalid METHOD:%@", Excerpt(method));
        return false;
    }
    m_method = FromView(method);

    const std::string_view target = tokens[1];
    std::string_view path = target;
    m_query.Empty();
    if (target.find('?') != std::string_view::npos) {
        // For example, "/a?x=1" gives path "/a" and query "x=1"; the query is stored undecoded.
        const std::vector<std::string_view> pieces = SplitDropEmpty(target, "?");
        path = pieces.empty() ? std::string_view() : pieces[0];
        if (pieces.size() > 1) m_query = FromView(pieces[1]);
    }
    m_path = DecodeUrl(FromView(path));
    // The check runs on the decoded path over all its bytes: an escaped NUL would end
    // the path early for every text operation after this one.
    const std::string_view decoded = View(m_path);
    if (decoded.find("..") != std::string_view::npos || decoded.find('\0') != std::string_view::npos)
        return false;

    if (tokens.size() == 3) m_version = FromView(tokens[2]);
    m_kind = KIND_REQUEST;
    return true;
}

// The version is the text before the first space, and m_statusText is everything after it, code
// and reason together. This returns true whenever a space exists; a missing or non-numeric code
// becomes -1, so "HTTP/1.1 404 Not Found" gives 404 and "HTTP/1.1 OK" gives -1.
bool XHttpHeader::ParseStatusLine(const XStringA& line) {
    const std::string_view text = View(line);
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return false;
    m_version = FromView(text.substr(0, blank));
    const std::string_view status = text.substr(blank + 1);
    m_statusText = FromView(status);

    const std::string_view code = status.substr(0, status.find(' '));
    long long value = code.empty() ? -1 : 0;
    for (char c : code) {
        // Checking the bound before multiplying keeps a long digit string from overflowing the
        // long long.
        if (c < '0' || c > '9' || value > 0xFFFFFFFFLL) {
            value = -1;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (value > 0xFFFFFFFFLL) value = -1;
    m_statusCode = static_cast<int>(static_cast<unsigned>(value));
    m_kind = KIND_RESPONSE;
    return true;
}

// Returns the input untouched when it has no "%". Decoding can produce any byte, including NUL and
// ".", which is why ParseRequestLine checks the decoded result.
XStringA XHttpHeader::DecodeUrl(const XStringA& path) {
    const std::string_view text = View(path);
    if (text.find('%') == std::string_view::npos) return path;
    XStringA decoded;
    decoded.Init(static_cast<int>(text.size()));
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '%') {
            decoded.Append(c);
            ++i;
            continue;
        }
        // For example, "%%41" appends "%", then reads "%41" as an escape, giving "%A".
        if (i + 1 < text.size() && text[i + 1] == '%') {
            decoded.Append('%');
            ++i;  // the second "%" is read again as the start of an escape
            continue;
        }
        const int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
        // A malformed or truncated escape such as "%zz" or a final "%4" is copied through as-is,
        // one byte at a time.
        if (high < 0 || low < 0) {
            decoded.Append('%');
            ++i;
            continue;
        }
        decoded.Append(static_cast<char>(high * 16 + low));
        i += 3;
    }
    return decoded;
}

// Copies exactly m_contentLength bytes and ignores any excess; when too few have arrived it
// returns false and leaves m_body unchanged.
bool XHttpHeader::ParseBody(const XStringA& rest) {
    if (m_contentLength <= 0) return true;
    if (rest.GetLength() < m_contentLength) return false;
    m_body = rest.Left(m_contentLength);
    return true;
}

// For example, (404, "HTTP/1.1") gives "HTTP/1.1 404 Not Found".
void XHttpHeader::SetStatusLine(int code, const XStringA& version) {
    m_statusLine = version;
    m_statusLine.Append(' ');
    m_statusLine.Append(GetStatusText(code));
    m_kind = KIND_RESPONSE;
}

void XHttpHeader::SetRequestLine(const XStringA& method, const XStringA& path, const XStringA& version) {
    m_requestLine.Format("%@ %@ %@", method, path, version);
    m_kind = KIND_REQUEST;
}

// Only the bytes up to TextLength are kept.
void XHttpHeader::SetRequestLine(const XStringA& line) {
    m_requestLine = XStringA(line.GetBuffer(), line.TextLength());
    m_kind = KIND_REQUEST;
}

void XHttpHeader::AddHeader(const XStringA& name, const XStringA& value) {
    AppendHeader(name.GetBuffer(), name.TextLength(), value.GetBuffer(), value.TextLength());
}

void XHttpHeader::AddHeader(const char* name, const char* value) {
    AppendHeader(name ? name : "", name ? static_cast<int>(std::strlen(name)) : 0, value ? value : "",
                 value ? static_cast<int>(std::strlen(value)) : 0);
}

void XHttpHeader::AppendHeader(const char* name, int nameLength, const char* value, int valueLength) {
    // A message's few header lines fit one block, taken with the first of them
    // instead of growing line by line.
    constexpr int kHeaderLinesBlock = 256;
    if (m_headerLines.GetLength() == 0) m_headerLines.Grow(kHeaderLinesBlock);
    m_headerLines.AppendBytes(name, nameLength);
    m_headerLines.AppendBytes(": ", 2);
    m_headerLines.AppendBytes(value, valueLength);
    m_headerLines.Append(m_separator);
}

// For lines already formatted as "Name: value", as SetRedirect and SetUnauthorized build them.
void XHttpHeader::AddHeaderLine(XStringA line) {
    m_headerLines.Append(line);
    m_headerLines.Append(m_separator);
}

XStringA XHttpHeader::FormatHttpDate(time_t utc) {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm{};
    // gmtime_r is POSIX; the range checks guard the day and month table indexes, and a failure
    // yields an empty date.
    if (gmtime_r(&utc, &tm) == nullptr || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11)
        return XStringA();
    char text[128];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return XStringA(text);
}

void XHttpHeader::AddDateHeader()
{
    // Every reply carries the date, which changes once a second: formatted once per
    // second and thread.
    thread_local time_t formattedAt = -1;
    thread_local XStringA formatted;
    const time_t now = std::time(nullptr);
    if (now != formattedAt) {
        formatted = FormatHttpDate(now);
        formattedAt = now;
    }
    AddHeader("Date", formatted);
}

void XHttpHeader::AppendBody(XStringA text) { m_body.Append(text); }

XStringA XHttpHeader::Compose() {
    XStringA out;
    // The whole message in one block.
    out.Grow(m_requestLine.GetLength() + m_statusLine.GetLength() + 2 * m_separator.GetLength() +
             m_headerLines.GetLength() + m_body.GetLength() + m_separator.GetLength());
    // With KIND_NONE only the body is emitted. Otherwise the layout is the first line, CRLF, the
    // header lines each ending in the separator, then the blank-line separator.
    if (m_kind == KIND_REQUEST || m_kind == KIND_RESPONSE) {
        out.Append(m_kind == KIND_REQUEST ? m_requestLine : m_statusLine);
        out.Append(m_separator);
        out.Append(m_headerLines);
        out.Append(m_separator);
    }
    if (!m_body.IsEmpty()) {
        out.Append(m_body);  // text: up to the first NUL
        out.Append(m_separator);
    }
    return out;
}

// ---------------------------------------------------------------- XHttpRequest

XHttpRequest::XHttpRequest() = default;

XHttpRequest::~XHttpRequest() = default;

// One-shot form of Append. A false result means either incomplete or refused; m_parseState and
// m_refusal tell the two apart.
bool XHttpRequest::ParseRequest(const XStringA& received) {
    Reset();
    return Append(received.GetBuffer(), received.GetLength());
}

// Swapping with an empty string releases the buffer's capacity, which clear() would keep.
void XHttpRequest::Reset() {
    Clear();
    PlainOnTlsPort = 0;
    m_refusal = REFUSED_NONE;
    std::string().swap(m_received);
    m_scanned = 0;
    m_blockLength = 0;
    m_receivedTotal = 0;
}

// m_receivedTotal counts every byte offered, even after completion or refusal. STATE_HEADER
// persists after Advance only on refusal, because an accepted header moves straight on to
// STATE_BODY.
bool XHttpRequest::Append(const char* data, int length) {
    if (!data || length < 0) length = 0;
    m_receivedTotal += length;
    if (m_parseState == STATE_COMPLETE) return true;
    if (m_parseState == STATE_HEADER) return false;  // refused: nothing more is kept
    if (length > 0) m_received.append(data, static_cast<std::size_t>(length));
    return Advance();
}

bool XHttpRequest::Advance() {
    if (m_blockLength == 0) {
        // The end of the header block is looked for only where a block within the
        // bound can end, and only in bytes not looked at before (three bytes back, for
        // an end split between two batches).
        const std::string_view text(m_received);
        // The search stops at kMaxHeaderBlock bytes, so a block whose terminator ends past the
        // bound is never found and is refused as too large.
        const std::size_t limit = text.size() < static_cast<std::size_t>(kMaxHeaderBlock)
                                      ? text.size()
                                      : static_cast<std::size_t>(kMaxHeaderBlock);
        // Rescanning three bytes back catches a terminator split across batches. For example,
        // after 100 bytes ending in "\r\n\r", the next search starts at 97.
        const std::size_t from = m_scanned > kHeaderEnd.size() - 1 ? m_scanned - (kHeaderEnd.size() - 1) : 0;
        const std::size_t found = limit > from ? text.substr(from, limit - from).find(kHeaderEnd) : std::string_view::npos;
        if (found == std::string_view::npos) {
            m_scanned = limit;
            // Below the bound, more data may still complete the header. At or above it, the
            // request is refused and the buffer released.
            if (text.size() < static_cast<std::size_t>(kMaxHeaderBlock)) return false;
            m_parseState = STATE_HEADER;
            m_refusal = REFUSED_HEADER_TOO_LARGE;
            TraceError("XHttpRequest::ParseRequest", __LINE__, "Http header too large(%d)",
                       static_cast<int>(text.size() > INT_MAX ? INT_MAX : text.size()));
            std::string().swap(m_received);
            return false;
        }
        // found is relative to from. For example, with from 97 and found 1, the terminator starts
        // at 98 and the block is 102 bytes long.
        m_blockLength = from + found + kHeaderEnd.size();
        m_scanned = m_blockLength;

        const bool valid = ParseHeader(FromView(text.substr(0, m_blockLength))) && ValidWSRequest();
        m_parseState = STATE_HEADER;
        if (!valid) {
            m_refusal = REFUSED_INVALID;
            // On refusal only the header block is kept, so GetHeaderBlock still returns it while
            // any body bytes are dropped.
            m_received.resize(m_blockLength);
            return false;
        }
        // Checked as soon as the header is parsed, so an oversized body is refused before any of
        // it is buffered.
        if (m_contentLength > kMaxRequestBody) {
            m_refusal = REFUSED_BODY_TOO_LARGE;
            TraceError("XHttpRequest::ParseRequest", __LINE__, "Request body too large(%d)", m_contentLength);
            m_received.resize(m_blockLength);
            return false;
        }
        m_parseState = STATE_BODY;
    }

    // Until the body is all there nothing is copied; then it is copied once, and the
    // received bytes are let go.
    const std::size_t rest = m_received.size() - m_blockLength;
    const std::size_t wanted = m_contentLength > 0 ? static_cast<std::size_t>(m_contentLength) : 0;
    if (rest < wanted) return false;
    if (wanted > 0) m_body = XStringA(m_received.data() + m_blockLength, static_cast<int>(wanted));
    // Bytes beyond Content-Length, such as a following request, are discarded here, along with the
    // body copy's source.
    m_received.resize(m_blockLength);
    m_received.shrink_to_fit();
    m_parseState = STATE_COMPLETE;
    return true;
}

// Empty until a header end has been found; after a too-large refusal m_blockLength stays 0.
XStringA XHttpRequest::GetHeaderBlock() const {
    if (m_blockLength == 0 || m_received.size() < m_blockLength) return XStringA();
    return XStringA(m_received.data(), static_cast<int>(m_blockLength));
}

// Only after an accepted header; header names and the "100-continue" value are both compared
// ignoring ASCII case.
bool XHttpRequest::ExpectsContinue() const {
    if (m_parseState != STATE_BODY && m_parseState != STATE_COMPLETE) return false;
    for (const auto& [name, value] : m_headers)
        if (EqualsNoCase(name, "Expect") && EqualsNoCase(View(value), "100-continue")) return true;
    return false;
}

// Requests without Sec-WebSocket-Key pass as plain HTTP. With one, the request must be a GET
// carrying the Upgrade/Connection pair, a non-empty key and version "13".
bool XHttpRequest::ValidWSRequest() {
    if (m_headers.find("Sec-WebSocket-Key") == m_headers.end()) return true;
    if (m_method != "GET") return false;
    if (!UpgradesToWebSocket(*this, "XHttpRequest::ValidWSRequest")) return false;
    if (GetHeader("Sec-WebSocket-Key").IsEmpty()) return false;
    const XStringA version = GetHeader("Sec-WebSocket-Version");
    if (EqualsNoCase(View(version), "13")) return true;
    TraceError("XHttpRequest::ValidWSRequest", __LINE__, "Invalid request<Sec-WebSocket-Version:%@>",
               HttpLogExcerpt(version));
    return false;
}

// ---------------------------------------------------------------- XHttpResponse

XHttpResponse::XHttpResponse() = default;

XHttpResponse::~XHttpResponse() = default;

// Header lines accumulate, so each call appends its Origin, Server and Date lines again; call it
// once, before adding other headers.
void XHttpResponse::SetStatus(int code) {
    SetStatusLine(code, "HTTP/1.1");
    if (AllowAllOrigins) AddHeader("Access-Control-Allow-Origin", "*");
    if (!ServerName.IsEmpty()) AddHeader("Server", ServerName);
    AddDateHeader();
}

void XHttpResponse::SetRedirect(XStringA url) {
    SetStatus(301);
    XStringA line;
    line.Format("Location: %@", url);
    AddHeaderLine(line);
}

void XHttpResponse::SetUnauthorized(XStringA realm) {
    SetStatus(401);
    XStringA line;
    line.Format("WWW-Authenticate: Basic realm=\"%@\"", realm);
    AddHeaderLine(line);
}

// Responses without Sec-WebSocket-Accept pass; when present, its value is checked only for being
// non-empty.
bool XHttpResponse::ValidWSResponse() {
    if (m_headers.find("Sec-WebSocket-Accept") == m_headers.end()) return true;
    if (!UpgradesToWebSocket(*this, "XHttpResponse::ValidWSResponse")) return false;
    return !GetHeader("Sec-WebSocket-Accept").IsEmpty();
}

// Reparses the whole queue on every call, so a split answer is handled by calling again with all
// bytes. A false result with STATE_NONE or STATE_BODY means wait for more, while STATE_HEADER
// means refused.
bool XHttpResponse::ParseResponse(const CKQTQueue& received) {
    Clear();
    m_attachmentData.Empty();
    const std::string_view text(reinterpret_cast<const char*>(received.GetData()),
                                static_cast<std::size_t>(received.GetLength()));
    const std::size_t end = text.substr(0, XHttpRequest::kMaxHeaderBlock).find(kHeaderEnd);
    if (end == std::string_view::npos) {
        if (text.size() >= static_cast<std::size_t>(XHttpRequest::kMaxHeaderBlock)) {
            m_parseState = STATE_HEADER;
            TraceError("XHttpResponse::ParseResponse", __LINE__, "Http header too large(%d)", received.GetLength());
        }
        return false;
    }
    const std::size_t blockLength = end + kHeaderEnd.size();

    const bool valid = ParseHeader(FromView(text.substr(0, blockLength))) && ValidWSResponse();
    m_parseState = STATE_HEADER;
    if (!valid) return false;

    // An attachment completes at the header. Everything after the header, regardless of
    // Content-Length, is kept in m_attachmentData as the file's first bytes.
    if (!m_fileName.IsEmpty()) {
        m_parseState = STATE_ATTACHMENT;
        m_attachmentData = FromView(text.substr(blockLength));
        return true;
    }
    m_parseState = STATE_BODY;
    const std::string_view rest = text.substr(blockLength);
    // Waits until m_contentLength bytes follow the header; ParseBody then takes exactly that many
    // and ignores the rest.
    if (m_contentLength > 0 && rest.size() < static_cast<std::size_t>(m_contentLength)) return false;
    if (!ParseBody(FromView(rest.substr(0, m_contentLength > 0 ? static_cast<std::size_t>(m_contentLength) : 0))))
        return false;
    m_parseState = STATE_COMPLETE;
    return true;
}
