// The status-poll sweep on its real thread, over a real result map, answering through
// a recording sender: which states answer a poll, what the answer looks like, the
// time-out answer, duplicate polls and the drop at destruction.

#include "server/CInquiryManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Trace.h"
#include "net/XHttpHeader.h"
#include "printing/jobs/JobResponse.h"
#include "server/CRequestResultMap.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using namespace std::chrono_literals;

std::string S(const XStringA& s) { return std::string(s.c_str() ? s.c_str() : "", s.GetLength()); }

struct Answer {
    SOCKET handle{};
    std::string message;  // the whole composed response
    std::string body;
};

// What the sweep sent and closed, in order.
class Connections {
public:
    void Send(SOCKET handle, XHttpResponse& response)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_answers.push_back({handle, S(response.Compose()), S(response.GetBody())});
    }
    void Close(SOCKET handle)
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_closed.push_back(handle);
        }
        m_changed.notify_all();
    }
    // Waits (bounded) until count connections were closed.
    bool WaitClosed(size_t count)
    {
        std::unique_lock<std::mutex> g(m_lock);
        return m_changed.wait_for(g, 10s, [&] { return m_closed.size() >= count; });
    }
    std::vector<Answer> Answers()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_answers;
    }
    std::vector<SOCKET> Closed()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_closed;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Answer> m_answers;
    std::vector<SOCKET> m_closed;
};

class InquiryTest : public ::testing::Test {
protected:
    void SetUp() override { TraceOpen(1, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false); }
    void TearDown() override
    {
        manager.reset();
        TraceClose(TRACE_MAIN_MODULE);
    }
    CInquiryManager::Targets Targets()
    {
        CInquiryManager::Targets t;
        t.results = &results;
        t.send = [this](SOCKET h, XHttpResponse& r) { connections.Send(h, r); };
        t.close = [this](SOCKET h) { connections.Close(h); };
        return t;
    }
    void Job(const char* responseId, int state, const char* body)
    {
        results.Add("Printer1", 1, responseId);
        results.SetResult(responseId, state, body);
    }

    TempProgramFolder folder;
    CRequestResultMap results;
    Connections connections;
    std::unique_ptr<CInquiryManager> manager = std::make_unique<CInquiryManager>(Targets());
};

TEST_F(InquiryTest, ThreadIsNamedAndSweepsEvery10ms)
{
    EXPECT_EQ(S(manager->GetName()), "CInquiryManager");
    EXPECT_EQ(manager->GetInterval(), 10);
    EXPECT_TRUE(manager->HasThread());
}

TEST_F(InquiryTest, FinalStateIsAnsweredOnceWithTheStoredBody)
{
    const std::string body = R"({"RequestID":1,"ResponseID":"AbcdEfgh","Result":"success"})";
    Job("AbcdEfgh", RESULT_SUCCESS, body.c_str());
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{7}, "Printer1", 1, "AbcdEfgh", 30));
    ASSERT_TRUE(connections.WaitClosed(1));

    const std::vector<Answer> answers = connections.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].handle, SOCKET{7});
    EXPECT_EQ(answers[0].message.rfind("HTTP/1.1 200", 0), 0u) << answers[0].message;
    EXPECT_EQ(answers[0].body, body);
    EXPECT_EQ(answers[0].message.find("Content-Type"), std::string::npos);
    EXPECT_EQ(connections.Closed(), std::vector<SOCKET>{SOCKET{7}});
    // Poll and record are gone together (GetCount waits for the sweep to end); a new
    // poll finds no record.
    EXPECT_EQ(manager->GetCount(), 0);
    EXPECT_FALSE(results.Exists("AbcdEfgh"));

    const std::string logs = folder.ReadLogs();
    EXPECT_NE(logs.find("handle : 7, logicalName : Printer1, requestId : 1, responseId : AbcdEfgh, timeout : 30"),
              std::string::npos);
    EXPECT_NE(logs.find("handle : 7, logicalName : Printer1, timeout : 30, " + body), std::string::npos) << logs;
}

TEST_F(InquiryTest, OnlyFinalStatesAnswerAndAVanishedRecordAnswersEmpty)
{
    // Registered first, so the sweep that answers the last one has looked at them all.
    const struct {
        const char* id;
        int state;
    } waiting[] = {{"WaitingA", 0}, {"RunningB", 1}, {"DuplicaC", 4}, {"NoMsrDDD", 9}, {"NegativE", -1}, {"TooHighF", 22}};
    int handle = 100;
    for (const auto& w : waiting) {
        Job(w.id, w.state, "kept");
        ASSERT_TRUE(manager->RegisterInquiry(SOCKET(handle++), "Printer1", 0, w.id, 30));
    }
    // A record that disappeared is final too: status 200 without a body.
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{9}, "Printer1", 0, "GoneGone", 30));
    ASSERT_TRUE(connections.WaitClosed(1));

    const std::vector<Answer> answers = connections.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].handle, SOCKET{9});
    EXPECT_EQ(answers[0].body, "");
    EXPECT_EQ(answers[0].message.rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(manager->GetCount(), 6);
    for (const auto& w : waiting) EXPECT_TRUE(results.Exists(w.id)) << w.id;

    // A state that becomes final later is answered by a later sweep.
    results.SetResult("RunningB", RESULT_OPEN_FAIL, "failed");
    ASSERT_TRUE(connections.WaitClosed(2));
    EXPECT_EQ(connections.Answers()[1].handle, SOCKET{101});
    EXPECT_EQ(connections.Answers()[1].body, "failed");
    EXPECT_EQ(manager->GetCount(), 5);
}

