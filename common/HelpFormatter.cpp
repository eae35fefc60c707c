/*
 * Lays out the arguments of a parser as a usage text or a full help page for a given width.
 * usage() and help() both build on usage_body(), which skips hidden arguments, puts options before
 * positionals and wraps only when one line is too narrow. help() walks the arguments first to
 * measure the help column, then again to print each section through format_action(). Both pass
 * their text through collapse_blank_lines(), so the pieces can add newlines freely. The formatter
 * keeps a reference to the parser, which must outlive it.
 */
#include "HelpFormatter.h"

#include <algorithm>
#include <regex>
#include <vector>

#include "ArgParse.h"
#include "TextWrap.h"

namespace common {
namespace {

const char* const kUsagePrefix = "usage: ";

std::string upper(std::string s) {
  // Plain ASCII arithmetic: the locale plays no part and the bytes of UTF-8 characters stay
  // intact.
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// An explicit metavar wins, then the sub-command names as "{add,rm}", then the dest name: "file"
// shows as "FILE" for an option and as "file" for a positional.
std::string metavar_of(const Argument& action) {
  if (action.metavar_name()) return *action.metavar_name();
  if (action.action() == ArgAction::SubCommands) {
    std::string s = "{";
    for (size_t i = 0; i < action.sub_commands().size(); ++i) {
      if (i) s += ',';
      s += action.sub_commands()[i].name;
    }
    return s + "}";
  }
  return action.is_optional() ? upper(action.dest_name()) : action.dest_name();
}

std::string format_args(const Argument& action) {
  std::string metavar = metavar_of(action);
  return action.action() == ArgAction::SubCommands ? metavar + " ..." : metavar;
}

bool shown(const Argument& action) { return !action.is_hidden(); }

// The usage words of `actions`, with the bracket clean-up of the original:
// no blank just inside brackets, no empty brackets.
std::string actions_usage(const std::vector<const Argument*>& actions) {
  std::vector<std::string> parts;
  for (const Argument* a : actions) {
    if (!a->is_optional()) {
      parts.push_back(format_args(*a));
      continue;
    }
    // The usage shows the first spelling alone, so an option needs at least one. A flag becomes
    // "[-n]", an option with a value "[--out OUT]", and a required one stays "--out OUT" without
    // brackets.
    std::string part = a->option_strings().front();
    if (a->nargs() != 0) part += " " + format_args(*a);
    if (!a->is_required()) part = "[" + part + "]";
    parts.push_back(part);
  }
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) text += (i ? " " : "") + parts[i];

  auto is_open = [](char c) { return c == '[' || c == '('; };
  auto is_close = [](char c) { return c == ']' || c == ')'; };
  // Three passes clean the text: this one drops a blank after an opening bracket, the second a
  // blank before a closing one, so "[ -x ]" becomes "[-x ]" and then "[-x]". The third removes
  // empty pairs.
  std::string a;
  for (size_t i = 0; i < text.size(); ++i) {
    a += text[i];
    if (is_open(text[i]) && i + 1 < text.size() && text[i + 1] == ' ') ++i;
  }
  std::string b;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == ' ' && i + 1 < a.size() && is_close(a[i + 1])) continue;
    b += a[i];
  }
  std::string c;
  for (size_t i = 0; i < b.size(); ++i) {
    if (is_open(b[i])) {
      size_t j = i + 1;
      while (j < b.size() && b[j] == ' ') ++j;
      if (j < b.size() && is_close(b[j])) {
        // Jumps to the closing bracket, and the loop's own step passes it, so neither bracket is
        // copied.
        i = j;
        continue;
      }
    }
    c += b[i];
  }
  size_t first = c.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string::npos) return "";
  size_t last = c.find_last_not_of(" \t\n\r\f\v");
  return c.substr(first, last - first + 1);
}

std::vector<std::string> usage_parts(const std::string& usage) {
  // Keeps a bracketed group in one piece, so that no line break parts an option from its value:
  // "[-h] [--out OUT] file" gives "[-h]", "[--out OUT]" and "file". The lookahead lets a group end
  // only before a blank or at the end of the text. Being static, the pattern is compiled once.
  static const std::regex part(R"(\(.*?\)+(?=\s|$)|\[.*?\]+(?=\s|$)|\S+)");
  std::vector<std::string> parts;
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), part); it != std::sregex_iterator(); ++it)
    parts.push_back(it->str());
  return parts;
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i ? sep : "") + parts[i];
  return s;
}

