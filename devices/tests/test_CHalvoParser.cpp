// The hub parser: HVK packets reassembled across chunks, routed by device id, control
// packets turned into alarms or device data, and corrupt input survived.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "devices/parsers/CHalvoParser.h"

namespace {

using Bytes = std::vector<BYTE>;

// Reset sets the clock back to 1000; tests move it forward to cross the parser's quiet-time
// limits.
unsigned long long g_now = 1000;
unsigned long long FakeClock() { return g_now; }

// Layout: "KQT", a device byte, a big-endian 16-bit payload length, then the payload; a 3-byte
// payload gives the length bytes 0 and 3.
Bytes Packet(int device, const Bytes& payload) {
    Bytes p = {'K', 'Q', 'T', BYTE(device), BYTE(payload.size() >> 8), BYTE(payload.size())};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes Text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

using Alarm = std::tuple<int, int, int, int>;  // device, kind, code, value

struct Hub {
    std::map<int, Bytes> data;        // by device id, from receivers
    std::vector<Alarm> alarms;
    std::vector<Bytes> pnp;
    std::vector<std::array<BYTE, 4>> statuses;
};

struct DeviceCtx {
    Hub* hub;
    int id;
};

// Appends to the device's entry, so data split over several deliveries comes out joined.
int OnData(const unsigned char* d, int n, void* c) {
    auto* ctx = static_cast<DeviceCtx*>(c);
    Bytes& b = ctx->hub->data[ctx->id];
    b.insert(b.end(), d, d + n);
    return 0;
}
void OnAlarm(int kind, int code, int value, void* c) {
    auto* ctx = static_cast<DeviceCtx*>(c);
    ctx->hub->alarms.emplace_back(ctx->id, kind, code, value);
}
int OnPnp(const unsigned char* d, int n, void* c) {
    static_cast<Hub*>(c)->pnp.emplace_back(d, d + n);
    return 0;
}
void OnStatus(const unsigned char* s, void* c) {
    static_cast<DeviceCtx*>(c)->hub->statuses.push_back({s[0], s[1], s[2], s[3]});
}

class HubFixture : public ::testing::Test {
protected:
    HubFixture() { Reset(); }
    void Reset() {
        parser = std::make_unique<CHalvoParser>();
        hub = Hub();
        g_now = 1000;
        parser->SetClock(&FakeClock);
        // Each id gets its own context, so a shared callback can tell which device it was called
        // for.
        for (int id = 0; id < 256; ++id) {
            ctx[id] = {&hub, id};
            parser->SetDataReceiver(id, &OnData, &ctx[id]);
            parser->SetHalvoAlarm(id, &OnAlarm, &ctx[id]);
        }
        parser->SetPnPMode(true, &OnPnp, &hub);
        // Status callbacks are registered for devices 12 and 25; the table expects splitting on 12
        // only.
        parser->SetASB(true, 12, &OnStatus, &ctx[12]);
        parser->SetASB(true, 25, &OnStatus, &ctx[25]);
    }
    void Feed(const Bytes& b, size_t from, size_t to) {
        parser->Parse(b.data() + from, static_cast<int>(to - from));
    }
    // Device 0's data, and data for a device without a receiver, is kept in these queues instead.
    Bytes Queue(int id) {
        CKQTQueue* q = parser->GetReceiveQueue(id);
        return Bytes(q->GetData(), q->GetData() + q->GetLength());
    }
    std::unique_ptr<CHalvoParser> parser;
    Hub hub;
    DeviceCtx ctx[256];
};

struct HubCase {
    const char* name;
    Bytes stream;
    std::map<int, Bytes> data;  // from receivers
    Bytes queue0;               // device 0's receive queue
    std::vector<Alarm> alarms;
    std::vector<Bytes> pnp;
    int statuses;
};

// A device 0 packet starting with 't' gives a status alarm, 'u' a hub alarm whose kind is that
// letter's code, and 's' data for the device in its second byte; other device 0 payloads go to
// queue 0 and device 255 payloads to the PnP callback. Stray bytes, a 0xFFFF length and short
// control packets are skipped.
const HubCase kCases[] = {
    {"two packets control first", Cat({Packet(0, Text("xy")), Packet(5, Text("abc"))}), {{5, Text("abc")}}, Text("xy"), {}, {}, 0},
    {"stray bytes before", Cat({Text("zzK"), Packet(7, Text("hello"))}), {{7, Text("hello")}}, {}, {}, {}, 0},
    {"status alarm", Packet(0, {'t', 5, 4}), {}, {}, {Alarm{5, 0x74, 0, 1203}}, {}, 0},
    {"status alarms by table", Cat({Packet(0, {'t', 1, 0}), Packet(0, {'t', 2, 1}), Packet(0, {'t', 3, 2}),
                                    Packet(0, {'t', 4, 6}), Packet(0, {'t', 6, 9})}),
     {}, {}, {Alarm{1, 0x74, 0, 1200}, Alarm{2, 0x74, 0, 1201}, Alarm{3, 0x74, 0, 1202}, Alarm{4, 0x74, 0, 1203}, Alarm{6, 0x74, 0, 1204}}, {}, 0},
    {"hub alarm", Packet(0, {'u', 1, 2}), {}, {}, {Alarm{0, 0x75, 1, 2}}, {}, 0},
    {"data by control packet", Packet(0, {'s', 3, 'x', 'A', 'B', 'C'}), {{3, Text("ABC")}}, {}, {}, {}, 0},
    {"short control packets ignored", Cat({Packet(0, {'t', 5}), Packet(0, {'u'}), Packet(0, {'s', 3, 'x'}), Packet(0, {})}), {}, {}, {}, {}, 0},
    {"device list", Packet(255, {1, 2, 3}), {}, {}, {}, {Bytes{1, 2, 3}}, 0},
    {"asb device 12 splits", Packet(12, {0xAA, 0x10, 0x00, 0x00, 0x00, 0xBB}), {{12, Bytes{0xAA, 0xBB}}}, {}, {}, {}, 1},
    {"asb device 25 does not", Packet(25, {0xAA, 0x10, 0x00, 0x00, 0x00, 0xBB}), {{25, Bytes{0xAA, 0x10, 0x00, 0x00, 0x00, 0xBB}}}, {}, {}, {}, 0},
    {"resync by one byte", Cat({Text("KK"), Packet(9, Text("ok"))}), {{9, Text("ok")}}, {}, {}, {}, 0},
    {"KQ then packet", Cat({Text("KQ"), Packet(9, Text("ok"))}), {{9, Text("ok")}}, {}, {}, {}, 0},
    {"impossible length skipped", Cat({Bytes{'K', 'Q', 'T', 1, 0xFF, 0xFF}, Packet(4, Text("next"))}), {{4, Text("next")}}, {}, {}, {}, 0},
    {"empty payload", Cat({Packet(8, {}), Packet(8, Text("x"))}), {{8, Text("x")}}, {}, {}, {}, 0},
};

class HubTable : public HubFixture, public ::testing::WithParamInterface<HubCase> {
protected:
    // Also requires an empty parse buffer, so no bytes are left over after the stream.
    void Check(const std::string& how) {
        const HubCase& c = GetParam();
        EXPECT_EQ(hub.data, c.data) << how;
        EXPECT_EQ(Queue(0), c.queue0) << how;
        EXPECT_EQ(hub.alarms, c.alarms) << how;
        EXPECT_EQ(hub.pnp, c.pnp) << how;
        EXPECT_EQ(static_cast<int>(hub.statuses.size()), c.statuses) << how;
        EXPECT_EQ(parser->GetBufferedLength(), 0) << how;
    }
};

TEST_P(HubTable, SplitAtEveryPosition) {
    const Bytes& s = GetParam().stream;
    // Cuts run from 0 to the full size inclusive, so an empty first or second chunk is also
    // covered; Reset starts each cut fresh.
    for (size_t cut = 0; cut <= s.size(); ++cut) {
        Reset();
        Feed(s, 0, cut);
        Feed(s, cut, s.size());
        Check("cut at " + std::to_string(cut));
    }
}

TEST_P(HubTable, OneByteAtATime) {
    const Bytes& s = GetParam().stream;
    // The fixture is new for each test, so no Reset is needed before feeding byte by byte.
    for (size_t i = 0; i < s.size(); ++i) Feed(s, i, i + 1);
    Check("bytewise");
}

// Test names may hold only letters, digits and underscores, so every other character of a case
// name becomes '_'.
INSTANTIATE_TEST_SUITE_P(Streams, HubTable, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n = info.param.name;
    for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
});

TEST_F(HubFixture, SplitPacketWaitsAndIsDeliveredOnce) {
    Bytes p = Packet(3, Text("payload"));
    // The 8 bytes are 6 header bytes and 2 of the 7 payload bytes; the test expects them held in
    // the buffer and nothing delivered until the rest arrives.
    EXPECT_FALSE(parser->IsValidPacket(p.data(), 8));
    parser->ParseHVKPacket();
    EXPECT_TRUE(hub.data.empty());
    EXPECT_EQ(parser->GetBufferedLength(), 8);
    Feed(p, 8, p.size());
    EXPECT_EQ(hub.data[3], Text("payload"));
    EXPECT_EQ(parser->GetBufferedLength(), 0);
}

TEST_F(HubFixture, CompletePacketsAreNotHeldBackByAnUnfinishedOne) {
    Bytes s = Cat({Packet(3, Text("one")), Packet(4, Text("two"))});
    // Everything but the last byte: the first packet is whole and is delivered at once.
    Feed(s, 0, s.size() - 1);
    EXPECT_EQ(hub.data[3], Text("one"));
    EXPECT_EQ(hub.data.count(4), 0u);
    Feed(s, s.size() - 1, s.size());
    EXPECT_EQ(hub.data[4], Text("two"));
}

TEST_F(HubFixture, HubDevicesStayQueuedAndEveryDeviceIsInUse) {
    EXPECT_TRUE(parser->IsHubQueueing());
    for (int id = 0; id < 256; ++id) EXPECT_TRUE(parser->GetUseDevice(id));
    // Device 255's data goes to its queue and not to the receiver.
    parser->EnqueueData(255, reinterpret_cast<const BYTE*>("ab"), 2);
    EXPECT_EQ(Queue(255), Text("ab"));
    EXPECT_TRUE(hub.data.empty());
}

TEST_F(HubFixture, MissingReceiversDropQuietly) {
    // With PnP mode off, and the alarm callback for 5 and the receiver for 3 cleared, nothing
    // reaches a callback; the data for device 3 is still kept in its queue.
    parser->SetPnPMode(false, &OnPnp, &hub);
    EXPECT_FALSE(parser->GetPnPMode());
    parser->SetHalvoAlarm(5, nullptr, nullptr);
    parser->SetDataReceiver(3, nullptr, nullptr);
    Bytes s = Cat({Packet(255, {1}), Packet(0, {'t', 5, 4}), Packet(0, {'s', 3, 0, 'Z'})});
    Feed(s, 0, s.size());
    EXPECT_TRUE(hub.pnp.empty());
    EXPECT_TRUE(hub.alarms.empty());
    EXPECT_EQ(Queue(3), Text("Z"));
}

TEST_F(HubFixture, BadAlarmDeviceIdIsRefused) {
    DeviceCtx other{&hub, 99};
    // Ids outside 0 to 255 are refused, so the alarm for device 0xFF still reaches the context
    // registered in Reset.
    parser->SetHalvoAlarm(256, &OnAlarm, &other);
    parser->SetHalvoAlarm(-1, &OnAlarm, &other);
    Feed(Packet(0, {'t', 0xFF, 0}), 0, 10);
    EXPECT_EQ(hub.alarms, (std::vector<Alarm>{Alarm{255, 0x74, 0, 1200}}));
}

// A length field that was corrupted into a plausible value swallows the packets that
// follow; once the link is quiet the parser gives the false start up and finds them.
TEST_F(HubFixture, StaleUnfinishedPacketIsGivenUp) {
    // The first header claims 0x0100 = 256 payload bytes but only 18 follow, so the parser waits
    // and the two real packets sit inside that payload.
    Bytes s = Cat({Bytes{'K', 'Q', 'T', 1, 0x01, 0x00}, Packet(2, Text("abc")), Packet(6, Text("def"))});
    Feed(s, 0, s.size());
    EXPECT_TRUE(hub.data.empty());
    // One millisecond short of kStaleTailMs is not enough; the exact limit is.
    g_now += CHalvoParser::kStaleTailMs - 1;
    parser->OnIdle();
    EXPECT_TRUE(hub.data.empty());
    g_now += 1;
    parser->OnIdle();
    EXPECT_EQ(hub.data[2], Text("abc"));
    EXPECT_EQ(hub.data[6], Text("def"));
    EXPECT_EQ(parser->GetBufferedLength(), 0);
}

TEST_F(HubFixture, HeldStatusBytesOfAHubDeviceComeOutAfterQuiet) {
    // The 9 bytes are the whole packet; for device 12 the trailing 0x10 is held back until
    // kHeldQuietMs passes.
    Feed(Packet(12, {'o', 'k', 0x10}), 0, 9);
    EXPECT_EQ(hub.data[12], Text("ok"));
    g_now += CKQTParser::kHeldQuietMs;
    parser->OnIdle();
    EXPECT_EQ(hub.data[12], (Bytes{'o', 'k', 0x10}));
}

TEST_F(HubFixture, GarbageNeverOverrunsOrGrowsWithoutBound) {
    // A fixed seed makes the random stream the same on every run.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> byte(0, 255), len(1, 4096), pick(0, 9);
    for (int round = 0; round < 300; ++round) {
        Bytes chunk(len(rng));
        for (BYTE& b : chunk) {
            // Plenty of "KQT" starts so headers with random lengths are common.
            int r = pick(rng);
            // Three of the ten picks give 'K', 'Q' or 'T', so false headers come up often.
            b = r == 0 ? 'K' : r == 1 ? 'Q' : r == 2 ? 'T' : BYTE(byte(rng));
        }
        Feed(chunk, 0, chunk.size());
        // Checked after each chunk, so no input can grow the buffer past kMaxBuffer.
        ASSERT_LE(parser->GetBufferedLength(), CHalvoParser::kMaxBuffer);
        if (round % 50 == 0) {
            g_now += CHalvoParser::kStaleTailMs;
            parser->OnIdle();
        }
    }
    // Still in step: a good packet after the noise arrives once the tail is given up.
    for (int i = 0; i < 20000 && parser->GetBufferedLength() > 0; ++i) {
        g_now += CHalvoParser::kStaleTailMs;
        parser->OnIdle();
    }
    hub.data.clear();
    Bytes p = Packet(77, Text("after"));
    Feed(p, 0, p.size());
    EXPECT_EQ(hub.data[77], Text("after"));
}

}  // namespace
