#include "devices/ports/CPortInterface.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <thread>

#include "devices/parsers/CHalvoParser.h"
#include "devices/parsers/CPrinterParser.h"
#include "foundation/Trace.h"
#include "foundation/XAutoLock.h"
#include "platform/Sync.h"

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds from now until the deadline, at least 0.
int MsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(std::min<long long>(left, 0x7FFFFFFF)) : 0;
}

Clock::time_point DeadlineAfter(int ms) { return Clock::now() + std::chrono::milliseconds(std::max(0, ms)); }

}  // namespace

void CPortInterface::ReceiveSignal::Notify()
{
    // Taking the lock orders the change with a waiter that is between its check and
    // its wait, so the wake-up cannot be lost.
    { std::lock_guard<std::mutex> guard(lock); }
    changed.notify_all();
}

CPortInterface::CPortInterface() : m_received(std::make_shared<ReceiveSignal>())
{
    InitMembers();
    m_queueMutex = CreateMutexA();
    m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Closed until the first open.
    SignalWake();
}

CPortInterface::~CPortInterface()
{
    // The registry closes a port before it deletes it; a thread still running here
    // would run a subclass that is already gone, so subclasses stop it themselves.
    StopReadThread();
    ReleaseParser();
    if (m_queueMutex) CloseHandle(m_queueMutex);
    if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void CPortInterface::InitMembers()
{
    m_portType = 0;
    m_portId = 0;
    m_useCount = 0;
    m_openCount = 0;
    m_physicalPortName.Empty();
    m_portName.Empty();
    m_writeChunkSize = kWriteChunkSize;
    m_open = false;
    m_powerStatus = POWERSTATUS_NONE;
    m_writeLock = false;
    m_useReadThread = true;
    m_useOverlappedIO = true;
    m_useWriteNullByte = true;
    m_defaultWritePause = 0;
    m_writing = false;
    m_connectMode = CONNECTMODE_PRINTER;
}

unsigned long long CPortInterface::Tick()
{
    using namespace std::chrono;
    return static_cast<unsigned long long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::shared_ptr<CKQTParser> CPortInterface::GetParser() const
{
    std::lock_guard<std::mutex> guard(m_parserLock);
    return m_parser;
}

std::shared_ptr<CKQTParser> CPortInterface::MakeParser(int mode) const
{
    std::shared_ptr<CKQTParser> parser;
    if (mode == CONNECTMODE_HALVO)
        parser = std::make_shared<CHalvoParser>();
    else
        parser = std::make_shared<CPrinterParser>();
    parser->SetPortId(m_portId);
    parser->SetQueueMutex(m_queueMutex);
    std::shared_ptr<ReceiveSignal> signal = m_received;
    parser->SetQueueNotifier([signal] { signal->Notify(); });
    return parser;
}

void CPortInterface::ReleaseParser()
{
    std::shared_ptr<CKQTParser> old;
    {
        std::lock_guard<std::mutex> guard(m_parserLock);
        old.swap(m_parser);
    }
    // Freed here or by the last thread still using it, outside the lock.
}

void CPortInterface::FirePowerStatus(bool online)
{
    std::shared_ptr<CKQTParser> parser = GetParser();
    if (parser) parser->FirePowerStatusReceiver(online);
    // Waits that end when the port goes off-line look again.
    NotifyReceived();
}

void CPortInterface::NotifyReceived() { m_received->Notify(); }

void CPortInterface::SignalWake()
{
    std::lock_guard<std::mutex> guard(m_wakeLock);
    ++m_stopsAsked;
    RaiseWake();
}

void CPortInterface::RaiseWake()
{
    m_wakeSignalled = true;
    if (m_wakeFd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wakeFd, &one, sizeof one);
    }
    NotifyReceived();
}

void CPortInterface::ResetWake()
{
    if (m_wakeFd >= 0) {
        std::uint64_t value = 0;
        while (::read(m_wakeFd, &value, sizeof value) > 0) {
        }
    }
    m_wakeSignalled = false;
}

bool CPortInterface::IsStopRequested() const { return m_wakeSignalled.load() || XThread::CurrentQuitRequested(); }

int CPortInterface::WaitDevice(int fd, short events, int timeoutMs, short* revents) const
{
    if (revents) *revents = 0;
    const auto deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        if (IsStopRequested()) return WAIT_DEVICE_STOPPED;
        pollfd fds[3];
        nfds_t count = 0;
        const int device = fd >= 0 ? static_cast<int>(count) : -1;
        if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
        if (m_wakeFd >= 0) fds[count++] = pollfd{m_wakeFd, POLLIN, 0};
        const int quitFd = XThread::CurrentQuitFd();
        if (quitFd >= 0) fds[count++] = pollfd{quitFd, POLLIN, 0};
        const int r = ::poll(fds, count, MsUntil(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return WAIT_DEVICE_ERROR;
        }
        if (device >= 0 && fds[device].revents != 0) {
            if (revents) *revents = fds[device].revents;
            return WAIT_DEVICE_READY;
        }
        if (r > 0) return WAIT_DEVICE_STOPPED;
        return WAIT_DEVICE_TIMEOUT;
    }
}

bool CPortInterface::PauseUnlessStopped(int ms)
{
    if (ms <= 0) return !IsStopRequested();
    return WaitDevice(-1, 0, ms) == WAIT_DEVICE_TIMEOUT;
}

int CPortInterface::GetReadWaitMs() const
{
    const int interval = std::max(0, m_readThreadInterval);
    const int limit = m_readWaitLimit.load();
    return limit >= 0 ? std::min(interval, limit) : interval;
}

int CPortInterface::ReadPaced(unsigned char* buffer, int length, int waitMs)
{
    const auto deadline = DeadlineAfter(waitMs);
    const int n = ReadPort(buffer, length);
    if (n <= 0) {
        const int rest = MsUntil(deadline);
        if (rest > 0) WaitDevice(-1, 0, rest);
    }
    return n;
}

int CPortInterface::WaitReceived(int deviceId, int minimum, int timeoutMs, bool untilOffline)
{
    const auto deadline = DeadlineAfter(timeoutMs);
    int n = 0;
    auto done = [&] {
        n = GetReceiveQueueLength(deviceId);
        if (minimum > 0 && n >= minimum) return true;
        return m_wakeSignalled.load() || (untilOffline && m_powerStatus != POWERSTATUS_ONLINE);
    };
    std::unique_lock<std::mutex> guard(m_received->lock);
    m_received->changed.wait_until(guard, XThread::CurrentStopToken(), deadline, done);
    return n;
}

bool CPortInterface::TryBeginProbe()
{
    if (m_writing || m_writeLock) return false;
    if (!m_writeMutex.try_lock()) return false;
    if (m_writing || m_writeLock) {
        m_writeMutex.unlock();
        return false;
    }
    return true;
}

void CPortInterface::EndProbe() { m_writeMutex.unlock(); }

void CPortInterface::WaitForWriters()
{
    if (m_writeMutex.try_lock_for(std::chrono::milliseconds(LOCK_WAIT_MS))) m_writeMutex.unlock();
}

void CPortInterface::EndWritesForRelease()
{
    bool raised;
    unsigned stops;
    {
        std::lock_guard<std::mutex> guard(m_wakeLock);
        // Already raised: a stop or close is under way (or done) and keeps it.
        raised = m_wakeSignalled.load();
        stops = m_stopsAsked;
        RaiseWake();
    }
    WaitForWriters();
    std::lock_guard<std::mutex> guard(m_wakeLock);
    if (!raised && m_stopsAsked == stops) ResetWake();
}

int CPortInterface::ThreadFunc()
{
    unsigned char buffer[kReadBufferSize];
    std::memset(buffer, 0, sizeof buffer);
    // No pause between reads: the read itself waits for bytes, up to the interval.
    int n = ReadPaced(buffer, kReadBufferSize, GetReadWaitMs());
    std::shared_ptr<CKQTParser> parser = GetParser();
    if (parser) {
        if (n > 0)
            parser->Parse(buffer, std::min(n, kReadBufferSize));
        else
            parser->OnIdle();
    }
    SecureZero(buffer, sizeof buffer);
    return 0;
}

bool CPortInterface::OpenPort()
{
    // A new open: waits end again only on this open's close.
    ResetWake();
    std::shared_ptr<CKQTParser> parser = MakeParser(m_connectMode);
    std::lock_guard<std::mutex> guard(m_parserLock);
    m_parser = parser;
    return true;
}

void CPortInterface::ClosePort()
{
    SignalWake();
    StopReadThread();
    ReleaseParser();
}

bool CPortInterface::CreateDeviceOption(int, XStringA) { return true; }

int CPortInterface::ReadPort(unsigned char*, int) { return 0; }

int CPortInterface::ReadPortAvailable() { return 0; }

int CPortInterface::WritePort(const unsigned char*, int, int) { return 0; }

int CPortInterface::Write(const unsigned char* data, int length)
{
    static const char* const kFn = "CPortInterface::Write";
    if (!m_open || !data || length <= 0) {
        TraceModuleError(m_portId, kFn, __LINE__, "-fail to invalid parameters");
        return 0;
    }
    // One command at a time: chunks of two writers never interleave, and the idle
    // probe cannot slip in between the chunks.
    std::unique_lock<std::timed_mutex> guard(m_writeMutex, std::defer_lock);
    if (!guard.try_lock_for(std::chrono::milliseconds(LOCK_WAIT_MS))) {
        TraceModuleError(m_portId, kFn, __LINE__, "-fail to lock (%d)", length);
        return 0;
    }
    m_writing = true;
    int written = 0;
    int remaining = length;
    const unsigned char* p = data;
    unsigned long long refusedSince = 0;
    while (remaining > 0) {
        if (IsStopRequested()) {
            // The port closes or the writer is asked to stop: the command ends here.
            TraceModuleError(m_portId, kFn, __LINE__, "Fail(%d/%d)", written, length);
            break;
        }
        const int chunk = std::min(remaining, std::max(1, m_writeChunkSize));
        const int r = WritePort(p, chunk, 0);
        if (r > 0) {
            if (r > chunk) {
                // A device layer that claims more than it was given cannot be trusted.
                TraceModuleError(m_portId, kFn, __LINE__, "Fail(%d/%d)", written, length);
                break;
            }
            p += r;
            written += r;
            remaining -= r;
            refusedSince = 0;
            if (r != chunk) {
                TraceModuleError(m_portId, kFn, __LINE__, "Fail(%d/%d)", written, length);
                break;
            }
            continue;
        }
        if (r == 0) {
            const unsigned long long now = Tick();
            if (refusedSince == 0) {
                refusedSince = now;
            } else if (now - refusedSince >= static_cast<unsigned long long>(m_bufferFullLimitMs)) {
                TraceModuleError(m_portId, kFn, __LINE__, "Fail(%d/%d)", written, length);
                break;
            }
            if (!m_open) {
                TraceModuleError(m_portId, kFn, __LINE__, "Fail(%d/%d)", written, length);
                break;
            }
            TraceModuleInfo(m_portId, kFn, __LINE__, "Write buffer full continue (%d/%d)", written, length);
            if (!PauseUnlessStopped(kBufferFullRetryMs)) {
                TraceModuleError(m_portId, kFn, __LINE__, "Fail(%d/%d)", written, length);
                break;
            }
            continue;
        }
        if (r == -1)
            TraceModuleError(m_portId, kFn, __LINE__, "Return -1, Fail(%d/%d)", written, length);
        else
            TraceModuleError(m_portId, kFn, __LINE__, "Fail(%d/%d)", written, length);
        break;
    }
    m_writing = false;
    return written;
}

int CPortInterface::Read(CKQTQueue* out, int requested, int timeoutMs, int deviceId)
{
    return ReadDevice(out, requested, timeoutMs, deviceId, false);
}

int CPortInterface::ReadDevice(CKQTQueue* out, int requested, int timeoutMs, int deviceId, bool capAtRequest)
{
    static const char* const kFn = "CPortInterface::Read";
    TraceModuleDebug(m_portId, kFn, __LINE__, "+(reqReadLen : %d, timeout: %d)", requested, timeoutMs);
    if (!m_open || requested <= 0 || !out) {
        TraceModuleError(m_portId, kFn, __LINE__, "-fail to invalid parameters");
        return 0;
    }
    if (m_threadStarted) return ReadQueue(out, requested, timeoutMs, deviceId);

    // No read thread: this thread reads the device itself.
    std::shared_ptr<CKQTParser> parser = GetParser();
    if (!parser || deviceId < 0 || deviceId >= parser->GetDeviceCount()) return 0;
    // Bytes an earlier read left in the queue count first, so they are never stuck.
    const int queued = GetReceiveQueueLength(deviceId);
    if (queued >= requested) return ReadQueue(out, capAtRequest ? requested : queued, timeoutMs, deviceId);
    if (timeoutMs <= 0) return 0;
    int total = queued;
    const auto deadline = DeadlineAfter(timeoutMs);
    unsigned char buffer[kReadBufferSize];
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        // Each read waits for the device up to the time left (at most the interval).
        const int left = MsUntil(deadline);
        m_readWaitLimit = left;
        const int n = ReadPaced(buffer, kReadBufferSize, std::min(GetReadWaitMs(), left));
        m_readWaitLimit = -1;
        if (n > 0) {
            const int got = std::min(n, kReadBufferSize);
            parser->Parse(buffer, got);
            total += got;
        } else {
            parser->OnIdle();
        }
        if (total >= requested) break;
        if (MsUntil(deadline) <= 0 || IsStopRequested()) break;
    }
    SecureZero(buffer, sizeof buffer);
    if (total == 0) return 0;
    return ReadQueue(out, capAtRequest ? std::min(total, requested) : total, timeoutMs, deviceId);
}

