// The print server program: a Qt application around the application object's start
// and shutdown routines. SIGTERM and SIGINT end the main window the same way as the
// tray's "Exit", so the whole shutdown runs and the exit code is 0.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <QApplication>
#include <QSocketNotifier>

#include "platform/OsVersion.h"
#include "server/CPelorinSDKService.h"
#include "server/windows/CPelorinSDK.h"
#include "server/windows/WindowServices.h"

// Under the leak checker of a sanitizer build: the desktop libraries keep
// process-wide caches until exit, which are not the program's to free. Unused in
// other builds.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1\nleak:libfontconfig\nleak:libQt6Core\nleak:libQt6Gui\nleak:libQt6Widgets\n"
           "leak:libQt6XcbQpa\nleak:libqxcb\nleak:libqoffscreen\nleak:libxcb\n";
}

namespace {

int g_signalPipe[2] = {-1, -1};

void OnEndSignal(int) {
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing is lost by dropping this one.
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallEndSignals() {
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

// A machine without a desktop still serves: the windows then live offscreen.
void ChoosePlatformWithoutDesktop() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const bool hasDesktop = (display && *display) || (wayland && *wayland);
    if (!hasDesktop && !(platform && *platform)) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

}  // namespace

int main(int argc, char** argv) {
    platform::BindVersionFunctions();
    ChoosePlatformWithoutDesktop();
    QApplication application(argc, argv);
    // The program lives in the tray: hiding or closing its last window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);

    QSocketNotifier* endNotifier = nullptr;
    if (InstallEndSignals()) {
        endNotifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(endNotifier, &QSocketNotifier::activated, [] {
            char buffer[64];
            while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
            }
            EndMainWindow();
        });
    }

    theApp.InitInstance();
    const int exitCode = theApp.ExitInstance();

    // Nothing of the service may outlive Qt or run in the at-exit steps: ExitInstance
    // has stopped and joined its threads already; these two make sure of it on every
    // path, while everything the threads use still exists.
    RemoveWindowServices();
    XSingleton<CPelorinSDKService>::DeleteInstance();

    delete endNotifier;
    return exitCode;
}
