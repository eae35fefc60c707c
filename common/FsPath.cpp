/*
 * Carries UTF-8 text to the system's path, file, environment and argument calls and back.
 * fs_path() and path_text() are the two directions, and the Windows branches of the other
 * functions use them around the wide calls. Elsewhere those functions pass the bytes on unchanged.
 */
#include "FsPath.h"

#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <shellapi.h>
#endif

namespace common {

std::filesystem::path fs_path(std::string_view utf8) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string path_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::FILE* open_file(const std::string& utf8, const char* mode) {
#ifdef _WIN32
  const std::wstring wmode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(fs_path(utf8).c_str(), wmode.c_str());
#else
  return std::fopen(utf8.c_str(), mode);
#endif
}

std::optional<std::string> get_env(const std::string& name) {
#ifdef _WIN32
  const std::wstring wname = fs_path(name).native();
  // Without a buffer the call returns the size including the final NUL; the second call returns
  // the length without it, so the resize drops the NUL. For "abc" n is 4 and got is 3.
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(got);
  return path_text(std::filesystem::path(value));
#else
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

std::vector<std::string> program_arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  std::vector<std::string> args;
  int n = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) return args;
  for (int i = 0; i < n; ++i) args.push_back(path_text(std::filesystem::path(wide[i])));
  // The array and its strings are one block that the caller must free; args already holds
  // converted copies.
  LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace common
