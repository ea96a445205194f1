#pragma once
// What the rest of the system needs of the process and system environment: version
// blocks of executables, finding and ending processes, the administrator test,
// running a program elevated, and a year-like code for the running Windows version.
//
// Windows version codes (CheckOS, GetOSVersion); "workstation" is product type 1:
//   2000 / 2001 / 2002  4.0 / 4.10 / 4.90 on the 9x platform
//   2003                NT, major version 4 or lower
//   2004                5.0
//   2005, 2006, 2007    5.1
//   2008 / 2009         5.2 without / with the Server R2 flag
//   2010 / 2011         6.0 workstation / other
//   2013 / 2012         6.1 workstation / other
//   2015 / 2014         6.2 workstation / other
//   2017 / 2016         6.3 workstation / other
//   2019 / 2018         6.4 or 10.0 workstation / other
//   2013                also when nothing matches
//
// The version tests go through the process-wide pointers VerifyVersionInfoA and
// VerSetConditionMask (platform/OsVersion.h), bound when the program starts; while
// either is null they are skipped and GetVersionExA answers instead.

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

struct FileVersionInfo {
    XStringA companyName;     // "CompanyName"
    XStringA legalCopyright;  // "LegalCopyright"
    XStringA fileVersion;     // "FileVersion"
    XStringA productName;     // "ProductName"
    XStringA fixedVersion;    // GetFileVersion of the file
};

// The version strings of a file; true when the product name was found and not empty.
bool ReadVersionInfo(const XStringA& path, FileVersionInfo& out);
// ReadVersionInfo of the program's own executable.
bool GetModuleVersionInfo(FileVersionInfo& out);
// "major.minor.build.revision", or "major.minor.build" when the revision is 0, of the
// file (of the program itself for an empty path); "" when it has no version block.
// The numbers are written only when a version was read.
XStringA GetFileVersion(const XStringA& path, int& major, int& minor, int& build, int& revision);
XStringA GetFileVersion(const XStringA& path);
// File name of the executable of that process; "" when it cannot be read.
XStringA GetProcessModulePath(DWORD processId);

class CWinHelper {
public:
    // Id of the first process (lowest id) whose executable name equals exeName,
    // ignoring letter case; 0 when none.
    static DWORD GetProcessId(const XStringA& exeName);
    // Ends that one process (SIGTERM); true when a process with the id was found.
    // 0 gives false at once.
    static bool KillProcess(DWORD processId);
    static bool IsAdmin();
    // Starts file with the parameters (split like a Windows command line) in directory
    // with administrator rights and waits for it to end; 0, or the errno-like code of
    // the failed start (also when the elevation is refused). Never through a shell.
    static DWORD RunAsAdmin(const XStringA& directory, const XStringA& file, const XStringA& parameters);

    // True when the running system equals every value given; -1 is not tested.
    static bool IsOSVersionEqual(int major, int minor, int platformId, int productType);
    // Major and minor version from the registry; returns the major version, 0 when none.
    static int GetMajorVer(int& major, int& minor);
    static int CheckOS();
    // CheckOS, corrected from the registry for versions that report themselves as 6.2.
    static int GetOSVersion();
};
