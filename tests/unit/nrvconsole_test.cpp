/*
 * Runs real child processes through NrvConsole and compares status, output and log lines with what
 * is expected. The children are the fake program or copies of it, which take their actions from
 * their arguments or from a file beside them. run_with_timeout hands errors to its caller, while
 * the exec methods log them and return -1; an interrupt passes through both. Working folder and
 * interrupt flag belong to the whole process, so the fixture restores the first, and the tests
 * that send a Ctrl-C clear the second beforehand.
 */
#include "NrvConsole.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "Interrupt.h"
#include "NrvLogger.h"
#include "PyText.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nrv::NrvConsole;
using testing::ElementsAre;
using testing::HasSubstr;
using Args = std::vector<std::string>;

// A quote opens a quoted part only at the start of a word, and its closing partner ends the word
// even without a blank, so "ab"cd gives two words. Quotes stay in the result; backslash and # have
// no special meaning.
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

  // Only the same kind of quote closes a word, so in x 'y" the double quote does not help. In
  // "a""b the first word is complete and the second never closes.
  for (const std::string bad : {"a \"b", "'", "x 'y\"", "\"a\"\"b"}) {
    try {
      NrvConsole::split_command(bad);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "No closing quotation");
    }
  }
}

// Gives each test an empty log, a new console and a temporary working folder of its own.
class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    log_ = std::make_unique<nrv::NrvLogger>();
    console_ = std::make_unique<NrvConsole>(*log_);
  }
  // The console was built on a reference to the logger, so it goes first. The working folder is
  // left before tmp_ is destroyed, since Windows does not delete a folder that a process is
  // working in.
  void TearDown() override {
    console_.reset();
    log_.reset();
    fs::current_path(old_cwd_);
  }

  // The messages of the log file, in order.
  Args messages() const {
    std::ifstream in(log_->log_path());
    Args out;
    for (std::string line; std::getline(in, line);) {
      // Skips the first three " - " separators, so "a - b - c - x - y" yields "x - y" and a
      // separator inside the message survives. A line with fewer than three is kept whole, which
      // makes it show up in a failed comparison.
      size_t pos = 0;
      for (int i = 0; i < 3 && pos != std::string::npos; ++i) {
        pos = line.find(" - ", pos);
        if (pos != std::string::npos) pos += 3;
      }
      out.push_back(pos == std::string::npos ? line : line.substr(pos));
    }
    return out;
  }

  // A copy of the fake program named `name` (plus the executable suffix)
  // that runs `actions`; its path.
  std::string fake_at(const std::string& name, const std::vector<std::string>& actions) const {
    // With its actions in a file beside it, the copy merely records its arguments, so a test can
    // check exactly what the console passed on.
    return zktest::u8string(zktest::install_fake(dir_ / (name + zktest::kExeSuffix), actions));
  }
  // The fake program running `actions`.
  static Args fake(std::initializer_list<std::string> actions) {
    // No script file is involved here: the arguments are the actions, and they also appear in the
    // logged command.
    Args argv = {zktest::u8string(zktest::fake_program())};
    argv.insert(argv.end(), actions);
    return argv;
  }
  // A name unique to this test process (other test runs may share the machine).
  static std::string unique(const std::string& stem) { return stem + "-" + std::to_string(zktest::current_pid()); }

  // Must stay ahead of dir_, which is initialised from it; members are destroyed in reverse order,
  // so the folder also outlives the logger and the console.
  zktest::TempDir tmp_{"nrvconsole_test"};
  const fs::path dir_ = tmp_.path();
  fs::path old_cwd_;
  std::unique_ptr<nrv::NrvLogger> log_;
  std::unique_ptr<NrvConsole> console_;
};

