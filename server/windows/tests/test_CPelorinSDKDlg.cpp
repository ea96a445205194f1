/*
 * Checks the main window against a settings file that is written into a temporary program folder
 * and loaded through GetSDKConfig before each test. InitDialog fills the printer table from the
 * loaded settings, and the row buttons follow the table's selection. The button handlers call
 * hooks that the tests set in place of the real dialogs, and the table is then rebuilt from the
 * settings file. The tray menu, DoModal, EndMainWindow and OnPrintersChanged are driven as the
 * running program would drive them, some from other threads.
 */
#include "server/windows/CPelorinSDKDlg.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "server/windows/WindowServices.h"
#include "server/windows/tests/QtTestApp.h"
#include "tests/support/TempProgramFolder.h"

namespace {

// Builds a settings file: a fixed listening port, device log off and the given ShowWindow flag as
// 1 or 0, followed by the printer sections unchanged.
std::string Settings(bool showWindow, const std::string& printers) {
    return std::string("[Tamrik]\nListenPort=18080\nShowWindow=") + (showWindow ? "1" : "0") +
           "\nDeviceLog=0\n" + printers;
}

// Of these three printer sections, only the first and the last reach the table, in this order.
const char* const kTwoPrinters =
    "[Receipt1]\nPrinterType=2\nPhysical=VKM-G581\nPortType=32\nPortName=COM3\n"
    "[Broken]\nPrinterType=2\nPhysical=VKM-G581\nPortType=32\n"  // no port: not a printer
    "[Label1]\nPrinterType=1\nPhysical=LK-B30\nPortType=2\nPortName=127.0.0.1:9100\n";

// Appended to make three rows, for the arrow-key test and for the hooks that rewrite the file.
const char* const kThirdPrinter = "[Kiosk1]\nPrinterType=6\nPhysical=KP-300\nPortType=2\nPortName=127.0.0.1:9101\n";

class MainWindowTest : public ::testing::Test {
protected:
    TempProgramFolder folder;

    // Rewrites the settings file and reloads the configuration, so a window initialised afterwards
    // sees the new settings.
    void UseSettings(bool showWindow, const std::string& printers) {
        folder.WriteFile("tamrik.ini", Settings(showWindow, printers));
        ASSERT_TRUE(GetSDKConfig().Load());
    }
    // Every test starts with ShowWindow on and the two listed printers.
    void SetUp() override { UseSettings(true, kTwoPrinters); }

    static std::vector<std::string> Row(CPelorinSDKDlg& dlg, int row) {
        std::vector<std::string> out;
        for (int column = 0; column < dlg.GetPrinterList()->columnCount(); ++column) {
            QTableWidgetItem* item = dlg.GetPrinterList()->item(row, column);
            out.push_back(item ? item->text().toStdString() : "<none>");
        }
        return out;
    }
    // The remove, settings and test-print buttons must always agree, and their shared state is
    // returned.
    static bool RowButtonsEnabled(CPelorinSDKDlg& dlg) {
        const bool remove = dlg.GetButton(IDC_BTN_REMOVE_PRINTER)->isEnabled();
        const bool edit = dlg.GetButton(IDC_BTN_PRINTER_SETTING)->isEnabled();
        const bool print = dlg.GetButton(IDC_BTN_TEST_PRINT)->isEnabled();
        EXPECT_EQ(remove, edit);
        EXPECT_EQ(remove, print);
        return remove;
    }
    // Text of the tray menu's first action, which names the opposite of the window's state.
    static std::string TrayShowHideText(CPelorinSDKDlg& dlg) {
        return dlg.GetTrayIcon().BuildMenu()->actions().at(0)->text().toStdString();
    }
    static void TriggerTray(CPelorinSDKDlg& dlg, int index) {
        dlg.GetTrayIcon().BuildMenu()->actions().at(index)->trigger();
    }
};

// InitDialog sets three fixed-width columns whose headers cannot be clicked, and it starts with no
// selection, so the row buttons are off.
TEST_F(MainWindowTest, ListsThePrintersOfTheSettingsFileInFileOrder) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    QTableWidget* list = dlg.GetPrinterList();
    ASSERT_EQ(list->columnCount(), 3);
    const char* headers[] = {"Category", "Printer Name", "Logical Name"};
    const int widths[] = {160, 120, 126};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list->horizontalHeaderItem(i)->text().toStdString(), headers[i]);
        EXPECT_EQ(list->columnWidth(i), widths[i]);
    }
    EXPECT_FALSE(list->horizontalHeader()->sectionsClickable());
    ASSERT_EQ(list->rowCount(), 2);
    // The first column is the category text for the section's PrinterType, the second its Physical
    // value and the third the section name.
    EXPECT_EQ(Row(dlg, 0), (std::vector<std::string>{"POSPrinter", "VKM-G581", "Receipt1"}));
    EXPECT_EQ(Row(dlg, 1), (std::vector<std::string>{"Label Printer", "LK-B30", "Label1"}));
    EXPECT_EQ(dlg.GetSelectionIndex(), -1);
    EXPECT_FALSE(RowButtonsEnabled(dlg));
}

