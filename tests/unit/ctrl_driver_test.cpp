// The QVX driver package: installer runs judged by their log, with fake
// installers (the fake program under the installers' names) and a fake
// elevation layer.
#include <chrono>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "NrvConst.h"
#include "NrvElevation.h"
#include "ctrl_fixture.h"

using namespace zktest;

namespace {

struct QvxDriverTest : CtrlTest {
  std::unique_ptr<nrv::NrvCtrl> made = make();
  nrv::NrvCtrl& ctrl = *made;
  std::vector<double> sleeps;

  QvxDriverTest() {
    // Each look still sleeps, only for a shorter while.
    ctrl.qvx_sleep = [this](double seconds) {
      sleeps.push_back(seconds);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
  }
  fs::path install_log() const { return root() / "driver" / nrv::NrvConst::INS_QVX_LOG_FILE_NAME; }
  fs::path remove_log() const { return root() / "driver" / nrv::NrvConst::RM_QVX_LOG_FILE_NAME; }
  // A fake installer running `actions`; "{dir}" is its folder.
  void installer(const std::vector<std::string>& actions) {
    install_fake(root() / nrv::NrvConst::INS_QVX_FILE_NAME, actions);
  }
};

}  // namespace

TEST_F(QvxDriverTest, GettersReportOnlyWhatExists) {
  EXPECT_FALSE(ctrl.get_install_qvx_file_path());
  EXPECT_FALSE(ctrl.get_uninstall_qvx_log_file_path());
  write_file(root() / "RmvQVX.exe", "");
  write_file(remove_log(), "");
  EXPECT_EQ(ctrl.get_uninstall_qvx_file_path(), (root() / "RmvQVX.exe").string());
  EXPECT_EQ(ctrl.get_uninstall_qvx_log_file_path(), remove_log().string());
  EXPECT_FALSE(ctrl.get_install_qvx_log_file_path());
}

TEST_F(QvxDriverTest, MissingInstallerStartsNothingAndKeepsTheStaleLog) {
  write_file(install_log(), "1 matching device(s) found.\n");
  write_file(remove_log(), "1 matching device(s) found.\n");
  const Output out = capture([&] {
    EXPECT_FALSE(ctrl.install_qvx());
    EXPECT_FALSE(ctrl.uninstall_qvx());
  });
  EXPECT_TRUE(fs::exists(install_log()));
  EXPECT_TRUE(fs::exists(remove_log()));
  EXPECT_TRUE(out.logged_only("Cannot find Install QVX exe"));
  EXPECT_TRUE(out.logged_only("Cannot found RmvQVX.exe"));
}

// The log shows up while the installer (and a program it started) still run:
// both are ended at once and the log's content decides.
TEST_F(QvxDriverTest, LogWhileRunningEndsTheInstallerTree) {
  ZK_SKIP_UNDER_WINE("its taskkill has no /T, so no tree can be ended");
  struct Case {
    const char* log;
    bool result;
    const char* line;
  };
  const Case cases[] = {
      {"devcon: \xff\xfe 2 matching device(s) found.\r\n", true, "QVX log: matching device(s) found ("},
      {"No matching devices found.\n", false, "QVX log: no matching devices found ("},
      {"2 Matching Device(s) Found.\n", false, "QVX log: no matching devices found ("},
      {"", false, "QVX log: no matching devices found ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    write_file(root() / "payload", c.log);
    installer({"child", "{dir}/child.pid", "300", "pidfile", "{dir}/installer.pid",  //
               "copy", "{dir}/payload", "{dir}/driver/nrv_devs_i.log", "sleep", "300"});
    const Output out = capture([&] { EXPECT_EQ(ctrl.install_qvx(), c.result); });
    EXPECT_TRUE(process_ended(read_pid(root() / "installer.pid")));
    EXPECT_TRUE(process_ended(read_pid(root() / "child.pid")));
    EXPECT_TRUE(out.logged_only(std::string(c.line) + install_log().string() + ")"));
  }
}

// A stale log is removed before the start, so an installer that ends
// without writing one gives false, after one more look and no message.
TEST_F(QvxDriverTest, InstallerEndingWithoutLogGivesFalse) {
  write_file(install_log(), "1 matching device(s) found.\n");
  installer({"exit", "0"});
  const Output out = capture([&] { EXPECT_FALSE(ctrl.install_qvx()); });
  EXPECT_FALSE(fs::exists(install_log()));
  EXPECT_EQ(out.log, "");
}

// An installer that writes its log just as it ends: the look after its end
// still finds it.
TEST_F(QvxDriverTest, LogWrittenAtTheEndIsSeen) {
  install_fake(root() / "RmvQVX.exe", {"write", "{dir}/driver/nrv_devs_r.log", "Removed: 1 matching device(s) found.\\n"});
  EXPECT_TRUE(ctrl.uninstall_qvx());
}

TEST_F(QvxDriverTest, LooksRunOutAfterTheBudgetAndEndTheInstaller) {
  ctrl.qvx_sleep = [this](double seconds) {
    if (sleeps.empty()) wait_for_file(root() / "installer.pid");
    sleeps.push_back(seconds);
  };
  installer({"pidfile", "{dir}/installer.pid", "sleep", "300"});
  EXPECT_FALSE(ctrl.install_qvx());
  EXPECT_EQ(sleeps.size(), static_cast<size_t>(nrv::NrvConst::EXEC_WAIT_CNT * nrv::NrvConst::EXEC_WAIT_INT));
  for (double d : sleeps) ASSERT_EQ(d, 1.0);
  EXPECT_TRUE(process_ended(read_pid(root() / "installer.pid")));
}

TEST_F(QvxDriverTest, StartFailureOtherThanElevationReachesTheCaller) {
  write_file(root() / nrv::NrvConst::INS_QVX_FILE_NAME, "not a program");  // not executable
  EXPECT_THROW(ctrl.install_qvx(), common::OSError);
}

// The installer leads a process group of its own only where the tree kill
// signals that group: on Windows a new group would switch Ctrl-C off in it.
TEST_F(QvxDriverTest, InstallerStartsInANewGroupOnlyForTheGroupKill) {
  write_file(root() / nrv::NrvConst::INS_QVX_FILE_NAME, "");
  std::optional<common::SpawnOptions> seen;
  ctrl.qvx_start = [&](const std::vector<std::string>&,
                       const common::SpawnOptions& options) -> std::unique_ptr<common::Process> {
    seen = options;
    throw common::OSError(2, "stop here");
  };
  EXPECT_THROW(ctrl.install_qvx(), common::OSError);
  ASSERT_TRUE(seen);
#ifdef _WIN32
  EXPECT_FALSE(seen->new_process_group);
#else
  EXPECT_TRUE(seen->new_process_group);
#endif
  EXPECT_EQ(seen->stdout_mode, common::Stream::Discard);
  EXPECT_EQ(seen->stderr_mode, common::Stream::Discard);
}

TEST_F(QvxDriverTest, InterruptWhileWaitingEndsTheInstaller) {
  ctrl.qvx_sleep = [this](double) {
    wait_for_file(root() / "installer.pid");
    common::raise_interrupt();
    common::check_interrupt();
  };
  installer({"pidfile", "{dir}/installer.pid", "sleep", "300"});
  EXPECT_THROW(ctrl.install_qvx(), common::Interrupted);
  EXPECT_TRUE(process_ended(read_pid(root() / "installer.pid")));
}

TEST_F(QvxDriverTest, UnreadableLogIsReported) {
  fs::create_directories(root() / "driver" / "adir");
  const std::string dir = (root() / "driver" / "adir").string();
  const std::string missing = (root() / "driver" / "none.log").string();
  const Output out = capture([&] {
    EXPECT_FALSE(ctrl._check_qvx_log(dir));
    EXPECT_FALSE(ctrl._check_qvx_log(missing));
  });
#ifdef _WIN32
  const char* folder_error = "Permission denied";  // the C runtime opens no folder
#else
  const char* folder_error = "Is a directory";
#endif
  EXPECT_TRUE(out.logged_only("QVX log: cannot read " + dir + ": " + folder_error));
  EXPECT_TRUE(out.logged_only("QVX log: cannot read " + missing + ": No such file or directory"));
}

// ---- the elevated path ----

namespace {

// Plays the Windows calls: each wait takes the next scripted result (the
// last one repeats); `on_wait` runs before a wait returns.
class FakeElevation : public nrv::NrvElevation {
 public:
  LaunchResult launch{.ok = true, .process = reinterpret_cast<nrv::ElevatedHandle>(0x1234), .last_error = 0};
  std::deque<unsigned long> waits{WAIT_TIMED_OUT};
  std::function<void(int)> on_wait = [](int) {};

  int launches = 0, wait_calls = 0, terminates = 0, closes = 0;
  std::string file, directory;
  std::vector<unsigned long> wait_ms;
  unsigned int exit_code = 0;

  LaunchResult shell_execute_runas(const std::string& f, const std::string& d) override {
    ++launches;
    file = f;
    directory = d;
    return launch;
  }
  unsigned long wait_for_single_object(nrv::ElevatedHandle h, unsigned long ms) override {
    EXPECT_EQ(h, launch.process);
    wait_ms.push_back(ms);
    on_wait(++wait_calls);
    unsigned long r = waits.front();
    if (waits.size() > 1) waits.pop_front();
    return r;
  }
  bool terminate_process(nrv::ElevatedHandle h, unsigned int code) override {
    EXPECT_EQ(h, launch.process);
    ++terminates;
    exit_code = code;
    return true;
  }
  bool close_handle(nrv::ElevatedHandle h) override {
    EXPECT_EQ(h, launch.process);
    ++closes;
    return true;
  }
};

struct QvxElevatedTest : QvxDriverTest {
  FakeElevation fake;
  std::string exe = (root() / nrv::NrvConst::INS_QVX_FILE_NAME).string();
  int getter_calls = 0;
  int log_from_call = 0;  // the getter finds the log from this call on (0: never)
  nrv::NrvCtrl::LogGetter getter = [this]() -> std::optional<std::string> {
    ++getter_calls;
    if (log_from_call && getter_calls >= log_from_call) return install_log().string();
    return std::nullopt;
  };
  QvxElevatedTest() {
    ctrl.qvx_elevation = &fake;
    write_file(install_log(), "1 matching device(s) found.\n");
  }
};

}  // namespace

TEST_F(QvxElevatedTest, NullHandleGivesFalse) {
  fake.launch.process = nullptr;
  const Output out = capture([&] { EXPECT_FALSE(ctrl._run_qvx_elevated(exe, getter)); });
  EXPECT_EQ(fake.wait_calls, 0);
  EXPECT_EQ(fake.closes, 0);
  EXPECT_TRUE(out.logged_only("ShellExecuteEx returned a null process handle"));
}

TEST_F(QvxElevatedTest, FailedLaunchRaisesWithTheSystemError) {
  fake.launch = {.ok = false, .process = nullptr, .last_error = 1223};
  try {
    ctrl._run_qvx_elevated(exe, getter);
    FAIL() << "no error";
  } catch (const common::OSError& e) {
    EXPECT_EQ(e.code(), 1223);
    EXPECT_STREQ(e.what(), "ShellExecuteExW failed (error 1223)");
  }
  EXPECT_EQ(fake.file, exe);
  EXPECT_EQ(fake.directory, root().string());
}

// A log that shows up while the installer runs ends the installer alone;
// the first look comes only after the first wait slice.
TEST_F(QvxElevatedTest, LogWhileRunningTerminatesTheInstaller) {
  log_from_call = 3;
  EXPECT_TRUE(ctrl._run_qvx_elevated(exe, getter));
  EXPECT_EQ(fake.wait_calls, 3);
  EXPECT_EQ(getter_calls, 3);
  EXPECT_EQ(fake.terminates, 1);
  EXPECT_EQ(fake.exit_code, 1u);
  EXPECT_EQ(fake.closes, 1);
  for (unsigned long ms : fake.wait_ms) EXPECT_EQ(ms, 1000u);
}

// The installer ends without a log: one more look right after the wait
// reports the end, and that look decides.
TEST_F(QvxElevatedTest, EndWithoutLogLooksOnceMore) {
  fake.waits = {nrv::NrvElevation::WAIT_TIMED_OUT, nrv::NrvElevation::WAIT_TIMED_OUT, 0};
  log_from_call = 4;
  EXPECT_TRUE(ctrl._run_qvx_elevated(exe, getter));
  EXPECT_EQ(fake.wait_calls, 3);
  EXPECT_EQ(getter_calls, 4);
  EXPECT_EQ(fake.terminates, 0);
  EXPECT_EQ(fake.closes, 1);

  FakeElevation ended;
  ended.waits = {0};
  ctrl.qvx_elevation = &ended;
  log_from_call = 0;
  EXPECT_FALSE(ctrl._run_qvx_elevated(exe, getter));
  EXPECT_EQ(ended.terminates, 0);
  EXPECT_EQ(ended.closes, 1);
}

TEST_F(QvxElevatedTest, LooksRunOutTerminateAndClose) {
  EXPECT_FALSE(ctrl._run_qvx_elevated(exe, getter));
  EXPECT_EQ(fake.wait_calls, nrv::NrvConst::EXEC_WAIT_CNT * nrv::NrvConst::EXEC_WAIT_INT);
  EXPECT_EQ(fake.terminates, 1);
  EXPECT_EQ(fake.closes, 1);
}

TEST_F(QvxElevatedTest, HandleIsClosedWhenAnErrorPassesThrough) {
  fake.on_wait = [](int call) {
    if (call == 2) common::raise_interrupt();
  };
  EXPECT_THROW(ctrl._run_qvx_elevated(exe, getter), common::Interrupted);
  EXPECT_EQ(fake.closes, 1);

  FakeElevation other;
  ctrl.qvx_elevation = &other;
  nrv::NrvCtrl::LogGetter failing = []() -> std::optional<std::string> {
    throw std::runtime_error("boom");
  };
  EXPECT_THROW(ctrl._run_qvx_elevated(exe, failing), std::runtime_error);
  EXPECT_EQ(other.closes, 1);
}

// An ordinary start refused with error 740 leads to exactly one elevation
// prompt; the log the elevated installer writes decides.
TEST_F(QvxElevatedTest, ElevationRequiredFallsBackToThePrompt) {
  write_file(exe, "");  // the start is the fake's
  int starts = 0;
  ctrl.qvx_start = [&](const std::vector<std::string>&,
                       const common::SpawnOptions&) -> std::unique_ptr<common::Process> {
    ++starts;
    throw common::OSError(740, "The requested operation requires elevation.");
  };
  fake.on_wait = [this](int call) {
    if (call == 2) write_file(install_log(), "3 matching device(s) found.\n");
  };
  const Output out = capture([&] { EXPECT_TRUE(ctrl.install_qvx()); });
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(fake.launches, 1);
  EXPECT_EQ(fake.wait_calls, 2);
  EXPECT_EQ(fake.closes, 1);
  EXPECT_TRUE(out.logged_only("Elevation required \xE2\x80\x94 prompting UAC for QVX installer..."));
}
