/*
 * Finds devices on the local networks by broadcasting UDP probes and collecting the replies. Each
 * interface in m_interfaces owns two socket slots, index*2 for kind 1 and index*2+1 for kind 2,
 * and every kinds argument is a bitmask of 1, 2 or both. Scan opens sockets, sends rounds, waits
 * for replies and closes them again; StartThreadMode instead keeps the sockets open and sends one
 * round on each run of ThreadFunc until Stop. Replies arrive on the sockets' own threads through
 * OnReadable, are decoded by ParseReply and stored in m_results keyed by MAC and IP, which the
 * list getters read under m_mutex. m_bBusy marks a scan or thread run in progress and blocks
 * interface reloads and socket closing meanwhile.
 */
#include "devices/discovery/CKQTUdpScanner.h"

#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/Trace.h"
#include "foundation/XAutoLock.h"
#include "net/XUdpSocket.h"

namespace {

const char kProbe1[] = "FIND";
const char kProbe2[] = "__[I_F]__[PRT_REG]";
const char* const kKind1Tags[] = {"IMIN", "SETC"};
const char* const kKind2Tags[] = {"__[I_F]__[REG_RSP]", "__[I_F]__[SET_RSP]"};
constexpr int kKind1TagLength = 4;
constexpr int kKind2TagLength = 18;
constexpr int kPayloadSize = 93;
constexpr int kNameOffset = 29;
constexpr int kNameSize = 64;

bool StartsWith(const unsigned char* data, int length, const char* tag, int tagLength)
{
    return length >= tagLength && std::memcmp(data, tag, tagLength) == 0;
}

}  // namespace

CKQTUdpScanner::CKQTUdpScanner(bool onlyNew) : m_bOnlyNew(onlyNew)
{
    // The mutex must exist before LoadInterfaces, which locks it.
    m_mutex = CreateMutexA();
    LoadInterfaces();
}

CKQTUdpScanner::~CKQTUdpScanner()
{
    // Stop ends any thread run; m_bBusy is then forced false so the CloseSockets calls below do
    // not refuse to close.
    Stop();
    m_pNewDeviceCallback = nullptr;
    m_bBusy = false;
    for (int i = 0; i < GetInterfaceCount(); ++i) CloseSockets(i, 3);
    // Joined here, while the members a thread step uses still exist.
    Quit();
    Join();
    if (m_mutex) CloseHandle(m_mutex);
}

// Returns the interface count; when busy or when the lock times out it returns the current count
// unchanged.
int CKQTUdpScanner::LoadInterfaces()
{
    // Sockets belong to the old table's slots; a reload while scanning would orphan them.
    if (m_bBusy) return GetInterfaceCount();
    // Old sockets are closed before the table is cleared, since their slots are found through
    // m_interfaces.
    for (int i = 0; i < GetInterfaceCount(); ++i) CloseSockets(i, 3);
    XAutoLock lock(m_mutex);
    if (!lock) return GetInterfaceCount();
    m_interfaces.clear();
    // The first call with no buffer only reports how many records exist; the second fills up to
    // that many.
    const int count = CNetHelper::GetNetworkInterfaceList(nullptr, 0);
    if (count > 0) {
        std::vector<_LOCAL_INTERFACE_INFO_*> records(count, nullptr);
        const int filled = CNetHelper::GetNetworkInterfaceList(records.data(), count);
        for (int i = 0; i < filled && i < count; ++i) {
            // A record's position becomes its interface index; a null record leaves that index
            // absent.
            if (records[i]) m_interfaces[i] = *records[i];
        }
        // The records are owned here after the call and deleted once copied.
        for (auto* record : records) delete record;
    }
    // Every slot starts empty; sockets are created later by OpenSockets.
    m_sockets.assign(m_interfaces.size() * 2, nullptr);
    return GetInterfaceCount();
}

