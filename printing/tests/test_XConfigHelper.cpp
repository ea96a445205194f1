// Name questions to a device on an open port, against a fake printer on 127.0.0.1
// through the real port registry: header, trailer and time-out rules of the reply
// collection, bounded reply buffers, ports with and without a read thread, the hub's
// question in both connect modes, and the collector that callers use.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "devices/ports/CPortFacade.h"
#include "devices/ports/CPortListMng.h"
#include "printing/controller/CInfoCollector.h"
#include "printing/controller/XConfigHelper.h"
#include "printing/languages/CKQTDeviceConfig.h"
#include "printing/tests/ScriptedNetPort.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/TempProgramFolder.h"

using scripted::Hvk;
using scripted::ScopedFactory;
using scripted::WaitUntil;

namespace {

// The bytes of the receipt name question that GetPosPrinterName sends.
const std::string kPosRequest = "\x1d\x49\x43";
// The label name question that GetLabelPrinterName sends, with CR LF before and after it.
const std::string kLabelRequest = "\r\n^PI0\r\n";

// Copies exactly GetLength() bytes, so a name is compared with any embedded NULs intact.
std::string Str(const XStringA& s) { return std::string(s.GetBuffer(), static_cast<std::size_t>(s.GetLength())); }

// Each test builds a fresh folder, scripted port factory, fake printer and port facade. TearDown
// closes the port and waits up to 5 s for the registry to hold no ports, so the next test starts
// from an empty registry.
class ConfigHelperTest : public ::testing::Test {
protected:
    TempProgramFolder folder;
    ScopedFactory factory;
    FakePrinter printer;
    CPortFacade port;

    void TearDown() override
    {
        if (port.IsOpened()) port.ClosePort(0);
        EXPECT_TRUE(WaitUntil([] { return CPortListMng::GetInstance()->GetPortCount() == 0; }, 5000));
    }
    // Opens an Ethernet port to the fake printer's address. It uses printer connect mode with a
    // read thread unless a test asks otherwise.
    void Open(int connectMode = CONNECTMODE_PRINTER, bool readThread = true)
    {
        ASSERT_TRUE(port.OpenPort(printer.Address().c_str(), PORTTYPE_ETHERNET, 0, connectMode, readThread, true));
    }
};

// The fake printer sends the parts in order, gapMs apart, in answer to the question. name is the
// text the helper must return.
struct ReplyCase {
    const char* what;
    bool label;  // label question, else receipt question
    std::vector<std::string> parts;
    int gapMs;
    std::string name;
};

// Lets gtest print a failing case by its "what" text.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }

class ConfigHelperReplyTest : public ConfigHelperTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ConfigHelperReplyTest, NameIsCollectedFromTheReply)
{
    const ReplyCase& c = GetParam();
    printer.AddRule(FakePrinter::Rule{c.label ? kLabelRequest : kPosRequest, c.parts, c.gapMs});
    Open();
    XConfigHelper helper(port.GetPortId());
    // The label question takes an explicit 2000 ms wait; the receipt question uses the helper's
    // default.
    const XStringA name = c.label ? helper.GetLabelPrinterName(2000) : helper.GetPosPrinterName();
    EXPECT_EQ(Str(name), c.name);
    // The device must have received exactly one question and nothing else; NULs are removed before
    // the comparison.
    EXPECT_EQ(printer.ReceivedWithoutNulls(), c.label ? kLabelRequest : kPosRequest);
}

// The expected names show the rules. Receipt replies skip bytes before the '_' and stop at the
// first NUL ("_AB\0CD\0" gives "AB"). Label replies stop at the first CR LF ("AB\r\nCD\r\n" gives
// "AB"), while "AB\r\r\nCD\r\n" gives "ABCD". Split replies are joined across the gaps.
INSTANTIATE_TEST_SUITE_P(
    Replies, ConfigHelperReplyTest,
    ::testing::Values(
        ReplyCase{"pos", false, {std::string("_VKM-614evoQ\0", 13)}, 0, "VKM-614evoQ"},
        ReplyCase{"pos_noise_before", false, {std::string("ab\x01_VKM\0", 8)}, 0, "VKM"},
        ReplyCase{"pos_split", false, {"_VK", std::string("M-69\0", 5)}, 120, "VKM-69"},
        ReplyCase{"pos_ends_on_trailer", false, {std::string("_AB\0CD\0", 7)}, 0, "AB"},
        ReplyCase{"label", true, {"LBL-420\r\n"}, 0, "LBL-420"},
        ReplyCase{"label_split", true, {"LBL", "-42", "0\r", "\n"}, 80, "LBL-420"},
        ReplyCase{"label_cr_cr_lf", true, {"AB\r\r\nCD\r\n"}, 0, "ABCD"},
        ReplyCase{"label_after_trailer", true, {"AB\r\nCD\r\n"}, 0, "AB"}),
    [](const auto& info) { return std::string(info.param.what); });

// No rule is added, so neither question gets an answer; each returns an empty name once its wait
// ends.
TEST_F(ConfigHelperTest, SilentDeviceGivesAnEmptyNameAfterTheTimeOut)
{
    Open();
    XConfigHelper helper(port.GetPortId());
    EXPECT_EQ(Str(helper.GetLabelPrinterName(300)), "");
    EXPECT_EQ(Str(helper.GetPosPrinterName()), "");
}

