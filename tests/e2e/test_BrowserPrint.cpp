// A real browser prints through the running print server: headless Chromium opens a
// page from the temporary program folder whose script prints once with fetch (the
// print request, then its checkStatus poll) and once over a WebSocket, and writes
// both results into the page; the test reads the page the browser dumps, and what
// the fake printer received: the text, or the raster bands of the pictures a page
// drew. Chromium talks only to 127.0.0.1 and has every background service switched
// off.
//
// The browser dumps the page once it has loaded, and an open WebSocket does not
// hold that up. So the page also shows an image from a small holding server of the
// test, which answers only when the page reports that its script is done: the page
// has not loaded before then.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/LoopbackClient.h"
#include "tests/e2e/HeadlessBrowser.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/TempProgramFolder.h"

namespace {

using namespace std::chrono_literals;


// Answers "GET /hold" only after "GET /done" came (or after a bounded wait), on
// 127.0.0.1.
class HoldingServer {
public:
    HoldingServer() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 8) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &len) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    ~HoldingServer() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
            m_changed.notify_all();
        }
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        if (m_acceptor.joinable()) m_acceptor.join();
        for (std::thread& t : m_connections) t.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    int Port() const { return m_port; }
    // What "GET /page" answers, so that a page can come from an http origin.
    void SetPage(const std::string& page) {
        std::lock_guard<std::mutex> g(m_lock);
        m_page = page;
    }
    bool Done() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_done;
    }

private:
    void AcceptLoop() {
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) < 0) return;
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_stop) return;
            }
            if (!(p.revents & POLLIN)) continue;
            const int client = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return;
            m_connections.emplace_back([this, client] { Serve(client); });
        }
    }
    void Serve(int client) {
        std::string request;
        char buffer[2048];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        if (request.rfind("GET /done", 0) == 0) {
            std::lock_guard<std::mutex> g(m_lock);
            m_done = true;
            m_changed.notify_all();
        } else if (request.rfind("GET /hold", 0) == 0) {
            std::unique_lock<std::mutex> g(m_lock);
            m_changed.wait_for(g, 15s, [this] { return m_done || m_stop; });
        }
        std::string reply =
            "HTTP/1.1 204 No Content\r\nAccess-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n";
        if (request.rfind("GET /page", 0) == 0) {
            std::lock_guard<std::mutex> g(m_lock);
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(m_page.size()) +
                    "\r\nConnection: close\r\n\r\n" + m_page;
        }
        [[maybe_unused]] const ssize_t sent = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(client);
    }

    int m_fd = -1;
    int m_port = 0;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    bool m_stop = false;
    std::string m_page;
    std::thread m_acceptor;
    std::vector<std::thread> m_connections;
};

std::string PrintJob(int id, const std::string& text) {
    return R"({"id":)" + std::to_string(id) + R"(,"functions":{"func0":{"printText":[")" + text +
           R"(\n",0,0,false,false,false,0,0]},"func1":{"cutPaper":[1]}}})";
}

// A page that prints twice and shows both results: the JavaScript expression
// httpJob with fetch (the print request, then its checkStatus poll), wsJob over a
// WebSocket. script goes before them (functions the expressions use).
std::string TwoWayPage(int port, int holdPort, const std::string& script, const std::string& httpJob,
                       const std::string& wsJob) {
    const std::string base = "127.0.0.1:" + std::to_string(port) + "/PelorinSDK/Printer1";
    const std::string hold = "http://127.0.0.1:" + std::to_string(holdPort);
    return R"(<!DOCTYPE html>
<html><body>
<pre id="http">pending</pre>
<pre id="ws">pending</pre>
<img src=")" + hold + R"(/hold">
<script>
)" + script + R"(
async function viaHttp() {
  try {
    const accepted = await (await fetch('http://)" + base + R"(', {method: 'POST', body: )" + httpJob + R"(})).json();
    const poll = {RequestID: accepted.RequestID, ResponseID: accepted.ResponseID};
    const done = await (await fetch('http://)" + base + R"(/checkStatus', {method: 'POST', body: JSON.stringify(poll)})).json();
    return accepted.Result + ' ' + done.Result;
  } catch (e) {
    return 'error ' + e;
  }
}
function viaWebSocket() {
  return new Promise(resolve => {
    const ws = new WebSocket('ws://)" + base + R"(');
    ws.onopen = () => ws.send()" + wsJob + R"();
    ws.onmessage = event => {
      try { resolve(JSON.parse(event.data).RequestID + ' ' + JSON.parse(event.data).Result); }
      catch (e) { resolve('bad frame ' + event.data); }
      ws.close();
    };
    ws.onerror = () => resolve('error');
  });
}
(async () => {
  document.getElementById('http').textContent = await viaHttp();
  document.getElementById('ws').textContent = await viaWebSocket();
  fetch(')" + hold + R"(/done', {mode: 'no-cors'}).catch(() => {});
})();
</script>
</body></html>
)";
}

