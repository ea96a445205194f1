/*
 * Keeps the server's settings and its printer list in an ini file, taken from the first of two
 * file names that exists. Load opens that file into m_ini. Each setting getter finds the settings
 * section through GetSection, the first of two section names present, and reads its key there. It
 * falls back to the class default, or to empty text, when no file is loaded, no settings section
 * exists or the key is absent. Every other section that is not reserved is a printer, named by its
 * section, with PrinterType, Physical, PortType and PortName keys. Setters change m_ini and then
 * save it, so every write goes to the file that Load last opened.
 */
#include "server/CPelorinSDKConfig.h"

#include <memory>

#include "foundation/CFileHelper.h"
#include "printing/jobs/CDeviceInfo.h"

namespace {
const char* const kFileNames[] = {"tamrik.ini", "VorelBrowser.ini"};
const char* const kSettingsSections[] = {"Tamrik", "VorelBrowser"};
}  // namespace

bool CPelorinSDKConfig::Load() {
    // The array's order decides which file is used: when both files exist, the first one wins.
    for (const char* name : kFileNames) {
        if (!CFileHelper::IsExist(name, true)) continue;
        m_fileName = name;
        // The result is Open's own, so a file that exists but fails to open returns false even
        // though m_fileName is already set to it.
        return m_ini.Open(m_fileName);
    }
    // Neither file is there (any more): drop what an earlier load held, so that the
    // getters give their defaults rather than a deleted file's values.
    m_fileName.Empty();
    m_ini.Open(kFileNames[0]);
    return false;
}

XStringA CPelorinSDKConfig::GetSection() {
    // With nothing loaded, the section is empty, which every Read returns as its default and every
    // write refuses.
    if (!m_ini.IsLoaded()) return XStringA();
    // Read for every setting, and so for every print request: no copy of the names.
    for (const char* section : kSettingsSections)
        if (m_ini.HasSection(section)) return XStringA(section);
    return XStringA();
}

bool CPelorinSDKConfig::IsReservedSection(const XStringA& name) {
    return name == "VorelBrowser" || name == "Devices" || name == "Tamrik";
}

bool CPelorinSDKConfig::IsValidDeviceName(const XStringA& name) {
    if (name.IsEmpty() || IsReservedSection(name)) return false;
    if (name.TextLength() != name.GetLength()) return false;  // an embedded NUL
    // These characters would break a section header or a key line in the file, and "|" is the
    // field separator of GetDevice's description.
    for (const char* bad : {"\r", "\n", "[", "]", "=", "|"})
        if (name.Find(bad) >= 0) return false;
    return true;
}

int CPelorinSDKConfig::ReadInt(const XStringA& section, const char* key, int defaultValue) {
    if (section.IsEmpty()) return defaultValue;
    XStringA value;
    // GetValue is false only when the key is absent, so a missing ListenPort gives
    // kDefaultListenPort, while a key that is present is passed to ToInt as it stands.
    if (!m_ini.GetValue(section, key, "", value)) return defaultValue;
    return value.ToInt();
}

bool CPelorinSDKConfig::ReadBool(const XStringA& section, const char* key, bool defaultValue) {
    if (section.IsEmpty()) return defaultValue;
    XStringA value;
    if (!m_ini.GetValue(section, key, "", value)) return defaultValue;
    // Only "0" and "false" in any case count as false; "False" is lowered to "false" and gives
    // false, while "yes", "no" or a present but empty value all give true.
    if (value == "0") return false;
    XStringA lower(value);
    lower.MakeLower();
    return !(lower == "false");
}

bool CPelorinSDKConfig::WriteSetting(const char* key, const XStringA& value) {
    const XStringA section = GetSection();
    // A missing settings section is never created here, so writes fail until the file has one.
    if (section.IsEmpty()) return false;
    if (!m_ini.SetValue(section, key, value)) return false;
    return m_ini.Save();
}

int CPelorinSDKConfig::GetListenPort() { return ReadInt(GetSection(), "ListenPort", kDefaultListenPort); }
bool CPelorinSDKConfig::GetShowWindow() { return ReadBool(GetSection(), "ShowWindow", kDefaultShowWindow); }
bool CPelorinSDKConfig::GetCheckDupReq() { return ReadBool(GetSection(), "CheckDupReq", kDefaultCheckDupReq); }
bool CPelorinSDKConfig::GetDeviceLog() { return ReadBool(GetSection(), "DeviceLog", kDefaultDeviceLog); }
bool CPelorinSDKConfig::GetUseCertificate() {
    return ReadBool(GetSection(), "UseCertificate", kDefaultUseCertificate);
}
bool CPelorinSDKConfig::GetThruPassMode() { return ReadBool(GetSection(), "ThruPassMode", kDefaultThruPassMode); }
XStringA CPelorinSDKConfig::GetThruPassIP() {
    const XStringA section = GetSection();
    if (section.IsEmpty()) return XStringA();
    return m_ini.GetString(section, "ThruPassIP", "");
}
int CPelorinSDKConfig::GetThruPassPort() { return ReadInt(GetSection(), "ThruPassPort", kDefaultThruPassPort); }
int CPelorinSDKConfig::GetConnectionTimeout() {
    return ReadInt(GetSection(), "ConnectionTimeout", kDefaultConnectionTimeout);
}

