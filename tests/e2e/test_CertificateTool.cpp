// The certificate tool run as its own program out of the "certificate" folder of a
// temporary program folder, with HOME pointing into the test: it leaves only its key
// and certificate there and puts the certificate into that HOME's NSS database. Then
// the real proof: the print server serves TLS with those files, and headless
// Chromium, given only that HOME (no certificate flag), opens an https page that
// prints through https fetch and wss, and the print reaches the fake printer.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/CNetHelper.h"
#include "tests/e2e/HeadlessBrowser.h"
#include "tests/e2e/ServerProcess.h"
#include "tests/support/FakePrinter.h"
#include "tests/support/FreePort.h"
#include "tests/support/ReceiptPrinter.h"
#include "tests/support/TempProgramFolder.h"
#include "tests/support/TestCertificate.h"

#ifndef TOLVANE_PATH
#error "TOLVANE_PATH must name the built certificate tool"
#endif

namespace {

using namespace std::chrono_literals;

// Full path of the NSS command-line tool the test runs to read the per-user database; nothing here
// searches PATH for it.
const char* const kCertutil = "/usr/bin/certutil";
// Name under which the tool stores its certificate in the database; the listing checks and the
// "-n" lookup both depend on it matching exactly.
const char* const kNickname = "QUENTAR Self-sign Certificate (Pelorin SDK)";

// HOME points into a folder of the test for the fixture's lifetime; every program
// the test starts inherits it.
class TemporaryHome {
public:
    // Creates the folder, then points HOME at it; the previous value and whether HOME was set at
    // all are kept so the destructor can undo exactly that.
    TemporaryHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vorel-home-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place, so it needs the writable buffer of the string
        // rather than a copy.
        if (mkdtemp(pattern.data())) m_dir = pattern;
        const char* old = getenv("HOME");
        m_hadOld = old != nullptr;
        if (old) m_old = old;
        setenv("HOME", m_dir.c_str(), 1);
        // A test run under sudo must not send the tool to the real user's home.
        unsetenv("SUDO_UID");
        unsetenv("PKEXEC_UID");
    }
    // Restores HOME, or unsets it again if it was unset before, and removes the folder; the
    // error_code overload keeps remove_all from throwing out of a destructor.
    ~TemporaryHome() {
        if (m_hadOld) setenv("HOME", m_old.c_str(), 1); else unsetenv("HOME");
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }
    const std::string& Dir() const { return m_dir; }
    // The "sql:" prefix selects NSS's SQLite database format; .pki/nssdb under HOME is the
    // per-user database that the browser also reads.
    std::string Database() const { return "sql:" + m_dir + "/.pki/nssdb"; }

private:
    std::string m_dir;
    std::string m_old;
    bool m_hadOld = false;
};

// Installs the tool as "certificate/Tolvane" of the program folder and runs it.
ProgramResult RunTool(const TempProgramFolder& folder) {
    const std::filesystem::path dir = folder.Path("certificate");
    std::filesystem::create_directories(dir);
    const std::filesystem::path tool = dir / "Tolvane";
    if (!std::filesystem::exists(tool)) std::filesystem::copy_file(TOLVANE_PATH, tool);
    // The tool runs from inside the "certificate" folder, with no arguments and no input.
    return RunProgram(tool.string(), {}, "", 60000);
}

// Returns a set, so comparisons ignore directory order; it lists only the direct entries of the
// folder.
std::set<std::string> FileNames(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// What ReadCertificate finds: the subject as one slash-separated line, the DNS and IPv4
// alternative names in certificate order, and whether the key file pairs with the certificate.
struct CertificateNames {
    std::string subject;
    std::vector<std::string> dns;
    std::vector<std::string> ips;
    bool keyMatches = false;
};

// Reads the certificate's subject and alternative names back with OpenSSL.
bool ReadCertificate(const std::string& crtFile, const std::string& keyFile, CertificateNames& out) {
    // Returns false only if the certificate can't be opened or parsed; a missing or unreadable key
    // still returns true, with keyMatches left false.
    FILE* f = std::fopen(crtFile.c_str(), "r");
    if (!f) return false;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) return false;
    char subject[512] = {};
    X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    out.subject = subject;
    // Returns null when the certificate has no alternative-name extension; the loop condition then
    // runs zero times, and GENERAL_NAMES_free accepts null.
    auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        // dNSName data is not NUL-terminated, so the string is built from the data pointer and its
        // explicit length.
        if (name->type == GEN_DNS) {
            out.dns.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName)),
                                 ASN1_STRING_length(name->d.dNSName));
        } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, ASN1_STRING_get0_data(name->d.iPAddress), text, sizeof text);
            out.ips.emplace_back(text);
        }
    }
    GENERAL_NAMES_free(names);
    f = std::fopen(keyFile.c_str(), "r");
    EVP_PKEY* key = f ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f) std::fclose(f);
    // X509_check_private_key returns 1 only when the key is the certificate's own key; a missing
    // key gives false.
    out.keyMatches = key && X509_check_private_key(cert, key) == 1;
    EVP_PKEY_free(key);
    X509_free(cert);
    return true;
}