TEST_F(InquiryTest, SecondPollForTheSameJobIsRefused)
{
    Job("SameSame", RESULT_PROGRESS, "Processing");
    EXPECT_TRUE(manager->RegisterInquiry(SOCKET{1}, "Printer1", 3, "SameSame", 30));
    EXPECT_FALSE(manager->RegisterInquiry(SOCKET{2}, "Printer1", 3, "SameSame", 30));
    EXPECT_EQ(manager->GetCount(), 1);

    results.SetResult("SameSame", RESULT_SUCCESS, "done");
    ASSERT_TRUE(connections.WaitClosed(1));
    EXPECT_EQ(connections.Closed(), std::vector<SOCKET>{SOCKET{1}});
    // Once answered, the id is free for a new poll again.
    EXPECT_TRUE(manager->RegisterInquiry(SOCKET{3}, "Printer1", 3, "SameSame", 30));
}

TEST_F(InquiryTest, PollThatOutlivesItsTimeoutIsAnsweredWithTimeoutAndTheRecordKept)
{
    Job("SlowSlow", RESULT_PROGRESS, "Processing");
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{5}, "Printer1", 44, "SlowSlow", 1));
    ASSERT_TRUE(connections.WaitClosed(1));

    const std::vector<Answer> answers = connections.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].handle, SOCKET{5});
    EXPECT_EQ(answers[0].body, R"({"RequestID":44,"ResponseID":"SlowSlow","Result":"timeout"})");
    EXPECT_EQ(manager->GetCount(), 0);
    // The job may still finish: its record waits for another poll.
    EXPECT_TRUE(results.Exists("SlowSlow"));
    results.SetResult("SlowSlow", RESULT_SUCCESS, "late");
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{6}, "Printer1", 44, "SlowSlow", 30));
    ASSERT_TRUE(connections.WaitClosed(2));
    EXPECT_EQ(connections.Answers()[1].body, "late");
}

// As in the server, closing a connection reports back to the manager, also while the
// sweep's own answer closes it.
TEST_F(InquiryTest, PollsOnAClosedConnectionWaitNoMoreAndTheirResultsStay)
{
    CInquiryManager::Targets reporting = Targets();
    reporting.close = [this](SOCKET h) {
        connections.Close(h);
        manager->ConnectionClosed(h);
    };
    manager->SetTargets(reporting);

    // The page's connection went while the job ran: the next poll gets the result.
    Job("DroppedA", RESULT_PROGRESS, "Processing");
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{11}, "Printer1", 1, "DroppedA", 30));
    manager->ConnectionClosed(SOCKET{11});
    EXPECT_EQ(manager->GetCount(), 0);
    results.SetResult("DroppedA", RESULT_SUCCESS, "doneA");
    EXPECT_TRUE(results.Exists("DroppedA"));
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{12}, "Printer1", 1, "DroppedA", 30));
    ASSERT_TRUE(connections.WaitClosed(1));
    ASSERT_EQ(connections.Answers().size(), 1u);
    EXPECT_EQ(connections.Answers()[0].handle, SOCKET{12});
    EXPECT_EQ(connections.Answers()[0].body, "doneA");
    EXPECT_NE(folder.ReadLogs().find("handle : 11, logicalName : Printer1, responseId : DroppedA, closed before its answer"),
              std::string::npos);

    // Two polls on one connection, both final in one sweep: the first answer closes
    // the connection, so the other poll is dropped unanswered and its record kept.
    CInquiryManager::Targets idle = reporting;
    idle.results = nullptr;  // the sweeps answer nothing until the targets come back
    manager->SetTargets(idle);
    Job("PairOneA", RESULT_PROGRESS, "Processing");
    Job("PairTwoB", RESULT_PROGRESS, "Processing");
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{13}, "Printer1", 2, "PairOneA", 30));
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{13}, "Printer1", 3, "PairTwoB", 30));
    results.SetResult("PairOneA", RESULT_SUCCESS, "one");
    results.SetResult("PairTwoB", RESULT_SUCCESS, "two");
    manager->SetTargets(reporting);
    ASSERT_TRUE(connections.WaitClosed(2));
    EXPECT_EQ(manager->GetCount(), 0);
    const std::vector<Answer> answers = connections.Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].handle, SOCKET{13});
    const bool oneAnswered = answers[1].body == "one";
    EXPECT_TRUE(oneAnswered || answers[1].body == "two") << answers[1].body;
    EXPECT_NE(results.Exists("PairOneA"), results.Exists("PairTwoB"));
    const char* kept = oneAnswered ? "PairTwoB" : "PairOneA";
    EXPECT_TRUE(results.Exists(kept));
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{14}, "Printer1", 0, kept, 30));
    ASSERT_TRUE(connections.WaitClosed(3));
    EXPECT_EQ(connections.Answers()[2].body, oneAnswered ? "two" : "one");
}

TEST_F(InquiryTest, PendingPollsAreDroppedSilentlyAtDestruction)
{
    Job("WaitWait", RESULT_READY, "");
    ASSERT_TRUE(manager->RegisterInquiry(SOCKET{8}, "Printer1", 0, "WaitWait", 30));
    manager.reset();
    EXPECT_TRUE(connections.Answers().empty());
    EXPECT_TRUE(connections.Closed().empty());
    EXPECT_TRUE(results.Exists("WaitWait"));
}

}  // namespace
