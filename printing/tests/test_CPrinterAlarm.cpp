// The alarm seam of the old API sets: alarms reach the installed sink, a scoped sink
// puts the previous one back, and alarms from worker threads stay safe while the sink
// is swapped or removed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "printing/controller/CPrinterAlarm.h"

namespace {

TEST(PrinterAlarm, AlarmsReachTheInstalledSinkOnly)
{
    CPrinterAlarm::ShowMessage("nobody", "listens");  // no sink: logged only

    auto outer = std::make_shared<CPrinterAlarmRecorder>();
    CScopedPrinterAlarmSink installOuter(outer);
    {
        auto inner = std::make_shared<CPrinterAlarmRecorder>();
        CScopedPrinterAlarmSink installInner(inner);
        CPrinterAlarm::ShowMessage("Kitchen", "Paper empty!!");
        ASSERT_EQ(inner->Alarms().size(), 1u);
        EXPECT_STREQ(inner->Alarms()[0].title.c_str(), "Kitchen");
        EXPECT_STREQ(inner->Alarms()[0].text.c_str(), "Paper empty!!");
    }
    EXPECT_EQ(CPrinterAlarm::GetSink(), outer);
    CPrinterAlarm::ShowMessage("Bar", "Cover open!!");
    ASSERT_EQ(outer->Alarms().size(), 1u);
    EXPECT_STREQ(outer->Alarms()[0].title.c_str(), "Bar");
}

TEST(PrinterAlarm, WorkersMayAlarmWhileTheSinkIsSwapped)
{
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i) {
        workers.emplace_back([&] {
            while (!stop) CPrinterAlarm::ShowMessage("Printer", "Printer error!!");
        });
    }
    std::vector<std::shared_ptr<CPrinterAlarmRecorder>> sinks;
    for (int i = 0; i < 200; ++i) {
        sinks.push_back(std::make_shared<CPrinterAlarmRecorder>());
        CPrinterAlarm::SetSink(i % 3 == 2 ? nullptr : sinks.back());
    }
    // The workers still reach the sink installed last.
    auto last = std::make_shared<CPrinterAlarmRecorder>();
    CPrinterAlarm::SetSink(last);
    for (int i = 0; i < 500 && last->Alarms().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (auto& t : workers) t.join();
    CPrinterAlarm::SetSink(nullptr);
    EXPECT_FALSE(last->Alarms().empty());
}

}  // namespace
