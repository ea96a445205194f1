/*
 * Tests that XSingleton<T>::GetInstance builds one shared T on first use and returns that same
 * object afterwards. DeleteInstance destroys the object, and a later GetInstance builds a new one.
 * ClearInstance only forgets the pointer after a caller has deleted the object itself. An object
 * still alive when the process exits is destroyed then. The tested types count constructions and
 * destructions, so each test checks how those counts change around its calls.
 */
#include "foundation/XSingleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_constructed{0};
std::atomic<int> g_destroyed{0};

struct Counted {
    Counted() {
        ++g_constructed;
        // The yield keeps a racing caller inside construction a little longer, so two threads that
        // both passed the creation check would build two objects and fail the count of one.
        std::this_thread::yield();  // widen the window for a second creator
    }
    ~Counted() { ++g_destroyed; }
    int value = 7;
};

TEST(XSingletonTest, OneInstanceUntilDeletedThenANewOne) {
    // The counts are read as differences from their values on entry, so the checks hold whatever
    // else already touched the shared counters.
    const int destroyedBefore = g_destroyed;
    Counted* first = XSingleton<Counted>::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(XSingleton<Counted>::GetInstance(), first);
    EXPECT_EQ(first->value, 7);
    const int made = g_constructed;
    XSingleton<Counted>::DeleteInstance();
    EXPECT_FALSE(XSingleton<Counted>::HasInstance());
    EXPECT_EQ(g_destroyed, destroyedBefore + 1);
    XSingleton<Counted>::DeleteInstance();  // nothing left to delete
    EXPECT_EQ(g_destroyed, destroyedBefore + 1);
    XSingleton<Counted>::GetInstance();
    EXPECT_EQ(g_constructed, made + 1);

    // An owner that deleted the instance itself clears the pointer.
    delete XSingleton<Counted>::GetInstance();
    XSingleton<Counted>::ClearInstance();
    EXPECT_FALSE(XSingleton<Counted>::HasInstance());
}

struct Racy {
    Racy() { ++constructed; }
    static std::atomic<int> constructed;
};
std::atomic<int> Racy::constructed{0};

TEST(XSingletonTest, ConcurrentFirstCallsMakeOneInstance) {
    std::vector<std::thread> threads;
    std::vector<Racy*> seen(16);
    // Every thread spins on go until all 16 exist, so their first GetInstance calls overlap as
    // closely as the scheduler allows.
    std::atomic<bool> go{false};
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            seen[i] = XSingleton<Racy>::GetInstance();
        });
    go = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(Racy::constructed, 1);
    delete XSingleton<Racy>::GetInstance();
    XSingleton<Racy>::ClearInstance();
    // The instance is deleted, cleared and the counter zeroed, which leaves XSingleton<Racy>
    // without an object and with a zero count.
    Racy::constructed = 0;
    for (Racy* p : seen) EXPECT_EQ(p, seen[0]);
}

struct Reported {
    ~Reported() { fprintf(stderr, "instance deleted at exit\n"); }
};

// EXPECT_EXIT runs the block in a child process. It passes only if the exit code is 0 and stderr
// matches the destructor's message, which shows that exit-time cleanup ran.
TEST(XSingletonTest, InstanceIsDeletedAtProcessExit) {
    EXPECT_EXIT(
        {
            XSingleton<Reported>::GetInstance();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "instance deleted at exit");
}

}  // namespace
