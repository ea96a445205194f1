/*
 * Tests the crash dump handler by crashing forked children: a null write, an abort, and a null
 * write on a second thread, each under a different time zone. For each crash it checks that the
 * child exits with 0 and leaves exactly one dump, named by a local-time stamp, in the temporary
 * program folder. It also checks that the dump lists the signal, the fault address, the registers,
 * the process and thread ids, and a stack trace. Further tests cover the dump name derived from
 * the executable path, the stamp text against the C library's UTC calendar, the local-offset table
 * against localtime_r across summer-time changes, and the string helpers.
 */
#include "server/CrashDump.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ModulePath.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// Sets the process time zone for the scope.
class ScopedTimeZone {
public:
    // The old TZ is saved before the change, and tzset makes the C library reread the zone.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = getenv("TZ");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    // Restores the old zone, or removes TZ if it was unset, and rereads it.
    ~ScopedTimeZone() {
        if (m_hadOld)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_hadOld = false;
    std::string m_old;
};

// The sanitizers would report the null write themselves before the signal is raised.
__attribute__((no_sanitize("address", "undefined"), noinline)) void NullWrite() {
    // Both volatile qualifiers keep the compiler from removing the store, so the write really
    // happens through a null pointer.
    volatile int* volatile target = nullptr;
    *target = 1;
}

// Forks a child that installs the handler (when asked) and then runs fault().
int RunChild(bool install, void (*fault)()) {
    // Forking confines the crash to the child, so the test process survives to inspect the
    // results.
    const pid_t pid = fork();
    if (pid == 0) {
        struct rlimit noCore = {0, 0};
        // A zero core limit stops the kernel from writing a core file for the crashing child.
        setrlimit(RLIMIT_CORE, &noCore);
        // Exit code 90 marks a failed install and 91 a fault that returned; neither is 0, which
        // the handler's own exit gives.
        if (install && !InstallCrashDumpHandler()) _exit(90);
        // Without our handler the sanitizer reports the fault: keep that out of the test output.
        if (!install) dup2(open("/dev/null", O_WRONLY), 2);
        fault();
        _exit(91);
    }
    int status = 0;
    // waitpid fills status, which the callers decode with WIFEXITED and WEXITSTATUS.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return status;
}

std::vector<std::string> DumpFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".dmp") names.push_back(name);
    }
    return names;
}

// When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole string is
// returned; for example, "/a/b.dmp" gives "b.dmp" and "x" gives "x".
std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Finds the line "key: digits" and returns its value, or -1 if it is absent; for example,
// "\nprocess: 1234\n" gives 1234.
long FieldValue(const std::string& dump, const std::string& key) {
    std::smatch m;
    if (!std::regex_search(dump, m, std::regex("\n" + key + ": (\\d+)\n"))) return -1;
    return std::stol(m[1]);
}

// signalLine is the exact line the dump must hold. onOtherThread says whether the thread id is
// expected to differ from the process id.
struct CrashCase {
    const char* name;
    void (*fault)();
    const char* timeZone;
    const char* signalLine;
    bool onOtherThread;
};

// The zones include a half-hour offset and one with summer-time rules, so the local stamp is
// tested away from UTC.
const CrashCase kCrashes[] = {
    {"null write", NullWrite, "UTC0", "signal: 11 SIGSEGV", false},
    {"abort", [] { abort(); }, "IST-5:30", "signal: 6 SIGABRT", false},
    {"null write, zone with summer time", NullWrite, "EST5EDT,M3.2.0,M11.1.0", "signal: 11 SIGSEGV", false},
    {"null write on another thread", [] { std::thread(NullWrite).join(); }, "UTC0", "signal: 11 SIGSEGV", true},
};

TEST(CrashDump, CrashWritesOneLocalTimeNamedDumpAndExitsWithZero) {
    const std::regex namePattern(R"(\d{4}\.\d{2}\.\d{2}\.\d{2}\.\d{2}\.\d{2}\.dmp)");
    for (const CrashCase& c : kCrashes) {
        SCOPED_TRACE(c.name);
        ScopedTimeZone tz(c.timeZone);
        TempProgramFolder folder;
        // Names made in the parent before and after the child bracket the stamp the child writes.
        const std::string before = BaseName(MakeDumpFileName());
        const int status = RunChild(true, c.fault);
        const std::string after = BaseName(MakeDumpFileName());

        // A crash normally kills the child; the handler instead makes it exit normally with 0.
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::vector<std::string> dumps = DumpFiles(folder.Dir());
        ASSERT_EQ(dumps.size(), 1u);
        EXPECT_TRUE(std::regex_match(dumps[0], namePattern)) << dumps[0];
        // Same width fields: text order is time order.
        EXPECT_LE(before, dumps[0]);
        EXPECT_GE(after, dumps[0]);

        const std::string dump = folder.ReadFile(dumps[0]);
        EXPECT_NE(dump.find(std::string("\n") + c.signalLine + "\n"), std::string::npos) << dump;
        if (std::string(c.signalLine).find("SIGSEGV") != std::string::npos) {
            // A write through a null pointer faults at address zero, printed as sixteen hex
            // digits.
            EXPECT_NE(dump.find("\naddress: 0x0000000000000000\n"), std::string::npos) << dump;
        }
        // Each register sits on its own line, indented by two spaces, with sixteen lowercase hex
        // digits.
        for (const char* reg : {"RIP", "RSP", "RBP", "RAX", "R15", "EFLAGS"})
            EXPECT_TRUE(std::regex_search(dump, std::regex(std::string("\n  ") + reg + " 0x[0-9a-f]{16}\n")))
                << reg << "\n" << dump;
        const long process = FieldValue(dump, "process");
        const long thread = FieldValue(dump, "thread");
        EXPECT_GT(process, 0);
        // On Linux the main thread's id equals the process id, so only the crash on the second
        // thread gives a different one.
        EXPECT_EQ(thread != process, c.onOtherThread) << dump;
        // At least one frame after the heading.
        EXPECT_TRUE(std::regex_search(dump, std::regex("\nstack trace:\n[^\n]*\\[0x[0-9a-f]+\\]\n"))) << dump;
    }
}

