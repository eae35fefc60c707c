/*
 * Starts a program with administrator rights through the shell's "runas" verb, then waits for it,
 * ends it or releases it by the handle that the start returned. That handle must be closed last,
 * since the other calls need it open.
 */
#include "NrvElevation.h"

#include <windows.h>
#include <shellapi.h>

#include "WinText.h"

namespace nrv {
namespace {

class Win32Elevation : public NrvElevation {
 public:
  LaunchResult shell_execute_runas(const std::string& file, const std::string& directory) override {
    // Named variables, because `info` keeps bare pointers into them until the call returns.
    const std::wstring wide_file = common::widen(file);
    const std::wstring wide_directory = common::widen(directory);
    SHELLEXECUTEINFOW info;
    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    // Without this flag the shell returns no process handle in `hProcess`.
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = L"runas";
    info.lpFile = wide_file.c_str();
    info.lpDirectory = wide_directory.c_str();
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
      // Read at once, before another system call can overwrite it.
      const DWORD err = GetLastError();
      return {.ok = false, .process = nullptr, .last_error = err};
    }
    return {.ok = true, .process = info.hProcess, .last_error = 0};
  }

  unsigned long wait_for_single_object(ElevatedHandle process, unsigned long milliseconds) override {
    return WaitForSingleObject(static_cast<HANDLE>(process), milliseconds);
  }

  bool terminate_process(ElevatedHandle process, unsigned int exit_code) override {
    return TerminateProcess(static_cast<HANDLE>(process), exit_code) != 0;
  }

  bool close_handle(ElevatedHandle process) override {
    return CloseHandle(static_cast<HANDLE>(process)) != 0;
  }
};

}  // namespace

NrvElevation& default_elevation() {
  static Win32Elevation instance;
  return instance;
}

}  // namespace nrv
