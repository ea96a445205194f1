/*
 * Carries calls from any thread onto the Qt main thread and connects the program's alarm,
 * printer-change and message-box hooks to the windows. RunOnMainThread queues a lambda on the
 * application object and blocks the caller on a PendingCall record. The caller, the queued functor
 * (through Finisher) and the global g_pending set share that record, and RemoveWindowServices
 * walks the set to release every waiter. The windows are held in QPointers, so a call that reaches
 * the main thread after a window is gone or uninstalled does nothing.
 */
#include "server/windows/WindowServices.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include "platform/MessageBox.h"
#include "printing/controller/CPrinterAlarm.h"
#include "server/CPelorinSDKService.h"
#include "server/windows/CKQTDialog.h"
#include "server/windows/CMessageDlg.h"
#include "server/windows/CPelorinSDKDlg.h"

namespace {

// The lock guards all four flags, and changed is notified whenever started, finished or abandoned
// becomes true.
struct PendingCall {
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;   // ran, or dropped unrun
    bool abandoned = false;  // the caller stopped waiting: do not run
    bool started = false;    // the main thread got to it
    // Set after fn returns. The Finisher dies only with the functor, so ran is already true when
    // finished becomes visible.
    bool ran = false;
};

std::mutex g_pendingLock;
// Every call whose caller is still waiting; the caller erases its own entry once it stops waiting.
std::set<std::shared_ptr<PendingCall>> g_pending;

// Marks the call finished when the queued functor goes, whether it ran or the
// application dropped it unrun.
struct Finisher {
    // Held by shared_ptr, so every copy of the queued lambda shares one Finisher, and finished is
    // set when the last copy goes.
    explicit Finisher(std::shared_ptr<PendingCall> pending) : call(std::move(pending)) {}
    Finisher(const Finisher&) = delete;
    Finisher& operator=(const Finisher&) = delete;
    std::shared_ptr<PendingCall> call;
    ~Finisher() {
        std::lock_guard<std::mutex> guard(call->lock);
        call->finished = true;
        call->changed.notify_all();
    }
};

bool OnMainThread(QCoreApplication* app) { return QThread::currentThread() == app->thread(); }

// Main thread only.
QPointer<CPelorinSDKDlg> g_main;
QPointer<CMessageDlg> g_message;
// Records whether this module installed the presenter, so RemoveWindowServices leaves a presenter
// set elsewhere in place.
bool g_presenterInstalled = false;

class MessageWindowSink : public IPrinterAlarmSink {
public:
    // Alarms may come from any thread, so title and text are copied into the lambda; without a
    // message window nothing is shown.
    void ShowMessage(const XStringA& title, const XStringA& text) override {
        RunOnMainThread(
            [title, text] {
                if (g_message) g_message->ShowMessage(title, text);
            },
            kWindowCallWaitMs);
    }
};

}  // namespace

void OnPrintersChanged() {
    RunOnMainThread(
        [] {
            if (!g_main) return;
            g_main->LoadPrinterList();
            // Passing -1 clears the selection, and the button state is updated after it so it
            // matches no selection.
            g_main->SetSelectionIndex(-1);
            g_main->UpdateButtonState();
        },
        kWindowCallWaitMs);
}

namespace {

// The low nibble gives the button set: a yes/no box defaults to IDNO, and every other box to IDOK.
int DefaultAnswer(UINT flags) { return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK; }

int ShowQtMessageBox(const std::string& text, const std::string& caption, UINT flags) {
    // Preset to the default, so a call dropped unrun still returns an answer: for example, an
    // abandoned yes/no box gives IDNO.
    auto answer = std::make_shared<int>(DefaultAnswer(flags));
    RunOnMainThread(
        [text, caption, flags, answer] {
            QMessageBox box;
            switch (flags & 0xF0) {
                case MB_ICONERROR: box.setIcon(QMessageBox::Critical); break;
                case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
                case MB_ICONINFORMATION: box.setIcon(QMessageBox::Information); break;
                case 0x20: box.setIcon(QMessageBox::Question); break;
                default: box.setIcon(QMessageBox::NoIcon); break;
            }
            box.setWindowTitle(QString::fromUtf8(caption.c_str()));
            box.setText(QString::fromUtf8(text.c_str()));
            box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
            const bool yesNo = (flags & 0x0F) == MB_YESNO;
            box.setStandardButtons(yesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok);
            // exec runs a nested event loop. The call has already started, so the caller waits for
            // the answer with no time limit.
            const int pressed = box.exec();
            // Any close other than Yes, such as Escape, counts as IDNO.
            if (yesNo)
                *answer = pressed == QMessageBox::Yes ? IDYES : IDNO;
            else
                *answer = IDOK;
        },
        kWindowCallWaitMs);
    return *answer;
}

}  // namespace

