#include "NrvConsole.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Interrupt.h"
#include "NrvLogger.h"
#include "PyText.h"
#include "test_platform.h"

namespace fs = std::filesystem;
using nrv::NrvConsole;
using testing::ElementsAre;
using testing::HasSubstr;
using Args = std::vector<std::string>;

TEST(SplitCommand, WindowsStyleRule) {
  struct Case {
    std::string text;
    Args args;
  } cases[] = {
      {"west init \"my project\"", {"west", "init", "\"my project\""}},
      {"a \"b c\" d", {"a", "\"b c\"", "d"}},
      {"\"ab\"cd", {"\"ab\"", "cd"}},
      {"'x y'z", {"'x y'", "z"}},
      {"\"a\"\"b\"", {"\"a\"", "\"b\""}},
      {"it's a\"b c\"", {"it's", "a\"b", "c\""}},  // quotes inside a word are ordinary
      {"\"it's\"", {"\"it's\""}},
      {"C:\\tools\\x.exe #not-a-comment", {"C:\\tools\\x.exe", "#not-a-comment"}},
      {"  \t a\r\n\nb  ", {"a", "b"}},
      {" \t\r\n ", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(NrvConsole::split_command(c.text), c.args) << c.text;

  for (const std::string bad : {"a \"b", "'", "x 'y\"", "\"a\"\"b"}) {
    try {
      NrvConsole::split_command(bad);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "No closing quotation");
    }
  }
}

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = zk_test::make_temp_dir("nrvconsole_test.");
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    log_ = std::make_unique<nrv::NrvLogger>();
    console_ = std::make_unique<NrvConsole>(*log_);
  }
  void TearDown() override {
    console_.reset();
    log_.reset();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  // The messages of the log file, in order.
  Args messages() const {
    std::ifstream in(log_->log_path());
    Args out;
    for (std::string line; std::getline(in, line);) {
      size_t pos = 0;
      for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
        pos = line.find(" - ", pos);
        if (pos != std::string::npos) pos += 3;
      }
      out.push_back(pos == std::string::npos ? line : line.substr(pos));
    }
    return out;
  }

  std::string script(const std::string& name, const std::string& body) const {
    fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  fs::path dir_, old_cwd_;
  std::unique_ptr<nrv::NrvLogger> log_;
  std::unique_ptr<NrvConsole> console_;
};

TEST_F(ConsoleTest, RunWithTimeoutCapturesStdoutOnly) {
  EXPECT_EQ(console_->run_with_timeout(Args{"sh", "-c", "printf out; printf err >&2; exit 4"}),
            std::make_pair(4, std::string("out")));
  EXPECT_EQ(console_->run_with_timeout(std::string("printf '%s|' \"a b\""), 30.0),
            std::make_pair(0, std::string("'\"a b\"|'")));
  EXPECT_EQ(console_->run_with_timeout(Args{"true"}), std::make_pair(0, std::string()));
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConsoleTest, RunWithTimeoutEndsTheWholeTree) {
  const std::string grandchild = "zk-tree-probe-" + std::to_string(zk_test::process_id());
  fs::copy_file("/bin/sleep", dir_ / grandchild);
  auto result = console_->run_with_timeout(
      Args{"sh", "-c", "echo partial; '" + (dir_ / grandchild).string() + "' 100 & sleep 100"}, 0.3);
  EXPECT_EQ(result, std::make_pair(-1, std::string()));
  EXPECT_THAT(messages(), ElementsAre("Timeout expired"));
  // The kill is sent before we return; its delivery may take a moment.
  for (int i = 0; i < 500 && common::image_running(grandchild); ++i) usleep(10000);
  EXPECT_FALSE(common::image_running(grandchild));
}

TEST_F(ConsoleTest, RunWithTimeoutPassesErrorsOn) {
  EXPECT_THROW(console_->run_with_timeout(std::string("echo \"oops")), std::runtime_error);
  EXPECT_THROW(console_->run_with_timeout(Args{"zk-no-such-program-xyz"}), common::ProgramNotFound);
}

TEST_F(ConsoleTest, ExecCmdWithTimeRetriesAndLogs) {
  auto r = console_->exec_cmd_with_time(Args{"sh", "-c", "echo \"it's\"; exit 1"}, 3);
  EXPECT_EQ(r.first, -1);
  EXPECT_FALSE(r.second);
  EXPECT_THAT(messages(), ElementsAre("Cmd [['sh', '-c', 'echo \"it\\'s\"; exit 1']]",
                                      "Cmd [['sh', '-c', 'echo \"it\\'s\"; exit 1']] Error (retry:0) (1, b\"it's\\n\")",
                                      "Cmd [['sh', '-c', 'echo \"it\\'s\"; exit 1']] Error (retry:1) (1, b\"it's\\n\")",
                                      "Cmd [['sh', '-c', 'echo \"it\\'s\"; exit 1']] Error (retry:2) (1, b\"it's\\n\")"));
}

