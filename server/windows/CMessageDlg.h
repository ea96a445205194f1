#pragma once
// The one window in which printer alarms are shown to the person at the machine:
// "Pelorin SDK - <printer>" in its caption strip, the alarm text below and an "Ok"
// button that hides it. Created hidden on the main thread and owned by it; printer
// workers reach it only through ShowAlarm, which hands the work to the main thread.

#include <memory>

#include <QDialog>

#include "foundation/XStringA.h"
#include "server/windows/CPrefsStatic.h"

class QLabel;
class QPushButton;

// Control ids of the message window.
constexpr int IDC_MSG_CAPTION = 1030;
constexpr int IDC_MSG_TEXT = 1031;
constexpr int IDC_MSG_HIDE = 1035;

class CMessageDlg : public QDialog {
public:
    CMessageDlg();
    ~CMessageDlg() override;

    // Makes the window (hidden, centred on the screen). Main thread.
    bool Create();
    // Shows the alarm. From any thread: the work is done on the main thread while the
    // caller waits for it, at most the project's lock-wait limit, so a main thread
    // that is itself waiting for the caller never deadlocks with it. On the main
    // thread it runs at once; after the window is gone it does nothing.
    void ShowAlarm(const XStringA& logicalName, const XStringA& message);
    // The steps of showing an alarm; main thread only.
    void ShowMessage(const XStringA& title, const XStringA& text);
    void Hide();
    void OnBnClickedHide() { hide(); }

    XStringA GetCaptionText() const;
    XStringA GetMessageText() const;
    QPushButton* GetHideButton() const { return m_pHide; }
    CPrefsStatic& GetCaption() { return *m_pCaption; }
    QLabel* GetTextLabel() const { return m_pText; }

    XStringA m_strTitle;
    XStringA m_strMessage;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void reject() override { hide(); }

private:
    void OnInitDialog();
    void InitCaption();

    CPrefsStatic* m_pCaption = nullptr;
    QLabel* m_pText = nullptr;
    QPushButton* m_pHide = nullptr;
    bool m_bCreated = false;
};