TEST_F(ConsoleTest, RunWithTimeoutCapturesStdoutOnly) {
  // A non-zero status is a normal result here: 4 comes back together with the output, and the text
  // on standard error is left out.
  EXPECT_EQ(console_->run_with_timeout(fake({"out", "out", "err", "err", "exit", "4"})),
            std::make_pair(4, std::string("out")));
  // A text command is split by the Windows-style rule: quotes stay in the word.
  const std::string args = fake_at("zk-args", {"record", "{dir}/rec"});
  EXPECT_EQ(console_->run_with_timeout(args + " '%s|' \"a b\"", 30.0), std::make_pair(0, std::string()));
  EXPECT_EQ(zktest::read_record(dir_ / "rec").args, (Args{"'%s|'", "\"a b\""}));
  EXPECT_EQ(console_->run_with_timeout(fake({"exit", "0"})), std::make_pair(0, std::string()));
  // Neither the status 4 nor the successes left a line: run_with_timeout does not log the command
  // or its exit status.
  EXPECT_TRUE(messages().empty());
}

TEST_F(ConsoleTest, RunWithTimeoutEndsTheWholeTree) {
  ZK_SKIP_UNDER_WINE("its taskkill has no /T, so no tree can be ended");
  // The probe starts a sleeping grandchild that shares its standard output, then sleeps itself.
  // Ending the probe alone would leave the grandchild alive, holding that output open for 100
  // seconds.
  const std::string probe = fake_at("zk-tree-probe", {"out", "partial\\n", "child", "{dir}/gc.pid", "100", "sleep", "100"});
  auto result = console_->run_with_timeout(Args{probe}, 0.3);
  // The text "partial" written before the time-out is dropped, and -1 stands in for the status.
  EXPECT_EQ(result, std::make_pair(-1, std::string()));
  EXPECT_THAT(messages(), ElementsAre("Timeout expired"));
  // The kill is sent before we return; its delivery may take a moment.
  EXPECT_TRUE(zktest::process_ended(zktest::read_pid(dir_ / "gc.pid")));
}

TEST_F(ConsoleTest, RunWithTimeoutPassesErrorsOn) {
  // Both errors reach the caller as exceptions, where exec_cmd would log them and return -1.
  EXPECT_THROW(console_->run_with_timeout(std::string("echo \"oops")), std::runtime_error);
  EXPECT_THROW(console_->run_with_timeout(Args{"zk-no-such-program-xyz"}), common::ProgramNotFound);
}

TEST_F(ConsoleTest, ExecCmdWithTimeRetriesAndLogs) {
  const Args cmd = fake({"out", "it's\\n", "exit", "1"});
  // The second argument is the total number of attempts, so 3 gives retry:0 to retry:2. After the
  // last failure the result is -1 with no time, not the child's status 1, which appears only in
  // the log.
  auto r = console_->exec_cmd_with_time(cmd, 3);
  EXPECT_EQ(r.first, -1);
  EXPECT_FALSE(r.second);
  const std::string shown = "Cmd [" + common::repr_list(cmd) + "]";
  EXPECT_THAT(messages(), ElementsAre(shown,                                               //
                                      shown + " Error (retry:0) (1, b\"it's\\n\")",  //
                                      shown + " Error (retry:1) (1, b\"it's\\n\")",  //
                                      shown + " Error (retry:2) (1, b\"it's\\n\")"));
}

