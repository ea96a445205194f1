/*
 * Runs the main window: a caption strip, a table with one row per printer section in the settings,
 * and six buttons. The add, setting and server-setting buttons call hooks, set by
 * InstallDialogHooks, that open modal dialogs; afterwards the settings are reloaded from file and
 * the table is rebuilt. The chosen row is kept in m_nSelectedIndex through GetSelectedIndex, and
 * UpdateButtonState enables the three per-row buttons only while that index names a row. Closing
 * or minimising hides the window to the tray; only the tray's Exit, or EndRunning, ends DoModal.
 * The file-level g_running and g_endRequested let other code end the running window, or ask for
 * the end before the window runs.
 */
#include "server/windows/CPelorinSDKDlg.h"

#include <memory>

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

#include "foundation/CWinHelper.h"
#include "platform/MessageBox.h"
#include "printing/jobs/CDeviceInfo.h"
#include "server/CPelorinSDKConfig.h"
#include "server/CPelorinSDKService.h"
#include "server/windows/CAddDeviceDlg.h"
#include "server/windows/CPelorinSDKSettingDlg.h"

namespace {

constexpr const char* kProductName = "Pelorin SDK";
constexpr const char* kCompanyName = "QUENTAR";

// The window is laid out in the dialog units of its design, scaled to pixels.
QRect Dlu(int x, int y, int w, int h) {
    // For example, Dlu(5,19,206,80) gives x 10, y 42 (171/4 rounded down), width 412 and height
    // 180.
    auto px = [](int v) { return v * 2; };
    auto py = [](int v) { return v * 9 / 4; };
    return QRect(px(x), py(y), px(w), py(h));
}

// Points at the dialog while it is inside DoModal. g_endRequested records an EndRunning call that
// came while no dialog was running.
CPelorinSDKDlg* g_running = nullptr;  // main thread only
bool g_endRequested = false;          // main thread only

void Hint(const char* text, UINT icon) { MessageBoxA(text, kProductName, icon | MB_TOPMOST); }

}  // namespace

CPelorinSDKDlg::CPelorinSDKDlg(QWidget* parent) : CKQTDialog(parent) {
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setFont(QFont(QStringLiteral("Microsoft Sans Serif"), 10));
    // The fixed size is 434 by 384 pixels.
    setFixedSize(Dlu(0, 0, 217, 171).size());
    m_hIcon = QApplication::style()->standardIcon(QStyle::SP_ComputerIcon);

    m_pCaption = new CPrefsStatic(this);
    m_pCaption->setGeometry(Dlu(5, 1, 206, 14));
    m_pCaption->SetWindowText("Vorel Browser v");
    SetDlgItem(IDC_CAPTION, m_pCaption);

    m_pList = new QTableWidget(this);
    m_pList->setGeometry(Dlu(5, 19, 206, 80));
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pList->verticalHeader()->hide();
    // Up and Down keys pressed in the list reach eventFilter before the table handles them itself.
    m_pList->installEventFilter(this);
    SetDlgItem(IDC_PRINTER_LIST, m_pList);
    QObject::connect(m_pList, &QTableWidget::itemSelectionChanged, this, [this] {
        // While the list is being rebuilt, clearContents changes the selection; these changes must
        // not overwrite the index.
        if (!m_bRebuilding) GetSelectedIndex();
    });

    struct ButtonSpec {
        int id;
        const char* text;
        QRect rect;
        void (CPelorinSDKDlg::*handler)();
    };
    const ButtonSpec buttons[] = {
        {IDC_BTN_ADD_PRINTER, "Add Printer", Dlu(4, 105, 68, 24), &CPelorinSDKDlg::OnBnClickedAddPrinter},
        {IDC_BTN_REMOVE_PRINTER, "Remove Printer", Dlu(74, 105, 68, 24), &CPelorinSDKDlg::OnBnClickedRemovePrinter},
        {IDC_BTN_PRINTER_SETTING, "Printer setting", Dlu(144, 105, 68, 24), &CPelorinSDKDlg::OnBnClickedPrinterSetting},
        {IDC_BTN_TEST_PRINT, "Test Print", Dlu(4, 132, 68, 24), &CPelorinSDKDlg::OnBnClickedTestPrint},
        {IDC_BTN_SERVER_SETTING, "Pelorin SDK\nsetting", Dlu(74, 132, 68, 24), &CPelorinSDKDlg::OnBnClickedServerSetting},
        {IDC_BTN_CLOSE, "Close", Dlu(144, 132, 68, 24), &CPelorinSDKDlg::OnShowHide},
    };
    for (const ButtonSpec& spec : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(spec.text), this);
        button->setGeometry(spec.rect);
        SetDlgItem(spec.id, button);
        // Each lambda captures its own button's member pointer.
        QObject::connect(button, &QPushButton::clicked, this, [this, handler = spec.handler] { (this->*handler)(); });
    }
    // Enter triggers Close.
    GetButton(IDC_BTN_CLOSE)->setDefault(true);

    // A disabled, hidden Cancel button is still registered under its id, so lookups by id find it.
    auto* cancel = new QPushButton(this);
    cancel->setGeometry(Dlu(161, 152, 50, 14));
    cancel->setEnabled(false);
    cancel->hide();
    SetDlgItem(IDC_BTN_CANCEL, cancel);

    m_pBottom = new QLabel(this);
    m_pBottom->setGeometry(Dlu(39, 157, 172, 9));
    m_pBottom->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    SetDlgItem(IDC_STATIC_BOTTOM, m_pBottom);

    m_hideTimer.setSingleShot(true);
    // A single-shot timer, 300 ms after init, hides the window when the settings ask for it
    // hidden.
    m_hideTimer.setInterval(300);
    QObject::connect(&m_hideTimer, &QTimer::timeout, this, [this] { OnTimer(IDT_HIDE_AT_START); });
}

