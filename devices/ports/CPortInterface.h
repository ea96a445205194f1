#pragma once
// The abstract device port: one object per physical port (serial or Bluetooth COM,
// USB printer interface, TCP connection, parallel port), shared by every logical
// device that uses it and told apart by device ids in the port's stream parser.
// The object is its own read thread ("PortReadThread %d"). Ports are created,
// opened, closed and deleted only by the port registry (CPortListMng).
//
// What the base does the same way for every port: writes in chunks of at most 4096
// bytes (a device that reports its buffer full gets the same chunk again after
// 50 ms), reads a device's replies out of the parser's receive queues, runs the read
// thread, and probes for the hub framing in connect mode 2.
//
// Waits. Nothing here looks at a queue or a device in fixed steps:
//  - the read thread blocks in the port's ReadPort until bytes arrive, the read
//    interval passes (the parser's idle step) or a stop is asked, and goes straight on
//    to the next read after bytes came;
//  - a reader of a receive queue waits on a condition that every append to a queue of
//    the port signals, with its time-out as the deadline;
//  - a stop ends every wait at once: the port closing (and its read thread being
//    asked to stop), or the XThread of the waiting thread being asked to quit (a
//    printer worker stopping ends its port reads, write waits and pauses).
// Contract for every port class: the wake-up descriptor (GetWakeFd) is readable from
// the moment the read thread is asked to stop or the port closes until the next
// OpenPort (and before the first one); the base OpenPort, which every OpenPort calls
// first, clears it. ReadPort waits with poll on its device descriptor and that descriptor
// (WaitDevice does both, plus the calling thread's stop) for at most GetReadWaitMs()
// (the read interval) and returns as soon as bytes are there: their count, 0 when
// nothing came, negative on error. A ClosePort stops the read thread (StopReadThread,
// which wakes it) before it closes the device descriptor. Pauses a port makes for the
// device's sake go through PauseUnlessStopped.
//
// Threads: the read thread fills the receive queues through the parser; the printing
// code writes and reads on its own thread. One command (one Write) goes out under the
// port's write mutex, and a port's idle probe only runs when it can take that mutex
// at once, so a probe never lands between the chunks of a command. The parser exists
// while the port is open; callers get it as a shared pointer, so closing the port
// never frees a parser another thread is still using. Closing stops and joins the
// read thread before the device handle goes, and no lock is held while joining.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "devices/parsers/CKQTParser.h"
#include "devices/parsers/Receivers.h"
#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"
#include "foundation/XThread.h"
#include "platform/WinTypes.h"

// Port types; also used as masks when searching.
enum PortTypeBits {
    PORTTYPE_WIFI = 1,
    PORTTYPE_ETHERNET = 2,
    PORTTYPE_BLUETOOTH = 4,
    PORTTYPE_BLE = 8,
    PORTTYPE_USB = 16,
    PORTTYPE_SERIAL = 32,
    PORTTYPE_LPT = 64,
};

// How a port's incoming bytes are split per logical device.
enum ConnectMode {
    CONNECTMODE_PRINTER = 0,  // one byte stream per port
    CONNECTMODE_HALVO = 1,    // HVK packets of the multi-device hub
    CONNECTMODE_AUTO = 2,     // probe the printer when the port opens
};

// Power status of a port.
enum PowerStatus {
    POWERSTATUS_NONE = 2000,
    POWERSTATUS_ONLINE = 2001,
    POWERSTATUS_OFFLINE = 2003,
};

class CPortInterface : public XThread {
public:
    static constexpr int kWriteChunkSize = 4096;
    static constexpr int kReadBufferSize = 4096;
    // Pause before a chunk the device refused (buffer full) is offered again.
    static constexpr int kBufferFullRetryMs = 50;
    // A chunk the device keeps refusing ends the write after this long, so a printer
    // that never takes data again cannot hold a worker for ever.
    static constexpr int kBufferFullLimitMs = 10000;

    CPortInterface();
    ~CPortInterface() override;

    // Virtual operations, in slot order.
    int ThreadFunc() override;
    virtual void SetUsePing(bool) {}
    virtual void SetUseKeepAlive(bool) {}
    virtual void SetConnectTimeout(int /*connectMs*/, int /*pingTimeoutMs*/, int /*pingAttempts*/) {}
    virtual void SetWriteTimeout(int /*writableWaitMs*/, int /*blockedBudgetMs*/) {}
    virtual void SetReadTimeout(int /*receiveWaitMs*/) {}
    virtual void SetUseDeviceToggle(bool) {}
    virtual void SetHandshake(int /*type*/) {}
    virtual void SetModemStatusCheck(bool /*requireCts*/, bool /*requireDsr*/) {}
    virtual bool OpenPort();
    virtual void ClosePort();
    virtual bool CreateDeviceOption(int portType, XStringA portName);
    virtual int ReadPort(unsigned char* buffer, int length);
    virtual int ReadPortAvailable();
    virtual int WritePort(const unsigned char* data, int length, int pauseMs);

