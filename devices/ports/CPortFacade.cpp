/*
 * Wraps one port of the port registry (CPortListMng) for a single logical device. OpenPort creates
 * a registry entry, applies the settings and opens it, keeping the port id and an opened flag that
 * Write, WaitReadAvailable, WriteAndRead and ClosePort check first. A failed open, and ClosePort,
 * close and remove the entry again. WriteAndRead clears the port's receive queue and writes the
 * request. It then pulls bytes through the registry into a local queue and copies them into the
 * caller's buffer: the header is matched first, and the copy stops on the expected length, the
 * trailer byte, a full buffer or the deadline.
 */
#include "devices/ports/CPortFacade.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "devices/ports/CPortInterface.h"
#include "devices/ports/CPortListMng.h"
#include "foundation/CKQTQueue.h"
#include "foundation/Trace.h"
#include "foundation/XThread.h"

CPortFacade::CPortFacade() = default;

CPortFacade::~CPortFacade()
{
    if (CPortListMng::HasInstance() && CPortListMng::GetInstance()->GetPortCount() == 0) CPortListMng::DeleteInstance();
}

bool CPortFacade::OpenPort(XStringA portName, int portType, int deviceId, int connectMode, bool useReadThread,
                           bool useWriteNullByte)
{
    CPortListMng* registry = CPortListMng::GetInstance();
    // Create returns 0 when no port could be made, and the open stops there.
    m_portId = registry->Create(portType, portName, deviceId);
    if (m_portId == 0) {
        registry->Remove(0, deviceId);
        return false;
    }
    registry->SetConnectMode(m_portId, connectMode);
    registry->SetUseReadThread(m_portId, useReadThread);
    registry->SetUseOverlappedIO(m_portId);
    registry->SetUseWriteNullByte(m_portId, useWriteNullByte);
    // The ping and keep-alive flags are passed as the facade holds them now, so SetUsePing and
    // SetUseKeepAlive only count for this open when called before OpenPort.
    registry->SetUsePing(m_portId, m_usePing);
    registry->SetUseKeepAlive(m_portId, m_useKeepAlive);
    // Only a positive result counts as open.
    m_opened = registry->OpenPort(m_portId, deviceId) > 0;
    if (!m_opened) {
        // A failed open leaves no entry behind, but m_portId keeps the id it was given.
        registry->ClosePort(m_portId, deviceId);
        registry->Remove(m_portId, deviceId);
    }
    return m_opened;
}

bool CPortFacade::ClosePort(int deviceId)
{
    // On a facade that is not open this does nothing and still returns true, so repeated calls are
    // harmless.
    if (m_opened) {
        CPortListMng* registry = CPortListMng::GetInstance();
        registry->ClosePort(m_portId, deviceId);
        registry->Remove(m_portId, deviceId);
        m_opened = false;
    }
    return true;
}

int CPortFacade::Write(const char* data, int length)
{
    // Nothing is passed to the registry for a closed port, a null pointer or a length of 0 or
    // less; the result is 0.
    if (!m_opened || !data || length <= 0) return 0;
    return CPortListMng::GetInstance()->Write(m_portId, data, length);
}

int CPortFacade::WaitReadAvailable(int timeoutMs, int minimum, int deviceId)
{
    // A time-out of 0 or less returns 0 at once without asking the registry.
    if (!m_opened || timeoutMs <= 0) return 0;
    // Sleeps until the bytes are there (or the time-out, or a stop).
    return CPortListMng::GetInstance()->WaitReadAvailable(m_portId, deviceId, minimum, timeoutMs);
}

int CPortFacade::WriteAndRead(const char* request, int requestLength, int timeoutMs, int expectedLength,
                              const char* header, int headerLength, const char* trailer, unsigned char* reply,
                              int replyCapacity, int deviceId)
{
    static const char* const kFn = "CPortFacade::WriteAndRead";
    CPortListMng* registry = CPortListMng::GetInstance();
    // Stale bytes cleared before the write cannot be taken for this reply, and the clear at the
    // end keeps leftovers from the next exchange.
    if (m_opened) registry->Clear(m_portId, deviceId);
    if (request && requestLength > 0 && Write(request, requestLength) <= 0) return -1;

    const bool hasHeader = header && headerLength > 0;
    bool headerDone = !hasHeader;
    int headerIndex = 0;
    int count = 0;
    const unsigned long long start = CPortInterface::Tick();
    // A negative time-out becomes 0, so the loop ends at once and 0 is returned, after the request
    // has been written.
    const unsigned long long limit = static_cast<unsigned long long>(timeoutMs > 0 ? timeoutMs : 0);
    CKQTQueue local(64);
    const bool useThread = registry->GetUseReadThread(m_portId);
    const int capacity = reply ? std::max(0, replyCapacity) : 0;
    bool done = false;

    // Stores one byte; false when the reply buffer is full.
    auto store = [&](unsigned char c) {
        if (count >= capacity) return false;
        reply[count++] = c;
        return true;
    };

    while (!done) {
        const unsigned long long elapsed = CPortInterface::Tick() - start;
        if (elapsed >= limit) break;
        const int left = static_cast<int>(limit - elapsed);
        if (local.IsEmpty()) {
            if (!m_opened) {
                // Nothing can come: the time-out is waited out (a stop ends it).
                if (!XThread::PauseCurrent(left)) break;
                continue;
            }
            // For example, an expectedLength of 10 asks for 10 bytes per read, while -1 and 0 both
            // ask for 1.
            int want = expectedLength != -1 ? std::max(1, expectedLength) : 1;
            int readTimeout = 50;
            if (useThread) {
                // Sleeps until the first bytes are there, then takes all that came.
                want = registry->WaitReadAvailable(m_portId, deviceId, 1, left);
                // Nothing by the deadline, or the wait was ended by a stop or a close.
                if (want <= 0) break;
                readTimeout = 10;
            }
            registry->Read(m_portId, &local, want, readTimeout, deviceId);
        }
        while (!done && !local.IsEmpty()) {
            BYTE c = 0;
            local.Read(&c, 1);
            // The match does not restart on a wrong byte. With header "AB", the input "xAyB"
            // stores A and B and drops x and y.
            if (!headerDone) {
                // Bytes before the header are dropped; the header is matched in order.
                if (c == static_cast<BYTE>(header[headerIndex])) {
                    // Header bytes count toward replyCapacity; a buffer that fills during the
                    // header ends the exchange without a trace.
                    if (!store(c)) {
                        done = true;
                        break;
                    }
                    if (++headerIndex == headerLength) headerDone = true;
                }
                continue;
            }
            if (!store(c)) {
                TraceModuleError(m_portId, kFn, __LINE__, "reply buffer full (%d)", capacity);
                done = true;
                break;
            }
            if (!trailer) {
                // Header bytes count toward expectedLength. With header "AB" and expectedLength 5,
                // three bytes follow the header before the exchange ends.
                if (expectedLength != -1) {
                    if (count >= expectedLength) {
                        // What came with the same read belongs to the reply too.
                        while (!local.IsEmpty() && count < capacity) {
                            local.Read(&c, 1);
                            reply[count++] = c;
                        }
                        done = true;
                    }
                } else if (local.IsEmpty()) {
                    done = true;
                }
            } else if (c == static_cast<BYTE>(trailer[0]) && (expectedLength == -1 || count >= expectedLength)) {
                done = true;
            }
        }
    }
    if (m_opened) registry->Clear(m_portId, deviceId);
    // 0 means nothing was stored before the deadline, the stop or the closed state.
    return count;
}