// Runs the tool twice in the same folder and HOME and checks the files, the certificate's names,
// the key pairing and the single database entry after each run.
TEST(CertificateTool, LeavesKeyAndCertificateAndTrustsItInHome) {
    TempProgramFolder folder;
    TemporaryHome home;
    const ProgramResult run = RunTool(folder);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const std::string dir = folder.Path("certificate");
    // Exactly three names: the installed tool and its two outputs, so the tool leaves nothing else
    // in the folder.
    EXPECT_EQ(FileNames(dir), (std::set<std::string>{"Tolvane", "private.crt", "private.key"}));
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/private.key").c_str(), &st), 0);
    // Only owner read and write may remain on the key; group and other bits must all be clear.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CertificateNames names;
    ASSERT_TRUE(ReadCertificate(dir + "/private.crt", dir + "/private.key", names));
    EXPECT_NE(names.subject.find("/CN=QUENTAR Self-sign Certificate (Pelorin SDK)"), std::string::npos)
        << names.subject;
    EXPECT_EQ(names.dns, std::vector<std::string>{"localhost"});
    // Loopback comes first, then the first address the helper reports for this host, if any;
    // EXPECT_EQ compares vectors, so the order must match too.
    std::vector<std::string> ips = {"127.0.0.1"};
    const XStringAList own = CNetHelper::GetIpAddressByName(XStringA());
    if (own.GetCount() > 0) ips.emplace_back(own.GetAt(0).c_str());
    EXPECT_EQ(names.ips, ips);
    EXPECT_TRUE(names.keyMatches);

    // The database is the user's, and holds the certificate as a trusted peer.
    const ProgramResult list = RunProgram(kCertutil, {"-L", "-d", home.Database()}, "", 30000);
    ASSERT_EQ(list.exitCode, 0) << list.output;
    EXPECT_NE(list.output.find(kNickname), std::string::npos) << list.output;
    EXPECT_NE(list.output.find("P,,"), std::string::npos) << list.output;

    // A second run replaces both files and the database entry.
    const ProgramResult again = RunTool(folder);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(FileNames(dir), (std::set<std::string>{"Tolvane", "private.crt", "private.key"}));
    const ProgramResult relisted =
        RunProgram(kCertutil, {"-L", "-d", home.Database(), "-n", kNickname, "-a"}, "", 30000);
    ASSERT_EQ(relisted.exitCode, 0) << relisted.output;
    // The "-a" listing prints each matching certificate as a PEM block, so one BEGIN marker means
    // the second run replaced the entry rather than adding another.
    std::size_t count = 0;
    for (std::size_t at = relisted.output.find("BEGIN CERTIFICATE"); at != std::string::npos;
         at = relisted.output.find("BEGIN CERTIFICATE", at + 1))
        ++count;
    EXPECT_EQ(count, 1u) << relisted.output;
    const std::string newCertificate = folder.ReadFile("certificate/private.crt");
    // A slice of the PEM text of the newly written file must appear in the database's listing, so
    // the entry is the second run's certificate, not the first run's.
    EXPECT_NE(relisted.output.find(newCertificate.substr(28, 64)), std::string::npos)
        << "the database holds the new certificate";
}

// One request over TLS without checking the peer (the browser does the checking):
// the reply until the server closes.
std::string TlsExchange(int port, const std::string& request) {
    // No verify mode is set on the context, so the handshake succeeds with any server certificate.
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The 5-second receive limit bounds each SSL_read, so the read loop ends even if the server
    // keeps the connection open.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    SSL* ssl = nullptr;
    if (ctx && fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
            char buffer[4096];
            int n;
            while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) reply.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // SSL_free accepts null, so this cleanup also covers a failed socket, context or connect.
    SSL_free(ssl);
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(ctx);
    return reply;
}

