#pragma once
// The trace log: timestamped text lines in per-module files in a folder beside the
// program, and raw bytes in per-module ".bin" files. Every line is
//   "(hh:mm:ss.mmm) Class::Method(line) :  [<ERROR> ]message\r\n"
// and a module moves to a new file when its file passes the size or age limit.
//
// Writers on every thread share the registry; one lock of its own guards the module
// records and the file writes, so registering and closing modules while other threads
// write is safe, and each line reaches its file with a single append.

#include <ctime>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "foundation/XFormatArg.h"
#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class XStringW;

constexpr int TRACE_MAIN_MODULE = 1000;      // the application's own module
constexpr int TRACE_BINARY_OFFSET = 10000;   // raw-data channel of module n is n + 10000
constexpr int TRACE_DEBUGHEX_LINE = 512;     // source line that every hex dump reports

// Line kinds (what decides the level a line needs and whether it carries "<ERROR> ").
enum TraceKind { TRACE_KIND_INFO = 0, TRACE_KIND_DEBUG = 1, TRACE_KIND_ERROR = 2 };

// One module's record.
struct _TRACE_INFO_ {
    int level = 0;       // 0 off, 1 information and error lines, 2 also debug lines
    XStringA name;       // file-name stem
    XStringA fileName;   // current file (no folder), empty until the first write
    // When this process first opened the current file: the creation time used by the
    // age test where the file system keeps no birth time.
    time_t fileOpened = 0;
};

class TraceRegistry {
public:
    // The process-wide registry. It is created on first use and never freed while the
    // process runs: closing the last module returns it to its first-use state instead,
    // so a pointer another thread is still using never dangles.
    static TraceRegistry* GetInstance();
    // What deleting the registry means here: every module record goes, and the folder
    // and limits return to their first-use values.
    static void DeleteInstance();

    TraceRegistry();
    ~TraceRegistry();
    TraceRegistry(const TraceRegistry&) = delete;
    TraceRegistry& operator=(const TraceRegistry&) = delete;

    void Register(int id, int level, const XStringA& name, const XStringA& folder);
    void Unregister(int id);
    // Sets the folder once: "" means "Log"; a relative name is taken below the program's
    // folder; a name starting with "/" is used unchanged.
    void SetFolder(const XStringA& folder);

    // Limits: megabytes (negative switches the size test off) and hours.
    void SetSizeLimit(int megabytes);
    void SetAgeLimit(int hours);
    void SetSpare(int value);
    void SetLimits(int megabytes, int hours, int spare = 14);
    int GetSizeLimit();
    int GetAgeLimit();
    int GetSpare();
    XStringA GetFolder();

    int GetLevel(int id);   // 0 for a module that is not registered
    bool IsRegistered(int id);
    int ModuleCount();

    // Writing. function is "Class::Method", line its source line.
    void WriteLine(int id, TraceKind kind, const XStringA& function, int line, const XStringA& message);
    void WriteLineW(int id, const XStringA& function, int line, const char* convertedMessage);
    void WriteFatal(const XStringA& function, int line, const XStringA& message);
    void WriteBinary(int id, const void* data, int length);

    // Closes module id; when none is left the registry returns to its first-use state
    // (folder unset, limits 3 MB and 1 hour). Used by TraceClose.
    void Close(int id);

    // Tests only: the wall clock the log reads (file names, line times, the age test).
    // Null restores the real clock.
    using ClockFn = void (*)(timespec* now);
    static void SetClock(ClockFn clock);

private:
    struct Timestamp;
    void ResetLocked();
    void UnregisterLocked(int id);
    void SetFolderLocked(const XStringA& folder);
    // Appends bytes to the module's file, rotating first when needed.
    void WriteRaw(_TRACE_INFO_& info, bool binary, const Timestamp& now, const char* data, int length);
    int OpenLogFile(_TRACE_INFO_& info, bool binary, const Timestamp& now);
    bool IsFileFresh(int fd, const _TRACE_INFO_& info, const Timestamp& now);
    int OpenNextLogFile(_TRACE_INFO_& info, bool binary, const Timestamp& now);
    int OpenFile(const _TRACE_INFO_& info);
    static void SetFileName(_TRACE_INFO_& info, bool binary, const Timestamp& now);
    // The whole line: time, "Class::Method(line) : ", the error mark, message, CR LF.
    static XStringA LineText(const Timestamp& now, const XStringA& function, int line, bool error,
                             const XStringA& message);

    std::mutex m_lock;
    std::unordered_map<int, int> m_levels;
    std::atomic<int> m_mainLevel{0};  // the level of TRACE_MAIN_MODULE, kept with m_levels
    std::unordered_map<int, _TRACE_INFO_*> m_modules;
    XStringA m_folder;
    int m_spare = 7;
    int m_sizeLimit = 3;
    int m_ageLimit = 1;
};

// "Class::Method(line) : "
XStringA TraceMakePrefix(const XStringA& function, int line);

// Opening and closing.
void TraceOpen(int level, int id, const XStringA& name, const XStringA& folder, bool checkTraceFile);
void TraceClose(int id);
void TraceBinaryClose(int id);

// Whether a line of this kind of module id would be written: callers ask before they
// build costly arguments (excerpts, copies) for a line that is usually off.
bool TraceAdmits(int id, TraceKind kind);

