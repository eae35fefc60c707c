#include "LocalSystem.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace nrv {

std::string locale_codeset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "UTF-8";  // unknown locale: C rules
  std::string cs = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return cs;
}

bool stderr_is_terminal() { return isatty(STDERR_FILENO) == 1; }

int console_width() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return columns_variable(80);
}

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace nrv