TEST(CrashDump, CrashBeforeInstallWritesNoDump) {
    TempProgramFolder folder;
    const int status = RunChild(false, NullWrite);
    // Without the handler, the child dies by its signal or by a sanitizer exit, and in neither
    // case does it exit with 0 or leave a dump.
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(DumpFiles(folder.Dir()).empty());
}

TEST(CrashDump, DumpNameIsTheProgramFolderAndStamp) {
    ScopedTimeZone tz("UTC0");
    const struct {
        const char* exePath;
        const char* folder;  // nullptr: no name
    } kCases[] = {
        {"/opt/vorel/VorelServer", "/opt/vorel/"},
        {"/VorelServer", "/"},
        {"VorelServer", nullptr},  // no folder to put it in
    };
    const std::regex stamp(R"(\d{4}\.\d{2}\.\d{2}\.\d{2}\.\d{2}\.\d{2}\.dmp)");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.exePath);
        // The override makes MakeDumpFileName use the given path instead of the real one, and it
        // is cleared at the end so later code sees the real path.
        platform::SetExecutablePathOverride(c.exePath);
        const std::string name = MakeDumpFileName();
        if (!c.folder) {
            // A bare name has no folder, so no dump name is made.
            EXPECT_EQ(name, "");
            continue;
        }
        ASSERT_EQ(name.rfind(c.folder, 0), 0u) << name;
        EXPECT_TRUE(std::regex_match(name.substr(strlen(c.folder)), stamp)) << name;
    }
    platform::SetExecutablePathOverride("");
}

TEST(CrashDump, StampHasTwoDigitFieldsAndMatchesTheCalendar) {
    const struct {
        long long seconds;
        const char* text;
    } kCases[] = {
        {0, "1970.01.01.00.00.00"},
        {1704445387, "2024.01.05.09.03.07"},
        {1709820309, "2024.03.07.14.05.09"},
        {1709164799, "2024.02.28.23.59.59"},
        {1709164800, "2024.02.29.00.00.00"},
        {951868800, "2000.03.01.00.00.00"},
        {-1, "1969.12.31.23.59.59"},
    };
    char out[32];
    for (const auto& c : kCases) {
        // The return value is the text length: 19 for a year.month.day.hour.minute.second stamp
        // with four-digit years.
        ASSERT_EQ(FormatDumpStamp(c.seconds, out, sizeof(out)), strlen(c.text));
        EXPECT_STREQ(out, c.text);
    }
    // A size of 19 leaves no room for the terminating zero, so nothing is written and 0 comes
    // back.
    EXPECT_EQ(FormatDumpStamp(0, out, 19), 0u);  // no room for the terminating zero
    EXPECT_EQ(FormatDumpStamp(0, out, 20), 19u);

    // Every few days over two centuries, against the C library's calendar.
    for (long long t = -2208988800LL; t < 4102444800LL; t += 3 * 86400 + 3917) {
        const time_t tt = static_cast<time_t>(t);
        struct tm utc;
        ASSERT_TRUE(gmtime_r(&tt, &utc));
        char expected[64];
        // The year uses plain %d, matching the cases above, which all have four-digit years.
        snprintf(expected, sizeof(expected), "%d.%02d.%02d.%02d.%02d.%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        FormatDumpStamp(t, out, sizeof(out));
        ASSERT_STREQ(out, expected) << t;
    }
}

TEST(CrashDump, TimeZoneTableFollowsSummerTimeChanges) {
    const time_t from = 1735732800;  // 2025-01-01 12:00 UTC
    for (const char* zone : {"UTC0", "IST-5:30", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3",
                             "NZST-12NZDT,M9.5.0,M4.1.0/3"}) {
        SCOPED_TRACE(zone);
        ScopedTimeZone tz(zone);
        LocalTimeTable table;
        // The table is built once from the start time and must give the right offset for times up
        // to three years later.
        table.Build(from);
        long previous = 0;
        // Samples are half an hour apart, so the exact-second check below covers every interval in
        // which the offset changed.
        for (time_t t = from; t < from + 3 * 366 * 86400; t += 1800) {
            struct tm local;
            ASSERT_TRUE(localtime_r(&t, &local));
            if (t != from && local.tm_gmtoff != previous) {
                // A change within the last half hour: it must be found to the second.
                for (time_t s = t - 1800; s <= t; ++s) {
                    ASSERT_TRUE(localtime_r(&s, &local));
                    ASSERT_EQ(table.OffsetAt(s), local.tm_gmtoff) << s;
                }
            }
            ASSERT_EQ(table.OffsetAt(t), local.tm_gmtoff) << t;
            previous = local.tm_gmtoff;
        }
    }
}

// The 1000-character argument makes the output longer than any small first buffer, so
// FormatStdString must grow it and format again.
TEST(CrashDump, FormatStdStringGrowsPastItsFirstBuffer) {
    EXPECT_EQ(FormatStdString("%d.%02d", 2024, 3), "2024.03");
    const std::string longText(1000, 'x');
    EXPECT_EQ(FormatStdString("<%s>", longText.c_str()), "<" + longText + ">");
    // AppendDumpExtension adds ".dmp" after the stamp.
    EXPECT_EQ(AppendDumpExtension("/a/2024.01.05.09.03.07"), "/a/2024.01.05.09.03.07.dmp");
}

}  // namespace
