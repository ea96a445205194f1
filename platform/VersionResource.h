#pragma once
// Version blocks of executables.
//
// Linux executables carry no version resource. The program's own executable answers
// the project version compiled into this library (VOREL_VERSION_*) with the company
// and product name "Vorel"; every other file has no block, unless a test installs a
// provider that answers for the files it knows.
//
// A block has the shape the system reads: a fixed file version (two 32-bit numbers:
// major << 16 | minor, build << 16 | revision), a translation table of
// (language, code page) pairs, and string values addressed by sub-block paths such as
// "\StringFileInfo\040904b0\ProductName" (the code in lower-case hex).

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/WinTypes.h"

namespace platform {

struct VersionBlock {
    bool hasFixedVersion = true;
    DWORD fileVersionMS = 0;
    DWORD fileVersionLS = 0;
    std::vector<std::pair<WORD, WORD>> translations;  // (language, code page)
    std::map<std::string, std::string> strings;        // sub-block path -> text

    // Convenience for building blocks: stores text under
    // "\StringFileInfo\<language><code page>\<name>".
    void SetString(WORD language, WORD codePage, const std::string& name, const std::string& text);
};

// Answers a block for the files it knows and nothing for the others.
using VersionProvider = std::function<std::optional<VersionBlock>(const std::string& path)>;

// Installs a provider for the whole process (an empty function removes it). The
// provider is asked first; files it does not answer fall back to the built-in rule.
void SetVersionProvider(VersionProvider provider);

// The block of a file: false when it has none.
bool GetFileVersionBlock(const std::string& path, VersionBlock& out);

// Queries on a block, in the manner of the system's version-value query.
bool QueryTranslation(const VersionBlock& block, WORD& language, WORD& codePage);  // first entry
bool QueryString(const VersionBlock& block, const std::string& subBlock, std::string& out);
bool QueryFixedVersion(const VersionBlock& block, DWORD& versionMS, DWORD& versionLS);

// The block the program's own executable answers.
VersionBlock OwnVersionBlock();

}  // namespace platform
