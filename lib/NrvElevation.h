// The Windows elevation prompt for a program that demands administrator
// rights: ShellExecuteExW with the verb "runas", and the handle calls used
// to wait for, end and release the program it started. The driver package
// reaches these calls only through this interface, so its logic runs
// against a fake anywhere. NrvElevation-win32.cpp holds the real calls;
// other systems get a stand-in whose start always fails.
#pragma once

#include <string>

namespace nrv {

using ElevatedHandle = void*;

class NrvElevation {
 public:
  static constexpr unsigned long ELEVATION_REQUIRED_ERROR = 740;  // ERROR_ELEVATION_REQUIRED
  static constexpr unsigned long WAIT_TIMED_OUT = 258;  // WAIT_TIMEOUT
  static constexpr unsigned long WAIT_SLICE_MS = 1000;

  struct LaunchResult {
    bool ok = false;                  // what ShellExecuteExW returned
    ElevatedHandle process = nullptr;  // hProcess of the record
    unsigned long last_error = 0;     // GetLastError() right after a failed call
  };

  virtual ~NrvElevation() = default;

  // ShellExecuteExW on a zero-filled record: SEE_MASK_NOCLOSEPROCESS only,
  // verb "runas", `file`, `directory`, SW_HIDE, no window, no parameters.
  virtual LaunchResult shell_execute_runas(const std::string& file,
                                           const std::string& directory) = 0;
  // WaitForSingleObject: 0 once the program has ended, WAIT_TIMED_OUT
  // after `milliseconds` while it runs, anything else on failure.
  virtual unsigned long wait_for_single_object(ElevatedHandle process,
                                               unsigned long milliseconds) = 0;
  virtual bool terminate_process(ElevatedHandle process, unsigned int exit_code) = 0;
  virtual bool close_handle(ElevatedHandle process) = 0;
};

// The system's implementation (a process-wide object).
NrvElevation& default_elevation();

}  // namespace nrv
