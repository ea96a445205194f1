/*
 * A process-wide registry of device ports, keyed by ids that count up for the whole process.
 * Create either reuses the entry whose name has the same bytes, raising its use count, or makes a
 * new port object through the factory or the type switch. OpenPort and ClosePort count opens per
 * device under each entry's stateLock and move the entry through Closed, Opening, Open and
 * Closing. The device itself is opened and closed with that lock released, while other callers
 * wait on stateChanged. Remove unlinks an entry at its last use, and the remaining calls look up
 * the port by id and forward to it with a trace.
 */
#include "devices/ports/CPortListMng.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>

#include "devices/parsers/CHalvoParser.h"
#include "devices/ports/CDriverHelper.h"
#include "devices/ports/CPortCom.h"
#include "devices/ports/CPortLpt.h"
#include "devices/ports/CPortNet.h"
#include "devices/ports/CPortUsb.h"
#include "foundation/CFileHelper.h"
#include "foundation/Trace.h"
#include "platform/Sync.h"

namespace {

// Guards creating the instance and resetting its settings; DeleteInstance never frees the object,
// and it takes the instance's m_lock only after this lock.
std::mutex g_instanceLock;
CPortListMng* g_instance = nullptr;

// Port ids count up for the whole process, across registry resets, so an id a caller
// kept from an earlier port can never name a newer one.
std::atomic<int> g_nextPortId{CPortListMng::kFirstPortId};

// When set, CreatePortObject hands every port type to this function instead of its own switch; it
// is atomic so SetPortFactory may run while another thread creates a port.
std::atomic<CPortListMng::PortFactory> g_factory{nullptr};

// Length first, then raw bytes, so the match is exact and case-sensitive: "COM1" and "com1"
// register as two separate ports.
bool SameBytes(const XStringA& a, const XStringA& b)
{
    return a.GetLength() == b.GetLength() &&
           std::memcmp(a.GetBuffer(), b.GetBuffer(), static_cast<std::size_t>(a.GetLength())) == 0;
}

// Only names that begin with COM or LPT have system printer queues to move; a network or USB name
// skips both queue steps.
bool IsQueuePortName(const XStringA& name) { return name.StartsWith("COM") || name.StartsWith("LPT"); }

// The device the system's printer queues are matched against: the port's device name,
// or the registered name when the port has none.
XStringA QueueDevice(const CPortInterface& port, const XStringA& registered)
{
    const XStringA& physical = port.GetPhysicalPortName();
    return physical.IsEmpty() ? registered : physical;
}

// The printer queues of a serial or parallel port leave it while the server holds the
// device and come back afterwards; failures change nothing about the port.
void MoveQueuesOff(const CPortInterface& port, const XStringA& registered)
{
    // The device is opened whatever the result: a failed move is only written to the port's trace
    // with the helper's reason.
    if (!IsQueuePortName(registered)) return;
    XStringA why;
    if (!XSingleton<CDriverHelper>::GetInstance()->MoveWindowsDriverPort(QueueDevice(port, registered), why))
        TraceModuleError(port.GetPortId(), "CPortListMng::OpenPort", __LINE__, "%@", why);
}

void GiveQueuesBack(const CPortInterface& port, const XStringA& registered)
{
    // No result is checked here; the close and the failed-open paths carry on the same way either
    // way.
    if (!IsQueuePortName(registered)) return;
    XSingleton<CDriverHelper>::GetInstance()->RestoreWindowsDriverPort(QueueDevice(port, registered));
}

// The hub parser of a port in hub mode; null in any other mode.
std::shared_ptr<CHalvoParser> HalvoHub(const CPortInterface& port)
{
    // The mode is checked first so that a parser of another mode is never cast; the cast also
    // gives null while the port is closed and has no parser.
    if (port.GetConnectMode() != CONNECTMODE_HALVO) return nullptr;
    return std::dynamic_pointer_cast<CHalvoParser>(port.GetParser());
}

// Both read forms: the same look-up and trace around the port's own read.
template <typename Buffer>
int ReadThrough(CPortListMng& ports, int portId, Buffer buffer, int requested, int timeoutMs, int deviceId)
{
    // The shared pointer from SetObject keeps the port alive for the whole read, even if Remove
    // unlinks it on another thread meanwhile. An unknown id returns 0 after SetObject has traced
    // the error.
    static const char* const kFn = "CPortListMng::Read";
    auto port = ports.SetObject(kFn, portId);
    if (!port) return 0;
    const int r = port->Read(buffer, requested, timeoutMs, deviceId);
    TraceModuleInfo(portId, kFn, __LINE__, "-<portId : %d, deviceId : %d, request : %d, ret : %d>", portId, deviceId,
                    requested, r);
    return r;
}

}  // namespace

