#pragma once
// The USB printers that are plugged in, pass the id filter (CFindUsbList) and can be
// opened right now. A short-lived object: construct, Enumerate the HID class, then the
// USB device class, ask one question, destroy.
//
//   CRegistUsb usb;
//   usb.Enumerate(GUID_DEVINTERFACE_HID);
//   usb.Enumerate(GUID_DEVINTERFACE_USB_DEVICE);
//   XStringAList paths = usb.GetPathList();

#include <list>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"
#include "platform/SysfsDevices.h"

struct _USB_DEVICE_INFO_ {
    int index = 0;    // 1 + devices listed before it with the same product id
    XStringA path;    // interface path in lower case, the record's key
    XStringA name;    // "USB%02d:" with its 1-based position in the list
    XStringA pid;     // 4 hex digits
    XStringA vid;     // 4 hex digits
    XStringA serial;  // the path part after the ids
};

class CRegistUsb {
public:
    CRegistUsb();
    virtual ~CRegistUsb();
    CRegistUsb(const CRegistUsb&) = delete;
    CRegistUsb& operator=(const CRegistUsb&) = delete;

    void Enumerate(const GUID& interfaceClass);
    // Reads the interface's path into path; false (path emptied) when it fails the filter.
    bool CheckUsbDevicePath(const platform::UsbInterfaceDevice& device, XStringA& path);
    void AddDevice(XStringA path);

    XStringAList GetPathList() const;
    XStringAList GetPidList() const;
    XStringA FindPathByPid(XStringA pid) const;
    XStringA FindPathBySerial(XStringA serial) const;
    int GetCount() const { return static_cast<int>(m_devices.size()); }
    const std::list<_USB_DEVICE_INFO_*>& GetDevices() const { return m_devices; }

    static XStringA GetVidFromPath(const XStringA& path);
    static XStringA GetPidFromPath(const XStringA& path);
    static XStringA GetSerialFromPath(const XStringA& path);
    static XStringA GetDeviceInstance(const XStringA& path);

    // The maker's USB vendor id (4 hex digits) that the filter lets through: the
    // catalogue's setting CKQTDeviceList::kMakerUsbVendorId.
    static XStringA MakerVendorId();

private:
    std::list<_USB_DEVICE_INFO_*> m_devices;
};
