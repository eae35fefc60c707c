// The C runtime's command-line quoting, used to join an argument vector
// into one Windows command line. Pure text work, built on every platform.
#include "Subprocess.h"

namespace common {

std::string quote_windows_arg(const std::string& arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  std::string out;
  if (enclose) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
      backslashes = 0;
    } else {
      out.append(backslashes, '\\');
      backslashes = 0;
      out += c;
    }
  }
  // Trailing backslashes stay single unless a closing quote follows them.
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

std::string join_windows_command_line(const std::vector<std::string>& argv) {
  std::string line;
  for (size_t i = 0; i < argv.size(); ++i) {
    if (i) line += ' ';
    line += quote_windows_arg(argv[i]);
  }
  return line;
}

}  // namespace common
