#pragma once
// Watches whether the device paths of open USB ports are among the USB printers
// present, and tells each port when its device disappears or comes back.
//
// One observer per USB port, on its own thread ("CUsbObserver"): it suspends itself
// while no path is registered and enumerates the USB printers every 100 ms while one
// is; a stop (Quit) ends its wait at once. The callbacks run on the observer thread,
// outside the map's lock, so a callback may register or unregister paths (a receiver
// that closes its port) without deadlocking. Unregister waits for a pass that is
// calling back to finish (unless called from that very pass), so once it returns the
// removed path gets no more calls and its context may go.

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_map>

#include "foundation/XStringA.h"
#include "foundation/XThread.h"

class CPortUsb;

using UsbPresenceCallback = void (*)(bool present, void* context);

struct _OBSERVER_INFO_ {
    XStringA path;
    bool present = false;
    UsbPresenceCallback callback = nullptr;
    void* context = nullptr;
};

class CUsbObserver : public XThread {
public:
    static constexpr int kIntervalMs = 100;

    CUsbObserver();
    ~CUsbObserver() override;
    CUsbObserver(const CUsbObserver&) = delete;
    CUsbObserver& operator=(const CUsbObserver&) = delete;

    // A record for the path with the port's presence callback (replacing an earlier
    // record for the same path); wakes the thread. The port's record starts present
    // (the port has just opened the device); a bare callback's starts absent, so its
    // first pass reports the device when it is there.
    void Register(XStringA path, CPortUsb* port);
    void Register(XStringA path, UsbPresenceCallback callback, void* context, bool present = false);
    void Unregister(XStringA path);
    void RemoveAll();

    int ThreadFunc() override;

    int GetCount();
    // Enumerations done so far (each pass with a registered path makes one).
    unsigned long long GetEnumerationCount() const { return m_enumerations.load(); }

private:
    struct Call {
        UsbPresenceCallback callback;
        void* context;
        bool present;
    };

    std::timed_mutex m_mutex;  // guards the map
    // Held by a pass while it calls back; Unregister takes it to wait for that pass.
    std::timed_mutex m_callbackLock;
    std::unordered_map<std::string, _OBSERVER_INFO_*> m_map;
    std::atomic<unsigned long long> m_enumerations{0};
};