CPelorinSDKDlg::~CPelorinSDKDlg() {
    // The global is cleared only if it still points at this object.
    if (g_running == this) g_running = nullptr;
    // The filter is removed here because the list, a child widget, is destroyed later by the base
    // class, when the derived part no longer exists.
    m_pList->removeEventFilter(this);
}

// qobject_cast gives null for an id whose control is not a button.
QPushButton* CPelorinSDKDlg::GetButton(int id) const { return qobject_cast<QPushButton*>(GetDlgItem(id)); }

CPelorinSDKDlg* CPelorinSDKDlg::Running() { return g_running; }

void CPelorinSDKDlg::EndRunning() {
    if (g_running)
        g_running->OnTrayExit();
    else
        g_endRequested = true;
}

int CPelorinSDKDlg::DoModal() {
    // InitDialog runs before g_running is set, so OnInitDialog sees no running dialog.
    InitDialog();
    CPelorinSDKDlg* previous = g_running;
    g_running = this;
    // A pending end request is served at once: OnTrayExit reaches EndDialog before the loop
    // starts, so the base DoModal returns without serving events.
    if (g_endRequested) {
        g_endRequested = false;
        OnTrayExit();
    }
    // The window lives in the tray: hiding it must never end the program.
    QApplication::setQuitOnLastWindowClosed(false);
    const int result = CKQTDialog::DoModal();
    // g_running goes back to the outer dialog when calls are nested, else to null.
    g_running = previous == this ? nullptr : previous;
    return result;
}

void CPelorinSDKDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    InitCaption();
    SetItemText(IDC_BTN_SERVER_SETTING, XStringA(kProductName) + "\nSetting");
    InitListColumns();
    LoadPrinterList();
    m_nSelectedIndex = -1;
    UpdateButtonState();
    // The tray icon gets the hidden mark before it is added.
    m_TrayIcon.m_bHidden = m_bHidden;
    m_TrayIcon.AddIcon(this, kProductName, m_hIcon);
    // The hidden mark starts false, so the timer's ToggleWindow hides the window.
    if (!GetSDKConfig().GetShowWindow()) m_hideTimer.start();
}

void CPelorinSDKDlg::InitCaption() {
    XStringA subText;
    const XStringA version = GetFileVersion(XStringA());
    // Without a file version the caption has no sub-text.
    if (version.TextLength() > 0) subText.Format("V%@", version);
    XStringA title;
    title.Format("%s %s", kCompanyName, kProductName);
    setWindowTitle(ToQString(title));
    m_pCaption->SetCaption(title, subText);
}

