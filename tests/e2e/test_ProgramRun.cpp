// The print server program as a whole, run as its own process out of a temporary
// program folder with a fake network receipt printer: printing over HTTP with the
// status poll and over WebSocket, the single-instance rule, the refusals of the
// start routine, the log switch, the clean end on SIGTERM and SIGINT, and the crash
// dump.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "tests/e2e/LoopbackClient.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/NodeWsClient.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using namespace std::chrono_literals;

// Hang guards only: a loaded machine starts the sanitised program slowly.
constexpr int kStartMs = 30000;
constexpr int kExitMs = 10000;

// One receipt line and a cut, and exactly the bytes the printer gets for them
// after the model-name query of the open, ending with the printing-finished query.
const std::string kPrintJob =
    R"({"id":7,"functions":{"func0":{"printText":["Hello\n",0,0,false,false,false,0,0]},)"
    R"("func1":{"cutPaper":[1]}}})";
const std::string kPrintBytes = ReceiptNameQuery() +
                                std::string("\x1b\x21\x00\x1d\x21\x00\x1b\x45\x00\x1d\x42\x00\x1b\x2d\x00\x1b\x61\x00", 18) +
                                "Hello\n" + std::string("\x1d\x56\x42\x00", 4) + ReceiptPrintingQuery();

class ProgramRun : public ::testing::Test {
protected:
    void SetUp() override {
        port = FreeTcpPort();
        ASSERT_GT(port, 0);
        AnswerAsReceiptPrinter(printer);
    }

    // The settings for the fixture's printer, or for the printer at printerAddress.
    std::string Settings(bool deviceLog = false, const std::string& printerAddress = "") const {
        return "[Tamrik]\nListenPort=" + std::to_string(port) + "\nShowWindow=0\nCheckDupReq=0\nDeviceLog=" +
               (deviceLog ? "1" : "0") +
               "\nUseCertificate=0\nThruPassMode=0\nThruPassIP=\nThruPassPort=18080\nConnectionTimeout=5000\n"
               "[Printer1]\nPrinterType=2\nPhysical=VKM-G581\nPortType=2\nPortName=" +
               (printerAddress.empty() ? printer.Address() : printerAddress) + "\n";
    }

    // Writes the settings and starts the program until it serves.
    ::testing::AssertionResult StartServing(ServerProcess& server, const ServerProcess::Options& options = {}) {
        if (!folder.Exists("tamrik.ini")) folder.WriteFile("tamrik.ini", Settings());
        if (!server.Start(options)) return ::testing::AssertionFailure() << "cannot start the program";
        if (!server.WaitServingPrinter(port, "Printer1", kStartMs))
            return ::testing::AssertionFailure() << "the program does not serve; its output:\n" << server.Output();
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult PrinterGot(const std::string& want) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (SameExceptProbes(printer.Received(), want)) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(10ms);
        }
        return ::testing::AssertionFailure() << "printer received: " << Hex(printer.Received())
                                             << "\nwanted: " << Hex(want);
    }

    TempProgramFolder folder;
    FakePrinter printer;
    int port = 0;
};

TEST_F(ProgramRun, PrintsOverHttpAndAnswersTheStatusPoll) {
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(StartServing(server));

    const HttpReply accepted = HttpExchange(port, "POST", "/PelorinSDK/Printer1", kPrintJob);
    ASSERT_EQ(accepted.status, 200) << accepted.headers << accepted.body << server.Output();
    EXPECT_EQ(JsonText(accepted.body, "Result"), "ready") << accepted.body;
    EXPECT_NE(accepted.body.find("\"RequestID\":7"), std::string::npos) << accepted.body;
    const std::string responseId = JsonText(accepted.body, "ResponseID");
    ASSERT_EQ(responseId.size(), 8u) << accepted.body;

    const HttpReply poll = HttpExchange(port, "POST", "/PelorinSDK/Printer1/checkStatus",
                                        R"({"RequestID":7,"ResponseID":")" + responseId + R"("})");
    EXPECT_EQ(poll.status, 200) << poll.headers;
    EXPECT_EQ(JsonText(poll.body, "Result"), "success") << poll.body;
    EXPECT_EQ(JsonText(poll.body, "ResponseID"), responseId) << poll.body;
    EXPECT_TRUE(PrinterGot(kPrintBytes));

    // The answered poll removed the result: a second poll for it finds nothing.
    const HttpReply again = HttpExchange(port, "POST", "/PelorinSDK/Printer1/checkStatus",
                                         R"({"RequestID":7,"ResponseID":")" + responseId + R"("})");
    EXPECT_EQ(JsonText(again.body, "Result"), "not found match device") << again.body;
}

