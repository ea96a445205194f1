// The print server with receipt printers on a serial (COM) and a parallel (LPT) port:
// each printer of the settings file sits on a pseudo-terminal that "ports.ini" maps to
// its port name; a job over HTTP prints exactly its bytes there, the status poll gets
// the job's real result.

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "tests/e2e/LoopbackClient.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/PtyPrinter.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStartMs = 10000;

const std::string kPrintJob =
    R"({"id":7,"functions":{"func0":{"printText":["Hello\n",0,0,false,false,false,0,0]},)"
    R"("func1":{"cutPaper":[1]}}})";
const std::string kPrintBytes = ReceiptNameQuery() +
                                std::string("\x1b\x21\x00\x1d\x21\x00\x1b\x45\x00\x1d\x42\x00\x1b\x2d\x00\x1b\x61\x00", 18) +
                                "Hello\n" + std::string("\x1d\x56\x42\x00", 4) + ReceiptPrintingQuery();

struct PortCase {
    const char* label;
    int portType;
    const char* portName;
    const char* mapName;  // the name ports.ini maps to the terminal
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.label; }

class SerialPrint : public ::testing::TestWithParam<PortCase> {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(printer.IsOpen());
        port = FreeTcpPort();
        ASSERT_GT(port, 0);
        AnswerAsReceiptPrinter(printer);
        const PortCase& c = GetParam();
        folder.WriteFile("ports.ini", std::string("[Ports]\n") + c.mapName + "=" + printer.SlavePath() + "\n");
        folder.WriteFile("tamrik.ini",
                         "[Tamrik]\nListenPort=" + std::to_string(port) +
                             "\nShowWindow=0\nCheckDupReq=0\nDeviceLog=0\nUseCertificate=0\nThruPassMode=0\n"
                             "ThruPassIP=\nThruPassPort=18080\nConnectionTimeout=5000\n"
                             "[Printer1]\nPrinterType=2\nPhysical=VKM-G581\nPortType=" +
                             std::to_string(c.portType) + "\nPortName=" + c.portName + "\n");
    }

    std::string Print()
    {
        const HttpReply accepted = HttpExchange(port, "POST", "/PelorinSDK/Printer1", kPrintJob);
        EXPECT_EQ(JsonText(accepted.body, "Result"), "ready") << accepted.body;
        const std::string responseId = JsonText(accepted.body, "ResponseID");
        const HttpReply poll = HttpExchange(port, "POST", "/PelorinSDK/Printer1/checkStatus",
                                            R"({"RequestID":7,"ResponseID":")" + responseId + R"("})", 30000);
        return JsonText(poll.body, "Result");
    }

    ::testing::AssertionResult PrinterGot(const std::string& want)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (SameExceptProbes(printer.Received(), want)) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(10ms);
        }
        return ::testing::AssertionFailure() << "printer received: " << Hex(printer.Received())
                                             << "\nwanted: " << Hex(want);
    }

    TempProgramFolder folder;
    PtyPrinter printer;
    int port = 0;
};

TEST_P(SerialPrint, JobPrintsItsExactBytesAndThePollGetsTheResult)
{
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(server.Start());
    // The port answers before the printers are loaded: wait until this one is listed.
    ASSERT_TRUE(server.WaitServingPrinter(port, "Printer1", kStartMs)) << server.Output();

    ASSERT_EQ(Print(), "success") << server.Output();
    EXPECT_TRUE(PrinterGot(kPrintBytes)) << server.Output();

    // The next job goes out on the port the first one opened.
    printer.ClearReceived();
    EXPECT_EQ(Print(), "success") << server.Output();
    EXPECT_TRUE(PrinterGot(kPrintBytes.substr(ReceiptNameQuery().size())));
}

INSTANTIATE_TEST_SUITE_P(Ports, SerialPrint,
                         ::testing::Values(PortCase{"Serial", 32, "COM5:9600:8:N:0:N", "COM5"},
                                           PortCase{"Parallel", 64, "LPT2", "LPT2"}),
                         [](const ::testing::TestParamInfo<PortCase>& info) { return std::string(info.param.label); });

}  // namespace
