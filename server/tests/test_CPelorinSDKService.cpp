// The print service over real parts: its members and job reporter, printers loaded
// from and written to the settings file in a temporary program folder, sample and
// test prints on a fake printer, the server start from the settings, and one print
// job followed by its status poll through the running server.

#include "server/CPelorinSDKService.h"

#include <gtest/gtest.h>

#include <rapidjson/document.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "devices/discovery/CFindUsbList.h"
#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "printing/jobs/JobResponse.h"
#include "server/CRequestResultMap.h"
#include "printing/controller/CJobReporter.h"
#include "server/CPelorinSDKConfig.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/UsbTestPrinter.h"

namespace {

// Copies GetLength() bytes instead of stopping at the first zero byte, so replies that hold zero
// bytes compare in full.
std::string S(const XStringA& s) { return std::string(s.c_str() ? s.c_str() : "", s.GetLength()); }

// Builds the settings text in a fixed order: the main section with the listen port and fixed
// switches, then the extra keys, then the printer sections. The extra keys must come before the
// printers so that they land in the main section. For example, Settings(18080) sets
// ListenPort=18080 and has no printer section.
std::string Settings(int listenPort, const std::string& extra = "", const std::string& printers = "")
{
    return "[Tamrik]\nListenPort=" + std::to_string(listenPort) +
           "\nShowWindow=0\nCheckDupReq=0\nDeviceLog=0\nUseCertificate=0\nConnectionTimeout=300\n" + extra + printers;
}

// Builds one printer section. The PortName line is left out when port is empty; this is how the
// Broken entry below becomes a section that does not load as a device.
std::string Section(const std::string& name, int type, const std::string& model, int portType,
                    const std::string& port)
{
    std::string s = "[" + name + "]\nPrinterType=" + std::to_string(type) + "\nPhysical=" + model +
                     "\nPortType=" + std::to_string(portType) + "\n";
    if (!port.empty()) s += "PortName=" + port + "\n";
    return s;
}

// Each test gets a fresh temporary program folder and a fake printer that answers as a receipt
// printer. The settings file is written into that folder and loaded into the process-wide config,
// so every test calls UseSettings before it builds a service.
class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tracing is opened for each test and closed in TearDown, around every service the test
        // builds.
        TraceOpen(2, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
        AnswerAsReceiptPrinter(printer);
    }
    void TearDown() override { TraceClose(TRACE_MAIN_MODULE); }

    // Rewrites the file and reloads the process-wide config. A failed load ends only this helper,
    // because gtest fatal assertions return from the function they are in.
    void UseSettings(const std::string& text)
    {
        folder.WriteFile("tamrik.ini", text);
        ASSERT_TRUE(GetSDKConfig().Load());
    }
    // The fields are separated by '|' and follow the same order as the keys Section writes: name,
    // type, model, port type and port. For example, Receipt("Added") gives "Added|2|VKM-G581|2|"
    // followed by the fake printer's address.
    std::string Receipt(const std::string& name) { return name + "|2|VKM-G581|2|" + printer.Address(); }

    TempProgramFolder folder;
    FakePrinter printer;
};

// The reporter and the service share one result map: a record added through the map is seen by the
// reporter, and a result the reporter sets is read back from the map. After the service is
// destroyed, both the reporter and the USB list singleton are gone.
TEST_F(ServiceTest, ReporterIsTheServicesWhileItLives)
{
    UseSettings(Settings(18080));
    // The list is created before the service, so the last check shows that destroying the service
    // deletes it.
    XSingleton<CFindUsbList>::GetInstance();
    {
        CPelorinSDKService service;
        std::shared_ptr<CJobReporter> reporter = GetJobReporter();
        ASSERT_TRUE(reporter);
        CRequestResultMap& results = service.GetRequestResultMap();
        results.Add("P", 1, "AbcdEfgh");
        EXPECT_TRUE(reporter->ExistsResponseID("AbcdEfgh"));
        EXPECT_FALSE(reporter->ExistsResponseID("Nobody00"));
        reporter->SetResult("AbcdEfgh", 2, "done");
        XStringA body;
        EXPECT_EQ(results.GetResult("AbcdEfgh", body), 2);
        EXPECT_EQ(S(body), "done");
        EXPECT_EQ(S(service.GetInquiryManager().GetName()), "CInquiryManager");
        // No server was started here, because InitDualServer is never called.
        EXPECT_FALSE(service.ServerRunning);
    }
    EXPECT_FALSE(GetJobReporter());
    EXPECT_FALSE(XSingleton<CFindUsbList>::HasInstance());
}

