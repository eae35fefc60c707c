// What the unit tests need that differs between POSIX and Windows: a
// temporary folder, the environment, executable names and PATH lists, the
// fake program (fake_program.cpp), whether a process has ended, and whether
// symbolic links can be made here.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zktest {

namespace fs = std::filesystem;

#ifdef _WIN32
inline constexpr const char* kExeSuffix = ".exe";
inline constexpr char kPathListSeparator = ';';
#else
inline constexpr const char* kExeSuffix = "";
inline constexpr char kPathListSeparator = ':';
#endif

// UTF-8 text to a path and back (the wide forms on Windows, never the ANSI ones).
inline fs::path u8path(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}
inline std::string u8string(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

inline void write_file(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Text as the tests expect it: line ends LF. Windows writes CRLF where
// a stream or file is in text mode (the console, log files); that is the
// platform's form, not a fault.
inline std::string lf(std::string text) {
#ifdef _WIN32
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
#else
  return text;
#endif
}

// A log file's text as UTF-8: the log is written in the ANSI code page on
// Windows, in the locale's character set (UTF-8 here) elsewhere.
inline std::string log_text_as_utf8(const std::string& text) {
#ifdef _WIN32
  if (text.empty()) return text;
  const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring w(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), w.data(), n);
  return u8string(fs::path(w));
#else
  return text;
#endif
}

// ---- the environment ----

// A variable of this process's environment (on Windows the system's copy,
// in UTF-16, names compared without case).
inline std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
  const fs::path n = u8path(name);
  SetLastError(0);
  const DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  value.resize(GetEnvironmentVariableW(n.c_str(), value.data(), size));
  return u8string(fs::path(value));
#else
  const char* v = std::getenv(name.c_str());
  return v ? std::optional<std::string>(v) : std::nullopt;
#endif
}

// Sets (or with nullopt removes) a variable of this process's environment.
// On Windows the variable then has exactly this name: one that differs only
// in case is replaced.
inline void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  const fs::path n = u8path(name);
  _wputenv_s(n.c_str(), L"");  // removes it from the C runtime's copy and the system's
  if (value) {
    const fs::path v = u8path(*value);
    if (!value->empty()) _wputenv_s(n.c_str(), v.c_str());
    SetEnvironmentVariableW(n.c_str(), v.c_str());  // the C runtime holds no empty value
  }
#else
  if (value)
    ::setenv(name.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name.c_str());
#endif
}

// A variable set for one scope, then put back as it was.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)), old_(get_env(name_)) {
    set_env(name_, value);
  }
  ~ScopedEnv() { set_env(name_, old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Folders joined as PATH lists them.
inline std::string path_list(std::initializer_list<std::string> folders) {
  std::string out;
  for (const std::string& f : folders) {
    if (!out.empty()) out += kPathListSeparator;
    out += f;
  }
  return out;
}

// ---- temporary folders ----

// A new, empty folder below the system's temporary folder, its name
// starting with `prefix`; the caller removes it.
inline fs::path make_temp_dir(const std::string& prefix) {
  std::random_device rd;
  std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
                      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const fs::path base = fs::temp_directory_path();
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, ".%012llx", static_cast<unsigned long long>(rng() & 0xFFFFFFFFFFFFull));
    const fs::path p = base / (prefix + name);
    if (fs::create_directory(p)) return p;  // false when it was there already
  }
  throw std::runtime_error("no fresh temporary folder below " + base.string());
}