TEST_F(ConsoleTest, ExecCmdWithTimeEdgeCases) {
  const std::string fails = fake_at("zk-false", {"exit", "1"});
  // No attempts at all.
  EXPECT_EQ(console_->exec_cmd_with_time(fails, 0), std::make_pair(-1, std::optional<std::chrono::microseconds>()));
  // Fails once, then succeeds: the second attempt's time is returned.
  const std::string flaky = fake_at("flaky", {"firstrun", "{dir}/marker", "out", "\\x01\\xff", "exit", "2"});
  // The first run creates the marker, writes two bytes and ends with 2; the second finds the
  // marker and ends with 0 at once. That leaves one error line, and the third attempt is not used.
  auto ok = console_->exec_cmd_with_time(Args{flaky}, 3);
  EXPECT_EQ(ok.first, 0);
  ASSERT_TRUE(ok.second);
  EXPECT_GE(ok.second->count(), 0);
  // Empty output and a time-out show nothing after the comma.
  console_->exec_cmd_with_time(fails);
  const Args sleeper = fake({"sleep", "100"});
  // One attempt that times out logs two lines: "Timeout expired", then the retry line with status
  // -1.
  console_->exec_cmd_with_time(sleeper, 1, 0.2);
  // An unclosed quote fails every attempt.
  console_->exec_cmd_with_time(std::string("echo \"x"), 2);
  // A command given as a list is logged in list form, while a text command such as the path in
  // fails is logged unchanged.
  const std::string flaky_shown = "Cmd [" + common::repr_list({flaky}) + "]";
  const std::string sleeper_shown = "Cmd [" + common::repr_list(sleeper) + "]";
  EXPECT_THAT(messages(), ElementsAre("Cmd [" + fails + "]",                              //
                                      flaky_shown,                                        //
                                      flaky_shown + " Error (retry:0) (2, b'\\x01\\xff')",  //
                                      "Cmd [" + fails + "]",                              //
                                      "Cmd [" + fails + "] Error (retry:0) (1, )",        //
                                      sleeper_shown,                                      //
                                      "Timeout expired",                                  //
                                      sleeper_shown + " Error (retry:0) (-1, )",          //
                                      "Cmd [echo \"x]",                                   //
                                      "echo \"x exception: No closing quotation",         //
                                      "echo \"x exception: No closing quotation"));
}

TEST_F(ConsoleTest, ExecCmdWithTimeLetsInterruptThrough) {
  ZK_SKIP_WITHOUT_CONSOLE();
  common::install_interrupt_handler();
  common::clear_interrupt();
  // The child interrupts us; no further attempt follows and nothing is logged as an error.
  const Args cmd = fake({"interrupt", "sleep", "100"});
  // The child sleeps for 100 seconds after sending the interrupt, so the exception has to come out
  // of the wait for a running child.
  EXPECT_THROW(console_->exec_cmd_with_time(cmd, 3), common::Interrupted);
  EXPECT_THAT(messages(), ElementsAre("Cmd [" + common::repr_list(cmd) + "]"));
}

// Console text is in the ANSI code page on Windows, UTF-8 elsewhere: the
// bytes of "\u00e9" in that form (where the code page is known here).
#ifdef _WIN32
const char* const kAccentBytes = GetACP() == 1252 ? "\\xe9" : "";
// Null under any other code page, which makes the decoding test skip itself.
const char* const kUndecodable = GetACP() == 1252 ? "\\x81" : nullptr;  // (1252 leaves 0x81 undefined)
const char* const kUndecodableError =
    "'cp1252' codec can't decode byte 0x81 in position 2: character maps to <undefined>";
#else
// This is escape text, eight plain characters that the fake program turns into two bytes, so the
// command line itself stays ASCII.
const char* const kAccentBytes = "\\xc3\\xa9";
const char* const kUndecodable = "\\xff";
// Position 2, counted from zero, because the test puts the two letters of "ok" before the bad
// byte.
const char* const kUndecodableError = "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte";
#endif

TEST_F(ConsoleTest, ExecCmdWithOutputDecodesText) {
  const Args both = fake({"out", "a", "err", "b"});
  // Both \r\n and a lone \r become \n, so x\r\ny\rz\n\n is expected back as x\ny\nz\n\n. Status 5
  // is returned without an error line.
  const Args lines = fake({"out", std::string("x\\r\\ny\\rz\\n\\n") + kAccentBytes, "exit", "5"});
  const std::string accent = *kAccentBytes ? "\xc3\xa9" : "";
  // Standard error is merged into the output here, unlike in run_with_timeout. The child flushes
  // after each write, which fixes the order "ab".
  EXPECT_EQ(console_->exec_cmd_with_output(both), std::make_pair(0, std::string("ab")));
  EXPECT_EQ(console_->exec_cmd_with_output(lines), std::make_pair(5, "x\ny\nz\n\n" + accent));
  EXPECT_THAT(messages(), ElementsAre("Cmd [" + common::repr_list(both) + "]", "Cmd [" + common::repr_list(lines) + "]"));
}

