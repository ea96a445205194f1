#pragma once
// The system's HTTP/1.1 client on the client socket: builds one request from a
// method, a URL and a body, connects to the socket's host and port (over TLS for
// "https://" and "wss://"), sends it, and handles the answer on the event thread:
// a parsed response goes to HttpResponseReceived, an attachment is saved in the
// download folder.
//
// Attachments are saved under a sanitised base name of the offered file name (its
// last path component; no control bytes, no ".."; an empty result is refused),
// inside the download folder, in a file created exclusively (an existing file is
// never overwritten: " (1)" is inserted instead), and at most kMaxDownload bytes.
// The bytes that came with the response header are the first bytes of that file.
//
// An answer split over several reads is collected (up to the bounds of the HTTP
// layer) until it parses.

#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "net/XHttpHeader.h"
#include "net/XTcpSocket.h"

class XHttpClient : public XTcpSocket {
public:
    static constexpr int kMaxDownload = 64 * 1024 * 1024;
    // Largest answer (header and body) collected over several reads.
    static constexpr int kMaxResponse = XHttpRequest::kMaxHeaderBlock + XHttpRequest::kMaxRequestBody;

    XHttpClient();
    ~XHttpClient() override;

    void XTcpSocketDisconnected() override;
    void XTcpSocketReceived(CKQTQueue* data) override;
    // A parsed answer without attachment; the response lives only for the call.
    virtual void HttpResponseReceived(XHttpResponse* response) { (void)response; }
    // An attachment was saved completely at this path.
    virtual void FileDownloaded(XStringA* path) { (void)path; }
    // An attachment was not saved completely (what was written stays).
    virtual void FileDownloadFailed(XStringA* fileName) { (void)fileName; }

    void SendHttp(const XStringA& method, const XStringA& url, const XStringA& body);
    void MakeRequest(XHttpRequest& request, const XStringA& method, const XStringA& url);
    void ParseUrl(const XStringA& url);
    bool ReceiveFile();

    // The base name an offered attachment name is saved under; empty when refused.
    static XStringA SanitizeFileName(const XStringA& offered);

    XStringA GetUrlHost() const { return m_urlHost; }
    XStringA GetPath() const { return m_path; }
    XStringA GetOrigin() const { return m_origin; }
    void SetOrigin(const XStringA& origin) { m_origin = origin; }
    XStringA GetUserAgent() const { return m_userAgent; }
    void SetUserAgent(const XStringA& agent) { m_userAgent = agent; }
    XStringA GetDownloadFolder() const { return m_downloadFolder; }
    void SetDownloadFolder(const XStringA& folder) { m_downloadFolder = folder; }
    XStringA GetDownloadPath() const { return m_downloadPath; }
    int GetExpectedLength() const { return m_expectedLength; }

protected:
    XStringA m_urlHost;
    XStringA m_path;
    XStringA m_origin;
    XStringA m_userAgent;
    XStringA m_downloadFolder;
    XStringA m_downloadPath;
    int m_expectedLength = 0;

private:
    XStringA m_firstBytes;     // attachment bytes that came with the header
    CKQTQueue m_partial;       // an answer that has not fully arrived
};
