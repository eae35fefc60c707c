// Text at the Windows API boundary (Windows builds only; WinText-win32.cpp):
// our UTF-8 strings as UTF-16 and back, and the text of a system error code.
#pragma once

#include <string>
#include <string_view>

namespace common {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view wide);

// "[WinError 5] Access is denied."
std::string win_error_text(unsigned long err);

}  // namespace common
