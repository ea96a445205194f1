/*
 * Keeps an INI file in two forms: m_lines, the file's lines in write order with comments and blank
 * lines kept, and m_sections, one record per section holding its keys and values for lookups. Load
 * splits the file into lines; Parse and ParseSection then move those lines into m_lines while
 * filling the records, folding each repeated header of a section into its first occurrence. Reads
 * answer from the records. SetValue and RemoveSection change both forms and mark the object dirty,
 * and Save, also run by the destructor, writes m_lines back. Public calls take m_mutex first, and
 * all but GetSectionNames and HasSection refuse to work until a load has succeeded.
 */
#include "foundation/IniFile.h"

#include <vector>

#include "foundation/CFileHelper.h"
#include "foundation/ModuleDir.h"
#include "foundation/XAutoLock.h"

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view Trimmed(std::string_view s) {
    size_t begin = 0;
    while (begin < s.size() && IsSpace(s[begin])) ++begin;
    size_t end = s.size();
    while (end > begin && IsSpace(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

std::string_view RightTrimmed(std::string_view s) {
    size_t end = s.size();
    while (end > 0 && IsSpace(s[end - 1])) --end;
    return s.substr(0, end);
}

std::string_view View(const XStringA& s) {
    return std::string_view(s.c_str(), static_cast<size_t>(s.TextLength()));
}

std::string Text(const XStringA& s) {
    return std::string(View(s));
}

// An embedded NUL or a line break would cut or split the line when it is written, so such text is
// refused.
bool HasBreakingCharacter(const XStringA& s) {
    if (s.GetLength() != s.TextLength()) return true;  // embedded NUL
    std::string_view v = View(s);
    return v.find('\r') != std::string_view::npos || v.find('\n') != std::string_view::npos;
}

}  // namespace

// The lines of a load still to be parsed. Lines are marked as taken instead of being
// removed, and the headers inside sections are indexed by name up front, so that
// merging repeated sections costs no rescans of the rest of the file.
struct IniFile::Pending {
    std::vector<XStringA> lines;
    std::vector<char> taken;
    std::unordered_map<std::string, std::vector<size_t>> headers;  // name -> line indexes, ascending
    std::unordered_map<std::string, size_t> nextHeader;            // name -> first index not yet passed

    void IndexHeaders() {
        taken.assign(lines.size(), 0);
        size_t i = 0;
        std::string name;
        while (i < lines.size()) {  // before the first header only comments, blanks and headers count
            const std::string_view line = View(lines[i++]);
            // The first header ends this scan and is not itself indexed; only headers after it can
            // be repeats.
            if (IniFile::ParseSectionHeader(line, name)) break;
        }
        // Inside sections a line that parses as a key line is never a header, even when it holds
        // brackets, e.g. "path=[x]".
        for (; i < lines.size(); ++i)
            if (IniFile::IsHeaderInSection(View(lines[i]), name)) headers[name].push_back(i);
    }
};

IniFile::IniFile() : m_mutex(CreateMutexA()) {}

IniFile::~IniFile() {
    // Changes made since the last Save are written before the records are cleared.
    if (m_loaded && m_dirty) Save();
    ClearSections();
    CloseHandle(m_mutex);
}

bool IniFile::Open(const XStringA& fileName) {
    if (fileName.TextLength() == 0) return false;
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return false;
    // Only files in the program's folder are opened; fileName is joined to that folder with "/".
    m_path = GetModuleDir() + "/" + fileName;
    // Cleared first so a failed open leaves the object unloaded; a missing file also forgets the
    // path, so a later Load fails at once.
    m_loaded = false;
    if (!CFileHelper::IsExist(m_path, false)) {
        m_path.Empty();
        return false;
    }
    return Load();
}

bool IniFile::Load() {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return false;
    if (m_path.TextLength() == 0) return false;

    // Everything from the previous load is dropped before reading, so a failed Load leaves an
    // empty, unloaded object.
    ClearSections();
    m_dirty = false;
    m_loaded = false;
    m_lines.RemoveAll();
    m_sectionNames.RemoveAll();

    std::vector<BYTE> bytes;
    // An unreadable file yields no bytes and so ends at the empty-file return below.
    CFileHelper::ReadRegularFile(m_path, bytes);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const size_t nul = text.find('\0');
    // Text after the first NUL byte is ignored.
    if (nul != std::string_view::npos) text = text.substr(0, nul);

    // Each piece keeps the CR or LF that ended it; the LF of a CR LF pair stands
    // alone and is dropped, so a blank line of a CR LF file survives as a lone CR.
    Pending pending;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r' && text[i] != '\n') continue;
        // Example: "a\r\n\r\nb" gives the pieces "a\r", "\r" and "b".
        std::string_view piece = text.substr(start, i + 1 - start);
        if (piece != "\n") pending.lines.emplace_back(std::string(piece));
        start = i + 1;
    }
    if (start < text.size()) pending.lines.emplace_back(std::string(text.substr(start)));
    while (!pending.lines.empty() && IsEmptyLine(View(pending.lines.back()))) pending.lines.pop_back();
    // Empty file: m_loaded stays false and later reads and writes are refused.
    if (pending.lines.empty()) return false;
    pending.IndexHeaders();

    m_loaded = true;
    Parse(pending);
    return m_loaded;
}

void IniFile::Parse(Pending& pending) {
    for (size_t i = 0; i < pending.lines.size(); ++i) {
        // Lines already moved by ParseSection are skipped, so each line lands in m_lines once.
        if (pending.taken[i]) continue;
        pending.taken[i] = 1;
        const XStringA& line = pending.lines[i];
        std::string name;
        const bool header = ParseSectionHeader(View(line), name);
        m_lines.Add(line);
        if (!header) continue;  // comments, blank lines and text before the first header stay as they are
        const XStringA section(name);
        // A name seen before keeps its record; only a new name is added to m_sectionNames, which
        // keeps that list free of duplicates.
        if (!FindRecord(section)) {
            m_sectionNames.Add(section);
            _KQT_INI_SECTION record;
            record.name = section;
            SetSection(record);
        }
        ParseSection(pending, section, i + 1);
    }
}

void IniFile::ParseSection(Pending& pending, const XStringA& section, size_t start) {
    _KQT_INI_SECTION* record = FindRecord(section);
    if (!record) return;
    const std::string name = Text(section);
    // operator[] adds empty entries for a name without repeats; references into an unordered_map
    // stay valid across that later insertion, so repeats and next remain usable.
    const std::vector<size_t>& repeats = pending.headers[name];
    size_t& next = pending.nextHeader[name];
    size_t i = start;
    for (;;) {
        for (; i < pending.lines.size(); ++i) {
            if (pending.taken[i]) continue;
            const std::string_view view = View(pending.lines[i]);
            std::string key, value, header;
            // Key lines are tested before headers, so a key whose value holds brackets stays a
            // key; a duplicate key is appended, and FindKey only ever finds its first copy.
            if (ParseKeyLine(view, key, value)) {
                record->keys.Add(XStringA(key));
                record->values.Add(XStringA(value));
            } else if (ParseSectionHeader(view, header)) {
                break;  // the next section begins
            }
            // Comments, blank lines and any other text stay in the lines verbatim.
            m_lines.Add(pending.lines[i]);
            pending.taken[i] = 1;
        }
        // A later header of the same section: drop it and take its body here, right
        // after this section's lines.
        while (next < repeats.size() && (repeats[next] < i || pending.taken[repeats[next]])) ++next;
        if (next >= repeats.size()) return;
        const size_t repeat = repeats[next++];
        // Example: "[a] x=1 [b] y=2 [a] z=3" ends as [a], x=1, z=3, [b], y=2 in m_lines; the
        // second [a] line itself is dropped.
        pending.taken[repeat] = 1;
        i = repeat + 1;
    }
}

bool IniFile::Save() {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked() || !m_loaded) return false;
    // Nothing changed: success without touching the file.
    if (!m_dirty) return true;
    // Trailing blank lines are removed from m_lines itself, not only from the output.
    RemoveTrailingBlankLines();
    std::string content;
    const int count = m_lines.GetCount();
    for (int i = 0; i < count; ++i) {
        const XStringA& line = m_lines.ElementAt(i);
        if (line.GetLength() == 0) continue;  // insertion anchor
        // Trailing blanks and the CR that loaded lines keep are cut here, and each line ends in a
        // single LF, so the file is written with LF line ends.
        content.append(RightTrimmed(View(line)));
        content.push_back('\n');
    }
    // The file is replaced as a whole; on failure m_dirty stays set, so the destructor tries
    // again.
    if (!CFileHelper::WriteFileAtomic(m_path, content.data(), static_cast<unsigned>(content.size()))) return false;
    m_dirty = false;
    return true;
}

