// Runs external programs for zorvakit: with or without a time limit, with a
// bounded number of attempts, output captured as bytes, as text, or left on
// the console; and ends a child together with the processes it started.
// Never goes through a command interpreter.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Interrupt.h"
#include "Subprocess.h"

namespace nrv {

class NrvLogger;
class NrvShellHandle;

// A command: an argument list (program first), or one text split by
// NrvConsole::split_command.
using Command = std::variant<std::string, std::vector<std::string>>;

class NrvConsole {
 public:
  explicit NrvConsole(NrvShellHandle& handle);
  explicit NrvConsole(NrvLogger& log);

  // Windows-style splitting: blanks/tabs/CR/LF separate; an argument that
  // begins with ' or " runs to the next same quote, quotes kept; throws
  // std::runtime_error("No closing quotation") for an unclosed quote.
  static std::vector<std::string> split_command(const std::string& text);

  // Ends `process` and everything it started (taskkill /F /T on Windows;
  // the process group elsewhere), then terminates and waits for it.
  static void _kill_process_tree(common::Process& process);

  std::pair<int, std::string> run_with_timeout(const Command& command,
                                               std::optional<double> timeout = std::nullopt);
  std::pair<int, std::optional<std::chrono::microseconds>> exec_cmd_with_time(
      const Command& cmd, int retry_times = 1, std::optional<double> timeout = std::nullopt);
  std::pair<int, std::string> exec_cmd_with_output(const Command& cmd);
  int exec_cmd(const Command& cmd);
  bool wait_until_done(const std::string& img_name);

  NrvLogger& nrv_log() { return nrv_log_; }

  // The pause between two looks of wait_until_done; common::interruptible_sleep
  // unless a test puts a recorder in its place (empty restores it).
  void set_sleep(std::function<void(double)> sleep);

 private:
  NrvLogger& nrv_log_;
  std::function<void(double)> sleep_ = common::interruptible_sleep;
};

}  // namespace nrv