// Waits until the printer list over TLS names the printer: the program opens its
// port before it makes the printers of its settings.
bool WaitServingPrinterOverTls(ServerProcess& server, int port, const std::string& printer, int timeoutMs) {
    // The deadline is taken before WaitServing, so the port wait and the list polling together
    // stay within timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!server.WaitServing(port, timeoutMs)) return false;
    while (std::chrono::steady_clock::now() < deadline) {
        // Stops early if the process has exited, instead of polling a dead port until the
        // deadline.
        if (!server.Running()) return false;
        const std::string reply = TlsExchange(port, "GET /PelorinSDK/list HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // The name is matched with its quotes, so "Printer1" does not match inside a longer name
        // such as "Printer10".
        if (reply.find("\"" + printer + "\"") != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

// An https server on 127.0.0.1 with the tool's key and certificate: "GET /page"
// answers the page, "GET /hold" only after "GET /done" came (or after a bounded
// wait), so that the browser's page has not loaded before its script is done.
class TlsPageServer {
public:
    // On any failure, Port() stays 0 and no thread starts; the test checks this with ASSERT_GT.
    TlsPageServer(const std::string& crtFile, const std::string& keyFile, std::string page) : m_page(std::move(page)) {
        m_ctx = SSL_CTX_new(TLS_server_method());
        if (!m_ctx || SSL_CTX_use_certificate_file(m_ctx, crtFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_ctx, keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        // Binding to port 0 lets the system choose a free port; getsockname reads the chosen port
        // back.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 16) != 0 || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &len) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { AcceptLoop(); });
    }
    // Setting m_stop under the lock and notifying wakes any /hold wait at once; shutdown
    // interrupts the listening socket.
    ~TlsPageServer() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
            m_changed.notify_all();
        }
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        // The acceptor is joined first because it is the only thread that appends to
        // m_connections; after that the vector no longer changes and can be walked safely.
        if (m_acceptor.joinable()) m_acceptor.join();
        for (std::thread& t : m_connections) t.join();
        // The socket is closed only after every thread is joined, so its number can't be reused
        // while the acceptor still polls it.
        if (m_fd >= 0) ::close(m_fd);
        SSL_CTX_free(m_ctx);
    }
    int Port() const { return m_port; }
    bool Done() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_done;
    }

private:
    // The 100 ms poll limit means m_stop is seen within about that time even when no client
    // connects.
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
            // Each connection gets its own thread, because a /hold request blocks until /done
            // arrives on another connection.
            m_connections.emplace_back([this, client] { Serve(client); });
        }
    }
    // Reads only up to the end of the headers: requests are matched by their first line, and any
    // body is ignored.
    void Serve(int client) {
        // A browser may open a connection it never uses: every read ends in time.
        timeval limit{5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL* ssl = SSL_new(m_ctx);
        SSL_set_fd(ssl, client);
        std::string request;
        if (SSL_accept(ssl) == 1) {
            char buffer[2048];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
        }
        // Anything other than /page, including /done, /hold and requests such as a favicon, gets
        // 204 with no body.
        std::string reply = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        if (request.rfind("GET /done", 0) == 0) {
            std::lock_guard<std::mutex> g(m_lock);
            m_done = true;
            m_changed.notify_all();
        } else if (request.rfind("GET /hold", 0) == 0) {
            std::unique_lock<std::mutex> g(m_lock);
            // The page's image waits here, so the browser's load event, and with it the DOM dump,
            // comes only after the script's final /done, or after 20 s, or on stop.
            m_changed.wait_for(g, 20s, [this] { return m_done || m_stop; });
        } else if (request.rfind("GET /page", 0) == 0) {
            reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(m_page.size()) +
                    "\r\nConnection: close\r\n\r\n" + m_page;
        }
        // Nothing is written when no request arrived: a failed handshake or an idle connection
        // that timed out.
        if (!request.empty()) SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(client);
    }

    SSL_CTX* m_ctx = nullptr;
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

// Builds a job that prints one line and then cuts; text is spliced in unescaped inside both JSON
// and a JavaScript string, so it must contain no quote or backslash. For example, id 22 and
// "Secure socket" give {"id":22,... "printText":["Secure socket\n",...]}.
std::string PrintJob(int id, const std::string& text) {
    return R"({"id":)" + std::to_string(id) + R"(,"functions":{"func0":{"printText":[")" + text +
           R"(\n",0,0,false,false,false,0,0]},"func1":{"cutPaper":[1]}}})";
}

