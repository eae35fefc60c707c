// Usage and help texts of ArgumentParser, laid out like the standard
// argparse help formatter: the help column at most 24, usage lines wrapped
// under the first option, options and positionals in their own sections.
#pragma once

#include <string>

namespace common {

class ArgumentParser;
class Argument;

class HelpFormatter {
 public:
  HelpFormatter(const ArgumentParser& parser, int width);

  // "usage: prog [-h] ...\n"
  std::string usage() const;
  // Usage, description, "positional arguments:" and "options:" sections.
  std::string help() const;

 private:
  std::string usage_body() const;
  std::string format_action(const Argument& action, int indent, int help_position) const;

  const ArgumentParser& parser_;
  int width_;
  int max_help_position_;
};

// "-v VERSION, --version VERSION", "-n, --no_popup" or a positional's name.
std::string format_invocation(const Argument& action);

}  // namespace common
