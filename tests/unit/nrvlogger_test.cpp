#include "NrvLogger.h"

#include <fcntl.h>
#include <unistd.h>  // dup, dup2 (MinGW has it too)
#ifdef _WIN32
#include <io.h>
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "test_support.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

std::string read_file(const fs::path& p) { return zktest::lf(zktest::read_file(p)); }

std::tm local_time(std::time_t t) {
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

// Runs each test in a fresh working folder and collects standard error.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  // Standard error written while `fn` runs.
  template <class Fn>
  std::string capture_stderr(Fn fn) {
    std::fflush(stderr);
    const fs::path out = dir_ / "stderr.txt";
    const int saved = dup(STDERR_FILENO);
#ifdef _WIN32
    const int fd = _wopen(out.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
    dup2(fd, STDERR_FILENO);
    close(fd);
    fn();
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return read_file(out);  // LF line ends
  }

  static std::string log_text(const nrv::NrvLogger& log) { return read_file(log.log_path()); }

  zktest::TempDir tmp_{"nrvlogger_test"};
  const fs::path dir_ = tmp_.path();
  fs::path old_cwd_;
};

const std::regex kRecord(
    R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3}) - DEBUG - ([^:]*):(\d+) - (.*))");

}  // namespace

TEST_F(LoggerTest, OpensTimestampedFileAndWritesRecords) {
  nrv::NrvLogger log;
  EXPECT_TRUE(std::regex_match(log.log_path(),
                               std::regex(R"(logs[/\\]tool_log_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.log)")))
      << log.log_path();
  EXPECT_TRUE(fs::is_regular_file(dir_ / log.log_path()));
  EXPECT_EQ(log_text(log), "");  // a run that logs nothing leaves an empty file
#ifdef _WIN32
  EXPECT_EQ(log.get_log_filename("x y"), "logs\\tool_log_x y.log");  // this platform's separator
#else
  EXPECT_EQ(log.get_log_filename("x y"), "logs/tool_log_x y.log");
#endif

  capture_stderr([&] {
    log.print_log("first");
    log.print_log("second", true);
  });
  const auto lines = lines_of(log_text(log));
  ASSERT_EQ(lines.size(), 2u);
  std::smatch m1, m2;
  ASSERT_TRUE(std::regex_match(lines[0], m1, kRecord)) << lines[0];
  ASSERT_TRUE(std::regex_match(lines[1], m2, kRecord)) << lines[1];
  EXPECT_EQ(m1[2], "NrvLogger.cpp");
  EXPECT_EQ(m1[4], "first");
  EXPECT_EQ(m2[4], "second");
  EXPECT_EQ(m1[3], m2[3]);  // one fixed logging call
  EXPECT_NE(m1[3], "0");

  // The record time is the local time now.
  std::time_t now = std::time(nullptr);
  const std::tm tm = local_time(now);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  EXPECT_EQ(m1[1].str().substr(0, 10), day);
}

TEST_F(LoggerTest, AppendsToAnExistingFileOfTheSameSecond) {
  // Whatever second the logger opens its file in, an earlier run's lines
  // there stay in front of the new ones.
  fs::create_directory("logs");
  const auto start = std::chrono::system_clock::now();
  for (int s = -1; s <= 5; ++s) {
    std::time_t t = std::chrono::system_clock::to_time_t(start + std::chrono::seconds(s));
    const std::tm tm = local_time(t);
    char name[64];
    std::strftime(name, sizeof name, "logs/tool_log_%Y-%m-%d_%H-%M-%S.log", &tm);
    std::ofstream(name) << "earlier run\n";
  }
  {
    nrv::NrvLogger a;
    a.print_log("from a");
    nrv::NrvLogger b;
    b.print_log("from b");
    const auto lines = lines_of(log_text(b));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "earlier run");
    EXPECT_THAT(lines.back(), ::testing::EndsWith(" - from b"));
    if (a.log_path() == b.log_path()) {
      ASSERT_EQ(lines.size(), 3u);
      EXPECT_THAT(lines[1], ::testing::EndsWith(" - from a"));
    }
  }
}

TEST_F(LoggerTest, WhatEachOutputKindShows) {
  for (bool show : {false, true}) {
    SCOPED_TRACE(show);
    // The file goes after its logger: Windows removes no file that is open.
    struct RemovedAfter {
      std::string path;
      ~RemovedAfter() { fs::remove(path); }
    } file;
    nrv::NrvLogger log;
    file.path = log.log_path();
    log.set_show_log(show);
    log.set_show_detail(show);
    const std::string err = capture_stderr([&] {
      log.print_log("plain");
      log.print_log("forced", true);
      log.print_info("info");
      log.print_notes("note");
      log.print_warning("careful");
    });
    std::string want = show ? "plain\n" : "";
    want += "forced\n";  // shown exactly once in either state
    if (show) want += "\n\u2755\u2755 info \u2755\u2755\n\n";
    want += "\n\U0001f514 Note: note\n\n";
    want += "\n\u26a0\ufe0f  Warning: careful\n\n";
    EXPECT_EQ(err, want);

    const auto lines = lines_of(log_text(log));
    ASSERT_EQ(lines.size(), 2u);  // notes, info lines and warnings are never logged
    EXPECT_THAT(lines[0], ::testing::EndsWith(" - plain"));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" - forced"));
  }
}

