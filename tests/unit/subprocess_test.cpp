/*
 * Exercises the child-process layer of common against a scripted fake program whose command-line
 * arguments are the actions it performs. Tests either call run(), which starts a child, collects
 * its output and waits, or hold a Process themselves to check waiting, stopping, killing and
 * interrupts step by step. Expected results are exit codes, captured bytes and exception types,
 * with POSIX signals reported as negative numbers. Checks that need process groups, /proc or POSIX
 * search rules are compiled for POSIX only and skip themselves on Windows. Later tests cover
 * finding running programs by image name and compare descriptor and zombie counts around many
 * success and failure paths.
 */
#include "Subprocess.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "Interrupt.h"
#include "test_support.h"

namespace fs = std::filesystem;
using common::Process;
using common::SpawnOptions;
using common::Stream;
using zktest::TempDir;

namespace {

// Starting point for tests that hand run() or start() their own options and still want to read
// r.out and r.err.
SpawnOptions piped() {
  SpawnOptions o;
  o.stdout_mode = Stream::Pipe;
  o.stderr_mode = Stream::Pipe;
  return o;
}

// The fake program running `actions`.
std::vector<std::string> fake(std::initializer_list<std::string> actions) {
  // The program's path is argv[0], so argv[1] is the first action; the exit-status test uses it to
  // label its failures.
  std::vector<std::string> argv = {zktest::u8string(zktest::fake_program())};
  argv.insert(argv.end(), actions);
  return argv;
}

// The status of a child that terminate() ended.
#ifdef _WIN32
constexpr int kKilled = 1;
// Both constants are 1 on Windows, so there the tests cannot tell a requested stop from a forced
// kill by the status.
constexpr int kStopped = 1;
#else
// A signal death is the negated signal number: -9 for SIGKILL here and -15 for SIGTERM below. Exit
// codes run from 0 to 255, so the two ranges never meet.
constexpr int kKilled = -SIGKILL;
constexpr int kStopped = -SIGTERM;
#endif

}  // namespace

TEST(Subprocess, ExitStatusAndSignal) {
  struct Case {
    std::vector<std::string> argv;
    int code;
  } cases[] = {
    {fake({"exit", "0"}), 0},
    {fake({"exit", "3"}), 3},
    {fake({"exit", "255"}), 255},
#ifndef _WIN32
    {fake({"signal", "TERM"}), -SIGTERM},
    {fake({"signal", "KILL"}), -SIGKILL},
#endif
  };
  for (const auto& c : cases) {
    auto r = common::run(c.argv);
    EXPECT_FALSE(r.timed_out) << c.argv[1];
    EXPECT_EQ(r.returncode, c.code) << c.argv[1] << " " << r.err;
  }
}

TEST(Subprocess, CapturesBothStreamsSeparately) {
  // An argument cannot hold a NUL, so the fake gets the four characters a, backslash, 0, b and has
  // to write three bytes. The expected string needs its explicit length 3, since construction from
  // a plain literal would stop at the NUL and give "a".
  auto r = common::run(fake({"out", "a\\0b", "err", "err"}));
  EXPECT_EQ(r.out, std::string("a\0b", 3));
  EXPECT_EQ(r.err, "err");
}

TEST(Subprocess, LargeOutputOnBothPipesDoesNotStall) {
  // Two megabytes to stderr first: a reader that only drains stdout would
  // leave the child blocked on a full stderr pipe.
  auto r = common::run(fake({"fill", "err", "2097152", "\\0", "fill", "out", "2097152", "\\0"}), 60.0);
  // A stalled pipe would show here as a timeout after 60 seconds rather than hang the whole test
  // run.
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.err.size(), 2097152u);
  EXPECT_EQ(r.out.size(), 2097152u);
}

