// A printer's worker with a fast printer: small receipt jobs queued on a receipt
// controller whose port goes to a fake network printer on 127.0.0.1 that answers at
// once. Each job is one text line; the worker connects once, runs the job, waits for
// the printing-finished reply and stores the result.
//
//   BM_WorkerJobsBackToBack   jobs per second through one worker, a batch queued at
//                             once (the port stays open between them)
//   BM_WorkerFirstByte        from the enqueue of one job to its first text byte at
//                             the printer, the port open and the worker idle

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "devices/ports/CPortInterface.h"
#include "printing/controller/CJobReporter.h"
#include "printing/controller/CPOSPrinterController.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/jobs/JobResponse.h"
#include "tests/support/FakePrinter.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the final results the worker hands out.
class CountingReporter : public CJobReporter {
public:
    void SetResult(const XStringA&, int state, const XStringA&) override
    {
        if (!IsFinalResult(state)) return;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            ++m_final;
            if (state != RESULT_SUCCESS) ++m_failed;
        }
        m_changed.notify_all();
    }
    void SendWebSocketText(SOCKET, const XStringA&) override {}
    bool ExistsResponseID(const XStringA&) override { return false; }

    bool WaitFinal(int count)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(60), [&] { return m_final >= count; });
    }
    int Final()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_final;
    }
    int Failed()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_failed;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_final = 0;
    int m_failed = 0;
};

XStringA Request(int n)
{
    const std::string request = R"({"id":)" + std::to_string(n) +
                                R"(,"functions":{"f":{"printText":["Line )" + std::to_string(n) +
                                R"(\n",0,0,false,false,false,0,0]}}})";
    return XStringA(request.data(), static_cast<int>(request.size()));
}

struct Setup {
    FakePrinter printer;
    std::shared_ptr<CountingReporter> reporter = std::make_shared<CountingReporter>();
    std::unique_ptr<CPOSPrinterController> controller;

    Setup()
    {
        printer.AddRule(std::string("\x1d\x49\x43", 3), std::string("_VKM-G581\0", 10));
        printer.AddRule(std::string("\x1d\x49\x42", 3), std::string(9, 'x'));
        SetJobReporter(reporter);
        controller = std::make_unique<CPOSPrinterController>();
        CDeviceInfo info;
        info.m_nPrinterType = 2;
        info.m_strLogicalName = "Bench";
        info.m_nPortType = PORTTYPE_ETHERNET;
        info.m_strPortName = printer.Address().c_str();
        controller->SetDeviceInfo(info);
    }
    ~Setup()
    {
        controller.reset();
        SetJobReporter(nullptr);
    }
    bool Push(int n) { return controller->PushRequest(CPelorinData::Create("Bench", Request(n))); }
};

void BM_WorkerJobsBackToBack(benchmark::State& state)
{
    const int batch = static_cast<int>(state.range(0));
    Setup setup;
    int queued = 0;
    // The first job opens the port (its pauses are the printer's, not measured).
    if (!setup.Push(queued++) || !setup.reporter->WaitFinal(queued)) {
        state.SkipWithError("fake printer not reachable");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) setup.Push(queued++);
        if (!setup.reporter->WaitFinal(queued)) {
            state.SkipWithError("jobs did not finish");
            return;
        }
        setup.printer.ClearReceived();
    }
    state.SetItemsProcessed(state.iterations() * batch);
    state.counters["failed"] = setup.reporter->Failed();
}
BENCHMARK(BM_WorkerJobsBackToBack)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WorkerFirstByte(benchmark::State& state)
{
    Setup setup;
    int queued = 0;
    if (!setup.Push(queued++) || !setup.reporter->WaitFinal(queued)) {
        state.SkipWithError("fake printer not reachable");
        return;
    }
    for (auto _ : state) {
        setup.printer.ClearReceived();
        const std::string line = "Line " + std::to_string(queued);
        const auto start = Clock::now();
        setup.Push(queued++);
        // The job's text is at the printer (the port stays open: the previous job
        // finished less than the keep-open time ago).
        if (!setup.printer.WaitForData(line, 10000)) {
            state.SkipWithError("text never arrived");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        setup.reporter->WaitFinal(queued);
    }
}
BENCHMARK(BM_WorkerFirstByte)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