TEST_F(LoggerTest, SeparatorsAreReplacedOnlyInHandledLines) {
  const std::string url = "Download from https://host/a/b.zip";
  const std::string win = "Download from https:\\\\host\\a\\b.zip";
  std::string path;
  {
    nrv::NrvLogger log('\\');
    path = log.log_path();
    // console logging off: the forced line is printed as given
    EXPECT_EQ(capture_stderr([&] { log.print_log(url, true); }), url + "\n");
    log.set_show_log(true);
    // console logging on: the handler shows the replaced text, once
    EXPECT_EQ(capture_stderr([&] { log.print_log(url, true); }), win + "\n");
    const auto lines = lines_of(log_text(log));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], ::testing::EndsWith(" - " + win));
    EXPECT_THAT(lines[1], ::testing::EndsWith(" - " + win));
  }
  fs::remove(path);  // after its logger: Windows removes no file that is open
  nrv::NrvLogger log;  // this platform's separator
  log.set_show_log(true);
#ifdef _WIN32
  const std::string mine = win;
#else
  const std::string mine = url;
#endif
  EXPECT_EQ(capture_stderr([&] { log.print_log(url); }), mine + "\n");
  EXPECT_THAT(log_text(log), HasSubstr(" - " + mine + "\n"));
}

TEST_F(LoggerTest, MessagesAreWrittenLiterally) {
  nrv::NrvLogger log;
  log.print_log("100% done %(message)s %s %d\nsecond line");
  log.print_log("[bold green]ok[/]");
  const auto lines = lines_of(log_text(log));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], kRecord));
  EXPECT_THAT(lines[0], ::testing::EndsWith(" - 100% done %(message)s %s %d"));
  EXPECT_EQ(lines[1], "second line");
#ifdef _WIN32
  const char* closing = "[\\]";  // the file line gets this platform's separator
#else
  const char* closing = "[/]";
#endif
  EXPECT_THAT(lines[2], ::testing::EndsWith(std::string(" - [bold green]ok") + closing));
}

TEST_F(LoggerTest, MarkupOnConsoleFollowsDetailFlag) {
  const std::string msg = "[bold green]ok[/] [x]";
  {
    nrv::NrvLogger log('/');
    EXPECT_EQ(capture_stderr([&] { log.print_log(msg, true); }), "ok [x]\n");
    log.set_show_log(true);
    EXPECT_EQ(capture_stderr([&] { log.print_log(msg); }), msg + "\n");
    log.set_show_detail(true);
    EXPECT_EQ(capture_stderr([&] { log.print_log(msg); }), "ok [x]\n");
    // a stray closing tag is shown and the run goes on
    EXPECT_EQ(capture_stderr([&] { log.print_log("[/] a"); }), "[/] a\n");
  }
  // Where the separator is a backslash, a handled line has its "/" replaced
  // before its markup is read: "[/]" is then text, not a closing tag. A
  // forced line printed directly keeps its markup.
  nrv::NrvLogger win('\\');
  EXPECT_EQ(capture_stderr([&] { win.print_log(msg, true); }), "ok [x]\n");
  win.set_show_log(true);
  win.set_show_detail(true);
  EXPECT_EQ(capture_stderr([&] { win.print_log(msg); }), "ok[\\] [x]\n");
}

TEST_F(LoggerTest, BoxShowsPanelAndLogsPlainText) {
  nrv::NrvLogger log('\\');
  log.set_show_log(true);
  const std::string err = capture_stderr([&] { log.print_box("Get a/b"); });
  EXPECT_EQ(err,
            "\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557\n"
            "\u2551 Get a/b \u2551\n"
            "\u255a\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255d\n");
  const auto lines = lines_of(log_text(log));
  ASSERT_EQ(lines.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, kRecord)) << lines[0];
  EXPECT_THAT(lines[0], HasSubstr(" - DEBUG - :0 - "));
  EXPECT_EQ(m[4], "Get a\\b");
}

TEST_F(LoggerTest, UnencodableRecordIsReportedAndSkipped) {
  nrv::NrvLogger log;
  const std::string err = capture_stderr([&] {
    log.print_log("bad \xff byte");
    log.print_log("after");
  });
  EXPECT_THAT(err, HasSubstr("--- Logging error ---"));
  EXPECT_THAT(err, HasSubstr("'bad \\xff byte'"));
  const auto lines = lines_of(log_text(log));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::EndsWith(" - after"));
}

TEST_F(LoggerTest, FolderOrFileFailureThrows) {
  std::ofstream("logs") << "not a folder";
  try {
    nrv::NrvLogger log;
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_THAT(e.what(), HasSubstr("logs"));
  }
}