XStringAList IniFile::GetSectionNames() {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return XStringAList();
    return m_sectionNames;
}

bool IniFile::HasSection(const char* section) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked()) return false;
    return m_sectionNames.Find(XStringA(section), false) >= 0;
}

bool IniFile::GetValue(const XStringA& section, const XStringA& key, const XStringA& defaultValue, XStringA& out) {
    // out holds the default on every false return.
    out = defaultValue;
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked() || !m_loaded) return false;
    const _KQT_INI_SECTION* record = FindRecord(section);
    if (!record) return false;
    const int index = FindKey(*record, key);
    if (index < 0) return false;
    out = record->values.GetAt(index);
    return true;
}

bool IniFile::GetInt(const XStringA& section, const XStringA& key, int& out) {
    XStringA value;
    // A value that is absent or not numeric leaves out unchanged.
    if (!GetValue(section, key, "", value) || !value.IsNumeric(true, false)) return false;
    out = value.ToInt();
    return true;
}

bool IniFile::GetBool(const XStringA& section, const XStringA& key, bool& out) {
    XStringA value;
    if (!GetValue(section, key, "", value)) return false;
    out = value.ToBool();
    return true;
}

XStringA IniFile::GetString(const XStringA& section, const XStringA& key, const XStringA& defaultValue) {
    XStringA value;
    if (!GetValue(section, key, defaultValue, value)) return defaultValue;
    std::string_view v = View(value);
    // One leading and one trailing quote are removed separately, undoing the quotes SetValue adds;
    // e.g. the line k="two words" reads back as two words.
    if (!v.empty() && v.front() == '"') v.remove_prefix(1);
    if (!v.empty() && v.back() == '"') v.remove_suffix(1);
    return XStringA(std::string(v));
}

