#pragma once
// A USB printer for tests: a fake sysfs tree (in the given folder, which becomes the
// device root) holding one printer of the maker's vendor id, whose device node is a
// pseudo-terminal in raw mode. The test side records every byte the port writes and
// answers scripted requests, like FakePrinter does for network printers.
//
//   TempProgramFolder folder;
//   UsbTestPrinter printer(folder.Path("root"));
//   printer.AddRule("\x1d\x49\x43", "_VKM-G581\0");
//   ... open a USB port named printer.Path() ...
//   printer.WaitForData(expected, 5000);
//
// Unplug() takes the printer out of the tree (class entry and node), Plug() puts it
// back (Plug(false) lists it again without its node, so it cannot be opened);
// StopReading() leaves the bytes unread so the port's writes fill the terminal's
// buffer and block.

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeSysfsTree;

class UsbTestPrinter {
public:
    explicit UsbTestPrinter(const std::string& root, const std::string& pid = "0a01",
                            const std::string& serial = "SN0001");
    ~UsbTestPrinter();
    UsbTestPrinter(const UsbTestPrinter&) = delete;
    UsbTestPrinter& operator=(const UsbTestPrinter&) = delete;

    // The device interface path the enumeration lists for the printer.
    const std::string& Path() const { return m_path; }
    FakeSysfsTree& Tree() { return *m_tree; }

    void AddRule(const std::string& request, const std::string& reply);
    // Sends bytes to the port as the printer.
    void Send(const std::string& bytes);
    std::string Received() const;
    void ClearReceived();
    bool WaitForData(const std::string& want, int timeoutMs) const;
    bool WaitForBytes(std::size_t count, int timeoutMs) const;

    void StopReading();
    void ResumeReading();
    void Unplug();
    void Plug(bool withNode = true);
    // Ends the printer's side of the terminal for good: the port's reads and writes
    // then fail as they do on a device that was pulled out. Nothing is received after.
    void CloseTerminal();

private:
    void Run();
    void Wake();
    void Answer();

    std::unique_ptr<FakeSysfsTree> m_tree;
    std::string m_path;
    std::string m_classEntry, m_classTarget, m_node, m_slaveName;
    int m_master = -1;
    int m_slave = -1;
    int m_control = -1;  // eventfd: wakes the reader for stop and resume
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_reading{true};

    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::string m_received;
    std::string m_pending;  // bytes not yet matched against the rules
    std::vector<std::pair<std::string, std::string>> m_rules;
    std::thread m_thread;
};