TEST_F(ConsoleTest, ExecCmdWithOutputTurnsErrorsIntoMinusOne) {
  if (!kUndecodable) GTEST_SKIP() << "no byte known not to decode in the ANSI code page";
  const Args bad = fake({"out", std::string("ok") + kUndecodable});
  // The decoding error discards everything, including the valid "ok" before the bad byte and the
  // child's status 0.
  EXPECT_EQ(console_->exec_cmd_with_output(bad), std::make_pair(-1, std::string()));
  EXPECT_EQ(console_->exec_cmd_with_output(std::string("'unclosed")), std::make_pair(-1, std::string()));
  EXPECT_EQ(console_->exec_cmd_with_output(std::string("zk-no-such-program-xyz")), std::make_pair(-1, std::string()));
  auto m = messages();
  // Three commands with two lines each: the command, then its exception. Asserted because the
  // checks below index up to 5.
  ASSERT_EQ(m.size(), 6u);
  EXPECT_EQ(m[1], common::repr_list(bad) + " exception: " + kUndecodableError);
  EXPECT_EQ(m[2], "Cmd ['unclosed]");
  EXPECT_EQ(m[3], "'unclosed exception: No closing quotation");
  EXPECT_EQ(m[4], "Cmd [zk-no-such-program-xyz]");
  EXPECT_THAT(m[5], HasSubstr("zk-no-such-program-xyz exception: "));
#ifndef _WIN32
  EXPECT_THAT(m[5], HasSubstr("No such file or directory"));
#endif
}

TEST_F(ConsoleTest, ExecCmd) {
  // The text command's words keep their quotes: the program gets "exit 3" with them.
  const std::string words = fake_at("zk-words", {"record", "{dir}/rec", "exit", "3"});
  EXPECT_EQ(console_->exec_cmd(fake({"exit", "0"})), 0);
  EXPECT_EQ(console_->exec_cmd(words + " -c \"exit 3\""), 3);
  EXPECT_EQ(zktest::read_record(dir_ / "rec").args, (Args{"-c", "\"exit 3\""}));
  EXPECT_EQ(console_->exec_cmd(std::string("a \"b")), -1);
  EXPECT_EQ(console_->exec_cmd(Args{"zk-no-such-program-xyz"}), -1);
  auto m = messages();
  // One line for the success, then two for each of the three failures. A non-zero status is logged
  // as "Error (3)", a command that could not be run as an exception.
  ASSERT_EQ(m.size(), 7u);
  EXPECT_EQ(m[0], "Cmd [" + common::repr_list(fake({"exit", "0"})) + "]");
  EXPECT_EQ(m[1], "Cmd [" + words + " -c \"exit 3\"]");
  EXPECT_EQ(m[2], "Cmd [" + words + " -c \"exit 3\"] Error (3)");
  EXPECT_EQ(m[3], "Cmd [a \"b]");
  EXPECT_EQ(m[4], "a \"b exception: No closing quotation");
  EXPECT_EQ(m[5], "Cmd [['zk-no-such-program-xyz']]");
  EXPECT_THAT(m[6], HasSubstr("['zk-no-such-program-xyz'] exception: "));
}

TEST_F(ConsoleTest, KillProcessTreeOnEndedChild) {
  auto p = common::Process::start(fake({"exit", "0"}));
  ASSERT_TRUE(p->wait());
  // The child has already been waited for, so there is nothing left to kill; the call must neither
  // throw nor replace the stored status 0.
  EXPECT_NO_THROW(NrvConsole::_kill_process_tree(*p));
  EXPECT_EQ(p->returncode(), 0);
}

