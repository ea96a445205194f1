/*
 * Gives Qt dialogs an id-based interface: controls registered by integer id, and text and number
 * access by id whatever the widget kind. DoModal runs initialisation once, then a local event loop
 * that EndDialog quits with a result. An EndDialog during initialisation makes DoModal return at
 * once without showing the window. The tray icon's command and mouse callbacks are routed to the
 * dialog's handlers.
 */
#include "server/windows/CKQTDialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "server/windows/CIPAddressCtrl.h"

namespace {
// Longest text that GetItemText and GetComboItemText return; longer text is cut to its first 127
// characters.
constexpr int kMaxItemText = 127;
}

QString ToQString(const XStringA& text) { return QString::fromUtf8(text.c_str()); }

XStringA ToXString(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    return XStringA(bytes.constData(), static_cast<int>(bytes.size()));
}

CKQTDialog::CKQTDialog(QWidget* parent) : QDialog(parent) {
    m_TrayIcon.onCommand = [this](int command) { OnTrayCommand(command); };
    m_TrayIcon.onNotify = [this](TrayMouse mouse) { OnTrayNotify(mouse); };
}

CKQTDialog::~CKQTDialog() {
    // A dialog destroyed during DoModal quits its loop with the current result.
    if (m_pLoop) m_pLoop->exit(m_nResult);
}

void CKQTDialog::InitDialog() {
    // Limits OnInitDialog to a single run, however often DoModal is called.
    if (m_bInitDone) return;
    m_bInitDone = true;
    OnInitDialog();
}

int CKQTDialog::DoModal() {
    InitDialog();
    // An EndDialog called from OnInitDialog is consumed here, and its result is returned without
    // the window appearing.
    if (m_bEndPending) {
        m_bEndPending = false;
        return m_nResult;
    }
    // With a parent, only the parent window is blocked.
    if (parentWidget()) setWindowModality(Qt::WindowModal);
    // A dialog hidden to the tray runs its loop without being shown.
    if (!m_bHidden) show();
    QEventLoop loop;
    m_pLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    m_pLoop = nullptr;
    m_bEndPending = false;
    QWidget::hide();
    return m_nResult;
}

// Before DoModal's loop exists, the result is stored and the next DoModal returns it at once.
void CKQTDialog::EndDialog(int result) {
    m_nResult = result;
    if (m_pLoop)
        m_pLoop->exit(result);
    else
        m_bEndPending = true;
}

// Restoring also clears a minimized state and brings the window to the front. The hidden flag is
// mirrored into the tray icon.
void CKQTDialog::ToggleWindow() {
    if (m_bHidden) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
        raise();
        activateWindow();
    } else {
        hide();
    }
    m_bHidden = !m_bHidden;
    m_TrayIcon.m_bHidden = m_bHidden;
}

// A double left click shows or hides the window, and a right click opens the tray menu at the
// cursor; the return is 0 in every case.
int CKQTDialog::OnTrayNotify(TrayMouse mouse) {
    switch (mouse) {
        case TrayMouse::LeftDoubleClick: ToggleWindow(); break;
        case TrayMouse::RightClick: {
            const QPoint at = QCursor::pos();
            m_TrayIcon.ShowMenu(this, at.x(), at.y());
            break;
        }
        default: break;
    }
    return 0;
}

void CKQTDialog::SetDlgItem(int id, QWidget* control) { m_items[id] = control; }

QWidget* CKQTDialog::GetDlgItem(int id) const {
    const auto it = m_items.find(id);
    return it == m_items.end() ? nullptr : it->second;
}

// Tries the widget as a line edit, combo, button, label, plain text and finally the IP control,
// whose address is returned without the length cut. An unknown id or any other widget gives an
// empty result.
XStringA CKQTDialog::GetItemText(int id) const {
    QWidget* item = GetDlgItem(id);
    QString text;
    if (auto* edit = qobject_cast<QLineEdit*>(item))
        text = edit->text();
    else if (auto* combo = qobject_cast<QComboBox*>(item))
        text = combo->currentText();
    else if (auto* button = qobject_cast<QAbstractButton*>(item))
        text = button->text();
    else if (auto* label = qobject_cast<QLabel*>(item))
        text = label->text();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(item))
        text = plain->toPlainText();
    else if (auto* ip = dynamic_cast<CIPAddressCtrl*>(item))
        return ip->GetAddressText();
    return ToXString(text.left(kMaxItemText));
}

