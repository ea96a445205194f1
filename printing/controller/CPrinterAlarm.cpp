/*
 * Keeps one process-wide alarm sink behind a mutex. ShowMessage logs the alarm, copies the sink
 * pointer under the lock, then calls the sink with the lock released.
 */
#include "printing/controller/CPrinterAlarm.h"

#include "foundation/Trace.h"

namespace {

std::mutex& SinkLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<IPrinterAlarmSink>& SinkSlot()
{
    static std::shared_ptr<IPrinterAlarmSink> sink;
    return sink;
}

}  // namespace

std::shared_ptr<IPrinterAlarmSink> CPrinterAlarm::SetSink(std::shared_ptr<IPrinterAlarmSink> sink)
{
    std::lock_guard<std::mutex> guard(SinkLock());
    std::shared_ptr<IPrinterAlarmSink> previous = std::move(SinkSlot());
    SinkSlot() = std::move(sink);
    return previous;
}

std::shared_ptr<IPrinterAlarmSink> CPrinterAlarm::GetSink()
{
    std::lock_guard<std::mutex> guard(SinkLock());
    return SinkSlot();
}

void CPrinterAlarm::ShowMessage(const XStringA& title, const XStringA& text)
{
    TraceInfo("CPrinterAlarm::ShowMessage", __LINE__, "%@ : %@", title, text);
    // The local copy keeps the sink alive even if SetSink replaces it while the alarm is being
    // shown.
    std::shared_ptr<IPrinterAlarmSink> sink = GetSink();
    if (sink) sink->ShowMessage(title, text);
}
