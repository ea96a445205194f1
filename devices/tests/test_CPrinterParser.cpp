// The printer parser hands every chunk to each device in use, through the status
// splitter for devices with ASB on.

#include <gtest/gtest.h>

#include <vector>

#include "devices/parsers/CPrinterParser.h"

namespace {

using Bytes = std::vector<BYTE>;

// Collects what one device is handed: the data receiver appends to data and the status callback
// counts, so one Sink can serve as context for both.
struct Sink {
    Bytes data;
    int statuses = 0;
};

// Appends every byte of the chunk in order and returns 0, so successive Parse calls accumulate in
// one buffer.
int OnData(const unsigned char* data, int length, void* context) {
    auto* s = static_cast<Sink*>(context);
    s->data.insert(s->data.end(), data, data + length);
    return 0;
}
void OnStatus(const unsigned char*, void* context) { ++static_cast<Sink*>(context)->statuses; }

// Copies what the parser queued for device id, which is where a device in use with no data
// receiver gets its bytes.
Bytes QueueBytes(CKQTParser& p, int id) {
    CKQTQueue* q = p.GetReceiveQueue(id);
    return Bytes(q->GetData(), q->GetData() + q->GetLength());
}

TEST(CPrinterParser, StartsWithNoDeviceInUseAndPlainQueueing) {
    CPrinterParser parser;
    EXPECT_EQ(parser.GetDeviceCount(), 256);
    EXPECT_FALSE(parser.IsHubQueueing());
    EXPECT_EQ(parser.GetPortId(), 0);
    for (int id = 0; id < 256; ++id) {
        EXPECT_FALSE(parser.GetUseDevice(id));
        EXPECT_FALSE(parser.GetASB(id));
    }
}

// Device 9 has ASB on, so its four bytes starting at 0x10 are expected to go to the status
// callback as one status, leaving only 'A' and 'B' as data, while devices 0 and 2 get all six
// bytes.
TEST(CPrinterParser, EveryDeviceInUseGetsItsOwnCopy) {
    CPrinterParser parser;
    Sink s2, s9;
    parser.SetUseDevice(0, true);   // no receiver: its queue
    parser.SetUseDevice(2, true);
    parser.SetUseDevice(9, true);
    parser.SetDataReceiver(2, &OnData, &s2);
    parser.SetDataReceiver(9, &OnData, &s9);
    parser.SetASB(true, 9, &OnStatus, &s9);
    parser.SetDataReceiver(5, &OnData, &s2);  // not in use: never called

    const Bytes chunk = {'A', 0x10, 0x00, 0x00, 0x00, 'B'};
    parser.Parse(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_EQ(QueueBytes(parser, 0), chunk);
    EXPECT_EQ(s2.data, chunk);
    EXPECT_EQ(s9.data, (Bytes{'A', 'B'}));
    EXPECT_EQ(s9.statuses, 1);

    // Once device 2 is out of use, a further parse must leave its buffer unchanged.
    parser.SetUseDevice(2, false);
    parser.Parse(chunk.data(), 1);
    EXPECT_EQ(s2.data, chunk);
}

// Null data and a negative length are expected to queue nothing, just like a chunk with no device
// in use.
TEST(CPrinterParser, ChunkIsDroppedWithoutDevicesInUse) {
    CPrinterParser parser;
    const Bytes chunk = {1, 2, 3};
    parser.Parse(chunk.data(), 3);
    parser.Parse(nullptr, 3);
    parser.Parse(chunk.data(), -5);
    for (int id = 0; id < 256; ++id) EXPECT_EQ(parser.GetReceiveQueue(id)->GetLength(), 0);
}

}  // namespace
