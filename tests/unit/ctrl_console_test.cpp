// The toolchain console: a real bash reading temp_bashrc, standard input
// from a pipe; the Windows branch against a fake `cmd` on PATH.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "Interrupt.h"
#include "ctrl_test_support.h"

using namespace ctrltest;

namespace {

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

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

struct ToolchainConsoleTest : ::testing::Test {
  CtrlSetup s;
  nrv::NrvCtrl& ctrl = *s.ctrl;

  ToolchainConsoleTest() { fs::create_directories(s.root() / "toolchains" / "1.2.3"); }

  // Runs the console with standard input from a pipe that never delivers
  // anything (kept open, so a `read` in the console blocks) and standard
  // output into out.txt.
  bool launch(const std::string& version, const std::string& cmd_file) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const int out_fd = open((s.root() / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    fflush(stdout);
    bool result;
    {
      Redirect in(0, fds[0]);
      Redirect out(1, out_fd);
      result = ctrl.launch_toolchain(version, cmd_file);
    }
    close(out_fd);
    close(fds[0]);
    close(fds[1]);
    return result;
  }
  std::string console_output() { return read_text(s.root() / "out.txt"); }
};

}  // namespace

// The banner, then the command file's lines: blanks around a command gone,
// blanks inside kept, CR LF line ends gone, a blank line an empty command;
// the console's own status plays no part. An old temp_bashrc is overwritten
// (the copy shows the rc text exactly) and gone afterwards.
TEST_F(ToolchainConsoleTest, LinuxConsoleRunsBannerAndCommandFile) {
  write_text("temp_bashrc", "echo stale rc file\n");
  write_text("cmds.txt",
             "   echo \"a  b\"   \r\n"
             "\r\n"
             "\techo $ZORVA_VER\r\n"
             "cp temp_bashrc rc_copy\n"
             "false");
  ASSERT_TRUE(launch("1.2.3", "cmds.txt"));
  EXPECT_FALSE(fs::exists("temp_bashrc"));

  const std::string run36 = repeat("\u2550", 36);
  EXPECT_EQ(console_output(),
            "\033]0; Norvale Zephyr (1.2.3)\007\n"
            "\u2554" + run36 + "\u2557\n"
            "\u2551 Norvale Zephyr Develop Environment \u2551\n"
            "\u255a" + run36 + "\u255d\n"
            "Type exit to quit...\n"  // bash's quote removal
            "a  b\n"
            "1.2.3\n");
  EXPECT_EQ(read_text("rc_copy"),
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
  EXPECT_NE(s.shell.logged().find("cmd_file : cmds.txt"), std::string::npos);
}

TEST_F(ToolchainConsoleTest, MissingVersionStartsNothing) {
  write_text("cmds.txt", "touch ran\n");
  EXPECT_FALSE(launch("9.9.9", "cmds.txt"));
  EXPECT_FALSE(fs::exists("temp_bashrc"));
  EXPECT_FALSE(fs::exists("ran"));
  EXPECT_NE(s.shell.logged().find("Toolchain can't be empty."), std::string::npos);
}

TEST_F(ToolchainConsoleTest, CommandFileNotUtf8FailsBeforeAnythingStarts) {
  write_text("cmds.txt", "touch ran\necho \xff\n");
  EXPECT_THROW(launch("1.2.3", "cmds.txt"), std::runtime_error);
  EXPECT_FALSE(fs::exists("temp_bashrc"));
  EXPECT_EQ(console_output(), "");
}

TEST_F(ToolchainConsoleTest, MissingCommandFileIsIgnored) {
  ASSERT_TRUE(launch("1.2.3", "no-such-file.txt"));
  EXPECT_NE(console_output().find("Type exit to quit...\n"), std::string::npos);
  EXPECT_EQ(s.shell.logged().find("cmd_file : "), std::string::npos);
}

// Ctrl-C while the console runs: the console is ended after its short grace,
// "Exit toolchain." is written and the call returns normally.
TEST_F(ToolchainConsoleTest, InterruptDuringTheWaitEndsTheConsole) {
  common::install_interrupt_handler();
  common::clear_interrupt();
  write_text("cmds.txt",
             "echo $$ > bash.pid\n"
             "kill -INT $PPID\n"
             "read line\n"
             "touch not_reached\n");
  EXPECT_TRUE(launch("1.2.3", "cmds.txt"));
  EXPECT_FALSE(common::interrupt_pending());
  EXPECT_FALSE(fs::exists("temp_bashrc"));
  EXPECT_FALSE(fs::exists("not_reached"));
  const pid_t pid = static_cast<pid_t>(std::stol(read_text("bash.pid")));
  EXPECT_NE(kill(pid, 0), 0);
  EXPECT_NE(s.shell.logged().find("Exit toolchain."), std::string::npos);
}

// The Windows console: `cmd /K` with the five lines and the command file
// joined by " & ", with the toolchain environment.
TEST(ToolchainConsoleWindows, CmdGetsTheJoinedLines) {
  CtrlSetup s("Windows");
  fs::create_directories(s.root() / "toolchains" / "2.0.0");
  write_script(s.root() / "fake" / "cmd",
               "printf '%s\\n' \"$#\" \"$@\" > args.txt\n"
               "printf '%s' \"$ZORVA_VER\" > ver.txt\n"
               "exit 3\n");
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  // The toolchain's search path is put before PATH's first entry: keep the
  // fake out of that one.
  setenv("PATH", ("/nonexistent:" + (s.root() / "fake").string() + ":" + old_path).c_str(), 1);
  write_text("cmds.txt", "  echo \"quoted\" here \r\n\r\nexit\r\n");

  const std::string run43 = repeat("\u2550", 43);
  const std::string banner =
      "title Norvale Zephyr (%ZORVA_VER%) & "
      "ECHO \u2554" + run43 + "\u2557 & "
      "ECHO \u2551     Norvale Zephyr Develop Environment    \u2551 & "
      "ECHO \u255a" + run43 + "\u255d & "
      "ECHO Type 'exit' to quit...";

  EXPECT_TRUE(s.ctrl->launch_toolchain("2.0.0", "", true));
  EXPECT_EQ(read_text("args.txt"), "2\n/K\n" + banner + "\n");
  EXPECT_EQ(read_text("ver.txt"), "2.0.0");
  EXPECT_EQ(s.shell.logged().find("cmd_file : "), std::string::npos);

  EXPECT_TRUE(s.ctrl->launch_toolchain("2.0.0", "cmds.txt"));
  EXPECT_EQ(read_text("args.txt"), "2\n/K\n" + banner + " & echo \"quoted\" here &  & exit\n");
  setenv("PATH", old_path.c_str(), 1);
}