// The instance is created on first use under g_instanceLock, so two first calls cannot make two
// registries.
CPortListMng* CPortListMng::GetInstance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) g_instance = new CPortListMng();
    return g_instance;
}

bool CPortListMng::HasInstance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    return g_instance != nullptr;
}

// With ports still registered nothing happens; otherwise only the trace settings go back to their
// defaults. The lock order is g_instanceLock then m_lock.
void CPortListMng::DeleteInstance()
{
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) return;
    std::lock_guard<std::mutex> list(g_instance->m_lock);
    if (g_instance->m_ports.empty()) g_instance->Reset();
}

CPortListMng::CPortListMng() = default;

CPortListMng::~CPortListMng() = default;

// Resets only the log level, the raw-trace flag and the log folder; registered ports and the id
// counter are left as they are.
void CPortListMng::Reset()
{
    m_portLogLevel = 0;
    m_rawTrace = false;
    m_logFolder.Empty();
}

void CPortListMng::SetPortFactory(PortFactory factory) { g_factory = factory; }

// BLE and any unlisted type give null, so Create refuses them unless a factory is set; with a
// factory, the factory alone decides.
CPortInterface* CPortListMng::CreatePortObject(int portType)
{
    if (PortFactory factory = g_factory.load()) return factory(portType);
    switch (portType) {
    case PORTTYPE_WIFI:
    case PORTTYPE_ETHERNET:
        return new CPortNet();
    case PORTTYPE_USB:
        return new CPortUsb();
    case PORTTYPE_BLUETOOTH:
    case PORTTYPE_SERIAL:
        return new CPortCom();
    case PORTTYPE_LPT:
        return new CPortLpt();
    default:
        return nullptr;
    }
}

// The result stays "Port" when the type is unknown or the name lacks the expected text anywhere in
// it. For example, serial "COM3" gives "PortCom", while serial "/dev/ttyS0" or any BLE port stays
// "Port", and Create refuses it.
XStringA CPortListMng::MakeLogName(int portType, XStringA portName)
{
    XStringA name("Port");
    switch (portType) {
    case PORTTYPE_WIFI:
    case PORTTYPE_ETHERNET:
        name.Append("Net");
        break;
    case PORTTYPE_BLUETOOTH:
    case PORTTYPE_SERIAL:
        if (portName.Find("COM") >= 0) name.Append("Com");
        break;
    case PORTTYPE_USB:
        name.Append("Usb");
        break;
    case PORTTYPE_LPT:
        if (portName.Find("LPT") >= 0) name.Append("Lpt");
        break;
    default:
        break;
    }
    return name;
}

// The name under which the raw binary trace of an open port is registered when m_rawTrace is on.
XStringA CPortListMng::MakeTraceName(int portType)
{
    switch (portType) {
    case PORTTYPE_WIFI: return "WiPRN";
    case PORTTYPE_ETHERNET: return "NetPRN";
    case PORTTYPE_BLUETOOTH: return "BtPRN";
    case PORTTYPE_BLE: return "BlePRN";
    case PORTTYPE_USB: return "UsbPRN";
    case PORTTYPE_SERIAL: return "ComPRN";
    case PORTTYPE_LPT: return "LptPRN";
    default: return "PRN";
    }
}

// Returns a copy of the shared pointer, so the entry outlives its removal from the list for as
// long as the caller holds it.
CPortListMng::EntryPtr CPortListMng::FindEntry(int portId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const EntryPtr& e : m_ports)
        if (e->id == portId) return e;
    return nullptr;
}

