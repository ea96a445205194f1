#pragma once
// Takes the system's printer queues off a serial or parallel device while the print
// server holds it, and gives them back afterwards, so the spooler never competes for
// the device.
//
//   CDriverHelper* queues = XSingleton<CDriverHelper>::GetInstance();
//   XStringA why;
//   queues->MoveWindowsDriverPort("COM3", why);   // take the queues off the device
//   ... the port is in use ...
//   queues->RestoreWindowsDriverPort("COM3");     // give them back
//
// The device is named by its port name (COMn or LPTn, mapped to its node through the
// port map) or by its device node ("/dev/ttyS2"). A queue prints to the device when
// the path of its device URI is that node ("serial:/dev/ttyS2?baud=9600",
// "parallel:/dev/lp0", "file:/dev/ttyS2"); such queues are pointed at "file:/dev/null"
// while the device is held and get their own device URI back afterwards, unless
// someone changed it meanwhile.
//
// Every queue moved is written to a small file in the program folder before the queue
// is changed (a temporary file, synced and renamed over the old one), and leaves it
// once it is given back. A run that ended without giving its queues back leaves them
// listed there; RestoreSavedQueues, called at start, gives them back.
//
// The port registry calls both operations when the first device opens a port whose
// name begins with "COM" or "LPT" and when the last one closes it. Each call is
// guarded by the helper's own lock.

#include <map>
#include <mutex>
#include <string>

#include "foundation/XSingleton.h"
#include "foundation/XStringA.h"

class CDriverHelper : public XSingleton<CDriverHelper> {
public:
    // Where a queue prints while its device is held.
    static constexpr const char* kFilePort = "file:/dev/null";
    // The list of moved queues in the program folder.
    static constexpr const char* kStateFileName = "MovedPrinterQueues.txt";

    CDriverHelper();
    ~CDriverHelper() override;

    // Points every queue that prints to the device at kFilePort. False, with the
    // reason in errorText, when a queue could not be moved or the spooler cannot be
    // reached; queues on other devices are never touched. A device no queue uses
    // changes nothing and gives true.
    bool MoveWindowsDriverPort(XStringA devicePort, XStringA& errorText);
    bool MoveWindowsDriverPort(XStringA devicePort);
    // Gives the queues moved for the device their device URIs back.
    bool RestoreWindowsDriverPort(XStringA devicePort);
    // Whether the place moved queues print to exists (the null device).
    bool ExistWindowsPort();
    // The null device cannot be made by this program: false, with the reason.
    bool AddNewWindowsDriverFILEPort(XStringA& errorText);

    // Gives back the queues that the list in the program folder names (left there by
    // a run that ended without giving them back). Records the spooler cannot be asked
    // about stay listed for the next try. No list, no contact with the spooler.
    bool RestoreSavedQueues();

    // Queues moved now.
    int GetMovedCount();
    // The device node of a port name or node; "" when it names none.
    static std::string DeviceNodeOf(const XStringA& devicePort);

private:
    struct Record {
        std::string savedUri;  // the queue's device URI before the move
        std::string node;      // the device it was moved for
    };

    bool SameNode(const std::string& a, const std::string& b) const;
    std::string StatePath() const;
    // Writes the records to the list; removes the list when there are none.
    bool Save();
    void Load(std::map<std::string, Record>& out);

    std::mutex m_lock;
    std::map<std::string, Record> m_moved;  // queue name -> record
};
