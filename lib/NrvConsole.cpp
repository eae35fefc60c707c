#include "NrvConsole.h"

#include <stdexcept>

#include "Interrupt.h"
#include "NrvConst.h"
#include "NrvLogger.h"
#include "NrvShellHandle.h"
#include "PyText.h"
#include "Utf8.h"

#ifdef _WIN32
#include <fmt/format.h>

#include "Charset.h"
#include "CodePages.h"
#endif

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace nrv {
namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// {cmd} of the messages: a text as given, a list in list form.
std::string cmd_text(const Command& cmd) {
  if (const auto* text = std::get_if<std::string>(&cmd)) return *text;
  return common::repr_list(std::get<std::vector<std::string>>(cmd));
}

std::vector<std::string> to_argv(const Command& cmd) {
  if (const auto* text = std::get_if<std::string>(&cmd)) return NrvConsole::split_command(*text);
  return std::get<std::vector<std::string>>(cmd);
}

// Console text of a child: decoded strictly (the ANSI code page on Windows,
// UTF-8 elsewhere), CR LF and lone CR made LF.
std::string decode_text(const std::string& bytes) {
  std::string text;
#ifdef _WIN32
  const unsigned code_page = GetACP();
  if (code_page != common::kCodePageUtf8) {
    // The code page's own tables accept bytes it leaves undefined (0x81 in
    // 1252): the strict conversion refuses them.
    const std::string name = common::code_page_name(code_page);
    std::size_t bad = 0;
    auto converted = common::convert_charset(bytes, name.c_str(), "UTF-8", bad);
    if (!converted) {
      if (bad == std::string::npos) throw std::runtime_error("unknown encoding: " + name);
      throw std::runtime_error(fmt::format("'{}' codec can't decode byte 0x{:02x} in position {}: character maps to <undefined>",
                                           name, static_cast<unsigned char>(bytes[bad]), bad));
    }
    text = std::move(*converted);
  } else
#endif
  {
    if (auto bad = common::utf8_check(bytes)) throw std::runtime_error(bad->message(bytes));
    text = bytes;
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Ends and reaps a child whose wait was cut short by an error or an
// interrupt, so that no operation leaves a child behind.
void end_child(common::Process& proc, bool tree) {
  try {
    if (tree) proc.kill_group();
    proc.terminate();
    proc.close_pipes();
    proc.wait();
  } catch (const std::exception&) {
    // The first failure is the one to report.
  } catch (const common::Interrupted&) {
    // Likewise: the interrupt already on its way wins.
  }
}

// Starts argv and waits for its end with no time limit; returns the child
// ended, having cleaned up after any failure of the wait.
std::unique_ptr<common::Process> run_to_end(const std::vector<std::string>& argv,
                                            const common::SpawnOptions& options) {
  auto proc = common::Process::start(argv, options);
  try {
    proc->wait();
  } catch (...) {
    end_child(*proc, options.new_process_group);
    throw;
  }
  return proc;
}

}  // namespace

NrvConsole::NrvConsole(NrvShellHandle& handle) : nrv_log_(handle.nrv_log()) {}
NrvConsole::NrvConsole(NrvLogger& log) : nrv_log_(log) {}

std::vector<std::string> NrvConsole::split_command(const std::string& text) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < text.size()) {
    if (is_separator(text[i])) {
      ++i;
      continue;
    }
    size_t start = i;
    if (text[i] == '"' || text[i] == '\'') {
      size_t close = text.find(text[i], i + 1);
      if (close == std::string::npos) throw std::runtime_error("No closing quotation");
      i = close + 1;
    } else {
      while (i < text.size() && !is_separator(text[i])) ++i;
    }
    args.push_back(text.substr(start, i - start));
  }
  return args;
}

void NrvConsole::_kill_process_tree(common::Process& process) {
#ifdef _WIN32
  common::SpawnOptions quiet;
  quiet.stdout_mode = common::Stream::Discard;
  quiet.stderr_mode = common::Stream::Discard;
  auto taskkill = common::Process::start({"taskkill", "/F", "/T", "/PID", std::to_string(process.pid())}, quiet);
  taskkill->wait();
#else
  // Every child of run_with_timeout leads its own process group.
  process.kill_group();
#endif
  process.terminate();
  // Output is no longer wanted, and a grandchild must not keep the wait open.
  process.close_pipes();
  process.wait();
}

