// An option parser with the behaviour and the texts of the scripting world's
// standard "argparse" module: long options shortened to a unique prefix,
// "--opt=value", "-vVALUE", "-v=VALUE", short flags written together,
// the last occurrence winning, sub-commands, and its usage, help and error
// texts byte for byte (usage wrapping, the help column, "usage: ..." and
// "{prog}: error: {message}").
//
// The parser never ends the process. After writing a help text (to the
// output stream, status 0) or an error (usage and error line to the error
// stream, status 2) parse_args() throws ParseExit; parse() returns the status
// instead. The caller decides whether that ends the program.
//
// Texts are laid out for a width taken from the COLUMNS environment variable
// (a positive number), else 80, like the module does without a terminal.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace common {

// One parsed value: none, a flag, an integer or a text.
using ArgValue = std::variant<std::monostate, bool, std::int64_t, std::string>;

// The value as the scripting language prints it inside a record:
// None, True, False, 12, 'text'.
std::string repr_arg_value(const ArgValue& value);

// The result of a parse: each destination name with its value, in the order
// in which the parser (then its sub-command's parser) defined them.
class ArgRecord {
 public:
  void set(const std::string& dest, ArgValue value);
  bool contains(const std::string& dest) const;
  // Throws std::out_of_range for an unknown name.
  const ArgValue& get(const std::string& dest) const;
  bool is_none(const std::string& dest) const;
  // Typed access; throws std::bad_variant_access when the value has another type.
  const std::string& text(const std::string& dest) const;
  bool flag(const std::string& dest) const;
  std::int64_t integer(const std::string& dest) const;
  // The text, or nothing when the value is none.
  std::optional<std::string> optional_text(const std::string& dest) const;

  const std::vector<std::pair<std::string, ArgValue>>& items() const { return items_; }
  // {'name': value, ...} as the scripting language prints a mapping.
  std::string repr() const;

 private:
  std::vector<std::pair<std::string, ArgValue>> items_;
};

// Thrown by ArgumentParser::parse_args() after the help text or an error
// has been written. Like Interrupted it is deliberately no std::exception:
// "catch every error" code must not turn a help request into a failure.
struct ParseExit {
  int status;
};

class ArgumentParser;

enum class ArgAction { Store, StoreConst, Help, SubCommands };
enum class ArgType { Text, Int };

// One argument of a parser, set up by chaining:
//   parser.add_argument({"-v", "--version"}).required().help("...");
class Argument {
 public:
  Argument(std::vector<std::string> option_strings, std::string dest);
  ~Argument();
  Argument(const Argument&) = delete;
  Argument& operator=(const Argument&) = delete;

  Argument& help(std::string text);
  // Accepted, but shown neither in the usage line nor in the help.
  Argument& hidden();
  Argument& metavar(std::string name);
  Argument& required(bool yes = true);
  Argument& default_value(ArgValue value);
  Argument& dest(std::string name);
  // Values must be decimal integers ("invalid int value: ..." otherwise).
  Argument& type_int();
  // A flag: no value; stores true, default false.
  Argument& store_true();
  // A flag storing `value` (default none unless set).
  Argument& store_const(ArgValue value);

  // Sub-commands only (see ArgumentParser::add_subparsers): adds the parser
  // of the sub-command `name`, listed in the help with `help` when given.
  ArgumentParser& add_parser(const std::string& name, std::optional<std::string> help = std::nullopt);

  // Read by the parser and its help layout.
  struct SubCommand {
    std::string name;
    std::optional<std::string> help;
    std::unique_ptr<ArgumentParser> parser;
  };
  const std::vector<std::string>& option_strings() const { return option_strings_; }
  const std::string& dest_name() const { return dest_; }
  const std::optional<std::string>& help_text() const { return help_; }
  bool is_hidden() const { return hidden_; }
  const std::optional<std::string>& metavar_name() const { return metavar_; }
  bool is_required() const { return required_; }
  const ArgValue& default_val() const { return default_; }
  ArgAction action() const { return action_; }
  ArgType type() const { return type_; }
  const ArgValue& const_value() const { return const_; }
  const std::vector<SubCommand>& sub_commands() const { return sub_commands_; }
  bool is_optional() const { return !option_strings_.empty(); }
  // Number of values it takes from the command line when it is an option.
  int nargs() const { return action_ == ArgAction::Store ? 1 : 0; }
  // The name used in error messages: "-v/--version", a metavar, or the dest.
  std::string display_name() const;

 private:
  friend class ArgumentParser;
  std::vector<std::string> option_strings_;
  std::string dest_;
  std::optional<std::string> help_;
  bool hidden_ = false;
  std::optional<std::string> metavar_;
  bool required_ = false;
  ArgValue default_;
  ArgAction action_ = ArgAction::Store;
  ArgType type_ = ArgType::Text;
  ArgValue const_;
  std::vector<SubCommand> sub_commands_;
  std::string sub_prog_prefix_;
};

struct ParseOutcome {
  // The record after a successful parse; empty after help or an error.
  std::optional<ArgRecord> args;
  // 0 after help, 2 after an error (meaningful only when args is empty).
  int status = 0;
};

class ArgumentParser {
 public:
  // The automatic -h/--help option is added first.
  explicit ArgumentParser(std::string prog, std::string description = "");
  ~ArgumentParser();
  ArgumentParser(const ArgumentParser&) = delete;
  ArgumentParser& operator=(const ArgumentParser&) = delete;

  // Option strings begin with "-" ("-v", "--version"). The destination is
  // the first long name (else the first short one) without its dashes,
  // inner dashes turned into "_". Throws std::invalid_argument for an
  // option string that is malformed or already taken.
  Argument& add_argument(std::vector<std::string> option_strings);

  // A positional sub-command word stored in `dest`; add the sub-commands
  // with add_parser() on the result. One per parser.
  Argument& add_subparsers(const std::string& dest, bool required = true);

  // Where help (out) and errors (err) go; std::cout / std::cerr by default.
  // A sub-command's parser writes to the streams of the top-level parse.
  void set_output(std::ostream& out, std::ostream& err);

  // Parses `args` (the words after the program name). Throws ParseExit after
  // help or an error has been written.
  ArgRecord parse_args(const std::vector<std::string>& args) const;
  // The same, returning the exit status instead of throwing.
  ParseOutcome parse(const std::vector<std::string>& args) const;

  // "usage: ...\n" and the full help text.
  std::string format_usage() const;
  std::string format_help() const;

  const std::string& prog() const { return prog_; }
  const std::string& description() const { return description_; }
  const std::vector<std::unique_ptr<Argument>>& arguments() const { return actions_; }

  // The layout width: COLUMNS (when a positive number) or 80, minus 2.
  static int layout_width();

 private:
  struct Streams {
    std::ostream* out;
    std::ostream* err;
  };
  class Run;
  friend class Run;

  void parse_known(const std::vector<std::string>& args, const Streams& streams, ArgRecord& record,
                   std::vector<std::string>& extras) const;
  [[noreturn]] void fail(const Streams& streams, const std::string& message) const;
  const Argument* find_option(const std::string& option_string) const;

  std::string prog_;
  std::string description_;
  std::vector<std::unique_ptr<Argument>> actions_;
  std::vector<std::pair<std::string, const Argument*>> option_map_;
  bool has_negative_number_options_ = false;
  std::ostream* out_;
  std::ostream* err_;
};

}  // namespace common
