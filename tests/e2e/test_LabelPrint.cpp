// A label printer in the settings file, run through the whole program: a label job
// prints from an HTTP request and from a WebSocket message, with the buffer's
// commands and the print command at the fake printer; a layout file in the program
// folder names the printer on the URL and lays out the label; "settingvalues" answers
// with what the printer replies to its setting queries.

#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/LoopbackClient.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// Hang guard only: a loaded machine starts the sanitised program slowly.
constexpr int kStartMs = 30000;

const std::string kLabelJob =
    R"({"id":9,"functions":{"func0":{"drawBlock":[1,2,3,4,"O",0]},)"
    R"("func1":{"drawDeviceFont":["Hi",10,20,"a",2,2,0,false,true,1]},"func2":{"printBuffer":[]}}})";
const std::string kLabelBytes = "BD1,2,3,4,O\r\nT10,20,a,2,2,0,0,N,B,L,'Hi'\r\nP1,1\r\n";

class LabelPrint : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = FreeTcpPort();
        ASSERT_GT(port, 0);
        printer.AddRule("^PI0\r\n", "DWK-PA730F\r\n");
        printer.AddRule("^cu\r\n", "@");
        folder.WriteFile("tamrik.ini",
                         "[Tamrik]\nListenPort=" + std::to_string(port) +
                             "\nShowWindow=0\nCheckDupReq=0\nDeviceLog=0\nUseCertificate=0\nThruPassMode=0\n"
                             "ThruPassIP=\nThruPassPort=18080\nConnectionTimeout=5000\n"
                             "[Label1]\nPrinterType=1\nPhysical=DWK-PA730F\nPortType=2\nPortName=" +
                             printer.Address() + "\n");
    }

    TempProgramFolder folder;
    FakePrinter printer;
    int port = 0;
};

TEST_F(LabelPrint, PrintsFromHttpAndFromWebSocket)
{
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitServingPrinter(port, "Label1", kStartMs)) << server.Output();

    const HttpReply accepted = HttpExchange(port, "POST", "/PelorinSDK/Label1", kLabelJob);
    ASSERT_EQ(accepted.status, 200) << accepted.headers << accepted.body << server.Output();
    EXPECT_TRUE(printer.WaitForData(kLabelBytes, 20000)) << printer.Received() << server.Output();
    printer.ClearReceived();

    HttpTestClient ws;
    ASSERT_TRUE(OpenWebSocket(ws, port, "/PelorinSDK/Label1")) << server.Output();
    ASSERT_TRUE(ws.Send(HttpTestClient::MaskedFrame(1, kLabelJob)));
    HttpTestClient::Frame frame;
    ASSERT_TRUE(ws.ReadFrame(frame, 20000)) << server.Output();
    EXPECT_EQ(JsonText(frame.payload, "Result"), "success") << frame.payload;
    EXPECT_TRUE(printer.WaitForData(kLabelBytes, 20000)) << printer.Received();
}

TEST_F(LabelPrint, LayoutFileNamesThePrinterAndLaysOutTheLabel)
{
    folder.WriteFile("Kestrum_KqtConfig.ini",
                     "[CONFIG]\r\nPRTNAME = Label1\r\nPAPER_WIDTH = 100\r\nPAPER_HEIGHT = 50\r\nCUT = 1\r\n"
                     "[PRINT]\r\n0 = B1,50,300,1,2,6,100,0,1,8\r\n2 = T50,200,3,1,1,0,0,N,N,\r\n");
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitServingPrinter(port, "Label1", kStartMs)) << server.Output();

    // The request drops empty texts from an argument list, so a page fills the data
    // texts it does not use.
    const std::string job =
        R"({"id":10,"functions":{"func0":{"printINI":["kestrum_kqtconfig.ini","123456","Tea 'n' cake",)"
        R"("-","-","-","-","-","-","-","-","-","-","-","-","-","-","-","-","-","-"]},"func1":{"printBuffer":[]}}})";
    const HttpReply accepted = HttpExchange(port, "POST", "/PelorinSDK/Kestrum_KqtConfig.ini", job);
    ASSERT_EQ(accepted.status, 200) << accepted.headers << accepted.body << server.Output();
    // The raw item goes out at once with its text quoted as it came, the buffer with
    // the print command after it.
    const std::string label = "T50,200,3,1,1,0,0,N,N,'Tea 'n' cake'\r\n"
                              "SW800\r\nSL400,24,G,0\r\nSD8\r\nSM0,0\r\nSS3\r\nSOT\r\nTA0\r\nCUTy,1\r\n"
                              "B150,300,1,2,6,100,0,1,'00123456'\r\nCUTy,1\r\nP1,1\r\n";
    ASSERT_TRUE(printer.WaitForData("CUTy,1\r\nP1,1\r\n", 20000)) << printer.Received() << server.Output();
    EXPECT_NE(printer.ReceivedWithoutNulls().find(label), std::string::npos) << printer.Received();

    // A name that is none of the layout files fails the call.
    HttpTestClient ws;
    ASSERT_TRUE(OpenWebSocket(ws, port, "/PelorinSDK/Label1")) << server.Output();
    const std::string escape =
        R"({"id":11,"functions":{"func0":{"printINI":["../Kestrum_KqtConfig.ini","-","-","-","-","-","-","-",)"
        R"("-","-","-","-","-","-","-","-","-","-","-","-","-"]}}})";
    ASSERT_TRUE(ws.Send(HttpTestClient::MaskedFrame(1, escape)));
    HttpTestClient::Frame frame;
    ASSERT_TRUE(ws.ReadFrame(frame, 20000)) << server.Output();
    EXPECT_EQ(JsonText(frame.payload, "Result"), "error") << frame.payload;
}

TEST_F(LabelPrint, SettingValuesAnswerFromThePrinter)
{
    const char* const replies[10] = {"0832", "1200", "T", "0010,0020\r\n", "6", "12.5", "d", "G", "+010", "-005"};
    for (int n = 1; n <= 10; ++n)
        printer.AddRule(std::string("\x1b\x1c?") + char(n) + "\r\n", replies[n - 1]);
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitServingPrinter(port, "Label1", kStartMs)) << server.Output();

    const HttpReply reply = HttpExchange(port, "GET", "/PelorinSDK/Label1/settingvalues", "", 30000);
    EXPECT_EQ(reply.status, 200) << reply.headers << server.Output();
    // The network library ends every body with a line end.
    EXPECT_EQ(reply.body, R"({"paperWidth":"832","paperHeight":"1200","orientation":"T","margin":"0010,0020\r\n",)"
                          R"("speed":"6","darkness":"12.5","printMode":"d","mediaType":"G","tearOffPosition":"+010",)"
                          R"("offset":"-005","cutterSupport":"1","minSpeed":"2","maxSpeed":"8","maxDensity":"20",)"
                          R"("maxWidth":"832","maxHeight":"32000"})"
                          "\r\n");

    // A printer that cannot be reached has no settings to show.
    printer.StopListening();
    EXPECT_EQ(HttpExchange(port, "GET", "/PelorinSDK/Label1/settingvalues", "", 30000).status, 404);
}

}  // namespace
