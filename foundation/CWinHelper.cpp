/*
 * Answers questions about executables, processes and the running Windows version on top of the
 * platform layer. Version reads open the file's version block through
 * platform::GetFileVersionBlock, then pick out either the fixed version numbers or the string
 * table of the file's translation. Process lookups work on a fresh snapshot on each call. CheckOS
 * asks VerifyVersionInfoA about one version at a time and falls back to GetVersionExA;
 * GetOSVersion then corrects that code from the CurrentVersion registry key, which GetMajorVer
 * reads through CRegHelper.
 */
#include "foundation/CWinHelper.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/CRegHelper.h"
#include "foundation/ModuleDir.h"
#include "foundation/Trace.h"
#include "platform/Elevation.h"
#include "platform/OsVersion.h"
#include "platform/Processes.h"
#include "platform/VersionResource.h"

namespace {

constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Stops at the first NUL (TextLength), so the platform calls see the same text the string shows.
std::string Text(const XStringA& s) {
    return std::string(s.c_str(), static_cast<size_t>(s.TextLength()));
}

XStringA QueryText(const platform::VersionBlock& block, const std::string& subBlock) {
    std::string text;
    if (!platform::QueryString(block, subBlock, text)) return XStringA();
    return XStringA(text.c_str());  // as text: up to a NUL
}

// The code of a 6.x or 10.0 system by its product type.
int CodeFor(int workstationCode, int otherCode, BYTE productType) {
    return productType == VER_NT_WORKSTATION ? workstationCode : otherCode;
}

}  // namespace

bool ReadVersionInfo(const XStringA& path, FileVersionInfo& out) {
    // Cleared first, so a field a failed read leaves unset is empty rather than left over from an
    // earlier call.
    out = FileVersionInfo();
    platform::VersionBlock block;
    if (!platform::GetFileVersionBlock(Text(path), block)) return false;
    // Read again through GetFileVersion; it is filled even when the translation or product name
    // below is missing and the call returns false.
    out.fixedVersion = GetFileVersion(path);
    WORD language = 0;
    WORD codePage = 0;
    // Only the first translation the block lists is used; its language and code page name the
    // string table.
    if (!platform::QueryTranslation(block, language, codePage)) return false;
    XStringA prefix;
    // Example: language 0x0409 and code page 0x04b0 give the prefix \StringFileInfo\040904b0\.
    prefix.Format("\\StringFileInfo\\%04x%04x\\", language, codePage);
    const std::string base = Text(prefix);
    out.companyName = QueryText(block, base + "CompanyName");
    out.fileVersion = QueryText(block, base + "FileVersion");
    out.legalCopyright = QueryText(block, base + "LegalCopyright");
    out.productName = QueryText(block, base + "ProductName");
    // Only the product name decides the result; the other three strings may be empty.
    return out.productName.TextLength() > 0;
}

bool GetModuleVersionInfo(FileVersionInfo& out) {
    return ReadVersionInfo(GetModulePath(true), out);
}

XStringA GetFileVersion(const XStringA& path, int& major, int& minor, int& build, int& revision) {
    const XStringA file = path.TextLength() == 0 ? GetModulePath(true) : path;
    platform::VersionBlock block;
    DWORD versionMS = 0;
    DWORD versionLS = 0;
    if (!platform::GetFileVersionBlock(Text(file), block) || !platform::QueryFixedVersion(block, versionMS, versionLS))
        return XStringA();
    // Each 32-bit half holds two 16-bit fields; e.g. versionMS 0x000A0002 and versionLS 0x00030000
    // give 10, 2, 3 and 0, and so the text "10.2.3".
    major = static_cast<int>(versionMS >> 16);
    minor = static_cast<int>(versionMS & 0xFFFFu);
    build = static_cast<int>(versionLS >> 16);
    revision = static_cast<int>(versionLS & 0xFFFFu);
    XStringA text;
    if (revision == 0)
        text.Format("%d.%d.%d", major, minor, build);
    else
        text.Format("%d.%d.%d.%d", major, minor, build, revision);
    return text;
}

XStringA GetFileVersion(const XStringA& path) {
    int major = 0, minor = 0, build = 0, revision = 0;
    return GetFileVersion(path, major, minor, build, revision);
}

XStringA GetProcessModulePath(DWORD processId) {
    return XStringA(platform::ProcessExecutableName(processId).c_str());
}

DWORD CWinHelper::GetProcessId(const XStringA& exeName) {
    std::vector<platform::ProcessEntry> processes;
    // Each call takes a new snapshot, so a process started or ended since the last call is seen.
    if (!platform::SnapshotProcesses(processes)) {
        TraceError("CWinHelper::GetProcessId", __LINE__, "Process32First fail");
        return 0;
    }
    const std::string wanted = Text(exeName);
    // Checked after the snapshot: an empty name gives 0 without a log line.
    if (wanted.empty()) return 0;
    for (const platform::ProcessEntry& process : processes) {
        // strcasecmp ignores ASCII letter case only; the first match in snapshot order wins.
        if (strcasecmp(process.name.c_str(), wanted.c_str()) != 0) continue;
        TraceInfo("CWinHelper::GetProcessId", __LINE__, "Process Found = %s", process.name.c_str());
        return process.pid;
    }
    return 0;
}