TEST_F(ProgramRun, PrintsOverWebSocketAndSendsTheResultAsOneTextFrame) {
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(StartServing(server));

    HttpTestClient ws;
    ASSERT_TRUE(OpenWebSocket(ws, port, "/PelorinSDK/Printer1")) << server.Output();
    ASSERT_TRUE(ws.Send(HttpTestClient::MaskedFrame(1, kPrintJob)));
    HttpTestClient::Frame frame;
    ASSERT_TRUE(ws.ReadFrame(frame, 10000)) << server.Output();
    EXPECT_EQ(frame.opcode, 1);
    EXPECT_EQ(JsonText(frame.payload, "Result"), "success") << frame.payload;
    EXPECT_NE(frame.payload.find("\"RequestID\":7"), std::string::npos) << frame.payload;
    EXPECT_TRUE(PrinterGot(kPrintBytes));

    // A name without a printer gets the result-5 body at once on its own connection.
    HttpTestClient unknown;
    ASSERT_TRUE(OpenWebSocket(unknown, port, "/PelorinSDK/NoSuchPrinter"));
    ASSERT_TRUE(unknown.Send(HttpTestClient::MaskedFrame(1, kPrintJob)));
    ASSERT_TRUE(unknown.ReadFrame(frame, 10000));
    EXPECT_EQ(JsonText(frame.payload, "Result"), "not found match device") << frame.payload;
}

// The text as a JSON string's content.
std::string JsonEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

TEST_F(ProgramRun, WsClientPrintsAcrossAPingAndSeesGoingAwayOnSigterm) {
    std::string why;
    if (!NodeWsClient::Available(&why)) GTEST_SKIP() << why;
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(StartServing(server));

    // The job in two fragments with a ping between them.
    const std::string job = JsonEscaped(kPrintJob);
    const std::string steps = R"([{"send":")" + job.substr(0, 20) + R"(","fin":false},{"ping":"between"},{"send":")" +
                              job.substr(20) + R"("}])";
    NodeWsClient client;
    ASSERT_TRUE(client.Start("ws://127.0.0.1:" + std::to_string(port) + "/PelorinSDK/Printer1", steps));
    NodeWsClient::Event event;
    ASSERT_TRUE(client.WaitEvent("pong", event, 10000)) << client.Transcript();
    EXPECT_EQ(event.data, "between");
    ASSERT_TRUE(client.WaitEvent("message", event, 10000)) << client.Transcript() << server.Output();
    EXPECT_EQ(JsonText(event.data, "Result"), "success") << event.data;
    EXPECT_TRUE(PrinterGot(kPrintBytes));

    ASSERT_TRUE(server.Signal(SIGTERM));
    ASSERT_TRUE(client.WaitEvent("close", event, kExitMs)) << client.Transcript();
    EXPECT_EQ(event.code, 1001) << client.Transcript();
    EXPECT_EQ(event.reason, "going away");
    EXPECT_EQ(server.WaitExitCode(kExitMs), 0) << server.Output();
}

TEST_F(ProgramRun, SecondInstanceInTheSameFolderEndsAndTheFirstServesOn) {
    ServerProcess first(folder.Dir());
    // No display and no platform named: the program has to pick one that needs no desktop.
    ServerProcess::Options noPlatform;
    noPlatform.qtPlatform.clear();
    ASSERT_TRUE(StartServing(first, noPlatform));

    ServerProcess second(folder.Dir());
    ASSERT_TRUE(second.Start());
    EXPECT_EQ(second.WaitExitCode(kExitMs), 1) << "the second instance did not end as refused";
    // Without a desktop the question gets its default answer, No.
    EXPECT_NE(second.Output().find("Already running in background. Kill the process and restart?"), std::string::npos)
        << second.Output();

    EXPECT_TRUE(first.Running());
    const HttpReply list = HttpExchange(port, "GET", "/PelorinSDK/list", "");
    EXPECT_EQ(list.status, 200) << list.headers;
    EXPECT_NE(list.body.find("Printer1"), std::string::npos) << list.body;
}

