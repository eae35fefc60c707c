// Version keys, the toolchain folder rule, info.yml queries, version.txt and
// the two update checks.
#include "ctrl_fixture.h"
#include "VersionKey.h"

using namespace zktest;
using nrv::NrvCtrl;
using nrv::Value;
using nrv::VersionKey;

namespace {

// A key is built by splitting at the dots and taking the leading digits of each piece, without
// leading zeros; a piece that starts with no digit counts as 0. So 26.05.0_pico gives 26, 5, 0,
// beta.2 gives 0, 2, and an empty text still gives one part. The parts are compared here as digit
// strings, which a long run cannot overflow.
TEST(VersionKey, Parts) {
  struct Case {
    const char* ver;
    std::vector<std::string> parts;
  } cases[] = {
      {"26.05.0_pico", {"26", "5", "0"}}, {"26.05.0-rc1", {"26", "5", "0"}},
      {"1.0.0.0.0", {"1", "0", "0", "0", "0"}}, {"beta.2", {"0", "2"}},
      {"1..2", {"1", "0", "2"}}, {"", {"0"}}, {"007.x9", {"7", "0"}}, {"26.", {"26", "0"}},
      // A digit run far beyond any integer type is kept exactly.
      {"123456789012345678901234567890.1", {"123456789012345678901234567890", "1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(NrvCtrl::version_key(c.ver).parts(), c.parts) << c.ver;
  EXPECT_EQ(NrvCtrl::version_key("26.05.0").str(), "(26, 5, 0)");
  // A number is refused instead of turned into text: 1.1 and 1.10 are the same double, but
  // different versions.
  EXPECT_THROW(NrvCtrl::version_key(Value(1.1)), nrv::NotVersionText);
  EXPECT_THROW(NrvCtrl::version_key(Value()), nrv::NotVersionText);
}

// The plain order puts a version below the same one with more parts, the zero-filled one takes
// missing parts as 0: 26.5 is below 26.5.0 in the first and equal in the second. Overrides and the
// archive suffix follow the plain order, the update checks the zero-filled one.
TEST(VersionKey, PlainAndZeroFilledComparisonsDiffer) {
  auto k = [](const char* v) { return VersionKey::of(std::string(v)); };
  struct Case {
    const char *a, *b;
    int plain, zero_filled;  // sign of a <=> b
  } cases[] = {
      {"26.5", "26.5.0", -1, 0},          {"1.0.9", "1.0.9.0", -1, 0},
      {"1.0.0.0.0", "1.0.1", -1, -1},     {"26.06.0", "26.5.9", 1, 1},
      {"26.05.0_pico", "26.05.0", 0, 0},  {"10.0", "9.99", 1, 1},
      {"99999999999999999999", "100000000000000000000", -1, -1},
      {"18446744073709551616.0", "18446744073709551615", 1, 1},
  };
  auto sign = [](std::strong_ordering o) { return o < 0 ? -1 : (o > 0 ? 1 : 0); };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(k(c.a) <=> k(c.b)), c.plain) << c.a << " vs " << c.b;
    EXPECT_EQ(sign(nrv::compare_zero_filled(k(c.a), k(c.b))), c.zero_filled) << c.a << " vs " << c.b;
  }
}

TEST(ToolchainFolderName, Rule) {
  for (const char* yes : {"26.06.0", "26.06.0_pico", "a.b.c", "_._._", "A1.b2.C3",
                          // Word characters of any script: letters, digits, numbers.
                          "26.\xC3\xA9.0", "26.06.0_\xD0\xBF\xD0\xB8\xD0\xBA\xD0\xBE",
                          "\xE7\x89\x88.\xE4\xBA\x8C.\xE3\x80\x87",   // 版.二.〇
                          "\xD9\xA2\xD9\xA6.\xD9\xA0\xD9\xA6.\xD9\xA0",  // Arabic-Indic digits
                          "26.06.\xC2\xB2", "\xF0\x9D\x90\x80.b.c"})  // U+00B2, U+1D400
    EXPECT_TRUE(NrvCtrl::is_toolchain_dir_name(yes)) << yes;
  // The rule covers the whole name and wants exactly three non-empty parts, so a trailing line
  // break fails too. It is stricter than version_key, which takes 26.05.0-rc1.
  for (const char* no : {"26.06", "26.06.0.1", "26.06.0-rc1", "", "..", "26..0", ".26.0.1",
                         "26.06.0.", "26.06.0\n", "26 .06.0",
                         "26.06.0\xC2\xA0",       // no-break space
                         "26.06.e\xCC\x81",       // combining accent: a mark, not a letter
                         "26.06.0\xE2\x80\x8B",  // zero-width space
                         "26.\xFF.0", "26.\xC3.0", "26.06.\xED\xA0\x80"})  // not UTF-8
    EXPECT_FALSE(NrvCtrl::is_toolchain_dir_name(no)) << no;
}

// A Version: line in any letter case wins even after a bare line: 1.2.3 followed by Version: 4
// gives 4. Without one, the first line that is not blank counts, and a blank file gives 1.0.0.0.0.
// An empty Version: is an empty version, not the default. The value starts after the first colon,
// so a:b stays whole.
TEST(VersionFile, Forms) {
  TempWorkDir dir;
  struct Case {
    const char* text;
    const char* version;
  } cases[] = {
      {"Version: 1.0.9\nLastUpdated: 2026-01-01\n", "1.0.9"},
      {"LastUpdated: x\r\n  vErSiOn:  2.1 \r\n", "2.1"},
      {"Version:", ""},
      {"  1.0.8  \n1.0.7\n", "1.0.8"},
      {"VERSION:1.0.9", "1.0.9"},
      {"", "1.0.0.0.0"},
      {"\n \t\n", "1.0.0.0.0"},
      {"\n\n1.2.3\rVersion: 4", "4"},
      {"\xEF\xBB\xBFVersion: 1.0.9", "1.0.9"},
      {"Version: a:b", "a:b"},
  };
  for (const auto& c : cases) {
    write_file(dir.path() / "version.txt", c.text);
    EXPECT_EQ(NrvCtrl::read_version_file((dir.path() / "version.txt").string()), c.version)
        << c.text;
  }
  // Text that is not UTF-8 is an error and does not fall back to the default version.
  write_file(dir.path() / "version.txt", "Version: 1.\xFF");
  EXPECT_THROW(NrvCtrl::read_version_file((dir.path() / "version.txt").string()),
               std::runtime_error);
}

class Versions : public CtrlTest {
 protected:
  // The program folder is where version.txt is looked for. It is static state shared by
  // controllers, so TearDown has to clear it or later tests would read from this test's folder.
  void SetUp() override { NrvCtrl::set_program_folder_for_tests(root().string()); }
  void TearDown() override { NrvCtrl::set_program_folder_for_tests(std::nullopt); }
  // Bare folders are enough: a toolchain counts as installed by its folder name, and its contents
  // are not looked at.
  void install(std::initializer_list<const char*> names) {
    for (const char* n : names) fs::create_directories(root() / "toolchains" / n);
  }
  void info(const std::string& yaml) { write_file(root() / "download" / "info.yml", yaml); }
  void tool_version(const std::string& text) { write_file(root() / "version.txt", text); }
};

TEST_F(Versions, InstalledToolchains) {
  ZK_SKIP_WITHOUT_SYMLINKS();
  install({"26.06.0_pico", "a.b.c", "26.06", "26.06.0.1", "26.06.0-rc1", "26.06.0_\xC3\xA9t\xC3\xA9"});
  write_file(root() / "toolchains" / "26.07.0", "a file");
  // A link to a folder counts under its own name, while the plain file 26.07.0 does not count.
  fs::create_directory_symlink(root() / "toolchains" / "a.b.c", root() / "toolchains" / "26.08.0");
  auto ctrl = make();
  auto found = ctrl->get_cur_toolchain_version();
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"26.06.0_pico", "26.06.0_\xC3\xA9t\xC3\xA9", "26.08.0", "a.b.c"}));
  EXPECT_TRUE(ctrl->toolchain_installed("26.06.0_pico"));
  EXPECT_FALSE(ctrl->toolchain_installed("26.06.0"));
  fs::remove_all(root() / "toolchains");
  EXPECT_THROW(ctrl->get_cur_toolchain_version(), fs::filesystem_error);
}

