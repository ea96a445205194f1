/*
 * Gives a window a notification-area icon with a two-entry menu (show/hide and Exit), on top of
 * Qt. Menu picks go to onCommand, and clicks on the icon go to onNotify. EnsureMenu creates the
 * menu once and reuses it. BuildMenu refreshes the show/hide text from m_bHidden each time the
 * menu is handed out or is about to show. AddIcon creates the icon only where a tray exists, and
 * RemoveIcon destroys it while the menu stays.
 */
#include "server/windows/CTrayIcon.h"

#include <QAction>
#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <QWidget>

CTrayIcon::CTrayIcon() = default;

CTrayIcon::~CTrayIcon() {
    // The icon goes before the menu it shows.
    m_icon.reset();
    m_menu.reset();
}

void CTrayIcon::EnsureMenu() {
    // Once the menu exists, later calls keep the same menu and actions, so the connections below
    // are made only once.
    if (m_menu) return;
    m_menu = std::make_unique<QMenu>();
    // Starts with no text; BuildMenu fills it in from m_bHidden.
    m_showHide = m_menu->addAction(QString());
    m_exit = m_menu->addAction(QStringLiteral("Exit"));
    // An unset onCommand makes the picks do nothing, so the menu can exist before the owner wires
    // it up.
    QObject::connect(m_showHide, &QAction::triggered, [this] {
        if (onCommand) onCommand(ID_TRAY_SHOWHIDE);
    });
    QObject::connect(m_exit, &QAction::triggered, [this] {
        if (onCommand) onCommand(ID_TRAY_EXIT);
    });
    // The menu shown by the desktop's own right click gets fresh texts too.
    QObject::connect(m_menu.get(), &QMenu::aboutToShow, [this] { BuildMenu(); });
}

XStringA CTrayIcon::ShowHideText() const { return m_bHidden ? "Show Window" : "Hide Window"; }

QMenu* CTrayIcon::BuildMenu() {
    EnsureMenu();
    m_showHide->setText(QString::fromUtf8(ShowHideText().c_str()));
    return m_menu.get();
}

bool CTrayIcon::AddIcon(QWidget*, const XStringA& tooltip, const QIcon& icon) {
    // A second AddIcon while added returns false and leaves the icon and tooltip as they are.
    if (m_bAdded) return false;
    // The menu is made before the tray check, so it exists even where no icon can be shown.
    EnsureMenu();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
    m_icon = std::make_unique<QSystemTrayIcon>(icon);
    // The text is cut after UTF-8 decoding, in UTF-16 units: a 200-unit tooltip keeps its first
    // 127.
    m_icon->setToolTip(QString::fromUtf8(tooltip.c_str()).left(127));
    m_icon->setContextMenu(m_menu.get());
    QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (!onNotify) return;
        // Double click maps to LeftDoubleClick and a single trigger to LeftClick; every other
        // reason, the context-menu click included, becomes Other.
        switch (reason) {
            case QSystemTrayIcon::DoubleClick: onNotify(TrayMouse::LeftDoubleClick); break;
            case QSystemTrayIcon::Trigger: onNotify(TrayMouse::LeftClick); break;
            default: onNotify(TrayMouse::Other); break;
        }
    });
    m_icon->show();
    // Set only after show, so both failure paths above leave m_bAdded false.
    m_bAdded = true;
    return true;
}

bool CTrayIcon::RemoveIcon(QWidget*) {
    // Without an icon this returns false and leaves m_bAdded as it is.
    if (!m_icon) return false;
    m_icon->hide();
    m_icon.reset();
    m_bAdded = false;
    return true;
}

void CTrayIcon::ShowMenu(QWidget* window, int x, int y) {
    QMenu* menu = BuildMenu();
    if (window) window->activateWindow();
    // popup returns at once; the choice arrives later through the actions' triggered signals.
    menu->popup(QPoint(x, y));
}