void CPelorinSDKDlg::InitListColumns() {
    m_pList->setFont(QFont(QStringLiteral("Arial"), 16));
    QHeaderView* header = m_pList->horizontalHeader();
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    m_pList->setShowGrid(true);
    m_pList->setColumnCount(3);
    m_pList->setHorizontalHeaderLabels({QStringLiteral("Category"), QStringLiteral("Printer Name"),
                                        QStringLiteral("Logical Name")});
    // The widths add up to 406 pixels, within the list's 412.
    const int widths[] = {160, 120, 126};
    for (int i = 0; i < 3; ++i) {
        m_pList->setColumnWidth(i, widths[i]);
        if (QTableWidgetItem* item = m_pList->horizontalHeaderItem(i))
            item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
}

void CPelorinSDKDlg::LoadPrinterList() {
    // The rebuild clears the selection; that is not a user's choice, so the
    // selection index is left to the caller.
    m_bRebuilding = true;
    m_pList->clearContents();
    m_pList->setRowCount(0);
    CPelorinSDKConfig& config = GetSDKConfig();
    const XStringAList names = config.GetDeviceNames();
    int row = 0;
    for (int i = 0; i < names.GetCount(); ++i) {
        // Parse returns an owned object or null, and unique_ptr frees it. Only parsed sections
        // advance row, so rows stay contiguous: with sections A, B (unparsable) and C, A and C
        // fill rows 0 and 1.
        std::unique_ptr<CDeviceInfo> info(CDeviceInfo::Parse(config.GetDevice(names.GetAt(i))));
        if (!info) continue;  // a section that does not describe a printer gives no row
        AddPrinterRow(row++, CDeviceInfo::GetTypeName(info->m_nPrinterType), info->GetModelName(),
                      info->GetLogicalName());
    }
    m_bRebuilding = false;
}

void CPelorinSDKDlg::AddPrinterRow(int index, const XStringA& category, const XStringA& model,
                                   const XStringA& logicalName) {
    m_pList->insertRow(index);
    const XStringA texts[] = {category, model, logicalName};
    for (int column = 0; column < 3; ++column) {
        auto* item = new QTableWidgetItem(ToQString(texts[column]));
        item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        m_pList->setItem(index, column, item);
    }
}

XStringA CPelorinSDKDlg::RowLogicalName(int row) const {
    // Column 2 holds the logical name; a missing item gives an empty string.
    QTableWidgetItem* item = m_pList->item(row, 2);
    return item ? ToXString(item->text()) : XStringA();
}

void CPelorinSDKDlg::UpdateButtonState() {
    // A selection index must name an existing row.
    const bool enable = m_nSelectedIndex >= 0 && m_nSelectedIndex < m_pList->rowCount();
    for (int id : {IDC_BTN_PRINTER_SETTING, IDC_BTN_TEST_PRINT, IDC_BTN_REMOVE_PRINTER})
        GetButton(id)->setEnabled(enable);
}

int CPelorinSDKDlg::GetSelectedIndex() {
    int found = -1;
    const QList<QTableWidgetSelectionRange> ranges = m_pList->selectedRanges();
    // The last range's bottom row wins; with single selection there is at most one. With no
    // selection the index becomes -1.
    for (const QTableWidgetSelectionRange& range : ranges) found = range.bottomRow();
    m_nSelectedIndex = found;
    UpdateButtonState();
    return m_nSelectedIndex;
}

void CPelorinSDKDlg::SelectRow(int row) {
    // Out-of-range rows are ignored, so an empty list or a step past the ends changes nothing.
    if (row < 0 || row >= m_pList->rowCount()) return;
    m_pList->setCurrentCell(row, 0);
    m_pList->selectRow(row);
}

void CPelorinSDKDlg::ReloadAfterChange(int oldIndex) {
    // The settings are reread from file, since the dialog or the service may have changed them.
    GetSDKConfig().Load();
    LoadPrinterList();
    // Clearing the selection leaves -1, so the per-row buttons become disabled.
    if (oldIndex >= 0 && oldIndex < m_pList->rowCount()) m_pList->clearSelection();
    m_nSelectedIndex = -1;
    UpdateButtonState();
}

void CPelorinSDKDlg::OnBnClickedAddPrinter() {
    // The list is reloaded even when no hook is set.
    if (onAddPrinter) onAddPrinter();
    ReloadAfterChange(-1);
}

void CPelorinSDKDlg::OnBnClickedRemovePrinter() {
    const int index = GetSelectedIndex();
    if (index == -1) return Hint("Select a printer in list", MB_ICONINFORMATION);
    // The service removes the section only when it held a controller for the printer.
    XSingleton<CPelorinSDKService>::GetInstance()->RemoveDevice(RowLogicalName(index));
    ReloadAfterChange(index);
}

void CPelorinSDKDlg::OnBnClickedPrinterSetting() {
    const int index = GetSelectedIndex();
    if (index == -1) return Hint("Select a printer in list", MB_ICONINFORMATION);
    // The name is kept in m_strEditName before the hook runs.
    m_strEditName = RowLogicalName(index);
    if (onPrinterSetting) onPrinterSetting();
    ReloadAfterChange(index);
}

void CPelorinSDKDlg::OnBnClickedTestPrint() {
    const int index = GetSelectedIndex();
    if (index == -1) return Hint("Select a printer in list", MB_ICONINFORMATION);
    if (!XSingleton<CPelorinSDKService>::GetInstance()->PrintSample(RowLogicalName(index)))
        Hint("Cannot connect to printer.", MB_ICONERROR);
    // The row is selected again and focus goes back to the list, so the choice survives the
    // message box.
    SelectRow(index);
    m_pList->setFocus();
    UpdateButtonState();
}

void CPelorinSDKDlg::OnBnClickedServerSetting() {
    UpdateButtonState();
    if (onServerSetting) onServerSetting();
    GetSDKConfig().Load();
    // The application sets this hook to rerun log setup with the reread settings.
    if (onSettingsClosed) onSettingsClosed();
}

bool CPelorinSDKDlg::OnListKeyDown(int key) {
    const int rows = m_pList->rowCount();
    if (key == Qt::Key_Up) {
        const int target = m_nSelectedIndex - 1;
        // From index -1 or 0 the target is clamped to row 0, so Up with nothing selected selects
        // the first row.
        SelectRow(target < 0 ? 0 : target);
        GetSelectedIndex();
        return true;
    }
    if (key == Qt::Key_Down) {
        const int target = m_nSelectedIndex + 1;
        // From the last row nothing moves, but the key is still consumed.
        if (target < rows) {
            SelectRow(target);
            GetSelectedIndex();
        }
        return true;
    }
    return false;
}

bool CPelorinSDKDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_pList && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only plain or keypad arrows are handled; modified arrows keep the table's default
        // behaviour.
        if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier)
            if (OnListKeyDown(key->key())) return true;
    }
    return CKQTDialog::eventFilter(watched, event);
}

void CPelorinSDKDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return event->accept();  // Escape does nothing here
    CKQTDialog::keyPressEvent(event);
}

void CPelorinSDKDlg::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return event->accept();
    CKQTDialog::keyReleaseEvent(event);
}

void CPelorinSDKDlg::closeEvent(QCloseEvent* event) {
    // The close is refused, so closing never ends DoModal.
    event->ignore();
    OnSysCommand(SC_CLOSE_CMD);
}

void CPelorinSDKDlg::changeEvent(QEvent* event) {
    CKQTDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized)) {
        // Hide once the state change is done, not inside it.
        QTimer::singleShot(0, this, [this] {
            if (windowState() & Qt::WindowMinimized) {
                // The minimised state is cleared first, so the window does not come back minimised
                // when it is shown again.
                setWindowState(windowState() & ~Qt::WindowMinimized);
                OnSysCommand(SC_MINIMIZE_CMD);
            }
        });
    }
}

void CPelorinSDKDlg::OnSysCommand(int command) {
    if (command == SC_CLOSE_CMD)
        hide();  // the hidden mark stays as it was
    else if (command == SC_MINIMIZE_CMD)
        ToggleWindow();
}

void CPelorinSDKDlg::OnTimer(int id) {
    if (id != IDT_HIDE_AT_START) return;
    // The timer is single-shot; stopping it keeps a direct OnTimer call from leaving it to fire
    // later.
    m_hideTimer.stop();
    ToggleWindow();
}

void CPelorinSDKDlg::OnTrayCommand(int command) {
    if (command == ID_TRAY_SHOWHIDE)
        OnShowHide();
    else if (command == ID_TRAY_EXIT)
        OnTrayExit();
}

void CPelorinSDKDlg::OnTrayExit() {
    // The tray icon is removed before the dialog ends.
    m_TrayIcon.RemoveIcon(this);
    OnCancel();
}

void InstallDialogHooks(CPelorinSDKDlg& dlg) {
    CPelorinSDKDlg* main = &dlg;
    // Each hook builds its dialog on the stack with the main window as parent, and runs it
    // modally. The hooks keep a raw pointer, so they must not be called after dlg is gone.
    dlg.onAddPrinter = [main] {
        CAddDeviceDlg add(main);
        add.DoModal();
    };
    dlg.onPrinterSetting = [main] {
        CAddDeviceDlg edit(main);
        edit.SetEditMode(main->GetEditLogicalName());
        edit.DoModal();
    };
    dlg.onServerSetting = [main] {
        CPelorinSDKSettingDlg settings(main);
        settings.DoModal();
    };
}