TEST_F(ConfigHelperTest, LongReplyIsCutToTheBuffer)
{
    // 200 bytes before the trailer: the text stops at 127 and nothing runs past.
    printer.AddRule(kLabelRequest, std::string(200, 'N') + "\r\n");
    Open();
    XConfigHelper helper(port.GetPortId());
    // The name keeps kTextReplySize - 1 bytes, leaving one byte of the buffer for the terminator.
    EXPECT_EQ(Str(helper.GetLabelPrinterName(2000)), std::string(XConfigHelper::kTextReplySize - 1, 'N'));

    // The 0xEE fill shows whether anything is written past the four bytes the read is given.
    BYTE reply[8];
    std::fill(std::begin(reply), std::end(reply), 0xEE);
    printer.AddRule("Q", "0123456789");
    const BYTE q = 'Q';
    // This is the question 'Q' with a 1000 ms wait, no header and no trailer, read into a 4-byte
    // buffer. Of the ten bytes sent, only four are returned and stored.
    EXPECT_EQ(helper.WriteAndRead(&q, 1, 1000, nullptr, 0, nullptr, 0, reply, 4, 0), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), 4), "0123");
    EXPECT_EQ(reply[4], 0xEE);
}

TEST_F(ConfigHelperTest, WithoutATrailerTheReadEndsWithTheBytesAtHand)
{
    printer.AddRule("Q", "hello");
    Open();
    XConfigHelper helper(port.GetPortId());
    BYTE reply[16] = {};
    const BYTE q = 'Q';
    const BYTE header = 'h';
    // The header 'h' is the first reply byte and is kept in the result. With no trailer, the read
    // returns the five bytes that have arrived instead of waiting out the 2000 ms.
    EXPECT_EQ(helper.WriteAndRead(&q, 1, 2000, &header, 1, nullptr, 0, reply, sizeof reply, 0), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply)), "hello");
}

TEST_F(ConfigHelperTest, PortWithoutReadThreadIsReadByteByByte)
{
    printer.AddRule(kPosRequest, std::string("_VKM-548Q\0", 10));
    Open(CONNECTMODE_PRINTER, false);
    // Confirms that the registry recorded the port as having no read thread, so the collector's
    // read takes the byte-by-byte path.
    ASSERT_FALSE(CPortListMng::GetInstance()->GetUseReadThread(port.GetPortId()));
    CInfoCollector collector(port.GetPortId());
    EXPECT_EQ(Str(collector.GetPosPrinterName()), "VKM-548Q");
}

TEST_F(ConfigHelperTest, UnknownPortEndsEveryWaitAtOnce)
{
    // No port has this id, so the wait returns 0 and the name question gives an empty name without
    // waiting out the 200 ms.
    XConfigHelper helper(99999);
    EXPECT_EQ(helper.WaitReadAvailable(1, 0), 0);
    EXPECT_EQ(Str(helper.GetLabelPrinterName(200)), "");
}

// The hub question: multi-device read for device 10, then the name request framed
// for device 10 between its control packets.
const std::string kHubRequest =
    std::string("KQT\0\0\x03r\x0a\x01", 9) + Hvk(0, "p\x0a") + Hvk(10, kPosRequest) + Hvk(0, "q\x0a");

// In hub mode, the reply comes framed for device 10 and the name is taken from inside the frame.
TEST_F(ConfigHelperTest, HubQuestionInHubModeReadsDeviceTen)
{
    printer.AddRule(kHubRequest, Hvk(10, std::string("_VKM-G581X\0", 11)));
    Open(CONNECTMODE_HALVO);
    // Clears the bytes recorded while the port opened, so Bytes() afterwards holds only what the
    // collector wrote.
    ScopedFactory::Reset();
    CInfoCollector collector(port.GetPortId());
    EXPECT_EQ(Str(collector.GetHalvoPrinterName()), "VKM-G581X");
    EXPECT_EQ(ScopedFactory::Bytes(), kHubRequest);
}

TEST_F(ConfigHelperTest, HubQuestionInPrinterModeReadsDeviceZero)
{
    // The same hub question, but the reply is unframed; in printer connect mode the helper reads
    // it as device 0's answer.
    printer.AddRule(kHubRequest, std::string("_VKM-G581X\0", 11));
    Open(CONNECTMODE_PRINTER);
    XConfigHelper helper(port.GetPortId());
    EXPECT_EQ(Str(helper.GetHalvoPrinterName()), "VKM-G581X");
}

TEST_F(ConfigHelperTest, CollectorAsksTheLabelQuestion)
{
    printer.AddRule(kLabelRequest, "LBL-1\r\n");
    Open();
    CInfoCollector collector(port.GetPortId());
    EXPECT_EQ(Str(collector.GetLabelPrinterName(2000)), "LBL-1");
    // The collector reports the port id it was built with.
    EXPECT_EQ(collector.GetPortId(), port.GetPortId());
}

}  // namespace
