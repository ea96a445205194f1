/*
 * Builds the printer-alarm window with its controls at fixed dialog-unit positions, centres it
 * once when Create runs, and shows each alarm with a caption that joins the window title to the
 * printer's name. ShowAlarm may be called from any thread: it hands ShowMessage to the main thread
 * through RunOnMainThread, and a QPointer guard drops the call if the window is already gone.
 * Escape never closes the window, and reject only hides it, so the window is only ever hidden and
 * never ended.
 */
#include "server/windows/CMessageDlg.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include "server/windows/CKQTDialog.h"
#include "server/windows/WindowServices.h"

namespace {

// Converts dialog units to pixels: 2 pixels per horizontal unit and 9/4 per vertical unit, rounded
// down. For example, Dlu(0,0,170,75) gives a size of 340 by 168.
QRect Dlu(int x, int y, int w, int h) { return QRect(x * 2, y * 9 / 4, w * 2, h * 9 / 4); }

}  // namespace

CMessageDlg::CMessageDlg() : QDialog(nullptr) {
    // The window is frameless, so the caption strip stands in for the title bar.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setFont(QFont(QStringLiteral("Microsoft Sans Serif"), 11));
    setFixedSize(Dlu(0, 0, 170, 75).size());

    m_pCaption = new CPrefsStatic(this);
    m_pCaption->setGeometry(Dlu(0, 1, 170, 9));
    m_pCaption->SetWindowText("Vorel Browser");

    m_pText = new QLabel(QStringLiteral("Message text\nmulti"), this);
    m_pText->setGeometry(Dlu(21, 12, 130, 35));
    m_pText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_pText->setWordWrap(true);

    m_pHide = new QPushButton(QStringLiteral("Ok"), this);
    m_pHide->setGeometry(Dlu(56, 50, 53, 18));
    // The visible button only hides the window and never ends it.
    QObject::connect(m_pHide, &QPushButton::clicked, this, [this] { OnBnClickedHide(); });

    // The resource's own OK and Cancel buttons exist but are never shown.
    auto* ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setGeometry(Dlu(15, 50, 53, 18));
    ok->hide();
    auto* cancel = new QPushButton(QStringLiteral("Close"), this);
    cancel->setGeometry(Dlu(117, 51, 53, 18));
    cancel->hide();
}

CMessageDlg::~CMessageDlg() = default;

bool CMessageDlg::Create() {
    // Repeat calls return at once, so the window is initialised and centred only once.
    if (m_bCreated) return true;
    m_bCreated = true;
    OnInitDialog();
    // primaryScreen can be null when there is no screen; the window then keeps its position.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    return true;
}

void CMessageDlg::OnInitDialog() {
    InitCaption();
    m_pText->setText(ToQString(m_strMessage));
}

void CMessageDlg::InitCaption() {
    // Every later alarm caption is prefixed with m_strTitle, so Create must run before
    // ShowMessage.
    m_strTitle = "Pelorin SDK";
    setWindowTitle(ToQString(m_strTitle));
    m_pCaption->SetCaption(m_strTitle, XStringA());
}

void CMessageDlg::ShowAlarm(const XStringA& logicalName, const XStringA& message) {
    // Made on the calling thread while the window is alive; it is only read on the
    // main thread, where the window is also destroyed.
    QPointer<CMessageDlg> self(this);
    // The lambda holds its own copies of both strings, so the caller's arguments need not outlive
    // the call.
    RunOnMainThread(
        [self, logicalName, message] {
            if (self) self->ShowMessage(logicalName, message);
        },
        kWindowCallWaitMs);
}

void CMessageDlg::ShowMessage(const XStringA& title, const XStringA& text) {
    XStringA caption;
    caption.Format("%@ - %@", m_strTitle, title);
    m_pCaption->SetWindowText(caption);
    // The old text disappears before the new one shows.
    m_pText->clear();
    // Forces the cleared label to paint right away, and only while the window is visible.
    if (isVisible()) m_pText->repaint();
    m_pText->setText(ToQString(text));
    show();
    // raise brings an already shown window above the others.
    raise();
}

void CMessageDlg::Hide() { hide(); }

XStringA CMessageDlg::GetCaptionText() const { return m_pCaption->GetWindowText(); }

XStringA CMessageDlg::GetMessageText() const { return ToXString(m_pText->text()); }

void CMessageDlg::keyPressEvent(QKeyEvent* event) {
    // Escape is consumed on both press and release, so QDialog's default handling never sees it.
    if (event->key() == Qt::Key_Escape) return event->accept();
    QDialog::keyPressEvent(event);
}

void CMessageDlg::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) return event->accept();
    QDialog::keyReleaseEvent(event);
}
