// The west program inside the installed toolchains.
#include <gtest/gtest.h>

#include "ZorvaCLI.h"
#include "dl_fixture.h"

using namespace zktest;
using nrv::ZorvaCLI;

namespace {

TEST(WestInToolchains, PlatformLayoutOfTheNewestToolchain) {
  TempWorkDir dir;
  const fs::path tc = dir.path();
  const fs::path linux_west = fs::path("python") / "bin" / "west";
  const fs::path windows_west = fs::path("python") / "Scripts" / "west.exe";
  write_script(tc / "26.9.0" / linux_west, "");
  write_script(tc / "26.9.0" / windows_west, "");
  write_script(tc / "26.10.0" / linux_west, "");
#ifdef _WIN32
  // Files carry no execute permission here: a folder where west belongs.
  fs::create_directories(tc / "26.11.0" / linux_west);
#else
  write_file(tc / "26.11.0" / linux_west, "not executable");
#endif
  write_script(tc / "26.12.0" / windows_west, "");  // the other platform's layout only
  const std::vector<std::string> all = {"26.9.0", "26.12.0", "26.10.0", "26.11.0"};
  auto found = [&](const std::vector<std::string>& versions, const char* os) {
    auto w = ZorvaCLI::west_in_toolchains(tc.string(), versions, os);
    return w ? fs::path(*w).lexically_relative(tc).string() : std::string("none");
  };
  EXPECT_EQ(found(all, "Linux"), (fs::path("26.10.0") / linux_west).string());
  EXPECT_EQ(found(all, "Windows"), (fs::path("26.12.0") / windows_west).string());
  EXPECT_EQ(found({"26.12.0"}, "Linux"), "none");
  EXPECT_EQ(found({"26.11.0", "26.9.0"}, "Linux"), (fs::path("26.9.0") / linux_west).string());
  // A name that does not read as integers turns the whole search off.
  EXPECT_EQ(found({"26.10.0", "26.05.0_pico"}, "Linux"), "none");
  EXPECT_EQ(found({}, "Linux"), "none");
}

}  // namespace
