/*
 * Takes non-ASCII UTF-8 text through the system and back with the helpers in common: as a path, as
 * the name of a real file and as an environment variable. The text that returns must equal the
 * text sent, byte for byte.
 */
#include "FsPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace fs = std::filesystem;

namespace {

// UTF-8 names reach the file system as themselves (on Windows not through
// the ANSI code page, which lacks most of these characters).
TEST(FsPath, NonAsciiNamesRoundTrip) {
  const std::string name = "caf\xc3\xa9 \xe6\xbc\xa2\xf0\x9f\x98\x80";
  EXPECT_EQ(common::path_text(common::fs_path(name)), name);
  EXPECT_EQ(common::path_text(common::fs_path("a/" + name + ".txt").filename()), name + ".txt");

  // A random suffix gives each run its own folder, so the count of entries below sees just this
  // test's file.
  const fs::path dir = fs::temp_directory_path() / ("fspath_test_" + std::to_string(std::random_device{}()));
  fs::create_directories(dir);
  const std::string file = common::path_text(dir / common::fs_path(name));
  std::FILE* f = common::open_file(file, "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("x", f);
  std::fclose(f);
  // Asserted, not expected: the next statement dereferences the iterator, which an empty folder
  // would make invalid.
  ASSERT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  EXPECT_EQ(common::path_text(fs::directory_iterator(dir)->path().filename()), name);
  fs::remove_all(dir);
}

TEST(FsPath, EnvironmentValuesInUtf8) {
  const std::string value = "C:\\Users\\J\xc3\xbcrgen \xe6\xbc\xa2";
#ifdef _WIN32
  SetEnvironmentVariableW(L"ZK_FSPATH_TEST", common::fs_path(value).c_str());
#else
  setenv("ZK_FSPATH_TEST", value.c_str(), 1);
#endif
  EXPECT_EQ(common::get_env("ZK_FSPATH_TEST"), value);
#ifdef _WIN32
  SetEnvironmentVariableW(L"ZK_FSPATH_TEST", nullptr);
#else
  unsetenv("ZK_FSPATH_TEST");
#endif
  // An unset variable gives no value, which callers can tell from an empty string.
  EXPECT_EQ(common::get_env("ZK_FSPATH_TEST"), std::nullopt);
}

}  // namespace
