#pragma once
// The device behind a COM port: enabling or disabling it, and whether it is started.
// Here the devices are the serial devices of sysfs (platform/SysfsDevices.h): the tty
// whose COM name (through the port map) is the port name, and the device it hangs off.
//  - Disabling writes "0" to the nearest "authorized" attribute above the tty (a USB
//    interface or device); a device without one is unbound from its driver.
//  - Enabling writes "1" there, or asks the device's bus to bind a driver again
//    ("drivers_probe").
//  - Started: the tty is listed, its node exists, and the device above it (if any) is
//    authorized and has a driver bound. Virtual ttys (rfcomm) have no device above them
//    and count as started while they exist.
// Port names are compared exactly ("COM1" never matches "COM10"). No outside tool is
// ever started. All operations are static and keep no state; the sysfs root is the
// device root of platform/SysfsDevices.h, which tests point at a fake tree.

#include "foundation/XStringA.h"

class CDevManHelper {
public:
    // 1 after the attempt, 0 when no serial device carries that port name, -1 when the
    // serial devices cannot be listed.
    static int SetUsage(const char* portName, bool enable);
    // 1 when the device is started without a problem, 0 when it is in another state,
    // -1 when no device matches or the devices cannot be listed.
    static int GetDeviceState(const char* portName);

    // How long SetUsage waits for the device to reach the state it asked for.
    static constexpr int kSettleMs = 1000;
};
