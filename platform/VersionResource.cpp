/*
 * Supplies version blocks in the shape the system reads. GetFileVersionBlock asks the process-wide
 * provider installed by SetVersionProvider first, and falls back to a block built from the
 * VOREL_VERSION_* macros when the path names the running executable. The Query functions then read
 * a block's first translation, a string by its sub-block path, or the fixed version, each giving
 * false when that part is absent.
 */
#include "platform/VersionResource.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "platform/ModulePath.h"

#ifndef VOREL_VERSION_MAJOR
#error "the build passes VOREL_VERSION_MAJOR/MINOR/PATCH/TWEAK to the platform library"
#endif

namespace platform {
namespace {

// Guards g_provider only. GetFileVersionBlock copies the provider under the lock and calls the
// copy after releasing it, so a provider that calls SetVersionProvider does not deadlock on this
// non-recursive mutex.
std::mutex g_providerLock;
VersionProvider g_provider;

constexpr WORD kLanguage = 0x0409;  // US English
constexpr WORD kCodePage = 0x04b0;  // Unicode

// Lower-case four-digit hex for each value: language 0x0409 with code page 0x04b0 gives
// "\StringFileInfo\040904b0\".
std::string SubBlockPrefix(WORD language, WORD codePage) {
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", language, codePage);
    return prefix;
}

// readlink does not add a terminating NUL, so the string is built from the returned length; a
// failure gives "".
std::string RealExecutablePath() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The path may name the executable differently, through a symlink, a relative path or a hard link.
// std::filesystem::equivalent catches those cases, and its error code turns a missing file into
// false rather than an exception.
bool IsOwnExecutable(const std::string& path) {
    if (path.empty()) return false;
    if (path == ExecutablePath()) return true;
    const std::string real = RealExecutablePath();
    if (path == real) return true;
    std::error_code ec;
    return !real.empty() && std::filesystem::equivalent(path, real, ec);
}

}  // namespace

void VersionBlock::SetString(WORD language, WORD codePage, const std::string& name, const std::string& text) {
    strings[SubBlockPrefix(language, codePage) + name] = text;
}

void SetVersionProvider(VersionProvider provider) {
    std::lock_guard<std::mutex> guard(g_providerLock);
    g_provider = std::move(provider);
}

VersionBlock OwnVersionBlock() {
    VersionBlock block;
    block.hasFixedVersion = true;
    block.fileVersionMS = (DWORD{VOREL_VERSION_MAJOR} << 16) | (DWORD{VOREL_VERSION_MINOR} & 0xFFFFu);
    block.fileVersionLS = (DWORD{VOREL_VERSION_PATCH} << 16) | (DWORD{VOREL_VERSION_TWEAK} & 0xFFFFu);
    block.translations.emplace_back(kLanguage, kCodePage);
    char version[64];
    std::snprintf(version, sizeof version, "%d.%d.%d.%d", VOREL_VERSION_MAJOR, VOREL_VERSION_MINOR,
                  VOREL_VERSION_PATCH, VOREL_VERSION_TWEAK);
    block.SetString(kLanguage, kCodePage, "CompanyName", "Vorel");
    block.SetString(kLanguage, kCodePage, "FileVersion", version);
    block.SetString(kLanguage, kCodePage, "LegalCopyright", "Copyright (C) Vorel");
    block.SetString(kLanguage, kCodePage, "ProductName", "Vorel");
    return block;
}

// A provider answering std::nullopt does not end the search; the own-executable rule still
// applies. On false, out is left untouched.
bool GetFileVersionBlock(const std::string& path, VersionBlock& out) {
    VersionProvider provider;
    {
        std::lock_guard<std::mutex> guard(g_providerLock);
        provider = g_provider;
    }
    if (provider) {
        if (std::optional<VersionBlock> block = provider(path)) {
            out = std::move(*block);
            return true;
        }
    }
    if (IsOwnExecutable(path)) {
        out = OwnVersionBlock();
        return true;
    }
    return false;
}

bool QueryTranslation(const VersionBlock& block, WORD& language, WORD& codePage) {
    if (block.translations.empty()) return false;
    language = block.translations.front().first;
    codePage = block.translations.front().second;
    return true;
}

// Keys match exactly and with letter case, so a query must use the lower-case hex that SetString
// builds.
bool QueryString(const VersionBlock& block, const std::string& subBlock, std::string& out) {
    auto it = block.strings.find(subBlock);
    if (it == block.strings.end()) return false;
    out = it->second;
    return true;
}

bool QueryFixedVersion(const VersionBlock& block, DWORD& versionMS, DWORD& versionLS) {
    if (!block.hasFixedVersion) return false;
    versionMS = block.fileVersionMS;
    versionLS = block.fileVersionLS;
    return true;
}

}  // namespace platform
