/*
 * Writes timestamped trace lines and raw binary records to per-module files under one log folder.
 * A single TraceRegistry, reached through GetInstance, maps module ids to their levels and file
 * records. The free Trace functions check the level first, build the message, and hand it to
 * WriteLine or WriteBinary; these check again under the registry mutex before WriteRaw opens the
 * file, appends and closes it for each write. Files are named by module and minute and roll over
 * when too large or too old. Binary channels are ordinary ids shifted by TRACE_BINARY_OFFSET, and
 * a replaceable clock drives every timestamp.
 */
#include "foundation/Trace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <string>

#include "foundation/CFileHelper.h"
#include "foundation/ModuleDir.h"
#include "foundation/XStringW.h"

namespace {

constexpr long long kMegabyte = 1048576;

// Timestamp::Now reads this without the registry mutex, so SetClock may swap it at any time; null
// means the real-time clock.
std::atomic<TraceRegistry::ClockFn> g_clock{nullptr};

// TraceBinary and TraceBinaryClose add TRACE_BINARY_OFFSET to the id, so ids at or above it name
// binary channels and get .bin files.
bool IsBinaryChannel(int id) { return id >= TRACE_BINARY_OFFSET; }

// The module level a line of that kind needs.
int LevelFor(TraceKind kind) { return kind == TRACE_KIND_DEBUG ? 2 : 1; }

}  // namespace

// One clock reading serves both the line's time text and the file name, so the two agree.
struct TraceRegistry::Timestamp {
    timespec wall{};
    tm local{};
    int milliseconds = 0;

    static Timestamp Now() {
        Timestamp t;
        ClockFn clock = g_clock.load();
        if (clock) clock(&t.wall);
        else clock_gettime(CLOCK_REALTIME, &t.wall);
        time_t seconds = t.wall.tv_sec;
        localtime_r(&seconds, &t.local);
        // Truncates: 123 987 654 ns gives 123 ms.
        t.milliseconds = static_cast<int>(t.wall.tv_nsec / 1000000);
        return t;
    }
    // Nanoseconds since the epoch as one number, compared with file creation times in IsFileFresh.
    long long Nanoseconds() const { return static_cast<long long>(wall.tv_sec) * 1000000000LL + wall.tv_nsec; }
};

// ---------------------------------------------------------------------------
// Registry

TraceRegistry* TraceRegistry::GetInstance() {
    // Deliberately never destroyed: static destructors of other objects may still log.
    static TraceRegistry* instance = new TraceRegistry;
    return instance;
}

// Resets the registry under the mutex but keeps the object, since GetInstance goes on returning
// the same pointer.
void TraceRegistry::DeleteInstance() {
    TraceRegistry* registry = GetInstance();
    std::lock_guard<std::mutex> guard(registry->m_lock);
    registry->ResetLocked();
}

TraceRegistry::TraceRegistry() {
    // Reserves buckets for 64 ids up front.
    m_levels.rehash(64);
    m_modules.rehash(64);
}

TraceRegistry::~TraceRegistry() {
    std::lock_guard<std::mutex> guard(m_lock);
    ResetLocked();
}

void TraceRegistry::SetClock(ClockFn clock) { g_clock.store(clock); }

// Caller must hold m_lock. Frees every module record and restores the defaults: roll over at 3 MiB
// or after 1 hour, spare 7. The empty folder lets the next Register or WriteFatal choose a folder
// again.
void TraceRegistry::ResetLocked() {
    for (auto& entry : m_modules) delete entry.second;
    m_modules.clear();
    m_levels.clear();
    m_mainLevel = 0;
    m_folder.Empty();
    m_spare = 7;
    m_sizeLimit = 3;
    m_ageLimit = 1;
}

