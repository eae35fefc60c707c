// Paths, environment values and arguments are UTF-8 std::strings in our
// code. These helpers are how they cross to the system, so that on Windows
// every open, stat and remove takes the wide (UTF-16) form and a folder with
// a non-ASCII name works: a std::filesystem::path made from a plain string
// there is read in the ANSI code page, and fopen(), getenv() and main's argv
// are ANSI too.
#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// The path that UTF-8 text names.
std::filesystem::path fs_path(std::string_view utf8);

// A path as UTF-8 text.
std::string path_text(const std::filesystem::path& path);

// std::fopen() of a UTF-8 name (_wfopen on Windows); errno set on failure.
std::FILE* open_file(const std::string& utf8, const char* mode);

// The value of the environment variable `name`, read in UTF-16 on Windows;
// none when it is not set.
std::optional<std::string> get_env(const std::string& name);

// The program's arguments as UTF-8, the program first: on Windows from the
// UTF-16 command line (argv there is in the ANSI code page), else argv.
std::vector<std::string> program_arguments(int argc, char** argv);

}  // namespace common