// An empty caller name looks the port up without tracing an error when it is missing.
std::shared_ptr<CPortInterface> CPortListMng::SetObject(XStringA callerName, int portId)
{
    EntryPtr e = FindEntry(portId);
    if (e) return e->port;
    if (!callerName.IsEmpty())
        TraceModuleError(portId, "CPortListMng::SetObject", __LINE__, "%@ : pPortInterface is NULL", callerName);
    return nullptr;
}

bool CPortListMng::ExistPortId(int portId) { return FindEntry(portId) != nullptr; }

int CPortListMng::GetPortCount()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_ports.size());
}

// Returns -1 for an unknown id. It reads under m_lock because useCount only changes under m_lock,
// in Create and Remove.
int CPortListMng::GetUseCount(int portId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (const EntryPtr& e : m_ports)
        if (e->id == portId) return e->useCount;
    return -1;
}

// openCount changes under the entry's stateLock, not m_lock, so it is read under that lock; an
// unknown id gives -1.
int CPortListMng::GetOpenCount(int portId)
{
    EntryPtr e = FindEntry(portId);
    if (!e) return -1;
    std::lock_guard<std::mutex> guard(e->stateLock);
    return e->openCount;
}

// Returns the port id, or 0 on any failure. The deviceId is only traced and plays no part in the
// result.
int CPortListMng::Create(int portType, XStringA portName, int deviceId)
{
    static const char* const kFn = "CPortListMng::Create";
    if (portName.IsEmpty()) return 0;
    // The presence of this file turns raw binary tracing on for later opens; only Reset turns it
    // off again.
    if (CFileHelper::IsExist("trace.bin", true)) m_rawTrace = true;

    std::lock_guard<std::mutex> guard(m_lock);
    // An existing entry is matched by name alone, so the portType of this call is ignored for it
    // and the first type stays.
    for (const EntryPtr& e : m_ports) {
        if (!SameBytes(e->name, portName)) continue;
        ++e->useCount;
        e->port->SetUseCount(e->useCount);
        TraceModuleInfo(e->id, kFn, __LINE__, "+<portType : %d, portName : %@, deviceType : %d>", portType, portName,
                        deviceId);
        // A device that was absent when the port was made (a USB printer plugged in
        // later) is looked for again, but never under an open or close.
        std::lock_guard<std::mutex> state(e->stateLock);
        if (e->port->GetPhysicalPortName().IsEmpty() && e->state == PortState::Closed)
            e->port->CreateDeviceOption(portType, portName);
        TraceModuleInfo(e->id, kFn, __LINE__, "-existing id used <%d>", e->id);
        return e->id;
    }

    // The log name is checked before an id is taken. A refused name is traced into module 1, which
    // is opened just for that message and closed again.
    XStringA logName = MakeLogName(portType, portName);
    if (logName == "Port") {
        TraceOpen(1, 1, logName, m_logFolder, false);
        TraceModuleError(1, kFn, __LINE__, "strPort is empty or invalid string.");
        TraceClose(1);
        return 0;
    }
    // The id is read now but only consumed after the object exists, so a failed creation does not
    // use one up. Both steps run under m_lock, so two Creates cannot get the same id.
    const int id = g_nextPortId.load();
    // The module trace is opened under the new id before the object exists; it is closed again
    // below when the object cannot be made.
    TraceOpen(m_portLogLevel, id, logName, m_logFolder, true);
    TraceModuleInfo(id, kFn, __LINE__, "+<portType : %d, portName : %@, deviceType : %d>", portType, portName,
                    deviceId);
    CPortInterface* raw = CreatePortObject(portType);
    if (!raw) {
        TraceModuleError(id, kFn, __LINE__, "pPortInterface is NULL");
        TraceClose(id);
        return 0;
    }
    g_nextPortId.fetch_add(1);
    // The entry's id, name and use count are also pushed into the port object, so the port's own
    // getters agree with the registry.
    auto e = std::make_shared<Entry>();
    e->port.reset(raw);
    e->id = id;
    e->type = portType;
    e->name = portName;
    e->useCount = 1;
    raw->SetPortId(id);
    raw->SetPortType(portType);
    raw->SetPortName(portName);
    raw->SetUseCount(1);
    raw->SetOpenCount(0);
    // A name the port class refuses leaves the port registered with no device, and
    // every open of it fails.
    raw->CreateDeviceOption(portType, portName);
    // Newest entries go to the front, so lookups scan the most recently created ports first.
    m_ports.push_front(e);
    TraceModuleInfo(id, kFn, __LINE__, "- new created id : %d", id);
    return id;
}

