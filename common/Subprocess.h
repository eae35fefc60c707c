// Starting and waiting for child processes from an argument vector.
// One interface; subprocess-posix.cpp implements it with posix_spawnp + poll,
// subprocess-win32.cpp (Windows builds only) with CreateProcessW.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace common {

// An operating-system error while starting or waiting for a program.
class OSError : public std::runtime_error {
 public:
  OSError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The program file could not be found (a bare name not on PATH, or a path
// that does not exist). Distinguishable from every other start failure.
class ProgramNotFound : public OSError {
 public:
  using OSError::OSError;
};

enum class Stream { Inherit, Discard, Pipe };

using Environment = std::vector<std::pair<std::string, std::string>>;

struct SpawnOptions {
  Stream stdin_mode = Stream::Inherit;
  Stream stdout_mode = Stream::Inherit;
  Stream stderr_mode = Stream::Inherit;
  // Start the child as the leader of a new process group so that
  // kill_group() reaches everything it starts (POSIX). Leave off for
  // programs that must stay in the terminal's group (a console, west) so
  // Ctrl-C reaches them, and on Windows, where the tree kill is taskkill's
  // and a new group (CREATE_NEW_PROCESS_GROUP) switches Ctrl-C off.
  bool new_process_group = false;
  // A prepared environment replaces the inherited one.
  std::optional<Environment> env;
  // Working folder of the child; inherited when unset.
  std::optional<std::string> cwd;
  // Windows only: open a new console window (CREATE_NEW_CONSOLE).
  bool new_console = false;
};

class Process {
 public:
  // Starts argv[0] (a bare name is searched on PATH). Throws ProgramNotFound
  // or OSError; throws std::invalid_argument for an empty vector.
  static std::unique_ptr<Process> start(const std::vector<std::string>& argv,
                                        const SpawnOptions& options = {});

  // Closes the pipes. A child that still runs is left running (and reaped
  // later in passing), never waited for here.
  virtual ~Process() = default;

  virtual int pid() const = 0;

  // Waits until the child has ended or `timeout` seconds have passed
  // (no limit when unset; a limit <= 0 only looks once). Piped output
  // streams are drained concurrently meanwhile. Returns true when the child
  // has ended and its piped streams have reached their end (a grandchild
  // that holds them open keeps the wait going, up to the limit). On Ctrl-C
  // throws Interrupted and leaves the child running: the caller decides its
  // fate.
  virtual bool wait(std::optional<double> timeout = std::nullopt) = 0;

  // Non-blocking: true once the child has ended. Its status is kept; the
  // process entry itself is released when this object goes, so its pid
  // (and process group) cannot be reused while the object lives.
  virtual bool poll() = 0;

  // Exit status after the end: the status, or -N when signal N ended it.
  virtual int returncode() const = 0;

  // Everything read so far from piped stdout / stderr.
  virtual const std::string& out() const = 0;
  virtual const std::string& err() const = 0;

  // Ends the child itself (SIGKILL; TerminateProcess with exit code 1 on
  // Windows). No error when it has ended already.
  virtual void terminate() = 0;

  // Asks the child to end (SIGTERM on POSIX; same as terminate() on Windows).
  virtual void request_stop() = 0;

  // Ends the child's whole process group (POSIX; the child must have been
  // started with new_process_group). No error when it has ended already.
  virtual void kill_group() = 0;

  // Closes our ends of the pipes and reads no more.
  virtual void close_pipes() = 0;
};

// Runs argv to its end with stdout and stderr piped: the usual
// "start, wait, collect" helper. Throws like Process::start.
struct RunResult {
  int returncode = -1;
  bool timed_out = false;
  std::string out;
  std::string err;
};
inline SpawnOptions capture_output() {
  SpawnOptions options;
  options.stdout_mode = Stream::Pipe;
  options.stderr_mode = Stream::Pipe;
  return options;
}
RunResult run(const std::vector<std::string>& argv, std::optional<double> timeout = std::nullopt,
              const SpawnOptions& options = capture_output());

// Windows command-line quoting of the C runtime's convention: arguments
// separated by one blank; an empty argument or one holding a blank or tab is
// enclosed in double quotes; an inner double quote becomes backslash-quote
// with the backslashes before it doubled; in an enclosed argument trailing
// backslashes are doubled; other backslashes stay single.
std::string quote_windows_arg(const std::string& arg);
std::string join_windows_command_line(const std::vector<std::string>& argv);

// Whether a process whose image (executable file) name is `image_name` runs
// (POSIX: a scan of /proc; on Windows through tasklist).
bool image_running(const std::string& image_name);

// The absolute path of the running executable, links resolved.
std::string current_executable_path();

}  // namespace common