TEST(Subprocess, NotFoundIsDistinguishedFromOtherStartErrors) {
  TempDir dir("subprocess_test");
  // A file that is not a program (POSIX: and may not be run).
  const fs::path no_exec = dir.path() / (std::string("noexec") + zktest::kExeSuffix);
  zktest::write_file(no_exec, "exit 0\n");
  // Replaces the mode with 0600. With no execute bit at all, even root is refused with EACCES, so
  // the result does not depend on who runs the tests.
  fs::permissions(no_exec, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_THROW(Process::start({"zk-no-such-program-xyz"}), common::ProgramNotFound);
  // A path with a folder part skips the PATH search but has to end in the same exception type as
  // the bare name above.
  EXPECT_THROW(Process::start({zktest::u8string(dir.path() / "missing")}), common::ProgramNotFound);
  try {
    Process::start({zktest::u8string(no_exec)});
    FAIL() << "started a file that is not a program";
  } catch (const common::ProgramNotFound&) {
    // This handler has to precede the OSError one: ProgramNotFound is also caught as OSError, as
    // the next block relies on, so the other order would hide a wrong type.
    FAIL() << "a file that cannot be run reported as not found";
  } catch (const common::OSError& e) {
#ifndef _WIN32
    EXPECT_EQ(e.code(), EACCES);
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
#endif
  }
  // No FAIL() is needed after start() here, because the same call was already required to throw
  // above. This block checks the code and text seen through the base type.
  try {
    Process::start({"zk-no-such-program-xyz"});
  } catch (const common::OSError& e) {
#ifndef _WIN32
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
#endif
    EXPECT_NE(std::string(e.what()).find("zk-no-such-program-xyz"), std::string::npos) << e.what();
  }
  // An empty argument list is the caller's mistake, not a system failure, hence a standard
  // exception instead of OSError.
  EXPECT_THROW(Process::start({}), std::invalid_argument);
}

TEST(Subprocess, MissingWorkingFolderIsNotProgramNotFound) {
  TempDir dir("subprocess_test");
  SpawnOptions o;
  // On POSIX a missing folder and a missing program both give ENOENT, so only the exception type
  // can tell the caller which one was absent.
  o.cwd = zktest::u8string(dir.path() / "nonexistent-folder-zk");
  try {
    Process::start(fake({"exit", "0"}), o);
    FAIL();
  } catch (const common::ProgramNotFound&) {
    FAIL() << "a missing folder is not a missing program";
  } catch (const common::OSError& e) {
#ifndef _WIN32
    EXPECT_EQ(e.code(), ENOENT);
#endif
  }
}

TEST(Subprocess, PreparedEnvironmentWorkingFolderAndItsPath) {
  TempDir dir("subprocess_test");
  zktest::install_fake(dir.path() / (std::string("zk-fake-tool") + zktest::kExeSuffix),
                       {"record", "{dir}/rec", "out", "tool\\n"});
  const zktest::ScopedEnv inherited("ZK_TEST_INHERITED", "1");
  auto o = piped();
  // The program is found on the prepared environment's PATH, not ours.
  o.env = common::Environment{{"PATH", zktest::u8string(dir.path())}, {"ZK_VAR", "v 1"}};
  o.cwd = zktest::u8string(dir.path());
  auto r = common::run({"zk-fake-tool", "a b"}, 10.0, o);
  EXPECT_EQ(r.returncode, 0) << r.err;
  EXPECT_EQ(r.out, "tool\n");
  const zktest::Recorded rec = zktest::read_record(dir.path() / "rec");
  EXPECT_EQ(rec.args, std::vector<std::string>{"a b"});
  // Both sides are resolved first, because the temporary folder may be reached through a symbolic
  // link while the child reports the real path.
  EXPECT_EQ(fs::canonical(zktest::u8path(rec.cwd)), fs::canonical(dir.path()));
  // A prepared environment replaces ours instead of adding to it, so the variable set above must
  // not reach the child.
  EXPECT_EQ(rec.env.count("ZK_TEST_INHERITED"), 0u);
  ASSERT_EQ(rec.env.count("ZK_VAR"), 1u);
  EXPECT_EQ(rec.env.at("ZK_VAR"), "v 1");

  // On our PATH alone: not found, and named.
  const zktest::ScopedEnv ours("PATH", zktest::u8string(dir.path()));
  // The folder "empty" is never created: a PATH entry that does not exist must simply yield
  // nothing. The working folder is still the one holding the tool, so this also shows that it is
  // not searched unasked.
  o.env = common::Environment{{"PATH", zktest::u8string(dir.path() / "empty")}};
  try {
    common::run({"zk-fake-tool"}, 10.0, o);
    ADD_FAILURE() << "found on our own PATH";
  } catch (const common::ProgramNotFound& e) {
    EXPECT_NE(std::string(e.what()).find("'zk-fake-tool'"), std::string::npos) << e.what();
  }
#ifdef _WIN32
  // The system's own programs are found whatever the prepared PATH holds.
  EXPECT_EQ(common::run({"cmd", "/c", "exit 3"}, 10.0, o).returncode, 3);
#endif
}

TEST(Subprocess, StreamsDiscardAndEmptyStdin) {
  SpawnOptions o = piped();
  o.stdin_mode = Stream::Pipe;  // an empty input: the child sees end of file at once
  // "done" can only be written after cat has met end of file; were the pipe's write end left open,
  // the child would block until the 10 second limit.
  auto r = common::run(fake({"cat", "out", "done\\n"}), 10.0, o);
  EXPECT_EQ(r.out, "done\n");
  o.stdout_mode = Stream::Discard;
  r = common::run(fake({"out", "hidden\\n", "err", "shown\\n"}), 10.0, o);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "shown\n");
}