TEST_F(ConsoleTest, WaitUntilDone) {
  ZK_SKIP_UNDER_WINE("its tasklist lists no processes");
  std::vector<double> sleeps;
  // Replaces the real pause by one that only notes its length; otherwise the run that gives up
  // would take 100 seconds.
  console_->set_sleep([&](double s) { sleeps.push_back(s); });
  const std::string image = unique("zk-wait-probe") + zktest::kExeSuffix;
  // No script file is placed beside this copy, so the "sleep" and "100" passed below are its
  // actions.
  fs::copy_file(zktest::fake_program(), dir_ / image);

  EXPECT_TRUE(console_->wait_until_done(image));
  EXPECT_TRUE(sleeps.empty());

  auto p = common::Process::start({zktest::u8string(dir_ / image), "sleep", "100"});
  EXPECT_FALSE(console_->wait_until_done(image));
  // While the process lives, the console pauses ten times for 10 seconds each, then gives up and
  // returns false.
  EXPECT_EQ(sleeps, std::vector<double>(10, 10.0));

  // Ends during the first pause.
  sleeps.clear();
  console_->set_sleep([&](double s) {
    sleeps.push_back(s);
    // Waiting after terminate makes sure the process has ended before the console looks for its
    // name again; one pause is then enough.
    p->terminate();
    p->wait();
    p.reset();
  });
  EXPECT_TRUE(console_->wait_until_done(image));
  EXPECT_EQ(sleeps.size(), 1u);

  // The three calls in order: one line for the absent program, ten polls and a time-out for the
  // running one, then one poll and the end.
  Args expected = {image + " Done"};
  for (int i = 0; i < 10; ++i) expected.push_back(image + " Processing...");
  expected.push_back(image + " Timeout");
  expected.push_back(image + " Processing...");
  expected.push_back(image + " Done");
  EXPECT_EQ(messages(), expected);
}

TEST_F(ConsoleTest, WaitUntilDoneSleepIsInterruptible) {
  ZK_SKIP_UNDER_WINE("its tasklist lists no processes");
  const std::string image = unique("zk-wait-probe2") + zktest::kExeSuffix;
  fs::copy_file(zktest::fake_program(), dir_ / image);
  auto p = common::Process::start({zktest::u8string(dir_ / image), "sleep", "100"});
  // The default pause is still in place here and the interrupt is already pending, so the wait
  // throws instead of running its full length.
  common::raise_interrupt();
  EXPECT_THROW(console_->wait_until_done(image), common::Interrupted);
  // wait_until_done only watches processes by name, so the test has to end this one itself.
  p->terminate();
  p->wait();
}

TEST_F(ConsoleTest, InterruptPassesThroughAndEndsTheChild) {
  ZK_SKIP_WITHOUT_CONSOLE();
  common::install_interrupt_handler();
  // The process id is written before the interrupt is sent, so the file is complete by the time
  // the console reacts.
  const Args cmd = {fake_at("zk-int-probe", {"pidfile", "{dir}/probe.pid", "interrupt", "sleep", "100"})};
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"run_with_timeout", [&] { console_->run_with_timeout(cmd, 60.0); }},
      {"exec_cmd_with_output", [&] { console_->exec_cmd_with_output(cmd); }},
      {"exec_cmd", [&] { console_->exec_cmd(cmd); }},
  };
  for (const auto& [name, operation] : operations) {
    common::clear_interrupt();
    EXPECT_THROW(operation(), common::Interrupted) << name;
    EXPECT_TRUE(zktest::process_ended(zktest::read_pid(dir_ / "probe.pid"))) << name << " left its child running";
    // Without this, the next round could read the old id, find that process ended and pass without
    // testing its own child.
    fs::remove(dir_ / "probe.pid");
  }
  // Only the first lines: no error was logged for the interrupt.
  const std::string shown = common::repr_list(cmd);
  // Three operations but two lines, because run_with_timeout does not log its command.
  EXPECT_THAT(messages(), ElementsAre("Cmd [" + shown + "]", "Cmd [" + shown + "]"));
}
