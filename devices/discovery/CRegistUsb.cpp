/*
 * Builds the list of plugged-in USB interfaces that pass the id filter. The constructor registers
 * vendor and product pairs with the shared CFindUsbList. Enumerate walks the interfaces of one
 * class and keeps those whose path matches the filter and that can be opened shared, and AddDevice
 * records each lowercased path once. Vendor id, product id and serial are cut from the path text,
 * the queries read the records in the order they were added, and the object owns and frees every
 * record.
 */
#include "devices/discovery/CRegistUsb.h"

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/discovery/CFindUsbList.h"
#include "foundation/CRegHelper.h"

namespace {

// Both strings are taken by value, so lowering their case leaves the caller's strings unchanged.
bool EqualNoCase(XStringA a, XStringA b) {
    a.MakeLower();
    b.MakeLower();
    return a == b;
}

// Returns the four characters after a four-character marker, so "...vid_04d8&pid_003f#..." with
// "pid_" gives "003f"; the result is empty when the marker is absent.
XStringA FourAfter(const XStringA& path, const char* marker) {
    int at = path.Find(marker);
    if (at < 0) return XStringA();
    return path.Mid(at + 4, 4);
}

// Joins with "|", in list order, the paths of the devices that match accepts for wanted. Two
// matches a and b give "a|b", and no match gives an empty string.
XStringA JoinPaths(const std::list<_USB_DEVICE_INFO_*>& devices, bool (*match)(const _USB_DEVICE_INFO_&, const XStringA&),
                   const XStringA& wanted) {
    XStringA out;
    for (const _USB_DEVICE_INFO_* d : devices) {
        if (!match(*d, wanted)) continue;
        if (!out.IsEmpty()) out += "|";
        out += d->path;
    }
    return out;
}

}  // namespace

// The filter is the shared CFindUsbList instance, so these pairs apply to every user of that
// instance.
CRegistUsb::CRegistUsb() {
    CFindUsbList* filter = CFindUsbList::GetInstance();
    filter->AddFindList(MakerVendorId(), "0000");
    filter->AddFindList("055d", "4010");
    filter->AddFindList("0419", "3c00");
    filter->AddFindList("0419", "3c01");
    filter->AddFindList("04d8", "003f");
}

// The list holds owning raw pointers, so each record is deleted here.
CRegistUsb::~CRegistUsb() {
    for (_USB_DEVICE_INFO_* d : m_devices) delete d;
    m_devices.clear();
}

XStringA CRegistUsb::MakerVendorId() { return XStringA(CKQTDeviceList::kMakerUsbVendorId); }

void CRegistUsb::Enumerate(const GUID& interfaceClass) {
    // sysfs lists every present interface at once, so the index blocks of the other
    // platform's walk collapse into one pass.
    for (const platform::UsbInterfaceDevice& device : platform::EnumerateUsbInterfaces(interfaceClass)) {
        XStringA path;
        if (!CheckUsbDevicePath(device, path) || path.IsEmpty()) continue;
        // Devices another program holds exclusively cannot be opened and are left out.
        if (!platform::CanOpenShared(device.node)) continue;
        // Lowering the path lets the lower-case markers "vid_" and "pid_" be found in it, and
        // makes a repeated path compare equal in AddDevice.
        path.MakeLower();
        AddDevice(path);
    }
}

bool CRegistUsb::CheckUsbDevicePath(const platform::UsbInterfaceDevice& device, XStringA& path) {
    path = XStringA(device.path.c_str());
    if (path.IsEmpty()) return false;
    if (!CFindUsbList::GetInstance()->IsMatchPath(path)) {
        path = XStringA();
        return false;
    }
    return true;
}

// A path already in the list is ignored. Otherwise index counts the earlier records with the same
// pid, while name uses the list position: a third 3c00 device added after two records gets index 3
// and "USB03:".
void CRegistUsb::AddDevice(XStringA path) {
    const XStringA vid = GetVidFromPath(path);
    const XStringA pid = GetPidFromPath(path);
    const XStringA serial = GetSerialFromPath(path);
    int samePid = 0;
    for (const _USB_DEVICE_INFO_* d : m_devices) {
        if (d->path == path) return;
        if (d->pid == pid) ++samePid;
    }
    auto* info = new _USB_DEVICE_INFO_;
    info->index = samePid + 1;
    info->path = path;
    info->vid = vid;
    info->pid = pid;
    info->serial = serial;
    info->name.Format("USB%02d:", static_cast<int>(m_devices.size()) + 1);
    m_devices.push_back(info);
}

XStringAList CRegistUsb::GetPathList() const {
    XStringAList out;
    for (const _USB_DEVICE_INFO_* d : m_devices) out.Add(d->path);
    return out;
}

XStringAList CRegistUsb::GetPidList() const {
    XStringAList out;
    for (const _USB_DEVICE_INFO_* d : m_devices) out.Add(d->pid);
    return out;
}

// Product ids are compared without case, and several matching paths come back joined with "|".
XStringA CRegistUsb::FindPathByPid(XStringA pid) const {
    return JoinPaths(
        m_devices, [](const _USB_DEVICE_INFO_& d, const XStringA& w) { return EqualNoCase(d.pid, w); }, pid);
}

XStringA CRegistUsb::FindPathBySerial(XStringA serial) const {
    return JoinPaths(
        m_devices, [](const _USB_DEVICE_INFO_& d, const XStringA& w) { return EqualNoCase(d.serial, w); }, serial);
}

XStringA CRegistUsb::GetVidFromPath(const XStringA& path) { return FourAfter(path, "vid_"); }

XStringA CRegistUsb::GetPidFromPath(const XStringA& path) { return FourAfter(path, "pid_"); }

// The serial is the text between the first "#" after "pid_" and the next "#", so
// "...pid_003f#ab12#{...}" gives "ab12". With no second "#" it is everything after the first one,
// and "##" gives an empty string.
XStringA CRegistUsb::GetSerialFromPath(const XStringA& path) {
    int at = path.Find("pid_");
    if (at < 0) return XStringA();
    int start = path.Find("#", at);
    if (start < 0) return XStringA();
    int end = path.Find("#", start + 1);
    if (end < 0) return path.Mid(start + 1);
    if (end == start + 1) return XStringA();  // Mid with count 0 would mean "to the end"
    return path.Mid(start + 1, end - start - 1);
}

// Reads the DeviceInstance value, lowercased, from a registry key built from the path without its
// first four characters; paths of four characters or fewer give an empty string.
XStringA CRegistUsb::GetDeviceInstance(const XStringA& path) {
    if (path.GetLength() <= 4) return XStringA();
    XStringA key;
    key.Format("System\\CurrentControlSet\\Control\\DeviceClasses\\{a5dcbf10-6530-11d2-901f-00c04fb951ed}\\##.#%@",
               path.Mid(4));
    XStringA value = CRegHelper::GetStringValue(key, "DeviceInstance");
    value.MakeLower();
    return value;
}
