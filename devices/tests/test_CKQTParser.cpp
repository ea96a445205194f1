// The base parser's delivery rules and status splitter, driven through the printer
// parser (the base is abstract) with one device in use.

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "devices/parsers/CPrinterParser.h"
#include "platform/Sync.h"

namespace {

using Bytes = std::vector<BYTE>;
using Status = std::array<BYTE, 4>;

// Time that FakeClock hands the parser; tests move it forward by hand so the quiet time for held
// bytes passes without sleeping, and SetUp puts it back to 1000 for each test.
unsigned long long g_now = 1000;
unsigned long long FakeClock() { return g_now; }

// Collects everything the parser delivers for device 0; order records how status and data
// callbacks interleave, which StatusFirstThenDataInOneCall checks.
struct Sink {
    Bytes data;
    int dataCalls = 0;
    std::vector<Status> statuses;
    std::vector<bool> power;
    std::vector<std::string> order;  // "data" / "status" in call order
};

// Data receiver: appends each chunk and counts calls, so a test can tell one call carrying several
// bytes from several smaller calls.
int OnData(const unsigned char* data, int length, void* context) {
    auto* sink = static_cast<Sink*>(context);
    sink->data.insert(sink->data.end(), data, data + length);
    ++sink->dataCalls;
    sink->order.push_back("data");
    return 0;
}

// Status receiver: copies exactly four bytes, the length of every status the tests expect.
void OnStatus(const unsigned char* status, void* context) {
    auto* sink = static_cast<Sink*>(context);
    sink->statuses.push_back({status[0], status[1], status[2], status[3]});
    sink->order.push_back("status");
}

int OnPower(bool online, void* context) {
    static_cast<Sink*>(context)->power.push_back(online);
    return 0;
}

// Copies the bytes a queue holds at this moment, read through GetData and GetLength.
Bytes QueueBytes(CKQTQueue* q) { return Bytes(q->GetData(), q->GetData() + q->GetLength()); }

class ParserFixture : public ::testing::Test {
protected:
    // Device 0 is turned on with both receivers and ASB on, so by default status bytes reach
    // OnStatus and the rest reach OnData; tests that want the queues clear the receivers
    // afterwards.
    void SetUp() override {
        g_now = 1000;
        parser.SetClock(&FakeClock);
        parser.SetUseDevice(0, true);
        parser.SetDataReceiver(0, &OnData, &sink);
        parser.SetASB(true, 0, &OnStatus, &sink);
    }
    // One Parse call for the half-open range [from, to); from == to makes a zero-length call,
    // which SplitAtEveryPosition makes at cut 0 and at the last cut.
    void Feed(const Bytes& b, size_t from, size_t to) {
        parser.Parse(b.data() + from, static_cast<int>(to - from));
    }
    CPrinterParser parser;
    Sink sink;
};

// A stream and what must come out of it: the statuses in order and the data bytes joined together,
// whatever the chunking.
struct SplitCase {
    const char* name;
    Bytes stream;
    std::vector<Status> statuses;
    Bytes data;
};

// Whatever the chunking, the same statuses and the same data bytes come out.
const SplitCase kSplitCases[] = {
    {"status between data", {0xAA, 0x10, 0x00, 0x00, 0x00, 0xBB}, {{0x10, 0x00, 0x00, 0x00}}, {0xAA, 0xBB}},
    {"status alone", {0x10, 0x00, 0x00, 0x00}, {{0x10, 0x00, 0x00, 0x00}}, {}},
    {"form B status", {0x35, 0x40, 0x40, 0x00}, {{0x35, 0x40, 0x40, 0x00}}, {}},
    {"two statuses", {0x14, 0x01, 0x03, 0x0F, 0x5C, 0x60, 0x80, 0x6F}, {{0x14, 0x01, 0x03, 0x0F}, {0x5C, 0x60, 0x80, 0x6F}}, {}},
    {"form B cuts form A", {0x10, 0x00, 0x35, 0x40, 0x40, 0x00}, {}, {0x10, 0x00, 0x35, 0x40, 0x40, 0x00}},
    {"rejected byte looked at again", {0x10, 0x00, 0x99}, {}, {0x10, 0x00, 0x99}},
    {"restart on a first byte", {0x10, 0x10, 0x00, 0x00, 0x00}, {{0x10, 0x00, 0x00, 0x00}}, {0x10}},
    {"plain reply", {'O', 'K', '\r', '\n'}, {}, {'O', 'K', '\r', '\n'}},
    {"reply ending like a status", {'1', '2', '3', '4', '5'}, {}, {'1', '2', '3', '4', '5'}},
    {"held at the end", {0xAA, 0x10, 0x00}, {}, {0xAA, 0x10, 0x00}},
};

class SplitTable : public ParserFixture, public ::testing::WithParamInterface<SplitCase> {
protected:
    // Held count and receive queue must both be 0 afterwards: the registered receiver takes every
    // data byte, so nothing may stay in the parser once the quiet time has passed.
    void Check(const char* how) {
        // Bytes that could still begin a status wait for a quiet time, then come out.
        g_now += CKQTParser::kHeldQuietMs;
        parser.OnIdle();
        EXPECT_EQ(sink.statuses, GetParam().statuses) << how;
        EXPECT_EQ(sink.data, GetParam().data) << how;
        EXPECT_EQ(parser.GetHeldCount(0), 0) << how;
        EXPECT_EQ(parser.GetReceiveQueue(0)->GetLength(), 0) << how;
    }
};

TEST_P(SplitTable, WholeChunk) {
    const Bytes& s = GetParam().stream;
    Feed(s, 0, s.size());
    Check("whole");
}

// Cuts run from 0 through size inclusive, so a 6-byte stream is fed seven ways, including an empty
// first and an empty last chunk; the parser is not rebuilt between cuts, so each run also checks
// that the previous one left nothing behind.
TEST_P(SplitTable, SplitAtEveryPosition) {
    const Bytes& s = GetParam().stream;
    for (size_t cut = 0; cut <= s.size(); ++cut) {
        // The sink is reset in place and the receivers registered again, so each cut's output is
        // compared on its own.
        sink = Sink();
        parser.SetDataReceiver(0, &OnData, &sink);
        parser.SetASB(true, 0, &OnStatus, &sink);
        Feed(s, 0, cut);
        Feed(s, cut, s.size());
        Check(("cut at " + std::to_string(cut)).c_str());
    }
}

TEST_P(SplitTable, OneByteAtATime) {
    const Bytes& s = GetParam().stream;
    for (size_t i = 0; i < s.size(); ++i) Feed(s, i, i + 1);
    Check("bytewise");
}

// Test names may hold only letters, digits and underscores, so "status between data" becomes
// status_between_data.
INSTANTIATE_TEST_SUITE_P(Streams, SplitTable, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (char& c : n)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// In one call the status callback comes before the data callback, and 0xAA and 0xBB, though split
// by the status, arrive in a single data call.
TEST_F(ParserFixture, StatusFirstThenDataInOneCall) {
    Bytes s = {0xAA, 0x10, 0x00, 0x00, 0x00, 0xBB};
    Feed(s, 0, s.size());
    EXPECT_EQ(sink.order, (std::vector<std::string>{"status", "data"}));
    EXPECT_EQ(sink.dataCalls, 1);
}

// The first two bytes of a possible status are held (count 2) rather than passed as data; the next
// two complete it, giving one status and no data call at all.
TEST_F(ParserFixture, StatusSplitOverTwoChunksGivesNoData) {
    Bytes s = {0x10, 0x00, 0x00, 0x00};
    Feed(s, 0, 2);
    EXPECT_TRUE(sink.statuses.empty());
    EXPECT_EQ(parser.GetHeldCount(0), 2);
    Feed(s, 2, 4);
    EXPECT_EQ(sink.statuses.size(), 1u);
    EXPECT_EQ(sink.dataCalls, 0);
}

// Whole block in one call: the four status-shaped bytes inside it are not split out, and all 11
// bytes go as one data call. Cut after the first two bytes, the rest is scanned as its own chunk,
// those four bytes become a status and seven data bytes remain.
TEST_F(ParserFixture, ReplyBlockIsExemptOnlyInOneChunk) {
    Bytes block = {0x37, 0x21, 0x10, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x44, 0x00};
    Feed(block, 0, block.size());
    EXPECT_TRUE(sink.statuses.empty());
    EXPECT_EQ(sink.data, block);
    EXPECT_EQ(sink.dataCalls, 1);

    sink = Sink();
    parser.SetDataReceiver(0, &OnData, &sink);
    parser.SetASB(true, 0, &OnStatus, &sink);
    Feed(block, 0, 2);
    Feed(block, 2, block.size());
    EXPECT_EQ(sink.statuses, (std::vector<Status>{{0x10, 0x00, 0x00, 0x00}}));
    EXPECT_EQ(sink.data, (Bytes{0x37, 0x21, 0x41, 0x42, 0x43, 0x44, 0x00}));
}

// 'A' passes at once while 0x10 is held; one millisecond short of kHeldQuietMs it is still held,
// and at exactly kHeldQuietMs it comes out as data.
TEST_F(ParserFixture, HeldBytesWaitForTheQuietTime) {
    Bytes s = {'A', 0x10};
    Feed(s, 0, 2);
    EXPECT_EQ(sink.data, Bytes{'A'});
    g_now += CKQTParser::kHeldQuietMs - 1;
    parser.OnIdle();
    EXPECT_EQ(parser.GetHeldCount(0), 1);
    g_now += 1;
    parser.OnIdle();
    EXPECT_EQ(sink.data, (Bytes{'A', 0x10}));
    EXPECT_EQ(parser.GetHeldCount(0), 0);
}

// With ASB on but no status receiver, status bytes go to the status queue rather than being
// dropped or passed as data; 2000 more statuses (8000 bytes) must leave its length at most
// kMaxStatusQueue.
TEST_F(ParserFixture, StatusWithoutReceiverIsKeptButBounded) {
    parser.SetASB(true, 0, nullptr, nullptr);
    Bytes s = {0x10, 0x00, 0x00, 0x00};
    Feed(s, 0, s.size());
    EXPECT_TRUE(sink.statuses.empty());
    EXPECT_EQ(QueueBytes(parser.GetStatusQueue(0)), s);
    for (int i = 0; i < 2000; ++i) Feed(s, 0, s.size());
    EXPECT_LE(parser.GetStatusQueue(0)->GetLength(), CKQTParser::kMaxStatusQueue);
    EXPECT_TRUE(sink.data.empty());
}

// With ASB off the same four bytes are plain data, even though a status receiver is registered.
TEST_F(ParserFixture, DisablingAsbPassesStatusBytesAsData) {
    parser.SetASB(false, 0, &OnStatus, &sink);
    Bytes s = {0x10, 0x00, 0x00, 0x00};
    Feed(s, 0, s.size());
    EXPECT_TRUE(sink.statuses.empty());
    EXPECT_EQ(sink.data, s);
}

// No receivers at all: bytes gather in the receive queue in arrival order across calls.
TEST_F(ParserFixture, DataWithoutReceiverGoesToTheQueue) {
    parser.SetDataReceiver(0, nullptr, nullptr);
    parser.SetASB(false, 0, nullptr, nullptr);
    Bytes s = {1, 2, 3};
    Feed(s, 0, 3);
    Feed(s, 0, 3);
    EXPECT_EQ(QueueBytes(parser.GetReceiveQueue(0)), (Bytes{1, 2, 3, 1, 2, 3}));
}

// A reader drains the receive queue under the mutex while Parse appends; the bytes taken plus
// those left must equal all bytes sent, in order. Each triple carries i, so a lost or repeated
// append shows.
TEST_F(ParserFixture, AppendsTakeTheQueueMutex) {
    HANDLE mutex = CreateMutexA();
    parser.SetQueueMutex(mutex);
    parser.SetDataReceiver(0, nullptr, nullptr);
    parser.SetASB(false, 0, nullptr, nullptr);
    std::atomic<bool> stop{false};
    // A reader that takes bytes under the mutex, as the port's read does.
    Bytes taken;
    std::thread reader([&] {
        while (!stop) {
            // Stops reading if the mutex cannot be taken.
            if (WaitForSingleObject(mutex, INFINITE) != WAIT_OBJECT_0) break;
            CKQTQueue* q = parser.GetReceiveQueue(0);
            BYTE buf[64];
            int n = q->Read(buf, 64, sizeof buf);
            taken.insert(taken.end(), buf, buf + n);
            ReleaseMutex(mutex);
        }
    });
    Bytes expected;
    for (int i = 0; i < 2000; ++i) {
        BYTE b[3] = {BYTE(i), BYTE(i >> 8), 0x77};
        parser.Parse(b, 3);
        expected.insert(expected.end(), b, b + 3);
    }
    // After the reader stops, whatever is still queued is collected under the mutex as well.
    stop = true;
    reader.join();
    WaitForSingleObject(mutex, INFINITE);
    CKQTQueue* q = parser.GetReceiveQueue(0);
    taken.insert(taken.end(), q->GetData(), q->GetData() + q->GetLength());
    ReleaseMutex(mutex);
    EXPECT_EQ(taken, expected);
    // The mutex is detached from the parser before its handle is closed.
    parser.SetQueueMutex(0);
    CloseHandle(mutex);
}

// Ids 256, 1000 and -1 lie outside the range the tests below use (0 to 255): every setter, enqueue
// and ASB parse leaves the parser unchanged, the device stays unused, and no data or power
// callback runs.
TEST(CKQTParserDevices, BadDeviceIdsChangeNothing) {
    CPrinterParser parser;
    Sink sink;
    for (int id : {256, 1000, -1}) {
        parser.SetDataReceiver(id, &OnData, &sink);
        parser.SetASB(true, id, &OnStatus, &sink);
        parser.SetPowerStatusReceiver(id, &OnPower, &sink);
        parser.SetUseDevice(id, true);
        BYTE b[2] = {1, 2};
        parser.EnqueueData(id, b, 2);
        parser.ParseAsbData(b, 2, id);
        EXPECT_EQ(parser.GetReceiveQueue(id), nullptr);
        EXPECT_FALSE(parser.GetUseDevice(id));
    }
    parser.FirePowerStatusReceiver(true);
    EXPECT_TRUE(sink.power.empty());
    EXPECT_TRUE(sink.data.empty());
}

// Receivers are called in ascending device id, not registration order (registered 3, 255, 0;
// called 0, 3, 255), and clearing device 3 with nullptr drops it from the second fire.
TEST(CKQTParserDevices, PowerStatusGoesToEveryRegisteredDeviceInOrder) {
    CPrinterParser parser;
    std::vector<int> calls;
    struct Ctx { std::vector<int>* calls; int id; std::vector<bool> seen; };
    Ctx c3{&calls, 3, {}}, c0{&calls, 0, {}}, c255{&calls, 255, {}};
    auto cb = [](bool online, void* context) -> int {
        auto* c = static_cast<Ctx*>(context);
        c->calls->push_back(c->id);
        c->seen.push_back(online);
        return 1;
    };
    parser.SetPowerStatusReceiver(3, cb, &c3);
    parser.SetPowerStatusReceiver(255, cb, &c255);
    parser.SetPowerStatusReceiver(0, cb, &c0);
    parser.FirePowerStatusReceiver(false);
    parser.SetPowerStatusReceiver(3, nullptr, nullptr);
    parser.FirePowerStatusReceiver(true);
    EXPECT_EQ(calls, (std::vector<int>{0, 3, 255, 0, 255}));
    EXPECT_EQ(c0.seen, (std::vector<bool>{false, true}));
    EXPECT_EQ(c3.seen, (std::vector<bool>{false}));
}

// Checks all 256 byte values: the form B table accepts only 0x35 at position 0, the form A table
// at position 3 accepts exactly the five listed values, and positions 4 and -1 accept nothing.
TEST(CKQTParserDevices, StatusTablesMatchTheirForms) {
    for (int i = 0; i < 256; ++i) {
        BYTE b = BYTE(i);
        EXPECT_EQ(CKQTParser::IsAsbStatusByteB(b, 0), b == 0x35);
        EXPECT_EQ(CKQTParser::IsAsbStatusByte(b, 3), b == 0x00 || b == 0x0F || b == 0x2F || b == 0x4F || b == 0x6F);
        EXPECT_FALSE(CKQTParser::IsAsbStatusByte(b, 4));
        EXPECT_FALSE(CKQTParser::IsAsbStatusByte(b, -1));
    }
}

// A receiver and its context are replaced together: the read thread never calls one
// registration's receiver with the other's context.
TEST(CKQTParserDevices, ReceiverAndContextStayPaired) {
    // Device 7 is parsed while a second thread keeps swapping receiver and context; ra and rb each
    // count a call whose context is not their own, so any mismatched pair shows as a nonzero wrong
    // count.
    CPrinterParser parser;
    parser.SetUseDevice(7, true);
    struct Tagged { int tag; std::atomic<int> wrong{0}; std::atomic<int> calls{0}; };
    static Tagged a{1}, b{2};
    auto ra = [](const unsigned char*, int, void* ctx) -> int {
        auto* t = static_cast<Tagged*>(ctx);
        if (t->tag != 1) ++t->wrong;
        ++t->calls;
        return 0;
    };
    auto rb = [](const unsigned char*, int, void* ctx) -> int {
        auto* t = static_cast<Tagged*>(ctx);
        if (t->tag != 2) ++t->wrong;
        ++t->calls;
        return 0;
    };
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; i < 20000 && !stop; ++i) {
            // Odd passes register ra with a, even passes rb with b.
            if (i % 2) parser.SetDataReceiver(7, ra, &a);
            else parser.SetDataReceiver(7, rb, &b);
        }
    });
    BYTE byte = 'x';
    for (int i = 0; i < 20000; ++i) parser.Parse(&byte, 1);
    stop = true;
    setter.join();
    EXPECT_EQ(a.wrong + b.wrong, 0);
}

}  // namespace