int CPortInterface::Read(char* buffer, int requested, int timeoutMs, int deviceId)
{
    if (!buffer || requested <= 0) return ReadDevice(nullptr, 0, timeoutMs, deviceId, true);
    CKQTQueue temp;
    const int r = ReadDevice(&temp, requested, timeoutMs, deviceId, true);
    const int copy = std::min(temp.GetLength(), requested);
    if (copy > 0) std::memcpy(buffer, temp.GetData(), static_cast<std::size_t>(copy));
    return std::min(r, requested);
}

int CPortInterface::MoveFromQueue(CKQTParser& parser, int deviceId, CKQTQueue* out, int count)
{
    XAutoLock lock(m_queueMutex);
    if (!lock.IsLocked()) return -1;
    CKQTQueue* queue = parser.GetReceiveQueue(deviceId);
    if (!queue || queue->IsEmpty()) return 0;
    return queue->MoveTo(*out, count);
}

int CPortInterface::GetReceiveQueueLength(int deviceId)
{
    std::shared_ptr<CKQTParser> parser = GetParser();
    if (!parser) return 0;
    XAutoLock lock(m_queueMutex);
    if (!lock.IsLocked()) return 0;
    CKQTQueue* queue = parser->GetReceiveQueue(deviceId);
    return queue ? queue->GetLength() : 0;
}

