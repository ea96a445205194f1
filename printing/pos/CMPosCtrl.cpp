/*
 * Controls a receipt printer on a port, either directly (bypass mode) or through a hub that
 * addresses devices by id (default mode). Opening resolves the port (for USB, a device path from a
 * PID, model name, serial number or listed path) and opens it, with retries on Ethernet. It then
 * registers a power-status receiver and, in hub mode, turns on the hub's PnP list and waits for a
 * wanted device id to appear in the presence table that the PnP receiver fills. Writes go out in
 * chunks under the registry's write lock, wrapped in hub packets in default mode; exchange writes
 * a request and reads a bounded reply. Receiver callbacks reach an object only while it is in the
 * live set, which construction adds to and destruction removes from.
 */
#include "printing/pos/CMPosCtrl.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CPortHelper.h"
#include "devices/ports/CPortInterface.h"
#include "devices/ports/CPortListMng.h"
#include "foundation/CKQTQueue.h"
#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "foundation/XStringAList.h"
#include "foundation/XThread.h"
#include "printing/languages/CHalvoEmul.h"

namespace {

unsigned long long Now() { return CPortInterface::Tick(); }

// Objects whose receivers may still be called. The parsers call receivers without a
// lock of their own, so a call can still be on its way after the receiver was
// removed; the callbacks only touch an object that is still in this set, and the
// set's lock is held for the (short, lock-free) update itself.
std::mutex& LiveLock()
{
    // Function-local statics, so the lock and the set exist on first use from any constructor or
    // callback, whatever the order of static initialisation.
    static std::mutex lock;
    return lock;
}

std::set<const CMPosCtrl*>& LiveSet()
{
    static std::set<const CMPosCtrl*> live;
    return live;
}

// Print data goes to the log only at debug level, bounded and with unprintable bytes
// shown as dots.
XStringA LoggableText(const BYTE* bytes, int length)
{
    // At most 256 bytes are shown; a 300-byte write logs 256 characters followed by "...".
    static constexpr int kMaxLogged = 256;
    XStringA text;
    const int n = std::min(length, kMaxLogged);
    for (int i = 0; i < n; ++i) {
        const BYTE c = bytes[i];
        text.Append(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
    }
    if (length > kMaxLogged) text.Append("...");
    return text;
}

bool IsHex4(const XStringA& s)
{
    // Exactly four hexadecimal digits, so resolveUsbPath reads a name such as 0a1B as a PID; five
    // digits, or any non-hex character, send it on to the other cases.
    if (s.GetLength() != 4) return false;
    for (int i = 0; i < 4; ++i) {
        const char c = s[i];
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

// The text of a zero-terminated reply piece (a trailer NUL and anything after it cut).
XStringA UpToNul(const XStringA& s) { return XStringA(s.c_str()); }

}  // namespace

CMPosCtrl::CMPosCtrl()
{
    // Every device id starts absent until a PnP list marks it present.
    for (auto& entry : m_PresenceTable) entry.store(0);
    std::lock_guard<std::mutex> guard(LiveLock());
    // Added before any receiver can be set with this object as context, so callbacks find it from
    // the moment the port opens.
    LiveSet().insert(this);
}

CMPosCtrl::~CMPosCtrl()
{
    // A port still open keeps receivers that point here: remove them and close.
    if (m_Port.IsOpened()) {
        // Receivers are removed before the port closes and before the object leaves the live set,
        // so a callback in between still finds a whole object.
        unregisterReceivers();
        m_Port.ClosePort(m_nPortDeviceId);
    }
    {
        std::lock_guard<std::mutex> guard(LiveLock());
        // From here on, a callback waiting for the lock finds the pointer missing and returns
        // without touching the object.
        LiveSet().erase(this);
    }
    // m_Port's destructor returns the registry to its first-use state when it holds
    // no port any more.
}

// ---- virtual slots ----------------------------------------------------------------

int CMPosCtrl::openService() { return 0; }

int CMPosCtrl::open(int deviceId)
{
    m_nLastError = kSuccess;
    const int result = openDevice(deviceId);
    // A repeat open of the open device keeps its state; any other failure closes what openDevice
    // had opened and removes its receivers, then records the error.
    if (result == kSuccess || result == kAlreadyOpen) return result;
    abandonOpen();
    m_nLastError = result;
    return result;
}

int CMPosCtrl::closeService(int, int)
{
    static const char* const kFn = "CMPosCtrl::closeService";
    m_nLastError = kSuccess;
    TraceInfo(kFn, __LINE__, "closeService");
    CPortListMng* registry = CPortListMng::GetInstance();
    // Fails with kErrOpen and changes nothing when the port is not open or the registry no longer
    // reports it connected.
    if (!m_Port.IsOpened() || !registry->IsConnected(m_Port.GetPortId())) {
        TraceInfo(kFn, __LINE__, "CMPosCtrl::!m_Port.IsConnected()");
        m_nLastError = kErrOpen;
        return kErrOpen;
    }
    // In hub mode, PnP is switched off and the device's read mode set to 2 while the port can
    // still carry hub commands, before the receivers go and the port closes.
    if (m_nCommandMode == MPOS_COMMAND_MODE_DEFAULT) {
        TraceInfo(kFn, __LINE__, "CMPosCtrl::MPOS_COMMAND_MODE_DEFAULT");
        registry->SetPnPMode(m_Port.GetPortId(), false, nullptr, nullptr);
        m_bPnpReceiver = false;
        SetMultiDeviceRead(m_nDeviceId, 2);
    }
    unregisterReceivers();
    m_Port.ClosePort(m_nPortDeviceId);
    TraceInfo(kFn, __LINE__, "CMPosCtrl::m_Port.Close(m_nDeviceId)");
    m_bOpen = false;
    m_nLastError = kSuccess;
    return kSuccess;
}

int CMPosCtrl::resolveUsbPath()
{
    static const char* const kFn = "CMPosCtrl::resolveUsbPath";
    if (m_nInterfaceType != PORTTYPE_USB) {
        m_nLastError = kErrOpen;
        return kErrOpen;
    }
    // The name is taken and m_strPortName emptied, so a failed lookup leaves an empty port name
    // rather than the caller's text; an empty name means any suitable USB printer.
    XStringA name = m_strPortName;
    m_strPortName.Empty();
    if (name.IsEmpty()) name = "USB";

    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    XStringA path;
    XStringA lower = name;
    lower.MakeLower();
    if (lower == "usb") {
        const XStringAList pids = CPortHelper::GetUsbPidList();
        for (int i = 0; i < pids.GetCount(); ++i) {
            const XStringA pid = pids.GetAt(i);
            const bool fits = m_nCommandMode == MPOS_COMMAND_MODE_DEFAULT
                                  ? catalogue->IsHalvoDevice(pid)
                                  : (catalogue->IsPosPrinter(pid) || catalogue->IsMobilePrinter(pid) ||
                                     catalogue->IsKioskPrinter(pid));
            if (fits) {
                path = CPortHelper::FindUsbPathByPid(pid);
                break;
            }
        }
    } else if (IsHex4(name)) {
        path = CPortHelper::FindUsbPathByPid(lower);
    } else if (name.StartsWith("\\\\?\\")) {
        // A device path names a device only when it is one of the USB printers
        // present now; other text never reaches the device layer as a path.
        const XStringAList paths = CPortHelper::GetUsbPathList();
        const int i = paths.Find(name, true);
        if (i >= 0) path = paths.GetAt(i);
    } else {
        const XStringA pid = catalogue->GetPidByModelName(name);
        path = !pid.IsEmpty() ? CPortHelper::FindUsbPathByPid(pid) : CPortHelper::FindUsbPathBySerial(name);
    }
    m_strPortName = path;
    TraceInfo(kFn, __LINE__, "resolveUsbPath(%@) : %@", name, path);
    // Success only when a path was found; openDevice then opens m_strPortName.
    m_nLastError = path.IsEmpty() ? kErrNoUsbPath : kSuccess;
    return m_nLastError;
}

int CMPosCtrl::onPowerStatus(bool online)
{
    recordPowerStatus(online);
    // 0 when online and 16 otherwise, the same values PowerStatusCallback returns.
    return online ? 0 : 16;
}

// ---- settings ---------------------------------------------------------------------

int CMPosCtrl::selectInterface(int portType, const XStringA& portName)
{
    TraceInfo("CMPosCtrl::selectInterface", __LINE__, "+selectInterface(%d, %@)", portType, portName);
    // The interface cannot change while the device is open; kErrChangedWhileOpen leaves the
    // earlier setting in place, as in selectCommandMode.
    if (m_bOpen) {
        m_nLastError = kErrChangedWhileOpen;
        return m_nLastError;
    }
    m_nInterfaceType = portType;
    m_strPortName = portName;
    m_nLastError = kSuccess;
    return kSuccess;
}

int CMPosCtrl::selectCommandMode()
{
    TraceInfo("CMPosCtrl::selectCommandMode", __LINE__, "selectCommandMode(%d)", MPOS_COMMAND_MODE_BYPASS);
    if (m_bOpen) {
        m_nLastError = kErrChangedWhileOpen;
        return m_nLastError;
    }
    m_nCommandMode = MPOS_COMMAND_MODE_BYPASS;
    m_nLastError = kSuccess;
    return kSuccess;
}

// ---- open -------------------------------------------------------------------------

int CMPosCtrl::openDevice(int deviceId)
{
    static const char* const kFn = "CMPosCtrl::openDevice";
    const bool channel = m_nCommandMode == MPOS_COMMAND_MODE_DEFAULT;
    if (!channel) {
        // In bypass mode the device id is always 0, so a second open of the same object counts as
        // already open whatever id was asked for.
        deviceId = 0;
        m_nDeviceId = 0;
    }
    // A repeat open of the open device only raises m_nOpenCount; the port is not opened again.
    if (m_bOpen && m_nDeviceId == deviceId) {
        ++m_nOpenCount;
        m_nLastError = kAlreadyOpen;
        return kAlreadyOpen;
    }
    if (m_nInterfaceType == PORTTYPE_USB) {
        const int r = resolveUsbPath();
        if (r != kSuccess) {
            TraceError(kFn, __LINE__, "-openDevice : can't found usb device.");
            m_nLastError = r;
            return r;
        }
    }

    const int connectMode = channel ? CONNECTMODE_HALVO : CONNECTMODE_PRINTER;
    bool opened = m_Port.OpenPort(m_strPortName, m_nInterfaceType, m_nDeviceId, connectMode, true, true);
    if (!opened && m_nInterfaceType == PORTTYPE_ETHERNET) {
        const unsigned long long firstFailure = Now();
        // Ethernet gets further attempts, with a pause between them, until kEthernetRetryMs have
        // passed since the first failure; other port types fail on the first attempt.
        while (!opened && Now() - firstFailure < static_cast<unsigned long long>(kEthernetRetryMs)) {
            // A refused connect fails at once; the pause keeps the retries from spinning.
            // A worker asked to stop gives up here.
            if (!XThread::PauseCurrent(kEthernetRetryPauseMs)) break;
            TraceInfo(kFn, __LINE__, "openDevice: re-try connect ethernetPort");
            opened = m_Port.OpenPort(m_strPortName, m_nInterfaceType, m_nDeviceId, connectMode, true, true);
        }
    }
    if (!opened) {
        TraceError(kFn, __LINE__, "-openDevice: Failed OpenPort");
        m_nLastError = kErrOpen;
        return kErrOpen;
    }
    // The id the port was opened with is kept apart from m_nDeviceId, which the search below may
    // change, because closing and unregistering must use the opening id.
    m_nPortDeviceId = m_nDeviceId;
    m_bOpen = true;

    CPortListMng* registry = CPortListMng::GetInstance();
    const int portId = m_Port.GetPortId();
    // The starting state comes from the registry before the receiver is set; from then on
    // PowerStatusCallback keeps it current.
    m_nPowerState.store(registry->IsConnected(portId) ? kPowerOnline : kPowerOffline);
    registry->SetPowerStatusReceiver(portId, m_nPortDeviceId, &CMPosCtrl::PowerStatusCallback, this);
    m_bPowerReceiver = true;

    if (channel) {
        SetMultiDeviceRead(m_nDeviceId, 1);
        if (isChannelCapable() != kSuccess) {
            m_nLastError = kErrOpen;
            return kErrOpen;
        }
        enablePNP(false);
        // The hub's time to send its device list; a stop ends it (and the search).
        const bool settled = XThread::PauseCurrent(200);
        const unsigned long long searchStart = Now();
        const unsigned long long searchTime = static_cast<unsigned long long>(std::max(0, m_nDeviceSearchTime)) * 1000;
        int found = -1;
        for (;;) {
            // Scans from the requested id up to m_nMaxDeviceId (capped at 255) and takes the
            // lowest present id; e.g. asked for 3 with ids 1 and 5 present, it picks 5. A negative
            // request starts at 0.
            for (int id = std::max(0, deviceId); id <= std::min(255, m_nMaxDeviceId); ++id) {
                if (m_PresenceTable[id].load()) {
                    found = id;
                    break;
                }
            }
            // Stops on a find, when the first pause was cut short by a stop request, or once the
            // search time has passed; a search time of 0 or less allows a single scan.
            if (found >= 0 || !settled || Now() - searchStart >= searchTime) break;
            // The list comes from the hub's PnP channel; looked at again shortly.
            if (!XThread::PauseCurrent(100)) break;
        }
        if (found < 0) {
            TraceError(kFn, __LINE__, "-openDevice: No device");
            m_nLastError = kErrNoDevice;
            return kErrNoDevice;
        }
        // From now on, writes and reads use the found id.
        m_nDeviceId = found;
    }
    m_nLastError = kSuccess;
    return kSuccess;
}

void CMPosCtrl::abandonOpen()
{
    // Undoes only what is open; receivers go before the port, in the same order as closeService.
    if (m_Port.IsOpened()) {
        if (m_nCommandMode == MPOS_COMMAND_MODE_DEFAULT) {
            CPortListMng::GetInstance()->SetPnPMode(m_Port.GetPortId(), false, nullptr, nullptr);
            m_bPnpReceiver = false;
        }
        unregisterReceivers();
        m_Port.ClosePort(m_nPortDeviceId);
    }
    m_bOpen = false;
}

void CMPosCtrl::unregisterReceivers()
{
    // Does nothing when the port is closed; each flag ensures a receiver is cleared only when this
    // object set it.
    if (!m_Port.IsOpened()) return;
    CPortListMng* registry = CPortListMng::GetInstance();
    if (m_bPowerReceiver) {
        registry->SetPowerStatusReceiver(m_Port.GetPortId(), m_nPortDeviceId, nullptr, nullptr);
        m_bPowerReceiver = false;
    }
    if (m_bPnpReceiver) {
        registry->SetPnPMode(m_Port.GetPortId(), false, nullptr, nullptr);
        m_bPnpReceiver = false;
    }
}

// ---- state ------------------------------------------------------------------------

bool CMPosCtrl::isConnected(int deviceId)
{
    if (!m_bOpen) {
        TraceError("CMPosCtrl::isConnected", __LINE__, "[isConnected] FALSE");
        return false;
    }
    if (!m_Port.IsOpened()) return false;
    if (!CPortListMng::GetInstance()->IsConnected(m_Port.GetPortId())) return false;
    // Hub control and PnP ids need only a connected port; any other id must also be present in the
    // last PnP list.
    if (deviceId != kHubControlDevice && deviceId != kHubPnpDevice) return isDevicePresent(deviceId);
    return true;
}

bool CMPosCtrl::isDevicePresent(int deviceId) const
{
    // Ids outside 0 to 255 are never present.
    if (deviceId < 0 || deviceId > 255) return false;
    return m_PresenceTable[deviceId].load() != 0;
}

void CMPosCtrl::recordPowerStatus(bool online) { m_nPowerState.store(online ? kPowerOnline : kPowerOffline); }

// ---- writing ----------------------------------------------------------------------

int CMPosCtrl::mPosDataWrite(int length, const BYTE* bytes, int deviceId)
{
    static const char* const kFn = "CMPosCtrl::mPosDataWrite";
    // With nothing to send it returns 0 without taking the write lock.
    if (length <= 0 || !bytes) return 0;
    CPortListMng* registry = CPortListMng::GetInstance();
    const int portId = m_Port.GetPortId();
    const bool channel = m_nCommandMode == MPOS_COMMAND_MODE_DEFAULT;
    // True for every device except the hub's own control and PnP ids, whose payloads go out
    // without begin and end packets.
    const bool control = deviceId != kHubControlDevice && deviceId != kHubPnpDevice;

    // Held across all chunks, so another writer's data cannot land between two chunks of this
    // write; every break still reaches the unlock below.
    registry->WriteLock(portId, true);
    int total = 0;
    for (int offset = 0; offset < length; offset += kChunkSize) {
        // Full kChunkSize chunks, with the remainder as the last one.
        const int chunk = std::min(kChunkSize, length - offset);
        int payload = 0;
        if (!channel) {
            payload = registry->Write(portId, reinterpret_cast<const char*>(bytes + offset), chunk);
        } else {
            CHalvoEmul frames;
            // In hub mode a device chunk goes between a begin and an end packet to the control
            // device, each carrying the device id, all in one registry write.
            if (control) {
                const BYTE begin[2] = {'p', static_cast<BYTE>(deviceId)};
                frames.AddPacket(begin, 2, kHubControlDevice);
            }
            frames.AddPacket(bytes + offset, chunk, deviceId);
            if (control) {
                const BYTE end[2] = {'q', static_cast<BYTE>(deviceId)};
                frames.AddPacket(end, 2, kHubControlDevice);
            }
            const int written =
                registry->Write(portId, reinterpret_cast<const char*>(frames.GetData()), frames.GetLength());
            // The hub framing bytes are subtracted so payload counts only the caller's bytes; a
            // write shorter than the framing gives 0, not a negative count.
            payload = std::max(0, written - (control ? kFramingWithControl : kFramingPlain));
            frames.ResetData();
        }
        total += std::max(0, payload);
        // A short chunk stops the write; total still counts what went out before it, so callers
        // compare total with length.
        if (payload != chunk) {
            TraceError(kFn, __LINE__, "mPosDataWrite : %d/%d", payload, chunk);
            m_nLastError = kErrWrite;
            break;
        }
        // Checked after every chunk, so a device that disappears stops the rest of a long write.
        if (!isConnected(deviceId)) {
            TraceError(kFn, __LINE__, "PowerState is OFFLINE in writeData.");
            m_nLastError = kErrWrite;
            break;
        }
    }
    registry->WriteLock(portId, false);
    return total;
}

int CMPosCtrl::directOutput(int length, const BYTE* bytes)
{
    static const char* const kFn = "CMPosCtrl::directOutput";
    // A negative length is treated as zero; a zero-length call sends nothing and reports success.
    if (length < 0) length = 0;
    if (!bytes && length > 0) {
        m_nLastError = kErrWrite;
        return m_nLastError;
    }
    TraceInfo(kFn, __LINE__, "directIO(%d)", length);
    // Only the bounded, dotted form of the data reaches the log, and only at debug level.
    if (length > 0) TraceDebug(kFn, __LINE__, "directIO(%@, %d)", LoggableText(bytes, length), length);
    const int written = mPosDataWrite(length, bytes, m_nDeviceId);
    m_nLastError = written < length ? kErrWrite : kSuccess;
    return m_nLastError;
}

bool CMPosCtrl::writeHubControl(const BYTE* payload, int length, int* written)
{
    const int n = mPosDataWrite(length, payload, kHubControlDevice);
    if (written) *written = n;
    // True only when every byte went out.
    return n == length;
}

// ---- hub --------------------------------------------------------------------------

int CMPosCtrl::SetMultiDeviceRead(int deviceId, int mode)
{
    // Bypass mode has no hub, so this succeeds without sending anything.
    if (m_nCommandMode != MPOS_COMMAND_MODE_DEFAULT) return kSuccess;
    TraceInfo("CMPosCtrl::SetMultiDeviceRead", __LINE__, "SetMultiDeviceRead(%d, %d)", deviceId, mode);
    int written = 0;
    // Mode 0 is preceded by a mode 2 request for the same device; written, and so the result,
    // reflects only the second request.
    if (mode == 0) {
        const BYTE first[3] = {'r', static_cast<BYTE>(deviceId), 2};
        writeHubControl(first, 3, &written);
    }
    const BYTE payload[3] = {'r', static_cast<BYTE>(deviceId), static_cast<BYTE>(mode)};
    writeHubControl(payload, 3, &written);
    m_nLastError = written == 3 ? kSuccess : kErrWrite;
    return m_nLastError;
}

int CMPosCtrl::enablePNP(bool force)
{
    static const char* const kFn = "CMPosCtrl::enablePNP";
    TraceInfo(kFn, __LINE__, "enablePNP(%d, %d)", 1, force ? 1 : 0);
    if (m_nCommandMode != MPOS_COMMAND_MODE_DEFAULT) {
        TraceError(kFn, __LINE__, "CommandMode is BYPASS");
        m_nLastError = kErrNotApplicable;
        return m_nLastError;
    }
    m_nLastError = kSuccess;
    if (m_Port.IsOpened()) {
        CPortListMng* registry = CPortListMng::GetInstance();
        // Without force, it skips both the receiver setup and the request when the registry
        // already has PnP on for this port.
        if (registry->GetPnPMode(m_Port.GetPortId()) && !force) {
            TraceInfo(kFn, __LINE__, "pnp mode is already %d", 1);
            return kSuccess;
        }
        // The receiver is set before the request goes out, so the hub's list never arrives with no
        // one to take it.
        registry->SetPnPMode(m_Port.GetPortId(), true, &CMPosCtrl::PnPEventCallback, this);
        m_bPnpReceiver = true;
    }
    const BYTE request = 0x01;
    // A failed write leaves kErrWrite in m_nLastError, and that is what is returned.
    mPosDataWrite(1, &request, kHubPnpDevice);
    return m_nLastError;
}

int CMPosCtrl::isChannelCapable()
{
    if (m_nCommandMode != MPOS_COMMAND_MODE_DEFAULT) {
        m_nLastError = kErrNotApplicable;
        return m_nLastError;
    }
    m_strHubName = readHubName();
    // kErrOpen only when the name contains all four tags; any missing tag gives kSuccess.
    const bool allTags = m_strHubName.Find("_HVK") >= 0 && m_strHubName.Find("_VKM-G581") >= 0 &&
                         m_strHubName.Find("_VKM-G587") >= 0 && m_strHubName.Find("_ZAW-HVK") >= 0;
    m_nLastError = allTags ? kErrOpen : kSuccess;
    return m_nLastError;
}

XStringA CMPosCtrl::readHubName()
{
    if (m_nCommandMode != MPOS_COMMAND_MODE_DEFAULT) {
        m_nLastError = kErrNotApplicable;
        return XStringA();
    }
    // Cached: the hub is asked only while m_strHubName is empty.
    if (!m_strHubName.IsEmpty()) return m_strHubName;
    CHalvoEmul request;
    const BYTE payload = 'P';
    request.AddPacket(&payload, 1, kHubControlDevice);
    static const char header[3] = {'P', 0x00, '_'};
    static const char trailer[1] = {0x00};
    BYTE reply[kNameReplySize] = {};
    // One control packet holding 'P'; the reply is read for up to kHubNameTimeoutMs, framed by the
    // three header bytes and a zero trailer, into at most kNameReplySize bytes.
    const int count = m_Port.WriteAndRead(reinterpret_cast<const char*>(request.GetData()), request.GetLength(),
                                          kHubNameTimeoutMs, -1, header, 3, trailer, reply, kNameReplySize,
                                          kHubControlDevice);
    XStringA name = count > 0 ? UpToNul(CHalvoEmul::ParseHubNameReply(reply, count)) : XStringA();
    // The reply buffer is wiped once the name has been copied out.
    SecureZero(reply, sizeof reply);
    return name;
}

XStringA CMPosCtrl::queryDeviceName()
{
    static const char request[3] = {0x1D, 0x49, 0x43};
    static const char header[1] = {'_'};
    static const char trailer[1] = {0x00};
    BYTE reply[kNameReplySize] = {};
    const int count = m_Port.WriteAndRead(request, 3, kDeviceNameTimeoutMs, -1, header, 1, trailer, reply,
                                          kNameReplySize, m_nDeviceId);
    XStringA name;
    // The first reply byte is skipped and the text ends at its first zero; a reply of one byte or
    // none gives an empty name.
    if (count > 1) name = UpToNul(XStringA(reinterpret_cast<const char*>(reply + 1), count - 1));
    SecureZero(reply, sizeof reply);
    return name;
}

XStringA CMPosCtrl::getDeviceName()
{
    static const char* const kFn = "CMPosCtrl::getDeviceName";
    XStringA result;
    if (m_nCommandMode == MPOS_COMMAND_MODE_DEFAULT) {
        // In hub mode the hub name decides: a name containing ZAW-HVK is replaced by a fixed model
        // text, otherwise it also becomes the model name; unless the name is exactly VKM, the
        // model name is the part before its first H, e.g. ABCH12 gives ABC.
        if (m_strHubName.IsEmpty()) m_strHubName = readHubName();
        if (m_strHubName.Find("ZAW-HVK") >= 0)
            m_strHubName = "VKM-V463X";
        else
            m_strModelName = m_strHubName;
        result = m_strHubName;
        if (m_strHubName != "VKM") {
            const int h = m_strHubName.Find("H");
            m_strModelName = h >= 0 ? m_strHubName.Left(h) : m_strHubName;
        }
    } else {
        // In bypass mode the printer is asked once and the answer cached in m_strModelName; two
        // name prefixes are mapped to fixed model texts.
        if (m_strModelName.IsEmpty()) {
            XStringA name = queryDeviceName();
            if (name.StartsWith("MOZ-37")) {
                TraceInfo(kFn, __LINE__, "getDeviceName FEC: %@", name);
                name = "VKM-614evoQ";
            } else if (name.StartsWith("MOZ-58")) {
                TraceInfo(kFn, __LINE__, "getDeviceName FEC: %@", name);
                name = "VKM-693evoQ";
            }
            m_strModelName = name;
        }
        result = m_strModelName;
    }
    TraceInfo(kFn, __LINE__, "getDeviceName : %@", result);
    return result;
}

// ---- exchange ---------------------------------------------------------------------

int CMPosCtrl::exchange(int deviceId, const BYTE* request, int requestLength, int wanted, int timeoutMs, BYTE* reply,
                        int replyCapacity, int* replyCount)
{
    if (replyCount) *replyCount = 0;
    CPortListMng* registry = CPortListMng::GetInstance();
    // Unread bytes for this device are dropped first, so the reply read below answers this
    // request.
    if (m_Port.IsOpened()) registry->Clear(m_Port.GetPortId(), deviceId);
    mPosDataWrite(requestLength, request, deviceId);

    // Wait for the reply's first byte: up to five rounds of a fifth of the time-out,
    // in one wait that ends as soon as the byte is there.
    const int step = std::max(1, timeoutMs / 5);
    // With no first byte within the time-out, the result is kErrNoReply and a count of 0.
    const bool seen = m_Port.WaitReadAvailable(5 * step, 1, deviceId) > 0;
    if (!seen) {
        m_nLastError = kErrNoReply;
        return kErrNoReply;
    }
    // A further short wait lets more of the reply arrive; e.g. a time-out of 1000 gives a first
    // wait of 5 × 200 and then one of 100.
    m_Port.WaitReadAvailable(std::max(1, timeoutMs / 10), 1, deviceId);

    // The reply never goes past the caller's buffer (nor past kMaxExchangeReply).
    const int capacity = reply ? std::max(0, replyCapacity) : 0;
    // E.g. wanted 64 with a 32-byte buffer reads at most 32; wanting nothing, or having no buffer,
    // returns success with a count of 0.
    const int limit = std::min({std::max(0, wanted), capacity, kMaxExchangeReply});
    if (limit <= 0) return kSuccess;
    std::memset(reply, 0, static_cast<std::size_t>(limit));

    // Until the wanted count is there or the time-out has passed since the start of
    // the read; returns as soon as the count is complete.
    const int available = m_Port.WaitReadAvailable(std::max(1, timeoutMs), limit, deviceId);
    if (available <= 0) {
        m_nLastError = kErrNoReply;
        // When the wait reports nothing available, m_nLastError becomes kErrNoReply while the
        // return stays kSuccess, with a count of 0.
        return kSuccess;
    }
    const int count = registry->Read(m_Port.GetPortId(), reinterpret_cast<char*>(reply), std::min(available, limit),
                                     timeoutMs, deviceId);
    // The count is clamped to the range 0 to limit whatever Read returns.
    if (replyCount) *replyCount = std::max(0, std::min(count, limit));
    return kSuccess;
}

// ---- receivers --------------------------------------------------------------------

int CMPosCtrl::PnPEventCallback(const unsigned char* payload, int length, void* context)
{
    // The lock is held for the whole call, so destruction cannot remove the object while onPnPList
    // runs.
    std::lock_guard<std::mutex> guard(LiveLock());
    auto* self = static_cast<CMPosCtrl*>(context);
    if (!self || LiveSet().count(self) == 0) return 0;
    self->onPnPList(payload, length);
    return 0;
}

int CMPosCtrl::PowerStatusCallback(bool online, void* context)
{
    std::lock_guard<std::mutex> guard(LiveLock());
    auto* self = static_cast<CMPosCtrl*>(context);
    if (!self || LiveSet().count(self) == 0) return 0;
    self->recordPowerStatus(online);
    // The same liveness check applies; an unknown context returns 0 whatever online is.
    return online ? 0 : 16;
}

void CMPosCtrl::onPnPList(const unsigned char* payload, int length)
{
    // A null payload or a negative length clears every entry.
    if (!payload || length < 0) length = 0;
    int next = 0;
    for (int id = 0; id < 256; ++id) {
        // Ids are matched in one ascending pass: payload 2, 5 marks ids 2 and 5 present and all
        // others absent; an out-of-order or repeated id keeps the ids after it from matching.
        if (next < length && payload[next] == id) {
            m_PresenceTable[id].store(1);
            ++next;
        } else {
            m_PresenceTable[id].store(0);
        }
    }
}
