// What the unit tests need from the system, in one form for POSIX and
// Windows: temporary folders, environment changes, local time, and files
// opened by path.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

namespace zk_test {

// A new, empty folder in the system's temporary folder, its name starting
// with `stem`.
inline std::filesystem::path make_temp_dir(const std::string& stem) {
  namespace fs = std::filesystem;
  const fs::path base = fs::temp_directory_path();
  std::random_device rd;
  std::mt19937_64 rng((static_cast<std::uint64_t>(rd()) << 32) ^ rd());
  static const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 8; ++i) name += chars[rng() % (sizeof chars - 1)];
    std::error_code ec;
    if (fs::create_directory(base / name, ec)) return base / name;
    if (ec) throw std::runtime_error("cannot create a temporary folder: " + ec.message());
  }
  throw std::runtime_error("cannot create a temporary folder: every name taken");
}

// Sets (or, with none, removes) an environment variable of this process.
inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}
inline void unset_env(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");  // an empty value removes the variable
#else
  ::unsetenv(name.c_str());
#endif
}

inline std::tm local_tm(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  ::localtime_s(&tm, &t);
#else
  ::localtime_r(&t, &tm);
#endif
  return tm;
}

// open(2) by path (binary on Windows).
inline int open_path(const std::filesystem::path& p, int flags, int mode = 0644) {
#ifdef _WIN32
  return ::_wopen(p.c_str(), flags | _O_BINARY, mode & 0600);
#else
  return ::open(p.c_str(), flags, mode);
#endif
}

// stat(2) by path.
#ifdef _WIN32
using file_stat = struct _stat64;
inline int stat_path(const std::filesystem::path& p, file_stat& st) { return ::_wstat64(p.c_str(), &st); }
#else
using file_stat = struct stat;
inline int stat_path(const std::filesystem::path& p, file_stat& st) { return ::stat(p.c_str(), &st); }
#endif

inline int process_id() {
#ifdef _WIN32
  return ::_getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// Permission bits of a file (on Windows only the owner-write bit is real).
inline void set_mode(const std::filesystem::path& p, unsigned mode) {
  std::filesystem::permissions(p, static_cast<std::filesystem::perms>(mode));
}

}  // namespace zk_test
