// The zorvakit command shell: parses the program options, builds the shell
// and runs its command loop. Every failure ends the program with one line
// on standard error and status 1.
#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "Interrupt.h"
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

}  // namespace

int main(int argc, char** argv) {
  try {
    common::install_interrupt_handler();
    std::setlocale(LC_ALL, "");

    std::string prog = argc > 0 && argv[0] && *argv[0]
                           ? std::filesystem::path(argv[0]).filename().string()
                           : std::string("zorvakit");
    auto parsed = nrv::parse_program_options(prog, std::vector<std::string>(argv + (argc > 0), argv + argc));
    if (const int* status = std::get_if<int>(&parsed)) return *status;

    nrv::ZorvaCLI shell(std::get<nrv::ProgramOptions>(parsed));
    shell.cmdloop();
    return 0;
  } catch (const common::Interrupted&) {
    diagnostic("interrupted");
  } catch (const std::exception& e) {
    diagnostic(e.what());
  } catch (...) {
    diagnostic("unexpected failure");
  }
  return 1;
}
