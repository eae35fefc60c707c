// The single output channel of zorvakit: the per-run log file under
// logs/ of the working folder, the console log handler (visible with -s),
// and styled prints on standard error (boxes, notes, info lines).
//
// Output kinds:
//   forced log  print_log(msg, true)   always shown, always in the file
//   log         print_log(msg)         file; shown only with console logging
//   box         print_box(msg)         always shown boxed; plain text to file
//   note        print_notes(msg)       always shown, never in the file
//   info        print_info(msg)        shown only with console logging
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace nrv {

class LocaleEncoder;

class NrvLogger {
 public:
  // Creates logs/ under the working folder and opens
  // logs/tool_log_<YYYY-MM-DD_HH-MM-SS>.log for appending.
  // Throws std::runtime_error when the folder or the file cannot be made.
  NrvLogger();
  // The same with another path separator for the lines that pass through
  // the log handler (the Windows form is '\\').
  explicit NrvLogger(char path_separator);
  ~NrvLogger();
  NrvLogger(const NrvLogger&) = delete;
  NrvLogger& operator=(const NrvLogger&) = delete;

  void set_show_log(bool flag);
  void set_show_detail(bool flag);
  bool show_log() const { return enable_log_; }

  void print_log(const std::string& msg, bool force = false);
  void print_box(const std::string& msg, const std::string& color = "");
  void print_warning(const std::string& msg);
  void print_notes(const std::string& msg);
  void print_info(const std::string& msg);

  std::string get_log_filename(const std::string& timestamp) const;
  void switch_new_log_file();
  const std::string& log_path() const { return log_path_; }

 private:
  void handle_record(const std::string& msg, const char* source_file, int lineno);
  void emit_to_file(const std::string& msg);
  void write_record(const std::string& msg, const std::string& filename, int lineno);

  char path_sep_;
  std::unique_ptr<LocaleEncoder> encoder_;
  bool enable_log_ = false;
  bool show_detail_ = false;
  std::string log_folder_ = "logs";
  std::string log_path_;
  std::FILE* file_ = nullptr;
};

}  // namespace nrv
