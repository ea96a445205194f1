#pragma once
// How the rest of the program reaches the windows, which all belong to the main
// thread: printer alarms go to the message window, a printer added over the print API
// rebuilds the main window's list, message boxes are shown as Qt message boxes, and
// the program's shutdown request ends the main window's modal loop. Other threads get
// there only through queued calls that the main thread carries out.

#include <functional>

class CPelorinSDKDlg;
class CMessageDlg;

// How long a thread waits for the main thread to get to a window call: the project's
// lock-wait limit. A main thread that is itself waiting for the caller (joining a
// printer's worker, say) thus holds it up for a while, never for ever.
constexpr int kWindowCallWaitMs = 10000;

// Runs fn on the main thread: at once when called there; otherwise queued, the caller
// waiting until it ran. When the main thread has not got to the call within waitMs
// (-1: no limit), or the window services are removed meanwhile, the caller stops
// waiting and the call is dropped, never run late; a call that has started is waited
// for to its end (or until the services are removed). True when fn ran.
// Without an application object nothing runs. fn must hold its data by value.
bool RunOnMainThread(std::function<void()> fn, int waitMs);

// Waiting window calls (for tests and diagnostics).
int PendingWindowCalls();

// What the device manager's printers-changed handler does: the installed main window
// rebuilds its list, drops its selection and updates its buttons, on the main thread
// while the caller waits.
void OnPrintersChanged();

// Installs the alarm sink, the device manager's printers-changed handler and (except
// on the offscreen platform, where nobody could answer) the message-box presenter.
// Main thread.
void InstallWindowServices(CPelorinSDKDlg* main, CMessageDlg* message);
// Undoes all three and releases every thread still waiting for a window call.
void RemoveWindowServices();

// Ends the running main window's DoModal, from any thread (queued to the main thread).
// Called before DoModal runs, the next DoModal returns at once.
void EndMainWindow();