// The engines behind the writers below; formatting happens only when the level admits it.
void TraceWriteV(int id, TraceKind kind, const XStringA& function, int line, const char* format, XFormatArgs args);
void TraceWriteMsg(int id, TraceKind kind, const XStringA& function, int line, const XStringA& message);
void TraceWriteWV(int id, const XStringA& function, int line, const WCHAR* format, XFormatArgs args);
void TraceWriteMsgW(int id, const XStringA& function, int line, const WCHAR* message);
void TraceWriteMsgW(int id, const XStringA& function, int line, const XStringW& message);
void TraceFatalV(const XStringA& function, int line, const char* format, XFormatArgs args);

#define VOREL_TRACE_ARGS(args) \
    const XFormatArg list_[] = {XFormatArg(args)..., XFormatArg()}; \
    const XFormatArgs formatArgs_(list_, static_cast<int>(sizeof...(Args)))

// Module 1000.
template <typename Function, typename... Args>
void TraceInfo(const Function& function, int line, const char* format, const Args&... args) {
    if (!TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_INFO)) return;
    VOREL_TRACE_ARGS(args);
    TraceWriteV(TRACE_MAIN_MODULE, TRACE_KIND_INFO, function, line, format, formatArgs_);
}
inline void TraceInfoMsg(const XStringA& function, int line, const XStringA& message) {
    TraceWriteMsg(TRACE_MAIN_MODULE, TRACE_KIND_INFO, function, line, message);
}
template <typename Function, typename... Args>
void TraceDebug(const Function& function, int line, const char* format, const Args&... args) {
    if (!TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_DEBUG)) return;
    VOREL_TRACE_ARGS(args);
    TraceWriteV(TRACE_MAIN_MODULE, TRACE_KIND_DEBUG, function, line, format, formatArgs_);
}
inline void TraceDebugMsg(const XStringA& function, int line, const XStringA& message) {
    TraceWriteMsg(TRACE_MAIN_MODULE, TRACE_KIND_DEBUG, function, line, message);
}
template <typename Function, typename... Args>
void TraceError(const Function& function, int line, const char* format, const Args&... args) {
    if (!TraceAdmits(TRACE_MAIN_MODULE, TRACE_KIND_ERROR)) return;
    VOREL_TRACE_ARGS(args);
    TraceWriteV(TRACE_MAIN_MODULE, TRACE_KIND_ERROR, function, line, format, formatArgs_);
}
inline void TraceErrorMsg(const XStringA& function, int line, const XStringA& message) {
    TraceWriteMsg(TRACE_MAIN_MODULE, TRACE_KIND_ERROR, function, line, message);
}

// Wide forms (information lines of module 1000; the text goes to the ANSI code page).
template <typename... Args>
void TraceInfoW(const XStringA& function, int line, const WCHAR* format, const Args&... args) {
    VOREL_TRACE_ARGS(args);
    TraceWriteWV(TRACE_MAIN_MODULE, function, line, format, formatArgs_);
}
inline void TraceInfoMsgW(const XStringA& function, int line, const WCHAR* message) {
    TraceWriteMsgW(TRACE_MAIN_MODULE, function, line, message);
}
inline void TraceInfoMsgW(const XStringA& function, int line, const XStringW& message) {
    TraceWriteMsgW(TRACE_MAIN_MODULE, function, line, message);
}

// Any module.
template <typename... Args>
void TraceModuleInfo(int id, const XStringA& function, int line, const char* format, const Args&... args) {
    VOREL_TRACE_ARGS(args);
    TraceWriteV(id, TRACE_KIND_INFO, function, line, format, formatArgs_);
}
inline void TraceModuleInfoMsg(int id, const XStringA& function, int line, const XStringA& message) {
    TraceWriteMsg(id, TRACE_KIND_INFO, function, line, message);
}
template <typename... Args>
void TraceModuleDebug(int id, const XStringA& function, int line, const char* format, const Args&... args) {
    VOREL_TRACE_ARGS(args);
    TraceWriteV(id, TRACE_KIND_DEBUG, function, line, format, formatArgs_);
}
inline void TraceModuleDebugMsg(int id, const XStringA& function, int line, const XStringA& message) {
    TraceWriteMsg(id, TRACE_KIND_DEBUG, function, line, message);
}
template <typename... Args>
void TraceModuleError(int id, const XStringA& function, int line, const char* format, const Args&... args) {
    VOREL_TRACE_ARGS(args);
    TraceWriteV(id, TRACE_KIND_ERROR, function, line, format, formatArgs_);
}
inline void TraceModuleErrorMsg(int id, const XStringA& function, int line, const XStringA& message) {
    TraceWriteMsg(id, TRACE_KIND_ERROR, function, line, message);
}

// Fatal lines: always written, to the module "fatal", whatever the levels.
template <typename... Args>
void TraceFatal(const XStringA& function, int line, const char* format, const Args&... args) {
    VOREL_TRACE_ARGS(args);
    TraceFatalV(function, line, format, formatArgs_);
}
void TraceFatalMsg(const XStringA& function, int line, const XStringA& message);

// Hex dump of data as an information line of module 1000 (source line 512).
void TraceDebugHex(const XStringA& function, const BYTE* data, int length, const XStringA& label);
// Raw bytes appended unchanged to module id + 10000's ".bin" file.
void TraceBinary(int id, const void* data, int length);
// Takes a function name and writes nothing.
void TraceNoOp(const XStringA& function);

#undef VOREL_TRACE_ARGS
