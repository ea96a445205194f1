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
// Threads: the read thread fills the receive queues through the parser; the printing
// code writes and reads on its own thread. One command (one Write) goes out under the
// port's write mutex, and a port's idle probe only runs when it can take that mutex
// at once, so a probe never lands between the chunks of a command. The parser exists
// while the port is open; callers get it as a shared pointer, so closing the port
// never frees a parser another thread is still using. Closing stops and joins the
// read thread before the device handle goes, and no lock is held while joining.

#include <atomic>
#include <chrono>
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

    // Read end of the port's wake-up descriptor: readable once the read thread is asked
    // to stop or the port closes, so a ReadPort waiting on its device ends at once.
    int GetWakeFd() const { return m_wakeFd; }

protected:
    void InitMembers();
    // Creates the parser for the connect mode and hands it the port id and mutex.
    std::shared_ptr<CKQTParser> MakeParser(int mode) const;
    void ReleaseParser();
    void FirePowerStatus(bool online);
    // Sleeps ms; on the read thread the sleep ends early when the thread is asked to
    // quit. True when the full time passed.
    bool SleepUnlessQuit(int ms);
    // The idle probe takes the write mutex only when it is free and no write lock is
    // held; false means a command is under way and the probe is skipped.
    bool TryBeginProbe();
    void EndProbe();
    // Waits (bounded) until no Write is under way; a closing port calls it before it
    // lets go of its device handle.
    void WaitForWriters();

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

    mutable std::mutex m_parserLock;
    std::shared_ptr<CKQTParser> m_parser;
    // Held for a whole Write; taken by the idle probe only when free.
    std::timed_mutex m_writeMutex;
    // Whether StartReadThread started the thread: reads and the stop follow what
    // actually runs, not the setting, which another device may change while open.
    std::atomic<bool> m_threadStarted{false};
    // eventfd behind GetWakeFd; signalled by StopReadThread and ClosePort, emptied when
    // the read thread starts again.
    int m_wakeFd = -1;
    void SignalWake();
    void ClearWake();
};
