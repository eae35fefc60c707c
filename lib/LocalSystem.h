// What the logger asks of the system it runs on: the character set of the
// log file, the console on standard error (terminal or not, width, output)
// and the local time. LocalSystem-posix.cpp and LocalSystem-win32.cpp.
#pragma once

#include <ctime>
#include <string>

namespace nrv {

// The character set of the log file: the locale's (LC_CTYPE from the
// environment) on POSIX, the ANSI code page ("cp1252"; "utf-8") on Windows.
std::string locale_codeset();

// True when standard error is a terminal that shows style codes (on Windows
// a console, switched to escape-code processing here).
bool stderr_is_terminal();

// The width in columns of the console on standard error; else COLUMNS; else 80.
int console_width();

// Writes UTF-8 text to standard error at once (to a Windows console as
// UTF-16, so that it shows whatever the console's code page).
void write_stderr(const std::string& text);

// The local time now, with its milliseconds.
struct LocalTime {
  std::tm tm{};
  long millis = 0;
};
LocalTime local_now();

}  // namespace nrv