void CKQTUdpScanner::SetInterfaces(const std::vector<LOCAL_INTERFACE_INFO>& interfaces)
{
    if (m_bBusy) return;
    for (int i = 0; i < GetInterfaceCount(); ++i) CloseSockets(i, 3);
    XAutoLock lock(m_mutex);
    if (!lock) return;
    m_interfaces.clear();
    for (size_t i = 0; i < interfaces.size(); ++i) m_interfaces[static_cast<int>(i)] = interfaces[i];
    m_sockets.assign(m_interfaces.size() * 2, nullptr);
}

void CKQTUdpScanner::SetPorts(int kind, int localPort, int remotePort)
{
    // Kinds other than 1 or 2 are ignored; the ports apply to sockets opened afterwards.
    if (kind != 1 && kind != 2) return;
    m_localPort[kind - 1] = localPort;
    m_remotePort[kind - 1] = remotePort;
}

void CKQTUdpScanner::OnReadable(int tag, void* context)
{
    // Static callback registered on each socket by OpenSockets; tag is the interface index and
    // context the scanner.
    auto* self = static_cast<CKQTUdpScanner*>(context);
    XUdpSocket* socket = nullptr;
    {
        XAutoLock lock(self->m_mutex);
        if (!lock || tag < 0 || tag * 2 + 1 >= static_cast<int>(self->m_sockets.size())) return;
        // Which of the interface's two sockets woke us does not matter: both are
        // drained, and a reply's tag tells its kind.
        for (int kind = 0; kind < 2; ++kind) {
            XUdpSocket* candidate = self->m_sockets[tag * 2 + kind];
            // The socket is picked by whose receive thread is running this callback.
            if (candidate && !candidate->IsClosed() && candidate->m_UdpThread.IsCurrentThread()) socket = candidate;
        }
    }
    if (!socket) return;
    // One datagram at a time: replies of several printers that arrive together must
    // each be recorded, not read as one run of bytes.
    unsigned char buffer[XUdpSocket::RECEIVE_BUFFER_SIZE + 1];
    for (;;) {
        // Non-blocking reads drain every queued datagram, stopping when recv fails, which includes
        // nothing left to read; the one spare byte in the buffer lets an oversized datagram be
        // told apart.
        const ssize_t n = recv(socket->GetSocket(), reinterpret_cast<char*>(buffer), sizeof(buffer), MSG_DONTWAIT);
        if (n < 0) break;
        if (n == 0 || n > XUdpSocket::RECEIVE_BUFFER_SIZE) continue;  // empty, or cut short
        self->ParseReply(buffer, static_cast<int>(n), tag);
    }
}

void CKQTUdpScanner::OpenSockets(int index, int kinds)
{
    XAutoLock lock(m_mutex);
    if (!lock) {
        TraceError("CKQTUdpScanner::OpenSockets", __LINE__, "lock timeout");
        return;
    }
    auto it = m_interfaces.find(index);
    if (it == m_interfaces.end()) return;
    for (int kind = 1; kind <= 2; ++kind) {
        XUdpSocket*& slot = m_sockets[index * 2 + (kind - 1)];
        // Kinds not asked for and slots that already hold a socket are left alone, so a second
        // call opens nothing new.
        if (!(kinds & kind) || slot) continue;
        slot = new XUdpSocket();
        if (!slot->Create(&it->second.address, m_localPort[kind - 1], &it->second.broadcastAddress,
                          m_remotePort[kind - 1])) {
            // The closed socket stays in its slot: it sends and receives nothing.
            TraceError("CKQTUdpScanner::OpenSockets", __LINE__, "cannot open kind %d socket on local port %d",
                       kind, m_localPort[kind - 1]);
            continue;
        }
        // The tag is the interface index, which OnReadable uses to find this socket's slot pair.
        slot->m_nTag = index;
        slot->m_pNotifyContext = this;
        slot->m_pTaggedNotifyCallback = &CKQTUdpScanner::OnReadable;
        slot->StartThread();
    }
}