TEST_F(MainWindowTest, CaptionTitleAndButtonTexts) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    EXPECT_EQ(dlg.windowTitle().toStdString(), "QUENTAR Pelorin SDK");
    EXPECT_STREQ(dlg.GetCaption().GetWindowText().c_str(), "QUENTAR Pelorin SDK");
    // The program's version without a zero revision.
    std::string version = "V" + std::to_string(VOREL_VERSION_MAJOR) + "." + std::to_string(VOREL_VERSION_MINOR) + "." +
                          std::to_string(VOREL_VERSION_PATCH);
    if (VOREL_VERSION_TWEAK != 0) version += "." + std::to_string(VOREL_VERSION_TWEAK);
    EXPECT_EQ(std::string(dlg.GetCaption().m_strSubText.c_str()), version);
    // The caption strip's gradient colour, the one CPrefsStatic draws toward.
    EXPECT_EQ(dlg.GetCaption().m_crGradient, QColor(0, 123, 196));
    const std::pair<int, const char*> buttons[] = {
        {IDC_BTN_ADD_PRINTER, "Add Printer"},     {IDC_BTN_REMOVE_PRINTER, "Remove Printer"},
        {IDC_BTN_PRINTER_SETTING, "Printer setting"}, {IDC_BTN_TEST_PRINT, "Test Print"},
        {IDC_BTN_SERVER_SETTING, "Pelorin SDK\nSetting"}, {IDC_BTN_CLOSE, "Close"},
    };
    for (const auto& [id, text] : buttons) EXPECT_EQ(dlg.GetButton(id)->text().toStdString(), text) << id;
    EXPECT_TRUE(dlg.GetButton(IDC_BTN_CLOSE)->isDefault());
}

// With no printer sections the table is empty, and even a stored index of 0 leaves the row buttons
// off because there is no row 0.
TEST_F(MainWindowTest, EmptySettingsGiveAnEmptyListAndDisabledButtons) {
    UseSettings(true, "");
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    EXPECT_EQ(dlg.GetPrinterList()->rowCount(), 0);
    EXPECT_FALSE(RowButtonsEnabled(dlg));
    dlg.SetSelectionIndex(0);  // an index past the rows enables nothing
    dlg.UpdateButtonState();
    EXPECT_FALSE(RowButtonsEnabled(dlg));
}

TEST_F(MainWindowTest, SelectionEnablesTheRowButtons) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    // Selecting a row in the table updates GetSelectionIndex and the buttons with no further call,
    // and clearing the selection turns both back.
    dlg.GetPrinterList()->selectRow(1);
    EXPECT_EQ(dlg.GetSelectionIndex(), 1);
    EXPECT_TRUE(RowButtonsEnabled(dlg));
    dlg.GetPrinterList()->clearSelection();
    EXPECT_EQ(dlg.GetSelectionIndex(), -1);
    EXPECT_FALSE(RowButtonsEnabled(dlg));
}