class ProgramEndsOnSignal : public ProgramRun, public ::testing::WithParamInterface<int> {};

TEST_P(ProgramEndsOnSignal, CleanlyWithExitCodeZero) {
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(StartServing(server));
    // A job first, so the printer's worker and its port are up when the signal comes.
    const HttpReply accepted = HttpExchange(port, "POST", "/PelorinSDK/Printer1", kPrintJob);
    ASSERT_EQ(JsonText(accepted.body, "Result"), "ready") << accepted.body;
    ASSERT_TRUE(PrinterGot(kPrintBytes));

    ASSERT_TRUE(server.Signal(GetParam()));
    EXPECT_EQ(server.WaitExitCode(kExitMs), 0) << server.Output();
    EXPECT_FALSE(PortAnswers(port));
    EXPECT_TRUE(FilesEndingWith(folder.Dir(), ".dmp").empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramEndsOnSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT");
                         });

// A printer that stops taking data early in a job far larger than the socket buffers
// on the way hold, so the worker's send blocks in the kernel: SIGTERM still ends the
// program with exit code 0, and the job ends with 3 ("error"). The web server closes
// its connections before the workers stop, so that result reaches only the log.
TEST_F(ProgramRun, SigtermDuringASendThatBlocksEndsTheJobWithErrorAndExitsWithZero) {
    FakePrinter stalling(4096);  // a small receive buffer: the send blocks soon
    AnswerAsReceiptPrinter(stalling);
    // The open's model-name query and the first bytes of the job, then nothing.
    constexpr std::size_t kTaken = 64 * 1024;
    stalling.StopReadingAfter(kTaken);
    folder.WriteFile("tamrik.ini", Settings(true, stalling.Address()));
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(StartServing(server));

    const std::string text(6 * 1024 * 1024, 'W');
    const HttpReply accepted =
        HttpExchange(port, "POST", "/PelorinSDK/Printer1",
                     R"({"id":9,"functions":{"func0":{"directPrintText":[")" + text + R"("]},"func1":{"cutPaper":[]}}})",
                     30000);
    ASSERT_EQ(JsonText(accepted.body, "Result"), "ready") << accepted.headers << accepted.body << server.Output();
    const std::string responseId = JsonText(accepted.body, "ResponseID");
    ASSERT_EQ(responseId.size(), 8u) << accepted.body;
    ASSERT_TRUE(stalling.WaitForBytes(kTaken, 30000)) << "the job's send did not start; " << stalling.ReceivedCount();

    ASSERT_TRUE(server.Signal(SIGTERM));
    // A bound on the wait for the exit, far below what the port's waits for a printer
    // that takes nothing would add up to.
    constexpr int kStopMs = 15000;
    EXPECT_EQ(server.WaitExitCode(kStopMs), 0) << server.Output();
    EXPECT_NE(folder.ReadLogs().find("no result store: " + responseId + " state 3 dropped"), std::string::npos)
        << folder.ReadLogs();
    EXPECT_LT(stalling.ReceivedCount(), text.size());
    EXPECT_TRUE(FilesEndingWith(folder.Dir(), ".dmp").empty());
    stalling.SetReading(true);
}

TEST_F(ProgramRun, CrashWritesOneDumpFileAndEndsWithExitCodeZero) {
    // The port answers before the handler is in place; the message window's holder
    // starts after it, and says so in the log.
    folder.WriteFile("trace.txt", "");
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(StartServing(server));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (folder.ReadLogs().find("CUIThread::Run") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the start did not finish";
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(server.Signal(SIGSEGV));
    EXPECT_EQ(server.WaitExitCode(kExitMs), 0) << server.Output();
    const std::vector<std::string> dumps = FilesEndingWith(folder.Dir(), ".dmp");
    ASSERT_EQ(dumps.size(), 1u);
    // yyyy.mm.dd.hh.mm.ss.dmp
    EXPECT_EQ(dumps[0].size(), 23u) << dumps[0];
}

// A refusal of the start routine: the program ends, never opening its port.
::testing::AssertionResult EndsWithoutServing(ServerProcess& server, int port) {
    if (!server.Start()) return ::testing::AssertionFailure() << "cannot start the program";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitMs);
    while (server.Running()) {
        if (PortAnswers(port)) return ::testing::AssertionFailure() << "the port answered";
        if (std::chrono::steady_clock::now() > deadline) return ::testing::AssertionFailure() << "did not end";
        std::this_thread::sleep_for(10ms);
    }
    return ::testing::AssertionSuccess();
}

