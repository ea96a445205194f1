#pragma once
// Where the printers' workers hand their results: the service's result map and its
// WebSocket server. The service installs one reporter for the whole process; tests
// install their own. With none installed a worker logs each result and drops it.

#include <memory>

#include "foundation/XStringA.h"
#include "platform/Sockets.h"

class CJobReporter {
public:
    virtual ~CJobReporter() = default;
    // Stores state and reply body in the result record of that response id (no record:
    // nothing happens).
    virtual void SetResult(const XStringA& responseId, int state, const XStringA& body) = 0;
    // Sends the body as one WebSocket text frame on that connection (ANSI code page
    // text, converted to UTF-8 by the sender); a closed connection is not found.
    virtual void SendWebSocketText(SOCKET handle, const XStringA& body) = 0;
    // The same for the final result of a job the connection sent, which it waits for.
    virtual void SendWebSocketResult(SOCKET handle, const XStringA& body) { SendWebSocketText(handle, body); }
    // True when a result record with that response id exists.
    virtual bool ExistsResponseID(const XStringA& responseId) = 0;
};

// Installs the process-wide reporter (null removes it). A worker that is reporting
// keeps the one it took until it is done.
void SetJobReporter(std::shared_ptr<CJobReporter> reporter);
std::shared_ptr<CJobReporter> GetJobReporter();
