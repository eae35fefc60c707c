#include "Subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "Interrupt.h"

namespace fs = std::filesystem;
using common::Process;
using common::SpawnOptions;
using common::Stream;

namespace {

SpawnOptions piped() {
  SpawnOptions o;
  o.stdout_mode = Stream::Pipe;
  o.stderr_mode = Stream::Pipe;
  return o;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/subprocess_test.XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  fs::path script(const std::string& name, const std::string& body, mode_t mode = 0755) const {
    fs::path p = path_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), mode);
    return p;
  }

 private:
  fs::path path_;
};

bool pid_alive(pid_t pid) { return kill(pid, 0) == 0; }

}  // namespace

TEST(Subprocess, ExitStatusAndSignal) {
  struct Case {
    std::string script;
    int code;
  } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 255", 255}, {"kill -TERM $$", -SIGTERM}, {"kill -KILL $$", -SIGKILL}};
  for (const auto& c : cases) {
    auto r = common::run({"sh", "-c", c.script});
    EXPECT_FALSE(r.timed_out) << c.script;
    EXPECT_EQ(r.returncode, c.code) << c.script;
  }
}

TEST(Subprocess, CapturesBothStreamsSeparately) {
  auto r = common::run({"sh", "-c", "printf 'a\\0b'; printf err >&2"});
  EXPECT_EQ(r.out, std::string("a\0b", 3));
  EXPECT_EQ(r.err, "err");
}

TEST(Subprocess, LargeOutputOnBothPipesDoesNotStall) {
  // Two megabytes to stderr first: a reader that only drains stdout would
  // leave the child blocked on a full stderr pipe.
  auto r = common::run({"sh", "-c", "head -c 2097152 /dev/zero >&2; head -c 2097152 /dev/zero"}, 60.0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.err.size(), 2097152u);
  EXPECT_EQ(r.out.size(), 2097152u);
}

TEST(Subprocess, NotFoundIsDistinguishedFromOtherStartErrors) {
  TempDir dir;
  fs::path no_exec = dir.script("noexec", "exit 0", 0644);
  EXPECT_THROW(Process::start({"zk-no-such-program-xyz"}), common::ProgramNotFound);
  EXPECT_THROW(Process::start({(dir.path() / "missing").string()}), common::ProgramNotFound);
  try {
    Process::start({no_exec.string()});
    FAIL() << "started a file without execute permission";
  } catch (const common::ProgramNotFound&) {
    FAIL() << "permission error reported as not found";
  } catch (const common::OSError& e) {
    EXPECT_EQ(e.code(), EACCES);
    EXPECT_NE(std::string(e.what()).find("Permission denied"), std::string::npos) << e.what();
  }
  try {
    Process::start({"zk-no-such-program-xyz"});
  } catch (const common::OSError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("zk-no-such-program-xyz"), std::string::npos) << e.what();
  }
  EXPECT_THROW(Process::start({}), std::invalid_argument);
}

TEST(Subprocess, MissingWorkingFolderIsNotProgramNotFound) {
  SpawnOptions o;
  o.cwd = "/nonexistent-folder-zk";
  try {
    Process::start({"true"}, o);
    FAIL();
  } catch (const common::ProgramNotFound&) {
    FAIL() << "a missing folder is not a missing program";
  } catch (const common::OSError& e) {
    EXPECT_EQ(e.code(), ENOENT);
  }
}

TEST(Subprocess, PreparedEnvironmentWorkingFolderAndItsPath) {
  TempDir dir;
  dir.script("zk-fake-tool", "echo \"tool $ZK_VAR $(pwd)\"");
  auto o = piped();
  // The program is found on the prepared environment's PATH, not ours.
  o.env = common::Environment{{"PATH", dir.path().string() + ":/usr/bin:/bin"}, {"ZK_VAR", "v 1"}};
  o.cwd = dir.path().string();
  auto r = common::run({"zk-fake-tool"}, 10.0, o);
  EXPECT_EQ(r.returncode, 0);
  EXPECT_EQ(r.out, "tool v 1 " + fs::canonical(dir.path()).string() + "\n");

  o.env = common::Environment{{"PATH", "/usr/bin:/bin"}};
  r = common::run({"sh", "-c", "echo \"[$HOME]\""}, 10.0, o);
  EXPECT_EQ(r.out, "[]\n");
}