// Caller holds lock. Returns true at once when the entry is Closed or Open. In Opening or Closing
// it waits up to LOCK_WAIT_MS for either state and returns false on timeout.
bool CPortListMng::WaitSettled(Entry& entry, std::unique_lock<std::mutex>& lock)
{
    auto settled = [&] { return entry.state == PortState::Closed || entry.state == PortState::Open; };
    if (settled()) return true;
    // The port's own read thread (a receiver calling back) must not wait for a close
    // that is waiting for that very thread.
    if (entry.port->IsCurrentThread()) return false;
    return entry.stateChanged.wait_for(lock, std::chrono::milliseconds(LOCK_WAIT_MS), settled);
}

// Caller holds lock and gets it back on return. Closing, with the counts at zero, is published
// before the unlock, so concurrent callers wait in WaitSettled instead of touching the port.
// ClosePort runs unlocked because it joins the read thread, which may itself be calling into the
// registry.
void CPortListMng::CloseDevice(Entry& entry, std::unique_lock<std::mutex>& lock)
{
    CPortInterface& port = *entry.port;
    entry.state = PortState::Closing;
    entry.openCount = 0;
    entry.opensByDevice.clear();
    port.SetOpenCount(0);
    lock.unlock();
    port.ClosePort();
    GiveQueuesBack(port, entry.name);
    TraceBinaryClose(entry.id);
    lock.lock();
    entry.state = PortState::Closed;
    entry.stateChanged.notify_all();
}

// Returns the new open count (1 for the first open), or 0 on failure. The same device may open the
// port more than once, and each open is counted.
int CPortListMng::OpenPort(int portId, int deviceId)
{
    static const char* const kFn = "CPortListMng::OpenPort";
    TraceModuleInfo(portId, kFn, __LINE__, "+(portId : %d, deviceId : %d)", portId, deviceId);
    EntryPtr e = FindEntry(portId);
    if (!e) return 0;
    CPortInterface& port = *e->port;

    std::unique_lock<std::mutex> lock(e->stateLock);
    // A removed entry is never opened again, even when it is still reachable through a pointer a
    // caller kept.
    if (!WaitSettled(*e, lock) || e->removed) {
        TraceModuleError(portId, kFn, __LINE__, "- fail portId : %d, deviceId : %d)", portId, deviceId);
        return 0;
    }
    if (e->state == PortState::Open) {
        ++e->openCount;
        ++e->opensByDevice[deviceId];
        port.SetOpenCount(e->openCount);
        // Only printer-mode ports mark the device as used; other connect modes leave that to their
        // parser.
        if (port.GetConnectMode() == CONNECTMODE_PRINTER) port.SetUseDevice(deviceId, true);
        TraceModuleInfo(portId, kFn, __LINE__, "- already opend port : %d", e->openCount);
        return e->openCount;
    }

    // Opening is published before the lock is dropped, so another OpenPort, ClosePort or Remove
    // waits instead of opening the device a second time.
    e->state = PortState::Opening;
    lock.unlock();
    MoveQueuesOff(port, e->name);
    // An open that succeeds but reports not connected counts as a failure and is closed at once.
    bool ok = port.OpenPort() && port.IsConnected();
    if (!ok) {
        port.ClosePort();
        // A failed open gives the queues back at once: a caller that only removes
        // its use afterwards must not leave them moved.
        GiveQueuesBack(port, e->name);
    }
    lock.lock();

    // Remove set removed while the device was opening. CloseDevice then closes it, gives the
    // queues back and sets the state to Closed.
    if (ok && e->removed) {
        // Its last user removed it while it opened: it is not handed out open.
        CloseDevice(*e, lock);
        ok = false;
    } else if (ok) {
        e->state = PortState::Open;
        e->openCount = 1;
        e->opensByDevice.clear();
        e->opensByDevice[deviceId] = 1;
        port.SetOpenCount(1);
        if (port.GetConnectMode() == CONNECTMODE_PRINTER) port.SetUseDevice(deviceId, true);
        // The binary trace gets a separate module number, the port id plus TRACE_BINARY_OFFSET, so
        // it does not mix with the text trace.
        if (m_rawTrace)
            TraceRegistry::GetInstance()->Register(portId + TRACE_BINARY_OFFSET, 1, MakeTraceName(e->type),
                                                   m_logFolder);
    } else {
        e->state = PortState::Closed;
    }
    // Every outcome wakes the waiters in WaitSettled: Open, Closed after a failure, or Closed
    // after a removal.
    e->stateChanged.notify_all();
    lock.unlock();
    if (ok) {
        TraceModuleInfo(portId, kFn, __LINE__, "-success portId : %d, deviceId : %d)", portId, deviceId);
        return 1;
    }
    TraceModuleError(portId, kFn, __LINE__, "- fail portId : %d, deviceId : %d)", portId, deviceId);
    return 0;
}

