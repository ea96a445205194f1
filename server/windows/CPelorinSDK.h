#pragma once
// The print server's application object. Its start routine decides whether this
// instance may run, prepares sockets, the device catalogue, the settings and the log,
// makes sure the listen port is free, brings up the print service (server, printers,
// status polls, card reads), installs the crash-dump handler, creates the message
// window and runs the main window for the whole life of the program; its shutdown
// routine takes the pieces down again, each thread stopped before what it uses goes.
//
// Everything here runs on the main thread, with a QApplication alive around it.

#include "foundation/XStringA.h"
#include "platform/WinTypes.h"

class CMessageDlg;
class CUIThread;

class CPelorinSDK {
public:
    CPelorinSDK() = default;
    virtual ~CPelorinSDK();
    CPelorinSDK(const CPelorinSDK&) = delete;
    CPelorinSDK& operator=(const CPelorinSDK&) = delete;

    // The start routine. Always FALSE: after the main window has ended and after
    // every refusal, so that ExitInstance follows and the process ends.
    BOOL InitInstance();
    // The shutdown routine. The process exit code: 0 when the main window ran, 1
    // when the start was refused.
    int ExitInstance();

    // Switches the main log on (the DeviceLog setting or a "trace.txt" beside the
    // program) or off. Also run each time the settings dialog has closed.
    static void SetupLog();

    // The message window with its holder thread.
    void StartUIThread();
    void StopUIThread();
    CMessageDlg* GetMessageDlg() const { return m_pMessageDlg; }

    // The single-instance lock file in the program folder ("<program name>.lock").
    static XStringA LockFilePath();
    // The single-instance step: takes the lock and writes this process's id into the
    // file. When another instance holds it, asks whether to end that one; only the
    // process whose id the file holds is ended, and only when it runs this very
    // program. False when this instance must not run (the answer was No).
    bool AcquireInstanceLock();

private:
    bool TryLock();
    void WritePidToLock();
    DWORD ReadPidFromLock();
    bool EndOtherInstance(DWORD pid);
    // False (with a fatal line and a message naming the key) when ListenPort is not
    // a TCP port number.
    bool CheckListenPortSetting();
    bool CheckListenPort();

    CMessageDlg* m_pMessageDlg = nullptr;
    CUIThread* m_pUIThread = nullptr;
    int m_lockFd = -1;           // held, with its lock, until the object goes at process exit
    bool m_bMainWindowRan = false;
};

// The one application object.
extern CPelorinSDK theApp;
