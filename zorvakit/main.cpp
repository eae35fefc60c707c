// The zorvakit command shell: parses the program options, builds the shell
// and runs its command loop. Every failure ends the program with one line
// on standard error and status 1.
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "Interrupt.h"
#include "FsPath.h"
#include "ProgramOptions.h"
#include "ZorvaCLI.h"

namespace {

void diagnostic(const std::string& what) {
  std::string line = what;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fflush(stdout);
  std::fprintf(stderr, "zorvakit: %s\n", line.c_str());
}

// A standard stream that the caller closed is opened on the null device, so
// that no file this program opens (the log file first) takes its number and
// receives the JSON, the prompt or the console lines.
void open_closed_standard_streams() {
#ifndef _WIN32
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd > fd) {
      dup2(null_fd, fd);
      close(null_fd);
    }
  }
#endif
}

// Output that did not reach standard output (a full disk, a reader that
// has gone away) makes the run a failure: the caller relies on it.
bool standard_output_written() {
  std::cout.flush();
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  if (flushed && !std::ferror(stdout) && !std::cout.bad()) return true;
  std::string what = "cannot write standard output";
  if (!flushed && errno != 0) what += std::string(": ") + std::strerror(errno);
  diagnostic(what);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  open_closed_standard_streams();
#ifdef SIGPIPE
  // A closed pipe on an output shows as a write error, not as a silent end.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  int status = 0;
  try {
    common::install_interrupt_handler();
    std::setlocale(LC_ALL, "");
    const std::vector<std::string> args = common::program_arguments(argc, argv);

    std::string prog = !args.empty() && !args[0].empty()
                           ? common::path_text(common::fs_path(args[0]).filename())
                           : std::string("zorvakit");
    auto parsed = nrv::parse_program_options(prog, std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
    if (const int* parse_status = std::get_if<int>(&parsed)) {
      status = *parse_status;
    } else {
      nrv::ZorvaCLI shell(std::get<nrv::ProgramOptions>(parsed));
      shell.cmdloop();
    }
    return standard_output_written() ? status : 1;
  } catch (const common::Interrupted&) {
    diagnostic("interrupted");
  } catch (const std::exception& e) {
    diagnostic(e.what());
  } catch (...) {
    diagnostic("unexpected failure");
  }
  return 1;
}