// Returns the remaining open count, 0 once the device is closed, or -1 for an unknown id or a wait
// that timed out.
int CPortListMng::ClosePort(int portId, int deviceId)
{
    static const char* const kFn = "CPortListMng::ClosePort";
    TraceModuleInfo(portId, kFn, __LINE__, "+<portId : %d, deviceId : %d>", portId, deviceId);
    EntryPtr e = FindEntry(portId);
    if (!e) return -1;
    CPortInterface& port = *e->port;

    std::unique_lock<std::mutex> lock(e->stateLock);
    if (!WaitSettled(*e, lock)) {
        TraceModuleError(portId, kFn, __LINE__, "- fail <portId : %d, deviceId : %d>", portId, deviceId);
        return -1;
    }
    // Example: device 1 opened twice and device 2 once gives openCount 3. A close by device 1
    // returns 2; a close by device 3 finds nothing and returns 3 unchanged.
    auto held = e->opensByDevice.find(deviceId);
    if (held == e->opensByDevice.end()) {
        if (e->openCount > 0) {
            // This device holds no open of the port: it cannot take another's away.
            TraceModuleInfo(portId, kFn, __LINE__, "-success, but use port another device : %d", e->openCount);
            return e->openCount;
        }
        // Nothing is open; closing again is harmless (a failed open is closed twice).
        CloseDevice(*e, lock);
        lock.unlock();
        TraceModuleInfo(portId, kFn, __LINE__, "- success <portId : %d, deviceId : %d>", portId, deviceId);
        return 0;
    }
    // The device is marked unused only when its own last open goes, not on each close.
    if (--held->second == 0) {
        e->opensByDevice.erase(held);
        if (port.GetConnectMode() == CONNECTMODE_PRINTER) port.SetUseDevice(deviceId, false);
    }
    // Only the last open, counted over all devices, closes the device; earlier closes just lower
    // the count.
    if (e->openCount > 1) {
        --e->openCount;
        port.SetOpenCount(e->openCount);
        TraceModuleInfo(portId, kFn, __LINE__, "-success, but use port another device : %d", e->openCount);
        return e->openCount;
    }
    CloseDevice(*e, lock);
    lock.unlock();
    TraceModuleInfo(portId, kFn, __LINE__, "- success <portId : %d, deviceId : %d>", portId, deviceId);
    return 0;
}

