#include "platform/Sync.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

namespace {

struct SyncObject {
    enum Kind { Mutex, Event } kind;
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    // mutex
    std::thread::id owner;
    int recursion = 0;
    // Whether some thread owns the mutex, readable without the lock: a waiter watches
    // it for a short while before it goes to sleep.
    std::atomic<bool> held{false};
    // event
    bool manualReset = false;
    bool signalled = false;
    explicit SyncObject(Kind k) : kind(k) {}
};

// Handles are made and closed all the time (every string list has its own mutex), and
// every wait and release looks its handle up: the table is split by handle into
// shards with a lock each, so threads working on different objects neither wait for
// nor write to the same lock.
class HandleTable {
public:
    HANDLE Add(std::shared_ptr<SyncObject> object) {
        const HANDLE h = m_next.fetch_add(1, std::memory_order_relaxed) + 1;  // never reused, so a stale handle cannot reach a new object
        Shard& shard = ShardOf(h);
        std::unique_lock<std::shared_mutex> guard(shard.lock);
        shard.objects.emplace(h, std::move(object));
        return h;
    }
    std::shared_ptr<SyncObject> Get(HANDLE h) {
        Shard& shard = ShardOf(h);
        std::shared_lock<std::shared_mutex> guard(shard.lock);
        auto it = shard.objects.find(h);
        return it == shard.objects.end() ? nullptr : it->second;
    }
    std::shared_ptr<SyncObject> Remove(HANDLE h) {
        Shard& shard = ShardOf(h);
        std::unique_lock<std::shared_mutex> guard(shard.lock);
        auto it = shard.objects.find(h);
        if (it == shard.objects.end()) return nullptr;
        auto object = std::move(it->second);
        shard.objects.erase(it);
        return object;
    }

private:
    static constexpr std::size_t kShards = 64;
    struct alignas(64) Shard {
        std::shared_mutex lock;
        std::unordered_map<HANDLE, std::shared_ptr<SyncObject>> objects;
    };
    Shard& ShardOf(HANDLE h) { return m_shards[static_cast<std::size_t>(h) % kShards]; }

    std::atomic<HANDLE> m_next{0x1000};
    Shard m_shards[kShards];
};

// About a microsecond or two of looking before a contended mutex wait sleeps.
constexpr int kMutexSpins = 200;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

HandleTable& Table() {
    static HandleTable* table = new HandleTable;  // outlives every static destructor
    return *table;
}

}  // namespace

HANDLE CreateMutexA() { return Table().Add(std::make_shared<SyncObject>(SyncObject::Mutex)); }

HANDLE CreateEventA(bool manualReset, bool initialState) {
    auto object = std::make_shared<SyncObject>(SyncObject::Event);
    object->manualReset = manualReset;
    object->signalled = initialState;
    return Table().Add(std::move(object));
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto object = Table().Get(mutex);
    if (!object || object->kind != SyncObject::Mutex) return FALSE;
    std::lock_guard<std::mutex> guard(object->lock);
    if (object->recursion == 0 || object->owner != std::this_thread::get_id()) return FALSE;
    if (--object->recursion == 0) {
        object->owner = std::thread::id();
        object->held.store(false, std::memory_order_release);
        object->changed.notify_all();
    }
    return TRUE;
}

BOOL SetEvent(HANDLE event) {
    auto object = Table().Get(event);
    if (!object || object->kind != SyncObject::Event) return FALSE;
    std::lock_guard<std::mutex> guard(object->lock);
    object->signalled = true;
    if (object->manualReset) object->changed.notify_all();
    else object->changed.notify_one();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = Table().Get(event);
    if (!object || object->kind != SyncObject::Event) return FALSE;
    std::lock_guard<std::mutex> guard(object->lock);
    object->signalled = false;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    auto object = Table().Remove(handle);
    if (!object) return FALSE;
    std::lock_guard<std::mutex> guard(object->lock);
    object->closed = true;
    object->changed.notify_all();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = Table().Get(handle);
    if (!object) return WAIT_FAILED;
    const auto self = std::this_thread::get_id();
    std::unique_lock<std::mutex> guard(object->lock);
    if (object->kind == SyncObject::Mutex && object->recursion != 0 && object->owner != self && !object->closed &&
        milliseconds != 0) {
        // Mutexes here guard a few lines at a time: an owner that runs on another core
        // lets go within microseconds, far sooner than a sleep and a wake-up take.
        guard.unlock();
        for (int i = 0; i < kMutexSpins && object->held.load(std::memory_order_acquire); ++i) CpuRelax();
        guard.lock();
    }
    auto ready = [&] {
        if (object->closed) return true;
        if (object->kind == SyncObject::Mutex) return object->recursion == 0 || object->owner == self;
        return object->signalled;
    };
    if (milliseconds == INFINITE) {
        object->changed.wait(guard, ready);
    } else if (!object->changed.wait_for(guard, std::chrono::milliseconds(milliseconds), ready)) {
        return WAIT_TIMEOUT;
    }
    if (object->closed) return WAIT_FAILED;
    if (object->kind == SyncObject::Mutex) {
        object->owner = self;
        ++object->recursion;
        object->held.store(true, std::memory_order_relaxed);
    } else if (!object->manualReset) {
        object->signalled = false;
    }
    return WAIT_OBJECT_0;
}