// Fills lines of at most `text_width` columns; continuation lines start
// with `indent`. With a prefix, the first line's room is what the prefix
// leaves and it is returned without the indent.
std::vector<std::string> usage_lines(const std::vector<std::string>& parts, const std::string& indent,
                                     int text_width, const std::string* prefix) {
  std::vector<std::string> lines;
  std::vector<std::string> line;
  // One less than the margin, because every part is counted with a blank before it and the first
  // has none: after the 7 columns of "usage: " the count starts at 6, and "prog" brings it to 11.
  int line_len = static_cast<int>(prefix ? prefix->size() : indent.size()) - 1;
  for (const auto& p : parts) {
    // The test for an empty line lets a part wider than the whole width stand on a line of its
    // own, uncut, without an empty line before it.
    if (line_len + 1 + static_cast<int>(p.size()) > text_width && !line.empty()) {
      lines.push_back(indent + join(line, " "));
      line.clear();
      line_len = static_cast<int>(indent.size()) - 1;
    }
    line.push_back(p);
    line_len += static_cast<int>(p.size()) + 1;
  }
  if (!line.empty()) lines.push_back(indent + join(line, " "));
  // Each line got the indent when it was stored; the first loses it again because the caller
  // writes the prefix in front.
  if (prefix && !lines.empty()) lines[0] = lines[0].substr(indent.size());
  return lines;
}

// Leaves at most one blank line in a row, none at the start, and exactly one newline at the end:
// "\na\n\n\n\nb\n\n" becomes "a\n\nb\n". Text of newlines alone gives an empty string.
std::string collapse_blank_lines(const std::string& text) {
  std::string out;
  int newlines = 0;
  for (char c : text) {
    if (c == '\n') {
      if (++newlines > 2) continue;
    } else {
      newlines = 0;
    }
    out += c;
  }
  size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return "";
  size_t last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1) + "\n";
}

}  // namespace

std::string format_invocation(const Argument& action) {
  if (!action.is_optional()) return metavar_of(action);
  if (action.nargs() == 0) return join(action.option_strings(), ", ");
  std::string args = format_args(action);
  std::vector<std::string> parts;
  for (const auto& s : action.option_strings()) parts.push_back(s + " " + args);
  return join(parts, ", ");
}

// The limit for the help column shrinks with the width but never below 4: width 80 gives 24, width
// 40 gives 20 and width 20 gives 4.
HelpFormatter::HelpFormatter(const ArgumentParser& parser, int width)
    : parser_(parser), width_(width), max_help_position_(std::min(24, std::max(width - 20, 4))) {}

std::string HelpFormatter::usage_body() const {
  const std::string prefix = kUsagePrefix;
  const std::string& prog = parser_.prog();
  std::vector<const Argument*> optionals, positionals, all;
  for (const auto& a : parser_.arguments()) {
    if (!shown(*a)) continue;
    (a->is_optional() ? optionals : positionals).push_back(a.get());
  }
  all = optionals;
  all.insert(all.end(), positionals.begin(), positionals.end());
  if (parser_.arguments().empty()) return prog;

  std::string action_usage = actions_usage(all);
  std::string usage = action_usage.empty() ? prog : prog + " " + action_usage;
  const int text_width = width_;
  if (static_cast<int>(prefix.size() + usage.size()) <= text_width) return usage;

  // The two groups are formatted again separately, since wrapped positionals start on a line of
  // their own.
  std::vector<std::string> opt_parts = usage_parts(actions_usage(optionals));
  std::vector<std::string> pos_parts = usage_parts(actions_usage(positionals));
  std::vector<std::string> lines;
  // At width 80 the limit is 60, so a program name of up to 53 characters after the 7 of the
  // prefix has the options beside it, with later lines indented to match. A longer name takes the
  // first line alone.
  if (static_cast<double>(prefix.size() + prog.size()) <= 0.75 * text_width) {
    std::string indent(prefix.size() + prog.size() + 1, ' ');
    if (!opt_parts.empty()) {
      // The program name goes in as an ordinary part, so its width counts towards the first line.
      std::vector<std::string> first = {prog};
      first.insert(first.end(), opt_parts.begin(), opt_parts.end());
      lines = usage_lines(first, indent, text_width, &prefix);
      auto more = usage_lines(pos_parts, indent, text_width, nullptr);
      lines.insert(lines.end(), more.begin(), more.end());
    } else if (!pos_parts.empty()) {
      std::vector<std::string> first = {prog};
      first.insert(first.end(), pos_parts.begin(), pos_parts.end());
      lines = usage_lines(first, indent, text_width, &prefix);
    } else {
      lines = {prog};
    }
  } else {
    std::string indent(prefix.size(), ' ');
    std::vector<std::string> parts = opt_parts;
    parts.insert(parts.end(), pos_parts.begin(), pos_parts.end());
    lines = usage_lines(parts, indent, text_width, nullptr);
    // Everything on one line is tried first; only when that fails are options and positionals
    // filled apart.
    if (lines.size() > 1) {
      lines = usage_lines(opt_parts, indent, text_width, nullptr);
      auto more = usage_lines(pos_parts, indent, text_width, nullptr);
      lines.insert(lines.end(), more.begin(), more.end());
    }
    lines.insert(lines.begin(), prog);
  }
  return join(lines, "\n");
}