bool RunOnMainThread(std::function<void()> fn, int waitMs) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !fn) return false;
    // On the main thread fn runs directly, with no queue and no limit, so a nested call from the
    // main thread cannot wait on itself.
    if (OnMainThread(app)) {
        fn();
        return true;
    }
    auto call = std::make_shared<PendingCall>();
    {
        std::lock_guard<std::mutex> guard(g_pendingLock);
        // Registered before queuing, so RemoveWindowServices can release this caller at any point
        // from here on.
        g_pending.insert(call);
    }
    auto finisher = std::make_shared<Finisher>(call);
    QMetaObject::invokeMethod(
        app,
        [fn = std::move(fn), finisher] {
            PendingCall& pending = *finisher->call;
            {
                std::lock_guard<std::mutex> guard(pending.lock);
                // The caller gave up before the main thread got here, so fn is skipped; the
                // Finisher then marks the call finished.
                if (pending.abandoned) return;
                // Set under the same lock the caller uses to decide on abandonment, so a call is
                // never both started and abandoned.
                pending.started = true;
                pending.changed.notify_all();
            }
            fn();
            std::lock_guard<std::mutex> guard(pending.lock);
            pending.ran = true;
        },
        Qt::QueuedConnection);
    // After this the lambda holds the only Finisher, so if Qt discards the event unrun, finished
    // is still set.
    finisher.reset();
    bool result;
    {
        std::unique_lock<std::mutex> guard(call->lock);
        auto over = [&] { return call->finished || call->abandoned; };
        // The limit is on the main thread getting to the call; once it runs (a message
        // box waiting for its answer, say) the caller waits for it to end.
        if (waitMs >= 0) {
            call->changed.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return over() || call->started; });
            // For example, with waitMs 10000 and a main thread busy for 12 s, the call is
            // abandoned at 10 s and returns false; the queued functor later sees abandoned and
            // skips fn.
            if (!call->started && !call->finished) call->abandoned = true;
        }
        // This covers a started call (waiting for its end) and waitMs of -1; abandonment by
        // RemoveWindowServices also ends the wait.
        call->changed.wait(guard, over);
        result = call->ran;
    }
    std::lock_guard<std::mutex> guard(g_pendingLock);
    // Erased only after the wait, so PendingWindowCalls counts the callers still blocked.
    g_pending.erase(call);
    return result;
}

int PendingWindowCalls() {
    std::lock_guard<std::mutex> guard(g_pendingLock);
    return static_cast<int>(g_pending.size());
}

// Runs on the main thread, because the QPointers below are read only there.
void InstallWindowServices(CPelorinSDKDlg* main, CMessageDlg* message) {
    g_main = main;
    g_message = message;
    CPrinterAlarm::SetSink(std::make_shared<MessageWindowSink>());
    XSingleton<CPelorinSDKService>::GetInstance()->GetDeviceManager().SetPrintersChangedHandler(&OnPrintersChanged);
    // On the offscreen platform the presenter already set, such as a test recorder, stays in
    // place.
    g_presenterInstalled = QGuiApplication::platformName() != QLatin1String("offscreen");
    if (g_presenterInstalled) platform::SetMessageBoxPresenter(&ShowQtMessageBox);
}

void RemoveWindowServices() {
    CPrinterAlarm::SetSink(nullptr);
    // The HasInstance check keeps teardown from creating the service just to clear its handler.
    if (XSingleton<CPelorinSDKService>::HasInstance())
        XSingleton<CPelorinSDKService>::GetInstance()->GetDeviceManager().SetPrintersChangedHandler(nullptr);
    if (g_presenterInstalled) platform::SetMessageBoxPresenter(nullptr);
    g_presenterInstalled = false;
    // Cleared before the waiters are released, so queued calls that still run find no window.
    g_main = nullptr;
    g_message = nullptr;
    std::lock_guard<std::mutex> guard(g_pendingLock);
    for (const std::shared_ptr<PendingCall>& call : g_pending) {
        std::lock_guard<std::mutex> callGuard(call->lock);
        // Callers return at once. Calls not yet started are skipped, while a call already running
        // goes on without its caller.
        call->abandoned = true;
        call->changed.notify_all();
    }
}

void EndMainWindow() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // Queued even on the main thread, so EndRunning runs from the event loop rather than inside
    // the caller.
    QMetaObject::invokeMethod(app, [] { CPelorinSDKDlg::EndRunning(); }, Qt::QueuedConnection);
}
