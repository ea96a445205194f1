/*
 * Tests the trace log. Modules register with TraceOpen under an id, a level and a name; lines go
 * to per-module files named stem_MMDD_HHMM inside the program folder's Log folder, and TraceClose
 * or TraceBinaryClose unregisters a module. SetUp installs a fake clock so that timestamps and
 * file names are fixed, and tests that move time use SetRealNow and FileNameAt to work out the
 * expected names. Each test starts from a deleted registry and a fresh temporary program folder;
 * TearDown deletes the registry and restores the real clock. The cases cover levels, formatting,
 * the trace.txt marker, folders, rotation by size and age, the binary channel and concurrent use.
 */
#include "foundation/Trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/XStringW.h"
#include "tests/support/TempProgramFolder.h"

namespace fs = std::filesystem;

namespace {

// The time FakeClock hands out; tests set it and move it forward to change timestamps and file
// names.
timespec g_now{};
void FakeClock(timespec* now) { *now = g_now; }

// Sets the log's clock to the given local time.
void SetLocalTime(int month, int day, int hour, int minute, int second, int millisecond) {
    tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // With tm_isdst at -1, mktime decides daylight saving itself, so the local hour set here is
    // the one the log prints.
    t.tm_isdst = -1;
    g_now.tv_sec = mktime(&t);
    g_now.tv_nsec = static_cast<long>(millisecond) * 1000000L;
}

// Sets the log's clock to the real time now, whole seconds.
void SetRealNow() {
    clock_gettime(CLOCK_REALTIME, &g_now);
    // Zero nanoseconds keep the millisecond part of each timestamp fixed.
    g_now.tv_nsec = 0;
}

// Builds the file name expected at the current fake time: the stem, then month, day, hour and
// minute as two digits each, then the extension; stem "App" at 14:30 ends in "_1430.log" after the
// month and day digits.
std::string FileNameAt(const std::string& stem, const char* extension) {
    time_t s = g_now.tv_sec;
    tm t{};
    localtime_r(&s, &t);
    char name[256];
    snprintf(name, sizeof name, "%s_%02d%02d_%02d%02d%s", stem.c_str(), t.tm_mon + 1, t.tm_mday, t.tm_hour,
             t.tm_min, extension);
    return name;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        TraceRegistry::DeleteInstance();
        TraceRegistry::SetClock(&FakeClock);
        SetLocalTime(3, 7, 9, 5, 1, 250);
    }
    void TearDown() override {
        TraceRegistry::DeleteInstance();
        TraceRegistry::SetClock(nullptr);
    }

