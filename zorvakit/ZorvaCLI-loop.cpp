// The command loop in its three modes, the dispatch of one line, help,
// exit, and the option parsers of the commands.
#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "ArgParse.h"
#include "Interrupt.h"
#include "LineInput.h"
#include "LineText.h"
#include "NrvCtrl.h"
#include "NrvLogger.h"
#include "ZorvaCLI.h"

namespace nrv {
namespace {

// Tests plain ASCII ranges, so the locale has no influence and a byte of a multi-byte character
// ends the command word.
bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_set(const std::optional<std::string>& v) { return v && !v->empty(); }

// Only an explicit true ends the loop; nullopt and false both let it go on.
bool ends_loop(const CmdResult& r) { return r && *r; }

}  // namespace

// Feeds the help listing and the parser descriptions, while find_handler() decides what can be
// run. A command missing here still works but is not listed, as with "quit" and "help".
const std::vector<ZorvaCLI::CommandInfo>& ZorvaCLI::commands() {
  static const std::vector<CommandInfo> table = {
      {"toolchain_install", "Install a specific version of the toolchain."},
      {"toolchain_uninstall", "Uninstall the currently installed toolchain."},
      {"toolchain_launch", "Launch the installed toolchain"},
      {"toolchain_list", "List all available and installed versions of the toolchain."},
      {"show_version", "Show version of the tool."},
      {"install_qvx", "Install QVX driver."},
      {"uninstall_qvx", "Uninstall QVX driver."},
      {"halcyra_list", "List all available Halcyra SDK versions from GitHub."},
      {"halcyra_install", "Install a specific Halcyra SDK version (use 'internal' for the internal SDK)."},
      {"exit", "Exit Norvale Halcyra Utility CLI.\n"},
  };
  return table;
}

// Matches the whole word with case; abbreviations are not accepted. The table is static, so the
// returned pointer stays valid.
const ZorvaCLI::HandlerInfo* ZorvaCLI::find_handler(const std::string& word) {
  static const HandlerInfo handlers[] = {
      {"toolchain_install", &ZorvaCLI::do_toolchain_install, "Install a specific version of the toolchain."},
      {"toolchain_uninstall", &ZorvaCLI::do_toolchain_uninstall, "Uninstall the currently installed toolchain."},
      {"toolchain_launch", &ZorvaCLI::do_toolchain_launch, "Launch the installed toolchain."},
      {"toolchain_list", &ZorvaCLI::do_toolchain_list,
       "List all available and installed versions of the toolchain."},
      {"show_version", &ZorvaCLI::do_show_version, "Show version of the tool."},
      {"install_qvx", &ZorvaCLI::do_install_qvx, "Install QVX driver."},
      {"uninstall_qvx", &ZorvaCLI::do_uninstall_qvx, "Uninstall QVX driver."},
      {"halcyra_list", &ZorvaCLI::do_halcyra_list,
       "List all available Halcyra SDK versions from GitHub and installed versions."},
      {"halcyra_install", &ZorvaCLI::do_halcyra_install, "Install a specific Halcyra SDK version using west init."},
      {"exit", &ZorvaCLI::do_exit, "Exit Norvale Halcyra Utility CLI."},
      {"quit", &ZorvaCLI::do_quit, "Exit Norvale Halcyra Utility CLI."},
      {"help", &ZorvaCLI::do_help, "Show help for commands."},
  };
  for (const HandlerInfo& h : handlers)
    if (word == h.word) return &h;
  return nullptr;
}

// The word ends at the first character that is no letter, digit or underscore, so no blank is
// needed after it: "toolchain_launch-v 1" gives "toolchain_launch" and "-v 1". A line that starts
// with another character gives an empty word.
std::pair<std::string, std::string> split_command_line(const std::string& line) {
  std::size_t i = 0;
  while (i < line.size() && is_ident_char(line[i])) ++i;
  return {line.substr(0, i), strip_blanks(line.substr(i))};
}

void ZorvaCLI::cmdloop(const std::optional<std::string>& intro_text) {
  // A set toolchain version takes precedence over the other modes: the environment is requested
  // and neither greeting nor prompt appears.
  if (is_set(toolchain_version)) {
    nrv_ctrl().get_build_env(*toolchain_version);
    return;
  }

  const std::string greeting = intro_text.value_or(intro);
  if (!greeting.empty()) nrv_log().print_log(greeting, true);

  if (is_set(default_cmd)) {
    nrv_log().print_log("Executing default command: " + *default_cmd);
    std::size_t start = 0;
    for (;;) {
      std::size_t end = default_cmd->find(';', start);
      // For the last piece `end` is npos, and the huge count that results is cut to the rest of
      // the text by substr(). Empty pieces, as in "a;;b", do nothing. A command that ends the loop
      // returns here, so the exit message below is not printed twice.
      if (ends_loop(onecmd(default_cmd->substr(start, end - start)))) return;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    do_exit("");
    return;
  }

  for (;;) {
    try {
      // Ctrl-C at the prompt or inside a command only prints the hint and prompts again.
      // EndOfInput is not caught here and leaves the loop to the caller.
      if (ends_loop(onecmd(LineInput::read_line(prompt)))) return;
    } catch (const common::Interrupted&) {
      nrv_log().print_log("\nType 'exit' to quit...", true);
    }
  }
}

CmdResult ZorvaCLI::onecmd(const std::string& raw) {
  std::string line = strip_blanks(raw);
  if (line.empty()) return emptyline();
  // "?exit" becomes "help exit", and a lone "?" becomes "help " with an empty argument, which
  // lists the commands.
  if (line[0] == '?') line = "help " + line.substr(1);
  if (line[0] == '!') return default_line(line);
  auto [word, arg] = split_command_line(line);
  // Lines that begin with punctuation or a non-ASCII character have no command word and are
  // reported whole.
  if (word.empty()) return default_line(line);
  const HandlerInfo* h = find_handler(word);
  if (!h) return default_line(line);
  return (this->*(h->handler))(arg);
}

CmdResult ZorvaCLI::emptyline() { return std::nullopt; }

CmdResult ZorvaCLI::default_line(const std::string& line) {
  nrv_log().print_log(
      "Error: '" + line + "' is not a supported command. Type 'help' to see the list of supported commands.",
      true);
  return std::nullopt;
}

CmdResult ZorvaCLI::do_help(const std::string& arg) {
  if (arg.empty()) {
    nrv_log().print_box("Available commands");
    for (const CommandInfo& c : commands())
      nrv_log().print_log(fmt::format("  {:<25} {}", c.word, c.description), true);
  } else if (const HandlerInfo* h = find_handler(arg)) {
    nrv_log().print_log(h->help);
  } else {
    nrv_log().print_log("No such command: " + arg);
  }
  return std::nullopt;
}

CmdResult ZorvaCLI::do_exit(const std::string&) {
  nrv_log().print_log("Exiting Norvale Halcyra Utility CLI.", true);
  return true;
}

CmdResult ZorvaCLI::do_quit(const std::string& arg) { return do_exit(arg); }

// Builds a new parser for one command, with the description taken from the table. Commands without
// a branch below, such as halcyra_list, get no options of their own.
std::unique_ptr<common::ArgumentParser> ZorvaCLI::get_arg_parser(const std::string& command) {
  std::string description;
  for (const CommandInfo& c : commands())
    if (command == c.word) description = c.description;
  auto parser = std::make_unique<common::ArgumentParser>(command, description);
  auto version = [&](const char* help) { parser->add_argument({"-v", "--version"}).required().help(help); };
  if (command == "toolchain_install") {
    version("Version of the toolchain to install");
  } else if (command == "toolchain_launch") {
    version("Version of the toolchain to launch");
    parser->add_argument({"-f", "--cmd_file"}).default_value(std::string()).help(
        "List of commands to execute at launch");
    parser->add_argument({"-n", "--no_popup"}).store_true().help("No pop-up window");
  } else if (command == "toolchain_uninstall") {
    version("Version of the toolchain to remove");
  } else if (command == "halcyra_install") {
    version("SDK version to install (e.g. 26.06.0) or 'internal' for the internal SDK");
    // The empty default stands for "no user given"; do_halcyra_install() then leaves
    // GIT_SSH_COMMAND as it is.
    parser->add_argument({"-u", "--user"}).default_value(std::string()).help(
        "SSH username for the internal SDK (e.g. dev.user). "
        "Sets GIT_SSH_COMMAND=-l <user> for the west init clone.");
  }
  return parser;
}

std::optional<CommandArgs> ZorvaCLI::parse_args(const std::string& command, const std::string& line) {
  auto parser = get_arg_parser(command);
  // Words are split at white space only and quotes have no special meaning, so an option value
  // cannot contain a blank.
  common::ParseOutcome outcome = parser->parse(split_blanks(line));
  // No record means that there is nothing to run, whether after an error or a help request; the
  // two SDK commands return false in that case.
  if (!outcome.args) return std::nullopt;
  const common::ArgRecord& rec = *outcome.args;
  CommandArgs args;
  // The record is shared by commands with different options, so each name is tested before it is
  // read; fields without an option keep their defaults.
  if (rec.contains("version")) args.version = rec.optional_text("version");
  if (rec.contains("cmd_file")) args.cmd_file = rec.optional_text("cmd_file").value_or("");
  if (rec.contains("no_popup")) args.no_popup = rec.flag("no_popup");
  if (rec.contains("user")) args.user = rec.optional_text("user").value_or("");
  return args;
}

}  // namespace nrv