std::string HelpFormatter::usage() const {
  return collapse_blank_lines(std::string(kUsagePrefix) + usage_body() + "\n\n");
}

std::string HelpFormatter::format_action(const Argument& action, int indent, int help_position) const {
  // Help text keeps at least 11 columns, even when the lines then exceed the width.
  const int help_width = std::max(width_ - help_position, 11);
  // Two columns stay free before the help. With the help at 24 and an indent of 2, an invocation
  // of 20 characters shares its line with the help, and one of 21 pushes the help to the next
  // line.
  const int action_width = help_position - indent - 2;
  const std::string header = format_invocation(action);
  const std::optional<std::string>& help = action.help_text();
  const std::string pad(indent, ' ');
  std::string out;
  // Stays 0 when the header shares the line, because the padded header already reaches the help
  // column.
  int indent_first = 0;
  if (!help || help->empty()) {
    out = pad + header + "\n";
  } else if (static_cast<int>(header.size()) <= action_width) {
    out = pad + header + std::string(action_width - header.size(), ' ') + "  ";
  } else {
    out = pad + header + "\n";
    indent_first = help_position;
  }
  std::string help_text = help ? collapse_whitespace(*help) : "";
  if (!help_text.empty()) {
    std::vector<std::string> lines = wrap_text(help_text, help_width);
    for (size_t i = 0; i < lines.size(); ++i)
      out += std::string(i == 0 ? indent_first : help_position, ' ') + lines[i] + "\n";
  } else if (out.back() != '\n') {
    // Reached when the help collapses to nothing: the header was padded for text to follow, so its
    // line still has to end.
    out += "\n";
  }
  for (const auto& sub : action.sub_commands()) {
    if (!sub.help) continue;
    // A temporary argument takes the sub-command through this same method, two columns deeper.
    // With the metavar set, metavar_of() returns the name before its other rules apply.
    Argument pseudo({}, sub.name);
    pseudo.metavar(sub.name).help(*sub.help);
    out += format_action(pseudo, indent + 2, help_position);
  }
  return out;
}

std::string HelpFormatter::help() const {
  const int indent = 2;
  // The help column follows the longest invocation of all sections.
  int max_len = 0;
  for (const auto& a : parser_.arguments()) {
    if (!shown(*a)) continue;
    int len = static_cast<int>(format_invocation(*a).size());
    for (const auto& sub : a->sub_commands())
      if (sub.help) len = std::max(len, static_cast<int>(sub.name.size()));
    max_len = std::max(max_len, len + indent);
  }
  // A longest invocation of 10 characters, such as "-h, --help", gives max_len 12 and a help
  // column of 14. Past the limit, the column stays put and format_action() moves the help of long
  // invocations down a line.
  const int help_position = std::min(max_len + 2, max_help_position_);

  std::string text = std::string(kUsagePrefix) + usage_body() + "\n\n";
  std::string description = collapse_whitespace(parser_.description());
  if (!description.empty())
    text += join(wrap_text(description, std::max(width_, 11)), "\n") + "\n\n";
  // Positionals come first, then options; a section without visible arguments gets no heading.
  for (bool optional_section : {false, true}) {
    std::string items;
    for (const auto& a : parser_.arguments())
      if (shown(*a) && a->is_optional() == optional_section) items += format_action(*a, indent, help_position);
    if (items.empty()) continue;
    text += "\n";
    text += optional_section ? "options:\n" : "positional arguments:\n";
    text += items + "\n";
  }
  return collapse_blank_lines(text);
}

}  // namespace common
