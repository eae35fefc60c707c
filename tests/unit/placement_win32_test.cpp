// Placement on Windows: what the Windows walk adds to the shared rules
// (placement_test.cpp holds the POSIX cases). Built only on Windows.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "FsPath.h"
#include "Placement.h"

namespace fs = std::filesystem;
using nrv_assist::ExtractError;
using nrv_assist::Placement;
using ::testing::HasSubstr;

namespace {

// Each test gets a fresh folder of its own, with the destination one level down, so that a test
// can also look beside `dst` for something that left it.
class PlacementWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("placement_win32_" + std::to_string(std::random_device{}()));
    dst_ = root_ / "dst";
    fs::create_directories(dst_);
  }
  void TearDown() override {
    std::error_code ec;
    // Windows does not delete a file that carries the read-only attribute, and members written
    // with mode 0555 are expected to have it. Without this pass remove_all would leave them
    // behind.
    for (auto& e : fs::recursive_directory_iterator(root_, ec))
      SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root_, ec);
  }
  void write_file(Placement& p, const std::string& member, const std::string& text,
                  std::optional<std::uint32_t> mode = std::nullopt, std::optional<std::int64_t> mtime = std::nullopt) {
    // The sink lives only for this call, so it is gone before a test reads the file back.
    auto sink = p.create_file(member, mode, mtime);
    sink->write(text.data(), text.size());
    sink->commit();
  }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Seconds since 1970 of the last write of `p`.
  static std::int64_t mtime_of(const fs::path& p) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    // -1 equals none of the times the tests expect, so a missing file shows up as a failed
    // comparison.
    if (!GetFileAttributesExW(p.c_str(), GetFileExInfoStandard, &data)) return -1;
    // The time comes as two 32-bit halves. The high one is widened first, because shifting a
    // 32-bit value by 32 is undefined.
    const std::uint64_t ticks = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                data.ftLastWriteTime.dwLowDateTime;
    // A tick is 100 ns, counted from 1601, and the subtraction moves the start to 1970. For
    // example 133485408000000000 ticks are 13348540800 seconds, which gives 1704067200.
    return static_cast<std::int64_t>(ticks / 10000000ULL) - 11644473600LL;
  }
  static DWORD attrs_of(const fs::path& p) { return GetFileAttributesW(p.c_str()); }

  fs::path root_, dst_;
};

// Mode 0555 has no write bit and must show as the read-only attribute; 0644 and 0755 let the owner
// write and must leave it clear.
TEST_F(PlacementWin32Test, FilesGetReadOnlyAttributeAndTimes) {
  {
    Placement p(dst_.string());
    write_file(p, "bin/tool.exe", "MZ", 0555, 1704067200);
    write_file(p, "a\\b/c.txt", "deep", 0644);
    // The folder's time is given before a file is put inside, which would itself change that time.
    // The check for 1600000000 therefore needs the time to be set late, after the members.
    p.make_dir("when", std::nullopt, 1600000000);
    write_file(p, "when/inside", "x");
    p.finish();
  }
  EXPECT_TRUE(attrs_of(dst_ / "bin" / "tool.exe") & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(mtime_of(dst_ / "bin" / "tool.exe"), 1704067200);
  EXPECT_FALSE(attrs_of(dst_ / "a" / "b" / "c.txt") & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(slurp(dst_ / "a" / "b" / "c.txt"), "deep");
  EXPECT_EQ(mtime_of(dst_ / "when"), 1600000000);

  // Extracting again replaces the read-only file.
  Placement again(dst_.string());
  // The old file is read-only, so it cannot simply be opened for writing. Mode 0755 also shows
  // that the attribute follows the new member and is not carried over from the old file.
  write_file(again, "bin/tool.exe", "MZ2", 0755);
  EXPECT_EQ(slurp(dst_ / "bin" / "tool.exe"), "MZ2");
  EXPECT_FALSE(attrs_of(dst_ / "bin" / "tool.exe") & FILE_ATTRIBUTE_READONLY);
}

TEST_F(PlacementWin32Test, NamesWindowsCannotHoldAreRefusedBeforeAnythingIsMade) {
  Placement p(dst_.string());
  for (const char* member : {"C:x", "c:/x", "dir/CON", "nul.txt", "COM1/x", "a/b:stream", "trailing./x", "blank /x",
                             "what?", "pipe|x", "LPT3.log"}) {
    try {
      write_file(p, member, "evil");
      ADD_FAILURE() << "accepted: " << member;
    } catch (const ExtractError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + member + "'"));
    }
    EXPECT_THROW(p.make_dir(member), ExtractError) << member;
    EXPECT_THROW(p.make_symlink(member, "x"), ExtractError) << member;
  }
  EXPECT_THROW(p.make_symlink("l", "C:x"), ExtractError);
  EXPECT_THROW(p.make_symlink("l", "sub/aux"), ExtractError);
  // Names such as "dir/CON" and "a/b:stream" start with a folder that would be legal. An empty
  // destination shows that the whole name was judged before its first folder was made.
  EXPECT_TRUE(fs::is_empty(dst_));
}

TEST_F(PlacementWin32Test, NonAsciiNamesAndAFileInTheWayOfAFolder) {
  // A path built directly from a char string may be read in the system's code page instead of
  // UTF-8, so non-ASCII names go through common::fs_path here and in the checks below.
  const std::string dst = common::path_text(dst_ / common::fs_path("caf\xc3\xa9"));
  fs::create_directories(common::fs_path(dst));
  Placement p(dst);
  write_file(p, "\xc3\x9f/\xe6\xbc\xa2.txt", "wide");
  write_file(p, "f", "file first");
  // "f" is a plain file by now. The member needs a folder of that name, so the file gives way to
  // it.
  write_file(p, "f/inside", "then a folder");
  p.make_hardlink("same.txt", "\xc3\x9f/\xe6\xbc\xa2.txt");
  const fs::path base = common::fs_path(dst);
  EXPECT_EQ(slurp(base / common::fs_path("\xc3\x9f/\xe6\xbc\xa2.txt")), "wide");
  EXPECT_EQ(slurp(base / "f" / "inside"), "then a folder");
  EXPECT_EQ(slurp(base / "same.txt"), "wide");
}

// Links need developer mode or administrator rights on Windows; where they
// cannot be made the member is refused by name.
TEST_F(PlacementWin32Test, SymlinkMembersAreMadeOrRefusedByName) {
  Placement p(dst_.string());
  write_file(p, "docs/readme.txt", "r");
  try {
    // This first link is also the probe for link support: a refusal must still name the member,
    // and the rest is then skipped.
    p.make_symlink("links/readme", "../docs/readme.txt");
  } catch (const ExtractError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'links/readme'"));
    GTEST_SKIP() << "this system makes no symbolic links (wine 8: not implemented): " << e.what();
  }
  EXPECT_TRUE(fs::is_symlink(dst_ / "links" / "readme"));
  EXPECT_EQ(slurp(dst_ / "links" / "readme"), "r");
  // Nothing is written through a link on the way, nor out of the destination.
  p.make_symlink("d/up", "..");
  // "d/up" leads to the destination itself, so making it is allowed, yet no member may be written
  // by way of it.
  EXPECT_THROW(write_file(p, "d/up/x", "evil"), ExtractError);
  // From the destination, which "d/up" stands for, one more ".." would name root_.
  EXPECT_THROW(p.make_symlink("esc", "d/up/.."), ExtractError);
  EXPECT_FALSE(fs::exists(root_ / "x"));
}

}  // namespace
#endif