// Returns the remaining use count, or 0 when the entry is gone. An unknown id also returns 0, and
// the deviceId is only traced.
int CPortListMng::Remove(int portId, int deviceId)
{
    static const char* const kFn = "CPortListMng::Remove";
    TraceModuleInfo(portId, kFn, __LINE__, "+<portId : %d,  deviceId : %d>", portId, deviceId);
    EntryPtr e;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_ports.begin(); it != m_ports.end(); ++it) {
            if ((*it)->id != portId) continue;
            e = *it;
            // Each Create of the same name added one use, so only the last Remove unlinks the
            // entry and stops FindEntry from finding it.
            if (--e->useCount > 0) {
                e->port->SetUseCount(e->useCount);
                TraceModuleInfo(portId, kFn, __LINE__, "-<deviceId=%d> : partial remove. remain port count:%d",
                                deviceId, e->useCount);
                return e->useCount;
            }
            e->port->SetUseCount(0);
            m_ports.erase(it);
            break;
        }
    }
    if (!e) return 0;
    {
        std::unique_lock<std::mutex> lock(e->stateLock);
        e->removed = true;
        // A caller that skipped ClosePort: the port is closed before it goes, so it is
        // never freed open or with its read thread running. An open still under way
        // sees the removed mark and closes the port itself.
        if (WaitSettled(*e, lock) && e->state == PortState::Open) {
            TraceModuleError(portId, kFn, __LINE__, "-<portId : %d> open at remove, closed first", portId);
            CloseDevice(*e, lock);
        }
    }
    TraceModuleInfo(portId, kFn, __LINE__, "All Remove. delete port.");
    // Closes the module trace that Create opened under this id.
    TraceClose(portId);
    // The object goes with the last shared pointer: here, or in a call that is still
    // using it on another thread.
    return 0;
}

void CPortListMng::SetConnectMode(int portId, int mode)
{
    auto port = SetObject("CPortListMng::SetConnectMode", portId);
    if (!port) return;
    TraceModuleInfo(portId, "CPortListMng::SetConnectMode", __LINE__, "-<portId : %d, connectMode : %d>", portId,
                    mode);
    port->SetConnectMode(mode);
}

int CPortListMng::GetConnectMode(int portId)
{
    auto port = SetObject("CPortListMng::GetConnectMode", portId);
    return port ? port->GetConnectMode() : -1;
}

void CPortListMng::SetUseReadThread(int portId, bool use)
{
    auto port = SetObject("CPortListMng::SetUseReadThread", portId);
    if (!port) return;
    TraceModuleInfo(portId, "CPortListMng::SetUseReadThread", __LINE__, "-<portId : %d, useThread : %d>", portId,
                    use ? 1 : 0);
    port->SetUseReadThread(use);
}

bool CPortListMng::GetUseReadThread(int portId)
{
    auto port = SetObject("CPortListMng::GetUseReadThread", portId);
    return port ? port->GetUseReadThread() : false;
}

// Takes no flag: it can only turn overlapped I/O on.
void CPortListMng::SetUseOverlappedIO(int portId)
{
    auto port = SetObject("CPortListMng::SetUseOverlappedIO", portId);
    if (!port) return;
    TraceModuleInfo(portId, "CPortListMng::SetUseOverlappedIO", __LINE__, "-<portId : %d, useOverlapped : %d>", portId,
                    1);
    port->SetUseOverlappedIO(true);
}

void CPortListMng::SetUseWriteNullByte(int portId, bool use)
{
    auto port = SetObject("CPortListMng::SetUseWriteNullByte", portId);
    if (!port) return;
    TraceModuleInfo(portId, "CPortListMng::SetUseWriteNullByte", __LINE__, "-<portId : %d, useWriteNullByte : %d>",
                    portId, use ? 1 : 0);
    port->SetUseWriteNullByte(use);
}

void CPortListMng::SetUsePing(int portId, bool enable)
{
    auto port = SetObject("CPortListMng::SetUsePing", portId);
    if (!port) return;
    TraceModuleInfo(portId, "CPortListMng::SetUsePing", __LINE__, "-<portId : %d, enable : %d>", portId,
                    enable ? 1 : 0);
    port->SetUsePing(enable);
}

void CPortListMng::SetUseKeepAlive(int portId, bool enable)
{
    auto port = SetObject("CPortListMng::SetUseKeepAlive", portId);
    if (!port) return;
    TraceModuleInfo(portId, "CPortListMng::SetUseKeepAlive", __LINE__, "-<portId : %d, enable : %d>", portId,
                    enable ? 1 : 0);
    port->SetUseKeepAlive(enable);
}