TEST(Subprocess, StreamsDiscardAndEmptyStdin) {
  SpawnOptions o = piped();
  o.stdin_mode = Stream::Pipe;  // an empty input: the child sees end of file at once
  auto r = common::run({"sh", "-c", "cat; echo done"}, 10.0, o);
  EXPECT_EQ(r.out, "done\n");
  o.stdout_mode = Stream::Discard;
  r = common::run({"sh", "-c", "echo hidden; echo shown >&2"}, 10.0, o);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "shown\n");
}

TEST(Subprocess, ChildInheritsNoStrayDescriptors) {
  int fd = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fd, 3);
  auto r = common::run({"sh", "-c", "ls /proc/self/fd"});
  close(fd);
  // 0, 1, 2 and the descriptor ls opens for reading the folder.
  int count = 0;
  for (char c : r.out) count += c == '\n';
  EXPECT_EQ(count, 4) << r.out;
}

TEST(Subprocess, TimeoutThenGroupKillEndsGrandchildren) {
  auto o = piped();
  o.new_process_group = true;
  auto p = Process::start({"sh", "-c", "sleep 100 & echo $!; wait"}, o);
  // Wait for the grandchild's pid on stdout.
  while (p->out().find('\n') == std::string::npos) ASSERT_FALSE(p->wait(0.05)) << "ended early";
  pid_t grandchild = std::stoi(p->out());
  EXPECT_FALSE(p->wait(0.2));
  EXPECT_TRUE(pid_alive(grandchild));
  p->kill_group();
  p->terminate();
  EXPECT_TRUE(p->wait(10.0));
  EXPECT_EQ(p->returncode(), -SIGKILL);
  // The grandchild was reparented, so it may linger as a zombie briefly; it
  // must not keep sleeping.
  for (int i = 0; i < 200 && pid_alive(grandchild); ++i) {
    std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
    std::string s((std::istreambuf_iterator<char>(stat)), {});
    if (s.empty() || s[s.rfind(')') + 2] == 'Z') break;
    usleep(10000);
  }
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  EXPECT_TRUE(s.empty() || s[s.rfind(')') + 2] == 'Z') << s;
}

TEST(Subprocess, RunTimeoutWithGroupKillsTree) {
  auto o = piped();
  o.new_process_group = true;
  // The grandchild keeps the pipes open, so only the group kill ends the wait.
  auto r = common::run({"sh", "-c", "sleep 100 & sleep 100"}, 0.3, o);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.returncode, -SIGKILL);
}

TEST(Subprocess, TerminateAndRequestStopAfterEndAreHarmless) {
  auto p = Process::start({"true"});
  EXPECT_TRUE(p->wait());
  EXPECT_TRUE(p->poll());
  EXPECT_NO_THROW(p->terminate());
  EXPECT_NO_THROW(p->request_stop());
  EXPECT_NO_THROW(p->kill_group());
  EXPECT_EQ(p->returncode(), 0);

  auto q = Process::start({"sleep", "100"});
  EXPECT_FALSE(q->poll());
  q->request_stop();
  EXPECT_TRUE(q->wait(10.0));
  EXPECT_EQ(q->returncode(), -SIGTERM);
}

TEST(Subprocess, WaitWithZeroTimeoutLooksOnce) {
  auto p = Process::start({"sleep", "100"});
  EXPECT_FALSE(p->wait(0.0));
  EXPECT_FALSE(p->wait(-1.0));
  p->terminate();
  EXPECT_TRUE(p->wait());
}

TEST(Subprocess, InterruptDuringWaitLeavesChildRunning) {
  common::install_interrupt_handler();
  common::clear_interrupt();
  // The child interrupts us, then keeps running.
  auto p = Process::start({"sh", "-c", "kill -INT $PPID; exec sleep 100"});
  EXPECT_THROW(p->wait(), common::Interrupted);
  EXPECT_FALSE(p->poll());
  p->terminate();
  EXPECT_TRUE(p->wait());

  common::raise_interrupt();
  auto q = Process::start({"true"});
  EXPECT_THROW(q->wait(), common::Interrupted);
  EXPECT_TRUE(q->wait());
}