TEST(Subprocess, ChildInheritsNoStrayDescriptors) {
  ZK_POSIX_ONLY("descriptors are counted in /proc; Windows handles are inherited only when listed");
#ifndef _WIN32
  int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Descriptors 0 to 2 must already be taken, otherwise this one would pose as a standard stream
  // and a leak would not raise the count.
  ASSERT_GE(fd, 3);
  auto r = common::run({"sh", "-c", "ls /proc/self/fd"});
  close(fd);
  // 0, 1, 2 and the descriptor ls opens for reading the folder.
  int count = 0;
  // Away from a terminal ls prints one name per line, so newlines count descriptors.
  for (char c : r.out) count += c == '\n';
  EXPECT_EQ(count, 4) << r.out;
#endif
}

// Process groups are POSIX; Windows ends a tree through taskkill (NrvConsole).
TEST(Subprocess, TimeoutThenGroupKillEndsGrandchildren) {
  ZK_POSIX_ONLY("process groups");
#ifndef _WIN32
  TempDir dir("subprocess_test");
  auto o = piped();
  o.new_process_group = true;
  const std::string pidfile = zktest::u8string(dir.path() / "grandchild");
  auto p = Process::start(fake({"child", pidfile, "100", "sleep", "100"}), o);
  zktest::wait_for_file(pidfile);
  const int grandchild = zktest::read_pid(pidfile);
  // A wait that runs out only reports false; it must leave both child and grandchild alive, which
  // the next check confirms for the grandchild.
  EXPECT_FALSE(p->wait(0.2));
  EXPECT_FALSE(zktest::process_gone(grandchild));
  // The group kill comes first because terminate() is aimed at the child alone and would leave the
  // grandchild sleeping. The terminate() that follows must cope with a child already killed.
  p->kill_group();
  p->terminate();
  EXPECT_TRUE(p->wait(10.0));
  EXPECT_EQ(p->returncode(), -SIGKILL);
  // The grandchild was reparented, so it may linger as a zombie briefly; it
  // must not keep sleeping.
  EXPECT_TRUE(zktest::process_ended(grandchild));
#endif
}

TEST(Subprocess, RunTimeoutWithGroupKillsTree) {
  ZK_POSIX_ONLY("process groups");
#ifndef _WIN32
  auto o = piped();
  o.new_process_group = true;
  // The grandchild keeps the pipes open, so only the group kill ends the wait.
  TempDir dir("subprocess_test");
  auto r = common::run(fake({"child", zktest::u8string(dir.path() / "pid"), "100", "sleep", "100"}), 0.3, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.returncode, -SIGKILL);
#endif
}

TEST(Subprocess, TerminateAndRequestStopAfterEndAreHarmless) {
  auto p = Process::start(fake({"exit", "0"}));
  EXPECT_TRUE(p->wait());
  EXPECT_TRUE(p->poll());
  // The child has been reaped by now, so there is nothing left to signal. The three calls must
  // neither throw nor disturb the stored status 0.
  EXPECT_NO_THROW(p->terminate());
  EXPECT_NO_THROW(p->request_stop());
  EXPECT_NO_THROW(p->kill_group());
  EXPECT_EQ(p->returncode(), 0);

  auto q = Process::start(fake({"sleep", "100"}));
  EXPECT_FALSE(q->poll());
  q->request_stop();
  EXPECT_TRUE(q->wait(10.0));
  EXPECT_EQ(q->returncode(), kStopped);
}

TEST(Subprocess, WaitWithZeroTimeoutLooksOnce) {
  auto p = Process::start(fake({"sleep", "100"}));
  EXPECT_FALSE(p->wait(0.0));
  // A negative limit counts as already expired; it must not be taken to mean waiting forever.
  EXPECT_FALSE(p->wait(-1.0));
  p->terminate();
  EXPECT_TRUE(p->wait());
  EXPECT_EQ(p->returncode(), kKilled);
}

