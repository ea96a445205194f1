/*
 * Routes message boxes to a replaceable presenter held in a shared pointer behind a mutex.
 * MessageBoxA copies that pointer under the lock and calls it after the lock is released, so a
 * presenter that waits on the main thread never holds up SetMessageBoxPresenter.
 */
#include "platform/MessageBox.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

std::mutex& PresenterLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<platform::MessageBoxPresenter>& Presenter() {
    static std::shared_ptr<platform::MessageBoxPresenter> presenter;
    return presenter;
}

}  // namespace

namespace platform {

void SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    std::lock_guard<std::mutex> guard(PresenterLock());
    if (presenter)
        Presenter() = std::make_shared<MessageBoxPresenter>(std::move(presenter));
    else
        Presenter().reset();
}

}  // namespace platform

int MessageBoxA(const std::string& text, const std::string& caption, UINT flags) {
    std::shared_ptr<platform::MessageBoxPresenter> presenter;
    {
        std::lock_guard<std::mutex> guard(PresenterLock());
        presenter = Presenter();
    }
    // The copied pointer keeps the presenter alive for this call even if another thread replaces
    // it meanwhile.
    if (presenter && *presenter) return (*presenter)(text, caption, flags);
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    // The low four flag bits select the buttons; only MB_YESNO gets IDNO, every other set gets
    // IDOK.
    return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
}
