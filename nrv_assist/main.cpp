#include <clocale>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Interrupt.h"
#include "FsPath.h"
#include "NrvAssist.h"

int main(int argc, char** argv) {
  // Archive member names are decoded and encoded as UTF-8 whatever the
  // user's locale.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  try {
    common::install_interrupt_handler();
    std::vector<std::string> args = common::program_arguments(argc, argv);
    if (!args.empty()) args.erase(args.begin());
    int status = nrv_assist::run(args);
    std::fflush(stdout);
    return status;
  } catch (const common::Interrupted&) {
    // Die from the interrupt as an unhandled Ctrl-C would.
    std::fflush(stdout);
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return 130;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "nrv_assist: %s\n", e.what());
    return 1;
  } catch (...) {
    std::fprintf(stderr, "nrv_assist: unexpected failure\n");
    return 1;
  }
}
