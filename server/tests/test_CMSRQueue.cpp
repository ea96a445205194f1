// The card-read queue against a reader on a fake loopback printer: a card frame
// gives the tracks, no card gives "timeout", no printer or no reader gives "error",
// and a full queue refuses at once. Answers are caught by the queue's targets.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/XHttpHeader.h"
#include "server/CMSRQueue.h"
#include "tests/support/FakePrinter.h"

namespace {

struct Answers {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> texts;  // WebSocket texts and HTTP bodies, in order
    int closes = 0;

    bool WaitFor(size_t n)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return texts.size() >= n; });
    }
    // A connection is closed after its answer was sent: wait for that too.
    bool WaitForCloses(int n)
    {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(20), [&] { return closes >= n; });
    }
};

void AnswerAsReader(FakePrinter& printer)
{
    printer.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x07", 7), "7!00110000" + std::string(1, '\0'));
    printer.AddRule(std::string("\x1d\x28\x45\x02\x00\x04\x08", 7), "7!01000000" + std::string(1, '\0'));
    printer.AddRule(std::string("\x08\x4d\x53\x02\x00\x34\x32", 7),
                    std::string("\x37\x81\x32;\x1f?", 6) + std::string(1, '\0'));
}

class MSRQueue : public ::testing::Test {
protected:
    CMSRQueue::Targets Targets()
    {
        CMSRQueue::Targets t;
        t.sendText = [this](SOCKET, const XStringA& text) { Add(text.c_str()); };
        t.send = [this](SOCKET, XHttpResponse& r) { Add(r.GetBody().c_str()); };
        t.close = [this](SOCKET) {
            std::lock_guard<std::mutex> g(answers.lock);
            ++answers.closes;
            answers.changed.notify_all();
        };
        t.description = [this](const XStringA& name) {
            if (name == "Reader1") return XStringA(("Reader1|3|VKM-R200|2|" + printer.Address()).c_str());
            return XStringA();
        };
        return t;
    }
    void Add(const char* text)
    {
        std::lock_guard<std::mutex> g(answers.lock);
        answers.texts.push_back(text ? text : "");
        answers.changed.notify_all();
    }
    FakePrinter printer;
    Answers answers;
};

TEST_F(MSRQueue, CardFrameGivesTheTracksOnTheWebSocket)
{
    AnswerAsReader(printer);
    CMSRQueue queue(Targets());
    ASSERT_TRUE(queue.AddRequest(static_cast<SOCKET>(1), "Reader1", 20, true));
    // The reader is set up once all three queries came; then a card is swiped.
    ASSERT_TRUE(printer.WaitForData(std::string("\x08\x4d\x53\x02\x00\x34\x32", 7), 10000));
    // A swipe before the reader listens is lost, as on the device: swipe until answered.
    bool answered = false;
    for (int i = 0; i < 100 && !answered; ++i) {
        ASSERT_TRUE(printer.Send(";60\"12\\34?\r\n"));
        std::unique_lock<std::mutex> g(answers.lock);
        answered = answers.changed.wait_for(g, std::chrono::milliseconds(200), [&] { return !answers.texts.empty(); });
    }
    ASSERT_TRUE(answered);
    EXPECT_EQ(answers.texts[0], "{\"Result\":\"success\",\"Track1\":\"\",\"Track2\":\"60\\\"12\\\\34\",\"Track3\":\"\"}");
    EXPECT_EQ(answers.closes, 0);
}

TEST_F(MSRQueue, EveryRequestGetsOneAnswer)
{
    AnswerAsReader(printer);
    CMSRQueue queue(Targets());
    ASSERT_TRUE(queue.AddRequest(static_cast<SOCKET>(1), "Reader1", 0, false));    // timeout once set up
    ASSERT_TRUE(queue.AddRequest(static_cast<SOCKET>(2), "NoSuchOne", 30, false)); // no description: error
    EXPECT_TRUE(queue.ExistsRequest("NoSuchOne"));
    ASSERT_TRUE(answers.WaitFor(2));
    EXPECT_EQ(answers.texts[0], "{\"Result\":\"timeout\"}");
    EXPECT_EQ(answers.texts[1], "{\"Result\":\"error\"}");
    EXPECT_TRUE(answers.WaitForCloses(2));
    EXPECT_EQ(answers.closes, 2);
    EXPECT_FALSE(queue.ExistsRequest("NoSuchOne"));
}

TEST_F(MSRQueue, AReaderThatDoesNotAnswerIsAnError)
{
    printer.SetSilent(true);
    CMSRQueue queue(Targets());
    ASSERT_TRUE(queue.AddRequest(static_cast<SOCKET>(1), "Reader1", 30, true));
    ASSERT_TRUE(answers.WaitFor(1));
    EXPECT_EQ(answers.texts[0], "{\"Result\":\"error\"}");
}

TEST_F(MSRQueue, ReadsForOneReaderArrivingAtOnceLetOnlyOneWait)
{
    printer.SetSilent(true);
    CMSRQueue queue(Targets());
    // Hold the worker on a first read so that the others stay pending.
    ASSERT_TRUE(queue.AddRequest(static_cast<SOCKET>(100), "Reader1", 3600, true));
    constexpr int kThreads = 8;
    std::atomic<int> added{0}, duplicates{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            const auto r = queue.AddRequestUnlessPending(static_cast<SOCKET>(i + 1), "Other", 3600, true);
            if (r == CMSRQueue::AddResult::Added) ++added;
            if (r == CMSRQueue::AddResult::Duplicate) ++duplicates;
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(added.load(), 1);
    EXPECT_EQ(duplicates.load(), kThreads - 1);
}

TEST_F(MSRQueue, IsBoundedAndShutdownDoesNotWaitForATimeout)
{
    printer.SetSilent(true);
    auto queue = std::make_unique<CMSRQueue>(Targets());
    int accepted = 0;
    for (int i = 0; i < CMSRQueue::kMaxPending + 5; ++i)
        if (queue->AddRequest(static_cast<SOCKET>(i), "Reader1", 3600, true)) ++accepted;
    EXPECT_LE(accepted, CMSRQueue::kMaxPending + 1);
    EXPECT_GE(accepted, CMSRQueue::kMaxPending);
    queue.reset();  // ends; the pending ones are dropped
}

}  // namespace
