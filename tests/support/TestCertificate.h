#pragma once
// Test-time TLS material and a runner for the openssl program.
//
// MakeTestCertificate writes a fresh RSA key and a self-signed certificate for
// "localhost" and 127.0.0.1 into a folder (by running /usr/bin/openssl with an
// argument vector, never through a shell). Clients in tests trust the certificate
// as an extra authority.

#include <string>
#include <vector>

struct TestCertificate {
    std::string certificateFile;  // PEM certificate
    std::string keyFile;          // PEM private key (mode 0600)
};

// Writes "<stem>.crt" and "<stem>.key" into folder. False (with the program's
// output in error) when openssl fails.
bool MakeTestCertificate(const std::string& folder, TestCertificate& out, std::string* error = nullptr,
                         const std::string& stem = "test");

// The result of one run of an outside program.
struct ProgramResult {
    bool started = false;
    bool timedOut = false;  // killed after the time limit
    int exitCode = -1;      // exit status, or -1 when it did not exit normally
    std::string output;     // standard output and standard error together
};

// Runs program (an absolute path) with args, feeds input to its standard input and
// closes it, and collects its output. The program is killed after timeoutMs.
ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& input, int timeoutMs);

// The openssl program the tests use.
inline const char* OpenSslProgram() { return "/usr/bin/openssl"; }
