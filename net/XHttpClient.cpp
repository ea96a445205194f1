/*
 * Implements an HTTP client on top of a TCP socket. SendHttp checks the method and URL, builds the
 * request through ParseUrl and MakeRequest, and sends it on a fresh connection. Received bytes go
 * to XTcpSocketReceived, which gathers them in m_partial until a whole response parses. It then
 * either passes the response to HttpResponseReceived or, when the response names a file, cleans
 * the name and lets ReceiveFile write the body to a new file, reporting through FileDownloaded or
 * FileDownloadFailed. The download state (m_downloadPath, m_expectedLength, m_firstBytes) is reset
 * on every request and on every disconnect.
 */
#include "net/XHttpClient.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/CFileHelper.h"
#include "foundation/ModuleDir.h"
#include "foundation/Trace.h"
#include "foundation/XStringAList.h"
#include "net/CNetHelper.h"

namespace {

const char* const kDefaultUserAgent = "QUENTAR-HttpClient (Windows)";

// Loops over GetLength rather than stopping at a terminator, so a NUL anywhere also counts as a
// break.
bool HasLineBreak(const XStringA& text) {
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] == '\r' || text[i] == '\n' || text[i] == '\0') {
            return true;
        }
    }
    return false;
}

// The text after the last "\" or "/".
XStringA LastPathComponent(const XStringA& name) {
    // For example, "a/b\\c.txt" gives "c.txt", and a name with no separator comes back whole.
    int cut = -1;
    for (int i = 0; i < name.GetLength(); ++i) {
        if (name[i] == '/' || name[i] == '\\') {
            cut = i;
        }
    }
    return cut < 0 ? name : name.Mid(cut + 1, name.GetLength() - cut - 1);
}

// Writes every byte; false on a write failure.
bool WriteAll(int fd, const char* data, int length) {
    // Advances past partial writes and retries after EINTR; on any other error it returns false,
    // and some bytes may already be written.
    while (length > 0) {
        const ssize_t n = write(fd, data, static_cast<size_t>(length));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        length -= static_cast<int>(n);
    }
    return true;
}

}  // namespace

// The Origin header is left out of requests when this host has no address.
XHttpClient::XHttpClient() : m_path("/") {
    m_port = 80;
    const XStringAList addresses = CNetHelper::GetLocalIpAddressList();
    if (addresses.GetCount() > 0) {
        m_origin = addresses.GetAt(0);
    }
}

XHttpClient::~XHttpClient() {
    // The event thread runs this object's hooks: it ends before anything goes.
    DisconnectSocket();
}

void XHttpClient::ParseUrl(const XStringA& url) {
    XStringA rest = url;
    // Only these four schemes are stripped. Secure ones create the TLS context once, while
    // m_tlsType is still 0, and force port 443. Without a scheme, m_port keeps its last value.
    if (rest.StartsWith("wss://") || rest.StartsWith("https://")) {
        rest = rest.Mid(rest.Find("://") + 3, rest.GetLength());
        if (m_tlsType == 0) {
            m_tlsType = 6;
            CreateSSLContext(6);
        }
        m_port = 443;
    } else if (rest.StartsWith("ws://") || rest.StartsWith("http://")) {
        rest = rest.Mid(rest.Find("://") + 3, rest.GetLength());
        m_port = 80;
    }
    // A port written in the URL stays part of m_urlHost ("h:8080/x" gives host "h:8080" and path
    // "/x"). Without a slash, m_path keeps its previous value, "/" at first.
    const int slash = rest.Find("/");
    if (slash >= 0) {
        m_urlHost = rest.Left(slash);
        m_path = rest.Mid(slash, rest.GetLength() - slash);
    } else {
        m_urlHost = rest;
    }
}

void XHttpClient::MakeRequest(XHttpRequest& request, const XStringA& method, const XStringA& url) {
    ParseUrl(url);
    request.SetRequestLine(method, m_path, "HTTP/1.1");
    request.AddHeader("Host", m_urlHost);
    request.AddHeader("Connection", "keep-alive");
    // The default user agent is stored, so later requests reuse it.
    if (m_userAgent.IsEmpty()) {
        m_userAgent = kDefaultUserAgent;
    }
    request.AddHeader("User-Agent", m_userAgent);
    if (!m_origin.IsEmpty()) {
        request.AddHeader("Origin", m_origin);
    }
    request.AddHeader("Accept-Encoding", "gzip, deflate, br");
    request.AddHeader("Accept-Language", "ko-KR,ko;q=0.9,en-US;q=0.8,en;q=0.7");
}

