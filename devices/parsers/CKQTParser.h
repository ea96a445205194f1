#pragma once
// Stream parser base: every open port owns one. The port hands it each chunk read
// from the device; the parser decides which logical device (0-255) the bytes belong
// to, splits automatic 4-byte status reports out of the reply data, and calls the
// device's registered receiver or keeps the bytes in the device's receive queue for
// the port's read operations.
//
// Threads: Parse, the Enqueue* calls, the splitter and the data/status receivers run
// on the thread that feeds the parser. The setters may be called from any thread at
// the same time: a receiver and its context are stored and read together under the
// parser's own lock, and receivers are called without that lock or the queue mutex
// held (a receiver may register receivers or read the port). Every change of
// a receive queue is made under the port's receive-queue mutex (SetQueueMutex); the
// port's readers take the same mutex before they touch GetReceiveQueue().
//
// Held status bytes: the splitter keeps up to 3 bytes that might begin a status report
// until the next chunk shows what they are. So that a reply ending in such bytes is
// not stuck, the port calls OnIdle() from read cycles that brought nothing; once the
// held bytes have waited kHeldQuietMs without new input they are delivered as data.

#include <functional>
#include <mutex>

#include "devices/parsers/Receivers.h"
#include "foundation/CKQTQueue.h"
#include "platform/WinTypes.h"

class CKQTParser {
public:
    static constexpr int kDeviceCount = 256;
    static constexpr int kReceiveQueueCapacity = 8;
    static constexpr int kStatusQueueCapacity = 4;
    // Bounds on what a device can pile up with nobody reading: a receive queue keeps at
    // most kMaxReceiveQueue bytes, the status queue (which nothing reads) the newest
    // kMaxStatusQueue bytes; the oldest bytes go first.
    static constexpr int kMaxReceiveQueue = 16 * 1024 * 1024;
    static constexpr int kMaxStatusQueue = 1024;
    // Quiet time after which held splitter bytes are handed on as data.
    static constexpr unsigned long long kHeldQuietMs = 100;

    // Milliseconds of a monotonic clock; tests replace it.
    typedef unsigned long long (*ClockFunction)();

    virtual ~CKQTParser();
    virtual void Parse(const unsigned char* data, int length);

    // Owning port (its trace module id) and the port's receive-queue mutex (0 = none:
    // appends then go unguarded, for parsers used without a port).
    void SetPortId(int portId) { m_portId = portId; }
    int GetPortId() const { return m_portId; }
    void SetQueueMutex(HANDLE mutex) { m_queueMutex = mutex; }
    HANDLE GetQueueMutex() const { return m_queueMutex; }
    // Called after every append to a receive queue (outside the queue mutex), so that
    // a reader waiting for bytes wakes at once. Set before the parser is shared.
    void SetQueueNotifier(std::function<void()> notifier) { m_queueNotifier = std::move(notifier); }

    int GetDeviceCount() const { return m_deviceCount; }
    bool IsHubQueueing() const { return m_hubQueueing; }

    void SetDataReceiver(int deviceId, DataReceiverCallback receiver, void* context);
    void SetPowerStatusReceiver(int deviceId, PowerStatusReceiverCallback receiver, void* context);
    void SetASB(bool enabled, int deviceId, AsbReceiverCallback receiver, void* context);
    void SetUseDevice(int deviceId, bool used);
    bool GetUseDevice(int deviceId) const;
    bool GetASB(int deviceId) const;

    void EnqueueData(int deviceId, const unsigned char* data, int length);
    void EnqueueStatus(const unsigned char* status, int deviceId);
    void ParseAsbData(const unsigned char* data, int length, int deviceId);
    void FirePowerStatusReceiver(bool online);

    // Called by the port from read cycles that brought nothing: hands held splitter
    // bytes on as data once they have waited kHeldQuietMs without new input.
    virtual void OnIdle();
    // Number of bytes the splitter holds for the device (0 for a bad id).
    int GetHeldCount(int deviceId) const;

    // Form-A status table: whether b may stand at position index (0-3).
    static bool IsAsbStatusByte(BYTE b, int index);
    // Form-B status table, same convention.
    static bool IsAsbStatusByteB(BYTE b, int index);

    // The device's receive queue; null for a bad id. Callers hold the queue mutex.
    CKQTQueue* GetReceiveQueue(int deviceId);
    // The device's status queue (statuses without a receiver); null for a bad id.
    CKQTQueue* GetStatusQueue(int deviceId);

    void SetClock(ClockFunction clock) { m_clock = clock; }
    static unsigned long long DefaultClock();

protected:
    CKQTParser();
    CKQTParser(const CKQTParser&) = delete;
    CKQTParser& operator=(const CKQTParser&) = delete;

    void InitDevices();
    bool IsValidDevice(int deviceId) const { return deviceId >= 0 && deviceId < m_deviceCount; }
    unsigned long long Now() const { return m_clock ? m_clock() : DefaultClock(); }

    int m_portId = 0;
    bool m_hubQueueing = false;
    int m_deviceCount = 0;
    HANDLE m_queueMutex = 0;

    // Guards the receiver/context pairs (here and in subclasses).
    mutable std::mutex m_receiverLock;
    // Guards the parsing state (splitter, hub buffer): OnIdle may come from another
    // thread than Parse. Recursive, since receivers run inside and may call back.
    mutable std::recursive_mutex m_splitLock;
    // Set while a chunk is being parsed, so a receiver that calls OnIdle from inside
    // cannot flush half-built state.
    bool m_splitting = false;

private:
    struct Device;
    // Appends to the device's receive queue under the queue mutex.
    void AppendToQueue(int deviceId, const unsigned char* data, int length);
    // Moves held bytes into the work queue (returns their count) and resets the match.
    int ReleaseHeld(Device& device);
    void FlushHeld(int deviceId);

    Device* m_devices = nullptr;
    ClockFunction m_clock = nullptr;
    std::function<void()> m_queueNotifier;


};