void CKQTUdpScanner::CloseSockets(int index, int kinds)
{
    std::vector<XUdpSocket*> taken;
    {
        XAutoLock lock(m_mutex);
        if (!lock) {
            TraceError("CKQTUdpScanner::CloseSockets", __LINE__, "lock timeout");
            return;
        }
        // While a scan or thread run is active nothing is closed; code ending a run clears m_bBusy
        // first.
        if (m_bBusy) return;
        if (m_interfaces.find(index) == m_interfaces.end()) return;
        for (int kind = 1; kind <= 2; ++kind) {
            XUdpSocket*& slot = m_sockets[index * 2 + (kind - 1)];
            if ((kinds & kind) && slot) {
                taken.push_back(slot);
                slot = nullptr;
            }
        }
    }
    // Closed outside the lock: a reply being handled right now still needs it.
    for (XUdpSocket* socket : taken) {
        socket->Close();
        delete socket;
    }
}

bool CKQTUdpScanner::IsSocketOpen(int index, int kind)
{
    // Kinds other than 1 or 2 return false.
    if (kind != 1 && kind != 2) return false;
    XAutoLock lock(m_mutex);
    if (!lock || m_interfaces.find(index) == m_interfaces.end()) return false;
    XUdpSocket* socket = m_sockets[index * 2 + (kind - 1)];
    return socket && !socket->IsClosed();
}

int CKQTUdpScanner::MakeProbe(unsigned char* buffer, int kind)
{
    if (!buffer) return 0;
    if (kind == 1) {
        std::memcpy(buffer, kProbe1, 4);
        return 4;
    }
    if (kind == 2) {
        std::memcpy(buffer, kProbe2, 18);
        return 18;
    }
    return 0;
}

void CKQTUdpScanner::SendRound(int kinds)
{
    unsigned char probe[32];
    XAutoLock lock(m_mutex);
    if (!lock) {
        TraceError("CKQTUdpScanner::SendRound", __LINE__, "lock timeout");
        return;
    }
    // One probe per filled slot of each requested kind on every interface; a slot whose Create
    // failed still gets the Send call.
    for (const auto& entry : m_interfaces) {
        for (int kind = 1; kind <= 2; ++kind) {
            if (!(kinds & kind)) continue;
            XUdpSocket* socket = m_sockets[entry.first * 2 + (kind - 1)];
            if (!socket) continue;
            const int length = MakeProbe(probe, kind);
            socket->Send(probe, length);
        }
    }
}

