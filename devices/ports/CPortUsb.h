#pragma once
// The port of a USB printer (port type 16). Its name is resolved to a device
// interface path ("\\?\usb#vid_XXXX&pid_YYYY#SERIAL#{guid}") of a USB printer present
// now, and the path to its device node (/dev/usb/lpN or /dev/hidrawN), which is opened
// non-blocking. Writes wait for the device with a deadline that grows with the length;
// a device that has gone is reopened on the next write. Each port owns a presence
// observer that closes the device when it disappears and reopens it when it comes back,
// telling the parser's power-status receivers (on the observer thread).
//
// Threads: the printer worker writes, the read thread reads, the observer closes and
// reopens. Reads and writes use the descriptor under a shared lock; closing and
// reopening take it exclusively, after waking every wait on the descriptor through a
// cancel descriptor (the counterpart of cancelling pending I/O), so a descriptor is
// never closed under a thread that still polls or writes it.

#include <atomic>
#include <memory>
#include <shared_mutex>

#include "devices/ports/CPortInterface.h"
#include "devices/ports/CUsbObserver.h"

class CPortUsb : public CPortInterface {
public:
    // A write may take this long plus the per-byte time before it is cancelled.
    static constexpr int kWriteTimeoutBaseMs = 5000;
    static constexpr int kWriteTimeoutPerByteMs = 50;

    CPortUsb();
    ~CPortUsb() override;

    bool OpenPort() override;
    void ClosePort() override;
    bool CreateDeviceOption(int portType, XStringA portName) override;
    int ReadPort(unsigned char* buffer, int length) override;
    int WritePort(const unsigned char* data, int length, int pauseMs) override;

    bool OpenPortUSB();
    void ChangeConnectState(bool present);
    static void PresenceCallback(bool present, void* context);

    bool HasDeviceHandle();
    CUsbObserver& GetObserver() { return *m_observer; }

protected:
    // The write deadline (tests shorten it).
    void SetWriteTimeouts(int baseMs, int perByteMs)
    {
        m_writeTimeoutBase = baseMs;
        m_writeTimeoutPerByte = perByteMs;
    }

private:
    enum class WaitResult { Ready, Cancelled, TimedOut, Failed };
    // Waits for the descriptor (POLLIN or POLLOUT) until deadline (a Tick value), or
    // until the device is cancelled or, with wake, the read thread is woken.
    WaitResult WaitDevice(int fd, short events, unsigned long long deadline, bool wake);
    // Wakes every wait on the descriptor and closes it; "CancelIo" when one was open.
    void CloseDevice();
    void CloseDeviceLocked();
    void DrainCancel();

    std::shared_mutex m_deviceLock;
    int m_fd = -1;
    int m_cancelFd = -1;
    std::atomic<int> m_writeTimeoutBase{kWriteTimeoutBaseMs};
    std::atomic<int> m_writeTimeoutPerByte{kWriteTimeoutPerByteMs};
    std::unique_ptr<CUsbObserver> m_observer;
};
