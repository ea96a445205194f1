#pragma once
// The process-wide registry of device ports. A logical printer or reader asks for a
// port by port type and port name and gets an integer port id (100 upwards, never
// reused in the process); logical devices that give the same name share one port
// object and are told apart by device ids. The registry counts users (Create/Remove)
// and openers (OpenPort/ClosePort), opens the device for the first opener and closes
// it after the last, keeps one log module per port, and forwards reads, writes,
// settings and receiver registrations to the port.
//
// Locks: one registry lock guards the port list, the use counts and the id counter,
// and is held only for those (never while a device opens, reads or writes). Each port
// has a state of its own (closed, opening, open, closing) under a small lock of its
// own, so a slow open of one port holds up nobody else, and opens and closes of one
// port take turns; the lock is not held while the port opens its device or joins its
// read thread. Look-ups hand out shared pointers: a port that leaves the list is freed
// only when the last caller still using it is done. A port whose last user removes it
// while it is still open is closed first, so no port is freed open or with a running
// read thread.

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>

#include "devices/parsers/Receivers.h"
#include "devices/ports/CPortInterface.h"
#include "foundation/CKQTQueue.h"
#include "foundation/XStringA.h"

class CPortListMng {
public:
    static constexpr int kFirstPortId = 100;

    // The instance, created on first use.
    static CPortListMng* GetInstance();
    static bool HasInstance();
    // What deleting the registry means here: when no port is registered, the registry
    // returns to its state after creation. The object itself stays, so a pointer
    // another thread still holds never dangles; port ids keep counting up.
    static void DeleteInstance();

    CPortListMng();
    virtual ~CPortListMng();
    CPortListMng(const CPortListMng&) = delete;
    CPortListMng& operator=(const CPortListMng&) = delete;

    // Life cycle.
    int Create(int portType, XStringA portName, int deviceId);
    int Remove(int portId, int deviceId);
    int OpenPort(int portId, int deviceId);
    int ClosePort(int portId, int deviceId);
    bool ExistPortId(int portId);

    // Settings.
    void SetConnectMode(int portId, int mode);
    int GetConnectMode(int portId);
    void SetUseReadThread(int portId, bool use);
    bool GetUseReadThread(int portId);
    void SetUseOverlappedIO(int portId);
    void SetUseWriteNullByte(int portId, bool use);
    void SetUsePing(int portId, bool enable);
    void SetUseKeepAlive(int portId, bool enable);

    // Data.
    int Write(int portId, CKQTQueue* data);
    int Write(int portId, const char* data, int length);
    int Read(int portId, CKQTQueue* out, int requested, int timeoutMs, int deviceId);
    int Read(int portId, char* buffer, int requested, int timeoutMs, int deviceId);
    int ReadAvailable(int portId, int deviceId);
    // Waits until ReadAvailable would give at least minimum bytes (with a minimum of
    // 0 or less: the whole time), the time-out passes, the port closes, the calling
    // thread is asked to stop or, with untilOffline, the port goes off-line; returns
    // the count available then (0 for an unregistered id). With a read thread the
    // wait sleeps until bytes arrive; without one it looks at the device in steps of
    // a tenth of the time-out (at most 50 ms).
    int WaitReadAvailable(int portId, int deviceId, int minimum, int timeoutMs, bool untilOffline = false);
    void Clear(int portId, int deviceId);
    void WriteLock(int portId, bool locked);
    bool IsConnected(int portId);

    // Receivers (they last for one open of the port).
    bool SetDataReceiver(int portId, int deviceId, DataReceiverCallback receiver, void* context);
    void SetPowerStatusReceiver(int portId, int deviceId, PowerStatusReceiverCallback receiver, void* context);
    void SetAsbMode(int portId, bool enabled, int deviceId, AsbReceiverCallback receiver, void* context);
    void SetHalvoAlarmReceiver(int portId, int deviceId, HalvoAlarmReceiverCallback receiver, void* context);
    void SetPnPMode(int portId, bool enabled, PnPEventCallback receiver, void* context);
    bool GetPnPMode(int portId);

    // The registered port with that id, or null (with an error line naming the caller
    // when callerName is not empty).
    std::shared_ptr<CPortInterface> SetObject(XStringA callerName, int portId);

    static XStringA MakeLogName(int portType, XStringA portName);
    static XStringA MakeTraceName(int portType);

    // The port object for a port type; null for a type without a port class here.
    static CPortInterface* CreatePortObject(int portType);
    // Tests replace the port classes with their own; null restores the real ones.
    using PortFactory = CPortInterface* (*)(int portType);
    static void SetPortFactory(PortFactory factory);

    int GetPortCount();
    // Use and open count of a registered port (-1 for an unknown id).
    int GetUseCount(int portId);
    int GetOpenCount(int portId);

private:
    enum class PortState { Closed, Opening, Open, Closing };
    struct Entry {
        std::shared_ptr<CPortInterface> port;
        int id = 0;
        int type = 0;
        XStringA name;  // the registered name, the sharing key
        int useCount = 0;
        // Under stateLock:
        std::mutex stateLock;
        std::condition_variable stateChanged;
        PortState state = PortState::Closed;
        int openCount = 0;
        std::map<int, int> opensByDevice;  // device id -> opens it holds
        bool removed = false;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    EntryPtr FindEntry(int portId);
    // Waits (bounded) until no open or close of the entry is under way; false on a
    // time-out or when called on the port's own read thread while it is closing.
    bool WaitSettled(Entry& entry, std::unique_lock<std::mutex>& lock);
    // The last close: the device goes and the queues on its port come back.
    void CloseDevice(Entry& entry, std::unique_lock<std::mutex>& lock);
    void Reset();

    std::mutex m_lock;
    std::list<EntryPtr> m_ports;  // new ports at the front
    int m_portLogLevel = 0;
    std::atomic<bool> m_rawTrace{false};
    XStringA m_logFolder;
};