void XHttpClient::SendHttp(const XStringA& method, const XStringA& url, const XStringA& body) {
    // The request line is built from these texts: a line break in them would let the
    // caller's input add headers or a second request.
    if (HasLineBreak(method) || HasLineBreak(url)) {
        TraceError("XHttpClient::SendHttp", __LINE__, "invalid request line");
        return;
    }
    // Every request connects anew; the last connection's event thread ends first so
    // that nothing below races with it.
    DisconnectSocket();
    // The connection goes to m_host, not to the host parsed from the URL.
    XHttpRequest* request = new XHttpRequest;
    MakeRequest(*request, method, url);
    request->AddHeader("Content-Type", "application/x-www-form-urlencoded");
    if (!body.IsEmpty()) {
        XStringA length;
        length.Format("%d", body.TextLength());  // the body is sent as text
        request->AddHeader("Content-Length", length);
        request->AppendBody(body);
    }
    // Leftovers of the previous answer are dropped before connecting, so they never join the new
    // one.
    m_downloadPath.Empty();
    m_expectedLength = 0;
    m_partial.Reset(64);
    TraceInfo("XHttpClient::SendHttp", __LINE__, "-Connect=%@, %d", m_host, m_port);
    // When the connection fails, nothing is sent and the request is simply freed.
    if (ConnectSocket(m_port, m_host)) {
        XStringA text = request->Compose();
        Send(text.GetBuffer(), text.GetLength());
    }
    delete request;
}

void XHttpClient::XTcpSocketDisconnected() {
    m_downloadPath.Empty();
    m_expectedLength = 0;
}

// Example: "\"../a\\report.pdf\"" loses its path with the leading quote, then its trailing quote,
// and gives "report.pdf". Control characters and DEL are dropped. An empty result, ".", or a name
// that CFileHelper::IsBareFileName refuses all give "".
XStringA XHttpClient::SanitizeFileName(const XStringA& offered) {
    XStringA name = LastPathComponent(offered);
    // Content-Disposition values often quote the name.
    if (name.GetLength() >= 1 && name[name.GetLength() - 1] == '"') {
        name = name.Left(name.GetLength() - 1);
    }
    if (name.GetLength() >= 1 && name[0] == '"') {
        name = name.Mid(1, name.GetLength() - 1);
    }
    XStringA clean;
    for (int i = 0; i < name.GetLength(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c != 0x7F) {
            clean.Append(static_cast<char>(c));
        }
    }
    clean.Trim();
    if (clean == "." || !CFileHelper::IsBareFileName(clean)) {
        return XStringA();
    }
    return clean;
}

// Earlier bytes go first and the new bytes after them, so the parser sees one continuous answer.
void XHttpClient::XTcpSocketReceived(CKQTQueue* data) {
    if (!data || data->GetLength() <= 0) {
        return;
    }
    // Bytes of an answer that has not fully arrived come first.
    CKQTQueue received;
    if (!m_partial.IsEmpty()) {
        m_partial.CopyTo(received);
        m_partial.Reset(64);
    }
    data->CopyTo(received);

    XHttpResponse* response = new XHttpResponse;
    if (!response->ParseResponse(received)) {
        const int state = response->GetParseState();
        // An answer still missing its header or part of its body is kept for the next call while
        // it stays within kMaxResponse; any other failure is logged and discarded, because
        // m_partial was already reset.
        if ((state == XHttpHeader::STATE_NONE || state == XHttpHeader::STATE_BODY) &&
            received.GetLength() <= kMaxResponse) {
            received.CopyTo(m_partial);  // wait for the rest
        } else {
            TraceError("XHttpClient::XTcpSocketReceived", __LINE__, "Invalid Response");
        }
        delete response;
        return;
    }

    XStringA fileName = response->GetFileName();
    if (!fileName.IsEmpty()) {
        const XStringA baseName = SanitizeFileName(fileName);
        // The body bytes that came with the header are written first. A refused name empties the
        // path, so ReceiveFile fails and FileDownloadFailed gets the name as offered.
        m_expectedLength = response->GetContentLength();
        m_firstBytes = response->GetAttachmentData();
        if (baseName.IsEmpty()) {
            TraceError("XHttpClient::XTcpSocketReceived", __LINE__, "refused file name");
            m_downloadPath.Empty();
        } else {
            if (m_downloadFolder.IsEmpty()) {
                m_downloadFolder = GetModuleDir();
            }
            m_downloadPath.Format("%@/%@", m_downloadFolder, baseName);
        }
        if (ReceiveFile()) {
            FileDownloaded(&m_downloadPath);
        } else {
            FileDownloadFailed(&fileName);
        }
        // m_firstBytes is cleared after each download so they cannot leak into the next one.
        m_firstBytes.Empty();
    } else {
        HttpResponseReceived(response);
    }
    delete response;
}