TEST_F(ConsoleTest, ExecCmdWithTimeEdgeCases) {
  // No attempts at all.
  EXPECT_EQ(console_->exec_cmd_with_time(std::string("false"), 0), std::make_pair(-1, std::optional<std::chrono::microseconds>()));
  // Fails once, then succeeds: the second attempt's time is returned.
  std::string flaky = script("flaky", "if [ -e marker ]; then exit 0; fi; touch marker; printf '\\001\\377'; exit 2");
  auto ok = console_->exec_cmd_with_time(Args{flaky}, 3);
  EXPECT_EQ(ok.first, 0);
  ASSERT_TRUE(ok.second);
  EXPECT_GE(ok.second->count(), 0);
  // Empty output and a time-out show nothing after the comma.
  console_->exec_cmd_with_time(std::string("false"));
  console_->exec_cmd_with_time(Args{"sleep", "100"}, 1, 0.2);
  // An unclosed quote fails every attempt.
  console_->exec_cmd_with_time(std::string("echo \"x"), 2);
  EXPECT_THAT(messages(), ElementsAre("Cmd [false]",                                       //
                                      "Cmd [['" + flaky + "']]",                           //
                                      "Cmd [['" + flaky + "']] Error (retry:0) (2, b'\\x01\\xff')",  //
                                      "Cmd [false]",                                       //
                                      "Cmd [false] Error (retry:0) (1, )",                 //
                                      "Cmd [['sleep', '100']]",                            //
                                      "Timeout expired",                                   //
                                      "Cmd [['sleep', '100']] Error (retry:0) (-1, )",     //
                                      "Cmd [echo \"x]",                                    //
                                      "echo \"x exception: No closing quotation",          //
                                      "echo \"x exception: No closing quotation"));
}

TEST_F(ConsoleTest, ExecCmdWithTimeLetsInterruptThrough) {
  common::install_interrupt_handler();
  common::clear_interrupt();
  // The child interrupts us; no further attempt follows and nothing is logged as an error.
  EXPECT_THROW(console_->exec_cmd_with_time(Args{"sh", "-c", "kill -INT $PPID; sleep 100"}, 3),
               common::Interrupted);
  EXPECT_THAT(messages(), ElementsAre("Cmd [['sh', '-c', 'kill -INT $PPID; sleep 100']]"));
}

TEST_F(ConsoleTest, ExecCmdWithOutputDecodesText) {
  EXPECT_EQ(console_->exec_cmd_with_output(Args{"sh", "-c", "printf a; printf b >&2"}), std::make_pair(0, std::string("ab")));
  EXPECT_EQ(console_->exec_cmd_with_output(Args{"sh", "-c", "printf 'x\\r\\ny\\rz\\n\\n\\303\\251'; exit 5"}),
            std::make_pair(5, std::string("x\ny\nz\n\n\xc3\xa9")));
  EXPECT_THAT(messages(), ElementsAre("Cmd [['sh', '-c', 'printf a; printf b >&2']]",
                                      "Cmd [['sh', '-c', \"printf 'x\\\\r\\\\ny\\\\rz\\\\n\\\\n\\\\303\\\\251'; exit 5\"]]"));
}

TEST_F(ConsoleTest, ExecCmdWithOutputTurnsErrorsIntoMinusOne) {
  EXPECT_EQ(console_->exec_cmd_with_output(Args{"sh", "-c", "printf 'ok\\377'"}), std::make_pair(-1, std::string()));
  EXPECT_EQ(console_->exec_cmd_with_output(std::string("'unclosed")), std::make_pair(-1, std::string()));
  EXPECT_EQ(console_->exec_cmd_with_output(std::string("zk-no-such-program-xyz")), std::make_pair(-1, std::string()));
  auto m = messages();
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[1], "['sh', '-c', \"printf 'ok\\\\377'\"] exception: "
                  "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte");
  EXPECT_EQ(m[2], "Cmd ['unclosed]");
  EXPECT_EQ(m[3], "'unclosed exception: No closing quotation");
  EXPECT_EQ(m[4], "Cmd [zk-no-such-program-xyz]");
  EXPECT_THAT(m[5], HasSubstr("zk-no-such-program-xyz exception: "));
  EXPECT_THAT(m[5], HasSubstr("No such file or directory"));
}

