#pragma once
// Message boxes. Code below the windows asks its questions through here; the windows
// install the presenter that shows them (on the main thread, the caller waiting).
// Without a presenter, as in a program with no display or in tests, the text goes to
// standard error and the answer is the safe one: IDOK for MB_OK, IDNO for MB_YESNO.

#include <functional>
#include <string>

#include "platform/WinTypes.h"

constexpr UINT MB_OK = 0x00000000;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONERROR = 0x00000010;
constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_TOPMOST = 0x00040000;
constexpr UINT MB_SERVICE_NOTIFICATION = 0x00200000;

constexpr int IDOK = 1;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

namespace platform {

using MessageBoxPresenter = std::function<int(const std::string& text, const std::string& caption, UINT flags)>;

// Installs the presenter (an empty function restores the default).
void SetMessageBoxPresenter(MessageBoxPresenter presenter);

}  // namespace platform

int MessageBoxA(const std::string& text, const std::string& caption, UINT flags);
