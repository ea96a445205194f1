#pragma once
// The notification-area icon of a window, with its popup menu: one command that shows
// or hides the window (its text follows m_bHidden) and "Exit".
//
// The icon itself exists only where the desktop has a notification area; the menu is
// always there, so the window can offer the same commands (and tests can read and
// trigger them) without one.

#include <functional>
#include <memory>

#include <QIcon>

#include "foundation/XStringA.h"

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// Callback message and menu commands of the tray icon.
constexpr int WM_TRAYNOTIFY = 1127;  // WM_USER + 103
constexpr int ID_TRAY_SHOWHIDE = 1125;
constexpr int ID_TRAY_EXIT = 1126;

// Mouse events on the icon, as the window's notify handler receives them.
enum class TrayMouse { LeftClick, LeftDoubleClick, RightClick, Other };

class CTrayIcon {
public:
    CTrayIcon();
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Adds the icon for the window; false when already added or the desktop has no
    // notification area. The tooltip is cut to 127 characters.
    bool AddIcon(QWidget* window, const XStringA& tooltip, const QIcon& icon);
    bool RemoveIcon(QWidget* window);
    // Pops the menu up at (x, y) in screen coordinates, with fresh texts.
    void ShowMenu(QWidget* window, int x, int y);

    // The menu with its texts brought up to date with m_bHidden.
    QMenu* BuildMenu();
    // The text the show/hide command has now ("Show Window" or "Hide Window").
    XStringA ShowHideText() const;

    // Where the menu's commands go (ID_TRAY_SHOWHIDE, ID_TRAY_EXIT); the owning window
    // sets it. Also where mouse events on the icon go.
    std::function<void(int command)> onCommand;
    std::function<void(TrayMouse mouse)> onNotify;

    bool m_bHidden = false;
    bool m_bAdded = false;

private:
    void EnsureMenu();

    std::unique_ptr<QMenu> m_menu;
    QAction* m_showHide = nullptr;
    QAction* m_exit = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_icon;
};
