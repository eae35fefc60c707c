/*
 * Declares the program's options on a parser and turns its record into a ProgramOptions value.
 * parse_program_options() builds a new parser for each call, and gives an exit status in place of
 * options when the parser returns no record.
 */
#include "ProgramOptions.h"

#include "ArgParse.h"

namespace nrv {

std::unique_ptr<common::ArgumentParser> make_program_parser(const std::string& prog) {
  auto parser = std::make_unique<common::ArgumentParser>(prog, "Zorvakit Manager");
  parser->add_argument({"-s", "--show_log"}).store_true().help("display detailed log information");
  parser->add_argument({"-d", "--debug"}).store_true().hidden();
  parser->add_argument({"--default_cmd"}).metavar("").help("execute multiple commands at once.");
  parser->add_argument({"--get_env"}).help("get build environment.");
  parser->add_argument({"--workspace"}).hidden();
  return parser;
}

std::variant<ProgramOptions, int> parse_program_options(const std::string& prog,
                                                        const std::vector<std::string>& args) {
  common::ParseOutcome outcome = make_program_parser(prog)->parse(args);
  if (!outcome.args) return outcome.status;
  const common::ArgRecord& rec = *outcome.args;
  ProgramOptions options;
  // The record is asked by the long option name without its dashes, so renaming an option in
  // make_program_parser() means changing its lookup here as well.
  options.show_log = rec.flag("show_log");
  options.debug = rec.flag("debug");
  options.default_cmd = rec.optional_text("default_cmd");
  options.get_env = rec.optional_text("get_env");
  options.workspace = rec.optional_text("workspace");
  return options;
}

}  // namespace nrv
