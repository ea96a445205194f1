// An independent round trip: qrencode draws a QR code, the picture goes to the
// print server as a "printBitmap" request, the fake printer records the raster
// bands, the test turns them back into a PBM picture and zbarimg reads the text.
// Nothing here shares code with the image path under test.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Codecs.h"
#include "foundation/Trace.h"
#include "foundation/XSingleton.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/HttpTestClient.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/TempProgramFolder.h"

extern char** environ;

namespace {

constexpr const char* kQrencode = "/usr/bin/qrencode";
constexpr const char* kZbarimg = "/usr/bin/zbarimg";

// Runs a program by its path with the arguments (no shell) and collects its standard
// output; false when it could not run or ended with a code other than 0.
bool RunProgram(const std::vector<std::string>& argv, std::string& out) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipefd[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipefd[1]);
    if (rc != 0) {
        close(pipefd[0]);
        return false;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buffer, sizeof(buffer))) > 0) out.append(buffer, size_t(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The GS v 0 bands in the bytes, joined into one picture: width in bytes, rows.
bool RasterToPbm(const std::string& bytes, std::string& pbm) {
    const std::string head("\x1D\x76\x30\x00", 4);
    int widthBytes = -1, rows = 0;
    std::string bits;
    for (size_t at = bytes.find(head); at != std::string::npos; at = bytes.find(head, at)) {
        if (at + 8 > bytes.size()) return false;
        const auto u = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
        const int x = u(at + 4) | (u(at + 5) << 8);
        const int y = u(at + 6) | (u(at + 7) << 8);
        if (widthBytes >= 0 && x != widthBytes) return false;
        widthBytes = x;
        if (at + 8 + size_t(x) * y > bytes.size()) return false;
        bits += bytes.substr(at + 8, size_t(x) * y);
        rows += y;
        at += 8 + size_t(x) * y;
    }
    if (widthBytes <= 0) return false;
    // PBM packs rows the same way: most significant bit first, 1 is black.
    pbm = "P4\n" + std::to_string(widthBytes * 8) + " " + std::to_string(rows) + "\n" + bits;
    return true;
}

TEST(QrRoundTrip, PrintedQrCodeReadsBack) {
    if (access(kQrencode, X_OK) != 0 || access(kZbarimg, X_OK) != 0) GTEST_SKIP() << "qrencode or zbarimg missing";
    TempProgramFolder folder;
    TraceOpen(1, TRACE_MAIN_MODULE, "PelorinSDK", "Log", false);
    FakePrinter printer;
    AnswerAsReceiptPrinter(printer);

    const std::string text = "VOREL-QR-0042 https://print.example/receipt?id=42";
    std::string ignored;
    ASSERT_TRUE(RunProgram({kQrencode, "-s", "4", "-m", "4", "-o", folder.Path("qr.png"), text}, ignored));
    const std::string png = ReadFile(folder.Path("qr.png"));
    ASSERT_FALSE(png.empty());

    const int port = FreeTcpPort();
    folder.WriteFile("tamrik.ini", "[Tamrik]\nListenPort=" + std::to_string(port) +
                                       "\nShowWindow=0\nCheckDupReq=0\nDeviceLog=0\nUseCertificate=0\n"
                                       "ConnectionTimeout=300\n");
    ASSERT_TRUE(GetSDKConfig().Load());
    CPelorinSDKService* service = XSingleton<CPelorinSDKService>::GetInstance();
    ASSERT_TRUE(service->InitDualServer());
    service->ServerRunning = true;
    ASSERT_TRUE(service->AddDevice(("Receipt1|2|VKM-G581|2|" + printer.Address()).c_str()));

    const std::string image = "data:image/png;base64," + std::string(Base64EncodeString(png.data(), int(png.size())).c_str());
    const std::string job = R"({"id":5,"functions":{"func0":{"printBitmap":[")" + image + R"(","-2","1","false"]}}})";
    const std::string reply = HttpTestClient::Exchange(
        port, "POST /PelorinSDK/Receipt1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(job.size()) +
                  "\r\n\r\n" + job);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(reply, m, std::regex("\"ResponseID\":\"([A-Za-z]{8})\""))) << reply;
    const std::string poll = "{\"RequestID\":5,\"ResponseID\":\"" + std::string(m[1]) + "\"}";
    const std::string answer = HttpTestClient::Exchange(
        port,
        "POST /PelorinSDK/Receipt1/checkStatus HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
            std::to_string(poll.size()) + "\r\n\r\n" + poll,
        20000);
    EXPECT_NE(answer.find("\"Result\":\"success\""), std::string::npos) << answer;
    XSingleton<CPelorinSDKService>::DeleteInstance();
    TraceClose(TRACE_MAIN_MODULE);

    const std::string received = printer.Received();
    // Centred, then the bands, then back to the left.
    const size_t raster = received.find(std::string("\x1B\x61\x01\x1D\x76\x30\x00", 7));
    ASSERT_NE(raster, std::string::npos) << Hex(received.substr(0, 64));
    std::string pbm;
    ASSERT_TRUE(RasterToPbm(received.substr(raster + 3), pbm));
    folder.WriteFile("printed.pbm", pbm);
    std::string decoded;
    ASSERT_TRUE(RunProgram({kZbarimg, "--raw", "-q", folder.Path("printed.pbm")}, decoded)) << "zbarimg read nothing";
    while (!decoded.empty() && (decoded.back() == '\n' || decoded.back() == '\r')) decoded.pop_back();
    EXPECT_EQ(decoded, text);
}

}  // namespace