TEST_F(Versions, InfoFileQueries) {
  auto ctrl = make();
  Output out = capture([&] {
    EXPECT_TRUE(ctrl->get_sup_toolchain_version().empty());
    EXPECT_TRUE(ctrl->get_newest_tool_version().is_null());
  });
  EXPECT_TRUE(out.logged_only(ctrl->info_file_path + " not exist."));
  EXPECT_EQ(handle.yaml_loads, 0);

  info(R"(toolchain_ver:
  - {"26.05.0": a, "26.06.0": b}
  - {"26.05.0": c}
tool_ver:
  - {Windows: "9.9.9"}
  - {Linux: "1.0.9"}
  - {Linux: "5.0.0"}
)");
  // Keys come out in file order, across the list entries, and repeats are kept.
  EXPECT_EQ(ctrl->get_sup_toolchain_version(),
            (std::vector<Value>{"26.05.0", "26.06.0", "26.05.0"}));
  // The first entry for the current system wins, not the highest version: 1.0.9, not 5.0.0.
  EXPECT_EQ(ctrl->get_newest_tool_version(), Value("1.0.9"));
  EXPECT_TRUE(make("Darwin")->get_newest_tool_version().is_null());
  // Shapes the loader cannot give: the failure reaches the caller.
  info("tool_ver: [{Linux: 1.0.9}]\n");
  EXPECT_ANY_THROW(ctrl->get_sup_toolchain_version());
}

