// Windows process layer: CreateProcessW with the C runtime's quoting, one
// reader thread per pipe, tasklist for the process listing.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <vector>
#include <memory>
#include <chrono>
#include <cwctype>
#include <thread>

#include "Interrupt.h"
#include "Subprocess.h"
#include "WinText.h"

namespace common {
namespace {

constexpr DWORD kTickMs = 100;

std::string error_text(DWORD err) { return win_error_text(err); }

// A start error in the POSIX side's form: "[WinError 2] The system cannot
// find the file specified: 'name'".
[[noreturn]] void throw_start_error(DWORD err, const std::string& name) {
  std::string text = error_text(err);
  while (!text.empty() && text.back() == '.') text.pop_back();
  text += ": '" + name + "'";
  if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND)
    throw ProgramNotFound(static_cast<int>(err), text);
  throw OSError(static_cast<int>(err), text);
}

std::wstring upper(std::wstring s) {
  std::transform(s.begin(), s.end(), s.begin(), ::towupper);
  return s;
}

// A variable of a prepared environment (names compare without letter case;
// a later entry wins, as when the block is built).
std::optional<std::wstring> env_value(const Environment& env, const wchar_t* key) {
  for (auto it = env.rbegin(); it != env.rend(); ++it)
    if (upper(widen(it->first)) == key) return widen(it->second);
  return std::nullopt;
}

std::vector<std::wstring> split_list(const std::wstring& list) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(L';', start);
    if (end == std::wstring::npos) end = list.size();
    std::wstring item = list.substr(start, end - start);
    if (!item.empty()) out.push_back(item);
    start = end + 1;
  }
  return out;
}

bool is_file(const std::wstring& path) {
  DWORD attrs = GetFileAttributesW(path.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

// The system folders, where Windows finds its own programs (cmd, taskkill).
std::vector<std::wstring> system_folders() {
  std::vector<std::wstring> out;
  for (auto get : {GetSystemDirectoryW, GetWindowsDirectoryW}) {
    wchar_t buf[MAX_PATH];
    const UINT n = get(buf, MAX_PATH);
    if (n > 0 && n < MAX_PATH) out.emplace_back(buf, n);
  }
  return out;
}

// The program file of a bare name on a prepared environment's PATH (then in
// the system folders, which Windows always searches), trying the name as
// given and then with each PATHEXT extension when it has none. None for a
// name with a folder (CreateProcessW takes it as it is); ProgramNotFound
// when there is no such file.
std::optional<std::wstring> search_prepared_path(const std::string& name, const Environment& env) {
  if (name.find_first_of("/\\:") != std::string::npos) return std::nullopt;
  const std::wstring wname = widen(name);
  std::vector<std::wstring> names{wname};
  const size_t dot = wname.rfind(L'.');
  if (dot == std::wstring::npos || dot == 0) {
    for (const auto& ext : split_list(env_value(env, L"PATHEXT").value_or(L".COM;.EXE;.BAT;.CMD")))
      names.push_back(wname + ext);
  }
  std::vector<std::wstring> folders = split_list(env_value(env, L"PATH").value_or(L""));
  for (auto& f : system_folders()) folders.push_back(std::move(f));
  for (std::wstring dir : folders) {
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    for (const auto& n : names)
      if (is_file(dir + n)) return dir + n;
  }
  throw_start_error(ERROR_FILE_NOT_FOUND, name);
}

void close_handle(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  h = nullptr;
}

class WinProcess : public Process {
 public:
  WinProcess(PROCESS_INFORMATION pi, HANDLE out_read, HANDLE err_read) : pi_(pi) {
    close_handle(pi_.hThread);
    if (out_read) {
      ++*readers_left_;
      out_thread_ = std::thread(reader, out_read, out_, readers_left_);
    }
    if (err_read) {
      ++*readers_left_;
      err_thread_ = std::thread(reader, err_read, err_, readers_left_);
    }
  }
  ~WinProcess() override {
    close_pipes();
    close_handle(pi_.hProcess);
  }

  int pid() const override { return static_cast<int>(pi_.dwProcessId); }

  bool wait(std::optional<double> timeout) override {
    // A limit the clock cannot count (beyond centuries) is no limit.
    if (timeout && *timeout > 1e9) timeout.reset();
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(timeout ? static_cast<long long>(std::max(0.0, *timeout) * 1000) : 0);
    while (true) {
      check_interrupt();
      DWORD ms = kTickMs;
      if (timeout) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        ms = static_cast<DWORD>(std::clamp<long long>(left.count(), 0, kTickMs));
      }
      if (!ended_) {
        ended_ = WaitForSingleObject(pi_.hProcess, ms) == WAIT_OBJECT_0;
      } else {
        // Ended, but something it started may still hold the pipes open.
        Sleep(std::min<DWORD>(ms, 10));
      }
      if (ended_ && readers_done()) {
        join_readers();
        return poll();
      }
      if (timeout && std::chrono::steady_clock::now() >= deadline) return false;
    }
  }

  bool poll() override {
    DWORD code = 0;
    if (!GetExitCodeProcess(pi_.hProcess, &code)) throw OSError(static_cast<int>(GetLastError()), error_text(GetLastError()));
    if (code == STILL_ACTIVE && WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0) return false;
    returncode_ = static_cast<int>(code);
    return true;
  }

  int returncode() const override { return returncode_; }
  const std::string& out() const override { return *out_; }
  const std::string& err() const override { return *err_; }

  void terminate() override {
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0) return;
    if (!TerminateProcess(pi_.hProcess, 1) && WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0)
      throw OSError(static_cast<int>(GetLastError()), error_text(GetLastError()));
  }
  void request_stop() override { terminate(); }
  void kill_group() override { terminate(); }

  void close_pipes() override {
    // The readers end when the child's side closes; a grandchild that holds
    // it open would keep them, so they are left to finish on their own.
    if (out_thread_.joinable()) out_thread_.detach();
    if (err_thread_.joinable()) err_thread_.detach();
  }

 private:
  static void reader(HANDLE h, std::shared_ptr<std::string> into, std::shared_ptr<std::atomic<int>> left) {
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) into->append(buf, got);
    CloseHandle(h);
    --*left;
  }
  // Both readers have reached the end of their pipe, or were let go.
  bool readers_done() const {
    return *readers_left_ == 0 || (!out_thread_.joinable() && !err_thread_.joinable());
  }
  void join_readers() {
    if (out_thread_.joinable()) out_thread_.join();
    if (err_thread_.joinable()) err_thread_.join();
  }

  PROCESS_INFORMATION pi_;
  std::thread out_thread_, err_thread_;
  // Shared with the readers, which may outlive us after close_pipes().
  std::shared_ptr<std::string> out_ = std::make_shared<std::string>();
  std::shared_ptr<std::string> err_ = std::make_shared<std::string>();
  std::shared_ptr<std::atomic<int>> readers_left_ = std::make_shared<std::atomic<int>>(0);
  bool ended_ = false;
  int returncode_ = -1;
};

