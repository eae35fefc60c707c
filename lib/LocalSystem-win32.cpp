/*
 * Answers the logger's questions about standard error, the code page and the clock through the
 * Windows API. Terminal detection, width and output all start from stderr_console(), which decides
 * between console calls and a plain fallback.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "CodePages.h"
#include "LocalSystem.h"

namespace nrv {

namespace {

// GetConsoleMode fails on a file or pipe, so its success is the test for a console. The handle
// belongs to the process and must not be closed by callers.
HANDLE stderr_console() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (h == nullptr || h == INVALID_HANDLE_VALUE || !GetConsoleMode(h, &mode)) return nullptr;
  return h;
}

}  // namespace

std::string locale_codeset() { return common::code_page_name(GetACP()); }

bool stderr_is_terminal() {
  if (_isatty(2) == 0) return false;
  HANDLE h = stderr_console();
  if (!h) return false;  // a character device that is no console (NUL)
  DWORD mode = 0;
  GetConsoleMode(h, &mode);
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  // A console that cannot take escape codes shows the text without style.
  return SetConsoleMode(h, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int console_width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (HANDLE h = stderr_console(); h && GetConsoleScreenBufferInfo(h, &info)) {
    // Both edges are inclusive, so Left 0 and Right 119 make 120 columns. This is the visible
    // window, not the wider screen buffer.
    const int cols = info.srWindow.Right - info.srWindow.Left + 1;
    if (cols > 0) return cols;
  }
  if (const char* cols = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long n = std::strtol(cols, &end, 10);
    if (end != cols && *end == '\0' && n > 0 && n < 10000) return static_cast<int>(n);
  }
  return 80;
}

void write_stderr(const std::string& text) {
  // WriteConsoleW bypasses the C stream, so text still buffered there has to go out first to keep
  // the order.
  std::fflush(stderr);
  if (HANDLE h = stderr_console(); h && !text.empty()) {
    // The first call only measures the UTF-16 length; the second fills the buffer.
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    DWORD written = 0;
    if (WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) return;
  }
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

LocalTime local_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  LocalTime out;
  // Microsoft's localtime_s takes the result first, the reverse of localtime_r.
  localtime_s(&out.tm, &secs);
  out.millis = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return out;
}

}  // namespace nrv