bool IniFile::SetValue(const XStringA& section, const XStringA& key, const XStringA& value) {
    // Brackets in a section name or '=' in a key would be read back as something else, so such
    // names are refused along with breaking characters.
    if (HasBreakingCharacter(section) || HasBreakingCharacter(key) || HasBreakingCharacter(value)) return false;
    if (View(section).find_first_of("[]") != std::string_view::npos) return false;
    if (View(key).find('=') != std::string_view::npos) return false;

    XAutoLock lock(m_mutex);
    if (!lock.IsLocked() || !m_loaded) return false;

    std::string written = Text(value);
    // Values with a blank get quotes, added only where missing; the line then holds "two words"
    // while the record keeps the unquoted two words.
    if (written.find(' ') != std::string::npos) {
        if (written.front() != '"') written.insert(written.begin(), '"');
        if (written.back() != '"') written.push_back('"');
    }
    const XStringA keyLine = XStringA(Text(key) + "=" + written);

    _KQT_INI_SECTION* record = FindRecord(section);
    const int index = record ? FindKey(*record, key) : -1;
    if (!record) {
        m_sectionNames.Add(section);
        _KQT_INI_SECTION created;
        created.name = section;
        created.keys.Add(key);
        created.values.Add(value);
        SetSection(created);
        // The last line that will be written decides; insertion anchors are never written.
        int last = m_lines.GetCount() - 1;
        while (last >= 0 && m_lines.ElementAt(last).GetLength() == 0) --last;
        // A blank separator line goes in front of the new header unless the file already ends in
        // one; "\r\n" is blank, so Save writes it as an empty line.
        if (last >= 0 && !IsEmptyLine(View(m_lines.ElementAt(last)))) m_lines.Add("\r\n");
        m_lines.Add(XStringA("[") + section + "]");
        m_lines.Add(keyLine);
    } else if (index < 0) {
        record->keys.Add(key);
        record->values.Add(value);
        const int header = FindSectionLine(section);
        if (header >= 0) {
            int end = FindSectionEnd(header);
            // The last section has no end line: a zero-length anchor is appended and each new key
            // is inserted before it, so keys keep their order and the anchor is never written.
            if (end == m_lines.GetCount()) m_lines.Add("");
            // Before a following section the key goes above a blank separator line if there is
            // one, else straight above the next header; e.g. [a], x=1, blank, [b] becomes [a],
            // x=1, k=v, blank, [b].
            const int at = IsEmptyLine(View(m_lines.ElementAt(end))) ? end : end + 1;
            InsertLine(at, keyLine);
        }
    } else {
        record->values.ElementAt(index) = XStringA(Text(value));
        UpdateKeyLine(section, key, XStringA(written));
    }
    m_dirty = true;
    return true;
}