// Handles the same widget kinds as GetItemText except the IP control, for which SetIpAddressText
// is used; unknown ids change nothing.
void CKQTDialog::SetItemText(int id, const XStringA& value) {
    QWidget* item = GetDlgItem(id);
    const QString text = ToQString(value);
    if (auto* edit = qobject_cast<QLineEdit*>(item))
        edit->setText(text);
    else if (auto* combo = qobject_cast<QComboBox*>(item))
        combo->setCurrentText(text);
    else if (auto* button = qobject_cast<QAbstractButton*>(item))
        button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(item))
        label->setText(text);
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(item))
        plain->setPlainText(text);
}

// An empty string gives 0, a lone "-" or any non-digit gives -1, and "-42" gives -42.
int CKQTDialog::TextToItemNumber(const XStringA& text) {
    const int length = text.GetLength();
    if (length == 0) return 0;
    int i = text[0] == '-' ? 1 : 0;
    if (i == length) return -1;
    for (; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') return -1;
    return text.ToInt();
}

int CKQTDialog::GetItemNumber(int id) const { return TextToItemNumber(GetItemText(id)); }

void CKQTDialog::SetItemNumber(int id, int n) {
    XStringA text;
    text.Format("%d", n);
    SetItemText(id, text);
}

bool CKQTDialog::IsItemChecked(int id) const {
    auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
    return button && button->isChecked();
}

XStringA CKQTDialog::GetComboText(QComboBox* combo) {
    // Empty when there is no combo or no selection.
    if (!combo || combo->currentIndex() < 0) return XStringA();
    return ToXString(combo->itemText(combo->currentIndex()));
}

XStringA CKQTDialog::GetComboItemText(QComboBox* combo, int index) {
    if (!combo || index < 0 || index >= combo->count()) return XStringA();
    return ToXString(combo->itemText(index).left(kMaxItemText));
}

// Matches item text exactly and case-sensitively. Returns the selected index, or -1 with the
// selection unchanged.
int CKQTDialog::SelectComboText(QComboBox* combo, const XStringA& text) {
    if (!combo) return -1;
    const QString wanted = ToQString(text);
    for (int i = 0; i < combo->count(); ++i) {
        if (combo->itemText(i) == wanted) {
            combo->setCurrentIndex(i);
            return i;
        }
    }
    return -1;
}

int CKQTDialog::SelectComboNumber(QComboBox* combo, int n) {
    XStringA text;
    text.Format("%d", n);
    return SelectComboText(combo, text);
}

// Returns the item count after filling.
int CKQTDialog::FillCombo(QComboBox* combo, const XStringAList& list, bool reset, bool unique) {
    if (!combo) return 0;
    if (reset) combo->clear();
    for (int i = 0; i < list.GetCount(); ++i) {
        const QString text = ToQString(list.GetAt(i));
        // The unique test ignores letter case, as the combo box's own exact search does.
        if (unique && combo->findText(text, Qt::MatchFixedString) >= 0) continue;
        combo->addItem(text);
    }
    return combo->count();
}

void CKQTDialog::SetIpAddressText(CIPAddressCtrl* ipControl, const XStringA& text) {
    if (!ipControl) return;
    // Empty text clears the control; text that does not split into four parts on '.' leaves it
    // unchanged.
    if (text.GetLength() == 0) {
        ipControl->ClearAddress();
        return;
    }
    const XStringAList parts = text.Split(".", false, false);
    if (parts.GetCount() != 4) return;
    unsigned char fields[4];
    for (int i = 0; i < 4; ++i) fields[i] = static_cast<unsigned char>(parts.GetAt(i).ToUInt());
    ipControl->SetAddress(fields[0], fields[1], fields[2], fields[3]);
}
