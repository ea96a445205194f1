// Receipt jobs per second: a print request of ten text lines, a barcode and a cut is
// parsed into a job and run through the receipt-printer controller, whose bytes go to
// a fake network printer on 127.0.0.1.
//
//   BM_ReceiptJob             the whole job as the worker runs it, ending with the
//                             printing-finished query and its reply (one round trip)
//   BM_ReceiptJobNoWait       parse, dispatch, command building and the port writes
//                             only: what the printer's reply time does not bound
//   BM_ReceiptParse           the parse alone, to set the two above against

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "devices/ports/CPortInterface.h"
#include "printing/controller/CPOSPrinterController.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/jobs/JobResponse.h"
#include "tests/support/FakePrinter.h"

namespace {

XStringA Request()
{
    std::string request = R"({"id":1,"functions":{)";
    for (int i = 0; i < 10; ++i) {
        request += "\"func" + std::to_string(i) + "\":{\"printText\":[\"Item " + std::to_string(i) +
                   "                              1.00\\n\",0,0,false,false,false,0,0]},";
    }
    request += R"("func10":{"print1DBarcode":["1234567890128",3,2,80,2,1]},"func11":{"cutPaper":[1]}}})";
    return XStringA(request.data(), static_cast<int>(request.size()));
}

// A controller connected to a fake printer that names its model, answers the
// printing-finished query and consumes the cut that ends every job.
struct Setup {
    FakePrinter printer;
    std::unique_ptr<CPOSPrinterController> controller;
    bool connected = false;

    Setup()
    {
        printer.AddRule(std::string("\x1d\x49\x43", 3), std::string("_VKM-G581\0", 10));
        printer.AddRule(std::string("\x1d\x49\x42", 3), std::string(9, 'x'));
        printer.AddRule(FakePrinter::Rule{std::string("\x1d\x56\x42\x00", 4), {}, 0, false});
        controller = std::make_unique<CPOSPrinterController>();
        CDeviceInfo info;
        info.m_nPrinterType = 2;
        info.m_strLogicalName = "Bench";
        info.m_nPortType = PORTTYPE_ETHERNET;
        info.m_strPortName = printer.Address().c_str();
        controller->SetDeviceInfo(info);
        connected = controller->Connect();
    }
    ~Setup()
    {
        if (controller) controller->Disconnect();
    }
};

// Runs the job once per iteration on a connected controller; run hands the job to
// the controller and returns the number of calls that failed.
template <typename Run>
void RunReceiptJobs(benchmark::State& state, Run run)
{
    Setup setup;
    if (!setup.connected) {
        state.SkipWithError("fake printer not reachable");
        return;
    }
    const XStringA request = Request();
    int failures = 0;
    for (auto _ : state) {
        std::unique_ptr<CPelorinData> job(CPelorinData::Create("Bench", request));
        failures += run(*setup.controller, *job);
        setup.printer.ClearReceived();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["failures"] = failures;
}

void BM_ReceiptJob(benchmark::State& state)
{
    RunReceiptJobs(state, [](CPOSPrinterController& controller, CPelorinData& job) {
        return controller.ProcessPrintFunc(&job) == RESULT_SUCCESS ? 0 : 1;
    });
}
BENCHMARK(BM_ReceiptJob)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReceiptJobNoWait(benchmark::State& state)
{
    RunReceiptJobs(state, [](CPOSPrinterController& controller, CPelorinData& job) {
        int failures = 0;
        for (int i = 0; i < job.GetFuncCount(); ++i) {
            if (controller.CallNewAPI(job.GetFunc(i), "Bench", 1, job.GetResponseID()) != RESULT_SUCCESS) ++failures;
        }
        return failures;
    });
}
BENCHMARK(BM_ReceiptJobNoWait)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReceiptParse(benchmark::State& state)
{
    const XStringA request = Request();
    for (auto _ : state) {
        std::unique_ptr<CPelorinData> job(CPelorinData::Create("Bench", request));
        benchmark::DoNotOptimize(job.get());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiptParse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