// A fresh empty folder below the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "zk-test") : path_(make_temp_dir(prefix)) {}
  ~TempDir() {
    std::error_code ec;
    // Folders a test made read-only must not keep their content.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---- build paths ----

// Made absolute before any test changes the working folder: under wine a
// path that starts with "/" lies on the current drive, and a test's change
// of folder can change the drive.
inline const fs::path kSourceDir = fs::absolute(ZK_SOURCE_DIR);
inline const fs::path kNrvAssistExe = fs::absolute(ZK_NRV_ASSIST_EXE);
inline const fs::path kFakeProgram = fs::absolute(ZK_FAKE_PROGRAM);

// ---- the fake program ----

// The built fake program (see fake_program.cpp for its actions).
inline fs::path fake_program() { return kFakeProgram; }

// Places a copy of the fake program at `exe` that runs `actions` (one token
// each) whatever its arguments are. Returns `exe`.
inline fs::path install_fake(const fs::path& exe, const std::vector<std::string>& actions) {
  if (exe.has_parent_path()) fs::create_directories(exe.parent_path());
  fs::copy_file(fake_program(), exe, fs::copy_options::overwrite_existing);
  std::string script;
  for (const std::string& a : actions) script += a + "\n";
  fs::path s = exe;
  s += ".fake";
  write_file(s, script);
  return exe;
}

// The arguments, working folder and environment a fake wrote with `record`.
struct Recorded {
  std::vector<std::string> args;
  std::string cwd;
  std::map<std::string, std::string> env;
};

inline std::string unescape_record(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

inline Recorded read_record(const fs::path& p) {
  Recorded r;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) {
    const std::string value = unescape_record(line.substr(4));
    if (line.rfind("arg ", 0) == 0) {
      r.args.push_back(value);
    } else if (line.rfind("cwd ", 0) == 0) {
      r.cwd = value;
    } else if (line.rfind("env ", 0) == 0) {
      const auto eq = value.find('=');
      r.env[value.substr(0, eq)] = eq == std::string::npos ? "" : value.substr(eq + 1);
    }
  }
  return r;
}

// Waits (up to a few seconds) until a program has written `p`.
inline void wait_for_file(const fs::path& p) {
  for (int i = 0; i < 500 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

inline int read_pid(const fs::path& p) { return std::stoi(read_file(p)); }

// ---- processes ----

inline int current_pid() {
#ifdef _WIN32
  return static_cast<int>(GetCurrentProcessId());
#else
  return static_cast<int>(::getpid());
#endif
}

// Whether this Windows program runs under wine (never on POSIX).
inline bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

// Skips what wine cannot do, with the reason.
#define ZK_SKIP_UNDER_WINE(reason)                                               \
  do {                                                                          \
    if (::zktest::running_under_wine()) GTEST_SKIP() << "wine: " << (reason);   \
  } while (0)

// A child's Ctrl-C reaches us on Windows only through a console we share
// (wine gives a program none when its output is not a terminal).
#ifdef _WIN32
#define ZK_SKIP_WITHOUT_CONSOLE()                                                                          \
  do {                                                                                                     \
    DWORD ids[4];                                                                                          \
    if (GetConsoleProcessList(ids, 4) == 0)                                                                \
      GTEST_SKIP() << "no console to carry a child's Ctrl-C (wine gives none when output is not a terminal)"; \
  } while (0)
#else
#define ZK_SKIP_WITHOUT_CONSOLE() static_cast<void>(0)
#endif

// A test of behaviour that only POSIX has: skipped on Windows with the reason.
// The body goes inside #ifndef _WIN32 when it uses POSIX calls.
#ifdef _WIN32
#define ZK_POSIX_ONLY(reason) GTEST_SKIP() << "POSIX only: " << (reason)
#else
#define ZK_POSIX_ONLY(reason) static_cast<void>(reason)
#endif

// Whether process `pid` has ended (gone, or on POSIX a zombie nobody reaped yet).
inline bool process_gone(int pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
  CloseHandle(h);
  return ended;
#else
  if (::kill(pid, 0) != 0) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
#endif
}

// True once `pid` has ended, waiting up to a few seconds for it.
inline bool process_ended(int pid) {
  for (int i = 0; i < 500; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// ---- memory ----

// A large zero-filled block whose pages are only taken when written; empty
// (data() null) when the address space is not there.
class LargeBuffer {
 public:
  explicit LargeBuffer(std::size_t size) : size_(size) {
#ifdef _WIN32
    data_ = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#else
    data_ = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (data_ == MAP_FAILED) data_ = nullptr;
#endif
  }
  ~LargeBuffer() {
    if (!data_) return;
#ifdef _WIN32
    VirtualFree(data_, 0, MEM_RELEASE);
#else
    ::munmap(data_, size_);
#endif
  }
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;
  unsigned char* data() const { return static_cast<unsigned char*>(data_); }

 private:
  void* data_ = nullptr;
  std::size_t size_;
};

// ---- the file system ----

// stat(2) by path (the wide form on Windows).
#ifdef _WIN32
using file_stat = struct _stat64;
inline int stat_path(const fs::path& p, file_stat& st) { return ::_wstat64(p.c_str(), &st); }
#else
using file_stat = struct stat;
inline int stat_path(const fs::path& p, file_stat& st) { return ::stat(p.c_str(), &st); }
#endif

// Whether this process may make symbolic links (not under wine, nor on
// Windows without developer mode or administrator rights).
inline bool can_make_symlinks() {
  static const bool can = [] {
    TempDir dir("zk-link-probe");
    std::error_code ec;
    fs::create_symlink("target", dir.path() / "link", ec);
    return !ec && fs::is_symlink(fs::symlink_status(dir.path() / "link", ec));
  }();
  return can;
}

#define ZK_SKIP_WITHOUT_SYMLINKS()                                                                     \
  do {                                                                                                 \
    if (!::zktest::can_make_symlinks())                                                                \
      GTEST_SKIP() << "symbolic links cannot be made here (wine 8 returns \"Function not implemented\"; " \
                      "Windows needs developer mode or administrator rights)";                          \
  } while (0)

}  // namespace zktest