TEST(Subprocess, InterruptDuringWaitLeavesChildRunning) {
  common::install_interrupt_handler();
  common::raise_interrupt();
  auto q = Process::start(fake({"exit", "0"}));
  // The interrupt was raised before the child started, so wait() reports it even though the child
  // ends by itself. Throwing uses the interrupt up, which is why the second wait() can return
  // normally.
  EXPECT_THROW(q->wait(), common::Interrupted);
  EXPECT_TRUE(q->wait());

  ZK_SKIP_WITHOUT_CONSOLE();
  common::clear_interrupt();
  // The child interrupts us, then keeps running.
  auto p = Process::start(fake({"interrupt", "sleep", "100"}));
  EXPECT_THROW(p->wait(), common::Interrupted);
  // Poll returning false proves that the interrupted wait neither killed nor reaped the child, so
  // ending it remains the caller's job.
  EXPECT_FALSE(p->poll());
  p->terminate();
  EXPECT_TRUE(p->wait());
}

TEST(Subprocess, ImageRunning) {
  ZK_SKIP_UNDER_WINE("its tasklist lists no processes");
  TempDir dir("subprocess_test");
  // A name longer than the 15 characters the Linux kernel keeps as comm,
  // unique to this test process within those 15 (other test runs may share
  // the machine).
  const std::string long_name =
      "zk" + std::to_string(zktest::current_pid()) + "-long-image-name" + zktest::kExeSuffix;
  // A plain copy, not install_fake(), since an installed fake runs its script whatever its
  // arguments are and would ignore "sleep 100".
  fs::copy_file(zktest::fake_program(), dir.path() / long_name);
  auto p = Process::start({zktest::u8string(dir.path() / long_name), "sleep", "100"});
  EXPECT_TRUE(common::image_running(long_name));
  // With pid 12345 on Linux the name is "zk12345-long-image-name", 23 characters, and its first 15
  // are "zk12345-long-im". Matching on comm alone would wrongly accept that shortened form.
  EXPECT_FALSE(common::image_running(long_name.substr(0, 15)));
  EXPECT_FALSE(common::image_running(long_name + "x"));
  // Same length, different last character: the comparison has to reach the very end of the name.
  EXPECT_FALSE(common::image_running(long_name.substr(0, long_name.size() - 1) + "X"));
  p->terminate();
  p->wait();
  // An ended but not yet reaped child does not count.
  EXPECT_FALSE(common::image_running(long_name));

  const std::string fake_name = zktest::u8string(zktest::fake_program().filename());
  auto s = Process::start(fake({"sleep", "100"}));
  EXPECT_TRUE(common::image_running(fake_name));
  EXPECT_FALSE(common::image_running(fake_name.substr(0, fake_name.size() - 1)));
  s->terminate();
  s->wait();
}

TEST(Subprocess, ImageRunningWhileProcessesComeAndGo) {
  // Processes that end while their entries are read are simply gone.
  std::thread churn([] {
    for (int i = 0; i < 200; ++i) common::run(fake({"exit", "0"}));
  });
  for (int i = 0; i < 50; ++i) EXPECT_NO_THROW(common::image_running("zk-no-such-image"));
  // The thread must be joined before it goes out of scope, or its destructor ends the whole test
  // program.
  churn.join();
}

TEST(Subprocess, CurrentExecutablePath) {
  std::string path = common::current_executable_path();
  EXPECT_TRUE(zktest::u8path(path).is_absolute());
  EXPECT_EQ(zktest::u8path(path).filename(), std::string("subprocess_test") + zktest::kExeSuffix);
  // The path must come back already resolved, with no symbolic links or ".." left in it.
  EXPECT_EQ(zktest::u8path(path), fs::canonical(zktest::u8path(path)));
}

TEST(Subprocess, HugeTimeoutMeansNoPracticalLimit) {
  // A limit far beyond what the clock can count must not wrap into the past.
  for (double limit : {1e10, 1e12, 9.3e18}) {
    // A clock counting nanoseconds in a signed 64-bit number ends near 9.2e9 seconds, so 1e10
    // already overflows it; 9.3e18 exceeds that type even as whole seconds. The child sleeps 0.2
    // seconds, so a deadline wrapped into the past would make wait() return false.
    auto p = Process::start(fake({"sleep", "0.2"}));
    EXPECT_TRUE(p->wait(limit)) << limit;
    EXPECT_EQ(p->returncode(), 0);
  }
  EXPECT_FALSE(common::run(fake({"exit", "0"}), 1e15).timed_out);
}

