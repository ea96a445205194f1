#include "server/windows/CPelorinSDK.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QThread>

#include "devices/catalogue/CKQTDeviceList.h"
#include "devices/ports/CDriverHelper.h"
#include "foundation/CFileHelper.h"
#include "foundation/CUIThread.h"
#include "foundation/ModuleDir.h"
#include "foundation/Trace.h"
#include "net/CNetHelper.h"
#include "platform/MessageBox.h"
#include "platform/ModulePath.h"
#include "platform/Processes.h"
#include "platform/Sockets.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "server/CrashDump.h"
#include "server/windows/CMessageDlg.h"
#include "server/windows/CPelorinSDKDlg.h"
#include "server/windows/WindowServices.h"

CPelorinSDK theApp;

namespace {

const char* const kProductName = "Pelorin SDK";
// The trace module name: the product name without its blanks.
const char* const kTraceModuleName = "PelorinSDK";
constexpr int kMessageDlgId = 133;
// How long a started instance waits for the one it ended to let go of the lock.
constexpr int kLockWaitMs = 10000;

std::string Str(const XStringA& s) { return std::string(s.GetBuffer() ? s.GetBuffer() : "", s.GetLength()); }

// A desktop the user can answer on; offscreen and minimal platforms have none.
bool HasDesktop() {
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != "offscreen" && platform != "minimal";
}

// The start routine's questions and messages before the windows exist. Without a
// desktop the default presenter answers (text to standard error, the safe answer).
// A network thread that asks before the windows' own presenter is in place gets the
// safe answer too: a message box belongs to the main thread.
int StartupMessageBox(const std::string& text, const std::string& caption, UINT flags) {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
    }
    QMessageBox box;
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(QString::fromUtf8(text.c_str()));
    if ((flags & 0xF0) == MB_ICONERROR)
        box.setIcon(QMessageBox::Critical);
    else if ((flags & 0xF0) == MB_ICONEXCLAMATION)
        box.setIcon(QMessageBox::Warning);
    else if ((flags & 0xF0) == MB_ICONINFORMATION)
        box.setIcon(QMessageBox::Information);
    if (flags & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    if ((flags & 0x0F) == MB_YESNO) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? IDYES : IDNO;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

// The executable behind a process, without the kernel's mark for a replaced file.
std::string ExecutableOf(DWORD pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) return std::string();
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

// True when the process runs this very program (same file name and same path), so
// that a stale or foreign pid in the lock file never ends another program.
bool RunsThisProgram(DWORD pid) {
    if (pid == 0 || pid == static_cast<DWORD>(::getpid())) return false;
    const std::string own = platform::ExecutablePath();
    const std::size_t slash = own.rfind('/');
    const std::string ownName = slash == std::string::npos ? own : own.substr(slash + 1);
    if (platform::ProcessExecutableName(pid) != ownName) return false;
    return ExecutableOf(pid) == own;
}

bool g_socketsStarted = false;

}  // namespace

CPelorinSDK::~CPelorinSDK() {
    // The application object goes only after main has returned, so the lock is held
    // until nothing of the program runs any more.
    if (m_lockFd >= 0) ::close(m_lockFd);
}

XStringA CPelorinSDK::LockFilePath() {
    XStringA path = GetModuleDir();
    path.Append("/");
    path.Append(GetModulePath(false));
    path.Append(".lock");
    return path;
}

bool CPelorinSDK::TryLock() {
    if (m_lockFd < 0) {
        m_lockFd = ::open(LockFilePath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (m_lockFd < 0) return false;
    }
    while (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0)
        if (errno != EINTR) return false;
    return true;
}

void CPelorinSDK::WritePidToLock() {
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(m_lockFd, 0) != 0) return;
    if (::pwrite(m_lockFd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) return;
}

DWORD CPelorinSDK::ReadPidFromLock() {
    if (m_lockFd < 0) return 0;
    char buffer[32] = {};
    const ssize_t n = ::pread(m_lockFd, buffer, sizeof buffer - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(buffer, &end, 10);
    return pid > 0 && end != buffer ? static_cast<DWORD>(pid) : 0;
}

bool CPelorinSDK::EndOtherInstance(DWORD pid) {
    if (!RunsThisProgram(pid)) {
        TraceInfo("CPelorinSDK::InitInstance", __LINE__, "process %d is not this program; not ended", (int)pid);
        return false;
    }
    return platform::TerminateProcessById(pid) == 0;
}

bool CPelorinSDK::AcquireInstanceLock() {
    if (TryLock()) {
        WritePidToLock();
        return true;
    }
    if (m_lockFd < 0) {
        // No lock file can be made in the program folder: nothing to tell another
        // instance by, so the listen-port check is what keeps a second one off.
        TraceError("CPelorinSDK::InitInstance", __LINE__, "cannot open the lock file %@", LockFilePath());
        return true;
    }
    TraceInfo("CPelorinSDK::InitInstance", __LINE__, "Duplicated process.");
    if (MessageBoxA("Already running in background. Kill the process and restart?", kProductName, MB_YESNO) != IDYES) {
        TraceInfo("CPelorinSDK::InitInstance", __LINE__, "Stop Running");
        return false;
    }
    TraceInfo("CPelorinSDK::InitInstance", __LINE__, "Kill the process");
    if (EndOtherInstance(ReadPidFromLock())) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (TryLock()) {
                WritePidToLock();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The holder may have gone by itself meanwhile; else the start goes on without
    // the lock, and the listen-port check stops it when that instance still serves.
    if (TryLock()) WritePidToLock();
    return true;
}

bool CPelorinSDK::CheckListenPortSetting() {
    const int port = GetSDKConfig().GetListenPort();
    if (CPelorinSDKConfig::IsValidPort(port)) return true;
    // A value the server cannot listen on must not end up as some other port.
    TraceFatal("CPelorinSDK::InitInstance", __LINE__, "invalid ListenPort : %d", port);
    XStringA text("ListenPort in the settings file is not a port number from 1 to 65535.\n\n");
    text.AppendFormat("Correct it and restart %s", kProductName);
    MessageBoxA(Str(text), kProductName, MB_TOPMOST | MB_ICONERROR);
    return false;
}

bool CPelorinSDK::CheckListenPort() {
    XStringA owner;
    if (!CNetHelper::GetPortOwner(GetSDKConfig().GetListenPort(), owner)) return true;
    TraceFatal("CPelorinSDK::InitInstance", __LINE__, "listen Port InUse");
    XStringA text("Another application is already using the listening port.\n\n");
    text.AppendFormat("Change the listening port and restart %s\n\n", kProductName);
    text.AppendFormat("%s will exit.", kProductName);
    MessageBoxA(Str(text), kProductName, MB_TOPMOST | MB_ICONERROR);
    return false;
}

BOOL CPelorinSDK::InitInstance() {
    // Until the windows put their own presenter in place, questions go to a plain
    // message box where there is a desktop to answer on.
    if (HasDesktop()) platform::SetMessageBoxPresenter(StartupMessageBox);

    if (!AcquireInstanceLock()) return FALSE;

    WSADATA data;
    if (WSAStartup(0x0202, &data) != 0) {
        MessageBoxA("Windows 소켓을 초기화하지 못했습니다.", kProductName, MB_OK);
        return FALSE;
    }
    g_socketsStarted = true;

    XSingleton<CKQTDeviceList>::GetInstance()->m_vendorFilter.Add(CKQTDeviceList::kMakerVendorName);

    if (!GetSDKConfig().Load()) {
        MessageBoxA("ini file does not exist or invalid", kProductName, MB_TOPMOST | MB_ICONERROR);
        return FALSE;
    }

    SetupLog();

    if (!CheckListenPortSetting()) return FALSE;
    if (!CheckListenPort()) return FALSE;

    // Printer queues an earlier run took off its ports and never gave back.
    XSingleton<CDriverHelper>::GetInstance()->RestoreSavedQueues();

    CPelorinSDKService* service = XSingleton<CPelorinSDKService>::GetInstance();
    if (!service->InitDualServer()) return FALSE;
    service->LoadDevices();
    service->ServerRunning = true;

    // Only now: a crash during the earlier steps is not caught.
    if (!InstallCrashDumpHandler())
        TraceError("CPelorinSDK::InitInstance", __LINE__, "crash dumps are not written");

    StartUIThread();

    {
        CPelorinSDKDlg dlg;
        InstallDialogHooks(dlg);
        dlg.onSettingsClosed = [] { CPelorinSDK::SetupLog(); };
        InstallWindowServices(&dlg, m_pMessageDlg);
        m_bMainWindowRan = true;
        dlg.DoModal();
        // Other threads stop reaching the windows before the main window goes.
        RemoveWindowServices();
    }
    return FALSE;
}

int CPelorinSDK::ExitInstance() {
    RemoveWindowServices();
    StopUIThread();
    if (XSingleton<CPelorinSDKService>::HasInstance()) {
        CPelorinSDKService* service = XSingleton<CPelorinSDKService>::GetInstance();
        if (service->ServerRunning) {
            service->CleanUpWebServer();
            service->ServerRunning = false;
        }
        // The printers' workers read the catalogue: they are stopped and joined, with
        // the rest of the service, before the catalogue goes.
        XSingleton<CPelorinSDKService>::DeleteInstance();
    }
    XSingleton<CKQTDeviceList>::DeleteInstance();
    TraceRegistry* registry = TraceRegistry::GetInstance();
    registry->Unregister(TRACE_MAIN_MODULE);
    if (registry->ModuleCount() == 0) TraceRegistry::DeleteInstance();
    if (g_socketsStarted) {
        WSACleanup();
        g_socketsStarted = false;
    }
    platform::SetMessageBoxPresenter(nullptr);
    return m_bMainWindowRan ? 0 : 1;
}

void CPelorinSDK::SetupLog() {
    TraceRegistry* registry = TraceRegistry::GetInstance();
    if (GetSDKConfig().GetDeviceLog() || CFileHelper::IsExist("trace.txt", true)) {
        registry->SetLimits(1, 3);
        registry->Register(TRACE_MAIN_MODULE, 1, kTraceModuleName, "Log");
    } else {
        registry->Unregister(TRACE_MAIN_MODULE);
        if (registry->ModuleCount() == 0) TraceRegistry::DeleteInstance();
    }
}

void CPelorinSDK::StartUIThread() {
    if (!m_pMessageDlg) {
        m_pMessageDlg = new CMessageDlg();
        m_pMessageDlg->Create();
    }
    if (!m_pUIThread) {
        m_pUIThread = new CUIThread();
        m_pUIThread->m_pWnd = m_pMessageDlg;
        m_pUIThread->m_nDlgID = kMessageDlgId;
        m_pUIThread->Run();
    }
}

void CPelorinSDK::StopUIThread() {
    if (m_pUIThread) {
        if (m_pMessageDlg) {
            m_pMessageDlg->hide();
            m_pMessageDlg->close();
        }
        m_pUIThread->Stop();
        delete m_pUIThread;
        m_pUIThread = nullptr;
    }
    if (m_pMessageDlg) {
        m_pMessageDlg->close();
        delete m_pMessageDlg;
        m_pMessageDlg = nullptr;
    }
}
