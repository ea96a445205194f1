/*
 * Answers version queries from one process-wide OsVersionInfo record, guarded by a mutex, which
 * tests replace and reset. GetVersionExA copies the record into whichever structure the size field
 * names. The verify and condition-mask functions are reached through the global pointers only
 * after BindVersionFunctions assigns them. A condition mask holds a 3-bit condition per type bit,
 * at three times that bit's index.
 */
#include "platform/OsVersion.h"

#include <cstring>
#include <mutex>

// Null until BindVersionFunctions runs, so callers must test them before calling.
PFN_VerifyVersionInfoA VerifyVersionInfoA = nullptr;
PFN_VerSetConditionMask VerSetConditionMask = nullptr;

namespace platform {
namespace {

std::mutex g_sourceLock;
OsVersionInfo g_source;

// Any other bit in a typeMask makes verification fail.
constexpr DWORD kKnownTypes = VER_MINORVERSION | VER_MAJORVERSION | VER_BUILDNUMBER | VER_PLATFORMID | VER_PRODUCT_TYPE;

// Each type bit owns three bits of the condition mask, at three times its bit index.
int BitIndex(DWORD bit) {
    // Index of the highest set bit: 0x80 gives 7, so VER_PRODUCT_TYPE's condition sits at mask
    // bits 21 to 23; 0 and 1 both give 0.
    int index = 0;
    while (bit > 1) {
        bit >>= 1;
        ++index;
    }
    return index;
}

BYTE ConditionFor(std::uint64_t conditionMask, DWORD bit) {
    // Example: mask 0x18 with VER_MAJORVERSION (index 1) is shifted right by 3 and gives 3,
    // VER_GREATER_EQUAL.
    return static_cast<BYTE>((conditionMask >> (3 * BitIndex(bit))) & 7u);
}

bool Holds(DWORD actual, DWORD wanted, BYTE condition) {
    switch (condition) {
        case VER_EQUAL: return actual == wanted;
        case VER_GREATER: return actual > wanted;
        case VER_GREATER_EQUAL: return actual >= wanted;
        case VER_LESS: return actual < wanted;
        case VER_LESS_EQUAL: return actual <= wanted;
        // Conditions 0, 6 and 7 fail every comparison.
        default: return false;
    }
}

void FillBasic(const OsVersionInfo& source, DWORD& major, DWORD& minor, DWORD& build, DWORD& platformId, char* csd) {
    major = source.major;
    minor = source.minor;
    build = source.build;
    platformId = source.platformId;
    // Only the four numbers come from the source; the service-pack text is cleared to all NULs.
    std::memset(csd, 0, 128);
}

}  // namespace

OsVersionInfo CurrentOsVersion() {
    std::lock_guard<std::mutex> guard(g_sourceLock);
    return g_source;
}

void SetOsVersion(const OsVersionInfo& info) {
    std::lock_guard<std::mutex> guard(g_sourceLock);
    g_source = info;
}

void ResetOsVersion() {
    std::lock_guard<std::mutex> guard(g_sourceLock);
    g_source = OsVersionInfo();
}

void BindVersionFunctions() {
    ::VerifyVersionInfoA = &OsVerifyVersionInfo;
    ::VerSetConditionMask = &OsVerSetConditionMask;
}

std::uint64_t OsVerSetConditionMask(std::uint64_t conditionMask, DWORD typeMask, BYTE condition) {
    // Stores the condition for every bit in typeMask, replacing any earlier one; bit becomes 0
    // after bit 31, which ends the loop. E.g. typeMask 0x03 with condition 3 gives 3 | 3 << 3 =
    // 0x1B.
    for (DWORD bit = 1; bit != 0 && bit <= typeMask; bit <<= 1) {
        if (!(typeMask & bit)) continue;
        const int shift = 3 * BitIndex(bit);
        conditionMask &= ~(std::uint64_t{7} << shift);
        // Only the low three bits of the condition are kept.
        conditionMask |= std::uint64_t{static_cast<BYTE>(condition & 7u)} << shift;
    }
    return conditionMask;
}

BOOL OsVerifyVersionInfo(OSVERSIONINFOEXA* info, DWORD typeMask, std::uint64_t conditionMask) {
    // A null record, an empty mask or an unknown bit fails before any comparison.
    if (!info || typeMask == 0 || (typeMask & ~kKnownTypes) != 0) return FALSE;
    const OsVersionInfo actual = CurrentOsVersion();
    const struct {
        DWORD bit;
        DWORD actual;
        DWORD wanted;
    } fields[] = {
        {VER_MAJORVERSION, actual.major, info->dwMajorVersion},
        {VER_MINORVERSION, actual.minor, info->dwMinorVersion},
        {VER_BUILDNUMBER, actual.build, info->dwBuildNumber},
        {VER_PLATFORMID, actual.platformId, info->dwPlatformId},
        {VER_PRODUCT_TYPE, actual.productType, info->wProductType},
    };
    for (const auto& field : fields) {
        if (!(typeMask & field.bit)) continue;
        const BYTE condition = ConditionFor(conditionMask, field.bit);
        // A field named without a stored condition fails rather than being passed over.
        if (condition == 0 || !Holds(field.actual, field.wanted, condition)) return FALSE;
    }
    return TRUE;
}

}  // namespace platform

BOOL GetVersionExA(OSVERSIONINFOA* info) {
    // The size must match this record exactly, so an extended-size value is refused here.
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) return FALSE;
    const platform::OsVersionInfo source = platform::CurrentOsVersion();
    platform::FillBasic(source, info->dwMajorVersion, info->dwMinorVersion, info->dwBuildNumber,
                        info->dwPlatformId, info->szCSDVersion);
    return TRUE;
}

BOOL GetVersionExA(OSVERSIONINFOEXA* info) {
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXA)) return FALSE;
    const platform::OsVersionInfo source = platform::CurrentOsVersion();
    // Refused when the source says the extended record is not available.
    if (!source.extendedAvailable) return FALSE;
    platform::FillBasic(source, info->dwMajorVersion, info->dwMinorVersion, info->dwBuildNumber,
                        info->dwPlatformId, info->szCSDVersion);
    info->wServicePackMajor = 0;
    info->wServicePackMinor = 0;
    info->wSuiteMask = 0;
    info->wProductType = source.productType;
    info->wReserved = 0;
    return TRUE;
}

int GetSystemMetrics(int index) {
    // SM_SERVERR2 is the only index that can give anything but 0.
    if (index != SM_SERVERR2) return 0;
    return platform::CurrentOsVersion().serverR2 ? 1 : 0;
}