TEST_F(Versions, NewestToolchain) {
  struct Case {
    std::vector<const char*> installed;
    const char* offered;  // YAML list of toolchain_ver
    bool found;
    const char* version;
    const char* forced;  // forced line, or "" for none
  } cases[] = {
      {{"26.05.0"}, "[{26.05.0: x}]", false, nullptr, ""},
      {{"26.06.0"}, "[{26.05.0: x}]", false, nullptr, "Toolchain is up to date."},
      {{}, "[]", false, nullptr, "No new toolchain found on server."},
      {{"26.05.0"}, "[]", false, nullptr, "No new toolchain found on server."},
      {{}, "[{26.05.0: x}, {26.06.0: y}]", true, "26.06.0", "New toolchain found."},
      {{"26.05.0"}, "[{26.06.0: x, 26.06.0_pico: y}]", true, "26.06.0", "New toolchain found."},
      {{"26.05.0"}, "[{26.06.0_pico: x}, {26.06.0: y}]", true, "26.06.0_pico", "New toolchain found."},
      // Zero-filled: 26.05 and 26.05.0 are the same version here.
      {{"26.05.0"}, "[{'26.05': x}]", false, nullptr, ""},
  };
  // An installed version equal to the best offer gives false with no forced line, a higher
  // installed one gives the up-to-date line. Among offers with equal keys the first one is
  // returned: 26.06.0_pico before 26.06.0 gives 26.06.0_pico.
  for (const auto& c : cases) {
    fs::remove_all(root() / "toolchains");
    // The folder must exist even when nothing is installed, since listing a missing one throws.
    fs::create_directories(root() / "toolchains");
    for (const char* v : c.installed) install({v});
    info(std::string("toolchain_ver: ") + c.offered + "\n");
    auto ctrl = make();
    std::pair<bool, std::optional<std::string>> r;
    Output out = capture([&] { r = ctrl->newest_toolchain_exist(); });
    EXPECT_EQ(r.first, c.found) << c.offered;
    EXPECT_EQ(r.second, c.version ? std::optional<std::string>(c.version) : std::nullopt);
    for (const char* line : {"Toolchain is up to date.", "No new toolchain found on server.",
                             "New toolchain found."})
      EXPECT_EQ(out.forced(line), std::string(c.forced) == line) << c.offered << ": " << line;
  }
}

