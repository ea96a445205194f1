/*
 * Asks a connected printer for its name. Each question builds a request and hands it to
 * WriteAndRead, which clears the device's receive queue, writes the request, then takes the reply
 * one byte at a time. It skips ahead to the header and stops at the trailer, the time-out or a
 * full buffer. The callers turn the stored bytes into text and wipe their stack buffers.
 */
#include "printing/controller/XConfigHelper.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "devices/ports/CPortInterface.h"
#include "devices/ports/CPortListMng.h"
#include "foundation/CKQTQueue.h"
#include "printing/languages/CHalvoEmul.h"
#include "printing/languages/CKQTDeviceConfig.h"

namespace {

XStringA WithoutLineEnds(XStringA text)
{
    text.Replace("\r", "");
    text.Replace("\n", "");
    return text;
}

}  // namespace

XStringA XConfigHelper::GetLabelPrinterName(int timeoutMs)
{
    CLabelConfig query;
    query.AddBytes({0x0D, 0x0A});
    query.AddReadPrinterName();
    static const BYTE trailer[2] = {0x0D, 0x0A};
    // With no header, every received byte is stored up to the CR LF trailer; WithoutLineEnds then
    // strips the trailer and any other CR or LF in the name.
    return WithoutLineEnds(SendAndReadText(query, timeoutMs, nullptr, 0, trailer, 2));
}

XStringA XConfigHelper::GetPosPrinterName()
{
    CKqtPosConfig query;
    query.AddReadPrinterName();
    static const BYTE header[1] = {'_'};
    static const BYTE trailer[1] = {0x00};
    XStringA text = SendAndReadText(query, kPosNameTimeoutMs, header, 1, trailer, 1);
    // The stored reply starts with its header: for received bytes "xx_ABC" followed by a zero,
    // "_ABC" and the zero are stored, the text reads "_ABC", and this line gives "ABC".
    if (text.StartsWith("_")) text = text.Mid(1);
    return text;
}

XStringA XConfigHelper::GetHalvoPrinterName()
{
    CHalvoEmul query;
    query.AddMultiDeviceRead(kHubPrinterDevice);
    const BYTE begin[2] = {'p', static_cast<BYTE>(kHubPrinterDevice)};
    const BYTE request[3] = {0x1D, 0x49, 0x43};
    const BYTE end[2] = {'q', static_cast<BYTE>(kHubPrinterDevice)};
    query.AddPacket(begin, 2, 0);
    query.AddPacket(request, 3, kHubPrinterDevice);
    query.AddPacket(end, 2, 0);

    // Replies are read from device kHubPrinterDevice only when the port is in Halvo connect mode;
    // otherwise they come from device 0.
    const int device =
        CPortListMng::GetInstance()->GetConnectMode(m_nPortId) == CONNECTMODE_HALVO ? kHubPrinterDevice : 0;
    static const BYTE header[1] = {'_'};
    static const BYTE trailer[1] = {0x00};
    BYTE reply[kHubReplySize] = {};
    const int count = WriteAndRead(query.GetData(), query.GetLength(), kHubNameTimeoutMs, header, 1, trailer, 1, reply,
                                   kHubReplySize, device);
    // The stored reply ends with its zero trailer; the name stops there.
    XStringA name(CHalvoEmul::ParseNameReply(reply, count).c_str());
    // The reply buffer is wiped before returning, so the name is kept only in the returned text.
    SecureZero(reply, sizeof reply);
    return name;
}

XStringA XConfigHelper::SendAndReadText(const CKQTDeviceLanguage& builder, int timeoutMs, const BYTE* header,
                                        int headerLength, const BYTE* trailer, int trailerLength)
{
    BYTE reply[kTextReplySize] = {};
    // One byte stays zero, so the reply always reads back as terminated text.
    WriteAndRead(builder.GetData(), builder.GetLength(), timeoutMs, header, headerLength, trailer, trailerLength, reply,
                 kTextReplySize - 1, 0);
    XStringA text(reinterpret_cast<const char*>(reply));
    SecureZero(reply, sizeof reply);
    return text;
}

int XConfigHelper::WriteAndRead(const BYTE* request, int requestLength, int timeoutMs, const BYTE* header,
                                int headerLength, const BYTE* trailer, int trailerLength, BYTE* reply,
                                int replyCapacity, int deviceId)
{
    CPortListMng* registry = CPortListMng::GetInstance();
    // Dropping what is already queued first keeps an earlier answer from being taken as this
    // question's reply.
    registry->Clear(m_nPortId, deviceId);
    if (request && requestLength > 0) registry->Write(m_nPortId, reinterpret_cast<const char*>(request), requestLength);

    if (!header) headerLength = 0;
    if (!trailer) trailerLength = 0;
    // A null buffer or a negative capacity gives capacity 0, which ends the question right after
    // the write.
    const int capacity = reply ? std::max(0, replyCapacity) : 0;
    int count = 0;
    int headerMatched = 0;
    int trailerMatched = 0;
    const unsigned long long start = CPortInterface::Tick();
    const unsigned long long limit = static_cast<unsigned long long>(std::max(0, timeoutMs));
    const bool useReadThread = registry->GetUseReadThread(m_nPortId);
    CKQTQueue local(64);
    bool done = capacity == 0;

    while (!done) {
        const unsigned long long elapsed = CPortInterface::Tick() - start;
        if (elapsed >= limit) break;
        if (local.IsEmpty()) {
            int got = 0;
            if (useReadThread) {
                // Sleeps until reply bytes arrive, up to the question's time-out.
                const int available =
                    registry->WaitReadAvailable(m_nPortId, deviceId, 1, static_cast<int>(limit - elapsed));
                // Nothing by the deadline, or the wait was ended by a stop or a close.
                if (available <= 0) break;
                got = registry->Read(m_nPortId, &local, available, 10, deviceId);
            } else {
                // Without a read thread, the port is polled one byte per call, and an empty poll
                // goes back to the time-out check.
                got = registry->Read(m_nPortId, &local, 1, 50, deviceId);
            }
            if (got <= 0 || local.IsEmpty()) continue;
        }
        BYTE c = 0;
        local.Read(&c, 1);
        // Until the whole header has matched, only a byte equal to its next expected byte is
        // stored. With header "_", input "ab_C" stores "_", and the "C" is then stored by the code
        // below.
        if (headerMatched < headerLength) {
            // Bytes before the header are dropped; a mismatch does not restart it.
            if (c == header[headerMatched]) {
                reply[count++] = c;
                ++headerMatched;
                if (count >= capacity) done = true;
            }
            continue;
        }
        reply[count++] = c;
        if (trailerLength > 0) {
            // The trailer bytes must arrive in a row: any other byte sets the match count back to
            // zero.
            if (c == trailer[trailerMatched])
                ++trailerMatched;
            else
                trailerMatched = 0;
            if (trailerMatched == trailerLength) done = true;
        } else if (local.IsEmpty()) {
            done = true;
        }
        // A reply that does not fit is cut here; nothing goes past the buffer.
        if (count >= capacity) done = true;
    }
    // Bytes left after the trailer are discarded, both in the port's queue and in the local one.
    registry->Clear(m_nPortId, deviceId);
    local.Clear(64);
    return count;
}

int XConfigHelper::WaitReadAvailable(int minimum, int deviceId)
{
    CPortListMng* registry = CPortListMng::GetInstance();
    if (!registry->IsConnected(m_nPortId)) return 0;
    return registry->WaitReadAvailable(m_nPortId, deviceId, minimum, kAvailableWaitMs, true);
}
