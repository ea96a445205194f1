/*
 * Builds the device catalogue once, at construction, from eight group texts. Each member of a
 * group becomes a CKQTDeviceInfo record, stored in group order and then member order. Find picks a
 * lookup by the shape of the text: a "pid_" prefix, four hex digits, a USB device path, or
 * otherwise a model name. Each lookup returns the first record in stored order that matches,
 * passes the type filter and passes IsSupported against the vendor, printer-type and model filter
 * lists. The type queries and the type name are derived from that one record.
 */
#include "devices/catalogue/CKQTDeviceList.h"

#include <cstring>

#include "foundation/CKQTJson.h"
#include "foundation/Trace.h"

namespace {

// Display names by printer type; type 8 (printer mechanisms) has none.
const char* const kTypeNames[] = {
    "Unknown Device", "Label Printer", "POSPrinter",    "Mobile Receipt Printer",
    "Halvo",          "Customer Display", "Kiosk Printer", "Mobile Label Printer",
};
// Eight names, indexed by printer type 0-7.
constexpr int kTypeNameCount = static_cast<int>(sizeof kTypeNames / sizeof kTypeNames[0]);

// Stops at a NUL, so text shorter than four characters is never read past its end. For example,
// "PID_12" passes and "pi" fails.
bool StartsWithPidPrefixAnyCase(const char* text) {
    static const char kPrefix[] = "pid_";
    for (int i = 0; i < 4; ++i) {
        char c = text[i];
        if (c == '\0') return false;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kPrefix[i]) return false;
    }
    return true;
}

// Zero means no filter. Otherwise either the shared type or the full detail type may match: detail
// type 21 passes for 0, 2 and 21.
bool PassesTypeFilter(const CKQTDeviceInfo& info, int printerType) {
    return printerType == 0 || printerType == info.GetPrinterType() || printerType == info.m_nDetailType;
}

}  // namespace

// Delegates, so both constructors load records through the same Initialize.
CKQTDeviceList::CKQTDeviceList() : CKQTDeviceList(DefaultGroupTexts()) {}

CKQTDeviceList::CKQTDeviceList(const GroupTexts& texts) : m_texts(texts) { Initialize(); }

CKQTDeviceList::~CKQTDeviceList() {
    // Records first, from the first to the last, then the lists and texts.
    for (auto& device : m_devices) device.reset();
    m_devices.clear();
}

// The order of these calls sets the search order. When two records share a pid or a name, the one
// from the earlier group is found.
void CKQTDeviceList::Initialize() {
    AddLabelJson();
    AddLabelMobileJson();
    AddKDYJson();
    AddHalvoJson();
    AddKioskJson();
    AddMechaJson();
    AddMobileJson();
    AddPosJson();
    // Names go in in kTypeNames order, so m_typeNames.GetAt(type) lines up with the table.
    for (const char* name : kTypeNames) m_typeNames.Add(name);
}

void CKQTDeviceList::AddLabelJson() { AddGroupJson(m_texts.label, "CKQTDeviceList::AddLabelJson"); }
void CKQTDeviceList::AddLabelMobileJson() { AddGroupJson(m_texts.labelMobile, "CKQTDeviceList::AddLabelMobileJson"); }
void CKQTDeviceList::AddKDYJson() { AddGroupJson(m_texts.kdy, "CKQTDeviceList::AddKDYJson"); }
void CKQTDeviceList::AddHalvoJson() { AddGroupJson(m_texts.halvo, "CKQTDeviceList::AddHalvoJson"); }
void CKQTDeviceList::AddKioskJson() { AddGroupJson(m_texts.kiosk, "CKQTDeviceList::AddKioskJson"); }
void CKQTDeviceList::AddMechaJson() { AddGroupJson(m_texts.mecha, "CKQTDeviceList::AddMechaJson"); }
void CKQTDeviceList::AddMobileJson() { AddGroupJson(m_texts.mobile, "CKQTDeviceList::AddMobileJson"); }
void CKQTDeviceList::AddPosJson() { AddGroupJson(m_texts.pos, "CKQTDeviceList::AddPosJson"); }

// A group that fails to parse is only traced and skipped, and the other groups still load.
void CKQTDeviceList::AddGroupJson(const XStringA& groupText, const char* parserName) {
    CKQTJson json;
    XStringA copy(groupText);
    if (!json.Parse(copy.c_str())) {
        TraceNoOp(parserName);
        return;
    }
    XStringAList names = json.GetMemberNames(XStringA());
    const int count = names.GetCount();
    for (int i = 0; i < count; ++i) {
        const XStringA name = names.GetAt(i);
        // A member whose text is not a JSON object is dropped inside AddDeviceInfo.
        AddDeviceInfo(name, json.GetObjectString(name));
    }
}

// Only records that parse are kept, so device indices count parsed records only.
void CKQTDeviceList::AddDeviceInfo(const XStringA& name, const XStringA& jsonText) {
    auto info = std::make_unique<CKQTDeviceInfo>();
    if (info->Parse(name, jsonText)) m_devices.push_back(std::move(info));
}

// Out-of-range indices give null rather than reading past the vector.
CKQTDeviceInfo* CKQTDeviceList::GetDeviceAt(int i) const {
    if (i < 0 || i >= GetDeviceCount()) return nullptr;
    return m_devices[static_cast<std::size_t>(i)].get();
}