// The first folder set wins until a reset. A repeated id keeps its record and name, and the main
// module's level is mirrored into the atomic that GetLevel reads without locking.
void TraceRegistry::Register(int id, int level, const XStringA& name, const XStringA& folder) {
    std::lock_guard<std::mutex> guard(m_lock);
    SetFolderLocked(folder);
    if (m_modules.find(id) == m_modules.end()) {
        auto* info = new _TRACE_INFO_;
        info->level = level;
        info->name = XStringA(name.c_str());
        // A module named "app.exe" is recorded as "app", so its files become app_MMDD_HHMM.log.
        if (info->name.EndsWith(".exe")) info->name = info->name.Left(info->name.ReverseFind("."));
        m_modules.emplace(id, info);
    }
    m_levels.emplace(id, level);  // an id already present keeps its level
    // Reads the stored level, which for a repeated id may differ from the argument.
    if (id == TRACE_MAIN_MODULE) m_mainLevel = m_levels[id];
}

void TraceRegistry::UnregisterLocked(int id) {
    auto it = m_modules.find(id);
    if (it != m_modules.end()) {
        delete it->second;
        m_modules.erase(it);
    }
    m_levels.erase(id);
    if (id == TRACE_MAIN_MODULE) m_mainLevel = 0;
}

void TraceRegistry::Unregister(int id) {
    std::lock_guard<std::mutex> guard(m_lock);
    UnregisterLocked(id);
}

// Once the last module and level are gone, the registry also drops its folder and limits, so a
// later TraceOpen starts from the defaults.
void TraceRegistry::Close(int id) {
    std::lock_guard<std::mutex> guard(m_lock);
    UnregisterLocked(id);
    if (m_modules.empty() && m_levels.empty()) ResetLocked();
}

void TraceRegistry::SetFolder(const XStringA& folder) {
    std::lock_guard<std::mutex> guard(m_lock);
    SetFolderLocked(folder);
}

// Caller must hold m_lock. A folder already set stays. An empty name means "Log", and a name
// starting with "/" is used as given. Any other name loses its trailing slashes and goes below the
// program folder, so "logs//" becomes <program folder>/logs.
void TraceRegistry::SetFolderLocked(const XStringA& folder) {
    if (!m_folder.IsEmpty()) return;
    XStringA name(folder.c_str());
    if (name.IsEmpty()) name = "Log";
    if (name[0] == '/') {
        m_folder = name;
        return;
    }
    while (!name.IsEmpty() && name[name.GetLength() - 1] == '/') name = name.Left(name.GetLength() - 1);
    XStringA dir = GetModuleDir();
    dir.Append("/");
    dir.Append(name);
    m_folder = dir;
}

void TraceRegistry::SetSizeLimit(int megabytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    // There is no range check; a negative limit turns size rotation off in OpenLogFile.
    m_sizeLimit = megabytes;
}

void TraceRegistry::SetAgeLimit(int hours) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_ageLimit = hours;
}

void TraceRegistry::SetSpare(int value) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_spare = value;
}

void TraceRegistry::SetLimits(int megabytes, int hours, int spare) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_sizeLimit = megabytes;
    m_ageLimit = hours;
    m_spare = spare;
}

int TraceRegistry::GetSizeLimit() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sizeLimit;
}

int TraceRegistry::GetAgeLimit() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ageLimit;
}

int TraceRegistry::GetSpare() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_spare;
}

XStringA TraceRegistry::GetFolder() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_folder;
}

int TraceRegistry::GetLevel(int id) {
    // Every trace call of the application asks first: no lock for its module.
    if (id == TRACE_MAIN_MODULE) return m_mainLevel.load(std::memory_order_relaxed);
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_levels.find(id);
    // An id that was never registered reports 0, which every check treats as off.
    return it == m_levels.end() ? 0 : it->second;
}

bool TraceRegistry::IsRegistered(int id) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_modules.find(id) != m_modules.end();
}

int TraceRegistry::ModuleCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_modules.size());
}

// ---------------------------------------------------------------------------
// Lines

XStringA TraceRegistry::LineText(const Timestamp& now, const XStringA& function, int line, bool error,
                                 const XStringA& message) {
    XStringA text;
    // Builds, for example, "(09:05:03.007) " followed by the prefix from TraceMakePrefix, then
    // "<ERROR> " for errors, then the message and CR LF.
    text.Format("(%02d:%02d:%02d.%03d) %@ ", now.local.tm_hour, now.local.tm_min, now.local.tm_sec,
                now.milliseconds, TraceMakePrefix(function, line));
    if (error) text.Append("<ERROR> ");
    // The message is text: an embedded NUL ends it, but the line still gets its CR LF
    // so that the next line starts on a line of its own.
    text.Append(message.c_str());
    text.Append("\r\n");
    return text;
}

