#pragma once
// What the "add" request needs to bind a new printer: the port name made from what a
// web page sends, and the model found by asking the device itself.

#include "foundation/XStringA.h"

class CModelQuery {
public:
    // Interface type 4 Bluetooth, 1 Wi-Fi, 2 Ethernet, 16 USB; others pass the text on.
    static XStringA MakePortName(int interfaceType, const XStringA& portText, int baudRate);

    // Opens the port, asks for a label, a receipt and a hub printer's name in turn and
    // closes the port again. Empty when the port does not open or nothing answered.
    static XStringA QueryModelName(const XStringA& portName, int portType, int connectionTimeoutMs);

    // True when the catalogue knows the name and it is neither type 0 nor type 5.
    static bool IsPrinterModel(const XStringA& modelName);

    // The full model name for a name a multi-device hub reports ("VKM" stays as it is).
    static XStringA RemapHubModelName(const XStringA& name);
};
