#pragma once
// Port control of one receipt-type printer: opens, writes, reads and closes the port
// through the port registry and a per-device handle (CPortFacade).
//
// Two command modes:
//   printer mode  the port carries one plain byte stream to one printer (device id 0);
//   channel mode  the port belongs to a multi-device hub: every byte travels inside
//                 HVK packets addressed to a device id, the hub announces which devices
//                 are present (PnP channel 255), and the printer is one id of 10..19.
//
// Every operation stores its code as the last error code (0 success, 1 already open,
// 1000 and above the receipt layer's internal codes, kErr* below) and most return it.
//
// Threads: the operations run on the controller's thread (worker, or the main thread
// for a sample print; the controller keeps the two apart). The receivers registered
// with the port (PnP device list, power status) run on the port's read thread; what
// they write (presence table, power state) is atomic, so the worker reads it without
// a lock. Receivers are removed before the port is closed, and the destructor closes
// a port still open, so no receiver outlives the object.

#include <atomic>
#include <cstdint>

#include "devices/ports/CPortFacade.h"
#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class CMPosCtrl {
public:
    // Command modes.
    static constexpr int MPOS_COMMAND_MODE_DEFAULT = 0;  // channel mode (hub)
    static constexpr int MPOS_COMMAND_MODE_BYPASS = 1;   // printer mode

    // Internal codes of the receipt layer.
    static constexpr int kSuccess = 0;
    static constexpr int kAlreadyOpen = 1;
    static constexpr int kErrWrite = 1000;
    static constexpr int kErrNotApplicable = 1003;
    static constexpr int kErrInvalidParameter = 1004;
    static constexpr int kErrOpen = 1006;
    static constexpr int kErrNoDevice = 1007;
    static constexpr int kErrChangedWhileOpen = 1010;
    static constexpr int kErrNoReply = 1011;
    static constexpr int kErrPageModeBegun = 1014;
    static constexpr int kErrNoUsbPath = 1100;

    // Payload bytes per chunk of mPosDataWrite.
    static constexpr int kChunkSize = 2048;
    // Framing taken off the port's count per chunk in channel mode.
    static constexpr int kFramingWithControl = 22;  // three headers + two control payloads
    static constexpr int kFramingPlain = 6;         // one header
    // Upper bound of one exchange's reply (the wanted length is the caller's; a larger
    // one is cut to this).
    static constexpr int kMaxExchangeReply = 4096;

    // Name questions: reply buffer and time-outs.
    static constexpr int kNameReplySize = 64;
    static constexpr int kHubNameTimeoutMs = 1500;
    static constexpr int kDeviceNameTimeoutMs = 2000;
    // Ethernet opens are tried again for this long after the first failure.
    static constexpr int kEthernetRetryMs = 3000;
    static constexpr int kEthernetRetryPauseMs = 100;

    // Hub device ids.
    static constexpr int kHubControlDevice = 0;
    static constexpr int kHubPnpDevice = 255;

    // Values of the power state seen by the power status receiver.
    static constexpr int kPowerNone = 2000;
    static constexpr int kPowerOnline = 2001;
    static constexpr int kPowerOffline = 2003;

    CMPosCtrl();
    // Closes a port still open (so no receiver of this object stays registered) and
    // frees the registry when it holds no port any more.
    virtual ~CMPosCtrl();
    CMPosCtrl(const CMPosCtrl&) = delete;
    CMPosCtrl& operator=(const CMPosCtrl&) = delete;

    // Virtual operations, in slot order.
    virtual int openService();                         // 0: does nothing here
    virtual int open(int deviceId);                    // last error code
    virtual int closeService(int unused = 0, int ignored = 0);  // 0 or 1006
    virtual int resolveUsbPath();                      // 0, 1006 or 1100
    virtual int onPowerStatus(bool online);            // 0 on-line, 16 off-line

    // Settings (refused with 1010 while open).
    int selectInterface(int portType, const XStringA& portName);
    int selectCommandMode();  // printer mode

    int openDevice(int deviceId);
    bool isConnected(int deviceId);
    int directOutput(int length, const BYTE* bytes);
    // Payload bytes written (0 for length 0; stops at the first failing chunk). A
    // failing chunk sets the last error to 1000; success leaves it as it was.
    int mPosDataWrite(int length, const BYTE* bytes, int deviceId);
    XStringA getDeviceName();
    int enablePNP(bool force);
    int SetMultiDeviceRead(int deviceId, int mode);
    // Sends request, waits for the reply and reads up to wanted bytes into reply,
    // whose room is replyCapacity (the count read never exceeds it). *replyCount gets
    // the count read. Returns 0, or 1011 when nothing came; on 1011 after data was
    // seen the count is 0 too.
    int exchange(int deviceId, const BYTE* request, int requestLength, int wanted, int timeoutMs, BYTE* reply,
                 int replyCapacity, int* replyCount);
    XStringA readHubName();
    XStringA queryDeviceName();
    int isChannelCapable();

    // State.
    int getLastError() const { return m_nLastError; }
    void setLastError(int code) { m_nLastError = code; }
    bool isOpen() const { return m_bOpen; }
    int getCommandMode() const { return m_nCommandMode; }
    int getInterfaceType() const { return m_nInterfaceType; }
    const XStringA& getPortName() const { return m_strPortName; }
    int getDeviceId() const { return m_nDeviceId; }
    int getOpenDeviceId() const { return m_nOpenDeviceId; }
    int getMaxDeviceId() const { return m_nMaxDeviceId; }
    int getOpenCount() const { return m_nOpenCount; }
    const XStringA& getHubName() const { return m_strHubName; }
    const XStringA& getModelName() const { return m_strModelName; }
    int getPortId() const { return m_Port.GetPortId(); }
    bool isPortOpened() const { return m_Port.IsOpened(); }
    bool isDevicePresent(int deviceId) const;
    // Last state the power status receiver saw (kPowerNone before the first report).
    int getPowerState() const { return m_nPowerState.load(); }
    int getDeviceSearchTime() const { return m_nDeviceSearchTime; }
    void setDeviceSearchTime(int seconds) { m_nDeviceSearchTime = seconds; }

    // Receivers (on the port's read thread); context is the CMPosCtrl.
    static int PnPEventCallback(const unsigned char* payload, int length, void* context);
    static int PowerStatusCallback(bool online, void* context);
    // The presence table update of the PnP receiver.
    void onPnPList(const unsigned char* payload, int length);

protected:
    // Undoes a half-done open: PnP off, port closed and released, open flag cleared.
    void abandonOpen();
    // Removes this object's receivers (power status, PnP) from the open port.
    void unregisterReceivers();
    void recordPowerStatus(bool online);
    bool writeHubControl(const BYTE* payload, int length, int* written);

    int m_nInterfaceType = 0;
    XStringA m_strPortName;
    int m_nCommandMode = MPOS_COMMAND_MODE_DEFAULT;
    int m_nDeviceSearchTime = 3;
    bool m_bOpen = false;
    int m_nLastError = 0;
    int m_nOpenDeviceId = 0;
    int m_nMaxDeviceId = 0;
    int m_nDeviceId = 0;
    std::atomic<std::uint8_t> m_PresenceTable[256];
    XStringA m_strHubName;
    XStringA m_strModelName;
    CPortFacade m_Port;
    int m_nOpenCount = 0;
    // The device id the port was opened for: the hub's device search may move the
    // current id afterwards, and the port must be closed for the id that holds it.
    int m_nPortDeviceId = 0;
    bool m_bPowerReceiver = false;
    bool m_bPnpReceiver = false;
    std::atomic<int> m_nPowerState{kPowerNone};
};