CKQTDeviceInfo* CKQTDeviceList::Find(const XStringA& text, int printerType) const {
    // Device texts are texts: whatever follows an embedded NUL is not part of them.
    const XStringA device(text.c_str());
    const char* s = device.c_str();
    // An empty text never matches, because MatchName rejects empty names, so this returns null.
    if (s == nullptr || s[0] == '\0') return FindByName(device, printerType);

    // Pid lookups pass type 0, so printerType never filters them. For example, "PID_0A1B" searches
    // for pid "0A1B".
    if (StartsWithPidPrefixAnyCase(s)) return FindByPid(device.Mid(4), 0);
    // Any four-hex-digit text is taken as a pid, even if a model has that text as its name.
    if (device.GetLength() == 4 && device.IsHexString()) return FindByPid(device, 0);
    if (device.StartsWith("\\\\?\\usb")) {
        const int at = device.Find("pid_", 0);
        // Takes the four characters after the first "pid_". Without one, the lookup gets an empty
        // pid.
        const XStringA pid = at < 0 ? XStringA() : device.Mid(at + 4, 4);
        return FindByPid(pid, 0);
    }
    return FindByName(device, printerType);
}

// An exact, case-sensitive comparison against the trimmed pid. A null text counts as empty.
CKQTDeviceInfo* CKQTDeviceList::FindByPid(const XStringA& pid, int printerType) const {
    const char* wanted = pid.c_str() ? pid.c_str() : "";
    for (const auto& device : m_devices) {
        const char* have = device->m_strPid.c_str() ? device->m_strPid.c_str() : "";
        if (std::strcmp(have, wanted) != 0) continue;
        if (!PassesTypeFilter(*device, printerType)) continue;
        if (IsSupported(device.get())) return device.get();
    }
    return nullptr;
}

CKQTDeviceInfo* CKQTDeviceList::FindByName(const XStringA& name, int printerType) const {
    for (const auto& device : m_devices) {
        if (!device->MatchName(name)) continue;
        if (!PassesTypeFilter(*device, printerType)) continue;
        if (IsSupported(device.get())) return device.get();
    }
    return nullptr;
}

// With every filter list empty, every record is supported. Otherwise a record passes if its first
// model name, its type as decimal text (for example "2"), or its vendor is listed.
bool CKQTDeviceList::IsSupported(const CKQTDeviceInfo* info) const {
    if (info == nullptr) return false;
    // Each count under its own list's mutex; no two of them are held at once.
    if (m_vendorFilter.GetCount() == 0 && m_printerTypeFilter.GetCount() == 0 && m_modelFilter.GetCount() == 0) {
        return true;
    }
    if (m_modelFilter.Find(info->GetModelName(), false) >= 0) return true;
    XStringA type;
    type.Format("%d", info->GetPrinterType());
    if (m_printerTypeFilter.Find(type, false) >= 0) return true;
    return m_vendorFilter.Find(info->m_strVendor, false) >= 0;
}

// Find admits only supported records already; the callers below keep the check so
// that their answer never depends on how Find chose its records.
CKQTDeviceInfo* CKQTDeviceList::FindSupported(const XStringA& text) const {
    CKQTDeviceInfo* info = Find(text, 0);
    return IsSupported(info) ? info : nullptr;
}

// Gives an empty text when no supported record has this pid.
XStringA CKQTDeviceList::GetModelNameByPid(const XStringA& pid) const {
    CKQTDeviceInfo* info = FindByPid(pid, 0);
    if (!IsSupported(info)) return XStringA();
    return info->GetModelName();
}

XStringA CKQTDeviceList::GetPidByModelName(const XStringA& name) const {
    CKQTDeviceInfo* info = FindByName(name, 0);
    if (!IsSupported(info)) return XStringA();
    return XStringA(info->m_strPid);
}

// Gives 0, the "Unknown Device" type, when nothing is found.
int CKQTDeviceList::GetPrinterType(const XStringA& text) const {
    const CKQTDeviceInfo* info = FindSupported(text);
    return info ? info->GetPrinterType() : 0;
}

XStringA CKQTDeviceList::GetPrinterTypeName(const XStringA& text) const {
    const CKQTDeviceInfo* info = FindSupported(text);
    const int type = info ? info->GetPrinterType() : 0;
    // A type with no name, such as 8 from detail type 80, falls back to "Unknown Device".
    if (type < 0 || type >= kTypeNameCount || type >= m_typeNames.GetCount()) return XStringA(kTypeNames[0]);
    return m_typeNames.GetAt(type);
}

// Types 2, 3, 4 and 6 are the indices of "POSPrinter", "Mobile Receipt Printer", "Halvo" and
// "Kiosk Printer" in kTypeNames.
bool CKQTDeviceList::IsPosPrinter(const XStringA& text) const { return GetPrinterType(text) == 2; }
bool CKQTDeviceList::IsMobilePrinter(const XStringA& text) const { return GetPrinterType(text) == 3; }
bool CKQTDeviceList::IsHalvoDevice(const XStringA& text) const { return GetPrinterType(text) == 4; }
bool CKQTDeviceList::IsKioskPrinter(const XStringA& text) const { return GetPrinterType(text) == 6; }
