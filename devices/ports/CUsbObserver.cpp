/*
 * Runs one thread per observer that, while any path is registered, lists the present HID and USB
 * device interfaces on each pass, matches every registered path against that list ignoring case,
 * and reports each change of presence through the record's callback. The map owns its records:
 * Register allocates them, and a replacement, Unregister or RemoveAll deletes them. Every lock
 * here is taken with a bounded wait, and a timeout skips the operation after a trace instead of
 * blocking. A pass holds m_callbackLock from before it enumerates until its last callback returns,
 * and it makes those calls after it releases m_mutex, which is what lets Unregister wait for it.
 */
#include "devices/ports/CUsbObserver.h"

#include <chrono>
#include <vector>

#include "devices/discovery/CRegistUsb.h"
#include "devices/ports/CPortUsb.h"
#include "foundation/Trace.h"
#include "platform/Sync.h"

namespace {

// Works on value copies lowered in place, so the caller's strings stay unchanged and paths that
// differ only in letter case match.
bool EqualNoCase(XStringA a, XStringA b)
{
    a.MakeLower();
    b.MakeLower();
    return a == b;
}

// Bounds every wait for a lock in this file; a timeout abandons the operation rather than blocking
// the caller.
constexpr std::chrono::milliseconds kLockWait(LOCK_WAIT_MS);

}  // namespace

// The thread starts at once; its first pass finds the map empty and suspends until a Register.
CUsbObserver::CUsbObserver() : m_map(16)
{
    SetName("CUsbObserver");
    SetInterval(kIntervalMs);
    Start();
}

// The records go before the thread stops, so a pass that begins before Quit takes effect finds the
// map empty and suspends instead of enumerating.
CUsbObserver::~CUsbObserver()
{
    RemoveAll();
    Quit();
    Join();
}

void CUsbObserver::Register(XStringA path, CPortUsb* port)
{
    // The port has just opened the device: it counts as present, so a device that
    // goes before the first pass is still reported as gone.
    Register(path, &CPortUsb::PresenceCallback, port, true);
}

void CUsbObserver::Register(XStringA path, UsbPresenceCallback callback, void* context, bool present)
{
    {
        std::unique_lock<std::timed_mutex> lock(m_mutex, kLockWait);
        if (!lock.owns_lock()) {
            TraceError("CUsbObserver::Register", __LINE__, "lock timeout");
            return;
        }
        auto* info = new _OBSERVER_INFO_;
        info->path = path;
        info->present = present;
        info->callback = callback;
        info->context = context;
        // For a new path operator[] inserts a null slot, so the delete does nothing; for a known
        // path the old record is freed and replaced, which keeps one record per path.
        _OBSERVER_INFO_*& slot = m_map[path.c_str()];
        delete slot;
        slot = info;
    }
    // Wakes a thread that suspended on an empty map.
    Resume();
}

void CUsbObserver::Unregister(XStringA path)
{
    {
        std::unique_lock<std::timed_mutex> lock(m_mutex, kLockWait);
        if (!lock.owns_lock()) {
            TraceError("CUsbObserver::Unregister", __LINE__, "lock timeout");
            return;
        }
        auto it = m_map.find(path.c_str());
        if (it == m_map.end()) return;
        it->second->callback = nullptr;
        it->second->context = nullptr;
        delete it->second;
        m_map.erase(it);
    }
    // A pass that took its calls before the record went may still be calling back;
    // the caller may free the context right after this returns.
    if (IsCurrentThread()) return;
    std::unique_lock<std::timed_mutex> pass(m_callbackLock, kLockWait);
    // On a timeout Unregister still returns, after only a trace.
    if (!pass.owns_lock()) TraceError("CUsbObserver::Unregister", __LINE__, "lock timeout");
}

void CUsbObserver::RemoveAll()
{
    std::unique_lock<std::timed_mutex> lock(m_mutex, kLockWait);
    if (!lock.owns_lock()) {
        TraceError("CUsbObserver::RemoveAll", __LINE__, "lock timeout");
        return;
    }
    for (auto& [path, info] : m_map) delete info;
    m_map.clear();
}

int CUsbObserver::GetCount()
{
    std::unique_lock<std::timed_mutex> lock(m_mutex, kLockWait);
    // A lock timeout reads as an empty map.
    return lock.owns_lock() ? static_cast<int>(m_map.size()) : 0;
}

int CUsbObserver::ThreadFunc()
{
    bool empty;
    {
        std::unique_lock<std::timed_mutex> lock(m_mutex, kLockWait);
        if (!lock.owns_lock()) return 0;
        empty = m_map.empty();
    }
    if (empty) {
        // A Register that came meanwhile is not lost: Suspend then returns at once.
        Suspend();
        return 0;
    }

    // Taken before m_mutex and held until every callback has returned; Unregister releases m_mutex
    // before it takes this lock, so the two are never taken in opposite orders.
    std::unique_lock<std::timed_mutex> pass(m_callbackLock, kLockWait);
    if (!pass.owns_lock()) return 0;
    std::vector<Call> calls;
    {
        std::unique_lock<std::timed_mutex> lock(m_mutex, kLockWait);
        if (!lock.owns_lock() || m_map.empty()) return 0;
        CRegistUsb usb;
        usb.Enumerate(GUID_DEVINTERFACE_HID);
        usb.Enumerate(GUID_DEVINTERFACE_USB_DEVICE);
        ++m_enumerations;
        const XStringAList paths = usb.GetPathList();
        for (auto& [key, info] : m_map) {
            if (IsQuit()) break;
            bool present = false;
            for (int i = 0; i < paths.GetCount() && !present; ++i) present = EqualNoCase(paths.GetAt(i), info->path);
            // Only changes are reported: a port registered present whose path is missing from this
            // list flips to absent and gets one call with false, and a later pass that still
            // misses it makes no call.
            if (present == info->present) continue;
            info->present = present;
            // The state is updated even without a callback, and the calls are copied out so they
            // run after m_mutex is released.
            if (info->callback) calls.push_back({info->callback, info->context, present});
        }
    }
    for (const Call& call : calls) {
        // A stop skips the remaining calls; their new presence is already recorded, so later
        // passes do not repeat them.
        if (IsQuit()) break;
        call.callback(call.present, call.context);
    }
    return 0;
}