void CPortInterface::ClearReceiveQueue(int deviceId)
{
    std::shared_ptr<CKQTParser> parser = GetParser();
    if (!parser) return;
    XAutoLock lock(m_queueMutex);
    if (!lock.IsLocked()) return;
    CKQTQueue* queue = parser->GetReceiveQueue(deviceId);
    if (queue) queue->Reset(CKQTParser::kReceiveQueueCapacity);
}

int CPortInterface::ReadQueue(CKQTQueue* out, int requested, int timeoutMs, int deviceId)
{
    static const char* const kFn = "CPortInterface::ReadQueue";
    std::shared_ptr<CKQTParser> parser = GetParser();
    if (!out || requested <= 0 || !parser || deviceId < 0 || deviceId >= parser->GetDeviceCount()) return 0;
    const auto deadline = DeadlineAfter(timeoutMs);
    int moved = 0;
    int remaining = requested;
    while (remaining > 0) {
        // A lock wait that ran out moves nothing; the loop tries again until the
        // time-out rather than touching the queue unguarded.
        const int n = MoveFromQueue(*parser, deviceId, out, remaining);
        if (n > 0) {
            moved += n;
            remaining -= n;
            if (remaining == 0) break;
        }
        const int left = MsUntil(deadline);
        if (left <= 0 || !m_open || IsStopRequested()) break;
        // Sleeps until bytes arrive (or the deadline, or a stop).
        if (n <= 0) WaitReceived(deviceId, 1, left);
    }
    if (moved < requested) TraceModuleError(m_portId, kFn, __LINE__, "-fail (%d/%d)", moved, requested);
    return moved;
}

