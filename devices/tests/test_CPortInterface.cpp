// The base port: chunked writes, buffer-full retries, reads with and without the
// read thread, the probe exclusion and the hub probe, against a scripted device.

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "devices/parsers/CHalvoParser.h"
#include "devices/parsers/CPrinterParser.h"
#include "devices/ports/CPortInterface.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/XThreadRunner.h"

#include <poll.h>

namespace {

// A device whose writes and reads are scripted.
class ScriptedPort : public CPortInterface {
public:
    // Stopping the read thread here, in the derived destructor, keeps it from calling ReadPort
    // after this class's lock and incoming queue are destroyed, which happens before the base
    // destructor runs.
    ~ScriptedPort() override { StopReadThread(); }

    // The order matters: the base open runs first, then the port is marked open and online, then
    // the read thread may start, and only then does CheckConnectionMode run. In auto mode that
    // check writes the hub probe and reads its reply, as PortProbeTest shows.
    bool OpenPort() override
    {
        CPortInterface::OpenPort();
        m_open = true;
        m_powerStatus = POWERSTATUS_ONLINE;
        StartReadThread();
        CheckConnectionMode();
        return true;
    }
    void ClosePort() override
    {
        // The scripted flag is cleared before the base close, so the port reads as closed while
        // the base shuts down.
        m_open = false;
        CPortInterface::ClosePort();
    }

    // Each WritePort takes the next scripted result; an empty script accepts all.
    int WritePort(const unsigned char* data, int length, int) override
    {
        // The lock is held for the whole call, including onWrite and the probe attempt. Callbacks
        // therefore must not call Deliver or ChunkCount, because std::mutex is not recursive.
        std::lock_guard<std::mutex> guard(lock);
        // Every offer is recorded before its result is known. Refused offers show up in chunks as
        // well, so a buffer-full retry appears as the same length repeated.
        chunks.push_back(length);
        // The probe is tried while this write is still inside the port. Each entry of
        // probeDuringWrite says whether a probe could begin at that moment.
        if (probeCheck) probeDuringWrite.push_back(TryProbe());
        // With alwaysFull each unscripted offer returns 0, read by the port as buffer full.
        // Scripted results still come first: in the stay-full test, {4096} accepts the first chunk
        // and later offers get 0.
        int r = alwaysFull ? 0 : length;
        if (!results.empty()) {
            r = results.front();
            results.pop_front();
        }
        // The clamp keeps an over-report from reading past data. With r = 5000 and length = 4096,
        // took is 4096. A negative r is never cast, because both uses check r > 0 first.
        const size_t took = static_cast<size_t>(std::min(r, length));
        if (r > 0) written.append(reinterpret_cast<const char*>(data), took);
        if (r > 0 && onWrite) onWrite(std::string(reinterpret_cast<const char*>(data), took));
        return r;
    }

    // Each call hands out at most one delivered string. Bytes of that string beyond length are
    // dropped here rather than queued again. Every call is counted, so a test can prove the device
    // was never read.
    int ReadPort(unsigned char* buffer, int length) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++readCalls;
        if (incoming.empty()) return 0;
        std::string next = incoming.front();
        incoming.pop_front();
        int n = std::min<int>(length, static_cast<int>(next.size()));
        std::memcpy(buffer, next.data(), static_cast<size_t>(n));
        return n;
    }

    // Each Deliver becomes one separate ReadPort result. Deliver("AB") followed by Deliver("CDE")
    // arrives as two reads of 2 and 3 bytes.
    void Deliver(const std::string& bytes)
    {
        std::lock_guard<std::mutex> guard(lock);
        incoming.push_back(bytes);
    }

    // The probe's view, asked from another thread as the read thread would.
    bool TryProbe()
    {
        // The probe is attempted on a fresh thread, as the read thread would attempt it, so the
        // exclusion is tested across threads. A probe that began is ended at once, so later
        // attempts are not blocked by this check.
        return std::async(std::launch::async, [this] {
                   bool got = TryBeginProbe();
                   if (got) EndProbe();
                   return got;
               }).get();
    }

    bool ThreadRunning() const { return HasThread(); }
    // This takes the lock because PortStopTest polls the count while another thread is inside
    // WritePort.
    int ChunkCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return static_cast<int>(chunks.size());
    }
    // The limit bounds how long Write keeps offering a chunk that the device reports as full. The
    // stay-full test uses 200 ms, the stop tests a minute.
    void SetBufferFullLimit(int ms) { m_bufferFullLimitMs = ms; }

    // This lock guards every scripted field below. The test thread, the read thread and the async
    // probe thread can all reach them.
    std::mutex lock;
    std::deque<int> results;
    std::vector<int> chunks;
    std::string written;
    std::deque<std::string> incoming;
    int readCalls = 0;
    bool probeCheck = false;
    bool alwaysFull = false;
    std::vector<bool> probeDuringWrite;
    std::function<void(const std::string&)> onWrite;
};