TEST(Subprocess, ImageRunning) {
  TempDir dir;
  // A name longer than the 15 characters the kernel keeps as comm, unique to
  // this test process within those 15 (other test runs may share the machine).
  const std::string long_name = "zk" + std::to_string(getpid()) + "-long-image-name";
  fs::copy_file("/bin/sleep", dir.path() / long_name);
  auto p = Process::start({(dir.path() / long_name).string(), "100"});
  EXPECT_TRUE(common::image_running(long_name));
  EXPECT_FALSE(common::image_running(long_name.substr(0, 15)));
  EXPECT_FALSE(common::image_running(long_name + "x"));
  EXPECT_FALSE(common::image_running(long_name.substr(0, long_name.size() - 1) + "X"));
  p->terminate();
  p->wait();
  // An ended but not yet reaped child does not count.
  EXPECT_FALSE(common::image_running(long_name));

  auto s = Process::start({"sleep", "100"});
  EXPECT_TRUE(common::image_running("sleep"));
  EXPECT_FALSE(common::image_running("slee"));
  s->terminate();
  s->wait();
}

TEST(Subprocess, ImageRunningWhileProcessesComeAndGo) {
  // Processes that end while their /proc files are read are simply gone.
  auto churn = Process::start({"sh", "-c", "i=0; while [ $i -lt 400 ]; do /bin/true; i=$((i+1)); done"});
  while (!churn->poll()) EXPECT_NO_THROW(common::image_running("zk-no-such-image"));
  churn->wait();
}

TEST(Subprocess, CurrentExecutablePath) {
  std::string path = common::current_executable_path();
  EXPECT_TRUE(fs::path(path).is_absolute());
  EXPECT_EQ(fs::path(path).filename(), "subprocess_test");
  EXPECT_EQ(path, fs::canonical(path).string());
}

TEST(Subprocess, HugeTimeoutMeansNoPracticalLimit) {
  // A limit far beyond what the clock can count must not wrap into the past.
  for (double limit : {1e10, 1e12, 9.3e18}) {
    auto p = Process::start({"sh", "-c", "sleep 0.2"});
    EXPECT_TRUE(p->wait(limit)) << limit;
    EXPECT_EQ(p->returncode(), 0);
  }
  EXPECT_FALSE(common::run({"true"}, 1e15).timed_out);
}

namespace {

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
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    size_t close = s.rfind(')');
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
  TempDir dir;
  fs::path no_exec = dir.script("noexec", "exit 0", 0644);
  common::install_interrupt_handler();
  common::clear_interrupt();
  const size_t before = open_descriptors();

  auto o = piped();
  o.new_process_group = true;
  common::run({"sh", "-c", "echo out; echo err >&2"});
  common::run({"sh", "-c", "sleep 100 & sleep 100"}, 0.2, o);  // time-out, tree killed
  common::run({"sh", "-c", "exec >&-; sleep 0.1; echo late >&2; exit 3"});  // stdout closed early
  EXPECT_THROW(Process::start({"zk-no-such-program-xyz"}, piped()), common::ProgramNotFound);
  EXPECT_THROW(Process::start({no_exec.string()}, piped()), common::OSError);
  EXPECT_THROW(Process::start({dir.path().string()}, piped()), common::OSError);  // a folder
  {
    auto p = Process::start({"sh", "-c", "kill -INT $PPID; exec sleep 100"}, piped());
    EXPECT_THROW(p->wait(), common::Interrupted);
    p->terminate();
    p->close_pipes();
    EXPECT_TRUE(p->wait());
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(zombie_children().empty()) << zombie_children().front();
}

TEST(Subprocess, SearchWithPathEmptyOrUnset) {
  TempDir dir;
  dir.script("zk-here-tool", "echo here");
  SpawnOptions o = piped();
  o.cwd = dir.path().string();
  // No PATH at all: the system's default folders are searched.
  o.env = common::Environment{{"ZK_VAR", "1"}};
  EXPECT_EQ(common::run({"sh", "-c", "echo ok"}, 10.0, o).out, "ok\n");
  EXPECT_THROW(Process::start({"zk-here-tool"}, o), common::ProgramNotFound);
  // An empty PATH is one empty entry: the working folder.
  o.env = common::Environment{{"PATH", ""}};
  EXPECT_THROW(Process::start({"sh"}, o), common::ProgramNotFound);
  EXPECT_EQ(common::run({"zk-here-tool"}, 10.0, o).out, "here\n");
}
