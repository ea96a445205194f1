#pragma once
// A printer on a pseudo-terminal for tests of serial and parallel ports: the test holds
// the master side, the port under test opens the slave by its path (mapped as COMn or
// LPTn in "ports.ini"). Every byte the port writes is recorded, and scripted replies go
// back to the port, as with FakePrinter on TCP.
//
//   PtyPrinter printer;
//   printer.AddRule("\x1d\x49\x43", std::string("_VKM-G581\0", 10));
//   folder.WriteFile("ports.ini", "[Ports]\nCOM5=" + printer.SlavePath() + "\n");
//   ... open COM5:9600:8:N:0:N ...
//   printer.WaitForData(bytes, 5000);
//
// The printer keeps a slave descriptor of its own open, so the terminal never hangs up
// when the port closes, and a test can read the port's line settings from it
// (tcgetattr) or fill the terminal's buffer (Fill) while reading is switched off. The
// terminal starts raw, so parallel-port tests get the bytes untouched too.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class PtyPrinter {
public:
    PtyPrinter();
    ~PtyPrinter();
    PtyPrinter(const PtyPrinter&) = delete;
    PtyPrinter& operator=(const PtyPrinter&) = delete;

    bool IsOpen() const { return m_master >= 0; }
    const std::string& SlavePath() const { return m_slavePath; }
    int SlaveFd() const { return m_slave; }

    // A reply to the first occurrence of request among the bytes not matched yet.
    void AddRule(const std::string& request, const std::string& reply);
    // Bytes to the port, unasked.
    bool Send(const std::string& bytes);
    // false: bytes stay in the terminal (the port's writes then block once it is full).
    void SetReading(bool reading);
    // Writes into the terminal from the slave side until it takes no more, so the
    // port's next write finds it full; the count written.
    size_t Fill();

    std::string Received() const;
    void ClearReceived();
    bool WaitForData(const std::string& bytes, int timeoutMs) const;
    bool WaitForBytes(size_t count, int timeoutMs) const;

private:
    struct Rule {
        std::string request;
        std::string reply;
    };
    void Run();
    void Wake();

    int m_master = -1;
    int m_slave = -1;
    int m_wakeFd = -1;
    std::string m_slavePath;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    bool m_stop = false;
    bool m_reading = true;
    std::vector<Rule> m_rules;
    std::string m_pending;
    std::string m_received;
    std::thread m_thread;
};
