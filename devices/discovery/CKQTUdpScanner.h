#pragma once
// Finds network printers on the local networks: on every broadcast-capable IPv4
// interface it broadcasts the probes "FIND" (kind 1, local port 48780 to 48781) and
// "__[I_F]__[PRT_REG]" (kind 2, local port 9000 to 3337) and collects the replies for
// a short time. Kinds are bit flags: 1, 2, or 3 for both.
//
// Replies come from the network, so every field is read inside the received bytes
// only; bytes a short reply does not carry read as zero.

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"
#include "foundation/XThread.h"
#include "net/CNetHelper.h"
#include "platform/WinTypes.h"

class XUdpSocket;

struct _DISCOVERY_DEVICE_INFO_ {
    BYTE raw[512];         // payload as taken (93 bytes), interface index, kind-1 length code
    std::uint32_t rawLength;  // 95 for kind 1, 94 for kind 2
    BYTE kind;             // 1 or 2
    char tag[32];          // the reply's tag, zero padded
    BYTE mac[6];
    BYTE ip[4];
    BYTE field10[4];
    BYTE field14[4];
    BYTE port[2];          // big-endian as received
    BYTE field20;
    BYTE field21[2];
    BYTE field23;
    BYTE field24[2];
    BYTE field26;
    BYTE field27[2];
    char name[64];         // zero padded; not always terminated
    BYTE interfaceIndex;
    BYTE lengthCode;       // 30, 31 or 97 (kind 1), 93 (kind 2)
};
using DISCOVERY_DEVICE_INFO = _DISCOVERY_DEVICE_INFO_;

class CKQTUdpScanner : public XThread {
public:
    using NewDeviceCallback = void (*)(_DISCOVERY_DEVICE_INFO_ info, void* context);

    static constexpr int KIND1_LOCAL_PORT = 48780;
    static constexpr int KIND1_REMOTE_PORT = 48781;
    static constexpr int KIND2_LOCAL_PORT = 9000;
    static constexpr int KIND2_REMOTE_PORT = 3337;
    static constexpr int WAIT_MS = 1500;
    static constexpr int SETTLE_MS = 500;

    explicit CKQTUdpScanner(bool onlyNew = false);
    ~CKQTUdpScanner() override;

    int Scan(int rounds, int kinds);
    XStringAList GetDeviceList(int kinds);
    XStringAList GetIpAddressList(int kinds);
    void ClearDeviceList();
    void Stop();
    int LoadInterfaces();
    void OpenSockets(int index, int kinds);
    void CloseSockets(int index, int kinds);
    static int MakeProbe(unsigned char* buffer, int kind);
    bool ParseReply(const unsigned char* data, int length, int interfaceIndex);
    int ThreadFunc() override;

    // Replaces the interface table (closing any open sockets first), so a caller can
    // aim the probes at chosen addresses instead of the host's broadcast addresses.
    // Tests use it to keep every probe on 127.0.0.1. Ignored while a scan runs.
    void SetInterfaces(const std::vector<LOCAL_INTERFACE_INFO>& interfaces);
    // Local and remote ports of the probes of one kind; the defaults are the ones
    // the printers use.
    void SetPorts(int kind, int localPort, int remotePort);
    // Thread mode: one round of probes of these kinds per thread step.
    bool StartThreadMode(int kinds, int intervalMs);

    int GetInterfaceCount() const { return static_cast<int>(m_interfaces.size()); }
    // False when the kind's socket of that interface is missing or failed to open.
    bool IsSocketOpen(int index, int kind);
    bool IsBusy() const { return m_bBusy; }

    NewDeviceCallback m_pNewDeviceCallback = nullptr;
    void* m_pCallbackContext = nullptr;

private:
    static void OnReadable(int tag, void* context);
    void SendRound(int kinds);
    template <class Pick>
    XStringAList MakeList(int kinds, Pick pick);

    std::vector<XUdpSocket*> m_sockets;  // 2i kind 1, 2i + 1 kind 2 of interface i
    bool m_bOnlyNew;
    std::atomic<bool> m_bBusy{false};
    int m_threadKinds = 0;
    bool m_bThreadRunning = false;
    HANDLE m_mutex = 0;
    std::map<std::string, _DISCOVERY_DEVICE_INFO_> m_results;
    std::map<int, LOCAL_INTERFACE_INFO> m_interfaces;
    int m_localPort[2] = {KIND1_LOCAL_PORT, KIND2_LOCAL_PORT};
    int m_remotePort[2] = {KIND1_REMOTE_PORT, KIND2_REMOTE_PORT};
};
