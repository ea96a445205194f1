#pragma once
// The base of the print server's dialogs: a tray icon (shown by the main window only),
// the hidden mark with the routine that shows or hides the window, the hook of the
// tray menu's "Exit", a modal loop that survives hiding the window, and helpers that
// read and write controls, addressed by their ids, as XStringA text and numbers.
//
// Everything here runs on the main thread.

#include <map>

#include <QDialog>
#include <QEventLoop>

#include "foundation/XStringA.h"
#include "foundation/XStringAList.h"
#include "server/windows/CTrayIcon.h"

class QComboBox;
class CIPAddressCtrl;

// Dialog results.
constexpr int IDC_DIALOG_OK = 1;      // IDOK
constexpr int IDC_DIALOG_CANCEL = 2;  // IDCANCEL

class CKQTDialog : public QDialog {
public:
    explicit CKQTDialog(QWidget* parent = nullptr);
    ~CKQTDialog() override;

    // Runs the dialog: initialises it once, shows it and serves events until EndDialog.
    // Unlike QDialog::exec, hiding the window does not end the loop.
    int DoModal();
    // Ends DoModal with the result (also when called before it starts: it then returns at once).
    void EndDialog(int result);
    bool IsModalRunning() const { return m_pLoop != nullptr; }
    // OnInitDialog, once.
    void InitDialog();

    virtual void OnTrayExit() {}
    // Shows the window when it is marked hidden, else hides it; flips the mark.
    void ToggleWindow();
    // Mouse events on the tray icon: a double click toggles, a right click opens the menu.
    int OnTrayNotify(TrayMouse mouse);

    CTrayIcon& GetTrayIcon() { return m_TrayIcon; }

    // Controls by id.
    void SetDlgItem(int id, QWidget* control);
    QWidget* GetDlgItem(int id) const;

    XStringA GetItemText(int id) const;
    int GetItemNumber(int id) const;
    void SetItemText(int id, const XStringA& text);
    void SetItemNumber(int id, int n);
    bool IsItemChecked(int id) const;

    static XStringA GetComboText(QComboBox* combo);
    static XStringA GetComboItemText(QComboBox* combo, int index);
    static int SelectComboText(QComboBox* combo, const XStringA& text);
    static int SelectComboNumber(QComboBox* combo, int n);
    static int FillCombo(QComboBox* combo, const XStringAList& list, bool reset, bool unique);
    static void SetIpAddressText(CIPAddressCtrl* ipControl, const XStringA& text);

    // The number a field's text stands for: 0 when empty, its value for an optional
    // "-" followed by digits, else -1.
    static int TextToItemNumber(const XStringA& text);

    bool m_bHidden = false;

protected:
    virtual void OnInitDialog() {}
    virtual void OnOK() { EndDialog(IDC_DIALOG_OK); }
    virtual void OnCancel() { EndDialog(IDC_DIALOG_CANCEL); }
    // Menu commands of the tray icon; none in the base.
    virtual void OnTrayCommand(int) {}

    // QDialog's own accept/reject go through OnOK/OnCancel, so no path ends the
    // dialog behind the derived class's back.
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

    CTrayIcon m_TrayIcon;

private:
    std::map<int, QWidget*> m_items;
    QEventLoop* m_pLoop = nullptr;
    bool m_bInitDone = false;
    bool m_bEndPending = false;
    int m_nResult = IDC_DIALOG_CANCEL;
};

// Text conversions between the system's strings and Qt's.
QString ToQString(const XStringA& text);
XStringA ToXString(const QString& text);