// The data cycles through 23 letters, 'A' to 'W', a period that does not divide 4096. A lost or
// doubled chunk therefore shifts the pattern, and the comparison with written fails.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('A' + i % 23);
    return s;
}

class PortInterfaceTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScriptedPort port;

    // Id 100 and printer mode by default, so no hub probe is written at open. Device 0 is enabled
    // after the open, because every read and receive-queue check below uses device 0.
    void Open(bool readThread, int mode = CONNECTMODE_PRINTER)
    {
        port.SetPortId(100);
        port.SetUseReadThread(readThread);
        port.SetConnectMode(mode);
        ASSERT_TRUE(port.OpenPort());
        port.SetUseDevice(0, true);
    }
    // This routes through the base Write, which does the chunking and retrying, not through the
    // scripted WritePort.
    int Write(const std::string& bytes)
    {
        return port.Write(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    }
};

struct ChunkCase {
    int length;
    std::vector<int> chunks;
};

class PortChunkTest : public PortInterfaceTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(PortChunkTest, WritesInChunksOfAtMost4096)
{
    Open(false);
    const std::string data = Pattern(static_cast<size_t>(GetParam().length));
    EXPECT_EQ(Write(data), GetParam().length);
    EXPECT_EQ(port.chunks, GetParam().chunks);
    EXPECT_EQ(port.written, data);
}

// 10000 splits as 4096 + 4096 + 1808. Exactly 4096 is a single chunk, and 4097 leaves a one-byte
// tail.
INSTANTIATE_TEST_SUITE_P(Lengths, PortChunkTest,
                         ::testing::Values(ChunkCase{1, {1}}, ChunkCase{4096, {4096}}, ChunkCase{4097, {4096, 1}},
                                           ChunkCase{10000, {4096, 4096, 1808}}));

struct RefusalCase {
    const char* name;
    std::deque<int> results;
    int length;
    int expected;
    std::vector<int> chunks;
};

// Each case scripts the device's answers in order. expected is what Write returns, and chunks
// lists every offer, including repeated ones.
class PortRefusalTest : public PortInterfaceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(PortRefusalTest, ReturnsWhatTheDeviceAccepted)
{
    Open(false);
    port.results = GetParam().results;
    EXPECT_EQ(Write(Pattern(static_cast<size_t>(GetParam().length))), GetParam().expected);
    EXPECT_EQ(port.chunks, GetParam().chunks);
}

