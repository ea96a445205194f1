/*
 * Tests XAutoLock, which takes a mutex handle on construction, optionally with a wait limit, and
 * on leaving scope releases only what it actually took. FreeForOthers probes ownership from a
 * separate thread, because the owning thread could take the mutex again itself. Each test gets a
 * fresh mutex, which TearDown closes.
 */
#include "foundation/XAutoLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

namespace {

// True when another thread can take the mutex right now.
bool FreeForOthers(HANDLE mutex) {
    bool taken = false;
    std::thread([&] {
        // A zero wait keeps the probe from blocking, and the probe releases whatever it took so
        // the mutex state is unchanged.
        taken = WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0;
        if (taken) ReleaseMutex(mutex);
    }).join();
    return taken;
}

class XAutoLockTest : public ::testing::Test {
protected:
    void TearDown() override { CloseHandle(mutex); }
    HANDLE mutex = CreateMutexA();
};

TEST_F(XAutoLockTest, HoldsForTheScopeAndReleasesOnLeaving) {
    {
        XAutoLock lock(mutex);
        ASSERT_TRUE(lock.IsLocked());
        EXPECT_FALSE(FreeForOthers(mutex));
        XAutoLock again(mutex);  // the owner may take it again
        EXPECT_TRUE(again.IsLocked());
    }
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST_F(XAutoLockTest, ReleasesWhenLeftByAnException) {
    try {
        XAutoLock lock(mutex);
        throw std::runtime_error("fail");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST_F(XAutoLockTest, ATimedOutWaitLeavesTheLockUntaken) {
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        XAutoLock lock(mutex);
        held = true;
        while (!done) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    {
        // Waits 20 for the mutex the holder thread keeps, and gives up untaken.
        XAutoLock lock(mutex, 20);
        EXPECT_FALSE(lock.IsLocked());
        EXPECT_FALSE(static_cast<bool>(lock));
    }  // must not release the holder's lock
    EXPECT_FALSE(FreeForOthers(mutex));
    done = true;
    holder.join();
    EXPECT_TRUE(FreeForOthers(mutex));
}

TEST_F(XAutoLockTest, NoHandleOrAClosedHandleIsNeverLocked) {
    // Both a null handle and a closed one give a guard that reports it is not locked.
    XAutoLock none(0);
    EXPECT_FALSE(none.IsLocked());
    HANDLE closed = CreateMutexA();
    CloseHandle(closed);
    XAutoLock stale(closed);
    EXPECT_FALSE(stale.IsLocked());
}

}  // namespace