std::string Page(int port, int holdPort) {
    return TwoWayPage(port, holdPort, "", "'" + PrintJob(11, "From fetch") + "'", "'" + PrintJob(12, "From socket") + "'");
}

// The built program in a temporary folder with one receipt printer, the fake one.
class BrowserPrint : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ChromiumInstalled()) GTEST_SKIP() << kChromium << " is not installed";
        AnswerAsReceiptPrinter(printer);
        port = FreeTcpPort();
        ASSERT_GT(port, 0);
        folder.WriteFile("tamrik.ini", "[Tamrik]\nListenPort=" + std::to_string(port) +
                                           "\nShowWindow=0\n[Printer1]\nPrinterType=2\nPhysical=VKM-G581\nPortType=2\n"
                                           "PortName=" + printer.Address() + "\n");
        ASSERT_TRUE(server.Start());
        ASSERT_TRUE(server.WaitServingPrinter(port, "Printer1", 30000)) << server.Output();
    }
    // The page the browser dumps after it opened url.
    std::string Open(const std::string& url) {
        return DumpDom(url, folder.Path("browser-profile"), folder.Path("browser.txt"));
    }
    void EndServer() {
        ASSERT_TRUE(server.Signal(SIGTERM));
        EXPECT_EQ(server.WaitExitCode(10000), 0) << server.Output();
    }
    TempProgramFolder folder;
    FakePrinter printer;
    int port = 0;
    ServerProcess server{folder.Dir()};
};

TEST_F(BrowserPrint, PrintsWithFetchAndWebSocketFromAPage) {
    HoldingServer holding;
    ASSERT_GT(holding.Port(), 0);
    folder.WriteFile("page.html", Page(port, holding.Port()));
    const std::string dom = Open("file://" + folder.Path("page.html"));
    ASSERT_FALSE(dom.empty()) << "the browser gave no page; its errors:\n" << folder.ReadFile("browser.txt");
    EXPECT_TRUE(holding.Done()) << "the page's script did not finish";
    EXPECT_NE(dom.find(R"(<pre id="http">ready success</pre>)"), std::string::npos) << dom << server.Output();
    EXPECT_NE(dom.find(R"(<pre id="ws">12 success</pre>)"), std::string::npos) << dom << server.Output();

    EXPECT_TRUE(printer.WaitForData("From fetch\n", 5000)) << Hex(printer.Received());
    EXPECT_TRUE(printer.WaitForData("From socket\n", 5000)) << Hex(printer.Received());
    EndServer();
}

// A page of another origin (another port of 127.0.0.1) that posts JSON with its
// Content-Type: the browser asks first (the preflight) and sends the request only
// when the answer allows that header.
std::string JsonPage(int port) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/PelorinSDK/Printer1";
    return R"(<!DOCTYPE html>
<html><body>
<pre id="json">pending</pre>
<img src="/hold">
<script>
async function post(url, body) {
  const reply = await fetch(url, {method: 'POST', headers: {'Content-Type': 'application/json'}, body: body});
  return reply.json();
}
(async () => {
  let text;
  try {
    const accepted = await post(')" + base + R"(', ')" + PrintJob(13, "Json fetch") + R"(');
    const done = await post(')" + base + R"(/checkStatus',
                            JSON.stringify({RequestID: accepted.RequestID, ResponseID: accepted.ResponseID}));
    text = accepted.Result + ' ' + done.Result;
  } catch (e) {
    text = 'error ' + e;
  }
  document.getElementById('json').textContent = text;
  fetch('/done').catch(() => {});
})();
</script>
</body></html>
)";
}

