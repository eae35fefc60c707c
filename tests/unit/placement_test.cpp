#include "Placement.h"
#include "placement_fixture.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "MemberPath.h"

namespace fs = std::filesystem;
using nrv_assist::ExtractError;
using nrv_assist::Placement;
using ::testing::HasSubstr;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A temporary folder holding the destination `dst` and, beside it, a
// sentinel folder `outside` that no member may ever touch.
class PlacementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::umask(022);
    root_ = zktest::make_temp_dir("placement_test");
    dst_ = root_ / "dst";
    outside_ = root_ / "outside";
    fs::create_directories(dst_);
    fs::create_directories(outside_);
    spit(outside_ / "victim", "original");
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  void write_file(Placement& p, const std::string& member, const std::string& text,
                  std::optional<std::uint32_t> mode = std::nullopt, std::optional<std::int64_t> mtime = std::nullopt) {
    zktest::write_member(p, member, text, mode, mtime);
  }

  void expect_outside_untouched() {
    EXPECT_EQ(slurp(outside_ / "victim"), "original");
    std::size_t n = 0;
    for (auto& e : fs::directory_iterator(outside_)) {
      (void)e;
      ++n;
    }
    EXPECT_EQ(n, 1u) << "something was written beside the destination";
  }

  fs::path root_, dst_, outside_;
};

