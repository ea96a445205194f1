/*
 * Keeps per-device state for m_deviceCount logical devices and routes bytes to them: reply data
 * goes to the device's data receiver or, lacking one, into its bounded receive queue, and 4-byte
 * status reports go to the status receiver or the status queue. ParseAsbData is the splitter: it
 * walks a chunk byte by byte against two four-position tables, holds bytes that could begin a
 * report across chunks, and passes the rest on through EnqueueData. OnIdle later releases held
 * bytes that waited too long. Receiver pairs are copied out under m_receiverLock and called after
 * it is released; splitter state is touched under m_splitLock.
 */
#include "devices/parsers/CKQTParser.h"

#include <atomic>
#include <chrono>
#include <cstring>

#include "foundation/Trace.h"
#include "foundation/XAutoLock.h"

// Per-device state. InitDevices builds the array with receiveQueue and statusQueue; workQueue is
// made by the splitter when first needed. The destructor frees all of it.
struct CKQTParser::Device {
    // Read and written without m_receiverLock, so it is atomic; SetUseDevice writes it and
    // GetUseDevice reads it.
    std::atomic<int> inUse{0};
    std::atomic<BYTE> asb{0};

    // Receiver pairs: written and read under m_receiverLock.
    DataReceiverCallback dataReceiver = nullptr;
    void* dataContext = nullptr;
    AsbReceiverCallback statusReceiver = nullptr;
    void* statusContext = nullptr;
    PowerStatusReceiverCallback powerReceiver = nullptr;
    void* powerContext = nullptr;

    CKQTQueue* receiveQueue = nullptr;
    CKQTQueue* statusQueue = nullptr;
    CKQTQueue* workQueue = nullptr;

    // Splitter state, kept between chunks (under m_splitLock).
    int matchA = 0;
    int matchB = 0;
    // Number of bytes in heldBytes. It equals whichever of matchA and matchB is non-zero, so it
    // never passes 4, and between chunks it is at most 3.
    int held = 0;
    BYTE heldBytes[8] = {};
    // The bytes of the form-A match so far; once all four are present this array is what
    // EnqueueStatus receives.
    BYTE candidateA[4] = {};
    BYTE candidateB[4] = {};
    // Clock reading taken at the end of the last chunk that left bytes held; OnIdle measures the
    // quiet time from it.
    unsigned long long heldSince = 0;
};

namespace {

const BYTE kFormA1[] = {0x10, 0x14, 0x18, 0x1C, 0x30, 0x34, 0x38, 0x3C, 0x54, 0x58, 0x5C};
const BYTE kFormA2[] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x20, 0x40, 0x60};
const BYTE kFormA3[] = {0x00, 0x03, 0x0C, 0x0F, 0x40, 0x80};
const BYTE kFormA4[] = {0x00, 0x0F, 0x2F, 0x4F, 0x6F};
const BYTE kFormB1[] = {0x35};
const BYTE kFormB2[] = {0x40, 0x41, 0x42, 0x44, 0x48, 0x4C, 0x60};
const BYTE kFormB3[] = {0x40, 0x41, 0x42};
const BYTE kFormB4[] = {0x00};

template <size_t N>
bool InTable(const BYTE (&table)[N], BYTE b) {
    for (BYTE v : table)
        if (v == b) return true;
    return false;
}

// Appends to a queue that keeps only its newest `limit` bytes.
void AppendBounded(CKQTQueue& queue, const unsigned char* data, int length, int limit) {
    // Data at least as long as the limit replaces the whole queue: 1030 bytes with limit 1024 keep
    // data[6..1029], and the old content is lost.
    if (length >= limit) {
        queue.Reset(limit);
        queue.Add(data + (length - limit), limit);
        return;
    }
    // The oldest bytes are moved into a local queue that is discarded on return. With limit 1024,
    // 1020 bytes queued and 8 arriving, overflow is 4 and the queue ends at exactly 1024.
    int overflow = queue.GetLength() + length - limit;
    if (overflow > 0) {
        CKQTQueue dropped(overflow);
        queue.MoveTo(dropped, overflow);
    }
    queue.Add(data, length);
}

}  // namespace

