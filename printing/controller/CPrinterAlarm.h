#pragma once
// Where printer alarms of the old API sets go ("Cover open!!", "Paper empty!!", ...).
// The controllers call CPrinterAlarm::ShowMessage on their worker thread with the
// logical printer name as title; the desktop's message window installs itself as the
// sink. Without a sink the alarm is written to the log only.
//
// The sink is held as a shared pointer: an alarm that is being shown keeps its sink
// alive, and the lock that guards the pointer is never held while the sink runs, so a
// sink that waits for the main thread cannot deadlock against that thread removing
// it.

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "foundation/XStringA.h"

class IPrinterAlarmSink {
public:
    virtual ~IPrinterAlarmSink() = default;
    virtual void ShowMessage(const XStringA& title, const XStringA& text) = 0;
};

class CPrinterAlarm {
public:
    // Installs the sink (null removes it); returns the previous one.
    static std::shared_ptr<IPrinterAlarmSink> SetSink(std::shared_ptr<IPrinterAlarmSink> sink);
    static std::shared_ptr<IPrinterAlarmSink> GetSink();
    // Shows the alarm through the sink (and logs it).
    static void ShowMessage(const XStringA& title, const XStringA& text);
};

// A sink that keeps every alarm, for tests.
class CPrinterAlarmRecorder : public IPrinterAlarmSink {
public:
    struct Alarm {
        XStringA title;
        XStringA text;
    };
    void ShowMessage(const XStringA& title, const XStringA& text) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_alarms.push_back(Alarm{title, text});
    }
    std::vector<Alarm> Alarms() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_alarms;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_alarms.clear();
    }

private:
    mutable std::mutex m_lock;
    std::vector<Alarm> m_alarms;
};

// Installs a sink for a scope and puts the previous one back.
class CScopedPrinterAlarmSink {
public:
    explicit CScopedPrinterAlarmSink(std::shared_ptr<IPrinterAlarmSink> sink)
        : m_previous(CPrinterAlarm::SetSink(std::move(sink)))
    {
    }
    ~CScopedPrinterAlarmSink() { CPrinterAlarm::SetSink(std::move(m_previous)); }
    CScopedPrinterAlarmSink(const CScopedPrinterAlarmSink&) = delete;
    CScopedPrinterAlarmSink& operator=(const CScopedPrinterAlarmSink&) = delete;

private:
    std::shared_ptr<IPrinterAlarmSink> m_previous;
};
