#pragma once
// One HTTP/1.1 message being parsed from received text or composed for sending.
//
//   XHttpHeader    fields, header block parse, composition
//   XHttpRequest   the incremental parse the server runs on every received batch
//   XHttpResponse  a reply's status line with the process-wide "Server" and
//                  "Access-Control-Allow-Origin" settings, and the parse of a
//                  received response for the HTTP client
//
// Header names are stored exactly as received (the map is case-sensitive); the
// fields the parse interprets (Content-Length, Sec-WebSocket-Key, ...) are matched
// ignoring case. Composed headers are kept as ready lines and never enter the map.
// Nothing here adds "Content-Length" to composed messages.
//
// Bounds on what a peer can make us hold (XHttpRequest::ParseRequest and the
// batch-by-batch XHttpRequest::Append alike):
//   - a header block (request line through the blank line) of more than
//     kMaxHeaderBlock bytes is refused,
//   - a request whose Content-Length is above kMaxRequestBody is refused,
//   - a first line with control bytes (below 0x20, or 0x7F) is refused.
// A refusal leaves parse state 1 ("invalid", the application answers and closes)
// and GetRefusal() tells which: the application answers 400, or 413 for
// REFUSED_BODY_TOO_LARGE. Normal input gets exactly the states 0, 1, 2 and 5.
//
// Attachments (XHttpResponse::ParseResponse): the parse writes no file. An answer
// whose Content-Disposition names an attachment ends in state 4 and keeps the bytes
// that arrived after the header block in GetAttachmentData(); the HTTP client
// decides where the file goes (sanitised base name in its download folder, created
// exclusively, size-capped) and writes those bytes first, then the rest it reads.

#include <map>
#include <string>

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class XHttpHeader {
public:
    // Parse states.
    static constexpr int STATE_NONE = 0;        // nothing parsed / header incomplete
    static constexpr int STATE_HEADER = 1;      // header block found; invalid when left here
    static constexpr int STATE_BODY = 2;        // header fine, body incomplete
    static constexpr int STATE_ATTACHMENT = 4;  // response names an attachment
    static constexpr int STATE_COMPLETE = 5;

    // Message kinds.
    static constexpr int KIND_NONE = 0;
    static constexpr int KIND_REQUEST = 1;
    static constexpr int KIND_RESPONSE = 2;

    // Status code of a status line whose code token is not all digits.
    static constexpr int STATUS_CODE_INVALID = -1;  // all 32 bits set

    XHttpHeader();
    virtual ~XHttpHeader();
    XHttpHeader(const XHttpHeader&) = default;
    XHttpHeader& operator=(const XHttpHeader&) = default;

    // Parse state 0, kind 0, every parsed field and the composed header lines and
    // body emptied; status code, status text, request line and status line stay.
    void Clear();

    // Reading.
    XStringA GetMethod() const { return m_method; }
    XStringA GetPath() const { return m_path; }
    XStringA GetBody() const { return m_body; }
    XStringA GetFileName() const { return m_fileName; }
    XStringA GetHeader(const XStringA& name) const;  // exact name; empty when absent
    XStringA GetHost() const { return GetHeader("Host"); }
    static XStringA GetStatusText(int code);  // fixed text of a code; empty for others

    XStringA GetQuery() const { return m_query; }
    XStringA GetVersion() const { return m_version; }
    int GetStatusCode() const { return m_statusCode; }
    XStringA GetStatusLineText() const { return m_statusText; }  // "200 OK" of a parsed status line
    XStringA GetContentDisposition() const { return m_contentDisposition; }
    int GetContentLength() const { return m_contentLength; }
    int GetParseState() const { return m_parseState; }
    int GetKind() const { return m_kind; }
    bool HasWebSocketKey() const { return m_keySeen; }
    bool HasWebSocketAccept() const { return m_acceptSeen; }
    XStringA GetWebSocketKey() const { return m_wsKey; }
    XStringA GetWebSocketAccept() const { return m_wsAccept; }
    XStringA GetRequestLine() const { return m_requestLine; }
    XStringA GetStatusLine() const { return m_statusLine; }
    XStringA GetHeaderLines() const { return m_headerLines; }
    int GetHeaderCount() const { return static_cast<int>(m_headers.size()); }

    // Parsing.
    bool ParseHeader(const XStringA& block);
    bool ParseFirstLine(const XStringA& line);
    bool ParseRequestLine(const XStringA& line);
    bool ParseStatusLine(const XStringA& line);
    // Percent-decoding of a request path. "%%" gives one "%" (the second "%" then
    // starts the next escape); a "%" not followed by two hexadecimal digits (also at
    // the end) is kept as it is.
    static XStringA DecodeUrl(const XStringA& path);
    bool ParseBody(const XStringA& rest);

    // Composing.
    void SetStatusLine(int code, const XStringA& version);
    // The first line of an outgoing request ("%@ %@ %@": method, path, version); kind 1.
    void SetRequestLine(const XStringA& method, const XStringA& path, const XStringA& version);
    void SetRequestLine(const XStringA& line);  // a ready-made request line; kind 1
    void AddHeader(const XStringA& name, const XStringA& value);
    void AddHeader(const char* name, const char* value);
    void AddHeaderLine(XStringA line);
    void AddDateHeader();
    void AppendBody(XStringA text);  // text up to its first NUL
    XStringA Compose();

    // The "Date" value for a UTC time ("Sun, 06 Nov 1994 08:49:37 GMT"), in English
    // whatever the locale; empty when the time cannot be formatted.
    static XStringA FormatHttpDate(time_t utc);

protected:
    XStringA m_separator;
    int m_parseState = 0;
    int m_kind = 0;
    XStringA m_method;
    XStringA m_path;
    XStringA m_query;
    int m_statusCode = 0;
    XStringA m_statusText;
    XStringA m_contentDisposition;
    XStringA m_fileName;
    XStringA m_version;
    int m_contentLength = 0;
    bool m_keySeen = false;
    bool m_acceptSeen = false;
    XStringA m_wsKey;
    XStringA m_wsAccept;
    XStringA m_body;
    std::map<std::string, XStringA> m_headers;  // name as received -> value
    XStringA m_requestLine;
    XStringA m_statusLine;
    XStringA m_headerLines;

private:
    void AppendHeader(const char* name, int nameLength, const char* value, int valueLength);
};