bool CWinHelper::KillProcess(DWORD processId) {
    if (processId == 0) return false;
    std::vector<platform::ProcessEntry> processes;
    if (!platform::SnapshotProcesses(processes)) {
        TraceError("CWinHelper::KillProcess", __LINE__, "Process32First fail");
        return false;
    }
    for (const platform::ProcessEntry& process : processes) {
        if (process.pid != processId) continue;
        TraceInfo("CWinHelper::KillProcess", __LINE__, "Process Found = %s", process.name.c_str());
        // The result is true once the id is found, whether or not termination reports an error;
        // the error only goes to the log.
        const int error = platform::TerminateProcessById(processId);
        if (error != 0) TraceError("CWinHelper::KillProcess", __LINE__, "kill(%u) fail, errno:%d", processId, error);
        return true;
    }
    return false;
}

bool CWinHelper::IsAdmin() {
    return platform::IsAdministrator();
}

DWORD CWinHelper::RunAsAdmin(const XStringA& directory, const XStringA& file, const XStringA& parameters) {
    // The parameter string is split here because the elevated start takes a list of separate
    // arguments.
    const std::vector<std::string> args = platform::SplitCommandLine(Text(parameters));
    return static_cast<DWORD>(platform::RunElevatedAndWait(Text(directory), Text(file), args));
}

bool CWinHelper::IsOSVersionEqual(int major, int minor, int platformId, int productType) {
    // Without both pointers no test can run, so every query answers false.
    if (!VerifyVersionInfoA || !VerSetConditionMask) return false;
    OSVERSIONINFOEXA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    std::uint64_t conditions = 0;
    DWORD types = 0;
    // Each value other than -1 is stored in its field, cast to that field's width (wProductType is
    // a BYTE), and adds an equality condition and its type bit.
    auto test = [&](int value, DWORD type, auto& field) {
        if (value == -1) return;
        field = static_cast<std::remove_reference_t<decltype(field)>>(value);
        conditions = VerSetConditionMask(conditions, type, VER_EQUAL);
        types |= type;
    };
    test(major, VER_MAJORVERSION, info.dwMajorVersion);
    test(minor, VER_MINORVERSION, info.dwMinorVersion);
    test(platformId, VER_PLATFORMID, info.dwPlatformId);
    test(productType, VER_PRODUCT_TYPE, info.wProductType);
    // types names only the fields set above, so VerifyVersionInfoA compares just those.
    return VerifyVersionInfoA(&info, types, conditions) == 1;
}

int CWinHelper::GetMajorVer(int& major, int& minor) {
    const bool view = CRegHelper::ProcessView();
    // -1 marks that the DWORD value was not found, which selects the parse of CurrentVersion
    // below.
    major = -1;
    minor = 0;
    int number = 0;
    if (CRegHelper::GetDwordValue(kCurrentVersionKey, "CurrentMajorVersionNumber", number, view)) major = number;
    const XStringA currentVersion = CRegHelper::GetStringValue(view, kCurrentVersionKey, "CurrentVersion");
    const XStringA productName = CRegHelper::GetStringValue(view, kCurrentVersionKey, "ProductName");
    TraceInfo("CWinHelper::GetMajorVer", __LINE__, "CurrentMajorVersionNumber:%d, CurrentVersion:%@, ProductName:%@",
              major, currentVersion, productName);
    if (major == -1) {
        const std::string version = Text(currentVersion);
        const size_t dot = version.find('.');
        // atoi of an empty or missing CurrentVersion gives 0, which callers read as no version;
        // "6.3" gives major 6 here and minor 3 below.
        major = std::atoi(version.substr(0, dot).c_str());
        if (dot != std::string::npos) {
            const size_t next = version.find('.', dot + 1);
            // Only the digits up to a second dot count, so "6.3.9600" still gives minor 3.
            minor = std::atoi(version.substr(dot + 1, next == std::string::npos ? std::string::npos : next - dot - 1).c_str());
        }
        // A system that reports 6.3 in CurrentVersion but names itself Windows 10 in ProductName
        // is counted as 10.0.
        if (major == 6 && minor == 3 && Text(productName).find("Windows 10") != std::string::npos) {
            major = 10;
            minor = 0;
        }
    } else {
        int minorNumber = 0;
        // With the major number taken from the DWORD, the minor one comes from its DWORD sibling,
        // or 0 when that is absent.
        minor = CRegHelper::GetDwordValue(kCurrentVersionKey, "CurrentMinorVersionNumber", minorNumber, view) ? minorNumber : 0;
        TraceInfo("CWinHelper::GetMajorVer", __LINE__, "Get Major and Minor version:%d.%d", major, minor);
    }
    return major;
}

