/*
 * Writes a text crash report next to the executable when a fatal signal arrives.
 * InstallCrashDumpHandler does the work a signal handler cannot: it copies the executable's
 * folder, precomputes local-time offsets for the coming years, loads the unwinder, and then
 * installs WriteCrashDump. The handler builds a time-stamped ".dmp" path and writes the signal,
 * registers and process details through a small write(2) buffer. It then appends the raw backtrace
 * and ends the process with _exit. FormatStdString and MakeDumpFileName build the same kind of
 * name with ordinary library calls, for use outside a handler.
 */
#include "server/CrashDump.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <vector>

#include "platform/FatalSignal.h"
#include "platform/ModulePath.h"

namespace {

// What the handler needs, prepared by InstallCrashDumpHandler.
char g_folder[PATH_MAX + 1] = {};
size_t g_folderLength = 0;  // 0: the executable's path could not be read
LocalTimeTable g_zone;

constexpr size_t kStampRoom = 32;  // "YYYY.MM.DD.hh.mm.ss" and ".dmp" with room to spare
constexpr int kMaxFrames = 64;

// A failing localtime_r gives offset 0, that is, UTC.
long OffsetOf(time_t t) {
    struct tm local;
    if (!localtime_r(&t, &local)) return 0;
    return local.tm_gmtoff;
}

// Days since 1970-01-01 to the proleptic Gregorian calendar.
void CivilFromDays(long long z, long long& year, unsigned& month, unsigned& day) {
    // Shifts the epoch to 0000-03-01 so that leap days fall at the end of each 400-year era of
    // 146097 days. Worked example: z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, so
    // day 1, month 1 and year 369 + 1600 + 1 = 1970.
    z += 719468;
    // Floor division, so negative day counts land in the earlier era.
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    year = static_cast<long long>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// value as "%lld" into out (room for 21 bytes; no NUL); the length. Safe in a signal
// handler, unlike snprintf.
size_t FormatDecimal(long long value, char* out) {
    char digits[24];
    int count = 0;
    // Negating in unsigned arithmetic keeps the most negative long long correct. For example, -42
    // collects the digits "24", which are reversed into "-42" with length 3.
    unsigned long long v = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                     : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    size_t n = 0;
    if (value < 0) out[n++] = '-';
    while (count) out[n++] = digits[--count];
    return n;
}

// A line buffer on the stack that goes to the file with write(2); small on purpose
// (the handler may be running on a thread's own stack).
class DumpWriter {
public:
    explicit DumpWriter(int fd) : m_fd(fd) {}
    ~DumpWriter() { Flush(); }

    DumpWriter& Text(const char* text) {
        while (*text) Byte(*text++);
        return *this;
    }
    DumpWriter& Dec(long long value) {
        char text[24];
        const size_t n = FormatDecimal(value, text);
        for (size_t i = 0; i < n; ++i) Byte(text[i]);
        return *this;
    }
    DumpWriter& Hex(unsigned long long value) {
        static const char kDigits[] = "0123456789abcdef";
        Text("0x");
        // Always 16 digits from the top nibble down, so every value prints as 18 characters; for
        // example, 255 becomes 0x00000000000000ff.
        for (int shift = 60; shift >= 0; shift -= 4) Byte(kDigits[(value >> shift) & 0xF]);
        return *this;
    }
    void Flush() {
        size_t done = 0;
        while (done < m_used) {
            ssize_t n = write(m_fd, m_buffer + done, m_used - done);
            // An interrupted write is retried; any other error, or a write of zero bytes, drops
            // the rest of the buffer.
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        m_used = 0;
    }

private:
    void Byte(char c) {
        // A full buffer is written out first, so text of any length passes through the 256 bytes.
        if (m_used == sizeof(m_buffer)) Flush();
        m_buffer[m_used++] = c;
    }

    int m_fd;
    char m_buffer[256];
    size_t m_used = 0;
};

bool IsFaultSignal(int signo) {
    return signo == SIGSEGV || signo == SIGBUS || signo == SIGFPE || signo == SIGILL;
}

void WriteRegisters(DumpWriter& out, void* context) {
#if defined(__x86_64__)
    if (!context) {
        out.Text("registers: not available\n");
        return;
    }
    const greg_t* regs = static_cast<ucontext_t*>(context)->uc_mcontext.gregs;
    static const struct {
        const char* name;
        int index;
    } kRegisters[] = {
        {"RIP", REG_RIP}, {"RSP", REG_RSP}, {"RBP", REG_RBP}, {"RAX", REG_RAX},
        {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX}, {"RSI", REG_RSI},
        {"RDI", REG_RDI}, {"R8", REG_R8},   {"R9", REG_R9},   {"R10", REG_R10},
        {"R11", REG_R11}, {"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14},
        {"R15", REG_R15}, {"EFLAGS", REG_EFL},
    };
    out.Text("registers:\n");
    for (const auto& r : kRegisters)
        out.Text("  ").Text(r.name).Text(" ").Hex(static_cast<unsigned long long>(regs[r.index])).Text("\n");
#else
    (void)context;
    out.Text("registers: not available\n");
#endif
}

// The dump path from the prepared folder and the clock; false when there is none.
bool DumpPathNow(char* path, size_t size) {
    if (g_folderLength == 0 || g_folderLength + kStampRoom > size) return false;
    memcpy(path, g_folder, g_folderLength);
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    // The offset comes from the precomputed table, because localtime_r is not async-signal-safe.
    const long long local = static_cast<long long>(now.tv_sec) + g_zone.OffsetAt(now.tv_sec);
    size_t n = FormatDumpStamp(local, path + g_folderLength, size - g_folderLength);
    if (n == 0) return false;
    memcpy(path + g_folderLength + n, ".dmp", 5);
    return true;
}

}  // namespace

void LocalTimeTable::Build(time_t from) {
    constexpr time_t kDay = 24 * 60 * 60;
    constexpr time_t kHorizon = 10 * 366 * kDay;
    m_count = 0;
    m_spans[m_count++] = {from, OffsetOf(from)};
    for (time_t t = from; t < from + kHorizon && m_count < kMaxSpans; t += kDay) {
        const long current = m_spans[m_count - 1].offset;
        // A day whose next-day offset matches the last span's is skipped; only a change starts the
        // search.
        if (OffsetOf(t + kDay) == current) continue;
        // The change lies in (t, t + kDay]: find its first second.
        time_t low = t, high = t + kDay;
        // Invariant: low has the old offset and high the new one. The loop ends with high at the
        // first second of the new offset, after about 17 halvings of a day.
        while (high - low > 1) {
            time_t mid = low + (high - low) / 2;
            if (OffsetOf(mid) == current)
                low = mid;
            else
                high = mid;
        }
        m_spans[m_count++] = {high, OffsetOf(high)};
    }
}

long LocalTimeTable::OffsetAt(time_t t) const {
    if (m_count == 0) return 0;
    int i = m_count - 1;
    while (i > 0 && t < m_spans[i].start) --i;
    return m_spans[i].offset;
}

size_t FormatDumpStamp(long long localSeconds, char* out, size_t size) {
    constexpr long long kDay = 24 * 60 * 60;
    long long days = localSeconds / kDay;
    long long rest = localSeconds % kDay;
    // C++ division truncates toward zero; this turns it into floor division. For example, -1
    // becomes day -1 at 86399 seconds, which is 1969.12.31.23.59.59.
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    long long year;
    unsigned month, day;
    CivilFromDays(days, year, month, day);
    const unsigned fields[] = {month, day, static_cast<unsigned>(rest / 3600),
                               static_cast<unsigned>(rest / 60 % 60), static_cast<unsigned>(rest % 60)};

    char text[kStampRoom];
    // The year is printed as "%d": all its digits, a sign before the year 1.
    size_t n = FormatDecimal(year, text);
    for (unsigned field : fields) {
        text[n++] = '.';
        // Month, day, hour, minute and second are all below 100, so two digits hold each one.
        text[n++] = static_cast<char>('0' + field / 10);
        text[n++] = static_cast<char>('0' + field % 10);
    }
    // Room is needed for the terminating NUL; when 0 is returned, DumpPathNow gives up.
    if (n + 1 > size) return 0;
    memcpy(out, text, n);
    out[n] = '\0';
    return n;
}

void WriteCrashDump(int signo, siginfo_t* info, void* context) {
    char path[PATH_MAX + kStampRoom];
    // With no path, the process ends without a report, with the same exit status 0 as when a
    // report is written.
    if (!DumpPathNow(path, sizeof(path))) _exit(0);

    // Two crashes in the same second share the name: the later one replaces the file.
    // O_NOFOLLOW: a link planted under that name is not followed.
    const int fd = open(path, O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) _exit(0);
    {
        DumpWriter out(fd);
        out.Text("crash dump\n");
        out.Text("signal: ").Dec(signo).Text(" ").Text(platform::FatalSignalName(signo)).Text("\n");
        if (info) {
            out.Text("code: ").Dec(info->si_code).Text("\n");
            // Fault signals carry the faulting address. For other signals, a code of 0 or below
            // means another process sent the signal, so its pid is printed.
            if (IsFaultSignal(signo))
                out.Text("address: ").Hex(reinterpret_cast<unsigned long long>(info->si_addr)).Text("\n");
            else if (info->si_code <= 0)
                out.Text("sender: ").Dec(info->si_pid).Text("\n");
        }
        out.Text("process: ").Dec(getpid()).Text("\n");
        out.Text("thread: ").Dec(syscall(SYS_gettid)).Text("\n");
        WriteRegisters(out, context);
        out.Text("stack trace:\n");
        // Flushed before the backtrace, which backtrace_symbols_fd writes straight to the
        // descriptor, so the header comes first in the file.
        out.Flush();
    }
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    // Writes one line per frame without allocating memory, which the handler requires.
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
    _exit(0);
}

std::string FormatStdString(const char* format, ...) {
    std::vector<char> buffer(256);
    for (;;) {
        va_list args;
        va_start(args, format);
        // vsnprintf consumes the va_list, so each pass starts it again; its return value is the
        // full length needed.
        const int n = vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
        // The buffer doubles until the text fits; for example, a 300-character result takes a
        // second pass at 512 bytes.
        buffer.resize(buffer.size() * 2);
    }
}

std::string AppendDumpExtension(const std::string& path) { return path + ".dmp"; }

std::string MakeDumpFileName() {
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return std::string();
    const time_t now = time(nullptr);
    struct tm local;
    if (!localtime_r(&now, &local)) return std::string();
    const std::string stamp =
        FormatStdString("%d.%02d.%02d.%02d.%02d.%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                        local.tm_hour, local.tm_min, local.tm_sec);
    return AppendDumpExtension(exe.substr(0, slash + 1) + stamp);
}

bool InstallCrashDumpHandler() {
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    g_folderLength = 0;
    // A folder longer than g_folder leaves the length at 0, and then the handler writes no dump.
    if (slash != std::string::npos && slash + 1 < sizeof(g_folder)) {
        memcpy(g_folder, exe.data(), slash + 1);
        g_folder[slash + 1] = '\0';
        g_folderLength = slash + 1;
    }
    g_zone.Build(time(nullptr));
    // The first backtrace loads the unwinder; in the handler it must already be there.
    void* frames[4];
    backtrace(frames, 4);
    // Returns whether the handler was installed; the preparation above is done either way.
    return platform::InstallFatalSignalHandler(WriteCrashDump, 0);
}