// With three rows, each key press moves the single selected row by one and stops at either end;
// the first Down from no selection lands on row 0.
TEST_F(MainWindowTest, ArrowKeysMoveTheSelectionWithinTheRows) {
    UseSettings(true, std::string(kTwoPrinters) + kThirdPrinter);
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    dlg.show();
    QTableWidget* list = dlg.GetPrinterList();
    struct Step {
        int key;
        int expected;
    } steps[] = {
        {Qt::Key_Down, 0}, {Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 2},  // stays on the last row
        {Qt::Key_Up, 1},   {Qt::Key_Up, 0},   {Qt::Key_Up, 0},                       // stays on the first row
    };
    for (const Step& step : steps) {
        qt_test::SendKey(list, step.key);
        EXPECT_EQ(dlg.GetSelectionIndex(), step.expected);
        // Exactly one range must be selected, so the old row is deselected as the new one is
        // selected.
        ASSERT_EQ(list->selectedRanges().size(), 1);
        EXPECT_EQ(list->selectedRanges().at(0).topRow(), step.expected);
    }
    EXPECT_TRUE(RowButtonsEnabled(dlg));
}

// Enter hides the window to the tray and sets m_bHidden, while Escape is ignored; the first tray
// action then shows the window again.
TEST_F(MainWindowTest, EnterHidesEscapeDoesNothingAndTrayTextsFollow) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    dlg.show();
    EXPECT_EQ(TrayShowHideText(dlg), "Hide Window");
    qt_test::SendKey(&dlg, Qt::Key_Escape);
    EXPECT_TRUE(dlg.isVisible());
    qt_test::SendKey(&dlg, Qt::Key_Return);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(dlg.m_bHidden);
    EXPECT_EQ(TrayShowHideText(dlg), "Show Window");
    TriggerTray(dlg, 0);
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(TrayShowHideText(dlg), "Hide Window");
    // Enter reaches the dialog also while the list has the focus.
    qt_test::SendKey(dlg.GetPrinterList(), Qt::Key_Enter);
    EXPECT_FALSE(dlg.isVisible());
}

// Closing hides the window without setting m_bHidden, so the tray menu still offers Hide. A double
// click then hides it, with no visible change, and the next one shows it; SC_MINIMIZE_CMD hides it
// to the tray.
TEST_F(MainWindowTest, CloseHidesButKeepsTheMarkMinimiseToggles) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    dlg.show();
    dlg.close();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_FALSE(dlg.m_bHidden);
    EXPECT_EQ(TrayShowHideText(dlg), "Hide Window");
    dlg.OnTrayNotify(TrayMouse::LeftDoubleClick);  // hides again: no visible change
    EXPECT_FALSE(dlg.isVisible());
    dlg.OnTrayNotify(TrayMouse::LeftDoubleClick);
    EXPECT_TRUE(dlg.isVisible());
    dlg.OnSysCommand(SC_MINIMIZE_CMD);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(TrayShowHideText(dlg), "Show Window");
    // Minimising through the window system hides to the tray too, and showing again
    // brings the window back un-minimised.
    dlg.ToggleWindow();
    ASSERT_TRUE(dlg.isVisible());
    dlg.showMinimized();
    // The minimise arrives as a window-state change, which is handled only once events are
    // processed.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_TRUE(dlg.m_bHidden);
    dlg.ToggleWindow();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.isMinimized());
}

// The hide-at-start timer starts only when ShowWindow is 0. The test fires IDT_HIDE_AT_START by
// hand instead of waiting, which stops the timer and hides the window to the tray.
TEST_F(MainWindowTest, HiddenAtStartWhenShowWindowIsOff) {
    {
        CPelorinSDKDlg dlg;
        dlg.InitDialog();
        EXPECT_FALSE(dlg.IsHideTimerActive());
    }
    UseSettings(false, kTwoPrinters);
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    dlg.show();
    EXPECT_TRUE(dlg.IsHideTimerActive());
    dlg.OnTimer(IDT_HIDE_AT_START);
    EXPECT_FALSE(dlg.IsHideTimerActive());
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(TrayShowHideText(dlg), "Show Window");
}