bool CPortInterface::IsConnected()
{
    const int status = m_powerStatus;
    TraceModuleDebug(m_portId, "CPortInterface::IsConnected", __LINE__, " %d", status);
    return status == POWERSTATUS_ONLINE;
}

void CPortInterface::WriteLock(bool writing)
{
    static const char* const kFn = "CPortInterface::WriteLock";
    TraceModuleDebug(m_portId, kFn, __LINE__, "+(bWriting : %d)", writing ? 1 : 0);
    if (!m_open) {
        TraceModuleError(m_portId, kFn, __LINE__, "-m_open is FALSE");
        return;
    }
    m_writeLock = writing;
}

void CPortInterface::SetUseDevice(int deviceId, bool used)
{
    if (m_connectMode != CONNECTMODE_PRINTER) return;
    std::shared_ptr<CKQTParser> parser = GetParser();
    if (parser) parser->SetUseDevice(deviceId, used);
}

void CPortInterface::StartReadThread()
{
    m_quit = false;
    if (!m_useReadThread) return;
    // The read interval bounds each read's wait (GetReadWaitMs); the thread itself
    // goes straight on to the next read.
    SetInterval(0);
    XStringA name;
    name.Format("PortReadThread %d", m_portId);
    SetName(name);
    if (Start()) m_threadStarted = true;
}

