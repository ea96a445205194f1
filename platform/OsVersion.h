#pragma once
// The operating-system version as the system's version tests see it.
//
// The print server decides a few things (how a Bluetooth serial device is switched)
// by a year-like Windows version code. On Linux there is no Windows version to read,
// so one replaceable record stands in for it: by default it reports what an NT
// workstation 10.0 reports to a program that carries no compatibility declaration,
// namely 6.2 build 9200. Tests replace the record to walk the other versions.
//
// On top of the record sit the three version calls the system makes:
// GetVersionExA (called directly) and the two functions the program binds into the
// process-wide pointers VerifyVersionInfoA and VerSetConditionMask when it starts.
// The pointers stay null until BindVersionFunctions() runs, exactly like pointers
// that were looked up in a system without those functions.

#include <cstdint>

#include "platform/WinTypes.h"

// Platform ids.
constexpr DWORD VER_PLATFORM_WIN32s = 0;
constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;  // the 9x line
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

// Product types.
constexpr BYTE VER_NT_WORKSTATION = 1;
constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
constexpr BYTE VER_NT_SERVER = 3;

// Type bits for VerifyVersionInfoA and VerSetConditionMask.
constexpr DWORD VER_MINORVERSION = 0x01;
constexpr DWORD VER_MAJORVERSION = 0x02;
constexpr DWORD VER_BUILDNUMBER = 0x04;
constexpr DWORD VER_PLATFORMID = 0x08;
constexpr DWORD VER_PRODUCT_TYPE = 0x80;

// Conditions.
constexpr BYTE VER_EQUAL = 1;
constexpr BYTE VER_GREATER = 2;
constexpr BYTE VER_GREATER_EQUAL = 3;
constexpr BYTE VER_LESS = 4;
constexpr BYTE VER_LESS_EQUAL = 5;

// GetSystemMetrics index of the "Server 2003 R2" flag.
constexpr int SM_SERVERR2 = 89;

// The basic version record (148 bytes) and the extended one (156 bytes); the caller
// puts the record's size into dwOSVersionInfoSize to say which one it passes.
struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};

struct OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

static_assert(sizeof(OSVERSIONINFOA) == 148);
static_assert(sizeof(OSVERSIONINFOEXA) == 156);

using PFN_VerifyVersionInfoA = BOOL (*)(OSVERSIONINFOEXA* info, DWORD typeMask, std::uint64_t conditionMask);
using PFN_VerSetConditionMask = std::uint64_t (*)(std::uint64_t conditionMask, DWORD typeMask, BYTE condition);

// The process-wide pointers the version tests call through. Null until bound.
extern PFN_VerifyVersionInfoA VerifyVersionInfoA;
extern PFN_VerSetConditionMask VerSetConditionMask;

// Fills the record named by its size field from the current version source. FALSE
// for an unknown size, and for the extended record when the source has none.
BOOL GetVersionExA(OSVERSIONINFOA* info);
BOOL GetVersionExA(OSVERSIONINFOEXA* info);

// Only SM_SERVERR2 is known; every other index gives 0.
int GetSystemMetrics(int index);

namespace platform {

// What the running system reports about itself.
struct OsVersionInfo {
    DWORD major = 6;
    DWORD minor = 2;
    DWORD build = 9200;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    BYTE productType = VER_NT_WORKSTATION;
    bool serverR2 = false;           // GetSystemMetrics(SM_SERVERR2)
    bool extendedAvailable = true;   // GetVersionExA answers the extended record
};

// The current source (a copy; the default record unless replaced).
OsVersionInfo CurrentOsVersion();
// Replaces the source for the whole process; ResetOsVersion() restores the default.
void SetOsVersion(const OsVersionInfo& info);
void ResetOsVersion();

// The program calls this first, before any other code runs: it binds the two
// process-wide pointers to the implementations below. Calling it again is harmless.
void BindVersionFunctions();

// The implementations the pointers are bound to. VerifyVersionInfo compares each
// field named in typeMask with the condition stored for it in conditionMask; it is
// FALSE when typeMask is empty, names a field without a condition, or names an
// unknown field.
BOOL OsVerifyVersionInfo(OSVERSIONINFOEXA* info, DWORD typeMask, std::uint64_t conditionMask);
std::uint64_t OsVerSetConditionMask(std::uint64_t conditionMask, DWORD typeMask, BYTE condition);

}  // namespace platform