TEST_F(ConsoleTest, ExecCmd) {
  EXPECT_EQ(console_->exec_cmd(Args{"true"}), 0);
  EXPECT_EQ(console_->exec_cmd(std::string("sh -c \"exit 3\"")), 127);  // sh gets the word "exit 3", quotes kept
  EXPECT_EQ(console_->exec_cmd(std::string("a \"b")), -1);
  EXPECT_EQ(console_->exec_cmd(Args{"zk-no-such-program-xyz"}), -1);
  auto m = messages();
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0], "Cmd [['true']]");
  EXPECT_EQ(m[1], "Cmd [sh -c \"exit 3\"]");
  EXPECT_EQ(m[2], "Cmd [sh -c \"exit 3\"] Error (127)");
  EXPECT_EQ(m[3], "Cmd [a \"b]");
  EXPECT_EQ(m[4], "a \"b exception: No closing quotation");
  EXPECT_EQ(m[5], "Cmd [['zk-no-such-program-xyz']]");
  EXPECT_THAT(m[6], HasSubstr("['zk-no-such-program-xyz'] exception: "));
}

TEST_F(ConsoleTest, KillProcessTreeOnEndedChild) {
  auto p = common::Process::start({"true"});
  ASSERT_TRUE(p->wait());
  EXPECT_NO_THROW(NrvConsole::_kill_process_tree(*p));
  EXPECT_EQ(p->returncode(), 0);
}

TEST_F(ConsoleTest, WaitUntilDone) {
  std::vector<double> sleeps;
  console_->set_sleep([&](double s) { sleeps.push_back(s); });
  const std::string image = "zk-wait-probe-" + std::to_string(zk_test::process_id());
  fs::copy_file("/bin/sleep", dir_ / image);

  EXPECT_TRUE(console_->wait_until_done(image));
  EXPECT_TRUE(sleeps.empty());

  auto p = common::Process::start({(dir_ / image).string(), "100"});
  EXPECT_FALSE(console_->wait_until_done(image));
  EXPECT_EQ(sleeps, std::vector<double>(10, 10.0));

  // Ends during the first pause.
  sleeps.clear();
  console_->set_sleep([&](double s) {
    sleeps.push_back(s);
    p->terminate();
    p->wait();
    p.reset();
  });
  EXPECT_TRUE(console_->wait_until_done(image));
  EXPECT_EQ(sleeps.size(), 1u);

  Args expected = {image + " Done"};
  for (int i = 0; i < 10; ++i) expected.push_back(image + " Processing...");
  expected.push_back(image + " Timeout");
  expected.push_back(image + " Processing...");
  expected.push_back(image + " Done");
  EXPECT_EQ(messages(), expected);
}

TEST_F(ConsoleTest, WaitUntilDoneSleepIsInterruptible) {
  const std::string image = "zk-wait-probe2-" + std::to_string(zk_test::process_id());
  fs::copy_file("/bin/sleep", dir_ / image);
  auto p = common::Process::start({(dir_ / image).string(), "100"});
  common::raise_interrupt();
  EXPECT_THROW(console_->wait_until_done(image), common::Interrupted);
  p->terminate();
  p->wait();
}

TEST_F(ConsoleTest, InterruptPassesThroughAndEndsTheChild) {
  common::install_interrupt_handler();
  const std::string probe = "zk-int-probe-" + std::to_string(zk_test::process_id());
  fs::copy_file("/bin/sleep", dir_ / probe);
  const Args cmd = {"sh", "-c", "kill -INT $PPID; exec '" + (dir_ / probe).string() + "' 100"};
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"run_with_timeout", [&] { console_->run_with_timeout(cmd, 60.0); }},
      {"exec_cmd_with_output", [&] { console_->exec_cmd_with_output(cmd); }},
      {"exec_cmd", [&] { console_->exec_cmd(cmd); }},
  };
  for (const auto& [name, operation] : operations) {
    common::clear_interrupt();
    EXPECT_THROW(operation(), common::Interrupted) << name;
    EXPECT_FALSE(common::image_running(probe)) << name << " left its child running";
  }
  // Only the first lines: no error was logged for the interrupt.
  const std::string shown = common::repr_list(cmd);
  EXPECT_THAT(messages(), ElementsAre("Cmd [" + shown + "]", "Cmd [" + shown + "]"));
}