std::pair<int, std::string> NrvConsole::run_with_timeout(const Command& command, std::optional<double> timeout) {
  common::SpawnOptions options;
  options.stdout_mode = common::Stream::Pipe;
  options.stderr_mode = common::Stream::Pipe;
#ifndef _WIN32
  options.new_process_group = true;
#endif
  auto proc = common::Process::start(to_argv(command), options);
  bool ended;
  try {
    ended = proc->wait(timeout);
  } catch (...) {
    end_child(*proc, true);
    throw;
  }
  if (!ended) {
    nrv_log_.print_log("Timeout expired");
    _kill_process_tree(*proc);
    return {-1, ""};
  }
  proc->close_pipes();
  return {proc->returncode(), proc->out()};
}

std::pair<int, std::optional<std::chrono::microseconds>> NrvConsole::exec_cmd_with_time(
    const Command& cmd, int retry_times, std::optional<double> timeout) {
  const std::string shown = cmd_text(cmd);
  nrv_log_.print_log("Cmd [" + shown + "]");
  for (int attempt = 0; attempt < retry_times; ++attempt) {
    try {
      auto start = std::chrono::system_clock::now();
      auto [status, output] = run_with_timeout(cmd, timeout);
      auto end = std::chrono::system_clock::now();
      if (status == 0) return {0, std::chrono::duration_cast<std::chrono::microseconds>(end - start)};
      nrv_log_.print_log("Cmd [" + shown + "] Error (retry:" + std::to_string(attempt) + ") (" +
                         std::to_string(status) + ", " + (output.empty() ? "" : common::repr_bytes(output)) + ")");
    } catch (const std::exception& e) {
      nrv_log_.print_log(shown + " exception: " + e.what());
    }
  }
  return {-1, std::nullopt};
}

std::pair<int, std::string> NrvConsole::exec_cmd_with_output(const Command& cmd) {
  const std::string shown = cmd_text(cmd);
  nrv_log_.print_log("Cmd [" + shown + "]");
  try {
    auto proc = run_to_end(to_argv(cmd), common::capture_output());
    std::string text = decode_text(proc->out()) + decode_text(proc->err());
    return {proc->returncode(), text};
  } catch (const std::exception& e) {
    nrv_log_.print_log(shown + " exception: " + e.what());
    return {-1, ""};
  }
}

int NrvConsole::exec_cmd(const Command& cmd) {
  std::string shown;
  try {
    shown = cmd_text(cmd);
    nrv_log_.print_log("Cmd [" + shown + "]");
    int status = run_to_end(to_argv(cmd), {})->returncode();
    if (status != 0) nrv_log_.print_log("Cmd [" + shown + "] Error (" + std::to_string(status) + ")");
    return status;
  } catch (const std::exception& e) {
    nrv_log_.print_log(shown + " exception: " + e.what());
    return -1;
  }
}

bool NrvConsole::wait_until_done(const std::string& img_name) {
  for (int look = 0; look < NrvConst::EXEC_WAIT_INT; ++look) {
#ifdef _WIN32
    auto proc = run_to_end({"tasklist", "/FI", "IMAGENAME eq " + img_name}, common::capture_output());
    bool gone = proc->returncode() == 0 && decode_text(proc->out()).find(img_name) == std::string::npos;
#else
    bool gone = !common::image_running(img_name);
#endif
    if (gone) {
      nrv_log_.print_log(img_name + " Done");
      return true;
    }
    nrv_log_.print_log(img_name + " Processing...");
    sleep_(NrvConst::EXEC_WAIT_INT);
  }
  nrv_log_.print_log(img_name + " Timeout");
  return false;
}

void NrvConsole::set_sleep(std::function<void(double)> sleep) {
  sleep_ = sleep ? std::move(sleep) : common::interruptible_sleep;
}

}  // namespace nrv
