/*
 * Creates a uniquely named folder under the system temp directory and points the platform's
 * executable path override at a file inside it, so the program takes the folder for its own. On
 * destruction it clears the override and deletes the folder recursively. The file helpers resolve
 * names relative to the folder.
 */
#include "tests/support/TempProgramFolder.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/ModulePath.h"

TempProgramFolder::TempProgramFolder(const std::string& exeName) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vorel-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern holds the new folder's name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_dir = pattern;
    platform::SetExecutablePathOverride(m_dir + "/" + exeName);
}

TempProgramFolder::~TempProgramFolder() {
    platform::SetExecutablePathOverride(std::string());
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(m_dir, ec);
}

void TempProgramFolder::WriteFile(const std::string& name, const std::string& content) const {
    // Replaces any existing file; parent folders are not created.
    std::ofstream out(Path(name), std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TempProgramFolder::ReadFile(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool TempProgramFolder::Exists(const std::string& name) const {
    struct stat st;
    return stat(Path(name).c_str(), &st) == 0;
}

std::string TempProgramFolder::ReadLogs() const {
    std::string all;
    std::error_code ec;
    // With no Log folder, ec is set and the loop does not run, so the result is empty; files come
    // in directory order, not sorted.
    for (const auto& entry : std::filesystem::directory_iterator(Path("Log"), ec))
        all += ReadFile("Log/" + entry.path().filename().string());
    return all;
}
