#include "platform/PrinterQueues.h"

#include <cups/cups.h>

namespace platform {

namespace {

// Passed to httpConnect2 in milliseconds, so reaching the scheduler waits at most 5 seconds.
constexpr int kConnectTimeoutMs = 5000;
// Set with httpSetTimeout after the connection is made. It bounds each request and is in seconds,
// not in milliseconds like the connect limit above.
constexpr double kRequestTimeoutSeconds = 10.0;

// Password callback that always returns nullptr. libcups then has no password to send, so an
// authentication challenge fails the request with the scheduler's message instead of prompting.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

// Opens a blocking connection (the 1 argument) to the server, port and encryption that libcups is
// configured for. On failure it fills error and returns nullptr. The caller owns the result and
// closes it with httpClose.
http_t* Connect(std::string& error)
{
    // A GUI program must never stop at a console password prompt.
    cupsSetPasswordCB2(&NoPassword, nullptr);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectTimeoutMs,
                                nullptr);
    if (!http) {
        error = std::string("cannot reach the print scheduler at ") + cupsServer();
        return nullptr;
    }
    httpSetTimeout(http, kRequestTimeoutSeconds, nullptr, nullptr);
    return http;
}

// A status at or below IPP_STATUS_OK_CONFLICTING counts as success; no response, or any higher
// status, is a failure. The status comes from cupsLastError, so this must run right after
// cupsDoRequest, before another libcups call replaces it.
bool RequestFailed(ipp_t* response, std::string& error)
{
    if (response && cupsLastError() <= IPP_STATUS_OK_CONFLICTING) return false;
    const char* text = cupsLastErrorString();
    error = text ? text : "request failed";
    return true;
}

}  // namespace

// out is cleared first and is only filled when the request succeeds, so on failure it is left
// empty. Only four attributes are requested, which keeps the answer small.
bool ListPrinterQueues(std::vector<PrinterQueue>& out, std::string& error)
{
    out.clear();
    http_t* http = Connect(error);
    if (!http) return false;
    static const char* const wanted[] = {"printer-name", "device-uri", "printer-type", "printer-state"};
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // The count 4 must match the number of entries in wanted.
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
    ipp_t* response = cupsDoRequest(http, request, "/");
    const bool failed = RequestFailed(response, error);
    // "No printers" is an answer, not a failure.
    const bool none = cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
    if (!failed) {
        PrinterQueue queue;
        int type = 0;
        bool inPrinter = false;
        // Ends one printer's group. The queue is kept only if printer attributes were seen, it has
        // a name, and its printer-type has neither the class bit nor the remote bit. The state is
        // then reset for the next group. It is called at every attribute outside the printer group
        // and once after the loop, so the last printer is not lost.
        auto flush = [&] {
            if (inPrinter && !queue.name.empty() && !(type & (CUPS_PRINTER_CLASS | CUPS_PRINTER_REMOTE)))
                out.push_back(queue);
            queue = PrinterQueue();
            type = 0;
            inPrinter = false;
        };
        for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
            // Any attribute whose group is not the printer group closes the printer collected so
            // far.
            if (ippGetGroupTag(a) != IPP_TAG_PRINTER) {
                flush();
                continue;
            }
            inPrinter = true;
            const char* name = ippGetName(a);
            // A nameless attribute inside a printer group is skipped without closing the group.
            if (!name) continue;
            const std::string key = name;
            // Each attribute is taken only with its expected value tag. An attribute of another
            // syntax leaves the field at its default: an empty string, type 0, or not paused.
            if (key == "printer-name" && ippGetValueTag(a) == IPP_TAG_NAME)
                queue.name = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
            else if (key == "device-uri" && ippGetValueTag(a) == IPP_TAG_URI)
                queue.deviceUri = ippGetString(a, 0, nullptr) ? ippGetString(a, 0, nullptr) : "";
            else if (key == "printer-type" && ippGetValueTag(a) == IPP_TAG_ENUM)
                type = ippGetInteger(a, 0);
            else if (key == "printer-state" && ippGetValueTag(a) == IPP_TAG_ENUM)
                queue.paused = ippGetInteger(a, 0) == IPP_PSTATE_STOPPED;
        }
        flush();
    }
    ippDelete(response);
    httpClose(http);
    // A not-found status means the scheduler has no queues. It is reported as success, with an
    // empty list and no error text.
    if (failed && none) {
        error.clear();
        return true;
    }
    return !failed;
}

namespace {

// An administrative request on one queue; the device URI is added when given.
bool QueueRequest(ipp_op_t op, const std::string& queue, const char* deviceUri, std::string& error)
{
    http_t* http = Connect(error);
    if (!http) return false;
    char uri[HTTP_MAX_URI];
    // HTTP_URI_CODING_ALL percent-encodes the queue name into the path, so a queue named "Office
    // A" is addressed as .../printers/Office%20A.
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s",
                     queue.c_str());
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // The device URI goes in the printer group of the request. Pause and resume pass nullptr and
    // send none.
    if (deviceUri) ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, deviceUri);
    // Administrative operations are posted to /admin/, while the listing uses /.
    ipp_t* response = cupsDoRequest(http, request, "/admin/");
    const bool failed = RequestFailed(response, error);
    ippDelete(response);
    httpClose(http);
    return !failed;
}

}  // namespace

bool PausePrinterQueue(const std::string& queue, std::string& error)
{
    return QueueRequest(IPP_OP_PAUSE_PRINTER, queue, nullptr, error);
}

bool ResumePrinterQueue(const std::string& queue, std::string& error)
{
    return QueueRequest(IPP_OP_RESUME_PRINTER, queue, nullptr, error);
}

bool SetPrinterQueueDeviceUri(const std::string& queue, const std::string& deviceUri, std::string& error)
{
    return QueueRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, queue, deviceUri.c_str(), error);
}

std::string DeviceUriNode(const std::string& deviceUri)
{
    const size_t colon = deviceUri.find(':');
    // No colon, or a colon at position 0 (an empty scheme), means the string has no scheme.
    if (colon == std::string::npos || colon == 0) return "";
    std::string rest = deviceUri.substr(colon + 1);
    if (rest.compare(0, 2, "//") == 0) {
        // Only an empty authority ("scheme:///path") names a local path.
        if (rest.size() < 3 || rest[2] != '/') return "";
        rest = rest.substr(2);
    }
    if (rest.empty() || rest[0] != '/') return "";
    const size_t end = rest.find_first_of("?#");
    return end == std::string::npos ? rest : rest.substr(0, end);
}

}  // namespace platform