int CKQTUdpScanner::Scan(int rounds, int kinds)
{
    bool expected = false;
    // Only one scan or thread run at a time; a second call returns 0, the same as finding nothing.
    if (!m_bBusy.compare_exchange_strong(expected, true)) return 0;
    // Earlier results are dropped so the returned count covers this scan only.
    ClearDeviceList();
    for (int i = 0; i < GetInterfaceCount(); ++i) OpenSockets(i, kinds);
    for (int r = 0; r < rounds; ++r) SendRound(kinds);

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool found = false;
    Clock::time_point firstFound;
    // Polls every 10 ms; the wait ends after WAIT_MS in all, or once SETTLE_MS has passed since
    // the first result was seen, whichever comes first.
    for (;;) {
        const auto now = Clock::now();
        if (now - start >= std::chrono::milliseconds(WAIT_MS)) break;
        if (!found) {
            XAutoLock lock(m_mutex);
            if (lock && !m_results.empty()) {
                found = true;
                firstFound = now;
            }
        } else if (now - firstFound > std::chrono::milliseconds(SETTLE_MS)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // m_bBusy must be cleared before closing, because CloseSockets closes nothing while it is set.
    m_bBusy = false;
    for (int i = 0; i < GetInterfaceCount(); ++i) CloseSockets(i, kinds);
    XAutoLock lock(m_mutex);
    return lock ? static_cast<int>(m_results.size()) : 0;
}

bool CKQTUdpScanner::ParseReply(const unsigned char* data, int length, int interfaceIndex)
{
    if (!data || length <= 0) return false;
    int kind = 0;
    const char* tag = nullptr;
    for (const char* t : kKind1Tags) {
        // Tags are matched only at the start of the datagram; one shorter than a tag cannot match.
        if (StartsWith(data, length, t, kKind1TagLength)) kind = 1, tag = t;
    }
    for (const char* t : kKind2Tags) {
        if (StartsWith(data, length, t, kKind2TagLength)) kind = 2, tag = t;
    }
    if (!kind) return false;

    // How many payload bytes the reply's form covers; bytes past the datagram read as zero.
    const int tagLength = kind == 1 ? kKind1TagLength : kKind2TagLength;
    auto at = [&](int offset) -> BYTE {
        const long i = static_cast<long>(tagLength) + offset;
        return i < length ? data[i] : 0;
    };
    int taken = 0;
    BYTE lengthCode = 0;
    if (kind == 1) {
        // Kind 1 is sized by datagram length: 30 bytes give 26 payload bytes (30 minus the 4-byte
        // tag), 97 give all 93, and any other length takes 27 with length code 31.
        if (length == 30) {
            taken = 26, lengthCode = 30;
        } else if (length == 97) {
            taken = kPayloadSize, lengthCode = 97;
        } else {
            taken = 27, lengthCode = 31;
        }
    } else {
        // Kind 2 takes the full 93-byte payload only when payload byte 27 has its top bit set and
        // the datagram holds 18 + 93 = 111 bytes; otherwise it takes the 29 bytes before the name,
        // leaving the name zero.
        taken = (at(27) & 0x80) && length >= kKind2TagLength + kPayloadSize ? kPayloadSize : kNameOffset;
        lengthCode = 93;
    }
    BYTE payload[kPayloadSize] = {};
    for (int i = 0; i < taken; ++i) payload[i] = at(i);

    _DISCOVERY_DEVICE_INFO_ info;
    std::memset(&info, 0, sizeof(info));
    // raw holds the payload, then the interface index, then for kind 1 the length code, hence
    // rawLength 95 for kind 1 and 94 for kind 2.
    std::memcpy(info.raw, payload, kPayloadSize);
    info.raw[kPayloadSize] = static_cast<BYTE>(interfaceIndex);
    if (kind == 1) info.raw[kPayloadSize + 1] = lengthCode;
    info.rawLength = kind == 1 ? 95 : 94;
    info.kind = static_cast<BYTE>(kind);
    std::memcpy(info.tag, tag, tagLength);
    std::memcpy(info.mac, payload + 0, 6);
    std::memcpy(info.ip, payload + 6, 4);
    std::memcpy(info.field10, payload + 10, 4);
    std::memcpy(info.field14, payload + 14, 4);
    // The port is two bytes, high byte first, as GetDeviceList reads it.
    std::memcpy(info.port, payload + 18, 2);
    info.field20 = payload[20];
    std::memcpy(info.field21, payload + 21, 2);
    info.field23 = payload[23];
    std::memcpy(info.field24, payload + 24, 2);
    info.field26 = payload[26];
    std::memcpy(info.field27, payload + 27, 2);
    std::memcpy(info.name, payload + kNameOffset, kNameSize);
    info.interfaceIndex = static_cast<BYTE>(interfaceIndex);
    info.lengthCode = lengthCode;

    XStringA key;
    key.Format("%02X:%02X:%02X:%02X:%02X:%02X|%d.%d.%d.%d", info.mac[0], info.mac[1], info.mac[2], info.mac[3],
               info.mac[4], info.mac[5], info.ip[0], info.ip[1], info.ip[2], info.ip[3]);

    XAutoLock lock(m_mutex);
    if (!lock) {
        TraceError("CKQTUdpScanner::ParseReply", __LINE__, "lock timeout, reply dropped");
        return false;
    }
    const std::string k(key.c_str());
    const bool isNew = m_results.find(k) == m_results.end();
    m_results[k] = info;
    // With m_bOnlyNew the callback fires only on a device's first reply, otherwise on every reply;
    // it runs while m_mutex is held.
    if (m_pNewDeviceCallback && (isNew || !m_bOnlyNew)) m_pNewDeviceCallback(info, m_pCallbackContext);
    return true;
}

template <class Pick>
XStringAList CKQTUdpScanner::MakeList(int kinds, Pick pick)
{
    XStringAList list;
    XAutoLock lock(m_mutex);
    if (!lock) {
        TraceError("CKQTUdpScanner::MakeList", __LINE__, "lock timeout");
        return list;
    }
    for (const auto& entry : m_results) {
        const _DISCOVERY_DEVICE_INFO_& info = entry.second;
        // Bit 1 of kinds selects kind-1 results and bit 2 selects kind-2 results.
        if (((kinds & 1) && info.kind == 1) || ((kinds & 2) && info.kind == 2)) list.Add(pick(info));
    }
    return list;
}

XStringAList CKQTUdpScanner::GetDeviceList(int kinds)
{
    return MakeList(kinds, [](const _DISCOVERY_DEVICE_INFO_& info) {
        XStringA text;
        text.Format("%02x:%02x:%02x:%02x:%02x:%02x|%d.%d.%d.%d|%d", info.mac[0], info.mac[1], info.mac[2],
                    info.mac[3], info.mac[4], info.mac[5], info.ip[0], info.ip[1], info.ip[2], info.ip[3],
                    info.port[0] * 256 + info.port[1]);
        // The name need not be terminated inside its 64 bytes.
        const XStringA name(info.name, static_cast<int>(strnlen(info.name, kNameSize)));
        if (!name.IsEmpty()) {
            XStringA withName;
            withName.Format("%@|%@", text, name);
            text = withName;
        }
        return text;
    });
}

XStringAList CKQTUdpScanner::GetIpAddressList(int kinds)
{
    return MakeList(kinds, [](const _DISCOVERY_DEVICE_INFO_& info) {
        XStringA text;
        text.Format("%d.%d.%d.%d", info.ip[0], info.ip[1], info.ip[2], info.ip[3]);
        return text;
    });
}

void CKQTUdpScanner::ClearDeviceList()
{
    XAutoLock lock(m_mutex);
    if (lock) m_results.clear();
}

int CKQTUdpScanner::ThreadFunc()
{
    // Each run sends one probe round of the kinds chosen in StartThreadMode; replies are handled
    // by OnReadable.
    SendRound(m_threadKinds);
    return 0;
}

bool CKQTUdpScanner::StartThreadMode(int kinds, int intervalMs)
{
    // Refused while a thread run is active or while a scan holds m_bBusy.
    if (m_bThreadRunning) return false;
    bool expected = false;
    if (!m_bBusy.compare_exchange_strong(expected, true)) return false;
    // Sockets are opened before the thread starts so its first round has sockets to send on.
    for (int i = 0; i < GetInterfaceCount(); ++i) OpenSockets(i, kinds);
    m_threadKinds = kinds;
    SetInterval(intervalMs);
    m_bThreadRunning = Start();
    // If the thread did not start, m_bBusy is cleared first so CloseSockets really closes the
    // sockets just opened.
    if (!m_bThreadRunning) {
        m_bBusy = false;
        for (int i = 0; i < GetInterfaceCount(); ++i) CloseSockets(i, kinds);
    }
    return m_bThreadRunning;
}

void CKQTUdpScanner::Stop()
{
    if (!m_bThreadRunning) return;
    // The thread is joined before the sockets close, so no round is still sending when they are
    // deleted.
    Quit();
    Join();
    m_bBusy = false;
    // m_threadKinds still holds the kinds opened by StartThreadMode, so exactly those are closed
    // before it is reset.
    for (int i = 0; i < GetInterfaceCount(); ++i) CloseSockets(i, m_threadKinds);
    m_threadKinds = 0;
    m_bThreadRunning = false;
}