#ifndef _WIN32
namespace {

// The count includes the descriptor that reading the folder itself opens. That extra one is there
// in each call, so only differences between two counts mean anything.
size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Our children that have ended but were never reaped.
std::vector<std::string> zombie_children() {
  std::vector<std::string> found;
  const std::string me = std::to_string(getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // Only all-digit names in /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    // The line reads "pid (name) state ppid ...", and the name may itself hold spaces or
    // parentheses. From "71 (a) b) Z 70" the last ")" is the right one, and skipping two
    // characters leaves "Z 70".
    size_t close = s.rfind(')');
    // A process that vanished between listing and reading leaves an empty text, which is passed
    // over here.
    if (close == std::string::npos || close + 4 >= s.size()) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (state == "Z" && ppid == me) found.push_back(s);
  }
  return found;
}

}  // namespace

TEST(Subprocess, EveryPathReleasesDescriptorsAndReapsChildren) {
  ZK_POSIX_ONLY("descriptors and zombies are read from /proc");
  TempDir dir("subprocess_test");
  const fs::path no_exec = dir.path() / "noexec";
  zktest::write_file(no_exec, "exit 0\n");
  common::install_interrupt_handler();
  common::clear_interrupt();
  // Taken after the interrupt handler is installed, so that anything the handler keeps open is not
  // mistaken for a leak.
  const size_t before = open_descriptors();

  auto o = piped();
  o.new_process_group = true;
  common::run(fake({"out", "out\\n", "err", "err\\n"}));
  common::run(fake({"child", (dir.path() / "pid").string(), "100", "sleep", "100"}), 0.2, o);  // time-out, tree killed
  common::run(fake({"closeout", "sleep", "0.1", "err", "late\\n", "exit", "3"}));  // stdout closed early
  EXPECT_THROW(Process::start({"zk-no-such-program-xyz"}, piped()), common::ProgramNotFound);
  EXPECT_THROW(Process::start({no_exec.string()}, piped()), common::OSError);
  EXPECT_THROW(Process::start({dir.path().string()}, piped()), common::OSError);  // a folder
  {
    auto p = Process::start(fake({"interrupt", "sleep", "100"}), piped());
    EXPECT_THROW(p->wait(), common::Interrupted);
    p->terminate();
    // Nobody reads these pipes, so they are closed by hand before the final wait; p itself is gone
    // at the end of the block, before descriptors are counted.
    p->close_pipes();
    EXPECT_TRUE(p->wait());
  }
  EXPECT_EQ(open_descriptors(), before);
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(zombie_children().empty()) << zombie_children().front();
}

// The POSIX search: no PATH means the system's default folders, an empty
// entry the working folder.
TEST(Subprocess, SearchWithPathEmptyOrUnset) {
  ZK_POSIX_ONLY("Windows searches the program's folder, the system folders and PATH instead");
  TempDir dir("subprocess_test");
  zktest::install_fake(dir.path() / "zk-here-tool", {"out", "here\\n"});
  SpawnOptions o = piped();
  o.cwd = dir.path().string();
  o.env = common::Environment{{"ZK_VAR", "1"}};
  EXPECT_EQ(common::run({"sh", "-c", "echo ok"}, 10.0, o).out, "ok\n");
  // With PATH unset the working folder is not searched, although the tool lies there.
  EXPECT_THROW(Process::start({"zk-here-tool"}, o), common::ProgramNotFound);
  o.env = common::Environment{{"PATH", ""}};
  // An empty PATH is a single empty entry, the working folder. The default folders no longer
  // apply, so sh is lost while the tool in o.cwd is now found.
  EXPECT_THROW(Process::start({"sh"}, o), common::ProgramNotFound);
  EXPECT_EQ(common::run({"zk-here-tool"}, 10.0, o).out, "here\n");
}
#else
// The same test names exist on Windows, so they are reported there as skipped with a reason
// instead of being absent.
TEST(Subprocess, EveryPathReleasesDescriptorsAndReapsChildren) {
  ZK_POSIX_ONLY("descriptors and zombies are read from /proc");
}
TEST(Subprocess, SearchWithPathEmptyOrUnset) {
  ZK_POSIX_ONLY("Windows searches the program's folder, the system folders and PATH instead");
}
#endif