CKQTParser::CKQTParser() = default;

// Receiver pairs are cleared under m_receiverLock first; then each device's queues are freed and
// its held bytes wiped before the array itself is deleted.
CKQTParser::~CKQTParser() {
    if (!m_devices) return;
    {
        std::lock_guard<std::mutex> guard(m_receiverLock);
        for (int i = 0; i < m_deviceCount; ++i) {
            Device& d = m_devices[i];
            d.dataReceiver = nullptr;
            d.dataContext = nullptr;
            d.statusReceiver = nullptr;
            d.statusContext = nullptr;
            d.powerReceiver = nullptr;
            d.powerContext = nullptr;
        }
    }
    for (int i = 0; i < m_deviceCount; ++i) {
        Device& d = m_devices[i];
        delete d.receiveQueue;
        delete d.statusQueue;
        delete d.workQueue;
        explicit_bzero(d.heldBytes, sizeof d.heldBytes);
    }
    delete[] m_devices;
    m_devices = nullptr;
}

// The base parser ignores input; subclasses decide which devices a chunk belongs to.
void CKQTParser::Parse(const unsigned char*, int) {}

// Called once by a subclass constructor after it sets m_deviceCount (0 or less means
// kDeviceCount). It also resets m_portId and m_hubQueueing, so SetPortId has to come after
// construction.
void CKQTParser::InitDevices() {
    if (m_deviceCount <= 0) m_deviceCount = kDeviceCount;
    m_devices = new Device[m_deviceCount];
    for (int i = 0; i < m_deviceCount; ++i) {
        m_devices[i].receiveQueue = new CKQTQueue(kReceiveQueueCapacity);
        m_devices[i].statusQueue = new CKQTQueue(kStatusQueueCapacity);
    }
    m_portId = 0;
    m_hubQueueing = false;
}