// A null queue writes nothing. The whole queue length goes out in one port Write, and a short
// write is traced as an error.
int CPortListMng::Write(int portId, CKQTQueue* data)
{
    static const char* const kFn = "CPortListMng::Write";
    auto port = SetObject(kFn, portId);
    if (!port || !data) return 0;
    const int length = data->GetLength();
    const int written = port->Write(data->GetData(), length);
    if (written == length)
        TraceModuleInfo(portId, kFn, __LINE__, "-<portId : %d, (%d/%d)>", portId, written, length);
    else
        TraceModuleError(portId, kFn, __LINE__, "-<portId : %d, (%d/%d)>", portId, written, length);
    return written;
}

int CPortListMng::Write(int portId, const char* data, int length)
{
    static const char* const kFn = "CPortListMng::Write";
    auto port = SetObject(kFn, portId);
    if (!port) return 0;
    const int written = port->Write(reinterpret_cast<const unsigned char*>(data), length);
    // Only a short write is traced here; a full write leaves no trace line.
    if (written != length) TraceModuleError(portId, kFn, __LINE__, "-<portId : %d, (%d/%d)>", portId, written, length);
    return written;
}

int CPortListMng::Read(int portId, CKQTQueue* out, int requested, int timeoutMs, int deviceId)
{
    return ReadThrough(*this, portId, out, requested, timeoutMs, deviceId);
}

int CPortListMng::Read(int portId, char* buffer, int requested, int timeoutMs, int deviceId)
{
    return ReadThrough(*this, portId, buffer, requested, timeoutMs, deviceId);
}

int CPortListMng::ReadAvailable(int portId, int deviceId)
{
    static const char* const kFn = "CPortListMng::ReadAvailable";
    auto port = SetObject(kFn, portId);
    if (!port) return 0;
    int n = 0;
    // The choice follows the read-thread setting, not whether a thread runs. Without one, a closed
    // port reports 0 without asking the device.
    if (port->GetUseReadThread())
        n = port->GetReceiveQueueLength(deviceId);
    else if (port->IsOpen())
        n = port->ReadPortAvailable();
    TraceModuleDebug(portId, kFn, __LINE__, "-<portId : %d, Available : %d>", portId, n);
    return n;
}

int CPortListMng::WaitReadAvailable(int portId, int deviceId, int minimum, int timeoutMs, bool untilOffline)
{
    static const char* const kFn = "CPortListMng::WaitReadAvailable";
    auto port = SetObject(kFn, portId);
    if (!port) return 0;
    if (port->GetUseReadThread()) return port->WaitReceived(deviceId, minimum, timeoutMs, untilOffline);

    // No read thread: nothing fills a queue, so the device is looked at in steps.
    const int step = timeoutMs <= 500 ? std::max(1, timeoutMs / 10) : 50;
    const unsigned long long start = CPortInterface::Tick();
    const unsigned long long limit = static_cast<unsigned long long>(std::max(0, timeoutMs));
    int n = 0;
    for (;;) {
        n = port->IsOpen() ? port->ReadPortAvailable() : 0;
        // A minimum of 0 or less never ends the loop early, so it waits the whole time-out.
        if (minimum > 0 && n >= minimum) break;
        if (untilOffline && !port->IsConnected()) break;
        const unsigned long long elapsed = CPortInterface::Tick() - start;
        // A port that is closing or asked to stop ends the wait early with the last count seen.
        if (elapsed >= limit || port->IsWakeSignalled()) break;
        // The last pause is cut to the time left, so the wait does not overrun the time-out; a
        // false return from the pause ends the loop at once.
        if (!XThread::PauseCurrent(static_cast<int>(std::min<unsigned long long>(step, limit - elapsed)))) break;
    }
    return n;
}

void CPortListMng::Clear(int portId, int deviceId)
{
    static const char* const kFn = "CPortListMng::Clear";
    auto port = SetObject(kFn, portId);
    if (!port) return;
    port->ClearReceiveQueue(deviceId);
    TraceModuleDebug(portId, kFn, __LINE__, "-<portId : %d, deviceId : %d>", portId, deviceId);
}

void CPortListMng::WriteLock(int portId, bool locked)
{
    static const char* const kFn = "CPortListMng::WriteLock";
    auto port = SetObject(kFn, portId);
    if (!port) return;
    TraceModuleDebug(portId, kFn, __LINE__, "-<isWriteLock : %d, portId : %d>", locked ? 1 : 0, portId);
    port->WriteLock(locked);
}

