#pragma once
// Crash dumps: when the print server meets a fatal signal, it writes a plain-text
// report of itself (signal, fault address, registers of the failing thread, stack
// trace) into the program folder as "YYYY.MM.DD.hh.mm.ss.dmp", named by local time,
// and ends at once with exit code 0. No shutdown routine, at-exit step or log flush
// runs. A crash before InstallCrashDumpHandler writes nothing.

#include <signal.h>
#include <stddef.h>
#include <time.h>

#include <string>

// The fatal-signal handler. Only async-signal-safe calls; ends the process.
[[noreturn]] void WriteCrashDump(int signo, siginfo_t* info, void* context);

// The dump path for the current local time: the program folder (with its final "/"),
// the stamp and ".dmp"; empty when the executable's path cannot be read. For use
// outside the handler.
std::string MakeDumpFileName();

// printf-style formatting into a string of any length.
std::string FormatStdString(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string AppendDumpExtension(const std::string& path);

// Called once by the start routine, after the server and the printers run. Reads
// the program folder and the time zone now, so the handler needs neither the heap
// nor the C library's time-zone lock. False when a signal action could not be set.
bool InstallCrashDumpHandler();

// UTC offsets of the local time zone from a given moment on, so that the handler can
// turn the clock into local time without localtime_r (which takes a lock and is not
// async-signal-safe). The transitions of the next ten years are looked up at build
// time; later ones are not seen, and a change of the zone's rules after the build
// is not either.
class LocalTimeTable {
public:
    void Build(time_t from);
    // Seconds east of UTC at time t. Async-signal-safe.
    long OffsetAt(time_t t) const;

private:
    struct Span {
        time_t start;
        long offset;
    };
    static constexpr int kMaxSpans = 64;
    Span m_spans[kMaxSpans] = {};
    int m_count = 0;
};

// Writes the stamp "%d.%02d.%02d.%02d.%02d.%02d" of a local time given as seconds
// since 1970-01-01 00:00 local, with a terminating zero. Returns its length, 0 when
// size is too small. Async-signal-safe.
size_t FormatDumpStamp(long long localSeconds, char* out, size_t size);
