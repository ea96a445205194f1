/*
 * Tests CHalvoEmul, which wraps each payload in a packet of "KQT", a device byte, a big-endian
 * 16-bit length and the payload itself. It also has a read request for several devices and two
 * static parsers that take a name out of a reply, with or without such a header in front. The
 * packets build up in one buffer, and GetData and GetLength expose that buffer.
 */
#include "printing/languages/CHalvoEmul.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<int>;

// Bytes holds ints rather than BYTEs so that a failed comparison prints numbers, not raw
// characters.
Bytes Collected(const CKQTDeviceLanguage& lang) {
    return Bytes(lang.GetData(), lang.GetData() + lang.GetLength());
}

TEST(CHalvoEmul, PacketHeaderCarriesDeviceAndBigEndianLength) {
    std::vector<BYTE> payload(300, 0x5A);
    CHalvoEmul hub;
    // The return value is the header of 6 plus the payload. The payload of 300 is 0x012C, so the
    // length bytes are 0x01 then 0x2C, and device 10 appears as 0x0A.
    EXPECT_EQ(306, hub.AddPacket(payload.data(), 300, 10));
    ASSERT_EQ(306, hub.GetLength());
    EXPECT_EQ((Bytes{'K', 'Q', 'T', 0x0A, 0x01, 0x2C}), Bytes(hub.GetData(), hub.GetData() + 6));
    for (int i = 6; i < 306; ++i) ASSERT_EQ(0x5A, hub.GetData()[i]);
}

TEST(CHalvoEmul, EmptyPayloadIsHeaderOnly) {
    CHalvoEmul hub;
    // A null payload with length 0 is accepted and produces the header alone with a zero length
    // field.
    EXPECT_EQ(6, hub.AddPacket(nullptr, 0, 255));
    EXPECT_EQ((Bytes{'K', 'Q', 'T', 0xFF, 0, 0}), Collected(hub));
}

TEST(CHalvoEmul, LengthFieldBounds) {
    std::vector<BYTE> payload(65536, 1);
    CHalvoEmul hub;
    // 65535 is the largest length the two length bytes can hold, and both become 0xFF.
    EXPECT_EQ(65535 + 6, hub.AddPacket(payload.data(), 65535, 0));
    EXPECT_EQ(0xFF, hub.GetData()[4]);
    EXPECT_EQ(0xFF, hub.GetData()[5]);

    CHalvoEmul refused;
    // A length of 65536, a negative length or a null payload with a non-zero length returns 0 and
    // appends nothing.
    EXPECT_EQ(0, refused.AddPacket(payload.data(), 65536, 0));
    EXPECT_EQ(0, refused.AddPacket(payload.data(), -1, 0));
    EXPECT_EQ(0, refused.AddPacket(nullptr, 5, 0));
    EXPECT_EQ(0, refused.GetLength());
}

TEST(CHalvoEmul, ControlFramesOfTheNameQuestion) {
    CHalvoEmul hub;
    // The read request is itself a 9-byte packet on device 0 with payload 'r', 10, 1. The open
    // ('p') and close ('q') frames also go to device 0, and only the query travels on device 10.
    EXPECT_EQ(9, hub.AddMultiDeviceRead(10));
    const BYTE open[] = {'p', 10};
    const BYTE query[] = {0x1D, 0x49, 0x43};
    const BYTE close[] = {'q', 10};
    hub.AddPacket(open, 2, 0);
    hub.AddPacket(query, 3, 10);
    hub.AddPacket(close, 2, 0);
    EXPECT_EQ((Bytes{'K', 'Q', 'T', 0, 0, 3, 'r', 10, 1,
                     'K', 'Q', 'T', 0, 0, 2, 'p', 10,
                     'K', 'Q', 'T', 10, 0, 3, 0x1D, 0x49, 0x43,
                     'K', 'Q', 'T', 0, 0, 2, 'q', 10}),
              Collected(hub));
}

struct ReplyCase {
    const char* name;
    std::string reply;
    // hubName is the expected result of ParseHubNameReply and name1 that of ParseNameReply. An
    // empty string means no name is found.
    std::string hubName;  // ParseHubNameReply
    std::string name1;    // ParseNameReply
};

TEST(CHalvoEmul, NameReplies) {
    using namespace std::string_literals;
    // A hub reply is 'P', 0, '_' and then the name; with only three name characters it is refused.
    // A leading KQT header is skipped only when its length equals the bytes after it: 7 is
    // accepted and 8 refused. A plain reply starts with '_'. Neither parser reads the other's
    // form.
    const ReplyCase cases[] = {
        {"bare", "P\0_ABCD"s, "ABCD", ""},
        {"behindHeader", "KQT\0\0\x07P\0_ABCD"s, "ABCD", ""},
        {"headerLengthMismatch", "KQT\0\0\x08P\0_ABCD"s, "", ""},
        {"sixBytes", "P\0_ABC"s, "", ""},
        {"markerOnlyAfterHeader", "KQT\0\0\x03P\0_"s, "", ""},
        {"otherMarker", "X\0_ABCD"s, "", ""},
        {"plainName", "_VKM-G571"s, "", "VKM-G571"},
        {"plainNameBehindHeader", "KQT\0\0\x06_G5710"s, "", "G5710"},
        {"empty", ""s, "", ""},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The string_literals suffix keeps the embedded NUL bytes, so size() counts them.
        const BYTE* p = reinterpret_cast<const BYTE*>(c.reply.data());
        const int n = static_cast<int>(c.reply.size());
        const XStringA hub = CHalvoEmul::ParseHubNameReply(p, n);
        const XStringA plain = CHalvoEmul::ParseNameReply(p, n);
        EXPECT_EQ(c.hubName, std::string(hub.GetBuffer(), hub.GetLength()));
        EXPECT_EQ(c.name1, std::string(plain.GetBuffer(), plain.GetLength()));
    }
    // A null pointer with a non-zero length gives an empty name.
    EXPECT_TRUE(CHalvoEmul::ParseHubNameReply(nullptr, 10).IsEmpty());
}

}  // namespace
