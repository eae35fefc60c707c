// The downloader against fake helpers (the fake program placed where the
// helper is looked for) and against the real nrv_assist.
#include <chrono>
#include <thread>

#include "Interrupt.h"
#include "LocaleEncoder.h"
#include "NrvCtrl.h"
#include "dl_fixture.h"

#ifndef _WIN32
#include <signal.h>
#endif

using namespace zktest;
using nrv::NrvCtrl;
using nrv::NrvFileDL;

namespace {

class FileDL : public WorkTest<BasicHandle> {
 protected:
  FileDL() : real(handle) {
    handle.set_downloader(real);
    fs::create_directories(bin());
  }
  void SetUp() override { NrvCtrl::set_program_folder_for_tests(bin().string()); }
  void TearDown() override { NrvCtrl::set_program_folder_for_tests(std::nullopt); }
  fs::path bin() const { return root() / "bin"; }
  fs::path helper_path() const { return bin() / NrvCtrl::helper_file_name(); }
  // A fake helper that records its arguments, then runs `actions`.
  void helper(std::vector<std::string> actions) {
    actions.insert(actions.begin(), {"record", u8string(root() / "args")});
    install_fake(helper_path(), actions);
  }
  std::vector<std::string> args() { return read_record(root() / "args").args; }
  NrvFileDL real;
};

TEST_F(FileDL, DownloadArgumentsAndSuccess) {
  helper({"exit", "0"});
  std::optional<std::string> r;
  Output out = capture([&] { r = real.download("http://h/p/a.zip", "/dl/a.zip"); });
  // Success is the helper's word alone: no file is needed here.
  EXPECT_EQ(r, "/dl/a.zip");
  EXPECT_EQ(args(), (std::vector<std::string>{"download", "--url", "http://h/p/a.zip", "--dst",
                                              "/dl/a.zip", "--retry", "2", "--timeout", "1800"}));
  EXPECT_TRUE(out.logged_only("Downloading http://h/p/a.zip ..."));
  EXPECT_TRUE(out.logged_only("Download to /dl/a.zip"));
  // Without a destination: the URL's last segment, in the current folder.
  EXPECT_EQ(real.download("http://h/p/info.yml"), "info.yml");
  EXPECT_EQ(args()[4], "info.yml");
  EXPECT_EQ(real.download("noslash", ""), "noslash");
}

TEST_F(FileDL, Failures) {
  struct Case {
    std::vector<std::string> actions;
    const char* download_line;  // the whole record's message
    const char* extract_err;
  } cases[] = {
      {{"err", "[nrv_assist] attempt 1 failed\\n", "err", "[nrv_assist] attempt 2 failed\\n", "exit", "1"},
       "Download from http://h/a.zip failed: [nrv_assist] attempt 1 failed\n[nrv_assist] attempt 2 failed",
       "[nrv_assist] attempt 1 failed\n[nrv_assist] attempt 2 failed"},
      {{"err", " \\n\\t", "exit", "1"}, "Download from http://h/a.zip failed\n", "unknown error"},
      {{"err", "usage: nrv_assist ...\\n", "err", "nrv_assist: error: bad\\n", "exit", "2"},
       "Download from http://h/a.zip failed: usage: nrv_assist ...\nnrv_assist: error: bad",
       "usage: nrv_assist ...\nnrv_assist: error: bad"},
      {{"err", "bad \\xff byte", "exit", "7"}, "failed: bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
#ifndef _WIN32
      {{"signal", "KILL"}, "Download from http://h/a.zip failed\n", "unknown error"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.actions[1]);
    helper(c.actions);
    std::optional<std::string> r = "x";
    Output out = capture([&] { r = real.download("http://h/a.zip", "a.zip"); });
    EXPECT_EQ(r, std::nullopt);
    // The log file is in the locale's character set: where that lacks a
    // character of the text (U+FFFD in an ANSI code page), the record is
    // left out of the file and reported on standard error.
    std::string why;
    const bool loggable = nrv::LocaleEncoder().encode(c.extract_err, why).has_value();
    if (loggable) {
      EXPECT_TRUE(out.logged_only(c.download_line)) << out.log;
    } else {
      EXPECT_FALSE(out.in_log(c.download_line)) << out.log;
      EXPECT_NE(out.err.find("Cannot write a record"), std::string::npos) << out.err;
    }
    bool ok = true;
    out = capture([&] { ok = real.extract_file("/dl/Z-1.Tar.GZ", "/tc"); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.logged_only("Extracting Z-1.Tar.GZ ...")) << out.log;
    const std::string failed = std::string("Failed to extract /dl/Z-1.Tar.GZ: ") + c.extract_err;
    EXPECT_TRUE(loggable ? out.forced(failed) : out.shown(failed) && !out.in_log(failed)) << out.err;
  }
  EXPECT_EQ(args(), (std::vector<std::string>{"extract", "--src", "/dl/Z-1.Tar.GZ", "--dst", "/tc"}));
}

TEST_F(FileDL, ExtractSuccessIsQuiet) {
  helper({"out", "lots of output\\n", "err", "more\\n", "exit", "0"});
  bool ok = false;
  Output out = capture([&] { ok = real.extract_file("a.zip", "dst"); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.err, "");
}

TEST_F(FileDL, BothStreamsAreDrained) {
  // Far more than a pipe holds, on both streams, before a failure.
  helper({"fill", "out", "2000000", "\\0", "fill", "err", "2000000", "x", "exit", "1"});
  std::optional<std::string> r = "x";
  Output out = capture([&] { r = real.download("http://h/a.zip", "a.zip"); });
  EXPECT_EQ(r, std::nullopt);
  EXPECT_TRUE(out.in_log("failed: xxxx"));
}

// Windows looks for a bare program name in the folder of the running program
// first, and the test programs' folder holds the real nrv_assist.exe.
#ifdef _WIN32
#define ZK_SKIP_BARE_HELPER_SEARCH() GTEST_SKIP() << "the build folder, searched first on Windows, holds nrv_assist.exe"
#else
#define ZK_SKIP_BARE_HELPER_SEARCH() static_cast<void>(0)
#endif

TEST_F(FileDL, HelperNotFoundOrNotStartable) {
  ZK_SKIP_BARE_HELPER_SEARCH();
  // Nothing beside the program and nothing on PATH.
  Output out;
  {
    const ScopedEnv path("PATH", u8string(root() / "empty"));
    out = capture([&] {
      EXPECT_EQ(real.download("http://h/a.zip", "a.zip"), std::nullopt);
      EXPECT_FALSE(real.extract_file("a.zip", "d"));
    });
  }
  const std::string not_found = "nrv_assist not found. Ensure it is deployed alongside zorvakit.";
  EXPECT_TRUE(out.logged_only(not_found));
  EXPECT_NE(out.log.find(not_found), out.log.rfind(not_found));

  // A helper file that cannot be run: an operating-system error.
  write_file(helper_path(), "not a program");
  out = capture([&] {
    EXPECT_EQ(real.download("http://h/a.zip", "a.zip"), std::nullopt);
    EXPECT_FALSE(real.extract_file("a.zip", "d"));
  });
  EXPECT_TRUE(out.logged_only("OS error during download: ")) << out.log;
  EXPECT_TRUE(out.logged_only("Failed to extract a.zip: ")) << out.log;
}

TEST_F(FileDL, FoundOnPathWhenNotBesideTheProgram) {
  ZK_SKIP_BARE_HELPER_SEARCH();
  install_fake(root() / "onpath" / NrvCtrl::helper_file_name(), {"exit", "0"});
  const ScopedEnv path("PATH", path_list({u8string(root() / "onpath"), get_env("PATH").value_or("")}));
  EXPECT_TRUE(real.extract_file("a.zip", "d"));
}

TEST_F(FileDL, CtrlCEndsTheHelperAndPassesOn) {
  ZK_SKIP_WITHOUT_CONSOLE();
  common::install_interrupt_handler();
  common::clear_interrupt();
  // The helper interrupts us, then would run on.
  helper({"pidfile", u8string(root() / "pid"), "interrupt", "sleep", "100"});
  bool interrupted = false;
  try {
    capture([&] { real.download("http://h/a.zip", "a.zip"); });
  } catch (const common::Interrupted&) {
    interrupted = true;
  }
  EXPECT_TRUE(interrupted);
  const int pid = read_pid(root() / "pid");
#ifdef _WIN32
  EXPECT_TRUE(process_gone(pid));
#else
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
#endif
}

TEST(BuildHelperCmd, BesideTheProgramElseBareName) {
  TempWorkDir dir;
  nrv::NrvCtrl::set_program_folder_for_tests(dir.path().string());
  using V = std::vector<std::string>;
  const std::string name = NrvCtrl::helper_file_name();
  EXPECT_EQ(nrv::NrvCtrl::build_helper_cmd("extract", {"--src", "a b"}), (V{name, "extract", "--src", "a b"}));
  // A folder of that name is not the helper.
  fs::create_directory(dir.path() / name);
  EXPECT_EQ(nrv::NrvCtrl::build_helper_cmd("download")[0], name);
  fs::remove(dir.path() / name);
  install_fake(dir.path() / name, {"exit", "0"});
  EXPECT_EQ(nrv::NrvCtrl::build_helper_cmd("download", {"--url", "u"}),
            (V{u8string(dir.path() / name), "download", "--url", "u"}));
  nrv::NrvCtrl::set_program_folder_for_tests(std::nullopt);
  // Without the override: the folder of the running executable.
  EXPECT_EQ(nrv::NrvCtrl::program_folder(), u8string(u8path(common::current_executable_path()).parent_path()));
}

// A file: URL of an absolute path (file:///C:/x on Windows).
std::string file_url(const fs::path& p) {
  const std::string s = u8string(p.generic_u8string());
  return s.front() == '/' ? "file://" + s : "file:///" + s;
}

// The real helper and curl, on file: URLs (HTTP is the black-box tests' part).
TEST_F(FileDL, RealHelperDownloadsAndExtracts) {
  fs::copy_file(kNrvAssistExe, helper_path());
  const fs::path served = root() / "served";
  write_file(served / "info.yml", "toolchain_ver: []\n");
  fs::create_directories(root() / "download");
  // An archive holding a version folder: 26.06.0/bin/tool = "payload".
  fs::copy_file(kSourceDir / "tests/fixtures/helper/z-26.06.0.tar.gz", served / "z-26.06.0.tar.gz");

  const std::string info = u8string(root() / "download" / "info.yml");
  EXPECT_EQ(real.download(file_url(served / "info.yml"), info), info);
  EXPECT_EQ(read_file(root() / "download" / "info.yml"), "toolchain_ver: []\n");

  const std::string missing = file_url(served / "missing.yml");
  Output out = capture([&] { EXPECT_EQ(real.download(missing, "m.yml"), std::nullopt); });
  EXPECT_TRUE(out.logged_only("Download from " + missing + " failed: "));

  const std::string archive = u8string(root() / "download" / "z-26.06.0.tar.gz");
  ASSERT_EQ(real.download(file_url(served / "z-26.06.0.tar.gz"), archive), archive);
  fs::create_directories(root() / "toolchains");
  EXPECT_TRUE(real.extract_file(archive, u8string(root() / "toolchains")));
  EXPECT_EQ(read_file(root() / "toolchains" / "26.06.0" / "bin" / "tool"), "payload");
}

}  // namespace