TEST_F(Versions, NewestToolchainLogLineNamesTheFirstOfEqualKeys) {
  install({"26.05.0"});
  info("toolchain_ver: [{26.05.0_pico: a}, {26.05.0: b}]\n");
  // Both offers have the key (26, 5, 0), equal to the installed one, so the result is false; the
  // log keeps the name that came first.
  Output out = capture([&] { EXPECT_FALSE(make()->newest_toolchain_exist().first); });
  EXPECT_TRUE(out.logged_only(
      "Current Max Toolchain Version: [26.05.0], Newest Toolchain Version: [26.05.0_pico]"));
  // An offered version the YAML reader typed as a number: the failure propagates.
  info("toolchain_ver: [{1.1: a}]\n");
  EXPECT_THROW(make()->newest_toolchain_exist(), nrv::NotVersionText);
}

TEST_F(Versions, NewestTool) {
  struct Case {
    const char* version_txt;  // nullptr: no file
    const char* server;       // YAML scalar for Linux
    bool newer;
    const char* line;
  } cases[] = {
      {"1.0.9", "'1.0.9.0'", false, "Current Tool Version: [1.0.9], Newest Tool Version: [1.0.9.0]"},
      {nullptr, "'1.0.0.0.1'", true, "Current Tool Version: [1.0.0.0.0], Newest Tool Version: [1.0.0.0.1]"},
      {nullptr, "'1.0.1'", true, nullptr},
      {"Version: 2.0.0", "'1.9.9'", false, nullptr},
      {"1.0.9", "1.1", false, "Newest Tool Version: [1.1]"},
  };
  // One controller serves all rows, so info.yml and version.txt have to be read again on each
  // call.
  auto ctrl = make();
  for (const auto& c : cases) {
    // Removed first, or a row without a version file would read the one from an earlier row.
    fs::remove(root() / "version.txt");
    if (c.version_txt) tool_version(c.version_txt);
    info(std::string("tool_ver: [{Linux: ") + c.server + "}]\n");
    bool r = true;
    Output out = capture([&] { r = ctrl->newest_tool_exist(); });
    EXPECT_EQ(r, c.newer) << c.server;
    if (c.line) {
      EXPECT_TRUE(out.logged_only(c.line)) << out.log;
    }
  }
  EXPECT_EQ(ctrl->get_cur_tool_version(), "1.0.9");

  // A number, or no entry at all: the comparison is skipped.
  const std::string failed = "Version comparison failed \xE2\x80\x94 skipping tool update check.";
  // Unquoted 1.1 reaches the check as a number and has no version key; with a Windows entry alone
  // there is nothing to compare.
  for (const char* yaml : {"tool_ver: [{Linux: 1.1}]\n", "tool_ver: [{Windows: '2.0'}]\n"}) {
    info(yaml);
    Output out = capture([&] { EXPECT_FALSE(ctrl->newest_tool_exist()); });
    EXPECT_TRUE(out.forced(failed)) << yaml;
  }
  fs::remove(root() / "download" / "info.yml");
  Output out = capture([&] { EXPECT_FALSE(ctrl->newest_tool_exist()); });
  // A missing info.yml ends in the same skip: the newest version is null and is logged as None.
  EXPECT_TRUE(out.logged_only("Newest Tool Version: [None]"));
  EXPECT_TRUE(out.forced(failed));
}

}  // namespace
