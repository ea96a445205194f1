/*
 * Checks the alarm message window and the window services that carry calls from worker threads
 * onto the main thread. The window must be created before use. ShowAlarm then shows it with a
 * caption made of the base title and the printer name, whether it is called on the main thread or
 * through qt_test::RunOnOtherThread. Later tests install the window as the printer-alarm sink with
 * InstallWindowServices and take it out with RemoveWindowServices. They also probe how
 * RunOnMainThread gives up on, and drops, calls when the main thread serves no events.
 */
#include "server/windows/CMessageDlg.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

#include "printing/controller/CPrinterAlarm.h"
#include "server/windows/WindowServices.h"
#include "server/windows/tests/QtTestApp.h"

namespace {

TEST(CMessageDlgTest, CreatedHiddenWithTheBaseTitle) {
    CMessageDlg dlg;
    // Create builds the window without showing it; the caption and title start as the base title
    // and the message as empty.
    ASSERT_TRUE(dlg.Create());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_STREQ(dlg.GetCaptionText().c_str(), "Pelorin SDK");
    EXPECT_STREQ(dlg.GetMessageText().c_str(), "");
    EXPECT_EQ(dlg.windowTitle().toStdString(), "Pelorin SDK");
    EXPECT_EQ(dlg.GetHideButton()->text().toStdString(), "Ok");
}

TEST(CMessageDlgTest, AlarmsFromWorkerThreadsShowAndReplaceTheText) {
    CMessageDlg dlg;
    ASSERT_TRUE(dlg.Create());
    struct Alarm {
        const char* printer;
        const char* text;
    } alarms[] = {{"Receipt1", "Paper empty!!"}, {"Label1", "Cover Open"}};
    for (const Alarm& alarm : alarms) {
        // The checks right after this rely on the call having reached the window by the time
        // RunOnOtherThread returns.
        qt_test::RunOnOtherThread([&] { dlg.ShowAlarm(alarm.printer, alarm.text); });
        EXPECT_TRUE(dlg.isVisible());
        // The caption is the base title, then " - ", then the printer name.
        EXPECT_EQ(std::string(dlg.GetCaptionText().c_str()), std::string("Pelorin SDK - ") + alarm.printer);
        EXPECT_STREQ(dlg.GetMessageText().c_str(), alarm.text);
    }
    // On the main thread itself it runs at once.
    dlg.ShowAlarm("Kiosk1", "Printer error!!");
    EXPECT_STREQ(dlg.GetCaptionText().c_str(), "Pelorin SDK - Kiosk1");
    EXPECT_STREQ(dlg.GetMessageText().c_str(), "Printer error!!");
}

TEST(CMessageDlgTest, OkHidesEscapeDoesNotAndTheNextAlarmShowsAgain) {
    CMessageDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.ShowAlarm("Receipt1", "Cover open!!");
    // Escape leaves the window up. Only the hide button, close or Hide take it down, and a later
    // alarm shows it again.
    qt_test::SendKey(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    dlg.GetHideButton()->click();
    EXPECT_FALSE(dlg.isVisible());
    dlg.ShowAlarm("Receipt1", "Paper empty!!");
    EXPECT_TRUE(dlg.isVisible());
    dlg.close();  // closing only hides it
    EXPECT_FALSE(dlg.isVisible());
    dlg.Hide();
    EXPECT_FALSE(dlg.isVisible());
}

// Sends a press, a move by the given offset with the left button held, and a release straight to
// the widget. Global positions come from the widget's own mapping, so no window-system input is
// needed.
void Drag(QWidget* target, QPoint from, QPoint by) {
    const QPoint global = target->mapToGlobal(from);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(from), QPointF(global), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QMouseEvent move(QEvent::MouseMove, QPointF(from + by), QPointF(global + by), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(target, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(from + by), QPointF(global + by), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

TEST(CMessageDlgTest, DraggedOnlyByItsCaptionStrip) {
    CMessageDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.ShowAlarm("Receipt1", "Paper empty!!");
    dlg.move(100, 100);
    const QPoint start = dlg.pos();
    // A drag on the message label must not move the window; the same drag on the caption strip
    // moves it by exactly (30, 20).
    Drag(dlg.GetTextLabel(), QPoint(5, 5), QPoint(30, 20));
    EXPECT_EQ(dlg.pos(), start);
    Drag(&dlg.GetCaption(), QPoint(10, 5), QPoint(30, 20));
    EXPECT_EQ(dlg.pos(), start + QPoint(30, 20));
}

TEST(CMessageDlgTest, InstalledSinkShowsPrinterAlarmsUntilRemoved) {
    auto dlg = std::make_unique<CMessageDlg>();
    ASSERT_TRUE(dlg->Create());
    // With no main window and this dialog, the services register a sink through which
    // CPrinterAlarm reaches the window.
    InstallWindowServices(nullptr, dlg.get());
    ASSERT_NE(CPrinterAlarm::GetSink(), nullptr);
    qt_test::RunOnOtherThread([] { CPrinterAlarm::ShowMessage("Receipt1", "Paper empty!!"); });
    EXPECT_STREQ(dlg->GetCaptionText().c_str(), "Pelorin SDK - Receipt1");
    EXPECT_STREQ(dlg->GetMessageText().c_str(), "Paper empty!!");

    // The window goes first: an alarm then does nothing and the worker is not held up.
    dlg.reset();
    // This alarm must return even though the sink's window is gone.
    qt_test::RunOnOtherThread([] { CPrinterAlarm::ShowMessage("Receipt1", "Cover open!!"); });

    // Removing the services clears the sink.
    RemoveWindowServices();
    EXPECT_EQ(CPrinterAlarm::GetSink(), nullptr);
}

// With -1 as the wait, the waiter is released here by RemoveWindowServices, and RunOnMainThread
// then returns false.
TEST(WindowServicesTest, RemovingReleasesAThreadWaitingForTheMainThread) {
    std::atomic<bool> ran{false};
    std::atomic<bool> result{true};
    std::thread waiter([&] { result = RunOnMainThread([&] { ran = true; }, -1); });
    // The main thread does not serve events here, as when it waits for the worker.
    while (PendingWindowCalls() == 0) std::this_thread::yield();
    RemoveWindowServices();
    waiter.join();
    EXPECT_FALSE(result);
    QCoreApplication::processEvents();  // the given-up call is not run late
    EXPECT_FALSE(ran);
    // The queue ends empty: the given-up call was taken out, not left pending.
    EXPECT_EQ(PendingWindowCalls(), 0);
}

TEST(WindowServicesTest, ACallTheMainThreadDoesNotGetToInTimeIsDropped) {
    std::atomic<bool> ran{false};
    std::atomic<bool> result{true};
    // The main thread is busy (here: joining the caller) and serves no events.
    std::thread caller([&] { result = RunOnMainThread([&] { ran = true; }, 50); });
    caller.join();
    EXPECT_FALSE(result);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);

    // Served in time, it runs and the caller learns so.
    std::atomic<bool> done{false};
    // Here the main thread pumps events until the caller is done, so the call runs within
    // kWindowCallWaitMs and returns true.
    std::thread served([&] {
        result = RunOnMainThread([&] { ran = true; }, kWindowCallWaitMs);
        done = true;
    });
    qt_test::PumpUntil(done);
    served.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(ran);
}

TEST(WindowServicesTest, OffscreenKeepsTheDefaultMessageBox) {
    InstallWindowServices(nullptr, nullptr);
    // Nobody could answer a box here: the default presenter answers the safe way.
    EXPECT_EQ(MessageBoxA("Restart as administrator?", "Pelorin SDK", MB_YESNO), IDNO);
    RemoveWindowServices();
}

}  // namespace