TEST_F(ServiceTest, PrintersComeFromAndGoToTheSettingsFile)
{
    // Broken has no PortName, so only two of the three sections load.
    UseSettings(Settings(18080, "", Section("Receipt1", 2, "VKM-G581", 2, "10.0.0.1") +
                                        Section("Broken", 2, "VKM-G581", 2, "") +
                                        Section("Label1", 1, "VKM-L1", 2, "10.0.0.2")));
    {
        CPelorinSDKService service;
        service.LoadDevices();
        CDeviceManager& devices = service.GetDeviceManager();
        EXPECT_EQ(devices.GetDeviceCount(), 2);
        EXPECT_EQ(devices.GetPrinterType("Receipt1"), 2);
        EXPECT_EQ(devices.GetPrinterType("Label1"), 1);
        EXPECT_FALSE(devices.ExistsDevice("Broken"));

        // A description with too few '|' fields is refused.
        EXPECT_FALSE(service.AddDevice("no|description"));
        // AddDevice also writes a section for the new device into the file, which the reload below
        // finds.
        EXPECT_TRUE(service.AddDevice(Receipt("Added").c_str()));
        EXPECT_TRUE(devices.ExistsDevice("Added"));

        // A name without a controller leaves its section alone.
        service.RemoveDevice("Broken");
        // Removing a loaded device drops it from the manager and its section from the file.
        service.RemoveDevice("Label1");
        EXPECT_FALSE(devices.ExistsDevice("Label1"));
    }
    // A restart finds what the first run left in the file.
    ASSERT_TRUE(GetSDKConfig().Load());
    CPelorinSDKService service;
    service.LoadDevices();
    CDeviceManager& devices = service.GetDeviceManager();
    // The count is two: Receipt1 and Added. Label1's section is gone, and Broken still has no
    // port.
    EXPECT_EQ(devices.GetDeviceCount(), 2);
    EXPECT_TRUE(devices.ExistsDevice("Receipt1"));
    ASSERT_TRUE(devices.ExistsDevice("Added"));
    EXPECT_EQ(S(devices.FindDevice("Added")->GetPortName()), printer.Address());
    // Find returns -1 for an absent name, so this shows that Broken's section survived
    // RemoveDevice.
    EXPECT_NE(GetSDKConfig().GetDeviceNames().Find("Broken", false), -1);
    EXPECT_EQ(GetSDKConfig().GetDeviceNames().Find("Label1", false), -1);
}

