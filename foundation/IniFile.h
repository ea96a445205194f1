#pragma once
// The system's own INI reader and writer.
//
// The store keeps every line of the file in order (comments, blank lines and layout
// survive a save), a table of sections with their keys and values, and edits single
// lines when values change. Section and key names are compared exactly, letter case
// included. Files are opened relative to the program's folder; the store never
// creates one, and it reads only regular files (at most 64 MiB).
//
// Line grammar: a comment line starts with ";", "'", "//" or "::" (after trimming);
// a section header holds "[" and a later "]" (the name between them, untrimmed); a
// key line holds "=": the key is the trimmed text before the first "=", the value
// the trimmed text after it up to an inline comment, which starts at the first ";;"
// after the "=", else the first "'", else "//", else "::". Inside a section a line
// holding "=" is a key line even when it also holds brackets.
//
// Texts that would break the file are refused (SetValue returns false and changes
// nothing): CR, LF and NUL anywhere, "[" or "]" in a section name, "=" in a key.
// Save replaces the file through a synced temporary file, so a crash leaves either
// the old or the new file. Every operation holds the store's re-entrant mutex; a
// wait for it that runs out (10 000 ms) fails the operation.

#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"
#include "platform/WinTypes.h"

struct _KQT_INI_SECTION {
    XStringA name;
    XStringAList keys;    // file order; a key may occur twice, lookups find the first
    XStringAList values;  // values[i] belongs to keys[i]
};

class IniFile {
public:
    IniFile();
    ~IniFile();  // saves a loaded store that is still dirty
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // path = program folder + "/" + fileName; false when the name is empty (nothing
    // changes) or the file does not exist (the store is then not loaded).
    bool Open(const XStringA& fileName);
    bool Load();
    // False when not loaded or the file cannot be written (changes stay pending);
    // true when nothing was to be written or all was written.
    bool Save();

    XStringAList GetSectionNames();
    // Whether a section of exactly that name is there, without copying the names.
    bool HasSection(const char* section);
    bool GetValue(const XStringA& section, const XStringA& key, const XStringA& defaultValue, XStringA& out);
    bool GetInt(const XStringA& section, const XStringA& key, int& out);
    bool GetBool(const XStringA& section, const XStringA& key, bool& out);
    // The value without one leading and one trailing double quote.
    XStringA GetString(const XStringA& section, const XStringA& key, const XStringA& defaultValue);
    bool SetValue(const XStringA& section, const XStringA& key, const XStringA& value);
    bool SetInt(const XStringA& section, const XStringA& key, int value);
    void RemoveSection(const XStringA& section);

    const XStringA& GetPath() const { return m_path; }
    bool IsLoaded() const { return m_loaded; }
    bool IsDirty() const { return m_dirty; }

private:
    struct Pending;  // the lines still to be parsed during a load

    void Parse(Pending& pending);
    void ParseSection(Pending& pending, const XStringA& section, size_t start);

    static bool IsComment(std::string_view line);
    static bool IsEmptyLine(std::string_view line);
    static bool ParseSectionHeader(std::string_view line, std::string& name);
    static bool ParseKeyLine(std::string_view line, std::string& key, std::string& value);
    static size_t FindInlineComment(std::string_view line, size_t from);
    // A header as the parser sees it inside a section (key lines are never headers).
    static bool IsHeaderInSection(std::string_view line, std::string& name);

    int FindSectionLine(const XStringA& section);
    int FindNextHeader(int headerLine);
    int FindSectionEnd(int headerLine);
    void UpdateKeyLine(const XStringA& section, const XStringA& key, const XStringA& value);
    void InsertLine(int index, const XStringA& line);

    void SetSection(const _KQT_INI_SECTION& record);
    void ClearSections();
    _KQT_INI_SECTION* FindRecord(const XStringA& section);
    static int FindKey(const _KQT_INI_SECTION& record, const XStringA& key);
    void RemoveTrailingBlankLines();

    HANDLE m_mutex;
    XStringA m_path;
    bool m_dirty = false;
    bool m_loaded = false;
    XStringAList m_lines;
    XStringAList m_sectionNames;
    std::unordered_map<std::string, _KQT_INI_SECTION> m_sections;
};
