// The downloader against fake helpers (shell scripts placed where the helper
// is looked for) and against the real nrv_assist with a local HTTP server.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <chrono>
#include <thread>

#include "Interrupt.h"
#include "NrvCtrl.h"
#include "dl_fixture.h"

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
  // A fake helper that records its arguments, one per line.
  void helper(const std::string& body) {
    write_script(bin() / "nrv_assist", "printf '%s\\n' \"$@\" > \"" + (root() / "args").string() +
                                           "\"\n" + body);
  }
  std::vector<std::string> args() {
    std::vector<std::string> out;
    std::istringstream in(read_file(root() / "args"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  NrvFileDL real;
};

TEST_F(FileDL, DownloadArgumentsAndSuccess) {
  helper("exit 0");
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
    const char* body;
    const char* download_line;  // the whole record's message
    const char* extract_err;
  } cases[] = {
      {"echo '[nrv_assist] attempt 1 failed' >&2; echo '[nrv_assist] attempt 2 failed' >&2; exit 1",
       "Download from http://h/a.zip failed: [nrv_assist] attempt 1 failed\n[nrv_assist] attempt 2 failed",
       "[nrv_assist] attempt 1 failed\n[nrv_assist] attempt 2 failed"},
      {"printf ' \\n\\t' >&2; exit 1", "Download from http://h/a.zip failed\n", "unknown error"},
      {"echo 'usage: nrv_assist ...' >&2; echo 'nrv_assist: error: bad' >&2; exit 2",
       "Download from http://h/a.zip failed: usage: nrv_assist ...\nnrv_assist: error: bad",
       "usage: nrv_assist ...\nnrv_assist: error: bad"},
      {"printf 'bad \\377 byte' >&2; exit 7", "failed: bad \xEF\xBF\xBD byte", "bad \xEF\xBF\xBD byte"},
      {"kill -9 $$", "Download from http://h/a.zip failed\n", "unknown error"},
  };
  for (const auto& c : cases) {
    helper(c.body);
    std::optional<std::string> r = "x";
    Output out = capture([&] { r = real.download("http://h/a.zip", "a.zip"); });
    EXPECT_EQ(r, std::nullopt) << c.body;
    EXPECT_TRUE(out.logged_only(c.download_line)) << out.log;
    bool ok = true;
    out = capture([&] { ok = real.extract_file("/dl/Z-1.Tar.GZ", "/tc"); });
    EXPECT_FALSE(ok);
    EXPECT_TRUE(out.logged_only("Extracting Z-1.Tar.GZ ...")) << out.log;
    EXPECT_TRUE(out.forced(std::string("Failed to extract /dl/Z-1.Tar.GZ: ") + c.extract_err))
        << out.err;
  }
  EXPECT_EQ(args(), (std::vector<std::string>{"extract", "--src", "/dl/Z-1.Tar.GZ", "--dst", "/tc"}));
}

TEST_F(FileDL, ExtractSuccessIsQuiet) {
  helper("echo lots of output; echo more >&2; exit 0");
  bool ok = false;
  Output out = capture([&] { ok = real.extract_file("a.zip", "dst"); });
  EXPECT_TRUE(ok);
  EXPECT_EQ(out.err, "");
}

TEST_F(FileDL, BothStreamsAreDrained) {
  // Far more than a pipe holds, on both streams, before a failure.
  helper("head -c 2000000 /dev/zero; head -c 2000000 /dev/zero | tr '\\0' x >&2; exit 1");
  std::optional<std::string> r = "x";
  Output out = capture([&] { r = real.download("http://h/a.zip", "a.zip"); });
  EXPECT_EQ(r, std::nullopt);
  EXPECT_TRUE(out.in_log("failed: xxxx"));
}

TEST_F(FileDL, HelperNotFoundOrNotStartable) {
  // Nothing beside the program and nothing on PATH.
  const std::string old_path = ::getenv("PATH");
  ::setenv("PATH", (root() / "empty").c_str(), 1);
  Output out = capture([&] {
    EXPECT_EQ(real.download("http://h/a.zip", "a.zip"), std::nullopt);
    EXPECT_FALSE(real.extract_file("a.zip", "d"));
  });
  ::setenv("PATH", old_path.c_str(), 1);
  const std::string not_found = "nrv_assist not found. Ensure it is deployed alongside zorvakit.";
  EXPECT_TRUE(out.logged_only(not_found));
  EXPECT_NE(out.log.find(not_found), out.log.rfind(not_found));

  // A helper file that cannot be run: an operating-system error.
  write_file(bin() / "nrv_assist", "not a program");
  ::chmod((bin() / "nrv_assist").c_str(), 0644);
  out = capture([&] {
    EXPECT_EQ(real.download("http://h/a.zip", "a.zip"), std::nullopt);
    EXPECT_FALSE(real.extract_file("a.zip", "d"));
  });
  EXPECT_TRUE(out.logged_only("OS error during download: ")) << out.log;
  EXPECT_TRUE(out.logged_only("Failed to extract a.zip: ")) << out.log;
}

TEST_F(FileDL, FoundOnPathWhenNotBesideTheProgram) {
  fs::create_directories(root() / "onpath");
  write_script(root() / "onpath" / "nrv_assist", "exit 0");
  const std::string old_path = ::getenv("PATH");
  ::setenv("PATH", ((root() / "onpath").string() + ":" + old_path).c_str(), 1);
  bool ok = real.extract_file("a.zip", "d");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(ok);
}

TEST_F(FileDL, CtrlCEndsTheHelperAndPassesOn) {
  common::install_interrupt_handler();
  common::clear_interrupt();
  // The helper interrupts us, then would run on.
  helper("echo $$ > \"" + (root() / "pid").string() + "\"; kill -INT $PPID; exec sleep 100");
  bool interrupted = false;
  try {
    capture([&] { real.download("http://h/a.zip", "a.zip"); });
  } catch (const common::Interrupted&) {
    interrupted = true;
  }
  EXPECT_TRUE(interrupted);
  int pid = std::stoi(read_file(root() / "pid"));
  EXPECT_NE(::kill(pid, 0), 0);  // ended and reaped
}

TEST(BuildHelperCmd, BesideTheProgramElseBareName) {
  TempWorkDir dir;
  nrv::NrvCtrl::set_program_folder_for_tests(dir.path().string());
  using V = std::vector<std::string>;
  EXPECT_EQ(nrv::NrvCtrl::build_helper_cmd("extract", {"--src", "a b"}),
            (V{"nrv_assist", "extract", "--src", "a b"}));
  // A folder of that name is not the helper.
  fs::create_directory(dir.path() / "nrv_assist");
  EXPECT_EQ(nrv::NrvCtrl::build_helper_cmd("download")[0], "nrv_assist");
  fs::remove(dir.path() / "nrv_assist");
  write_script(dir.path() / "nrv_assist", "exit 0");
  EXPECT_EQ(nrv::NrvCtrl::build_helper_cmd("download", {"--url", "u"}),
            (V{(dir.path() / "nrv_assist").string(), "download", "--url", "u"}));
  nrv::NrvCtrl::set_program_folder_for_tests(std::nullopt);
  // Without the override: the folder of the running executable.
  EXPECT_EQ(nrv::NrvCtrl::program_folder(),
            fs::path(common::current_executable_path()).parent_path().string());
}

// A local HTTP server (python3 -m http.server) on a free port of 127.0.0.1.
class HttpServer {
 public:
  explicit HttpServer(const fs::path& dir) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::close(s);
    common::SpawnOptions o;
    o.stdout_mode = common::Stream::Discard;
    o.stderr_mode = common::Stream::Discard;
    o.cwd = dir.string();
    proc_ = common::Process::start({"python3", "-m", "http.server", "--bind", "127.0.0.1",
                                    std::to_string(port_)}, o);
    // Ready once it accepts a connection.
    for (int i = 0; i < 200 && !accepts(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ~HttpServer() {
    proc_->terminate();
    proc_->wait();
  }
  std::string url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + name;
  }

 private:
  bool accepts() const {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
  }
  int port_ = 0;
  std::unique_ptr<common::Process> proc_;
};

TEST_F(FileDL, RealHelperDownloadsAndExtracts) {
  fs::copy_file(ZK_NRV_ASSIST_EXE, bin() / "nrv_assist");
  fs::path served = root() / "served";
  write_file(served / "info.yml", "toolchain_ver: []\n");
  fs::create_directories(root() / "download");
  // An archive holding a version folder.
  write_file(root() / "src" / "26.06.0" / "bin" / "tool", "payload");
  ASSERT_EQ(common::run({"tar", "-czf", (served / "z-26.06.0.tar.gz").string(), "-C",
                         (root() / "src").string(), "26.06.0"}).returncode, 0);
  HttpServer server(served);

  const std::string info = (root() / "download" / "info.yml").string();
  EXPECT_EQ(real.download(server.url("info.yml"), info), info);
  EXPECT_EQ(read_file(info), "toolchain_ver: []\n");

  Output out = capture([&] { EXPECT_EQ(real.download(server.url("missing.yml"), "m.yml"), std::nullopt); });
  EXPECT_TRUE(out.logged_only("Download from " + server.url("missing.yml") + " failed: "));

  const std::string archive = (root() / "download" / "z-26.06.0.tar.gz").string();
  ASSERT_EQ(real.download(server.url("z-26.06.0.tar.gz"), archive), archive);
  fs::create_directories(root() / "toolchains");
  EXPECT_TRUE(real.extract_file(archive, (root() / "toolchains").string()));
  EXPECT_EQ(read_file(root() / "toolchains" / "26.06.0" / "bin" / "tool"), "payload");
}

}  // namespace
