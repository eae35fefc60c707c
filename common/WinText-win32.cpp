/*
 * Converts between UTF-8 and UTF-16 with paired system calls, the first measuring and the second
 * filling a string of that size, and builds error texts on top of narrow.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "WinText.h"

namespace common {

std::wstring widen(std::string_view s) {
  // The system call treats a length of 0 as an error, so empty text is answered here.
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::string win_error_text(unsigned long err) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in buf, hence the cast;
  // LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1 as they are, since no
  // arguments are passed.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = buf ? narrow(buf) : "error";
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return "[WinError " + std::to_string(err) + "] " + text;
}

}  // namespace common
