#pragma once
// Port names: the serial and network name grammars, USB port names turned into device
// paths, the USB devices present, and the lists of port names the machine has.
// All static; nothing is kept between calls.
//
// Names come from settings files and from web requests, so they are checked before a
// port is made of them:
//  - serial:  COMn[:baud[:data[:parity[:stop[:flow]]]]] with n a number 1-254 without
//             leading zeros; the device behind COMn comes from the port map
//             ("ports.ini" in the program folder, else /dev/ttyS(n-1));
//  - network: a.b.c.d[:port], an IPv4 dotted quad and a port 1-65535 (9100 when absent);
//  - USB:     usb, usbN:, pid_xxxx, xxxx, a model name or serial number, or a device
//             path "\\?\..." — a path is taken only when it is one of the USB printer
//             paths enumerated right now.

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"

class CPortHelper {
public:
    static constexpr int kDefaultNetPort = 9100;
    static constexpr int kMaxDosPortNumber = 254;

    // Serial names.
    static XStringA MakeComPortName(XStringA name, int baud, int dataBits, int parity, int stopBits, int flow);
    // Fields absent from the name keep the values the variables hold; nothing is
    // changed when the name is refused.
    static bool ParseComPortName(XStringA name, XStringA& portName, int& baud, int& dataBits, int& parity,
                                 int& stopBits, int& flow);

    // Network names.
    static XStringA MakeNetPortName(XStringA host, int port);
    static bool ParseNetPortName(XStringA name, XStringA& host, int& port);

    // USB names and the USB printers present.
    static XStringA ResolveUsbPortName(XStringA name);
    static XStringAList GetUsbPathList();
    static XStringAList GetUsbPidList();
    static XStringA FindUsbPathByPid(XStringA pid);
    static XStringA FindUsbPathBySerial(XStringA serial);
    static XStringA GetPidFromUsbPath(XStringA path);

    // Port name lists.
    static XStringAList GetPortNameList(int typeMask);
    static XStringAList GetComPortNameList();
    static XStringAList GetBluetoothPortNameList();
    static XStringAList GetNetPortNameList(int kinds);
    // prefix "COM" or "LPT": the names 1-254 whose device exists.
    static XStringAList GetDosDeviceNameList(XStringA prefix);

    // "COM" (or "LPT") followed by a number 1-254 without leading zeros, exactly as given
    // (letter case counts); false for anything else.
    static bool IsDosPortName(const XStringA& name, const char* prefix);
    // The device node of COMn or LPTn through the port map; "" for other names.
    static XStringA GetDosDevicePath(const XStringA& name);
};
