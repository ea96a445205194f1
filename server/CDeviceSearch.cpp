/*
 * Builds the JSON device list that web pages show after a printer search. Search chooses the
 * sections for the requested kind. Each section queries its source function and appends one JSON
 * object per device to a shared list, numbering the objects from a key counter passed by
 * reference. MakeDeviceListJson then joins the objects into an array. A section whose source
 * functions are unset adds nothing.
 */
#include "server/CDeviceSearch.h"

#include <string>
#include <utility>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/discovery/BluetoothPorts.h"
#include "devices/discovery/CKQTUdpScanner.h"
#include "devices/ports/CPortHelper.h"
#include "foundation/XSingleton.h"

namespace {

using Members = std::vector<std::pair<const char*, XStringA>>;

// One device entry: its key first, then the members in order.
XStringA Entry(int key, const Members& members)
{
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
    w.StartObject();
    w.Key("key");
    // The key is written as a JSON string, so key 3 becomes "key":"3".
    w.String(std::to_string(key).c_str());
    for (const auto& [name, value] : members) {
        w.Key(name);
        // A value with no buffer is written as an empty string. The explicit length stops at the
        // value's length rather than at a zero byte.
        w.String(value.c_str() ? value.c_str() : "", static_cast<rapidjson::SizeType>(value.GetLength()));
    }
    w.EndObject();
    return XStringA(buffer.GetString(), static_cast<int>(buffer.GetSize()));
}

}  // namespace

CDeviceSearch::Sources CDeviceSearch::DefaultSources()
{
    Sources s;
    s.discover = [](int mask) {
        // Each search has its own scanner, so searches never share results.
        CKQTUdpScanner scanner;
        // A scan returning zero or less gives an empty list, and the scanner's device list is not
        // read.
        if (scanner.Scan(2, mask) <= 0) return XStringAList();
        return scanner.GetDeviceList(mask);
    };
    s.bluetoothPorts = [] { return GetBluetoothPortList(); };
    s.bluetoothName = [](const XStringA& port) { return GetBluetoothDeviceName(port); };
    s.usbPaths = [] { return CPortHelper::GetUsbPathList(); };
    return s;
}

XStringA CDeviceSearch::MakeDeviceListJson(const XStringAList& entries)
{
    std::string out = "[";
    for (int i = 0; i < entries.GetCount(); ++i) {
        // Every entry after the first is preceded by a comma. Entries are copied verbatim, so each
        // must already be a complete JSON object.
        if (i) out += ",";
        const XStringA e = entries.GetAt(i);
        if (e.c_str()) out.append(e.c_str(), e.GetLength());
    }
    out += "]";
    return XStringA(out.c_str(), static_cast<int>(out.size()));
}

void CDeviceSearch::AddNetwork(int kind, bool sharedKey, int& key, XStringAList& entries)
{
    if (!m_sources.discover) return;
    const bool wifi = kind == kWifi;
    const XStringAList devices = m_sources.discover(wifi ? 2 : 1);
    for (int i = 0; i < devices.GetCount(); ++i) {
        const XStringAList pieces = devices.GetAt(i).Split("|", false, false);
        // An Ethernet text needs three pieces and a Wi-Fi text two. For example, "mac|ip" is kept
        // for Wi-Fi but skipped for Ethernet.
        if (pieces.GetCount() < (wifi ? 2 : 3)) continue;
        // Searched alone, a device keeps its place in the discovery list as its key.
        const int k = sharedKey ? key++ : i + 1;
        Members members{{"mac", pieces.GetAt(0)}, {"ip", pieces.GetAt(1)}};
        if (!wifi && pieces.GetCount() > 3) members.emplace_back("model", pieces.GetAt(3));
        members.emplace_back("type", wifi ? "WIFI" : "Ethernet");
        entries.Add(Entry(k, members));
    }
}

void CDeviceSearch::AddBluetooth(int& key, XStringAList& entries)
{
    if (!m_sources.bluetoothPorts || !m_sources.bluetoothName) return;
    const XStringAList ports = m_sources.bluetoothPorts();
    for (int i = 0; i < ports.GetCount(); ++i) {
        const XStringA port = ports.GetAt(i);
        const XStringA name = m_sources.bluetoothName(port);
        // A port with no device name is left out and uses no key.
        if (name.IsEmpty()) continue;
        entries.Add(Entry(key++, {{"port", port}, {"model", name}, {"type", "Bluetooth"}}));
    }
}

void CDeviceSearch::AddUsb(int& key, XStringAList& entries)
{
    if (!m_sources.usbPaths) return;
    CKQTDeviceList* catalogue = XSingleton<CKQTDeviceList>::GetInstance();
    if (!catalogue) return;
    const XStringAList paths = m_sources.usbPaths();
    for (int i = 0; i < paths.GetCount(); ++i) {
        const XStringA pid = CPortHelper::GetPidFromUsbPath(paths.GetAt(i));
        if (pid.IsEmpty()) continue;
        const XStringA model = catalogue->GetModelNameByPid(pid);
        CKQTDeviceInfo* info = catalogue->FindByPid(pid, 0);
        // An unknown or unsupported pid gives type 0, which the filter below drops.
        const int type = info && catalogue->IsSupported(info) ? info->GetPrinterType() : 0;
        // Only label printers are offered; receipt printers are added another way.
        if (model.IsEmpty() || (type != 1 && type != 7)) continue;
        entries.Add(Entry(key++, {{"model", model}, {"pid", pid}, {"type", "USB"}}));
    }
}

XStringA CDeviceSearch::Search(int kind)
{
    XStringAList entries;
    int key = 1;
    switch (kind) {
    case kWifi:
    case kEthernet:
        AddNetwork(kind, false, key, entries);
        break;
    case kBluetooth:
        AddBluetooth(key, entries);
        break;
    case kUsb:
        AddUsb(key, entries);
        break;
    default:
        // Searching all kinds numbers every section in this order from one counter. If Wi-Fi finds
        // two devices, the first Ethernet entry gets key 3.
        AddNetwork(kWifi, true, key, entries);
        AddNetwork(kEthernet, true, key, entries);
        AddBluetooth(key, entries);
        AddUsb(key, entries);
        break;
    }
    return MakeDeviceListJson(entries);
}