// With no selection, each row button asks for one with an information box and does nothing else:
// the settings hook is not called and no row is removed.
TEST_F(MainWindowTest, RowButtonsWithoutSelectionAskForOne) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    int edits = 0;
    dlg.onPrinterSetting = [&] { ++edits; };
    qt_test::MessageBoxRecorder boxes;
    dlg.OnBnClickedRemovePrinter();
    dlg.OnBnClickedPrinterSetting();
    dlg.OnBnClickedTestPrint();
    ASSERT_EQ(boxes.boxes.size(), 3u);
    for (const auto& box : boxes.boxes) {
        EXPECT_EQ(box.text, "Select a printer in list");
        EXPECT_EQ(box.flags, MB_ICONINFORMATION | MB_TOPMOST);
    }
    EXPECT_EQ(edits, 0);
    EXPECT_EQ(dlg.GetPrinterList()->rowCount(), 2);
}

// The service holds no printers, so the test print of row 1 fails with an error box, and the
// selection and buttons stay as they were.
TEST_F(MainWindowTest, FailedTestPrintReportsAndKeepsTheRowSelected) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    dlg.GetPrinterList()->selectRow(1);
    qt_test::MessageBoxRecorder boxes;
    dlg.OnBnClickedTestPrint();  // the service holds no printer "Label1"
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Cannot connect to printer.");
    EXPECT_EQ(boxes.boxes[0].flags, MB_ICONERROR | MB_TOPMOST);
    EXPECT_EQ(dlg.GetSelectionIndex(), 1);
    EXPECT_TRUE(RowButtonsEnabled(dlg));
}

// Removing a printer the service does not hold asks nothing, leaves the settings file and the
// table as they were, and clears the selection.
TEST_F(MainWindowTest, RemovingAPrinterNobodyHoldsKeepsTheFileAndDeselects) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    dlg.GetPrinterList()->selectRow(0);
    qt_test::MessageBoxRecorder boxes;
    dlg.OnBnClickedRemovePrinter();
    EXPECT_TRUE(boxes.boxes.empty());  // no confirmation is asked
    EXPECT_EQ(dlg.GetPrinterList()->rowCount(), 2);
    EXPECT_NE(folder.ReadFile("tamrik.ini").find("[Receipt1]"), std::string::npos);
    EXPECT_EQ(dlg.GetSelectionIndex(), -1);
    EXPECT_TRUE(dlg.GetPrinterList()->selectedRanges().isEmpty());
    EXPECT_FALSE(RowButtonsEnabled(dlg));
}

// Each hook stands in for a dialog; the hooks that rewrite the settings file show that the table
// is rebuilt from the file afterwards.
TEST_F(MainWindowTest, DialogHooksRunAndTheListIsRebuiltFromTheFile) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    std::vector<std::string> calls;
    dlg.onAddPrinter = [&] {
        calls.push_back("add");
        folder.WriteFile("tamrik.ini", Settings(true, std::string(kTwoPrinters) + kThirdPrinter));
    };
    // GetEditLogicalName gives the selected row's section name while the settings hook runs; the
    // selection is cleared afterwards.
    dlg.onPrinterSetting = [&] { calls.push_back("edit " + std::string(dlg.GetEditLogicalName().c_str())); };
    dlg.onServerSetting = [&] {
        calls.push_back("settings");
        folder.WriteFile("tamrik.ini", Settings(false, kTwoPrinters));
    };
    // Reports ShowWindow as it is when the settings are closed, which is off once onServerSetting
    // has rewritten the file.
    dlg.onSettingsClosed = [&] {
        calls.push_back(GetSDKConfig().GetShowWindow() ? "closed, shown" : "closed, hidden");
    };

    dlg.OnBnClickedAddPrinter();
    EXPECT_EQ(dlg.GetPrinterList()->rowCount(), 3);
    EXPECT_EQ(Row(dlg, 2)[2], "Kiosk1");
    EXPECT_EQ(Row(dlg, 2)[0], "Kiosk Printer");
    dlg.GetPrinterList()->selectRow(2);
    dlg.OnBnClickedPrinterSetting();
    EXPECT_EQ(dlg.GetSelectionIndex(), -1);
    EXPECT_FALSE(RowButtonsEnabled(dlg));
    dlg.OnBnClickedServerSetting();  // the settings are read again before the hook
    // The calls come in a fixed order: add, edit with the third row's name, settings, then the
    // close hook.
    EXPECT_EQ(calls, (std::vector<std::string>{"add", "edit Kiosk1", "settings", "closed, hidden"}));
}

