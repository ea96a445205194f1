#pragma once
// The port of a printer on a parallel port (port type 64), named "LPTn" (an ending
// ":" is allowed). LPTn is the device the port map names for it ("ports.ini" in the
// program folder, else /dev/lp(n-1)); only a character device or a fifo is opened, and
// exclusively (flock). The printer's status comes from LPGETSTATUS through a replaceable
// source and is turned into the parallel status byte below; the printer counts as
// off-line exactly when that byte is 0xD0. The read thread checks it on every pass,
// tells the parser's power-status receivers of each change, reads what the printer
// sends back (at most 20 bytes a pass) and probes an idle link with a 0x00 byte.
//
// Status byte from the status lines (Linux LP_* bits of LPGETSTATUS):
//   0x80 selected       LP_PSELECD set
//   0x40 busy           LP_PBUSY clear (the bit reads inverted)
//   0x10 powered off    busy with LP_PERRORP clear (the printer signals a fault)
//   0x08 off line       LP_PSELECD clear
//   0x04 paper empty    LP_POUTPA set
// When the status cannot be read the last byte stays (0x80 at first: on-line).
//
// Waits: a read pass waits on the device and the wake-up descriptor for at most the
// read interval (300 ms); a write goes out without blocking and ends at its time-out.
// Closing stops and joins the read thread and waits for a running write before the
// descriptor is closed.

#include <atomic>

#include "devices/ports/CPortInterface.h"
#include "devices/ports/LineSource.h"

class CPortLpt : public CPortInterface {
public:
    static constexpr int kReadMax = 20;
    static constexpr int kOfflineStatus = 0xD0;

    // Reads the status lines of an open device as LPGETSTATUS gives them; false when
    // they cannot be read. Process-wide; an empty source restores LPGETSTATUS.
    using StatusSource = portio::LineSource::Reader;
    static void SetStatusSource(StatusSource source);
    // The status byte of the status lines (table above).
    static int StatusByteFromLines(int lines);
    // "LPT" and a number 1-254, optionally followed by ":" (letter case as given).
    static bool IsLptPortName(const XStringA& name);

    CPortLpt();
    ~CPortLpt() override;

    bool OpenPort() override;
    void ClosePort() override;
    bool CreateDeviceOption(int portType, XStringA portName) override;
    int ReadPort(unsigned char* buffer, int length) override;
    int ReadPortAvailable() override { return 0; }
    int WritePort(const unsigned char* data, int length, int pauseMs) override;

    bool CheckDeviceIoControl();
    void WriteNullByte();

    int GetLastStatus() const { return m_lastStatus; }
    bool HasHandle() const { return m_hPort.load() >= 0; }
    int GetWriteTimeoutConstant() const { return m_writeTotalConstant; }
    // The write time-out applies from the next write (CreateDeviceOption sets 3000 ms
    // plus 1 ms per byte).
    void SetCommWriteTimeout(int multiplierMs, int constantMs)
    {
        m_writeTotalMultiplier = multiplierMs;
        m_writeTotalConstant = constantMs;
    }

private:
    void CloseHandle();

    std::atomic<int> m_hPort{-1};
    int m_readInterval = 0;
    int m_writeTotalMultiplier = 0;
    int m_writeTotalConstant = 0;
    std::atomic<int> m_lastStatus{0x80};
    std::atomic<int> m_lastReported{POWERSTATUS_NONE};
    bool m_windows9x = false;
    int m_nullByteInterval = 1000;
    unsigned long long m_lastNullProbe = 0;
    bool m_statusFailLogged = false;
};