    // Writes all bytes in chunks; the number of bytes the device accepted.
    int Write(const unsigned char* data, int length);
    // Appends up to requested bytes of the device's replies to out; the count appended.
    // Without a read thread the caller's thread reads the device, and the request
    // grows to what the device sent in this read.
    int Read(CKQTQueue* out, int requested, int timeoutMs, int deviceId);
    // Into a plain buffer of at least requested bytes. Never takes more than requested
    // bytes out of the receive queue: what the device sent beyond that stays queued
    // for the next read instead of being dropped.
    int Read(char* buffer, int requested, int timeoutMs, int deviceId);
    int ReadQueue(CKQTQueue* out, int requested, int timeoutMs, int deviceId);
    bool IsConnected();
    void WriteLock(bool writing);
    void SetUseDevice(int deviceId, bool used);
    void StartReadThread();
    void StopReadThread();
    void CheckConnectionMode();

    // The device's receive queue length (0 without a parser or for a bad id), and
    // emptying it (the bytes are wiped).
    int GetReceiveQueueLength(int deviceId);
    void ClearReceiveQueue(int deviceId);

    // The current parser; null while the port is closed.
    std::shared_ptr<CKQTParser> GetParser() const;

    // Read end of the port's wake-up descriptor (eventfd, non-blocking, close-on-exec):
    // readable once the read thread is asked to stop or the port closes, until the
    // port opens again.
    int GetWakeFd() const { return m_wakeFd; }
    // True while the wake-up descriptor is signalled (closing or closed).
    bool IsWakeSignalled() const { return m_wakeSignalled.load(); }
    // Waits until the device's receive queue holds at least minimum bytes (with a
    // minimum of 0 or less: the whole time), the time-out passes, the port closes,
    // the calling thread is asked to stop or, with untilOffline, the port goes
    // off-line. Returns the queue length then.
    int WaitReceived(int deviceId, int minimum, int timeoutMs, bool untilOffline = false);
    // The longest one ReadPort may wait now: the read interval, or the time left of a
    // read without read thread when that is less.
    int GetReadWaitMs() const;

    // Identity and counts, kept by the registry.
    int GetPortType() const { return m_portType; }
    void SetPortType(int type) { m_portType = type; }
    int GetPortId() const { return m_portId; }
    void SetPortId(int id) { m_portId = id; }
    int GetUseCount() const { return m_useCount; }
    void SetUseCount(int count) { m_useCount = count; }
    int GetOpenCount() const { return m_openCount; }
    void SetOpenCount(int count) { m_openCount = count; }
    const XStringA& GetPhysicalPortName() const { return m_physicalPortName; }
    const XStringA& GetPortName() const { return m_portName; }
    void SetPortName(const XStringA& name) { m_portName = name; }

    // Flags and settings.
    bool IsOpen() const { return m_open; }
    int GetPowerStatus() const { return m_powerStatus; }
    bool GetWriteLock() const { return m_writeLock; }
    bool IsWriting() const { return m_writing; }
    int GetConnectMode() const { return m_connectMode; }
    void SetConnectMode(int mode) { m_connectMode = mode; }
    bool GetUseReadThread() const { return m_useReadThread; }
    void SetUseReadThread(bool use) { m_useReadThread = use; }
    bool GetUseOverlappedIO() const { return m_useOverlappedIO; }
    void SetUseOverlappedIO(bool use) { m_useOverlappedIO = use; }
    bool GetUseWriteNullByte() const { return m_useWriteNullByte; }
    void SetUseWriteNullByte(bool use) { m_useWriteNullByte = use; }
    int GetReadThreadInterval() const { return m_readThreadInterval; }
    int GetDefaultWritePause() const { return m_defaultWritePause; }
    int GetWriteChunkSize() const { return m_writeChunkSize; }