void TraceRegistry::WriteLine(int id, TraceKind kind, const XStringA& function, int line, const XStringA& message) {
    std::lock_guard<std::mutex> guard(m_lock);
    // The level and record are looked up again under the mutex, since the module may have been
    // closed after the caller's unlocked check. Debug lines need level 2; info and error lines
    // need level 1.
    auto level = m_levels.find(id);
    auto module = m_modules.find(id);
    if (level == m_levels.end() || module == m_modules.end()) return;
    if (level->second < LevelFor(kind)) return;
    const Timestamp now = Timestamp::Now();
    const XStringA text = LineText(now, function, line, kind == TRACE_KIND_ERROR, message);
    WriteRaw(*module->second, IsBinaryChannel(id), now, text.GetBuffer(), text.GetLength());
}

void TraceRegistry::WriteLineW(int id, const XStringA& function, int line, const char* convertedMessage) {
    WriteLine(id, TRACE_KIND_INFO, function, line, XStringA(convertedMessage));
}

// Needs no registered module. A temporary record named "fatal" gives files like
// fatal_0307_1405.log in the folder set so far, or in <program folder>/Log when none is set. The
// record starts with no file name, so each call picks the name from the current minute.
void TraceRegistry::WriteFatal(const XStringA& function, int line, const XStringA& message) {
    std::lock_guard<std::mutex> guard(m_lock);
    SetFolderLocked(XStringA());
    const Timestamp now = Timestamp::Now();
    _TRACE_INFO_ fatal;
    fatal.level = 1;
    fatal.name = "fatal";
    const XStringA text = LineText(now, function, line, true, message);
    WriteRaw(fatal, false, now, text.GetBuffer(), text.GetLength());
}

// The bytes go out exactly as given, with no timestamp or line end; id is already the shifted
// binary id.
void TraceRegistry::WriteBinary(int id, const void* data, int length) {
    if (!data || length <= 0) return;
    std::lock_guard<std::mutex> guard(m_lock);
    auto level = m_levels.find(id);
    auto module = m_modules.find(id);
    if (level == m_levels.end() || module == m_modules.end() || level->second < 1) return;
    const Timestamp now = Timestamp::Now();
    WriteRaw(*module->second, true, now, static_cast<const char*>(data), length);
}

// ---------------------------------------------------------------------------
// Files

void TraceRegistry::SetFileName(_TRACE_INFO_& info, bool binary, const Timestamp& now) {
    // For module "app" at 14:05 on 7 March this gives app_0307_1405.log. A new name clears
    // fileOpened, so the next open records its own start time; within the same minute the name and
    // the start time stay.
    XStringA name;
    name.Format(binary ? "%s_%02d%02d_%02d%02d.bin" : "%s_%02d%02d_%02d%02d.log", info.name.c_str(),
                now.local.tm_mon + 1, now.local.tm_mday, now.local.tm_hour, now.local.tm_min);
    if (name != info.fileName) {
        info.fileName = name;
        info.fileOpened = 0;
    }
}

int TraceRegistry::OpenFile(const _TRACE_INFO_& info) {
    // Returns -1 when no folder is set. O_APPEND puts every write at the current end even if the
    // file grew meanwhile, and O_CLOEXEC keeps the descriptor out of child programs.
    if (m_folder.IsEmpty()) return -1;
    XStringA path;
    path.Format("%s/%s", m_folder.c_str(), info.fileName.c_str());
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = open(path.c_str(), flags, 0644);
    // The folder is made only when it is missing (first use, or removed meanwhile),
    // not once more for every line.
    if (fd < 0 && errno == ENOENT && (mkdir(m_folder.c_str(), 0755) == 0 || errno == EEXIST))
        fd = open(path.c_str(), flags, 0644);
    return fd;
}

