// A receipt printer on a USB port, end to end through the printer worker: the fake
// sysfs tree lists the printer and its device node is a pseudo-terminal, so the job's
// bytes are checked exactly and the printer's replies (model name at open, printing
// finished after the job) are what the controller reads. A USB printer that is not
// plugged in gives the open-failure result.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "devices/ports/CPortInterface.h"
#include "printing/controller/CJobReporter.h"
#include "printing/controller/CPOSPrinterController.h"
#include "printing/jobs/CPelorinData.h"
#include "printing/jobs/JobResponse.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/UsbTestPrinter.h"

namespace {

using namespace std::chrono_literals;

// Gives an empty string when the buffer is null; otherwise it copies exactly GetLength() bytes, so
// embedded NULs are kept.
std::string Str(const XStringA& s) { return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength()); }

// Records the latest state reported for each response id and wakes every waiter on each report;
// WebSocket sends are dropped, and no response id is ever reported as existing.
class Reporter : public CJobReporter {
public:
    void SetResult(const XStringA& responseId, int state, const XStringA&) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            // A later report for the same id overwrites the earlier one, so WaitFinal sees only
            // the newest state.
            m_states[Str(responseId)] = state;
        }
        m_changed.notify_all();
    }
    void SendWebSocketText(SOCKET, const XStringA&) override {}
    bool ExistsResponseID(const XStringA&) override { return false; }
    // Waits up to 60 s for the id's state to become final and returns it; on time-out, or when
    // only non-final states were reported, it returns -1.
    int WaitFinal(const XStringA& responseId)
    {
        std::unique_lock<std::mutex> g(m_lock);
        const std::string id = Str(responseId);
        m_changed.wait_for(g, 60s, [&] { return m_states.count(id) && IsFinalResult(m_states[id]); });
        return m_states.count(id) && IsFinalResult(m_states[id]) ? m_states[id] : -1;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::map<std::string, int> m_states;
};

// The reporter is installed before any job runs; TearDown destroys the controller while the
// reporter is still installed and only then clears it.
class UsbReceiptJob : public ::testing::Test {
protected:
    void SetUp() override
    {
        reporter = std::make_shared<Reporter>();
        SetJobReporter(reporter);
    }
    void TearDown() override
    {
        controller.reset();
        SetJobReporter(nullptr);
    }
    void Make(const std::string& portName)
    {
        controller = std::make_unique<CPOSPrinterController>();
        CDeviceInfo info;
        info.m_nPrinterType = 2;
        info.m_strModelName = "VKM-G581";
        info.m_strLogicalName = "Receipt1";
        info.m_nPortType = PORTTYPE_USB;
        info.m_strPortName = portName.c_str();
        controller->SetDeviceInfo(info);
    }
    int RunJob(const std::string& request)
    {
        // Returns -100 when the request does not parse and -101 when the controller refuses it;
        // otherwise it returns the final result. The response id is read before PushRequest,
        // because the job belongs to the controller afterwards.
        CPelorinData* job = CPelorinData::Create("Receipt1", XStringA(request.data(), (int)request.size()));
        if (!job) return -100;
        const XStringA id = job->GetResponseID();
        if (!controller->PushRequest(job)) return -101;
        return reporter->WaitFinal(id);
    }

    TempProgramFolder folder;
    // Members are built in declaration order, so the folder exists before the fake USB tree is
    // made under its "root".
    UsbTestPrinter printer{folder.Path("root")};
    std::shared_ptr<Reporter> reporter;
    std::unique_ptr<CPOSPrinterController> controller;
};

TEST_F(UsbReceiptJob, JobWritesTheExactBytesAndReadsThePrintersReplies)
{
    // The answer to the name query that the controller sends when it opens the port: an
    // underscore, the model name and a NUL.
    printer.AddRule(ReceiptNameQuery(), "_VKM-G581" + std::string(1, '\0'));
    // Any nine bytes answer the printing-finished query that follows the job.
    printer.AddRule(ReceiptPrintingQuery(), std::string(9, 'x'));
    Make(printer.Path());
    const std::string request =
        R"({"id":5,"functions":{"func0":{"printText":["USB receipt\n",0,0,false,false,false,0,0]},)"
        R"("func1":{"cutPaper":[1]}}})";
    EXPECT_EQ(RunJob(request), RESULT_SUCCESS);
    const std::string attributes("\x1b\x21\x00\x1d\x21\x00\x1b\x45\x00\x1d\x42\x00\x1b\x2d\x00\x1b\x61\x00", 18);
    // The expected stream is the name query, the attribute bytes sent before the text, the text
    // itself, the four bytes for cutPaper, then the finish query.
    const std::string want = ReceiptNameQuery() + attributes + "USB receipt\n" + std::string("\x1d\x56\x42\x00", 4) +
                             ReceiptPrintingQuery();
    EXPECT_TRUE(printer.WaitForData(want, 10000)) << Hex(printer.Received());
    // WaitForData only shows that the expected bytes have arrived; this check compares the whole
    // stream, ignoring only the probe queries.
    EXPECT_TRUE(SameExceptProbes(printer.Received(), want)) << Hex(printer.Received());
}

// No rule answers the finish query, so the job's wait for it runs out.
TEST_F(UsbReceiptJob, PrinterThatNeverAnswersTheFinishQueryGivesTimeout)
{
    printer.AddRule(ReceiptNameQuery(), "_VKM-G581" + std::string(1, '\0'));
    Make(printer.Path());
    EXPECT_EQ(RunJob(R"({"id":1,"functions":{"f":{"cutPaper":[]}}})"), RESULT_TIMEOUT);
}

TEST_F(UsbReceiptJob, PrinterThatIsNotPluggedInGivesOpenFail)
{
    std::string absent = printer.Path();
    // Changing the serial in the path points the port at a device that the fake sysfs tree does
    // not list. Nothing may reach the pseudo-terminal.
    absent.replace(absent.find("sn0001"), 6, "sn0009");
    Make(absent);
    EXPECT_EQ(RunJob(R"({"id":3,"functions":{"f":{"cutPaper":[]}}})"), RESULT_OPEN_FAIL);
    EXPECT_TRUE(printer.Received().empty());
}

}  // namespace