    // Milliseconds of a monotonic clock.
    static unsigned long long Tick();

protected:
    void InitMembers();
    // Creates the parser for the connect mode and hands it the port id and mutex.
    std::shared_ptr<CKQTParser> MakeParser(int mode) const;
    void ReleaseParser();
    void FirePowerStatus(bool online);
    // A pause for the device's sake: ends early when a stop is asked (the port closes
    // or the calling thread is asked to quit). True when the full time passed.
    bool PauseUnlessStopped(int ms);
    // The same pause; kept under its older name.
    bool SleepUnlessQuit(int ms) { return PauseUnlessStopped(ms); }
    // True when a stop is asked: the wake-up descriptor is signalled or the calling
    // thread's XThread is asked to quit.
    bool IsStopRequested() const;
    // Waits up to timeoutMs for events on fd (fd < 0: none, a stoppable sleep), the
    // wake-up descriptor and the calling thread's stop. Returns WAIT_DEVICE_READY with
    // *revents set, WAIT_DEVICE_TIMEOUT, WAIT_DEVICE_STOPPED or WAIT_DEVICE_ERROR.
    enum { WAIT_DEVICE_ERROR = -2, WAIT_DEVICE_STOPPED = -1, WAIT_DEVICE_TIMEOUT = 0, WAIT_DEVICE_READY = 1 };
    int WaitDevice(int fd, short events, int timeoutMs, short* revents = nullptr) const;
    // Makes the wake-up descriptor readable and wakes every wait on the receive
    // queues; StopReadThread does it first thing.
    void SignalWake();
    // Clears the wake-up descriptor; the base OpenPort does it.
    void ResetWake();
    // Wakes the waits on the receive queues (bytes arrived, state changed).
    void NotifyReceived();
    // The idle probe takes the write mutex only when it is free and no write lock is
    // held; false means a command is under way and the probe is skipped.
    bool TryBeginProbe();
    void EndProbe();
    // Waits (bounded) until no Write is under way; a closing port calls it before it
    // lets go of its device handle.
    void WaitForWriters();
    // For a port that lets go of its device while it stays open (a link gone off-line),
    // after m_open went false: wakes a running Write with the close's wake-up, so it
    // ends at once with what it wrote, and waits for it. The wake-up is cleared again
    // afterwards, so the port's own waits (the reopen) keep their time, unless a stop or
    // close had asked for it before or meanwhile.
    void EndWritesForRelease();

    int m_portType = 0;
    int m_portId = 0;
    int m_useCount = 0;
    int m_openCount = 0;
    XStringA m_physicalPortName;
    XStringA m_portName;
    int m_writeChunkSize = kWriteChunkSize;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_powerStatus{POWERSTATUS_NONE};
    std::atomic<bool> m_writeLock{false};
    int m_readThreadInterval = 100;
    std::atomic<bool> m_useReadThread{true};
    std::atomic<bool> m_useOverlappedIO{true};
    std::atomic<bool> m_useWriteNullByte{true};
    int m_defaultWritePause = 0;
    int m_bufferFullLimitMs = kBufferFullLimitMs;
    std::atomic<bool> m_writing{false};
    std::atomic<int> m_connectMode{CONNECTMODE_PRINTER};
    HANDLE m_queueMutex = 0;

private:
    // Moves up to count bytes of the device's queue to out under the queue mutex;
    // -1 when the mutex could not be taken in time.
    int MoveFromQueue(CKQTParser& parser, int deviceId, CKQTQueue* out, int count);
    int ReadDevice(CKQTQueue* out, int requested, int timeoutMs, int deviceId, bool capAtRequest);
    // One ReadPort, paced: when it came back with nothing before its wait was up (a
    // port that does not block, or a link that is down), the rest of the wait is spent
    // on the wake-up descriptor, so no caller spins.
    int ReadPaced(unsigned char* buffer, int length, int waitMs);

    // Signalled by every append to a receive queue of the port (the parser calls
    // back), by a change of the port's state and by a stop. Shared with the parsers,
    // which may outlive a close in another thread's hands.
    struct ReceiveSignal {
        std::mutex lock;
        std::condition_variable_any changed;
        void Notify();
    };
    std::shared_ptr<ReceiveSignal> m_received;
    int m_wakeFd = -1;
    std::atomic<bool> m_wakeSignalled{false};
    // Counts the stops and closes asked (SignalWake), so EndWritesForRelease can tell
    // whether one came while it held the wake-up; both take m_wakeLock for it.
    std::mutex m_wakeLock;
    unsigned m_stopsAsked = 0;
    void RaiseWake();
    // Time left of a read without read thread (-1: none), for GetReadWaitMs.
    std::atomic<int> m_readWaitLimit{-1};

    mutable std::mutex m_parserLock;
    std::shared_ptr<CKQTParser> m_parser;
    // Held for a whole Write; taken by the idle probe only when free.
    std::timed_mutex m_writeMutex;

    // Whether StartReadThread started the thread: reads and the stop follow what
    // actually runs, not the setting, which another device may change while open.
    std::atomic<bool> m_threadStarted{false};
};