bool IniFile::SetInt(const XStringA& section, const XStringA& key, int value) {
    return SetValue(section, key, XStringA(std::to_string(value)));
}

void IniFile::RemoveSection(const XStringA& section) {
    XAutoLock lock(m_mutex);
    if (!lock.IsLocked() || !m_loaded || !FindRecord(section)) return;
    // The record goes first; the lines from the header up to the next header, comments and blanks
    // included, are removed from the end backwards so the remaining indexes stay valid.
    m_sections.erase(Text(section));
    const int header = FindSectionLine(section);
    if (header >= 0) {
        const int next = FindNextHeader(header);
        for (int i = next - 1; i >= header; --i) m_lines.RemoveAt(i);
    }
    m_sectionNames.Remove(section);
    m_dirty = true;
}

// ---- line tests -----------------------------------------------------------------

bool IniFile::IsComment(std::string_view line) {
    const std::string_view t = Trimmed(line);
    // A single ';' opens a whole-line comment, while inside a value only ";;" does.
    return t.starts_with(";") || t.starts_with("'") || t.starts_with("//") || t.starts_with("::");
}

bool IniFile::IsEmptyLine(std::string_view line) {
    return Trimmed(line).empty();
}

bool IniFile::ParseSectionHeader(std::string_view line, std::string& name) {
    if (IsComment(line)) return false;
    // Any non-comment line with a '[' and a later ']' counts; the name is the untrimmed text
    // between them, e.g. "  [abc] x" gives "abc".
    const size_t open = line.find('[');
    if (open == std::string_view::npos) return false;
    const size_t close = line.find(']', open + 1);
    if (close == std::string_view::npos) return false;
    name = std::string(line.substr(open + 1, close - open - 1));
    return true;
}

size_t IniFile::FindInlineComment(std::string_view line, size_t from) {
    // The markers are tried in this order, and the first one present anywhere after from is
    // returned, not necessarily the earliest position.
    for (std::string_view marker : {";;", "'", "//", "::"}) {
        const size_t at = line.find(marker, from);
        if (at != std::string_view::npos) return at;
    }
    return std::string_view::npos;
}

bool IniFile::ParseKeyLine(std::string_view line, std::string& key, std::string& value) {
    if (IsComment(line)) return false;
    const std::string_view t = Trimmed(line);
    // Only the first '=' splits, so a value may hold further '=' signs.
    const size_t eq = t.find('=');
    if (eq == std::string_view::npos) return false;
    key = std::string(Trimmed(t.substr(0, eq)));
    const size_t comment = FindInlineComment(t, eq + 1);
    const size_t end = comment == std::string_view::npos ? t.size() : comment;
    // Example: "  k = v ;; note" gives key "k" and value "v"; an empty key is accepted.
    value = std::string(Trimmed(t.substr(eq + 1, end - eq - 1)));
    return true;
}