int CWinHelper::CheckOS() {
    // The first pass runs only on the NT platform and only while both version pointers are bound.
    if (VerifyVersionInfoA && VerSetConditionMask &&
        IsOSVersionEqual(-1, -1, static_cast<int>(VER_PLATFORM_WIN32_NT), -1)) {
        if (IsOSVersionEqual(5, 0, -1, -1)) return 2004;
        if (IsOSVersionEqual(5, 1, -1, -1)) return 2006;
        // 5.2 is split by the SM_SERVERR2 system metric rather than by a version field.
        if (IsOSVersionEqual(5, 2, -1, -1)) return GetSystemMetrics(SM_SERVERR2) != 0 ? 2009 : 2008;
        const struct {
            int major, minor, workstation, other;
        } versions[] = {
            {6, 0, 2010, 2011}, {6, 1, 2013, 2012}, {6, 2, 2015, 2014},
            {6, 3, 2017, 2016}, {6, 4, 2019, 2018}, {10, 0, 2019, 2018},
        };
        // Each version is tried first as a workstation and then with the product type untested, so
        // any other product type takes the second code; 6.4 and 10.0 share their codes.
        for (const auto& v : versions) {
            if (IsOSVersionEqual(v.major, v.minor, -1, VER_NT_WORKSTATION)) return v.workstation;
            if (IsOSVersionEqual(v.major, v.minor, -1, -1)) return v.other;
        }
    }

    // Reached also on NT when no table entry matched or the pointers are unbound, not only on
    // other platforms.
    TraceInfo("CWinHelper::CheckOS", __LINE__, "OS is not NT");
    DWORD platformId = 0, major = 0, minor = 0, build = 0;
    BYTE productType = 0;
    OSVERSIONINFOEXA extended;
    std::memset(&extended, 0, sizeof extended);
    extended.dwOSVersionInfoSize = sizeof extended;
    // The extended structure carries the product type; when the call rejects it, the basic one is
    // tried and productType stays 0, so CodeFor picks the non-workstation code.
    if (GetVersionExA(&extended)) {
        platformId = extended.dwPlatformId;
        major = extended.dwMajorVersion;
        minor = extended.dwMinorVersion;
        build = extended.dwBuildNumber;
        productType = extended.wProductType;
    } else {
        OSVERSIONINFOA basic;
        std::memset(&basic, 0, sizeof basic);
        basic.dwOSVersionInfoSize = sizeof basic;
        // Neither call answered: the catch-all code.
        if (!GetVersionExA(&basic)) return 2013;
        platformId = basic.dwPlatformId;
        major = basic.dwMajorVersion;
        minor = basic.dwMinorVersion;
        build = basic.dwBuildNumber;
    }

    if (platformId == VER_PLATFORM_WIN32_WINDOWS && major == 4) {
        if (minor == 0) return 2000;
        if (minor == 10) return 2001;
        if (minor == 90) return 2002;
        return 2013;
    }
    if (platformId == VER_PLATFORM_WIN32_NT) {
        if (major == 6) {
            switch (minor) {
                case 0: return CodeFor(2010, 2011, productType);
                case 1: return CodeFor(2013, 2012, productType);
                case 2: return CodeFor(2015, 2014, productType);
                case 3: return CodeFor(2017, 2016, productType);
                default: return 2013;
            }
        }
        if (major == 5) {
            if (minor == 2) return GetSystemMetrics(SM_SERVERR2) != 0 ? 2009 : 2008;
            // For 5.1 the build number selects the code: build 2 gives 2006, build 3 gives 2007,
            // any other 2005.
            if (minor == 1) return build == 2 ? 2006 : build == 3 ? 2007 : 2005;
            if (minor == 0) return 2004;
            return 2013;
        }
        // Major 10 or higher on this path reaches none of these branches and ends at 2013.
        if (major <= 4) return 2003;
    }
    return 2013;
}

int CWinHelper::GetOSVersion() {
    const int code = CheckOS();
    // Codes up to 2014 are returned as CheckOS gave them; only the higher ones are checked against
    // the registry.
    if (code <= 2014) return code;
    int major = 0;
    int minor = 0;
    // GetMajorVer returns 0 when the registry holds no usable version, which keeps CheckOS's code.
    if (GetMajorVer(major, minor) <= 0) return code;
    // w is 1 only when CheckOS answered 2015 (6.2 workstation); e.g. 2015 with a registry version
    // of 10.0 becomes 2018 + 1 = 2019.
    const int w = code == 2015 ? 1 : 0;
    if (major == 6 && minor == 2) return 2014 + w;
    if (major == 6 && minor == 3) return 2016 + w;
    if (major == 6 && minor == 4) return 2018 + w;
    if (major == 10) return 2018 + w;
    return code;
}
