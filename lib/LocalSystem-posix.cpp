/*
 * Answers the logger's questions about standard error, the locale and the clock with POSIX calls;
 * the functions work independently and keep no state here.
 */
#include "LocalSystem.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace nrv {

std::string locale_codeset() {
  // The empty name selects the locale from the environment, and the process's own locale stays
  // unchanged.
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "UTF-8";  // unknown locale: C rules
  // Copied into a string first, since freelocale may invalidate what nl_langinfo_l returned.
  std::string cs = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return cs;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

int console_width() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  if (const char* cols = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long n = std::strtol(cols, &end, 10);
    // The whole value must be a number from 1 to 9999: "80x" or "0" gives 80.
    if (end != cols && *end == '\0' && n > 0 && n < 10000) return static_cast<int>(n);
  }
  return 80;
}

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

LocalTime local_now() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  LocalTime out;
  localtime_r(&secs, &out.tm);
  out.millis = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return out;
}

}  // namespace nrv