INSTANTIATE_TEST_SUITE_P(
    Results, PortRefusalTest,
    ::testing::Values(
        // Buffer full twice: the same chunk is offered again, nothing is lost or doubled.
        RefusalCase{"BufferFullThenAccepted", {0, 0, 4096}, 4096, 4096, {4096, 4096, 4096}},
        RefusalCase{"BufferFullInSecondChunk", {4096, 0, 1000}, 5096, 5096, {4096, 1000, 1000}},
        // A short write ends the command with the count that went out.
        RefusalCase{"ShortWrite", {100}, 4096, 100, {4096}},
        RefusalCase{"RefusedSecondChunk", {4096, -1}, 10000, 4096, {4096, 4096}},
        RefusalCase{"OtherNegative", {-7}, 10, 0, {10}},
        // More than offered is a broken device layer, never a buffer overrun.
        RefusalCase{"MoreThanOffered", {5000}, 4096, 0, {4096}}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The first chunk of 8192 is accepted, and every later offer gets 0. After about 200 ms of retries
// the write returns the 4096 bytes that went out. That takes at least the first offer plus two
// offers of the second chunk.
TEST_F(PortInterfaceTest, ADeviceThatStaysFullEndsTheWrite)
{
    Open(false);
    port.SetBufferFullLimit(200);
    port.results = {4096};
    port.alwaysFull = true;
    EXPECT_EQ(Write(Pattern(8192)), 4096);
    EXPECT_GE(port.chunks.size(), 3u);
}

// The first call fails because the port is not open. The two after the open fail on null data and
// on zero length, and an empty chunks list shows the device was never offered anything.
TEST_F(PortInterfaceTest, InvalidWritesTouchNoDevice)
{
    EXPECT_EQ(Write("abc"), 0);  // not open
    Open(false);
    EXPECT_EQ(port.Write(nullptr, 3), 0);
    EXPECT_EQ(port.Write(reinterpret_cast<const unsigned char*>("x"), 0), 0);
    EXPECT_TRUE(port.chunks.empty());
}

// 9000 bytes makes three offers (4096, 4096, 808), and a probe is attempted inside each of them.
// Afterwards the write lock alone must block a probe, and releasing it must allow one again.
TEST_F(PortInterfaceTest, ProbeCannotRunDuringACommandOrUnderTheWriteLock)
{
    Open(false);
    port.probeCheck = true;
    EXPECT_EQ(Write(Pattern(9000)), 9000);
    ASSERT_EQ(port.probeDuringWrite.size(), 3u);
    for (bool probed : port.probeDuringWrite) EXPECT_FALSE(probed);
    port.probeCheck = false;

    EXPECT_TRUE(port.TryProbe());
    port.WriteLock(true);
    EXPECT_FALSE(port.TryProbe());
    port.WriteLock(false);
    EXPECT_TRUE(port.TryProbe());
}

// The lock is only asked for on a port that was never opened, and it must not stick.
TEST_F(PortInterfaceTest, WriteLockOnAClosedPortChangesNothing)
{
    port.WriteLock(true);
    EXPECT_FALSE(port.GetWriteLock());
}

// The port reads the device on this thread because no read thread runs. Of the 6 bytes, 4 go to
// the caller and 2 stay in device 0's receive queue.
TEST_F(PortInterfaceTest, ReadWithoutThreadReadsTheDeviceOnTheCallersThread)
{
    Open(false);
    port.Deliver("ABCDEF");
    char buffer[8] = {0};
    EXPECT_EQ(port.Read(buffer, 4, 500, 0), 4);
    EXPECT_EQ(std::string(buffer, 4), "ABCD");
    // What the device sent beyond the request stays for the next read.
    EXPECT_EQ(port.GetReceiveQueueLength(0), 2);
    CKQTQueue rest;
    // The queue overload of Read is served from the 2 bytes left over from the previous read.
    EXPECT_EQ(port.Read(&rest, 2, 200, 0), 2);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.GetData()), 2), "EF");
}

// Without a read thread, a zero time-out returns 0 at once, even though data waits at the device.
// readCalls staying 0 proves ReadPort was never called.
TEST_F(PortInterfaceTest, ReadWithoutThreadAndNoTimeOutTouchesNoDevice)
{
    Open(false);
    port.Deliver("AB");
    CKQTQueue out;
    EXPECT_EQ(port.Read(&out, 2, 0, 0), 0);
    EXPECT_EQ(port.readCalls, 0);
}

// Here the read thread moves the 4 delivered bytes into the receive queue. The read asks for 6, so
// it waits the full 500 ms and then returns the 4 it has.
TEST_F(PortInterfaceTest, ReadFromTheReceiveQueueFilledByTheReadThread)
{
    Open(true);
    port.Deliver("\x10\x20\x30\x40");
    CKQTQueue out;
    // Only four of six bytes come: the read returns them when the time-out ends.
    EXPECT_EQ(port.Read(&out, 6, 500, 0), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), 4), "\x10\x20\x30\x40");
}

// Each of these reads must return 0: a closed port, zero length, and device indices 256 and -1. A
// receive-queue length asked for unknown device 999 is 0.
TEST_F(PortInterfaceTest, ReadsNeedAnOpenPortAndAValidDevice)
{
    CKQTQueue out;
    EXPECT_EQ(port.Read(&out, 1, 50, 0), 0);  // closed
    Open(true);
    EXPECT_EQ(port.Read(&out, 0, 50, 0), 0);
    EXPECT_EQ(port.Read(&out, 1, 50, 256), 0);
    EXPECT_EQ(port.Read(&out, 1, 50, -1), 0);
    EXPECT_EQ(port.GetReceiveQueueLength(999), 0);
}

// One byte of "xyz" is read, so two stay queued until ClearReceiveQueue empties device 0's queue.
TEST_F(PortInterfaceTest, ClearEmptiesTheDeviceQueue)
{
    Open(false);
    port.Deliver("xyz");
    char one = 0;
    port.Read(&one, 1, 200, 0);
    EXPECT_EQ(port.GetReceiveQueueLength(0), 2);
    port.ClearReceiveQueue(0);
    EXPECT_EQ(port.GetReceiveQueueLength(0), 0);
}

// The counter is atomic because CountingReceiver runs on the read thread while the test thread
// polls it.
std::atomic<int> g_received{0};
int CountingReceiver(const unsigned char*, int length, void*)
{
    g_received += length;
    return 0;
}