// The page comes from a different https origin and runs two steps in order: an https POST and then
// a checkStatus poll with the returned IDs; then a wss send of job 22. Each step writes its result
// into a pre element, and a final /done releases the held image.
std::string SecurePage(int port) {
    const std::string base = "127.0.0.1:" + std::to_string(port) + "/PelorinSDK/Printer1";
    return R"(<!DOCTYPE html>
<html><body>
<pre id="https">pending</pre>
<pre id="wss">pending</pre>
<img src="/hold">
<script>
async function viaHttps() {
  try {
    const accepted = await (await fetch('https://)" + base + R"(', {method: 'POST', body: ')" +
           PrintJob(21, "Secure fetch") + R"('})).json();
    const poll = {RequestID: accepted.RequestID, ResponseID: accepted.ResponseID};
    const done = await (await fetch('https://)" + base + R"(/checkStatus', {method: 'POST', body: JSON.stringify(poll)})).json();
    return accepted.Result + ' ' + done.Result;
  } catch (e) {
    return 'error ' + e;
  }
}
function viaWss() {
  return new Promise(resolve => {
    const ws = new WebSocket('wss://)" + base + R"(');
    ws.onopen = () => ws.send(')" + PrintJob(22, "Secure socket") + R"(');
    ws.onmessage = event => {
      try { resolve(JSON.parse(event.data).RequestID + ' ' + JSON.parse(event.data).Result); }
      catch (e) { resolve('bad frame ' + event.data); }
      ws.close();
    };
    ws.onerror = () => resolve('error');
  });
}
(async () => {
  document.getElementById('https').textContent = await viaHttps();
  document.getElementById('wss').textContent = await viaWss();
  fetch('/done').catch(() => {});
})();
</script>
</body></html>
)";
}

// Starts the tool, then the print server with TLS, and then a page server using the same key pair;
// the browser must accept both origins through HOME's database alone.
TEST(CertificateTool, BrowserTrustsTheServerAfterTheToolRan) {
    // The test is skipped, not failed, on hosts without the browser.
    if (!ChromiumInstalled()) GTEST_SKIP() << kChromium << " is not installed";

    TempProgramFolder folder;
    TemporaryHome home;
    const ProgramResult run = RunTool(folder);
    ASSERT_EQ(run.exitCode, 0) << run.output;

    FakePrinter printer;
    AnswerAsReceiptPrinter(printer);
    const int port = FreeTcpPort();
    ASSERT_GT(port, 0);
    // UseCertificate=1 makes the server answer TLS on its port, which is why the wait below polls
    // the list over TLS.
    folder.WriteFile("tamrik.ini", "[Tamrik]\nListenPort=" + std::to_string(port) +
                                       "\nShowWindow=0\nUseCertificate=1\n[Printer1]\nPrinterType=2\n"
                                       "Physical=VKM-G581\nPortType=2\nPortName=" + printer.Address() + "\n");
    ServerProcess server(folder.Dir());
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(WaitServingPrinterOverTls(server, port, "Printer1", 30000)) << server.Output();

    TlsPageServer pages(folder.Path("certificate/private.crt"), folder.Path("certificate/private.key"),
                        SecurePage(port));
    ASSERT_GT(pages.Port(), 0);
    // No flag touches certificate checking: trust comes only from HOME's database.
    const std::string dom = DumpDom("https://127.0.0.1:" + std::to_string(pages.Port()) + "/page",
                                    folder.Path("browser-profile"), folder.Path("browser.txt"), home.Dir());
    ASSERT_FALSE(dom.empty()) << "the browser gave no page; its errors:\n" << folder.ReadFile("browser.txt");
    // Done is true only if the script reached its final /done fetch, that is, after both print
    // paths finished.
    EXPECT_TRUE(pages.Done()) << "the page's script did not finish: " << dom;
    // The expected text is accepted.Result followed by checkStatus's Result; for wss it is the
    // echoed RequestID 22 followed by the Result.
    EXPECT_NE(dom.find(R"(<pre id="https">ready success</pre>)"), std::string::npos) << dom << server.Output();
    EXPECT_NE(dom.find(R"(<pre id="wss">22 success</pre>)"), std::string::npos) << dom << server.Output();

    // Each job's text with its line end must reach the fake printer; on failure the received bytes
    // are shown in hex.
    EXPECT_TRUE(printer.WaitForData("Secure fetch\n", 5000)) << Hex(printer.Received());
    EXPECT_TRUE(printer.WaitForData("Secure socket\n", 5000)) << Hex(printer.Received());
    // After SIGTERM the process must exit with code 0 within the wait.
    ASSERT_TRUE(server.Signal(SIGTERM));
    EXPECT_EQ(server.WaitExitCode(10000), 0) << server.Output();
}

}  // namespace