bool IniFile::IsHeaderInSection(std::string_view line, std::string& name) {
    std::string key, value;
    // Brackets inside a key line do not make a header.
    return !ParseKeyLine(line, key, value) && ParseSectionHeader(line, name);
}

// ---- line search and edits ------------------------------------------------------

int IniFile::FindSectionLine(const XStringA& section) {
    const int count = m_lines.GetCount();
    bool inSection = false;
    for (int i = 0; i < count; ++i) {
        const std::string_view line = View(m_lines.ElementAt(i));
        std::string name;
        // Before the first header any bracketed line counts; after it key lines are excluded,
        // matching how Load parsed the file.
        const bool header = inSection ? IsHeaderInSection(line, name) : ParseSectionHeader(line, name);
        if (!header) continue;
        // Exact, case-sensitive match; the first header with that name is returned.
        if (name == View(section)) return i;
        inSection = true;
    }
    return -1;
}

int IniFile::FindNextHeader(int headerLine) {
    const int count = m_lines.GetCount();
    for (int i = headerLine + 1; i < count; ++i) {
        std::string name;
        if (IsHeaderInSection(View(m_lines.ElementAt(i)), name)) return i;
    }
    return count;
}

int IniFile::FindSectionEnd(int headerLine) {
    const int next = FindNextHeader(headerLine);
    // With a next header the end is the line just before it; for the last section it is the line
    // count, one past the end.
    return next == m_lines.GetCount() ? next : next - 1;
}

void IniFile::UpdateKeyLine(const XStringA& section, const XStringA& key, const XStringA& value) {
    const int header = FindSectionLine(section);
    if (header < 0) return;
    const int next = FindNextHeader(header);
    for (int i = header + 1; i < next; ++i) {
        XStringA& stored = m_lines.ElementAt(i);
        std::string line = Text(stored);
        std::string lineKey, oldValue;
        if (!ParseKeyLine(line, lineKey, oldValue) || lineKey != View(key)) continue;
        const size_t eq = line.find('=');
        // An empty old value gets the new one right after '='; otherwise the first copy of the old
        // text after '=' is replaced, keeping the spacing and any inline comment.
        if (oldValue.empty()) {
            line.insert(eq + 1, Text(value));
        } else {
            const size_t at = line.find(oldValue, eq + 1);
            if (at == std::string::npos) return;
            line.replace(at, oldValue.size(), Text(value));
        }
        stored = XStringA(line);
        return;
    }
}

void IniFile::InsertLine(int index, const XStringA& line) {
    // An index at or past the end appends instead.
    if (index >= m_lines.GetCount())
        m_lines.Add(line);
    else
        m_lines.InsertBefore(index, line);
}

void IniFile::RemoveTrailingBlankLines() {
    // Zero-length anchors count as blank and are removed too.
    int count = m_lines.GetCount();
    while (count > 0 && IsEmptyLine(View(m_lines.ElementAt(count - 1)))) m_lines.RemoveAt(--count);
}

// ---- section records ------------------------------------------------------------

void IniFile::SetSection(const _KQT_INI_SECTION& record) {
    // Overwrites any record with the same name; the record is copied into the map.
    m_sections[Text(record.name)] = record;
}

void IniFile::ClearSections() {
    // Takes the lock itself because the destructor calls it outside any other lock.
    XAutoLock lock(m_mutex);
    m_sections.clear();
}

_KQT_INI_SECTION* IniFile::FindRecord(const XStringA& section) {
    auto it = m_sections.find(Text(section));
    // The pointer stays valid until that section is erased or the map cleared, since unordered_map
    // does not move elements on insertion.
    return it == m_sections.end() ? nullptr : &it->second;
}

int IniFile::FindKey(const _KQT_INI_SECTION& record, const XStringA& key) {
    const int count = record.keys.GetCount();
    const std::string_view wanted = View(key);
    // Exact comparison; with duplicate keys the first one wins.
    for (int i = 0; i < count; ++i)
        if (View(record.keys.ElementAt(i)) == wanted) return i;
    return -1;
}
