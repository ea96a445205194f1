// The parts of the load tool whose mistakes would make its figures wrong: the fake
// printer's reading of a connection's bytes (queries answered once, job ends and
// markers reported once with the time their first byte came, whatever the cut of
// the bytes into chunks), the reply classes and the percentiles.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bench/load/FakePrinter.h"
#include "bench/load/LoadCommon.h"

namespace {

using load::PrinterStream;

const std::string kNameQuery("\x1d\x49\x43", 3);
const std::string kFinishQuery("\x1d\x49\x42", 3);
const std::string kNameReply = std::string("_VKM-G581") + std::string(1, '\0');
const std::string kFinishReply(9, 'x');
// A job as the controller sends it: the name query at open, settings, the marked
// text, a cut and the printing-finished query.
const std::string kJob = kNameQuery + std::string("\x1b\x21\x00\x1b\x61\x00", 6) + load::JobMarker(42) + "Hello\n" +
                         std::string("\x1d\x56\x42\x00", 4) + kFinishQuery;

struct Fed {
    std::string reply;
    std::vector<std::string> events;
};

// Feeds the chunks, the i-th arriving at time (i + 1) * 100.
Fed Feed(const std::vector<std::string>& chunks)
{
    PrinterStream stream("VKM-G581");
    Fed fed;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        stream.Feed(chunks[i].data(), chunks[i].size(), static_cast<int64_t>(i + 1) * 100, fed.reply, fed.events);
    return fed;
}

TEST(PrinterStream, AnswersAndReportsAJobOnceWhereverItsBytesAreCut)
{
    const std::size_t markerAt = kJob.find('@');
    for (std::size_t cut = 1; cut < kJob.size(); ++cut) {
        SCOPED_TRACE("cut after byte " + std::to_string(cut));
        const Fed fed = Feed({kJob.substr(0, cut), kJob.substr(cut)});
        EXPECT_EQ(fed.reply, kNameReply + kFinishReply);
        // The marker's time is that of the chunk its first byte came in; the end's,
        // that of the chunk that completed the query.
        const std::vector<std::string> want = {"T 42 " + std::string(markerAt < cut ? "100" : "200") + "\n", "E 200\n"};
        EXPECT_EQ(fed.events, want);
    }
}

TEST(PrinterStream, OneByteAtATimeIsReadAsTheWhole)
{
    std::vector<std::string> bytes;
    for (char c : kJob) bytes.emplace_back(1, c);
    const Fed fed = Feed(bytes);
    EXPECT_EQ(fed.reply, kNameReply + kFinishReply);
    const std::string markerTime = std::to_string((kJob.find('@') + 1) * 100);
    const std::vector<std::string> want = {"T 42 " + markerTime + "\n", "E " + std::to_string(kJob.size() * 100) + "\n"};
    EXPECT_EQ(fed.events, want);
}

struct StreamCase {
    const char* name;
    std::string bytes;
    std::string reply;
    std::vector<std::string> events;
};

class PrinterStreamCases : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PrinterStreamCases, ReadOneChunk)
{
    const StreamCase& c = GetParam();
    const Fed fed = Feed({c.bytes});
    EXPECT_EQ(fed.reply, c.reply);
    EXPECT_EQ(fed.events, c.events);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PrinterStreamCases,
    ::testing::Values(
        StreamCase{"TwoJobsInOneChunk", load::JobMarker(1) + kFinishQuery + load::JobMarker(2) + kFinishQuery,
                   kFinishReply + kFinishReply, {"T 1 100\n", "E 100\n", "T 2 100\n", "E 100\n"}},
        StreamCase{"MarkerWithALetterIsText", "@VB0000x001#" + kFinishQuery, kFinishReply, {"E 100\n"}},
        StreamCase{"MarkerWithoutItsEndIsText", "@VB00000001-", "", {}},
        StreamCase{"OtherQueriesGetNothing", std::string("\x1d\x49\x04\x10\x04\x01", 6), "", {}},
        StreamCase{"IdleProbesGetNothing", std::string(8, '\0'), "", {}}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

struct ReplyCase {
    const char* name;
    std::string reply;
    std::string cls;
};

class ReplyClasses : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyClasses, NameTheStatusAndTheResult)
{
    EXPECT_EQ(load::ClassifyHttpReply(GetParam().reply), GetParam().cls);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyClasses,
    ::testing::Values(
        ReplyCase{"Ready", "HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"Result\":\"ready\"}", "200 ready"},
        ReplyCase{"Refusal", "HTTP/1.1 503 Service Unavailable\r\n\r\n{\"Result\":\"queue full\"}", "503 queue full"},
        ReplyCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", "204"},
        ReplyCase{"HeaderCut", "HTTP/1.1 200 OK\r\nContent-", "200 (header cut)"},
        ReplyCase{"Nothing", "", "closed without reply"}, ReplyCase{"NotHttp", "SSH-2.0-x\r\n", "not HTTP"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST(Latencies, PercentilesAreNearestRank)
{
    load::Latencies l;
    EXPECT_EQ(l.Percentile(50), 0);
    for (int i = 100; i >= 1; --i) l.Add(i);
    EXPECT_EQ(l.Percentile(50), 50);
    EXPECT_EQ(l.Percentile(99), 99);
    EXPECT_EQ(l.Percentile(100), 100);
    EXPECT_EQ(l.Max(), 100);
}

TEST(WithSequence, ReplacesEveryPlaceWithEightDigits)
{
    EXPECT_EQ(load::WithSequence("a%SEQ%b%SEQ%", 42), "a00000042b00000042");
    EXPECT_EQ(load::WithSequence("none", 42), "none");
}

}  // namespace