// Uses the steady clock, so wall-clock changes do not disturb the kHeldQuietMs wait.
unsigned long long CKQTParser::DefaultClock() {
    using namespace std::chrono;
    return static_cast<unsigned long long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void CKQTParser::SetDataReceiver(int deviceId, DataReceiverCallback receiver, void* context) {
    if (!IsValidDevice(deviceId)) {
        TraceModuleError(m_portId, "CKQTParser::SetDataReceiver", __LINE__, "over deviceId");
        return;
    }
    std::lock_guard<std::mutex> guard(m_receiverLock);
    m_devices[deviceId].dataReceiver = receiver;
    m_devices[deviceId].dataContext = context;
}

void CKQTParser::SetPowerStatusReceiver(int deviceId, PowerStatusReceiverCallback receiver, void* context) {
    if (!IsValidDevice(deviceId)) {
        TraceModuleError(m_portId, "CKQTParser::SetPowerStatusReceiver", __LINE__, "over deviceId");
        return;
    }
    std::lock_guard<std::mutex> guard(m_receiverLock);
    m_devices[deviceId].powerReceiver = receiver;
    m_devices[deviceId].powerContext = context;
}

// Turning ASB off drops the status receiver too. Enabling it with a null receiver sends statuses
// to the status queue.
void CKQTParser::SetASB(bool enabled, int deviceId, AsbReceiverCallback receiver, void* context) {
    if (!IsValidDevice(deviceId)) {
        TraceModuleError(m_portId, "CKQTParser::SetASB", __LINE__, "over deviceId");
        return;
    }
    std::lock_guard<std::mutex> guard(m_receiverLock);
    Device& d = m_devices[deviceId];
    d.asb = enabled ? 1 : 0;
    d.statusReceiver = enabled ? receiver : nullptr;
    d.statusContext = enabled ? context : nullptr;
}

void CKQTParser::SetUseDevice(int deviceId, bool used) {
    if (!IsValidDevice(deviceId)) {
        TraceModuleError(m_portId, "CKQTParser::SetUseDevice", __LINE__, "over deviceId");
        return;
    }
    m_devices[deviceId].inUse = used ? 1 : 0;
}

bool CKQTParser::GetUseDevice(int deviceId) const {
    return IsValidDevice(deviceId) && m_devices[deviceId].inUse != 0;
}

bool CKQTParser::GetASB(int deviceId) const {
    return IsValidDevice(deviceId) && m_devices[deviceId].asb != 0;
}

CKQTQueue* CKQTParser::GetReceiveQueue(int deviceId) {
    return IsValidDevice(deviceId) ? m_devices[deviceId].receiveQueue : nullptr;
}

CKQTQueue* CKQTParser::GetStatusQueue(int deviceId) {
    return IsValidDevice(deviceId) ? m_devices[deviceId].statusQueue : nullptr;
}

// The caller has already checked deviceId. With a queue mutex, a failed lock drops the whole chunk
// and skips the notifier; with none, the append runs unguarded.
void CKQTParser::AppendToQueue(int deviceId, const unsigned char* data, int length) {
    CKQTQueue& queue = *m_devices[deviceId].receiveQueue;
    if (m_queueMutex) {
        XAutoLock lock(m_queueMutex);
        if (!lock.IsLocked()) {
            TraceModuleError(m_portId, "CKQTParser::EnqueueData", __LINE__,
                             "receive queue lock timed out : deviceId=%d, %d bytes dropped", deviceId, length);
            return;
        }
        AppendBounded(queue, data, length, kMaxReceiveQueue);
    } else {
        AppendBounded(queue, data, length, kMaxReceiveQueue);
    }
    // Runs after the lock is released, so a reader it wakes can take the mutex at once.
    if (m_queueNotifier) m_queueNotifier();
}

// Empty, null or out-of-range input is ignored without a trace.
void CKQTParser::EnqueueData(int deviceId, const unsigned char* data, int length) {
    if (length <= 0 || !data || !IsValidDevice(deviceId)) return;
    DataReceiverCallback receiver;
    void* context;
    {
        std::lock_guard<std::mutex> guard(m_receiverLock);
        receiver = m_devices[deviceId].dataReceiver;
        context = m_devices[deviceId].dataContext;
    }
    if (!receiver) {
        AppendToQueue(deviceId, data, length);
        TraceModuleInfo(m_portId, "CKQTParser::EnqueueData", __LINE__, "input Queue Data : deviceId=%d, len=%d",
                        deviceId, length);
        return;
    }
    // With hub queueing on, devices 255 and 0 always go to the queue, even when a receiver is set.
    if (m_hubQueueing && (deviceId == 255 || deviceId == 0)) {
        AppendToQueue(deviceId, data, length);
        return;
    }
    TraceModuleInfo(m_portId, "CKQTParser::EnqueueData", __LINE__, "Fire DataEvent(deviceId : %d, len : %d)",
                    deviceId, length);
    receiver(data, length, context);
}

// status must point to 4 readable bytes, because both the trace and the queue append read
// status[0..3].
void CKQTParser::EnqueueStatus(const unsigned char* status, int deviceId) {
    if (!status || !IsValidDevice(deviceId)) return;
    AsbReceiverCallback receiver;
    void* context;
    {
        std::lock_guard<std::mutex> guard(m_receiverLock);
        receiver = m_devices[deviceId].statusReceiver;
        context = m_devices[deviceId].statusContext;
    }
    if (receiver) {
        TraceModuleInfo(m_portId, "CKQTParser::EnqueueStatus", __LINE__,
                        "Fire StatusEvent : deviceId=%d (%02x %02x %02x %02x)", deviceId, int(status[0]),
                        int(status[1]), int(status[2]), int(status[3]));
        receiver(status, context);
        return;
    }
    TraceModuleInfo(m_portId, "CKQTParser::EnqueueStatus", __LINE__, "Enqueue Status : deviceId=%d (%02x %02x %02x %02x)",
                    deviceId, int(status[0]), int(status[1]), int(status[2]), int(status[3]));
    // Only the newest kMaxStatusQueue bytes are kept, which is 256 reports of 4 bytes.
    AppendBounded(*m_devices[deviceId].statusQueue, status, 4, kMaxStatusQueue);
}

// index is the number of form-A bytes already matched; any index outside 0-3 matches nothing.
bool CKQTParser::IsAsbStatusByte(BYTE b, int index) {
    switch (index) {
    case 0: return InTable(kFormA1, b);
    case 1: return InTable(kFormA2, b);
    case 2: return InTable(kFormA3, b);
    case 3: return InTable(kFormA4, b);
    default: return false;
    }
}

bool CKQTParser::IsAsbStatusByteB(BYTE b, int index) {
    switch (index) {
    case 0: return InTable(kFormB1, b);
    case 1: return InTable(kFormB2, b);
    case 2: return InTable(kFormB3, b);
    case 3: return InTable(kFormB4, b);
    default: return false;
    }
}

// Held bytes go to the work queue as data, in arrival order. Both match counts drop to 0, so the
// next byte is tested against position 0 of both tables.
int CKQTParser::ReleaseHeld(Device& d) {
    int count = d.held;
    if (count > 0) d.workQueue->Add(d.heldBytes, count);
    explicit_bzero(d.heldBytes, sizeof d.heldBytes);
    d.matchA = 0;
    d.matchB = 0;
    d.held = 0;
    return count;
}

// For each byte of the chunk, one of three things happens: it extends a form-A or form-B match, it
// is released together with the bytes held before it, or it goes straight to the work queue. Full
// matches go to EnqueueStatus at once, and all data of the chunk leaves in one EnqueueData call at
// the end. For example, a 6-byte chunk whose last two bytes start a form-A match yields 4 data
// bytes now and 2 held bytes until the next chunk or OnIdle.
void CKQTParser::ParseAsbData(const unsigned char* data, int length, int deviceId) {
    if (!data || length <= 0 || !IsValidDevice(deviceId)) return;
    std::lock_guard<std::recursive_mutex> split(m_splitLock);
    Device& d = m_devices[deviceId];
    if (!d.workQueue) d.workQueue = new CKQTQueue(8);
    d.workQueue->Reset(8);
    // Only the outermost call clears m_splitting, so a receiver that re-enters ParseAsbData does
    // not end the guard that OnIdle checks.
    const bool outer = !m_splitting;
    m_splitting = true;

    int dataCount = 0;
    bool exempt = false;
    int exemptLast = -1;  // position of the exempt block's eleventh byte
    int p = 0;
    while (p < length) {
        // Once p passes the block's last position, normal matching resumes. A block is recognised
        // only when all 11 of its bytes lie in this chunk.
        if (exempt && p > exemptLast) exempt = false;
        // A "7!" reply block of 11 bytes ending in 0 is reply data, never status.
        if (!exempt && p + 10 < length && data[p] == 0x37 && data[p + 1] == 0x21 && data[p + 10] == 0x00) {
            exempt = true;
            exemptLast = p + 10;
        }
        const BYTE c = data[p];
        // Form A is tried first, and form B sees only bytes that form A rejected, so each byte
        // extends at most one match.
        if (!exempt && d.matchA < 4 && IsAsbStatusByte(c, d.matchA)) {
            d.candidateA[d.matchA++] = c;
            d.heldBytes[d.held++] = c;
            ++p;
        } else if (!exempt && d.matchB < 4 && IsAsbStatusByteB(c, d.matchB)) {
            d.candidateB[d.matchB++] = c;
            d.heldBytes[d.held++] = c;
            ++p;
        } else {
            if (d.matchA != 0 || d.matchB != 0) {
                // The held bytes were not a status after all; look at c afresh.
                dataCount += ReleaseHeld(d);
            } else {
                // Nothing is held, so c is plain data.
                d.workQueue->AddByte(c);
                ++dataCount;
                ++p;
            }
            continue;
        }
        // Because held counts bytes of both forms, held equal to the non-zero count means every
        // held byte belongs to one form. After one form-A byte, a byte taken by form B gives
        // matchA 1, matchB 1 and held 2, so everything held, including the byte just taken, is
        // released as data.
        if ((d.matchA != 0 && d.matchA != d.held) || (d.matchB != 0 && d.matchB != d.held)) {
            // One form took the byte while the other held a partial match.
            dataCount += ReleaseHeld(d);
            continue;
        }
        // A full match clears held as well. The other form's count is 0 here, as the check above
        // guarantees.
        if (d.matchA == 4) {
            EnqueueStatus(d.candidateA, deviceId);
            std::memset(d.candidateA, 0, sizeof d.candidateA);
            d.matchA = 0;
            d.held = 0;
        }
        if (d.matchB == 4) {
            EnqueueStatus(d.candidateB, deviceId);
            std::memset(d.candidateB, 0, sizeof d.candidateB);
            d.matchB = 0;
            d.held = 0;
        }
    }
    // Stamped only when bytes remain held, so the quiet time counts from this chunk.
    if (d.held > 0) d.heldSince = Now();
    if (outer) m_splitting = false;
    if (dataCount > 0) {
        // Copy out first: the receiver may run anything, the work queue is ours.
        CKQTQueue out(*d.workQueue);
        d.workQueue->Reset(8);
        EnqueueData(deviceId, out.GetData(), out.GetLength());
    }
}

// Takes m_splitLock so that the count is not read in the middle of a chunk.
int CKQTParser::GetHeldCount(int deviceId) const {
    if (!IsValidDevice(deviceId)) return 0;
    std::lock_guard<std::recursive_mutex> split(m_splitLock);
    return m_devices[deviceId].held;
}

// Called only from OnIdle, with m_splitLock held and a valid index. The held bytes skip the
// splitter and go out as data through EnqueueData.
void CKQTParser::FlushHeld(int deviceId) {
    Device& d = m_devices[deviceId];
    if (d.held <= 0) return;
    if (!d.workQueue) d.workQueue = new CKQTQueue(8);
    d.workQueue->Reset(8);
    ReleaseHeld(d);
    CKQTQueue out(*d.workQueue);
    d.workQueue->Reset(8);
    EnqueueData(deviceId, out.GetData(), out.GetLength());
}

// Does nothing while a chunk is being split. Bytes held at 1000 ms are still held at 1099 and are
// flushed by the first call at 1100 or later.
void CKQTParser::OnIdle() {
    if (!m_devices) return;
    std::lock_guard<std::recursive_mutex> split(m_splitLock);
    if (m_splitting) return;
    const unsigned long long now = Now();
    for (int i = 0; i < m_deviceCount; ++i) {
        Device& d = m_devices[i];
        if (d.held > 0 && now - d.heldSince >= kHeldQuietMs) FlushHeld(i);
    }
}

// Fires every device that has a power receiver. Each pair is read under the lock and called
// without it, so a receiver may change registrations.
void CKQTParser::FirePowerStatusReceiver(bool online) {
    for (int i = 0; i < m_deviceCount; ++i) {
        PowerStatusReceiverCallback receiver;
        void* context;
        {
            std::lock_guard<std::mutex> guard(m_receiverLock);
            receiver = m_devices[i].powerReceiver;
            context = m_devices[i].powerContext;
        }
        if (!receiver) continue;
        TraceModuleInfo(m_portId, "CKQTParser::FirePowerStatusReceiver", __LINE__, "Fire PowerStatusEvent=%d with Ctx",
                        online ? 1 : 0);
        receiver(online, context);
    }
}
