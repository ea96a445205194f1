#pragma once
// The application object the window tests need, on the offscreen platform (no display,
// no tray), made once for the test program on its main thread.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QKeyEvent>

#include "platform/MessageBox.h"

namespace qt_test {

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "window-tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

inline ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

// Serves the main thread's events until done is set (the other thread's work needs it).
inline void PumpUntil(const std::atomic<bool>& done) {
    while (!done.load()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QCoreApplication::processEvents();
}

// Runs work on another thread while the main thread serves events, then joins it.
template <class F>
void RunOnOtherThread(F work) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        work();
        done = true;
    });
    PumpUntil(done);
    worker.join();
}

inline void SendKey(QWidget* target, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &release);
}

// Records the message boxes shown while it lives, answering IDOK.
class MessageBoxRecorder {
public:
    struct Box {
        std::string text;
        UINT flags;
    };
    MessageBoxRecorder() {
        platform::SetMessageBoxPresenter([this](const std::string& text, const std::string&, UINT flags) {
            boxes.push_back(Box{text, flags});
            return IDOK;
        });
    }
    ~MessageBoxRecorder() { platform::SetMessageBoxPresenter(nullptr); }
    std::vector<Box> boxes;
};

}  // namespace qt_test