bool CPelorinSDKConfig::SetListenPort(int port) {
    XStringA value;
    value.Format("%d", port);
    return WriteSetting("ListenPort", value);
}

bool CPelorinSDKConfig::SetOptionFlags(const XStringA& flags) {
    const XStringAList parts = flags.Split("|", false, false);
    // Four parts are needed and any extra ones are ignored; "1|0|1|1" sets ShowWindow=1,
    // DeviceLog=0, CheckDupReq=1 and UseCertificate=1.
    if (parts.GetCount() < 4) return false;
    const XStringA section = GetSection();
    if (section.IsEmpty()) return false;
    const char* const keys[] = {"ShowWindow", "DeviceLog", "CheckDupReq", "UseCertificate"};
    // Refuse the whole set before writing any of it, so a bad part leaves no half update.
    for (int i = 0; i < 4; ++i) {
        const XStringA& part = parts.ElementAt(i);
        if (part.TextLength() != part.GetLength() || part.Find("\r") >= 0 || part.Find("\n") >= 0) return false;
    }
    bool ok = true;
    // SetValue comes before "&& ok", so every key is still tried after an earlier failure.
    for (int i = 0; i < 4; ++i) ok = m_ini.SetValue(section, keys[i], parts.ElementAt(i)) && ok;
    // The file is saved even when one of the sets failed, so the keys that were accepted are kept.
    return m_ini.Save() && ok;
}

bool CPelorinSDKConfig::SetThruPassIP(const XStringA& ip) { return WriteSetting("ThruPassIP", ip); }

bool CPelorinSDKConfig::SetThruPassPort(int port) {
    XStringA value;
    value.Format("%d", port);
    return WriteSetting("ThruPassPort", value);
}

bool CPelorinSDKConfig::SetThruPassMode(bool on) { return WriteSetting("ThruPassMode", on ? "1" : "0"); }

XStringAList CPelorinSDKConfig::GetDeviceNames() {
    XStringAList devices;
    if (!m_ini.IsLoaded()) return devices;
    const XStringAList names = m_ini.GetSectionNames();
    for (int i = 0; i < names.GetCount(); ++i)
        if (!IsReservedSection(names.ElementAt(i))) devices.Add(names.ElementAt(i));
    return devices;
}

XStringA CPelorinSDKConfig::GetDevice(const XStringA& name) {
    const int printerType = ReadInt(name, "PrinterType", 0);
    const int portType = ReadInt(name, "PortType", 0);
    // An empty name gives 0 for both types and empty texts, so the description still has all five
    // fields.
    const XStringA model = name.IsEmpty() ? XStringA() : m_ini.GetString(name, "Physical", "");
    const XStringA port = name.IsEmpty() ? XStringA() : m_ini.GetString(name, "PortName", "");
    XStringA description;
    // The fields are joined as name|printerType|model|portType|port, which is the order
    // SetDevice's parser reads back.
    description.Format("%@|%d|%@|%d|%@", name, printerType, model, portType, port);
    return description;
}

bool CPelorinSDKConfig::SetDevice(const XStringA& description) {
    // Parse's result is owned here; null means the description could not be read.
    std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse(description));
    if (!info) return false;
    const XStringA name = info->GetLogicalName();
    // A printer named like a settings section would overwrite the server's options.
    if (IsReservedSection(name)) return false;
    XStringA printerType, portType;
    printerType.Format("%d", info->m_nPrinterType);
    portType.Format("%d", info->m_nPortType);
    // Check every text first: the store refuses what the file cannot hold, and a
    // refusal half way would leave a half-written printer.
    const XStringA model = info->GetModelName();
    const XStringA port = info->GetPortName();
    for (const XStringA* text : {&name, &model, &port})
        if (text->Find("\r") >= 0 || text->Find("\n") >= 0) return false;
    if (name.Find("[") >= 0 || name.Find("]") >= 0) return false;

    bool ok = m_ini.SetValue(name, "PrinterType", printerType);
    ok = m_ini.SetValue(name, "Physical", model) && ok;
    ok = m_ini.SetValue(name, "PortType", portType) && ok;
    ok = m_ini.SetValue(name, "PortName", port) && ok;
    return m_ini.Save() && ok;
}

bool CPelorinSDKConfig::RemoveDevice(const XStringA& name) {
    if (!m_ini.IsLoaded() || IsReservedSection(name)) return false;
    const XStringAList names = m_ini.GetSectionNames();
    bool found = false;
    // Only an exact, existing section name is removed, and the search stops at the first match.
    for (int i = 0; i < names.GetCount() && !found; ++i) found = names.ElementAt(i) == name;
    if (!found) return false;
    m_ini.RemoveSection(name);
    return m_ini.Save();
}

bool CPelorinSDKConfig::ExistsPortName(const XStringA& portName) {
    const XStringAList names = GetDeviceNames();
    for (int i = 0; i < names.GetCount(); ++i) {
        const XStringA& name = names.ElementAt(i);
        // GetString alone would match an empty portName for a printer that lacks the key, so
        // GetValue confirms that the key really exists.
        if (m_ini.GetString(name, "PortName", "") == portName) {
            XStringA raw;
            if (m_ini.GetValue(name, "PortName", "", raw)) return true;
        }
    }
    return false;
}