void CPortInterface::StopReadThread()
{
    // Every wait on this port ends now: the read thread's read, the readers of the
    // receive queues and a write waiting for the device.
    SignalWake();
    // Stops whatever thread runs, whatever the setting says now.
    if (!m_threadStarted && !HasThread()) return;
    TraceModuleDebug(m_portId, "CPortInterface::StopReadThread", __LINE__,
                     "stopReadThread : set to m_bTerminateThread flag");
    if (IsCurrentThread()) {
        // Never joined from itself: the thread just ends after this pass.
        Quit();
        return;
    }
    Quit();
    Join();
    m_threadStarted = false;
}

void CPortInterface::CheckConnectionMode()
{
    static const char* const kFn = "CPortInterface::CheckConnectionMode";
    if (m_connectMode != CONNECTMODE_AUTO) return;
    TraceModuleInfo(m_portId, kFn, __LINE__, "start");
    std::shared_ptr<CKQTParser> parser = GetParser();
    if (!parser) return;
    // The probe's reply has to reach device 0's queue, so device 0 counts as in use
    // for the probe (no device of the port is marked yet in this mode).
    const bool wasUsed = parser->GetUseDevice(0);
    parser->SetUseDevice(0, true);
    ClearReceiveQueue(0);
    static const unsigned char probe[3] = {0x1D, 0x49, 0x04};
    char reply[6] = {0};
    if (Write(probe, 3) == 3) Read(reply, 6, 300, 0);
    parser->SetUseDevice(0, wasUsed);
    ClearReceiveQueue(0);
    if (reply[0] == '_' && (static_cast<unsigned char>(reply[4]) & 0x10)) {
        m_connectMode = CONNECTMODE_HALVO;
        std::shared_ptr<CKQTParser> hub = MakeParser(CONNECTMODE_HALVO);
        std::lock_guard<std::mutex> guard(m_parserLock);
        m_parser = hub;
    }
}