TEST_F(ProgramRun, WithoutSettingsFileEndsWithoutOpeningThePort) {
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(EndsWithoutServing(server, port));
    EXPECT_EQ(server.WaitExitCode(0), 1);
    EXPECT_NE(server.Output().find("ini file does not exist or invalid"), std::string::npos) << server.Output();
    EXPECT_EQ(printer.AcceptCount(), 0);
}

TEST_F(ProgramRun, ListenPortThatIsNoPortNumberEndsTheStart) {
    for (const char* value : {"abc", "0", "65536"}) {
        std::string settings = Settings(true);
        const std::string key = "ListenPort=" + std::to_string(port);
        settings.replace(settings.find(key), key.size(), std::string("ListenPort=") + value);
        folder.WriteFile("tamrik.ini", settings);
        ServerProcess server(folder.Dir());
        ASSERT_TRUE(EndsWithoutServing(server, 65535)) << value;
        EXPECT_EQ(server.WaitExitCode(0), 1) << value;
        EXPECT_NE(server.Output().find("ListenPort in the settings file is not a port number from 1 to 65535."),
                  std::string::npos)
            << value << server.Output();
    }
    EXPECT_NE(folder.ReadLogs().find("invalid ListenPort : -1"), std::string::npos);
    EXPECT_NE(folder.ReadLogs().find("invalid ListenPort : 65536"), std::string::npos);
    EXPECT_EQ(printer.AcceptCount(), 0);
}

TEST_F(ProgramRun, ListenPortTakenByAnotherProgramEndsTheStart) {
    // Another program's listener on the port (this test process).
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    folder.WriteFile("tamrik.ini", Settings());

    ServerProcess server(folder.Dir());
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.WaitExitCode(kExitMs), 1);
    ::close(fd);
    const std::string out = server.Output();
    EXPECT_NE(out.find("Another application is already using the listening port.\n\n"
                       "Change the listening port and restart Pelorin SDK\n\nPelorin SDK will exit."),
              std::string::npos)
        << out;
    EXPECT_NE(folder.ReadLogs().find("listen Port InUse"), std::string::npos);
    EXPECT_EQ(printer.AcceptCount(), 0);
}

struct LogCase {
    const char* name;
    bool deviceLog;
    bool traceFile;
    bool logged;
};

void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class ProgramLog : public ProgramRun, public ::testing::WithParamInterface<LogCase> {};

TEST_P(ProgramLog, IsWrittenOnlyWhenTheSettingOrTheMarkerFileAsks) {
    const LogCase& c = GetParam();
    folder.WriteFile("tamrik.ini", Settings(c.deviceLog));
    if (c.traceFile) folder.WriteFile("trace.txt", "");
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(StartServing(server));
    const HttpReply accepted = HttpExchange(port, "POST", "/PelorinSDK/Printer1", kPrintJob);
    ASSERT_EQ(JsonText(accepted.body, "Result"), "ready") << accepted.body;
    ASSERT_TRUE(PrinterGot(kPrintBytes));
    ASSERT_TRUE(server.Signal(SIGTERM));
    ASSERT_EQ(server.WaitExitCode(kExitMs), 0) << server.Output();

    const std::vector<std::string> logs = FilesEndingWith(folder.Path("Log"), ".log");
    bool mainLog = false;
    for (const std::string& name : logs) mainLog = mainLog || name.rfind("PelorinSDK_", 0) == 0;
    EXPECT_EQ(mainLog, c.logged);
}

INSTANTIATE_TEST_SUITE_P(Switches, ProgramLog,
                         ::testing::Values(LogCase{"Off", false, false, false}, LogCase{"Setting", true, false, true},
                                           LogCase{"MarkerFile", false, true, true}),
                         [](const ::testing::TestParamInfo<LogCase>& info) { return std::string(info.param.name); });

}  // namespace
