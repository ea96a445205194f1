#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

DWORD WaitOnOtherThread(HANDLE h, DWORD ms) {
    DWORD result = 0;
    std::thread([&] { result = WaitForSingleObject(h, ms); }).join();
    return result;
}

TEST(SyncTest, MutexIsRecursiveForItsOwnerOnly) {
    HANDLE m = CreateMutexA();
    ASSERT_NE(m, 0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitOnOtherThread(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitOnOtherThread(m, 20), WAIT_TIMEOUT);
    // Another thread cannot release it.
    BOOL released = TRUE;
    std::thread([&] { released = ReleaseMutex(m); }).join();
    EXPECT_FALSE(released);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitOnOtherThread(m, 0), WAIT_TIMEOUT);  // still held once
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));  // not held any more
    EXPECT_EQ(WaitOnOtherThread(m, 0), WAIT_OBJECT_0);  // (that thread ended holding it)
    CloseHandle(m);
}

TEST(SyncTest, EventResetModes) {
    struct Case {
        bool manual, initial;
    } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "manual " << c.manual << " initial " << c.initial);
        HANDLE e = CreateEventA(c.manual, c.initial);
        EXPECT_EQ(WaitForSingleObject(e, 0), c.initial ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(SetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
        // An auto-reset event is reset by the wait that took it.
        EXPECT_EQ(WaitForSingleObject(e, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
        CloseHandle(e);
    }
}

TEST(SyncTest, SetEventWakesOneAutoWaiterOrAllManualWaiters) {
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual);
        HANDLE e = CreateEventA(manual, false);
        std::atomic<int> woke{0}, failed{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                DWORD r = WaitForSingleObject(e, INFINITE);
                if (r == WAIT_OBJECT_0) ++woke;
                else ++failed;
            });
        std::this_thread::sleep_for(50ms);
        SetEvent(e);
        const int expected = manual ? 3 : 1;
        for (int i = 0; i < 10000 && woke < expected; ++i) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(50ms);  // room for a wrong extra wake-up
        EXPECT_EQ(woke, expected);
        CloseHandle(e);  // wakes the rest with WAIT_FAILED
        for (auto& t : waiters) t.join();
        EXPECT_EQ(woke + failed, 3);
        EXPECT_EQ(failed, manual ? 0 : 2);
    }
}

TEST(SyncTest, ClosedAndUnknownHandles) {
    HANDLE e = CreateEventA(true, true);
    HANDLE m = CreateMutexA();
    EXPECT_NE(e, m);
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_FALSE(CloseHandle(e));
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    EXPECT_FALSE(SetEvent(e));
    EXPECT_FALSE(ResetEvent(e));
    EXPECT_EQ(WaitForSingleObject(0, 0), WAIT_FAILED);
    // Operations of the other kind fail.
    EXPECT_FALSE(SetEvent(m));
    EXPECT_FALSE(ReleaseMutex(CreateEventA(false, false)));
    // Handles are never reused.
    HANDLE again = CreateEventA(true, true);
    EXPECT_NE(again, e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_FAILED);
    CloseHandle(again);
    CloseHandle(m);
}

TEST(SyncTest, CloseWakesAMutexWaiter) {
    HANDLE m = CreateMutexA();
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    DWORD result = 0;
    std::thread waiter([&] { result = WaitForSingleObject(m, INFINITE); });
    std::this_thread::sleep_for(20ms);
    CloseHandle(m);
    waiter.join();
    EXPECT_EQ(result, WAIT_FAILED);
}

// Threads that take the mutex in turn as fast as they can, each holding it for a
// moment (so the others wait, some by looking and some asleep): never two inside.
TEST(SyncTest, AContendedMutexAdmitsOneHolderAtATime) {
    HANDLE m = CreateMutexA();
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    long long counter = 0;  // guarded by m alone
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
                if (inside.fetch_add(1) != 0) overlap = true;
                ++counter;
                if (i % 500 == 0) std::this_thread::sleep_for(200us);  // long enough to put the others to sleep
                inside.fetch_sub(1);
                ASSERT_TRUE(ReleaseMutex(m));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlap);
    EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
    // A timed wait on a mutex that stays held still ends at its time.
    ASSERT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitOnOtherThread(m, 30), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

// Handles made, used and closed on several threads at once: each reaches its own
// object, no two are alike, and a closed one reaches nothing.
TEST(SyncTest, HandlesMadeAndClosedOnManyThreadsStayApart) {
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<HANDLE>> made(kThreads);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                const bool manual = (i % 2) == 0;
                HANDLE e = CreateEventA(manual, false);
                made[t].push_back(e);
                if (WaitForSingleObject(e, 0) != WAIT_TIMEOUT) ++wrong;
                SetEvent(e);
                if (WaitForSingleObject(e, 0) != WAIT_OBJECT_0) ++wrong;
                // Only a manual-reset event stays signalled after a wait.
                if (WaitForSingleObject(e, 0) != (manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT)) ++wrong;
                if (i % 3 == 0) {
                    if (!CloseHandle(e)) ++wrong;
                    if (WaitForSingleObject(e, 0) != WAIT_FAILED || CloseHandle(e)) ++wrong;
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    std::vector<HANDLE> all;
    for (const auto& list : made) all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            if (i % 3 != 0) {
                EXPECT_TRUE(CloseHandle(made[t][static_cast<std::size_t>(i)]));
            }
        }
    }
}

}  // namespace
