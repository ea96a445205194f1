#pragma once
// The handle a logical device (printer controller, magnetic-stripe reader, dialog)
// keeps on its port: it opens the port through the port registry in the fixed order
// (create, settings, open), remembers the port id and whether it is open, closes and
// unregisters it again, writes, waits for replies, and runs request-and-reply
// exchanges with header, trailer, expected length and time-out. One thread at a time
// uses a facade.

#include "foundation/XStringA.h"

class CPortFacade {
public:
    CPortFacade();
    // Does not close the port. When no port is registered any more, the registry is
    // returned to its first-use state.
    virtual ~CPortFacade();
    // One handle per logical device: a copy would close the same open twice.
    CPortFacade(const CPortFacade&) = delete;
    CPortFacade& operator=(const CPortFacade&) = delete;

    bool OpenPort(XStringA portName, int portType, int deviceId, int connectMode, bool useReadThread,
                  bool useWriteNullByte);
    bool ClosePort(int deviceId);
    int Write(const char* data, int length);
    int WaitReadAvailable(int timeoutMs, int minimum, int deviceId);
    // One request and its reply. reply holds replyCapacity bytes; bytes beyond it are
    // not stored and end the exchange. expectedLength -1 = none; header may be null
    // (headerLength 0); only the first byte of trailer counts (null = none). Returns
    // the bytes stored, or -1 when the request could not be written.
    int WriteAndRead(const char* request, int requestLength, int timeoutMs, int expectedLength, const char* header,
                     int headerLength, const char* trailer, unsigned char* reply, int replyCapacity, int deviceId);

    int GetPortId() const { return m_portId; }
    bool IsOpened() const { return m_opened; }
    bool GetUsePing() const { return m_usePing; }
    void SetUsePing(bool use) { m_usePing = use; }
    bool GetUseKeepAlive() const { return m_useKeepAlive; }
    void SetUseKeepAlive(bool use) { m_useKeepAlive = use; }

private:
    int m_portId = 0;
    bool m_opened = false;
    bool m_usePing = true;
    bool m_useKeepAlive = true;
};