bool XHttpClient::ReceiveFile() {
    if (m_downloadPath.IsEmpty() || m_expectedLength <= 0) {
        return false;
    }
    if (m_expectedLength > kMaxDownload) {
        TraceError("XHttpClient::ReceiveFile", __LINE__, "file too large(%d)", m_expectedLength);
        return false;
    }
    // Split the path into folder and name: " (1)" goes into the name only.
    const int slash = m_downloadPath.ReverseFind("/");
    const XStringA folder = m_downloadPath.Left(slash + 1);
    XStringA name = m_downloadPath.Mid(slash + 1, m_downloadPath.GetLength() - slash - 1);

    int fd = -1;
    // O_EXCL never replaces an existing file, and O_NOFOLLOW refuses a symbolic link as the last
    // component. Each collision adds " (1)" before the last dot: "a.txt", then "a (1).txt", then
    // "a (1) (1).txt", for at most 100 names.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const XStringA path = folder + name;
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            m_downloadPath = path;
            break;
        }
        if (errno != EEXIST) {
            TraceError("XHttpClient::ReceiveFile", __LINE__, "cannot create %@ (%d)", path, errno);
            return false;
        }
        // An existing file is never overwritten.
        const int dot = name.ReverseFind(".");
        if (dot >= 0) {
            name.Insert(dot, " (1)");
        } else {
            name.Append(" (1)");
        }
    }
    // All 100 names were taken.
    if (fd < 0) {
        return false;
    }

    int total = 0;
    bool writeFailed = false;
    if (!m_firstBytes.IsEmpty()) {
        // The early bytes are capped at the expected length, so anything past Content-Length is
        // never written.
        const int count = m_firstBytes.GetLength() < m_expectedLength ? m_firstBytes.GetLength() : m_expectedLength;
        if (WriteAll(fd, m_firstBytes.GetBuffer(), count)) {
            total += count;
        } else {
            writeFailed = true;
        }
    }
    while (!writeFailed && total < m_expectedLength) {
        CKQTQueue queue(4096);
        const int result = ReceiveSocketWait(&queue);
        const int received = queue.GetLength();
        if (received > 0) {
            const int due = m_expectedLength - total;
            // Only the bytes still due are written; anything beyond them in the queue is ignored.
            const int count = received < due ? received : due;
            if (!WriteAll(fd, reinterpret_cast<const char*>(queue.GetData()), count)) {
                writeFailed = true;
                break;
            }
            total += count;
        }
        if (total >= m_expectedLength) {
            break;
        }
        // Nothing within the receive window, the peer's close, or a failure other
        // than a read that would block: the download ends here.
        if (received == 0 || IsPeerClosed() || GetSocket() == INVALID_SOCKET ||
            (result < 0 && GetLastReceiveError() != WSAEWOULDBLOCK)) {
            break;
        }
    }
    // A short or failed download leaves its partial file on disk; success means exactly
    // m_expectedLength bytes were written.
    close(fd);
    if (writeFailed) {
        TraceError("XHttpClient::ReceiveFile", __LINE__, "write fail %@", m_downloadPath);
    }
    return total == m_expectedLength;
}
