#pragma once
// Questions about serial ports created by a Bluetooth stack: which COM ports belong to
// Bluetooth devices, the address and name of the device behind one, and which stack
// drives it. Stateless, no locks; each call walks the machine's serial devices afresh.
//
// Here the "Ports" device class is the set of serial devices under /sys/class/tty that
// have a COM name (platform/SysfsDevices.h); Bluetooth ones are the rfcomm devices.
// Device names come from registry.ini, key
// "SYSTEM\CurrentControlSet\Services\BTHPORT\Parameters\Devices\<address>", value
// "Name" (binary). Calls that need administrator rights answer empty or -99 without.

#include <vector>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"
#include "platform/SysfsDevices.h"

// One port device of the walk and the set it came from.
typedef std::vector<platform::TtyDevice> PortDeviceSet;
typedef platform::TtyDevice PortDeviceInfo;

XStringAList GetBluetoothPortList();
XStringA GetBluetoothDeviceName(XStringA portName);
XStringA GetBluetoothAddress(XStringA portName);
XStringA GetBluetoothNameByAddress(XStringA address);
XStringA GetDeviceEnumeratorName(const PortDeviceSet& set, const PortDeviceInfo& device);
int GetBluetoothStackType(XStringA portName, XStringA& message);
int GetProviderName(const PortDeviceSet& set, const PortDeviceInfo& device, XStringA& message);