bool TraceRegistry::IsFileFresh(int fd, const _TRACE_INFO_& info, const Timestamp& now) {
    // Uses the file's birth time where the file system reports one, else the seconds stored in
    // fileOpened. A file is fresh when it was created no earlier than m_ageLimit hours ago: with a
    // limit of 1 at 10:30, a file from 09:45 is fresh and one from 09:15 is not.
    long long created;
    struct statx st{};
    if (statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &st) == 0 && (st.stx_mask & STATX_BTIME)) {
        created = static_cast<long long>(st.stx_btime.tv_sec) * 1000000000LL + st.stx_btime.tv_nsec;
    } else {
        created = static_cast<long long>(info.fileOpened) * 1000000000LL;
    }
    return created >= now.Nanoseconds() - static_cast<long long>(m_ageLimit) * 3600LL * 1000000000LL;
}

int TraceRegistry::OpenLogFile(_TRACE_INFO_& info, bool binary, const Timestamp& now) {
    // The name is chosen on first use only, so a module keeps writing one file until it rolls
    // over.
    if (info.fileName.IsEmpty()) SetFileName(info, binary, now);
    int fd = OpenFile(info);
    if (fd < 0) return -1;
    if (info.fileOpened == 0) info.fileOpened = now.wall.tv_sec;
    struct stat st{};
    const long long size = fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : 0;
    // Size is compared in whole MiB: with a limit of 3, a file of 3 145 728 bytes rolls over and
    // one of 3 145 727 does not.
    if ((m_sizeLimit >= 0 && size / kMegabyte >= m_sizeLimit) || !IsFileFresh(fd, info, now)) {
        close(fd);
        // Picks the name for the current minute. Within the same minute as the old name this is
        // the same file, reopened without another check.
        return OpenNextLogFile(info, binary, now);
    }
    return fd;
}

int TraceRegistry::OpenNextLogFile(_TRACE_INFO_& info, bool binary, const Timestamp& now) {
    // Does no size or age check, so the rollover cannot repeat itself.
    SetFileName(info, binary, now);
    int fd = OpenFile(info);
    if (fd >= 0 && info.fileOpened == 0) info.fileOpened = now.wall.tv_sec;
    return fd;
}

void TraceRegistry::WriteRaw(_TRACE_INFO_& info, bool binary, const Timestamp& now, const char* data, int length) {
    int fd = OpenLogFile(info, binary, now);
    if (fd < 0) return;
    // One append; only a short write (full disk, signal) needs the loop, and the lock
    // keeps this process's other writers out meanwhile.
    while (length > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        length -= static_cast<int>(n);
    }
    // The file is closed after every write, so a file removed meanwhile is created again on the
    // next line.
    close(fd);
}

// ---------------------------------------------------------------------------
// Free functions

XStringA TraceMakePrefix(const XStringA& function, int line) {
    XStringA prefix;
    prefix.Format("%@(%d) : ", function, line);
    return prefix;
}

void TraceOpen(int level, int id, const XStringA& name, const XStringA& folder, bool checkTraceFile) {
    // When checkTraceFile is set and CFileHelper::IsExist reports trace.txt, a level below 2 rises
    // by one (0 to 1, 1 to 2). A final level of 0 registers nothing, so later writes for that id
    // are dropped.
    if (checkTraceFile && level < 2 && CFileHelper::IsExist("trace.txt", true)) ++level;
    if (level == 0) return;
    TraceRegistry::GetInstance()->Register(id, level, name, folder);
}

void TraceClose(int id) { TraceRegistry::GetInstance()->Close(id); }

void TraceBinaryClose(int id) { TraceRegistry::GetInstance()->Close(id + TRACE_BINARY_OFFSET); }

// Lets callers skip building a message that the level would drop.
bool TraceAdmits(int id, TraceKind kind) { return TraceRegistry::GetInstance()->GetLevel(id) >= LevelFor(kind); }

