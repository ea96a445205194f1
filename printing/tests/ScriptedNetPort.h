#pragma once
// Test helpers for code that opens TCP printer ports through the port registry: the
// registry's port factory makes real TCP ports whose echo check answers as the test
// says (so an off-line printer can be shown without traffic off the machine) and
// which record every command write (idle probes excluded), so the exact bytes of
// each write are visible even where the fake printer's null filter would blur them.

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "devices/ports/CPortListMng.h"
#include "devices/ports/CPortNet.h"

namespace scripted {

struct Log {
    std::atomic<bool> pingAnswers{true};
    std::mutex lock;
    std::string bytes;
    std::vector<int> writes;  // length of each device write
};

inline Log& TheLog()
{
    static Log log;
    return log;
}

class ScriptedNetPort : public CPortNet {
public:
    ~ScriptedNetPort() override { StopReadThread(); }

    int WritePort(const unsigned char* data, int length, int pauseMs) override
    {
        {
            std::lock_guard<std::mutex> guard(TheLog().lock);
            TheLog().bytes.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
            TheLog().writes.push_back(length);
        }
        return CPortNet::WritePort(data, length, pauseMs);
    }

protected:
    int PingPrinter() override { return TheLog().pingAnswers ? 1 : -1; }
};

inline CPortInterface* Factory(int portType)
{
    if (portType == PORTTYPE_ETHERNET || portType == PORTTYPE_WIFI) return new ScriptedNetPort();
    return nullptr;
}

// Installs the factory for a scope and clears the log.
class ScopedFactory {
public:
    ScopedFactory()
    {
        Reset();
        CPortListMng::SetPortFactory(&Factory);
    }
    ~ScopedFactory()
    {
        CPortListMng::SetPortFactory(nullptr);
        TheLog().pingAnswers = true;
    }
    ScopedFactory(const ScopedFactory&) = delete;
    ScopedFactory& operator=(const ScopedFactory&) = delete;

    static void Reset()
    {
        std::lock_guard<std::mutex> guard(TheLog().lock);
        TheLog().bytes.clear();
        TheLog().writes.clear();
        TheLog().pingAnswers = true;
    }
    static std::string Bytes()
    {
        std::lock_guard<std::mutex> guard(TheLog().lock);
        return TheLog().bytes;
    }
    static std::vector<int> Writes()
    {
        std::lock_guard<std::mutex> guard(TheLog().lock);
        return TheLog().writes;
    }
    static void SetPingAnswers(bool answers) { TheLog().pingAnswers = answers; }
};

// An HVK packet: "KQT", device id, big-endian payload length, payload.
inline std::string Hvk(int deviceId, const std::string& payload)
{
    std::string p = "KQT";
    p.push_back(static_cast<char>(deviceId));
    p.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
    p.push_back(static_cast<char>(payload.size() & 0xFF));
    return p + payload;
}

// Bytes without 0x00 (a pattern for data writes that no idle probe can blur).
inline std::string Pattern(std::size_t n, std::size_t seed = 0)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(1 + (i * 7 + seed) % 250);
    return s;
}

template <class Pred>
bool WaitUntil(Pred pred, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

inline int CountOf(const std::string& haystack, const std::string& needle)
{
    int n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

}  // namespace scripted
