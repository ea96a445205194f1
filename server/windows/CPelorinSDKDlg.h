#pragma once
// The print server's main window: a borderless window with a caption strip, the list
// of logical printers and six buttons, and the tray icon through which it is shown,
// hidden and ended. DoModal runs it on the main thread for the whole life of the
// program; closing, minimising or "Close" only hide it to the tray; only the tray's
// "Exit" (or EndMainWindow) ends it.
//
// The add/edit printer dialog and the settings dialog are reached through the hooks
// below (InstallDialogHooks sets them); without them the buttons only reload the
// settings and rebuild the list.

#include <functional>

#include <QIcon>
#include <QTimer>

#include "foundation/XStringA.h"
#include "server/windows/CKQTDialog.h"
#include "server/windows/CPrefsStatic.h"

class QPushButton;
class QTableWidget;
class QLabel;

class CPelorinSDKDlg;
// Points the main window's hooks at the add/edit printer dialog and the settings
// dialog, each run modally over the main window.
void InstallDialogHooks(CPelorinSDKDlg& dlg);

// Control ids of the main window.
constexpr int IDC_BTN_PRINTER_SETTING = 1000;
constexpr int IDC_BTN_TEST_PRINT = 1001;
constexpr int IDC_PRINTER_LIST = 1003;
constexpr int IDC_BTN_ADD_PRINTER = 1004;
constexpr int IDC_BTN_REMOVE_PRINTER = 1005;
constexpr int IDC_BTN_SERVER_SETTING = 1006;
constexpr int IDC_CAPTION = 1027;
constexpr int IDC_STATIC_BOTTOM = 1028;
constexpr int IDC_BTN_CLOSE = 1;    // IDOK, the default button
constexpr int IDC_BTN_CANCEL = 2;   // IDCANCEL, hidden and disabled

// System commands the window answers.
constexpr int SC_MINIMIZE_CMD = 0xF020;
constexpr int SC_CLOSE_CMD = 0xF060;
// The timer that hides the window shortly after start when ShowWindow is off.
constexpr int IDT_HIDE_AT_START = 1000;

class CPelorinSDKDlg : public CKQTDialog {
public:
    explicit CPelorinSDKDlg(QWidget* parent = nullptr);
    ~CPelorinSDKDlg() override;

    int DoModal();

    void LoadPrinterList();
    void UpdateButtonState();
    int GetSelectedIndex();
    void SetSelectionIndex(int index) { m_nSelectedIndex = index; }
    int GetSelectionIndex() const { return m_nSelectedIndex; }

    // Button handlers (public so that the application and tests can drive them).
    void OnShowHide() { ToggleWindow(); }
    void OnBnClickedAddPrinter();
    void OnBnClickedRemovePrinter();
    void OnBnClickedPrinterSetting();
    void OnBnClickedTestPrint();
    void OnBnClickedServerSetting();
    void OnSysCommand(int command);
    void OnTimer(int id);
    void OnTrayExit() override;
    // Up and Down in the list; true when the key was handled.
    bool OnListKeyDown(int key);

    // The logical name that "Printer setting" is editing (column 2 of the selected row).
    const XStringA& GetEditLogicalName() const { return m_strEditName; }
    bool IsHideTimerActive() const { return m_hideTimer.isActive(); }
    QTableWidget* GetPrinterList() const { return m_pList; }
    CPrefsStatic& GetCaption() { return *m_pCaption; }
    QPushButton* GetButton(int id) const;

    // The dialogs the buttons open; empty hooks do nothing.
    std::function<void()> onAddPrinter;
    std::function<void()> onPrinterSetting;
    std::function<void()> onServerSetting;
    // Called after the settings dialog closed and the settings were reloaded.
    std::function<void()> onSettingsClosed;

    // The window whose DoModal is running on the main thread, if any.
    static CPelorinSDKDlg* Running();
    // Ends the running window's DoModal; with none running, the next DoModal returns at once.
    static void EndRunning();

protected:
    void OnInitDialog() override;
    void OnTrayCommand(int command) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void InitCaption();
    void InitListColumns();
    void AddPrinterRow(int index, const XStringA& category, const XStringA& model, const XStringA& logicalName);
    XStringA RowLogicalName(int row) const;
    void ReloadAfterChange(int oldIndex);
    void SelectRow(int row);

    QIcon m_hIcon;
    CPrefsStatic* m_pCaption = nullptr;
    QTableWidget* m_pList = nullptr;
    QLabel* m_pBottom = nullptr;
    int m_nSelectedIndex = -1;
    bool m_bRebuilding = false;
    XStringA m_strEditName;
    QTimer m_hideTimer;
};