TEST(MemberNames, AcceptedNamesAreNormalised) {
  fs::path dir = zktest::make_temp_dir("placement_names");
  {
    Placement p(dir.string());
    const std::pair<const char*, const char*> cases[] = {
        {"a/b.txt", "a/b.txt"}, {"./a//b/", "a/b"}, {"a\\b\\c", "a/b/c"},
        {"./", ""},             {".", ""},          {"dir with spaces/x", "dir with spaces/x"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
#ifndef _WIN32  // names Windows cannot hold (MemberNames.WindowsNameRules)
        {"a/.../b", "a/.../b"}, {"ab:c", "ab:c"},
#endif
    };
    for (auto& [in, out] : cases) EXPECT_EQ(p.checked_relative(in), out) << in;
  }
  fs::remove_all(dir);
}

TEST(MemberNames, UnsafeNamesAreRefusedAndNamed) {
  fs::path dir = zktest::make_temp_dir("placement_names");
  {
    Placement p(dir.string());
    const char* cases[] = {"",    "/x",   "\\x", "//server/share/x", "C:\\x", "c:x",     "Z:/x",
                           "../x", "a/../../x", "a\\..\\..\\x", "a/..", "..", "ok/../b",
#ifdef _WIN32
                           "a/.../b", "ab:c", "x/nul",
#endif
    };
    for (const char* name : cases) {
      try {
        p.checked_relative(name);
        ADD_FAILURE() << "accepted: " << name;
      } catch (const ExtractError& e) {
        EXPECT_THAT(e.what(), HasSubstr(std::string("'") + name + "'"));
      }
    }
    EXPECT_THROW(p.checked_relative(std::string("a\0b", 3)), ExtractError);
  }  // (Windows removes no folder that is held open)
  fs::remove_all(dir);
}

// Names that Windows cannot hold, judged on every platform.
TEST(MemberNames, WindowsNameRules) {
  const std::pair<const char*, const char*> refused[] = {
      {"a:b", "':'"},        {"C:x", "':'"},          {"x<y", "'<'"},          {"x>y", "'>'"},
      {"say\"hi\"", "'\"'"}, {"a|b", "'|'"},          {"what?", "'?'"},        {"*.txt", "'*'"},
      {"tab\there", "control character"},               {"trailing.", "ends with a dot"},
      {"trailing ", "ends with a dot or a blank"},      {"CON", "device"},       {"nul", "device"},
      {"Aux.txt", "device"}, {"com1", "device"},        {"LPT9.log", "device"},  {"nul .tar.gz", "device"},
      {"COM\xc2\xb9", "device"},                        {"conin$", "device"},    {"CONOUT$.x", "device"},
  };
  for (auto& [name, why] : refused) {
    auto problem = nrv_assist::windows_name_problem(name);
    ASSERT_TRUE(problem) << "accepted: " << name;
    EXPECT_THAT(*problem, HasSubstr(why)) << name;
  }
  for (const char* name : {"console", "COM0", "COM10", "LPT", "nulx.txt", "a.b.c", ".hidden", "...x", "caf\xc3\xa9",
                           "dir with spaces", "x.CON"})
    EXPECT_FALSE(nrv_assist::windows_name_problem(name)) << name;
  try {
    nrv_assist::check_windows_names({"ok", "aux", "x"}, "ok/aux/x");
    ADD_FAILURE() << "accepted";
  } catch (const ExtractError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'ok/aux/x'"));
  }
}

TEST_F(PlacementTest, FilesGetParentsModeAndTime) {
  Placement p(dst_.string());
  write_file(p, "bin/tool", "#!/bin/sh\n", 04755, 1704067200);
  write_file(p, "bin/data", "x", 0640);
  write_file(p, "a\\b\\c.txt", "deep");
  p.finish();
  zktest::file_stat st;
  ASSERT_EQ(zktest::stat_path(dst_ / "bin/tool", st), 0);
  EXPECT_EQ(st.st_mtime, 1704067200);
#ifndef _WIN32  // (POSIX modes; Windows: PlacementWin32Test)
  EXPECT_EQ(st.st_mode & 07777, 0755u) << "setuid is dropped, the executable bit kept";
  ASSERT_EQ(zktest::stat_path(dst_ / "bin/data", st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  ASSERT_EQ(zktest::stat_path(dst_ / "a/b/c.txt", st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
#endif
  EXPECT_EQ(slurp(dst_ / "bin/data"), "x");
  EXPECT_EQ(slurp(dst_ / "a/b/c.txt"), "deep");
}

TEST_F(PlacementTest, ExistingEntriesAreReplacedNotWrittenThrough) {
  // A file, a hard link to a file outside, and (where links can be made) a
  // symbolic link to a file outside and one to a folder outside, each where
  // a member goes.
  std::vector<std::string> names{"plain", "hard"};
  spit(dst_ / "plain", "old");
  fs::create_hard_link(outside_ / "victim", dst_ / "hard");
  if (zktest::can_make_symlinks()) {
    fs::create_symlink(outside_ / "victim", dst_ / "soft");
    fs::create_symlink(outside_, dst_ / "dirlink");
    names.insert(names.end(), {"soft", "dirlink/inner"});
  }
  spit(dst_ / "keep", "mine");
  Placement p(dst_.string());
  for (const std::string& name : names) {
    if (name == "dirlink/inner") p.make_dir("dirlink");
    write_file(p, name, "new");
  }
  for (const std::string& name : names) {
    EXPECT_FALSE(fs::is_symlink(dst_ / name)) << name;
    EXPECT_EQ(slurp(dst_ / name), "new") << name;
  }
  EXPECT_EQ(slurp(dst_ / "keep"), "mine");
  expect_outside_untouched();
}

TEST_F(PlacementTest, ExistingFoldersAreMerged) {
  fs::create_directories(dst_ / "d/sub");
  spit(dst_ / "d/sub/old.txt", "stays");
  Placement p(dst_.string());
  p.make_dir("d/", 0755);
  p.make_dir("d/sub");
  write_file(p, "d/sub/new.txt", "n");
  p.finish();
  EXPECT_EQ(slurp(dst_ / "d/sub/old.txt"), "stays");
  EXPECT_EQ(slurp(dst_ / "d/sub/new.txt"), "n");
}

TEST_F(PlacementTest, SkippedRangesAreHolesThatReadAsZeros) {
  // An old file of the same name is replaced, so none of its bytes show
  // through the holes.
  spit(dst_ / "inner", std::string(3 << 20, 'o'));
  spit(dst_ / "tail", std::string(3 << 20, 'o'));
  Placement p(dst_.string());
  auto inner = p.create_file("inner");
  inner->skip(1 << 20);
  inner->write("ab", 2);
  inner->skip(0);
  inner->skip(2 << 20);
  inner->write("cd", 2);
  inner->commit();
  auto tail = p.create_file("tail");
  tail->write("ab", 2);
  tail->skip(std::uint64_t{1} << 32);  // the end is a hole: the size comes from commit()
  tail->commit();

  std::string want = std::string(1 << 20, '\0') + "ab" + std::string(2 << 20, '\0') + "cd";
  EXPECT_TRUE(slurp(dst_ / "inner") == want);
  zktest::file_stat st;
  ASSERT_EQ(zktest::stat_path(dst_ / "tail", st), 0);
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), 2 + (std::uint64_t{1} << 32));
#ifndef _WIN32  // (Windows reports no block count)
  EXPECT_LT(st.st_blocks * 512, 1 << 20);
#endif
  std::ifstream in(dst_ / "tail", std::ios::binary);
  char head[4] = {1, 1, 1, 1};
  in.read(head, 4);
  EXPECT_EQ(std::string(head, 4), std::string("ab\0\0", 4));
  in.seekg(-1, std::ios::end);
  EXPECT_EQ(in.get(), 0);
}

TEST_F(PlacementTest, FolderModesAndTimesAreAppliedByFinish) {
  Placement p(dst_.string());
  p.make_dir("ro", 0555, 1704067200);
  write_file(p, "ro/inside", "written before the folder became read-only");
  p.finish();
  zktest::file_stat st;
  ASSERT_EQ(zktest::stat_path(dst_ / "ro", st), 0);
#ifndef _WIN32  // (Windows keeps no mode for a folder)
  EXPECT_EQ(st.st_mode & 07777, 0555u);
#endif
  EXPECT_EQ(st.st_mtime, 1704067200);
  EXPECT_EQ(slurp(dst_ / "ro/inside"), "written before the folder became read-only");
  fs::permissions(dst_ / "ro", fs::perms::owner_all, fs::perm_options::add);
}

TEST_F(PlacementTest, ALaterMemberReplacingAFolderIsSeenByTheNextOne) {
  Placement p(dst_.string());
  // An empty folder replaced by a file, and the file then by a folder again.
  p.make_dir("a");
  write_file(p, "a", "file");
  write_file(p, "a/x", "inside");
  EXPECT_EQ(slurp(dst_ / "a/x"), "inside");
  if (!zktest::can_make_symlinks()) return;  // (the rest needs links)
  // An empty folder replaced by a link: nothing goes through the link.
  p.make_dir("b");
  p.make_symlink("b", ".");
  try {
    write_file(p, "b/x", "evil");
    ADD_FAILURE() << "written through the link 'b'";
  } catch (const ExtractError& e) {
    EXPECT_THAT(e.what(), HasSubstr("symbolic link"));
  }
  EXPECT_FALSE(fs::exists(dst_ / "x"));
}

TEST_F(PlacementTest, NothingIsWrittenThroughALinkOnTheWay) {
  ZK_SKIP_WITHOUT_SYMLINKS();
  fs::create_symlink(outside_, dst_ / "pre");
  Placement p(dst_.string());
  p.make_symlink("ok", ".");
  for (const char* member : {"pre/x", "ok/x"}) {
    try {
      write_file(p, member, "evil");
      ADD_FAILURE() << "written: " << member;
    } catch (const ExtractError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + member + "'"));
      EXPECT_THAT(e.what(), HasSubstr("symbolic link"));
    }
    EXPECT_THROW(p.make_dir(std::string(member) + "/d"), ExtractError);
    EXPECT_THROW(p.make_symlink(std::string(member) + "/l", "."), ExtractError);
  }
  EXPECT_FALSE(fs::exists(dst_ / "x"));
  expect_outside_untouched();
}

TEST_F(PlacementTest, SymlinkTargets) {
  ZK_SKIP_WITHOUT_SYMLINKS();
  fs::create_symlink(outside_, dst_ / "user_link");
#ifndef _WIN32
  // On this system "\\" is an ordinary character of a name, so the link
  // target "p\\q/victim" runs through the user's link "p\\q".
  fs::create_symlink(outside_, dst_ / "p\\q");
#endif
  fs::create_directories(dst_ / "a/b");
  struct Case {
    const char* member;
    const char* target;
    bool ok;
  };
  const Case cases[] = {
      {"links/to_file", "../README.txt", true},
      {"links/to_dir", "../docs", true},
      {"a/b/up", "../../top", true},
      {"self", ".", true},
      {"a/here", "./b//c", true},
      {"esc1", "..", false},
      {"a/esc2", "../../x", false},
      {"a/b/esc3", "..\\..\\..\\x", false},
      {"abs", "/etc/passwd", false},
      {"drive", "C:\\Windows", false},
      {"climb", "a/../../x", false},
      {"after_name", "a/..", false},
      {"empty", "", false},
      {"via_user_link", "user_link/victim", false},
#ifndef _WIN32
      {"via_backslash_name", "p\\q/victim", false},
      {"to_backslash_name", "p\\q", false},
#endif
  };
  Placement p(dst_.string());
  for (const auto& c : cases) {
    if (c.ok) {
      EXPECT_NO_THROW(p.make_symlink(c.member, c.target)) << c.member;
      EXPECT_EQ(fs::read_symlink(dst_ / c.member).string(), c.target);
    } else {
      try {
        p.make_symlink(c.member, c.target);
        ADD_FAILURE() << "accepted: " << c.member << " -> " << c.target;
      } catch (const ExtractError& e) {
        EXPECT_THAT(e.what(), HasSubstr(std::string("'") + c.member + "'"));
      }
      EXPECT_FALSE(fs::is_symlink(dst_ / c.member)) << c.member;
    }
  }
  expect_outside_untouched();
}

TEST_F(PlacementTest, SymlinkChainsAreFollowedOnDisk) {
  ZK_SKIP_WITHOUT_SYMLINKS();
  Placement p(dst_.string());
  p.make_dir("a/b");
  p.make_symlink("a/b/up", "..");         // a
  p.make_symlink("a/up2", "b/up");        // a/b/up -> a: inside
  p.make_symlink("top", "a/up2");         // inside
  // Two links that lead into each other: each is fine when it is made, but
  // nothing may then be resolved through them.
  p.make_symlink("loop1", "loop2/x");
  p.make_symlink("loop2", "loop1");
  EXPECT_THROW(p.make_symlink("z", "loop1/y"), ExtractError);
  // A link whose way runs through a link to the destination's own folder
  // and then climbs is refused by its text ("b/up/.."), whatever the disk.
  EXPECT_THROW(p.make_symlink("a/esc", "b/up/../.."), ExtractError);
  expect_outside_untouched();
}

TEST_F(PlacementTest, DeepWalksGoUpAndDownFromTheLastMember) {
  // Deeper than the folders a walk keeps open, so climbing back opens them
  // again; members jump between depths as archives of any order may.
  constexpr int kDepth = 300;
  auto path = [](int depth, const std::string& leaf = "") {
    std::string p;
    for (int i = 0; i < depth; ++i) p += i ? "/d" : "d";
    return leaf.empty() ? p : p + "/" + leaf;
  };
  auto ups = [](int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += "../";
    return t;
  };
  const bool links = zktest::can_make_symlinks();
  if (links) fs::create_symlink(outside_, dst_ / "user_link");
  Placement p(dst_.string());
  for (int i = 1; i <= kDepth; ++i) p.make_dir(path(i), 0755, 1704067200 + i);
  write_file(p, path(kDepth, "bottom"), "b");
  write_file(p, path(3, "high"), "h");
  write_file(p, path(kDepth - 1, "low"), "l");
  p.make_dir(path(kDepth - 1) + "/side/e", 0700);
  write_file(p, path(kDepth - 1) + "/side/e/f", "s");
  // Up 290 folders and down again, inside; up to the top and through a
  // link that leads out, refused.
  if (links) {
    p.make_symlink(path(kDepth, "up"), ups(kDepth - 3) + "high");
    EXPECT_THROW(p.make_symlink(path(kDepth, "out"), ups(kDepth) + "user_link/victim"), ExtractError);
  }
  p.finish();

  const fs::path bottom = dst_ / path(kDepth);
  EXPECT_EQ(slurp(bottom / "bottom"), "b");
  if (links) {
    EXPECT_EQ(slurp(bottom / "up"), "h");
  }
  EXPECT_EQ(slurp(dst_ / path(kDepth - 1, "low")), "l");
  EXPECT_EQ(slurp(dst_ / path(kDepth - 1) / "side/e/f"), "s");
  EXPECT_FALSE(fs::exists(fs::symlink_status(bottom / "out")));
  zktest::file_stat st;
  for (int depth : {1, 150, kDepth}) {
    ASSERT_EQ(zktest::stat_path(dst_ / path(depth), st), 0);
    EXPECT_EQ(st.st_mtime, 1704067200 + depth) << depth;
  }
#ifndef _WIN32
  ASSERT_EQ(zktest::stat_path(dst_ / path(kDepth - 1) / "side/e", st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  expect_outside_untouched();
}

TEST_F(PlacementTest, HardLinks) {
  Placement p(dst_.string());
  write_file(p, "data/hard_a.txt", "shared");
  p.make_hardlink("docs/hard_b.txt", "./data/hard_a.txt");
  zktest::file_stat a, b;
  ASSERT_EQ(zktest::stat_path(dst_ / "data/hard_a.txt", a), 0);
  ASSERT_EQ(zktest::stat_path(dst_ / "docs/hard_b.txt", b), 0);
  EXPECT_EQ(a.st_ino, b.st_ino);
  // Again: the existing link is replaced.
  p.make_hardlink("docs/hard_b.txt", "data/hard_a.txt");
  EXPECT_EQ(slurp(dst_ / "docs/hard_b.txt"), "shared");

  const bool links = zktest::can_make_symlinks();
  if (links) {
    // A hard link to a symbolic link becomes a symbolic link checked in its
    // new place: "../data" is inside from "sub/", outside from the top.
    p.make_symlink("sub/l", "../data");
    p.make_hardlink("sub2/l", "sub/l");
    EXPECT_EQ(fs::read_symlink(dst_ / "sub2/l").string(), "../data");
    EXPECT_THROW(p.make_hardlink("l", "sub/l"), ExtractError);
    fs::create_symlink(outside_, dst_ / "out");
  }

  for (const char* target : {"../outside/victim", "/etc/passwd", "C:\\x", "out/victim", "missing", "data"}) {
    try {
      p.make_hardlink("h", target);
      ADD_FAILURE() << "accepted: " << target;
    } catch (const ExtractError& e) {
      EXPECT_THAT(e.what(), HasSubstr("'h'"));
    }
  }
  expect_outside_untouched();
}

}  // namespace
