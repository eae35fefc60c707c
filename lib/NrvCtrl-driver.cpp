// The QVX driver package: its installer and uninstaller run from the driver
// folder; the log they write in driver/ is the signal that device detection
// has finished, and its content decides the outcome. An installer still
// running once the log is there is ended, so that a dialog left open at its
// end cannot hold the command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "NrvConsole.h"
#include "FsPath.h"
#include "NrvConst.h"
#include "NrvCtrl.h"
#include "NrvLogger.h"

namespace nrv {
namespace fs = std::filesystem;

namespace {

constexpr const char* kMatchPhrase = "matching device(s) found";
constexpr double kPollSeconds = 1.0;

std::optional<std::string> existing(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return common::path_text(path);
  return std::nullopt;
}

int look_budget() { return NrvConst::EXEC_WAIT_CNT * NrvConst::EXEC_WAIT_INT; }

// Ends an installer that still runs together with everything it started, or
// collects the end of one that has ended.
void finish_installer(common::Process& installer) {
  if (installer.poll())
    installer.wait();
  else
    NrvConsole::_kill_process_tree(installer);
}

}  // namespace

std::optional<std::string> NrvCtrl::get_install_qvx_file_path() const {
  return existing(common::fs_path(driver_path) / NrvConst::INS_QVX_FILE_NAME);
}

std::optional<std::string> NrvCtrl::get_uninstall_qvx_file_path() const {
  return existing(common::fs_path(driver_path) / NrvConst::RM_QVX_FILE_NAME);
}

std::optional<std::string> NrvCtrl::get_install_qvx_log_file_path() const {
  return existing(common::fs_path(driver_path) / "driver" / NrvConst::INS_QVX_LOG_FILE_NAME);
}

std::optional<std::string> NrvCtrl::get_uninstall_qvx_log_file_path() const {
  return existing(common::fs_path(driver_path) / "driver" / NrvConst::RM_QVX_LOG_FILE_NAME);
}

bool NrvCtrl::install_qvx() {
  const auto exe = get_install_qvx_file_path();
  if (!exe) {
    nrv_log.print_log("Cannot find Install QVX exe");
    return false;
  }
  // A log left by an earlier run would end the wait at once.
  if (const auto stale = get_install_qvx_log_file_path()) fs::remove(common::fs_path(*stale));
  return _run_qvx_and_check_log(*exe, [this] { return get_install_qvx_log_file_path(); });
}

bool NrvCtrl::uninstall_qvx() {
  const auto exe = get_uninstall_qvx_file_path();
  if (!exe) {
    nrv_log.print_log(std::string("Cannot found ") + NrvConst::RM_QVX_FILE_NAME);
    return false;
  }
  if (const auto stale = get_uninstall_qvx_log_file_path()) fs::remove(common::fs_path(*stale));
  return _run_qvx_and_check_log(*exe, [this] { return get_uninstall_qvx_log_file_path(); });
}

bool NrvCtrl::_run_qvx_and_check_log(const std::string& exe_path, const LogGetter& log_getter) {
  common::SpawnOptions options;
  options.stdout_mode = common::Stream::Discard;
  options.stderr_mode = common::Stream::Discard;
#ifndef _WIN32
  // So that the tree kill (a signal to the group) reaches what it starts.
  // Windows ends the tree with taskkill, and a new group there would
  // switch Ctrl-C off in the installer.
  options.new_process_group = true;
#endif
  std::unique_ptr<common::Process> installer;
  try {
    installer = qvx_start({exe_path}, options);
  } catch (const common::OSError& e) {
    if (static_cast<unsigned long>(e.code()) != NrvElevation::ELEVATION_REQUIRED_ERROR) throw;
    nrv_log.print_log("Elevation required \xE2\x80\x94 prompting UAC for QVX installer...");
    return _run_qvx_elevated(exe_path, log_getter);
  }

  std::optional<std::string> log;
  bool stopped = false;
  try {
    for (int elapsed = 0; elapsed < look_budget(); ++elapsed) {
      log = log_getter();
      if (log) {
        finish_installer(*installer);
        stopped = true;
        break;
      }
      if (installer->poll()) {
        installer->wait();
        log = log_getter();
        stopped = true;
        break;
      }
      qvx_sleep(kPollSeconds);
    }
  } catch (const common::Interrupted&) {
    // The installer runs in a process group of its own, out of reach of the
    // terminal's Ctrl-C: end it here rather than leave it behind.
    NrvConsole::_kill_process_tree(*installer);
    throw;
  }
  if (!stopped) finish_installer(*installer);
  if (!log) return false;
  return _check_qvx_log(*log);
}

bool NrvCtrl::_run_qvx_elevated(const std::string& exe_path, const LogGetter& log_getter) {
  NrvElevation& api = *qvx_elevation;
  ElevatedHandle handle = _launch_elevated_win32(exe_path, api);
  if (handle == nullptr) {
    nrv_log.print_log("ShellExecuteEx returned a null process handle");
    return false;
  }

  std::optional<std::string> log;
  try {
    bool stopped = false;
    for (int elapsed = 0; elapsed < look_budget(); ++elapsed) {
      const unsigned long wait_result = api.wait_for_single_object(handle, NrvElevation::WAIT_SLICE_MS);
      common::check_interrupt();
      log = log_getter();
      if (log) {
        // The installer alone: what it started is left to finish.
        if (wait_result == NrvElevation::WAIT_TIMED_OUT) api.terminate_process(handle, 1);
        stopped = true;
        break;
      }
      if (wait_result != NrvElevation::WAIT_TIMED_OUT) {
        log = log_getter();
        stopped = true;
        break;
      }
    }
    if (!stopped) api.terminate_process(handle, 1);
  } catch (...) {
    api.close_handle(handle);
    throw;
  }
  api.close_handle(handle);

  if (!log) return false;
  return _check_qvx_log(*log);
}

ElevatedHandle NrvCtrl::_launch_elevated_win32(const std::string& exe_path, NrvElevation& api) {
  const std::string directory = common::path_text(common::fs_path(exe_path).parent_path());
  const NrvElevation::LaunchResult result = api.shell_execute_runas(exe_path, directory);
  if (!result.ok) {
    const unsigned long err = result.last_error;
    throw common::OSError(static_cast<int>(err),
                          "ShellExecuteExW failed (error " + std::to_string(err) + ")");
  }
  return result.process;
}

bool NrvCtrl::_check_qvx_log(const std::string& log_file_path) {
  std::string text;
  int err = 0;
  if (std::FILE* f = common::open_file(log_file_path, "rb")) {
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    if (std::ferror(f)) err = errno ? errno : EIO;
    std::fclose(f);
  } else {
    err = errno;
  }
  if (err != 0) {
    nrv_log.print_log("QVX log: cannot read " + log_file_path + ": " + std::strerror(err));
    return false;
  }
  // The phrase is ASCII, and decoding with replacement never swallows an
  // ASCII byte, so a search of the raw bytes decides the same.
  if (text.find(kMatchPhrase) != std::string::npos) {
    nrv_log.print_log("QVX log: matching device(s) found (" + log_file_path + ")");
    return true;
  }
  nrv_log.print_log("QVX log: no matching devices found (" + log_file_path + ")");
  return false;
}

}  // namespace nrv