TEST_F(BrowserPrint, PageOfAnotherOriginPostsJsonAfterThePreflight) {
    HoldingServer pageServer;
    ASSERT_GT(pageServer.Port(), 0);
    pageServer.SetPage(JsonPage(port));
    const std::string dom = Open("http://127.0.0.1:" + std::to_string(pageServer.Port()) + "/page");
    ASSERT_FALSE(dom.empty()) << "the browser gave no page; its errors:\n" << folder.ReadFile("browser.txt");
    EXPECT_TRUE(pageServer.Done()) << "the page's script did not finish";
    EXPECT_NE(dom.find(R"(<pre id="json">ready success</pre>)"), std::string::npos) << dom << server.Output();
    EXPECT_TRUE(printer.WaitForData("Json fetch\n", 5000)) << Hex(printer.Received());
    EndServer();
}

// A page that draws two 16 x 8 black-and-white pictures on a canvas and prints each
// as the PNG the browser makes of it ("printBitmap" with a data URL at the image's
// own width): the left-hand triangle with fetch, centred, its mirror image over a
// WebSocket, on the right. Row y of each has 2y + 2 black dots, so every row and
// both halves of a row differ: a band with rows swapped, bits reversed or bytes
// misplaced does not match.
std::string ImagePage(int port, int holdPort) {
    return TwoWayPage(port, holdPort, R"(function picture(fromRight) {
  const canvas = document.createElement('canvas');
  canvas.width = 16;
  canvas.height = 8;
  const g = canvas.getContext('2d');
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, 16, 8);
  g.fillStyle = '#000000';
  for (let y = 0; y < 8; ++y) g.fillRect(fromRight ? 14 - 2 * y : 0, y, 2 * y + 2, 1);
  return canvas.toDataURL('image/png');
}
function job(id, fromRight, alignment) {
  return JSON.stringify({id: id, functions: {func0: {printBitmap: [picture(fromRight), -2, alignment, false]}}});
}
)", "job(21, false, 1)", "job(22, true, 2)");
}

TEST_F(BrowserPrint, PrintsCanvasPicturesAsRasterBands) {
    HoldingServer holding;
    ASSERT_GT(holding.Port(), 0);
    folder.WriteFile("page.html", ImagePage(port, holding.Port()));
    const std::string dom = Open("file://" + folder.Path("page.html"));
    ASSERT_FALSE(dom.empty()) << "the browser gave no page; its errors:\n" << folder.ReadFile("browser.txt");
    EXPECT_TRUE(holding.Done()) << "the page's script did not finish";
    EXPECT_NE(dom.find(R"(<pre id="http">ready success</pre>)"), std::string::npos) << dom << server.Output();
    EXPECT_NE(dom.find(R"(<pre id="ws">22 success</pre>)"), std::string::npos) << dom << server.Output();

    // The alignment, one GS v 0 band of 2 bytes by 8 rows, back to the left.
    const std::string band("\x1D\x76\x30\x00\x02\x00\x08\x00", 8);
    const std::string left = std::string("\x1B\x61\x01", 3) + band +
                             std::string("\xC0\x00\xF0\x00\xFC\x00\xFF\x00\xFF\xC0\xFF\xF0\xFF\xFC\xFF\xFF", 16) +
                             std::string("\x1B\x61\x00", 3);
    const std::string right = std::string("\x1B\x61\x02", 3) + band +
                              std::string("\x00\x03\x00\x0F\x00\x3F\x00\xFF\x03\xFF\x0F\xFF\x3F\xFF\xFF\xFF", 16) +
                              std::string("\x1B\x61\x00", 3);
    EXPECT_TRUE(printer.WaitForData(left, 5000)) << Hex(printer.Received());
    EXPECT_TRUE(printer.WaitForData(right, 5000)) << Hex(printer.Received());
    EndServer();
}

}  // namespace
