#pragma once
// Sends a query builder's bytes on an open port and collects the reply by header,
// trailer and time-out. Made on the stack for one question; owns nothing. The caller
// opened the port and keeps it open during the question, and nobody else reads the
// same device of that port meanwhile (the reply comes out of that device's receive
// queue).

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class CKQTDeviceLanguage;

class XConfigHelper {
public:
    // Reply buffers of the questions.
    static constexpr int kTextReplySize = 128;
    static constexpr int kHubReplySize = 64;
    static constexpr int kPosNameTimeoutMs = 2000;
    static constexpr int kHubNameTimeoutMs = 2000;
    static constexpr int kHubPrinterDevice = 10;
    // Longest wait of WaitReadAvailable.
    static constexpr int kAvailableWaitMs = 10;

    explicit XConfigHelper(int portId) : m_nPortId(portId) {}
    virtual ~XConfigHelper() = default;

    // The questions; each gives an empty text when nothing came.
    XStringA GetLabelPrinterName(int timeoutMs);
    XStringA GetPosPrinterName();
    XStringA GetHalvoPrinterName();

    // WriteAndRead on device 0 into a zero-filled buffer of kTextReplySize bytes; the
    // text up to its first zero byte.
    XStringA SendAndReadText(const CKQTDeviceLanguage& builder, int timeoutMs, const BYTE* header, int headerLength,
                             const BYTE* trailer, int trailerLength);
    // Writes the request, then stores the reply from the header on (the header and
    // the trailer included) into reply until the trailer has matched, the time-out has
    // passed, or (without a trailer) the bytes received so far are used up. At most
    // replyCapacity bytes are stored: a full buffer ends the read. Returns the count
    // stored.
    int WriteAndRead(const BYTE* request, int requestLength, int timeoutMs, const BYTE* header, int headerLength,
                     const BYTE* trailer, int trailerLength, BYTE* reply, int replyCapacity, int deviceId);
    // Bytes waiting for the device: waits up to 10 ms for them, ending as soon as
    // minimum are there (minimum <= 0 never ends early) or the port drops; 0 at once
    // when the port is not connected.
    int WaitReadAvailable(int minimum, int deviceId);

    int GetPortId() const { return m_nPortId; }

private:
    int m_nPortId = 0;
};