TEST_F(ServiceTest, ReceiptPrinterOnAUsbPortFromTheSettingsFilePrintsAndGetsItsResult)
{
    // Each AddRule pairs a query with the bytes the USB test printer sends back when that query
    // arrives.
    UsbTestPrinter usb(folder.Path("root"));
    usb.AddRule(ReceiptNameQuery(), "_VKM-G581" + std::string(1, '\0'));
    usb.AddRule(ReceiptPrintingQuery(), std::string(9, 'x'));
    UseSettings(Settings(18080, "", Section("UsbReceipt", 2, "VKM-G581", 16, usb.Path())));
    CPelorinSDKService service;
    service.LoadDevices();
    CDeviceManager& devices = service.GetDeviceManager();
    ASSERT_TRUE(devices.ExistsDevice("UsbReceipt"));

    XHttpResponse response;
    // AddRequest replies at once with a ResponseID, while the job finishes later; its result is
    // therefore polled from the service's map.
    devices.AddRequest(R"({"id":9,"functions":{"f":{"cutPaper":[1]}}})", "UsbReceipt", response);
    rapidjson::Document reply;
    reply.Parse(S(response.GetBody()).c_str());
    ASSERT_TRUE(reply.IsObject() && reply.HasMember("ResponseID") && reply["ResponseID"].IsString())
        << S(response.GetBody());
    const std::string id = reply["ResponseID"].GetString();

    // GetResult gives 5 for an id the map does not hold yet, and 5 counts as final. The loop
    // therefore waits through 5 and through waiting states such as 1, and stops on any other final
    // state or after 30 seconds.
    int state = -1;
    XStringA body;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        state = service.GetRequestResultMap().GetResult(id.c_str(), body);
        if (state != 5 && CRequestResultMap::IsFinalState(state)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(state, RESULT_SUCCESS) << S(body);
    EXPECT_NE(S(body).find("\"Result\":\"success\""), std::string::npos) << S(body);
    // The job's bytes followed by the printing query must reach the USB printer; on failure,
    // everything it received is printed in hex.
    EXPECT_TRUE(usb.WaitForData(std::string("\x1d\x56\x42\x00", 4) + ReceiptPrintingQuery(), 5000))
        << Hex(usb.Received());
}

TEST_F(ServiceTest, SampleAndTestPrints)
{
    UseSettings(Settings(18080));
    CPelorinSDKService service;
    // The sample print is looked up by name, so the device is added first.
    ASSERT_TRUE(service.AddDevice(Receipt("Receipt1").c_str()));
    EXPECT_TRUE(service.PrintSample("Receipt1"));
    EXPECT_TRUE(printer.WaitForData(ReceiptNameQuery(), 5000));
    // TestPrint takes a full description and prints without keeping the device.
    EXPECT_TRUE(service.TestPrint(Receipt("NotSaved").c_str()));
    EXPECT_FALSE(service.GetDeviceManager().ExistsDevice("NotSaved"));

    // A label printer has no sample print until its controller exists.
    const std::string label = "Label|1|VKM-L1|2|" + printer.Address();
    // Each refused call logs "Fail " followed by its argument, which the checks below find.
    EXPECT_FALSE(service.PrintSample("Nobody"));
    EXPECT_FALSE(service.TestPrint(label.c_str()));
    EXPECT_FALSE(service.TestPrint("garbage"));
    const std::string logs = folder.ReadLogs();
    EXPECT_NE(logs.find("Fail Nobody"), std::string::npos);
    EXPECT_NE(logs.find("Fail " + label), std::string::npos);
    EXPECT_NE(logs.find("Fail garbage"), std::string::npos);
}

TEST_F(ServiceTest, ServerStartFollowsTheSettings)
{
    // Taking a free port keeps this server from clashing with anything already listening.
    const int port = FreeTcpPort();
    UseSettings(Settings(port, "ThruPassMode=0\nThruPassIP=10.1.2.3\nThruPassPort=9999\n"));
    CPelorinSDKService service;
    ASSERT_TRUE(service.InitDualServer());
    EXPECT_FALSE(service.GetServer().GetThruPassMode());
    // Set by hand so that the first service counts as running when it goes out of scope.
    service.ServerRunning = true;

    // The port is taken now: a second service cannot start.
    CPelorinSDKService second;
    // The second service reads the same settings, so it tries the same port.
    EXPECT_FALSE(second.InitDualServer());
    EXPECT_NE(folder.ReadLogs().find("Cannot start Web server"), std::string::npos);
    // The destructor stops the running server.
}

// One job and its poll through the router of the process-wide service.
TEST_F(ServiceTest, StatusPollIsAnsweredWhenTheJobHasFinished)
{
    const int port = FreeTcpPort();
    UseSettings(Settings(port));
    // The singleton is built here and deleted at the end, so no later test sees it.
    CPelorinSDKService* service = XSingleton<CPelorinSDKService>::GetInstance();
    ASSERT_TRUE(service->InitDualServer());
    service->ServerRunning = true;
    ASSERT_TRUE(service->AddDevice(Receipt("Receipt1").c_str()));

    const std::string job = R"({"id":21,"functions":{"f":{"cutPaper":[]}}})";
    const std::string reply = HttpTestClient::Exchange(
        port, "POST /PelorinSDK/Receipt1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                  std::to_string(job.size()) + "\r\n\r\n" + job);
    std::smatch m;
    // The id must be eight letters, the same shape as the ids used in the other tests.
    ASSERT_TRUE(std::regex_search(reply, m, std::regex("\"ResponseID\":\"([A-Za-z]{8})\""))) << reply;
    const std::string responseId = m[1];

    // The poll repeats the job's id 21 and the ResponseID the job was given.
    const std::string poll = "{\"RequestID\":21,\"ResponseID\":\"" + responseId + "\"}";
    bool closed = false;
    HttpTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("POST /PelorinSDK/Receipt1/checkStatus HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                            std::to_string(poll.size()) + "\r\n\r\n" + poll));
    // ReadUntilClose waits up to 10000 and sets closed when the server ends the connection, so the
    // whole answer is read.
    const std::string answer = client.ReadUntilClose(10000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
    EXPECT_EQ(answer.find("Content-Type"), std::string::npos) << answer;
    EXPECT_NE(answer.find("{\"RequestID\":21,\"ResponseID\":\"" + responseId + "\",\"Result\":\"success\"}"),
              std::string::npos)
        << answer;
    // GetCount waits for the sweep that answered to end.
    EXPECT_EQ(service->GetInquiryManager().GetCount(), 0);
    // An answered poll removes its record from the map.
    EXPECT_FALSE(service->GetRequestResultMap().Exists(responseId.c_str()));

    // Deleting the singleton ends the service, and the job reporter goes with it, as in the first
    // test.
    XSingleton<CPelorinSDKService>::DeleteInstance();
    EXPECT_FALSE(GetJobReporter());
}

}  // namespace