// Inside DoModal the window is visible and registered as Running. Hiding to the tray keeps the
// loop going, and the tray's Exit ends it with IDC_DIALOG_CANCEL, clears Running and removes the
// tray icon.
TEST_F(MainWindowTest, TrayExitEndsDoModal) {
    CPelorinSDKDlg dlg;
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(CPelorinSDKDlg::Running(), &dlg);
        dlg.ToggleWindow();  // hiding to the tray keeps the loop going
        QTimer::singleShot(0, &dlg, [&] {
            EXPECT_EQ(TrayShowHideText(dlg), "Show Window");
            EXPECT_EQ(dlg.GetTrayIcon().BuildMenu()->actions().at(1)->text().toStdString(), "Exit");
            TriggerTray(dlg, 1);
        });
    });
    EXPECT_EQ(dlg.DoModal(), IDC_DIALOG_CANCEL);
    EXPECT_EQ(CPelorinSDKDlg::Running(), nullptr);
    EXPECT_FALSE(dlg.GetTrayIcon().m_bAdded);
}

// EndMainWindow called from a thread other than the main one ends the running DoModal with
// IDC_DIALOG_CANCEL.
TEST_F(MainWindowTest, EndMainWindowFromAnotherThreadEndsDoModal) {
    CPelorinSDKDlg dlg;
    std::thread other;
    QTimer::singleShot(0, &dlg, [&] { other = std::thread([] { EndMainWindow(); }); });
    EXPECT_EQ(dlg.DoModal(), IDC_DIALOG_CANCEL);
    other.join();

    // A request that arrives before the window runs ends its DoModal at once.
    CPelorinSDKDlg later;
    std::thread early([] { EndMainWindow(); });
    early.join();
    // Processing events lets the request reach the main thread before the new window's DoModal
    // begins.
    QCoreApplication::processEvents();
    EXPECT_EQ(later.DoModal(), IDC_DIALOG_CANCEL);
}

// With the window installed, OnPrintersChanged from a worker rebuilds the table from the reloaded
// settings and clears the selection. After removal, the same call leaves the table at three rows
// even though the file then lists none.
TEST_F(MainWindowTest, PrintersChangedFromAnotherThreadRebuildsTheList) {
    CPelorinSDKDlg dlg;
    dlg.InitDialog();
    dlg.GetPrinterList()->selectRow(0);
    InstallWindowServices(&dlg, nullptr);
    folder.WriteFile("tamrik.ini", Settings(true, std::string(kTwoPrinters) + kThirdPrinter));
    ASSERT_TRUE(GetSDKConfig().Load());
    qt_test::RunOnOtherThread([] { OnPrintersChanged(); });
    EXPECT_EQ(dlg.GetPrinterList()->rowCount(), 3);
    EXPECT_EQ(dlg.GetSelectionIndex(), -1);
    EXPECT_FALSE(RowButtonsEnabled(dlg));
    RemoveWindowServices();

    // Once removed, the window is no longer reached.
    folder.WriteFile("tamrik.ini", Settings(true, ""));
    ASSERT_TRUE(GetSDKConfig().Load());
    qt_test::RunOnOtherThread([] { OnPrintersChanged(); });
    EXPECT_EQ(dlg.GetPrinterList()->rowCount(), 3);
}

}  // namespace
