#pragma once
// One lazily created, process-wide instance of T, deleted at process exit. The first
// call is guarded, so two threads asking at once still get the same instance.
//
//   CKQTDeviceList* list = XSingleton<CKQTDeviceList>::GetInstance();
//   XSingleton<CKQTDeviceList>::DeleteInstance();   // early release; a later call makes a new one

#include <atomic>
#include <cstdlib>
#include <mutex>

template <class T>
class XSingleton {
public:
    virtual ~XSingleton() = default;

    static T* GetInstance() {
        T* instance = Pointer().load(std::memory_order_acquire);
        if (instance) return instance;
        std::lock_guard<std::mutex> guard(Lock());
        instance = Pointer().load(std::memory_order_relaxed);
        if (!instance) {
            instance = new T();
            Pointer().store(instance, std::memory_order_release);
            static bool registered = false;
            if (!registered) {
                registered = true;
                std::atexit(&XSingleton::DeleteAtExit);
            }
        }
        return instance;
    }

    // Deletes the instance now (when there is one) and clears the pointer.
    static void DeleteInstance() {
        T* instance;
        {
            std::lock_guard<std::mutex> guard(Lock());
            instance = Pointer().exchange(nullptr);
        }
        delete instance;
    }

    // Forgets the instance without deleting it, for code that deleted it itself.
    static void ClearInstance() { Pointer().store(nullptr); }

    static bool HasInstance() { return Pointer().load() != nullptr; }

private:
    static std::atomic<T*>& Pointer() {
        static std::atomic<T*> pointer{nullptr};
        return pointer;
    }
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static void DeleteAtExit() { DeleteInstance(); }
};
