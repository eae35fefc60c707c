// The program options of zorvakit and their parser.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace common {
class ArgumentParser;
}

namespace nrv {

struct ProgramOptions {
  bool show_log = false;                   // -s/--show_log
  bool debug = false;                      // -d/--debug (hidden)
  std::optional<std::string> default_cmd;  // --default_cmd: batch mode
  std::optional<std::string> get_env;      // --get_env: environment mode
  std::optional<std::string> workspace;    // --workspace (hidden, no effect)
};

// The parser of the program options; `prog` is the name in its usage line.
std::unique_ptr<common::ArgumentParser> make_program_parser(const std::string& prog);

// Parses the arguments after the program name. `prog` is the name shown in
// the usage line. A help request prints the help on standard output and an
// option error prints the usage and the error on standard error; both give
// the exit status the process should end with (0 and 2) instead of options.
std::variant<ProgramOptions, int> parse_program_options(const std::string& prog,
                                                        const std::vector<std::string>& args);

}  // namespace nrv
