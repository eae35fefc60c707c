// The toolchain console: a real bash reading temp_bashrc, standard input
// from a pipe; the Windows branch against a fake `cmd` on PATH.
#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cstdlib>

#include <gtest/gtest.h>

#include "Interrupt.h"
#include "ctrl_fixture.h"

using namespace zktest;

namespace {

#ifndef _WIN32
// Points a standard stream at another descriptor for the test's life.
class Redirect {
 public:
  Redirect(int fd, int target) : fd_(fd), saved_(dup(fd)) { dup2(target, fd); }
  ~Redirect() {
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};
#endif

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

struct ToolchainConsoleTest : CtrlTest {
  ToolchainConsoleTest() { fs::create_directories(root() / "toolchains" / "1.2.3"); }
  void SetUp() override { ZK_POSIX_ONLY("the Linux console is a real bash"); }

  // Runs the console with standard input from a pipe that never delivers
  // anything (kept open, so a `read` in the console blocks) and standard
  // output into out.txt; returns what it logged.
  Output launch(const std::string& version, const std::string& cmd_file, bool expect = true) {
#ifdef _WIN32
    (void)version, (void)cmd_file, (void)expect;
    return {};
#else
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const int out_fd = open((root() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    fflush(stdout);
    Output logged;
    try {
      Redirect in(0, fds[0]);
      Redirect out(1, out_fd);
      logged = capture([&] { EXPECT_EQ(ctrl->launch_toolchain(version, cmd_file), expect); });
    } catch (...) {
      close(out_fd);
      close(fds[0]);
      close(fds[1]);
      throw;
    }
    close(out_fd);
    close(fds[0]);
    close(fds[1]);
    return logged;
#endif
  }
  std::string console_output() { return read_file(root() / "out.txt"); }
  fs::path at(const std::string& name) { return root() / name; }

  std::unique_ptr<nrv::NrvCtrl> ctrl = make();
};

// The Windows branch on Linux: a fake `cmd` first on PATH records what it got.
struct WindowsConsoleTest : ToolchainConsoleTest {
  void SetUp() override {
#ifdef _WIN32
    GTEST_SKIP() << "Windows finds cmd.exe in the system folder before PATH: no fake can stand in";
#endif
    ctrl = make("Windows");
  }
  // The toolchain's search path is put before PATH's first entry: keep the
  // fake out of that one.
  void fake_cmd(const std::vector<std::string>& actions) {
    install_fake(at("fake") / "cmd", actions);
    path_.emplace("PATH", path_list({"/nonexistent", u8string(at("fake")), get_env("PATH").value_or("")}));
  }
  std::optional<ScopedEnv> path_;
};

}  // namespace

// The banner, then the command file's lines: blanks around a command gone,
// blanks inside kept, CR LF line ends gone, a blank line an empty command;
// the console's own status plays no part. An old temp_bashrc is overwritten
// (the copy shows the rc text exactly) and gone afterwards.
TEST_F(ToolchainConsoleTest, LinuxConsoleRunsBannerAndCommandFile) {
  write_file(at("temp_bashrc"), "echo stale rc file\n");
  write_file(at("cmds.txt"),
             "   echo \"a  b\"   \r\n"
             "\r\n"
             "\techo $ZORVA_VER\r\n"
             "cp temp_bashrc rc_copy\n"
             "false");
  const Output out = launch("1.2.3", at("cmds.txt").string());
  EXPECT_FALSE(fs::exists(at("temp_bashrc")));

  const std::string run36 = repeat("\u2550", 36);
  EXPECT_EQ(console_output(),
            "\033]0; Norvale Zephyr (1.2.3)\007\n"
            "\u2554" + run36 + "\u2557\n"
            "\u2551 Norvale Zephyr Develop Environment \u2551\n"
            "\u255a" + run36 + "\u255d\n"
            "Type exit to quit...\n"  // bash's quote removal
            "a  b\n"
            "1.2.3\n");
  EXPECT_EQ(read_file(at("rc_copy")),
            "echo -e \"\\033]0; Norvale Zephyr (1.2.3)\\007\"\n"
            "PS1='(1.2.3) \\u@\\h:\\w\\$ '\n"
            "echo \u2554" + run36 + "\u2557\n"
            "echo \u2551     Norvale Zephyr Develop Environment    \u2551\n"
            "echo \u255a" + run36 + "\u255d\n"
            "echo Type 'exit' to quit...\n"
            "echo \"a  b\"\n"
            "\n"
            "echo $ZORVA_VER\n"
            "cp temp_bashrc rc_copy\n"
            "false");
  EXPECT_TRUE(out.logged_only("cmd_file : " + at("cmds.txt").string()));
}

// A temp_bashrc that is a link is replaced, never written through: the file
// it points at stays as it was.
TEST_F(ToolchainConsoleTest, LinkNamedLikeTheRcFileIsNotFollowed) {
  write_file(at("victim"), "keep me\n");
  fs::create_symlink(at("victim"), at("temp_bashrc"));
  launch("1.2.3", "");
  EXPECT_EQ(read_file(at("victim")), "keep me\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("temp_bashrc"))));
  EXPECT_NE(console_output().find("Type exit to quit...\n"), std::string::npos);
}

TEST_F(ToolchainConsoleTest, MissingVersionStartsNothing) {
  write_file(at("cmds.txt"), "touch ran\n");
  const Output out = launch("9.9.9", at("cmds.txt").string(), false);
  EXPECT_FALSE(fs::exists(at("temp_bashrc")));
  EXPECT_FALSE(fs::exists(at("ran")));
  EXPECT_TRUE(out.logged_only("Toolchain can't be empty."));
}

TEST_F(ToolchainConsoleTest, CommandFileNotUtf8FailsBeforeAnythingStarts) {
  write_file(at("cmds.txt"), "touch ran\necho \xff\n");
  EXPECT_THROW(launch("1.2.3", at("cmds.txt").string()), std::runtime_error);
  EXPECT_FALSE(fs::exists(at("temp_bashrc")));
  EXPECT_EQ(console_output(), "");
}

TEST_F(ToolchainConsoleTest, MissingCommandFileIsIgnored) {
  const Output out = launch("1.2.3", at("no-such-file.txt").string());
  EXPECT_NE(console_output().find("Type exit to quit...\n"), std::string::npos);
  EXPECT_FALSE(out.in_log("cmd_file : "));
}

// Ctrl-C while the console runs: the console is ended after its short grace,
// "Exit toolchain." is written (forced) and the call returns normally.
TEST_F(ToolchainConsoleTest, InterruptDuringTheWaitEndsTheConsole) {
  common::install_interrupt_handler();
  common::clear_interrupt();
  write_file(at("cmds.txt"),
             "echo $$ > bash.pid\n"
             "kill -INT $PPID\n"
             "read line\n"
             "touch not_reached\n");
  const Output out = launch("1.2.3", at("cmds.txt").string());
  EXPECT_FALSE(common::interrupt_pending());
  EXPECT_FALSE(fs::exists(at("temp_bashrc")));
  EXPECT_FALSE(fs::exists(at("not_reached")));
#ifndef _WIN32
  EXPECT_NE(kill(read_pid(at("bash.pid")), 0), 0);
#endif
  EXPECT_TRUE(out.forced("Exit toolchain."));
}

// The Windows console: `cmd /K` with the five lines and the command file
// joined by " & ", with the toolchain environment.
TEST_F(WindowsConsoleTest, WindowsCmdGetsTheJoinedLines) {
  fs::create_directories(root() / "toolchains" / "2.0.0");
  fake_cmd({"record", u8string(at("rec")), "exit", "3"});
  write_file(at("cmds.txt"), "  echo \"quoted\" here \r\n\r\nexit\r\n");

  const std::string run43 = repeat("\u2550", 43);
  const std::string banner =
      "title Norvale Zephyr (%ZORVA_VER%) & "
      "ECHO \u2554" + run43 + "\u2557 & "
      "ECHO \u2551     Norvale Zephyr Develop Environment    \u2551 & "
      "ECHO \u255a" + run43 + "\u255d & "
      "ECHO Type 'exit' to quit...";

  Output out = capture([&] { EXPECT_TRUE(ctrl->launch_toolchain("2.0.0", "", true)); });
  Recorded rec = read_record(at("rec"));
  EXPECT_EQ(rec.args, (std::vector<std::string>{"/K", banner}));
  EXPECT_EQ(rec.env["ZORVA_VER"], "2.0.0");
  EXPECT_FALSE(out.in_log("cmd_file : "));

  EXPECT_TRUE(ctrl->launch_toolchain("2.0.0", at("cmds.txt").string()));
  rec = read_record(at("rec"));
  EXPECT_EQ(rec.args, (std::vector<std::string>{"/K", banner + " & echo \"quoted\" here &  & exit"}));
}

// On Windows the line after an interrupted wait is an ordinary log line.
TEST_F(WindowsConsoleTest, WindowsInterruptLogsExitQuietly) {
  common::install_interrupt_handler();
  common::clear_interrupt();
  fake_cmd({"interrupt", "sleep", "30"});
  Output out = capture([&] { EXPECT_TRUE(ctrl->launch_toolchain("1.2.3", "", true)); });
  EXPECT_TRUE(out.logged_only("Exit toolchain."));
}