void TraceWriteV(int id, TraceKind kind, const XStringA& function, int line, const char* format, XFormatArgs args) {
    TraceRegistry* registry = TraceRegistry::GetInstance();
    // The level check comes before formatting, so a dropped line costs no formatting.
    if (registry->GetLevel(id) < LevelFor(kind)) return;
    XStringA message;
    if (format) message.AppendFormatV(format, args);
    registry->WriteLine(id, kind, function, line, message);
}

void TraceWriteMsg(int id, TraceKind kind, const XStringA& function, int line, const XStringA& message) {
    TraceRegistry* registry = TraceRegistry::GetInstance();
    if (registry->GetLevel(id) < LevelFor(kind)) return;
    registry->WriteLine(id, kind, function, line, message);
}

void TraceWriteWV(int id, const XStringA& function, int line, const WCHAR* format, XFormatArgs args) {
    TraceRegistry* registry = TraceRegistry::GetInstance();
    // Wide messages are always info lines; they are formatted wide and converted to the ANSI code
    // page before writing.
    if (registry->GetLevel(id) < 1) return;
    XStringW message;
    if (format) message.AppendFormatV(format, args);
    registry->WriteLineW(id, function, line, message.ToMultiByte(CP_ACP));
}

void TraceWriteMsgW(int id, const XStringA& function, int line, const WCHAR* message) {
    TraceRegistry* registry = TraceRegistry::GetInstance();
    if (registry->GetLevel(id) < 1) return;
    XStringW text(message);
    registry->WriteLineW(id, function, line, text.ToMultiByte(CP_ACP));
}

void TraceWriteMsgW(int id, const XStringA& function, int line, const XStringW& message) {
    TraceRegistry* registry = TraceRegistry::GetInstance();
    if (registry->GetLevel(id) < 1) return;
    XStringW text(message);
    registry->WriteLineW(id, function, line, text.ToMultiByte(CP_ACP));
}

void TraceFatalV(const XStringA& function, int line, const char* format, XFormatArgs args) {
    // Fatal lines skip every level check.
    XStringA message;
    if (format) message.AppendFormatV(format, args);
    TraceRegistry::GetInstance()->WriteFatal(function, line, message);
}

void TraceFatalMsg(const XStringA& function, int line, const XStringA& message) {
    TraceRegistry::GetInstance()->WriteFatal(function, line, message);
}

void TraceDebugHex(const XStringA& function, const BYTE* data, int length, const XStringA& label) {
    TraceRegistry* registry = TraceRegistry::GetInstance();
    // Goes only to the main module, and only at level 1 or more. Each byte becomes two upper-case
    // digits and a space, so the bytes 1B 40 give "1B 40 ".
    if (registry->GetLevel(TRACE_MAIN_MODULE) < 1 || !data || length <= 0) return;
    // Three characters per byte must still fit a string length.
    if (length > (INT_MAX - 1024) / 3) length = (INT_MAX - 1024) / 3;
    static const char digits[] = "0123456789ABCDEF";
    std::string hex(static_cast<size_t>(length) * 3, ' ');
    for (int i = 0; i < length; ++i) {
        hex[static_cast<size_t>(i) * 3] = digits[data[i] >> 4];
        hex[static_cast<size_t>(i) * 3 + 1] = digits[data[i] & 0x0F];
    }
    XStringA message;
    if (!label.IsEmpty()) message.Format("DEBUGHEX : %s = %s\r\n", label.c_str(), hex.c_str());
    else message.Format("DEBUGHEX : %s\r\n", hex.c_str());
    // TRACE_DEBUGHEX_LINE takes the place of a source line number. The message's own CR LF plus
    // the one LineText adds leave a blank line after the dump.
    registry->WriteLine(TRACE_MAIN_MODULE, TRACE_KIND_INFO, function, TRACE_DEBUGHEX_LINE, message);
}

void TraceBinary(int id, const void* data, int length) {
    // The id is shifted into the binary range before the registry looks it up.
    TraceRegistry::GetInstance()->WriteBinary(id + TRACE_BINARY_OFFSET, data, length);
}

// Accepts a message and writes nothing.
void TraceNoOp(const XStringA&) {}
