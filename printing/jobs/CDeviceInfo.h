#pragma once
// A logical printer: the name web pages print to, bound to a printer type, a model and
// a port. Its text form, the device description, is "%@|%d|%@|%d|%@": logical name,
// printer type, model name, port type, port name.

#include "foundation/XStringA.h"

class CDeviceInfo {
public:
    CDeviceInfo() = default;
    virtual ~CDeviceInfo() = default;

    // A new description owned by the caller, or null when the text breaks a rule:
    // exactly five "|"-separated pieces, non-empty names, types that are decimal
    // numbers other than -1.
    static CDeviceInfo* Parse(const XStringA& description);
    // The text form of this description.
    XStringA ToString() const;

    XStringA GetLogicalName() const { return m_strLogicalName; }
    XStringA GetModelName() const { return m_strModelName; }
    XStringA GetPortName() const { return m_strPortName; }

    // Display name of a printer type ("Unknown Device" for 0, 5 and unknown types).
    static XStringA GetTypeName(int printerType);

    int m_nPrinterType = 0;
    XStringA m_strModelName;
    XStringA m_strLogicalName;
    int m_nPortType = 0;
    XStringA m_strPortName;
};