    std::vector<std::string> LogFiles(const std::string& folder = "Log") const {
        std::vector<std::string> names;
        std::error_code ec;
        // An error code instead of an exception turns a missing folder into an empty list; sorting
        // makes the comparisons independent of directory order.
        for (const auto& entry : fs::directory_iterator(program.Path(folder), ec)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string Log(const std::string& name) const { return program.ReadFile("Log/" + name); }

    // Each test gets its own program folder with an executable named Server.exe; the relative log
    // folders checked below are resolved inside it.
    TempProgramFolder program{"Server.exe"};
};

TEST_F(TraceTest, NothingIsWrittenWithoutAModuleButFatalLinesAre) {
    TraceInfo("XServer::StartUp", 80, "hello %d", 1);
    TraceError("XServer::StartUp", 81, "bad");
    TraceModuleInfo(123, "XServer::StartUp", 82, "port");
    // With no module registered, info, error and module lines are all dropped, and no Log folder
    // is created.
    EXPECT_FALSE(program.Exists("Log"));

    TraceFatal("XServer::StartUp", 87, "port inuse another process %s.", "app.exe");
    // A fatal line is written even with no modules, into a file whose stem is "fatal".
    ASSERT_EQ(LogFiles(), std::vector<std::string>{"fatal_0307_0905.log"});
    // Line layout: the time with milliseconds in parentheses, the function, the line number in
    // parentheses, " :  ", "<ERROR> " for error kinds, the message, then CRLF.
    EXPECT_EQ(Log("fatal_0307_0905.log"),
              "(09:05:01.250) XServer::StartUp(87) :  <ERROR> port inuse another process app.exe.\r\n");
    // Fatal lines register nothing.
    EXPECT_EQ(TraceRegistry::GetInstance()->ModuleCount(), 0);
}

TEST_F(TraceTest, LineKindsFollowTheModuleLevel) {
    struct Case {
        int level;
        bool info, debug, error;
    } cases[] = {{1, true, false, true}, {2, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        TraceRegistry::DeleteInstance();
        fs::remove_all(program.Path("Log"));
        // The plain Trace calls go to id 1000, whose name gives the main file; the module variants
        // name their own id, here 7.
        TraceOpen(c.level, 1000, "Server.exe", "", false);
        TraceOpen(c.level, 7, "Port7", "", false);
        TraceInfo("A::Info", 1, "i%d", 1);
        TraceDebug("A::Debug", 2, "d%d", 2);
        TraceError("A::Error", 3, "e%d", 3);
        TraceInfoMsg("A::InfoMsg", 4, "im");
        TraceDebugMsg("A::DebugMsg", 5, "dm");
        TraceErrorMsg("A::ErrorMsg", 6, "em");
        TraceModuleInfo(7, "P::Info", 7, "pi");
        TraceModuleDebug(7, "P::Debug", 8, "pd");
        TraceModuleError(7, "P::Error", 9, "pe");
        TraceModuleInfoMsg(7, "P::InfoMsg", 10, "pim");
        TraceModuleDebugMsg(7, "P::DebugMsg", 11, "pdm");
        TraceModuleErrorMsg(7, "P::ErrorMsg", 12, "pem");

        const std::string t = "(09:05:01.250) ";
        std::string main, port;
        if (c.info) main += t + "A::Info(1) :  i1\r\n";
        if (c.debug) main += t + "A::Debug(2) :  d2\r\n";
        if (c.error) main += t + "A::Error(3) :  <ERROR> e3\r\n";
        if (c.info) main += t + "A::InfoMsg(4) :  im\r\n";
        if (c.debug) main += t + "A::DebugMsg(5) :  dm\r\n";
        if (c.error) main += t + "A::ErrorMsg(6) :  <ERROR> em\r\n";
        if (c.info) port += t + "P::Info(7) :  pi\r\n";
        if (c.debug) port += t + "P::Debug(8) :  pd\r\n";
        if (c.error) port += t + "P::Error(9) :  <ERROR> pe\r\n";
        if (c.info) port += t + "P::InfoMsg(10) :  pim\r\n";
        if (c.debug) port += t + "P::DebugMsg(11) :  pdm\r\n";
        if (c.error) port += t + "P::ErrorMsg(12) :  <ERROR> pem\r\n";
        // "Server.exe" loses its extension in the file name.
        ASSERT_EQ(LogFiles(), (std::vector<std::string>{"Port7_0307_0905.log", "Server_0307_0905.log"}));
        EXPECT_EQ(Log("Server_0307_0905.log"), main);
        EXPECT_EQ(Log("Port7_0307_0905.log"), port);
    }
}

TEST_F(TraceTest, MessagesAreFormattedAndCutAtTheirFirstNul) {
    TraceOpen(1, 1000, "App", "", false);
    // %@ takes an XStringA argument, and printf-style width and precision apply, so %05.1f of
    // 3.14159 gives 003.1.
    TraceInfo("A::B", 7, "x=%d s=%@ t=%s %05.1f", 42, XStringA("xs"), "ts", 3.14159);
    // The string holds 12 characters with a zero after "before"; only the part before that zero is
    // written.
    TraceInfoMsg("A::B", 8, XStringA("before\0after", 12));
    // A format with no arguments is still formatted, so %% comes out as a single %.
    TraceInfo("A::B", 9, "no arguments %%");
    EXPECT_EQ(Log("App_0307_0905.log"),
              "(09:05:01.250) A::B(7) :  x=42 s=xs t=ts 003.1\r\n"
              "(09:05:01.250) A::B(8) :  before\r\n"
              "(09:05:01.250) A::B(9) :  no arguments %\r\n");
}

TEST_F(TraceTest, WideLinesAreInformationLinesInTheAnsiCodePage) {
    TraceOpen(1, 1000, "App", "", false);
    // Wide format strings and text are converted to narrow text in the ANSI code page and written
    // as information lines of the main module.
    TraceInfoW("CArabic::Convert", 31, u"mismatch char %04x", 0x641);
    TraceInfoMsgW("CArabic::Convert", 32, u"plain");
    TraceInfoMsgW("CArabic::Convert", 33, XStringW(u"wide"));
    EXPECT_EQ(Log("App_0307_0905.log"),
              "(09:05:01.250) CArabic::Convert(31) :  mismatch char 0641\r\n"
              "(09:05:01.250) CArabic::Convert(32) :  plain\r\n"
              "(09:05:01.250) CArabic::Convert(33) :  wide\r\n");
}

TEST_F(TraceTest, TraceOpenRaisesTheLevelWhenTraceTxtIsPresent) {
    struct Case {
        int level;
        bool markerFile, check;
        int expected;  // 0: not registered
    } cases[] = {
        {0, true, true, 1}, {0, false, true, 0}, {1, true, true, 2}, {2, true, true, 2},
        {1, false, true, 1}, {0, true, false, 0}, {1, true, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.markerFile << " " << c.check);
        TraceRegistry::DeleteInstance();
        // Removing the marker first keeps one case's trace.txt from carrying into the next.
        unlink(program.Path("trace.txt").c_str());
        if (c.markerFile) program.WriteFile("trace.txt", "");
        // With the check on and trace.txt present, the level rises by one, up to 2; level 0 stays
        // unregistered without the marker or with the check off, which the expected value 0 stands
        // for.
        TraceOpen(c.level, 1000, "App", "", c.check);
        EXPECT_EQ(TraceRegistry::GetInstance()->IsRegistered(1000), c.expected != 0);
        EXPECT_EQ(TraceRegistry::GetInstance()->GetLevel(1000), c.expected);
    }
}

TEST_F(TraceTest, ATraceTxtFolderIsNoMarker) {
    // Only a file counts as the marker; a folder named trace.txt does not raise level 0, so the
    // module stays unregistered.
    mkdir(program.Path("trace.txt").c_str(), 0755);
    TraceOpen(0, 1000, "App", "", true);
    EXPECT_FALSE(TraceRegistry::GetInstance()->IsRegistered(1000));
}

TEST_F(TraceTest, ASecondRegisterKeepsTheFirstRecordAndLevel) {
    TraceOpen(1, 1000, "First", "", false);
    // A second TraceOpen for an id already registered changes neither name nor level, so the debug
    // line stays hidden and only the first name's file appears.
    TraceOpen(2, 1000, "Second", "", false);
    EXPECT_EQ(TraceRegistry::GetInstance()->GetLevel(1000), 1);
    TraceDebug("A::B", 1, "hidden");
    TraceInfo("A::B", 2, "shown");
    EXPECT_EQ(LogFiles(), std::vector<std::string>{"First_0307_0905.log"});
}

TEST_F(TraceTest, FolderIsSetOnceRelativeOrAbsolute) {
    // The first module's folder applies to every module, resolved inside the program folder
    // without its trailing slash; the later folder argument is ignored. After DeleteInstance, an
    // absolute folder is used as given.
    TraceOpen(1, 1000, "App", "Logs/", false);
    TraceOpen(1, 1001, "Other", "Ignored", false);
    EXPECT_EQ(std::string(TraceRegistry::GetInstance()->GetFolder().c_str()), program.Path("Logs"));
    TraceInfo("A::B", 1, "x");
    TraceModuleInfo(1001, "A::B", 1, "y");
    EXPECT_EQ(LogFiles("Logs"), (std::vector<std::string>{"App_0307_0905.log", "Other_0307_0905.log"}));

    TraceRegistry::DeleteInstance();
    const std::string absolute = program.Path("abs");
    TraceOpen(1, 1000, "App", absolute.c_str(), false);
    TraceInfo("A::B", 1, "x");
    EXPECT_EQ(LogFiles("abs"), std::vector<std::string>{"App_0307_0905.log"});
}

TEST_F(TraceTest, ALineIsDroppedWhenTheFileCannotBeOpened) {
    // A plain file named Log blocks the folder, so neither the info line nor the fatal line can be
    // written, and the file keeps its contents.
    program.WriteFile("Log", "a file where the folder should be");
    TraceOpen(1, 1000, "App", "", false);
    TraceInfo("A::B", 1, "dropped");
    TraceFatal("A::B", 2, "dropped too");
    EXPECT_EQ(program.ReadFile("Log"), "a file where the folder should be");
}

TEST_F(TraceTest, ClosingTheLastModuleResetsFolderAndLimits) {
    TraceOpen(1, 1000, "App", "Custom", false);
    TraceOpen(1, 5, "Port", "", false);
    // The limits hold while any module is registered; closing the last one sets size limit 3, age
    // limit 1 and spare 7, empties the folder, and sends fatal lines back to Log.
    TraceRegistry::GetInstance()->SetLimits(1, 3, 14);
    TraceClose(1000);
    EXPECT_EQ(TraceRegistry::GetInstance()->GetSizeLimit(), 1);  // one module left
    TraceClose(5);
    TraceRegistry* registry = TraceRegistry::GetInstance();
    EXPECT_EQ(registry->ModuleCount(), 0);
    EXPECT_EQ(registry->GetSizeLimit(), 3);
    EXPECT_EQ(registry->GetAgeLimit(), 1);
    EXPECT_EQ(registry->GetSpare(), 7);
    EXPECT_TRUE(registry->GetFolder().IsEmpty());
    TraceFatal("A::B", 1, "after");
    EXPECT_EQ(LogFiles(), std::vector<std::string>{"fatal_0307_0905.log"});
    EXPECT_FALSE(program.Exists("Custom/fatal_0307_0905.log"));
}

TEST_F(TraceTest, DebugHexDumpsBytesOnLine512) {
    TraceOpen(1, 1000, "App", "", false);
    const BYTE init[] = {0x1B, 0x40};
    // Hex dumps are debug lines recorded with line number 512: each byte is two uppercase hex
    // digits and a space, followed by an extra CRLF. An empty label drops the "label = " part, and
    // a null pointer or a zero count writes nothing.
    TraceDebugHex("CPos::Send", init, 2, "init");
    const BYTE all[] = {0x00, 0xFF, 0x0a};
    TraceDebugHex("CPos::Send", all, 3, "");
    TraceDebugHex("CPos::Send", nullptr, 2, "null");
    TraceDebugHex("CPos::Send", init, 0, "empty");
    EXPECT_EQ(Log("App_0307_0905.log"),
              "(09:05:01.250) CPos::Send(512) :  DEBUGHEX : init = 1B 40 \r\n\r\n"
              "(09:05:01.250) CPos::Send(512) :  DEBUGHEX : 00 FF 0A \r\n\r\n");
}

TEST_F(TraceTest, RawDataGoesUnchangedToTheBinChannel) {
    TraceOpen(1, 10100, "Port100", "", false);
    const char bytes[] = {'\x1b', '@', '\0', '\r', '\n', 'x'};
    // Channel 100 writes to the module registered as 10100, in a .bin file, with bytes unchanged,
    // zeros and line ends included; null, zero-length and unregistered-channel writes add nothing.
    TraceBinary(100, bytes, sizeof bytes);
    TraceBinary(100, "yz", 2);
    TraceBinary(100, nullptr, 3);
    TraceBinary(100, "no", 0);
    TraceBinary(101, "unregistered", 12);
    ASSERT_EQ(LogFiles(), std::vector<std::string>{"Port100_0307_0905.bin"});
    EXPECT_EQ(Log("Port100_0307_0905.bin"), std::string(bytes, sizeof bytes) + "yz");

    // TraceBinaryClose(100) unregisters id 10100, after which writes to channel 100 are dropped.
    TraceBinaryClose(100);
    EXPECT_FALSE(TraceRegistry::GetInstance()->IsRegistered(10100));
    TraceBinary(100, "late", 4);
    EXPECT_EQ(Log("Port100_0307_0905.bin"), std::string(bytes, sizeof bytes) + "yz");
}

TEST_F(TraceTest, SizeLimitRotatesToTheCurrentMinutesFile) {
    struct Case {
        const char* what;
        long long size;
        int minutesLater;
        int sizeLimit;
        bool newFile;
    } cases[] = {
        {"at the limit, later minute", 1048576, 1, 1, true},
        {"at the limit, same minute", 1048576, 0, 1, false},
        {"just below the limit", 1048575, 1, 1, false},
        {"size test off", 5 * 1048576, 1, -1, false},
        {"limit 0 rotates always", 10, 1, 0, true},
    };
    // Sizes are in bytes: with limit 1 a file of 1048576 bytes rotates and one of 1048575 does
    // not. Limit 0 rotates on any write in a new minute and -1 turns the size test off; in the
    // same minute no new file appears, since the name would be the same.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TraceRegistry::DeleteInstance();
        fs::remove_all(program.Path("Log"));
        SetRealNow();
        TraceOpen(1, 1000, "App", "", false);
        TraceOpen(1, 10001, "Raw", "", false);
        TraceRegistry::GetInstance()->SetSizeLimit(c.sizeLimit);
        TraceInfo("A::B", 1, "first");
        TraceBinary(1, "r", 1);
        const std::string first = FileNameAt("App", ".log"), firstRaw = FileNameAt("Raw", ".bin");
        // Resizing the files on disk sets the size the next write sees.
        fs::resize_file(program.Path("Log/" + first), static_cast<uintmax_t>(c.size));
        fs::resize_file(program.Path("Log/" + firstRaw), static_cast<uintmax_t>(c.size));

        // Moving the clock forward by whole minutes changes the name a rotation picks.
        g_now.tv_sec += 60 * c.minutesLater;
        TraceInfo("A::B", 2, "second");
        TraceBinary(1, "s", 1);
        const std::string second = FileNameAt("App", ".log"), secondRaw = FileNameAt("Raw", ".bin");
        const std::string target = c.newFile ? second : first;
        const std::string targetRaw = c.newFile ? secondRaw : firstRaw;
        const std::string text = Log(target);
        EXPECT_NE(text.find("A::B(2) :  second\r\n"), std::string::npos);
        EXPECT_EQ(Log(targetRaw).back(), 's');
        if (c.newFile) {
            // After rotation the earlier file keeps the size it was given, and the new file holds
            // only the second line.
            EXPECT_EQ(fs::file_size(program.Path("Log/" + first)), static_cast<uintmax_t>(c.size));
            EXPECT_EQ(text.find("first"), std::string::npos);
        }
        // A rotated raw channel keeps ".bin".
        for (const std::string& name : LogFiles())
            EXPECT_TRUE(name.rfind("Raw_", 0) != 0 || name.substr(name.size() - 4) == ".bin") << name;
    }
}

TEST_F(TraceTest, AgeLimitRotatesOldFiles) {
    struct Case {
        int ageLimit;
        int hoursLater;
        bool newFile;
    } cases[] = {{1, 2, true}, {3, 2, false}, {1, 0, false}};
    // The age limit counts hours: with limit 1, a file started 2 hours earlier rotates, while
    // limit 3, or no time passing, keeps writing to the first file.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ageLimit << "h limit, " << c.hoursLater << "h later");
        TraceRegistry::DeleteInstance();
        fs::remove_all(program.Path("Log"));
        SetRealNow();
        TraceOpen(1, 1000, "App", "", false);
        TraceRegistry::GetInstance()->SetAgeLimit(c.ageLimit);
        TraceInfo("A::B", 1, "first");
        const std::string first = FileNameAt("App", ".log");
        g_now.tv_sec += 3600 * c.hoursLater;
        TraceInfo("A::B", 2, "second");
        const std::vector<std::string> files = LogFiles();
        EXPECT_EQ(files.size(), c.newFile ? 2u : 1u);
        const std::string text = Log(first);
        EXPECT_EQ(text.find("second") != std::string::npos, !c.newFile);
        if (c.newFile) {
            EXPECT_NE(Log(FileNameAt("App", ".log")).find("second"), std::string::npos);
        }
    }
}

TEST_F(TraceTest, NoOpWritesNothing) {
    TraceOpen(2, 1000, "App", "", false);
    // TraceNoOp writes nothing and creates no folder, even at level 2.
    TraceNoOp("A::B");
    EXPECT_FALSE(program.Exists("Log"));
}

// Many writers while modules come and go, including the last one: no crash, no lost
// or mixed lines in the modules that stay registered.
TEST_F(TraceTest, ConcurrentWritersAndRegistrations) {
    // Six writers each write 400 lines to App and Port while the churn thread keeps registering
    // and closing id 3000 and ids 4000 to 4002; writes to 3000 may land or be dropped.
    TraceOpen(1, 1000, "App", "", false);
    TraceOpen(1, 2000, "Port", "", false);
    constexpr int kWriters = 6, kLines = 400;
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        int round = 0;
        while (!stop) {
            TraceOpen(2, 3000, "Churn", "", false);
            TraceModuleDebug(3000, "C::D", round, "churn %d", round);
            TraceClose(3000);
            // Close and reopen a module that is the only one of its kind.
            TraceOpen(1, 4000 + round % 3, "Extra", "", false);
            TraceClose(4000 + round % 3);
            ++round;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([w] {
            for (int i = 0; i < kLines; ++i) {
                TraceInfo("W::Write", w, "writer %d line %d", w, i);
                TraceModuleError(2000, "W::Port", w, "writer %d line %d", w, i);
                TraceModuleInfo(3000, "W::Churn", w, "maybe");
            }
        });
    }
    for (auto& t : writers) t.join();
    stop = true;
    churn.join();

    // getline strips the LF, so each line must still end in CR, hold a writer tag, and be
    // distinct; a count and set size of 2400 each show no lost, duplicated or merged lines.
    for (const std::string& name : {std::string("App_0307_0905.log"), std::string("Port_0307_0905.log")}) {
        SCOPED_TRACE(name);
        std::istringstream in(Log(name));
        std::set<std::string> seen;
        std::string line;
        int count = 0;
        while (std::getline(in, line)) {
            ASSERT_FALSE(line.empty());
            ASSERT_EQ(line.back(), '\r');
            const size_t at = line.find("writer ");
            ASSERT_NE(at, std::string::npos) << line;
            seen.insert(line.substr(at));
            ++count;
        }
        EXPECT_EQ(count, kWriters * kLines);
        EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kLines));
    }
}

// Closing every module while other threads write never crashes; lines written while
// a module is registered are whole.
TEST_F(TraceTest, ClosingTheLastModuleWhileWriting) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            int i = 0;
            while (!stop) {
                TraceInfo("W::Write", w, "line %d", i++);
                // Writers also change the size limit while the main thread keeps registering and
                // closing the only module.
                TraceRegistry::GetInstance()->SetSizeLimit(3);
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        TraceOpen(1, 1000, "App", "", false);
        TraceClose(1000);
    }
    stop = true;
    for (auto& t : writers) t.join();
    // Whatever files exist, each line must be whole: it ends in CR and starts with the fixed
    // timestamp and function.
    for (const std::string& name : LogFiles()) {
        std::istringstream in(Log(name));
        std::string line;
        while (std::getline(in, line)) {
            ASSERT_EQ(line.back(), '\r');
            ASSERT_EQ(line.rfind("(09:05:01.250) W::Write(", 0), 0u) << line;
        }
    }
}

}  // namespace