TEST_F(PortInterfaceTest, ReceiversRunOnTheReadThreadAndCloseStopsIt)
{
    g_received = 0;
    Open(true);
    ASSERT_TRUE(port.ThreadRunning());
    port.GetParser()->SetDataReceiver(0, &CountingReceiver, nullptr);
    port.Deliver("12345");
    // The wait is bounded by 200 × 10 ms = 2 s and ends early once all 5 bytes have been counted.
    for (int i = 0; i < 200 && g_received < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(g_received.load(), 5);
    port.ClosePort();
    EXPECT_FALSE(port.ThreadRunning());
    // Closing also releases the port's parser, so GetParser returns null afterwards.
    EXPECT_EQ(port.GetParser(), nullptr);
}

TEST_F(PortInterfaceTest, ReadThreadStopsEvenWhenTheSettingChangedWhileOpen)
{
    Open(true);
    // The setting is switched off while the thread already runs. The close must still stop that
    // thread.
    port.SetUseReadThread(false);  // another device's settings on the shared port
    port.ClosePort();
    EXPECT_FALSE(port.ThreadRunning());
}

// The wake-up descriptor: quiet while the port is open, readable once the read thread
// is asked to stop or the port closes, quiet again after the next open.
TEST_F(PortInterfaceTest, WakeDescriptorSignalsStopAndCloseOnly)
{
    // poll with a zero time-out only samples the descriptor and never blocks the test.
    auto readable = [this] {
        pollfd p{port.GetWakeFd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    };
    ASSERT_GE(port.GetWakeFd(), 0);
    // Both with and without a read thread, the descriptor is quiet while the port is open and
    // readable after the close.
    for (bool readThread : {true, false}) {
        SCOPED_TRACE(readThread ? "with read thread" : "without read thread");
        Open(readThread);
        EXPECT_FALSE(readable());
        port.ClosePort();
        EXPECT_TRUE(readable());
    }
    Open(true);
    EXPECT_FALSE(readable());
    // StopReadThread alone, without a close, must already make the descriptor readable.
    port.StopReadThread();
    EXPECT_TRUE(readable());
    port.ClosePort();
}

TEST_F(PortInterfaceTest, ParserKeptByAUserOutlivesTheClose)
{
    Open(true);
    // The shared_ptr held here keeps the parser alive after ClosePort has dropped the port's own
    // reference.
    std::shared_ptr<CKQTParser> held = port.GetParser();
    port.ClosePort();
    ASSERT_NE(held, nullptr);
    held->SetDataReceiver(1, &CountingReceiver, nullptr);  // still a live object
}

struct ProbeCase {
    const char* name;
    int mode;
    std::string reply;
    int expectedMode;
    bool hubParser;
    bool probeSent;
};

class PortProbeTest : public PortInterfaceTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(PortProbeTest, HubProbeOnlyInDetectMode)
{
    const ProbeCase& c = GetParam();
    // The reply is pushed into incoming directly. WritePort calls onWrite while holding the lock,
    // and Deliver would try to take that lock a second time. Only the probe bytes trigger a reply.
    port.onWrite = [&](const std::string& bytes) {
        if (bytes == "\x1d\x49\x04" && !c.reply.empty()) port.incoming.push_back(c.reply);
    };
    port.SetPortId(100);
    port.SetConnectMode(c.mode);
    ASSERT_TRUE(port.OpenPort());
    EXPECT_EQ(port.GetConnectMode(), c.expectedMode);
    EXPECT_EQ(dynamic_cast<CHalvoParser*>(port.GetParser().get()) != nullptr, c.hubParser);
    // The written bytes must equal the 3-byte probe exactly, so an open in auto mode writes
    // nothing else.
    EXPECT_EQ(port.written == "\x1d\x49\x04", c.probeSent);
    // The probe's reply is not left for the printing code.
    EXPECT_EQ(port.GetReceiveQueueLength(0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PortProbeTest,
    ::testing::Values(ProbeCase{"PrinterModeSendsNothing", CONNECTMODE_PRINTER, "", 0, false, false},
                      ProbeCase{"HubModeSendsNothing", CONNECTMODE_HALVO, "", 1, true, false},
                      ProbeCase{"HubAnswers", CONNECTMODE_AUTO, std::string("_\x01\x02\x03\x10\x05", 6), 1, true,
                                true},
                      ProbeCase{"PrinterAnswers", CONNECTMODE_AUTO, std::string("_\x01\x02\x03\x00\x05", 6), 2, false,
                                true},
                      ProbeCase{"NoAnswer", CONNECTMODE_AUTO, "", 2, false, true}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// ---- waits that end on their event ----

using namespace std::chrono_literals;
// A stop or an arrival ends these waits at once; the waits themselves are given a
// minute, so a wait that missed its event fails the guard instead of passing late.
constexpr auto kStopGuard = 20s;
// A minute is far longer than the 20 s guard, so a wait that ends only on its time-out fails the
// guard.
constexpr int kLongWaitMs = 60000;

// This is the same non-blocking check as the lambda in WakeDescriptorSignalsStopAndCloseOnly.
bool Readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

TEST_F(PortInterfaceTest, WakeDescriptorIsReadableExactlyWhileThePortIsClosed)
{
    const int fd = port.GetWakeFd();
    ASSERT_GE(fd, 0);
    // A port that has never been opened already signals.
    EXPECT_TRUE(Readable(fd));  // not opened yet
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        Open(true);
        EXPECT_FALSE(Readable(fd));
        EXPECT_FALSE(port.IsWakeSignalled());
        port.ClosePort();
        EXPECT_TRUE(Readable(fd));
        EXPECT_TRUE(port.IsWakeSignalled());
    }
}

TEST_F(PortInterfaceTest, ReadReturnsAsSoonAsTheRequestedBytesArrive)
{
    Open(true);
    CKQTQueue out;
    int got = -1;
    // The read asks for 4 bytes with a minute's time-out. It must return as soon as "AB" and "CDE"
    // together supply 4, well within the 20 s guard.
    XThreadRunner reader([&] { got = port.Read(&out, 4, kLongWaitMs, 0); });
    ASSERT_TRUE(reader.Start());
    port.Deliver("AB");
    port.Deliver("CDE");
    ASSERT_TRUE(reader.WaitDone(kStopGuard));
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.GetData()), 4), "ABCD");
    // The fifth byte, "E", waits in device 0's receive queue. WaitReceived reports 1 byte
    // available without waiting for its time-out.
    EXPECT_TRUE(port.WaitReceived(0, 1, kLongWaitMs) == 1);  // "E" stays for the next read
}

// How a wait is ended in the stop cases below.
enum class Stop { ClosePort, QuitWaitingThread };

struct StopCase {
    const char* name;
    bool readThread;
    // Set for a write to a device that stays full; otherwise the case is a read that nothing
    // answers.
    bool write;  // a write to a device that stays full, else a read nothing answers
    Stop stop;
};

class PortStopTest : public PortInterfaceTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(PortStopTest, AStopEndsTheWaitAtOnce)
{
    const StopCase& c = GetParam();
    Open(c.readThread);
    // The full device and the one-minute limit only matter for the write cases. The read cases get
    // no delivered data, so their reads would otherwise wait the whole minute.
    port.SetBufferFullLimit(kLongWaitMs);
    port.alwaysFull = true;
    const std::string data = Pattern(100);
    int result = -1;
    XThreadRunner waiter([&] {
        if (c.write) {
            result = Write(data);
        } else {
            CKQTQueue out;
            result = port.Read(&out, 1, kLongWaitMs, 0);
        }
    });
    ASSERT_TRUE(waiter.Start());
    if (c.write) {
        // The device has refused the chunk at least once: the write is in its retry.
        const auto until = std::chrono::steady_clock::now() + kStopGuard;
        while (port.ChunkCount() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        // Two offers mean the first offer was refused and a retry has begun. Stopping before that
        // point would not exercise the retry wait.
        ASSERT_GE(port.ChunkCount(), 2);
    }
    if (c.stop == Stop::ClosePort)
        port.ClosePort();
    else
        waiter.Quit();
    ASSERT_TRUE(waiter.WaitDone(kStopGuard));
    // Nothing was accepted or received, so each stopped wait returns 0.
    EXPECT_EQ(result, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Waits, PortStopTest,
    ::testing::Values(StopCase{"ReadFromQueueEndsOnClose", true, false, Stop::ClosePort},
                      StopCase{"ReadFromQueueEndsOnQuit", true, false, Stop::QuitWaitingThread},
                      StopCase{"ReadOfTheDeviceEndsOnClose", false, false, Stop::ClosePort},
                      StopCase{"ReadOfTheDeviceEndsOnQuit", false, false, Stop::QuitWaitingThread},
                      StopCase{"BufferFullRetryEndsOnClose", false, true, Stop::ClosePort},
                      StopCase{"BufferFullRetryEndsOnQuit", false, true, Stop::QuitWaitingThread}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

}  // namespace
