#pragma once
// A temporary folder that the program under test takes for its own folder: the
// executable path is pointed into it for the fixture's lifetime, and the folder
// with everything in it is removed afterwards.

#include <string>

class TempProgramFolder {
public:
    explicit TempProgramFolder(const std::string& exeName = "VorelServer");
    ~TempProgramFolder();
    TempProgramFolder(const TempProgramFolder&) = delete;
    TempProgramFolder& operator=(const TempProgramFolder&) = delete;

    const std::string& Dir() const { return m_dir; }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    void WriteFile(const std::string& name, const std::string& content) const;
    std::string ReadFile(const std::string& name) const;
    bool Exists(const std::string& name) const;
    // Everything the trace log wrote into the folder's "Log" folder, file after file.
    std::string ReadLogs() const;

private:
    std::string m_dir;
};
