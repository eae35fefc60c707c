/*
 * Sends messages to two places, styled text on standard error and timestamped records in a log
 * file. print_log and print_box reach the file through write_record, while warnings, notes and
 * info lines go to the console only. enable_log_ decides whether ordinary records and info lines
 * are shown, and show_detail_ whether markup in shown records is interpreted. The constructor
 * opens the first file through switch_new_log_file, and a later call to that method replaces it.
 */
#include "NrvLogger.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

#include "FsPath.h"
#include "LocalSystem.h"
#include "LocaleEncoder.h"
#include "Markup.h"
#include "Panel.h"
#include "PyText.h"

namespace nrv {

namespace {

#ifdef _WIN32
constexpr char kPathSep = '\\';
constexpr const char* kLineEnd = "\r\n";
#else
constexpr char kPathSep = '/';
constexpr const char* kLineEnd = "\n";
#endif

// One print on a styled console: markup interpreted (or shown as is), then
// a line end.
void console_print(const std::string& text, bool markup) {
  const bool ansi = stderr_is_terminal();
  std::string out = markup ? render_markup(text, ansi) : text;
  out += '\n';
  write_stderr(out);
}

// Both formats used in this code give 19 characters, well within buf; strftime leaves the buffer
// unspecified when the result does not fit, so a much longer format needs a larger one.
std::string stamp(const char* format, const LocalTime& t) {
  char buf[64];
  std::strftime(buf, sizeof buf, format, &t.tm);
  return buf;
}

std::string base_name(const char* path) {
  std::string p = path;
  const std::size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

NrvLogger::NrvLogger() : NrvLogger(kPathSep) {}

NrvLogger::NrvLogger(char path_separator)
    : path_sep_(path_separator), encoder_(std::make_unique<LocaleEncoder>()) {
  switch_new_log_file();
}

NrvLogger::~NrvLogger() {
  if (file_) std::fclose(file_);
}

void NrvLogger::set_show_log(bool flag) { enable_log_ = flag; }

void NrvLogger::set_show_detail(bool flag) { show_detail_ = flag; }

std::string NrvLogger::get_log_filename(const std::string& timestamp) const {
  return common::path_text(common::fs_path(log_folder_) / common::fs_path("tool_log_" + timestamp + ".log"));
}

void NrvLogger::switch_new_log_file() {
  std::error_code ec;
  const std::filesystem::path folder = common::fs_path(log_folder_);
  std::filesystem::create_directories(folder, ec);
  // A path that exists but is no folder is turned into an error here; the last !ec keeps the error
  // of a failed is_directory query from being overwritten.
  if (!ec && !std::filesystem::is_directory(folder, ec) && !ec)
    ec = std::make_error_code(std::errc::not_a_directory);
  if (ec)
    throw std::runtime_error(
        fmt::format("Cannot create the log folder {}: {}", log_folder_, ec.message()));

  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  // The name is exact to the second, and append mode lets a switch within the same second go on in
  // the same file instead of emptying it.
  const std::string path = get_log_filename(stamp("%Y-%m-%d_%H-%M-%S", local_now()));
  std::FILE* f = common::open_file(path, "ab");
  if (!f)
    throw std::runtime_error(
        fmt::format("Cannot open the log file {}: {}", path, std::strerror(errno)));
  file_ = f;
  log_path_ = path;
}

void NrvLogger::print_log(const std::string& msg, bool force) {
  // Printed here only while the console handler is off; when it is on, handle_record prints the
  // message and a second copy would appear.
  if (force && !enable_log_) console_print(msg, true);
  handle_record(msg, __FILE__, __LINE__);
}

void NrvLogger::handle_record(const std::string& msg, const char* source_file, int lineno) {
  std::string text = msg;
  for (char& c : text)
    if (c == '/') c = path_sep_;
  // Console handler first (silent while console logging is off), then the file.
  if (enable_log_) console_print(text, show_detail_);
  write_record(text, base_name(source_file), lineno);
}

void NrvLogger::print_box(const std::string& msg, const std::string& color) {
  const std::string panel = "[bold " + color + "]" + msg + "[/]";
  write_stderr(render_panel(panel, console_width(), stderr_is_terminal()) + "\n");
  emit_to_file(msg);
}

void NrvLogger::emit_to_file(const std::string& msg) {
  std::string text = msg;
  for (char& c : text)
    if (c == '/') c = path_sep_;
  write_record(text, "", 0);
}

void NrvLogger::write_record(const std::string& msg, const std::string& filename, int lineno) {
  if (!file_) return;
  const LocalTime now = local_now();
  std::string line =
      fmt::format("{},{:03d} - DEBUG - {}:{} - ", stamp("%Y-%m-%d %H:%M:%S", now), now.millis, filename, lineno);
  for (char c : msg) {
    // The file is open in binary mode, so the platform's line end has to be written out here.
    if (c == '\n')
      line += kLineEnd;
    else
      line += c;
  }
  line += kLineEnd;

  std::string error;
  std::optional<std::string> encoded = encoder_->encode(line, error);
  if (encoded) {
    const bool ok = std::fwrite(encoded->data(), 1, encoded->size(), file_) == encoded->size();
    // Flushing after each record hands it to the system at once and brings out errors that
    // fwrite's buffering would hide. A failure is reported on standard error below, not thrown.
    const bool flushed = std::fflush(file_) == 0;
    if (ok && flushed) return;
    error = std::strerror(errno);
    std::clearerr(file_);
  }
  write_stderr(fmt::format("--- Logging error ---\nCannot write a record to {}: {}\nMessage: {}\n",
                           log_path_, error, common::repr_str(msg)));
}

void NrvLogger::print_warning(const std::string& msg) {
  console_print("\n[bold yellow]\u26a0\ufe0f  Warning: " + msg + "\n[/]", true);
}

void NrvLogger::print_notes(const std::string& msg) {
  console_print("\n[bold green]\U0001f514 Note: " + msg + "\n[/]", true);
}

void NrvLogger::print_info(const std::string& msg) {
  if (!enable_log_) return;
  console_print("\n[bold blue]\u2755\u2755 " + msg + " \u2755\u2755\n[/]", true);
}

}  // namespace nrv
