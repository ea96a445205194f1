#pragma once
// The port of a serial printer (port type 32) or of a Bluetooth printer reached over
// the serial port profile (port type 4), named COMn[:baud[:data[:parity[:stop[:flow]]]]].
// COMn is the tty the port map names for it ("ports.ini" in the program folder, else
// /dev/ttyS(n-1)); it is opened without becoming the controlling terminal, without
// blocking, and exclusively (TIOCEXCL, and an exclusive flock for other holders that
// ask), then set raw with the line settings of the name. The settings are read back:
// a speed, data size, parity, stop bits or flow control the tty did not take fails the
// open, as the printer would otherwise be driven with framing it does not expect.
//
// On-line comes from the modem lines (CTS and DSR by default, read with TIOCMGET through
// a replaceable source), or with software or no flow control from nothing at all. The
// read thread checks it on every pass and tells the parser's power-status receivers of
// each change. A Bluetooth port whose printer goes off-line lets go of its tty and opens
// it again from the read thread until the printer is back.
//
// Waits: a read pass waits on the tty and the port's wake-up descriptor for at most the
// read interval and returns as soon as bytes are there; a write goes out without
// blocking and ends at the driver-style write time-out (constant plus a per-byte part).
// Threads: the read thread reads and watches the lines; the printer worker writes.
// Closing stops and joins the read thread and waits for a running write before the
// descriptor is closed, so neither ever works on a closed or reused descriptor.

#include <termios.h>

#include <atomic>

#include "devices/ports/CPortInterface.h"
#include "devices/ports/LineSource.h"

// The time-outs given to the driver on the other platform (ms): a read waits for more
// bytes at most the read interval; a write may take its constant plus the multiplier
// per byte.
struct ComTimeouts {
    int readInterval = 2;
    int readTotalMultiplier = 0;
    int readTotalConstant = 50;
    int writeTotalMultiplier = 10;
    int writeTotalConstant = 5000;
};

class CPortCom : public CPortInterface {
public:
    // Parity, stop-bit and flow codes of the port name.
    enum { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2, PARITY_MARK = 3, PARITY_SPACE = 4 };
    enum { STOPBITS_ONE = 0, STOPBITS_ONE_AND_HALF = 1, STOPBITS_TWO = 2 };
    enum { FLOW_HARDWARE = 0, FLOW_SOFTWARE = 1, FLOW_NONE = 2 };
    enum { HANDSHAKE_PLAIN = 0, HANDSHAKE_DTR_DSR = 1, HANDSHAKE_RTS_CTS = 2 };
    // Modem status bits as the on-line test reads them.
    static constexpr int MS_CTS_ON = 0x10;
    static constexpr int MS_DSR_ON = 0x20;
    static constexpr int MS_RING_ON = 0x40;
    static constexpr int MS_RLSD_ON = 0x80;

    // Reads the modem lines of an open tty as TIOCMGET gives them (TIOCM_* bits); false
    // when they cannot be read. Pseudo-terminals have none, so tests supply them here.
    using ModemLineSource = portio::LineSource::Reader;
    // Process-wide; an empty source restores TIOCMGET.
    static void SetModemLineSource(ModemLineSource source);

    // Baud rates the tty layer can set; a name with any other rate is refused.
    static bool IsSupportedBaudRate(int baud);

    CPortCom();
    ~CPortCom() override;

    void SetUseDeviceToggle(bool toggle) override { m_deviceToggle = toggle; }
    void SetHandshake(int type) override;
    void SetModemStatusCheck(bool requireCts, bool requireDsr) override;
    bool OpenPort() override;
    void ClosePort() override;
    bool CreateDeviceOption(int portType, XStringA portName) override;
    int ReadPort(unsigned char* buffer, int length) override;
    int WritePort(const unsigned char* data, int length, int pauseMs) override;

    bool OpenPortSerial();
    bool OpenPortBluetooth();
    bool CheckModemStatus();

    int GetBaudRate() const { return m_baudRate; }
    int GetDataBits() const { return m_dataBits; }
    int GetParity() const { return m_parity; }
    int GetStopBits() const { return m_stopBits; }
    int GetFlowControl() const { return m_flowControl; }
    int GetHandshake() const { return m_handshake; }
    bool IsReopenPending() const { return m_reopen; }
    int GetBluetoothStack() const { return m_bluetoothStack; }
    bool GetUseDeviceToggle() const { return m_deviceToggle; }
    bool GetRequireCts() const { return m_requireCts; }
    bool GetRequireDsr() const { return m_requireDsr; }
    const ComTimeouts& GetTimeouts() const { return m_timeouts; }
    // The time-outs apply from the next write on (CreateDeviceOption sets the usual ones).
    void SetTimeouts(const ComTimeouts& timeouts) { m_timeouts = timeouts; }
    bool HasHandle() const { return m_fd.load() >= 0; }
    // The tty settings of the name's line settings, made from tio as the tty had it, and
    // whether DTR and RTS are to be raised.
    void MakeLineSettings(termios& tio, bool& dtr, bool& rts) const;

private:
    bool OpenSerial(bool fromBluetooth);
    bool ApplyLineSettings(int fd);
    void CloseHandle();
    // A Bluetooth printer that went off-line or hung up: the port stays open but lets
    // go of its tty, after any running write ended, and the read thread reopens it.
    void LetGoOfLine();
    const char* KindWord() const;
    bool IsBluetooth() const { return m_portType == PORTTYPE_BLUETOOTH; }

    std::atomic<int> m_fd{-1};
    ComTimeouts m_timeouts;
    int m_baudRate = 115200;
    int m_dataBits = 8;
    int m_parity = PARITY_NONE;
    int m_stopBits = STOPBITS_ONE;
    int m_flowControl = FLOW_HARDWARE;
    int m_handshake = HANDSHAKE_PLAIN;
    std::atomic<bool> m_reopen{false};
    int m_bluetoothStack = 0;
    int m_lastModemMask = 0;
    bool m_deviceToggle = false;
    bool m_requireCts = true;
    bool m_requireDsr = true;
    std::atomic<int> m_lastReported{POWERSTATUS_NONE};
};