// True when a comma-separated header value (such as "keep-alive, Upgrade") holds the
// token, compared ignoring case after trimming each item.
bool HttpHeaderHasToken(const XStringA& value, const char* token);

// Longest excerpt of received text that goes into a log line.
constexpr int kHttpLogExcerptMax = 256;
// Received text for a log line: at most kHttpLogExcerptMax bytes, control bytes
// masked, so a peer can neither flood the log nor forge lines in it. The one form in
// which request text reaches any log.
XStringA HttpLogExcerpt(const char* p, int n);
inline XStringA HttpLogExcerpt(const XStringA& text) { return HttpLogExcerpt(text.GetBuffer(), text.GetLength()); }

class XHttpRequest : public XHttpHeader {
public:
    static constexpr int kMaxHeaderBlock = 64 * 1024;
    static constexpr int kMaxRequestBody = 16 * 1024 * 1024;

    // Why the parse refused a request (parse state 1).
    enum Refusal {
        REFUSED_NONE = 0,
        REFUSED_INVALID = 1,             // bad header block or upgrade: 400
        REFUSED_HEADER_TOO_LARGE = 2,    // header block above kMaxHeaderBlock: 400
        REFUSED_BODY_TOO_LARGE = 3,      // Content-Length above kMaxRequestBody: 413
    };

    XHttpRequest();
    ~XHttpRequest() override;
    XHttpRequest(const XHttpRequest&) = default;
    XHttpRequest& operator=(const XHttpRequest&) = default;

    // One whole attempt on everything received so far for the connection. False with
    // state 0 or 2: more bytes are needed; false with state 1: refused (GetRefusal).
    bool ParseRequest(const XStringA& received);
    bool ValidWSRequest();

    // Incremental assembly, batch by batch: Append takes the bytes of the next batch
    // and goes on from where the previous one stopped. The end of the header block is
    // looked for only in bytes not yet looked at, the header block is parsed once, and
    // the body is complete when Content-Length bytes followed it. Results and states
    // as for ParseRequest; once the request is complete or refused, later bytes are
    // only counted (GetReceivedLength).
    bool Append(const char* data, int length);
    // Forgets everything received: the next Append starts a new request.
    void Reset();
    // Bytes given to Append since the last Reset.
    long long GetReceivedLength() const { return m_receivedTotal; }
    // The header block (request line through the blank line) once it has arrived.
    XStringA GetHeaderBlock() const;
    // True when the accepted header asks to be told before the body is sent
    // ("Expect: 100-continue", name and value in any letter case).
    bool ExpectsContinue() const;

    Refusal GetRefusal() const { return m_refusal; }

    // Set by the application for a plain request on a TLS port; the library never
    // reads it.
    BYTE PlainOnTlsPort = 0;

private:
    // Looks at the bytes after m_scanned for the end of the header block and, once
    // found, parses the block; then checks whether the body is whole.
    bool Advance();

    Refusal m_refusal = REFUSED_NONE;
    std::string m_received;        // the request's bytes so far (kept until the request is whole)
    std::size_t m_scanned = 0;     // bytes already searched for the end of the header block
    std::size_t m_blockLength = 0; // length of the header block; 0 until it is found
    long long m_receivedTotal = 0;
};

class XHttpResponse : public XHttpHeader {
public:
    XHttpResponse();
    ~XHttpResponse() override;
    XHttpResponse(const XHttpResponse&) = default;
    XHttpResponse& operator=(const XHttpResponse&) = default;

    // Status line "HTTP/1.1 <text>", then "Access-Control-Allow-Origin: *" (when
    // allowed), "Server" (when set) and "Date", in that order.
    void SetStatus(int code);
    void SetRedirect(XStringA url);
    void SetUnauthorized(XStringA realm);

    bool ValidWSResponse();
    // One received buffer: true when the response is complete (state 5) or names an
    // attachment (state 4, the bytes after the header block in GetAttachmentData).
    bool ParseResponse(const CKQTQueue& received);
    // All bytes that came after the header block of an attachment answer (NULs kept).
    const XStringA& GetAttachmentData() const { return m_attachmentData; }

    // Process-wide, written by the application before the server starts.
    static XStringA ServerName;
    static bool AllowAllOrigins;

private:
    XStringA m_attachmentData;
};