bool CPortListMng::IsConnected(int portId)
{
    static const char* const kFn = "CPortListMng::IsConnected";
    auto port = SetObject(kFn, portId);
    if (!port) return false;
    const bool connected = port->IsConnected();
    TraceModuleDebug(portId, kFn, __LINE__, "-<portId : %d, isConnected : %d>", portId, connected ? 1 : 0);
    return connected;
}

bool CPortListMng::SetDataReceiver(int portId, int deviceId, DataReceiverCallback receiver, void* context)
{
    static const char* const kFn = "CPortListMng::SetDataReceiver";
    auto port = SetObject(kFn, portId);
    if (!port) return false;
    TraceModuleInfo(portId, kFn, __LINE__, "-<portId : %d, deviceId : %d>", portId, deviceId);
    // Without the read-thread setting the receiver is not installed and false is returned.
    if (!port->GetUseReadThread()) return false;
    auto parser = port->GetParser();
    if (!parser) return false;
    parser->SetDataReceiver(deviceId, receiver, context);
    // The receiver is handed to the parser first, so the result only tells whether deviceId lies
    // within the parser's device count.
    return deviceId >= 0 && deviceId < parser->GetDeviceCount();
}

void CPortListMng::SetPowerStatusReceiver(int portId, int deviceId, PowerStatusReceiverCallback receiver,
                                          void* context)
{
    static const char* const kFn = "CPortListMng::SetPowerStatusReceiver";
    auto port = SetObject(kFn, portId);
    if (!port) return;
    TraceModuleInfo(portId, kFn, __LINE__, "-<portId : %d, deviceId : %d>", portId, deviceId);
    // A closed port has no parser, so nothing is set and no error is traced.
    if (auto parser = port->GetParser()) parser->SetPowerStatusReceiver(deviceId, receiver, context);
}

void CPortListMng::SetAsbMode(int portId, bool enabled, int deviceId, AsbReceiverCallback receiver, void* context)
{
    static const char* const kFn = "CPortListMng::SetAsbMode";
    auto port = SetObject(kFn, portId);
    if (!port) return;
    TraceModuleInfo(portId, kFn, __LINE__, "-<enabled : %d, portId : %d, deviceId : %d>", enabled ? 1 : 0, portId,
                    deviceId);
    if (auto parser = port->GetParser()) parser->SetASB(enabled, deviceId, receiver, context);
}

void CPortListMng::SetHalvoAlarmReceiver(int portId, int deviceId, HalvoAlarmReceiverCallback receiver,
                                         void* context)
{
    static const char* const kFn = "CPortListMng::SetHalvoAlarmReceiver";
    auto port = SetObject(kFn, portId);
    if (!port) return;
    TraceModuleInfo(portId, kFn, __LINE__, "-<portId : %d, deviceId : %d>", portId, deviceId);
    // Only a port in hub mode takes the alarm receiver; in any other mode the call does nothing.
    if (auto hub = HalvoHub(*port)) hub->SetHalvoAlarm(deviceId, receiver, context);
}

void CPortListMng::SetPnPMode(int portId, bool enabled, PnPEventCallback receiver, void* context)
{
    static const char* const kFn = "CPortListMng::SetPnPMode";
    auto port = SetObject(kFn, portId);
    if (!port) return;
    TraceModuleInfo(portId, kFn, __LINE__, "-<enabled : %d, portId : %d>", enabled ? 1 : 0, portId);
    if (auto hub = HalvoHub(*port)) hub->SetPnPMode(enabled, receiver, context);
}

bool CPortListMng::GetPnPMode(int portId)
{
    static const char* const kFn = "CPortListMng::GetPnPMode";
    auto port = SetObject(kFn, portId);
    if (!port) return false;
    TraceModuleDebug(portId, kFn, __LINE__, "-<portId : %d>", portId);
    auto hub = HalvoHub(*port);
    // Outside hub mode, or while the port is closed, PnP mode reads as off.
    return hub ? hub->GetPnPMode() : false;
}