HANDLE open_nul(bool for_write, SECURITY_ATTRIBUTES* sa) {
  return CreateFileW(L"NUL", for_write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, sa,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace

std::unique_ptr<Process> Process::start(const std::vector<std::string>& argv, const SpawnOptions& options) {
  if (argv.empty()) throw std::invalid_argument("empty argument list");
  // CreateProcessW searches our own PATH: a prepared environment's PATH is
  // searched here instead.
  std::optional<std::wstring> program;
  if (options.env) program = search_prepared_path(argv[0], *options.env);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE child[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
  HANDLE ours[3] = {nullptr, nullptr, nullptr};
  HANDLE owned[3] = {nullptr, nullptr, nullptr};
  const Stream modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  // Standard handles are handed over only when one of them is redirected:
  // a child with a console of its own (CREATE_NEW_CONSOLE) that inherits
  // nothing uses that console, not ours.
  const bool redirect = std::any_of(std::begin(modes), std::end(modes), [](Stream m) { return m != Stream::Inherit; });
  if (redirect) si.dwFlags = STARTF_USESTDHANDLES;
  for (int i = 0; i < 3; ++i) {
    if (!redirect) break;
    if (modes[i] == Stream::Inherit) {
      // Our own handle may not be inheritable: pass an inheritable copy.
      HANDLE dup = nullptr;
      if (child[i] && child[i] != INVALID_HANDLE_VALUE &&
          DuplicateHandle(GetCurrentProcess(), child[i], GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
        child[i] = owned[i] = dup;
    } else if (modes[i] == Stream::Discard) {
      child[i] = owned[i] = open_nul(i != 0, &sa);
    } else if (modes[i] == Stream::Pipe) {
      HANDLE r, w;
      if (!CreatePipe(&r, &w, &sa, 0)) throw OSError(static_cast<int>(GetLastError()), error_text(GetLastError()));
      child[i] = owned[i] = (i == 0) ? r : w;
      ours[i] = (i == 0) ? w : r;
      SetHandleInformation(ours[i], HANDLE_FLAG_INHERIT, 0);
    }
  }
  si.hStdInput = child[0];
  si.hStdOutput = child[1];
  si.hStdError = child[2];

  std::wstring cmdline = widen(join_windows_command_line(argv));
  std::wstring env_block;
  if (options.env) {
    for (const auto& [k, v] : *options.env) env_block += widen(k + "=" + v) + L'\0';
    env_block += L'\0';
  }
  std::wstring cwd = options.cwd ? widen(*options.cwd) : std::wstring();
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  if (options.new_console) flags |= CREATE_NEW_CONSOLE;
  if (options.new_process_group) flags |= CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION pi{};
  BOOL ok = CreateProcessW(program ? program->c_str() : nullptr, cmdline.data(), nullptr, nullptr, TRUE, flags,
                           options.env ? env_block.data() : nullptr, options.cwd ? cwd.c_str() : nullptr, &si, &pi);
  DWORD err = GetLastError();
  for (auto& h : owned) close_handle(h);
  if (ours[0]) close_handle(ours[0]);  // the child reads an empty input
  if (!ok) {
    close_handle(ours[1]);
    close_handle(ours[2]);
    throw_start_error(err, argv[0]);
  }
  return std::make_unique<WinProcess>(pi, ours[1], ours[2]);
}

bool image_running(const std::string& image_name) {
  auto r = run({"tasklist", "/NH", "/FI", "IMAGENAME eq " + image_name});
  if (r.returncode != 0) return false;
  std::wstring out = widen(r.out), name = widen(image_name);
  std::transform(out.begin(), out.end(), out.begin(), ::towlower);
  std::transform(name.begin(), name.end(), name.begin(), ::towlower);
  return !name.empty() && out.find(name) != std::wstring::npos;
}

std::string current_executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  while (true) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) throw OSError(static_cast<int>(GetLastError()), error_text(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

}  // namespace common
