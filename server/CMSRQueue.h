#pragma once
// Card reads that web pages asked for on a mobile printer's card reader. Until the
// card reader is supported nothing is ever queued: AddRequest refuses, and the router
// answers such a request with 9 "not Supported MSR".

#include "foundation/XStringA.h"
#include "platform/Sockets.h"

class CMSRQueue {
public:
    CMSRQueue() = default;
    virtual ~CMSRQueue() = default;
    CMSRQueue(const CMSRQueue&) = delete;
    CMSRQueue& operator=(const CMSRQueue&) = delete;

    // True while a read for that reader waits.
    virtual bool ExistsRequest(const XStringA& logicalName);
    // True when the read was queued; its answer is sent later on the handle.
    virtual bool AddRequest(SOCKET handle, const XStringA& logicalName, int timeoutSeconds, bool byWebSocket);
};
