#pragma once
// Holds the system's printer queues of a serial or parallel device while the print
// server holds it, and lets them print again afterwards, so the spooler never
// competes for the device and no job sent to such a queue meanwhile is lost.
//
//   CDriverHelper* queues = XSingleton<CDriverHelper>::GetInstance();
//   XStringA why;
//   queues->MoveWindowsDriverPort("COM3", why);   // hold the queues of the device
//   ... the port is in use ...
//   queues->RestoreWindowsDriverPort("COM3");     // let them print again
//
// The device is named by its port name (COMn or LPTn, mapped to its node through the
// port map) or by its device node ("/dev/ttyS2"). A queue prints to the device when
// the path of its device URI is that node ("serial:/dev/ttyS2?baud=9600",
// "parallel:/dev/lp0", "file:/dev/ttyS2"); such queues are paused while the device is
// held, so they keep accepting jobs and hold them, and are resumed afterwards, when
// the jobs they held print. A queue that was paused already is left as it was: this
// helper neither pauses nor resumes it.
//
// Every queue paused is written to a small file in the program folder before it is
// paused (a temporary file, synced and renamed over the old one), and leaves it once
// it is resumed. A run that ended without resuming its queues leaves them listed
// there; RestoreSavedQueues, called at start, resumes them. A line an older build left
// names the device URI it took the queue off (it pointed queues at kFilePort); that
// queue gets its device URI back.
//
// The port registry calls both operations when the first device opens a port whose
// name begins with "COM" or "LPT" and when the last one closes it. Each call is
// guarded by the helper's own lock.

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/XSingleton.h"
#include "foundation/XStringA.h"
#include "platform/PrinterQueues.h"

class CDriverHelper : public XSingleton<CDriverHelper> {
public:
    // Where older builds pointed a queue while its device was held.
    static constexpr const char* kFilePort = "file:/dev/null";
    // What the list records for a queue this helper paused.
    static constexpr const char* kPausedMark = "paused";
    // The list of moved queues in the program folder.
    static constexpr const char* kStateFileName = "MovedPrinterQueues.txt";

    CDriverHelper();
    ~CDriverHelper() override;

    // Pauses every queue that prints to the device and is not paused already. False,
    // with the reason in errorText, when a queue could not be paused; queues on other
    // devices are never touched. A device no queue uses, or a spooler that cannot be
    // reached, changes nothing and gives true.
    bool MoveWindowsDriverPort(XStringA devicePort, XStringA& errorText);
    bool MoveWindowsDriverPort(XStringA devicePort);
    // Resumes the queues paused for the device; their held jobs print.
    bool RestoreWindowsDriverPort(XStringA devicePort);
    // Whether kFilePort's null device exists.
    bool ExistWindowsPort();
    // The null device cannot be made by this program: false, with the reason.
    bool AddNewWindowsDriverFILEPort(XStringA& errorText);

    // Undoes what the list in the program folder names (left there by a run that
    // ended without resuming its queues): resumes the queues paused. Records the spooler cannot be asked
    // about stay listed for the next try. No list, no contact with the spooler.
    bool RestoreSavedQueues();

    // Queues held now.
    int GetMovedCount();
    // The device node of a port name or node; "" when it names none.
    static std::string DeviceNodeOf(const XStringA& devicePort);

private:
    struct Record {
        // kPausedMark; in a line an older build left, the device URI to give back
        std::string change;
        std::string node;  // the device it was held for
    };

    bool SameNode(const std::string& a, const std::string& b) const;
    // Undoes the record's change on the queue, unless someone deleted the queue or
    // undid the change meanwhile. False when the spooler refused.
    bool Undo(const char* fn, const std::string& name, const Record& record,
              const std::vector<platform::PrinterQueue>& queues);
    std::string StatePath() const;
    // Writes the records to the list; removes the list when there are none.
    bool Save();
    void Load(std::map<std::string, Record>& out);

    std::mutex m_lock;
    std::map<std::string, Record> m_moved;  // queue name -> record
};
