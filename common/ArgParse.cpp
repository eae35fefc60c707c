/*
 * Turns command-line words into a record of named values. A parser owns its arguments and an index
 * from option string to argument; one parse creates a short-lived Run, which sorts the words into
 * options and arguments, consumes them from left to right, fills an ArgRecord and collects the
 * words it could not place. A sub-command passes the words after it to a nested parser, whose
 * values and leftovers are merged back. Errors in the words travel as ArgumentError to
 * parse_known(), which writes them and throws ParseExit, while mistakes in defining arguments
 * throw standard exceptions. Arguments have to be defined before parsing starts.
 */
#include "ArgParse.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>

#include "HelpFormatter.h"
#include "PyText.h"

namespace common {

// ---------------------------------------------------------------- values

std::string repr_arg_value(const ArgValue& value) {
  if (std::holds_alternative<std::monostate>(value)) return "None";
  if (const bool* b = std::get_if<bool>(&value)) return *b ? "True" : "False";
  if (const std::int64_t* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
  // Text is the one alternative left here, so std::get cannot throw.
  return repr_str(std::get<std::string>(value));
}

// Replaces a known name in place, so a repeated option changes the value but not the position the
// name got first.
void ArgRecord::set(const std::string& dest, ArgValue value) {
  for (auto& item : items_)
    if (item.first == dest) {
      item.second = std::move(value);
      return;
    }
  items_.emplace_back(dest, std::move(value));
}

bool ArgRecord::contains(const std::string& dest) const {
  for (const auto& item : items_)
    if (item.first == dest) return true;
  return false;
}

// The reference points into items_; a later set() that adds a name may move the storage and leave
// it dangling.
const ArgValue& ArgRecord::get(const std::string& dest) const {
  for (const auto& item : items_)
    if (item.first == dest) return item.second;
  throw std::out_of_range("no parsed argument named '" + dest + "'");
}

// Goes through get(), so an unknown name throws instead of counting as none.
bool ArgRecord::is_none(const std::string& dest) const {
  return std::holds_alternative<std::monostate>(get(dest));
}
const std::string& ArgRecord::text(const std::string& dest) const { return std::get<std::string>(get(dest)); }
bool ArgRecord::flag(const std::string& dest) const { return std::get<bool>(get(dest)); }
std::int64_t ArgRecord::integer(const std::string& dest) const { return std::get<std::int64_t>(get(dest)); }

std::optional<std::string> ArgRecord::optional_text(const std::string& dest) const {
  if (is_none(dest)) return std::nullopt;
  return text(dest);
}

std::string ArgRecord::repr() const {
  std::string s = "{";
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i) s += ", ";
    s += repr_str(items_[i].first) + ": " + repr_arg_value(items_[i].second);
  }
  return s + "}";
}

// -------------------------------------------------------------- arguments

Argument::Argument(std::vector<std::string> option_strings, std::string dest)
    : option_strings_(std::move(option_strings)), dest_(std::move(dest)) {}
// Argument is declared while ArgumentParser is still an incomplete type, and deleting the
// sub-command parsers needs the complete one, so the destructor is defined here.
Argument::~Argument() = default;

Argument& Argument::help(std::string text) {
  help_ = std::move(text);
  return *this;
}
Argument& Argument::hidden() {
  hidden_ = true;
  return *this;
}
Argument& Argument::metavar(std::string name) {
  metavar_ = std::move(name);
  return *this;
}
Argument& Argument::required(bool yes) {
  required_ = yes;
  return *this;
}
// Stored as given: parsing copies it into the record without convert(), so a text default stays
// text even after type_int().
Argument& Argument::default_value(ArgValue value) {
  default_ = std::move(value);
  return *this;
}
// Two arguments may share a destination; the record then starts with the default of the one
// defined first.
Argument& Argument::dest(std::string name) {
  dest_ = std::move(name);
  return *this;
}
Argument& Argument::type_int() {
  type_ = ArgType::Int;
  return *this;
}
// Also resets the default, so a default_value() meant to differ from false has to be chained after
// this call.
Argument& Argument::store_true() {
  action_ = ArgAction::StoreConst;
  const_ = true;
  default_ = false;
  return *this;
}
Argument& Argument::store_const(ArgValue value) {
  action_ = ArgAction::StoreConst;
  const_ = std::move(value);
  return *this;
}

ArgumentParser& Argument::add_parser(const std::string& name, std::optional<std::string> help) {
  if (action_ != ArgAction::SubCommands) throw std::logic_error("add_parser() on an argument without sub-commands");
  for (const auto& sub : sub_commands_)
    if (sub.name == name) throw std::invalid_argument("conflicting subparser: " + name);
  auto parser = std::make_unique<ArgumentParser>(sub_prog_prefix_ + " " + name);
  // Taken before the pointer is moved away. The parser stays at its heap address, so the reference
  // remains valid when sub_commands_ grows.
  ArgumentParser& ref = *parser;
  sub_commands_.push_back({name, std::move(help), std::move(parser)});
  return ref;
}

std::string Argument::display_name() const {
  if (!option_strings_.empty()) {
    std::string s;
    for (size_t i = 0; i < option_strings_.size(); ++i) s += (i ? "/" : "") + option_strings_[i];
    return s;
  }
  if (metavar_) return *metavar_;
  return dest_;
}

// ----------------------------------------------------------------- parser

namespace {

// An error that names its argument: "argument {name}: {message}".
struct ArgumentError {
  // Null when no single argument is to blame, as for missing or ambiguous ones; the message then
  // stands without a prefix.
  const Argument* action;
  std::string message;
  std::string text() const {
    return action ? "argument " + action->display_name() + ": " + message : message;
  }
};

// "-5", "-1.25" and "-.5" qualify; "-", "-5." and "-1e5" do not.
bool looks_negative_number(const std::string& s) {
  // -\d+ or -\d*\.\d+
  if (s.size() < 2 || s[0] != '-') return false;
  size_t i = 1;
  auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
  while (digit(i)) ++i;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  // Marks the first place after the point, so that at least one digit can be demanded there.
  size_t frac = ++i;
  while (digit(i)) ++i;
  return i == s.size() && i > frac;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A decimal integer as int() reads it: blanks around, a sign, digits with
// single "_" between them.
std::optional<std::int64_t> parse_int(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b])) ++b;
  while (e > b && is_blank(s[e - 1])) --e;
  bool negative = false;
  if (b < e && (s[b] == '+' || s[b] == '-')) negative = s[b++] == '-';
  if (b == e) return std::nullopt;
  unsigned long long magnitude = 0;
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const unsigned long long limit = negative ? 9223372036854775808ULL : 9223372036854775807ULL;
  bool last_digit = false;
  for (size_t i = b; i < e; ++i) {
    char c = s[i];
    if (c == '_') {
      // A "_" needs a digit before it and something after it: "1_000" gives 1000, while "_1",
      // "1__0" and "1_" are refused.
      if (!last_digit || i + 1 == e) return std::nullopt;
      last_digit = false;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so magnitude never passes the limit. With 922337203685477580 read
    // so far and a positive sign, a next digit 7 compares against 922337203685477580 and passes;
    // an 8 compares against 922337203685477579 and is refused.
    if (magnitude > (limit - d) / 10) return std::nullopt;
    magnitude = magnitude * 10 + d;
    last_digit = true;
  }
  // The magnitude of INT64_MIN does not fit a positive int64_t, so that value is returned directly
  // instead of being negated.
  if (negative) return magnitude == limit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

}  // namespace

ArgumentParser::ArgumentParser(std::string prog, std::string description)
    : prog_(std::move(prog)), description_(std::move(description)), out_(&std::cout), err_(&std::cerr) {
  // Registered like an ordinary option, so a later add_argument() with "-h" or "--help" throws as
  // a conflict.
  Argument& help = add_argument({"-h", "--help"});
  help.action_ = ArgAction::Help;
  help.help_ = "show this help message and exit";
  // Run::run() skips empty destinations when it fills in defaults, which keeps "help" out of the
  // record.
  help.dest_.clear();
}

ArgumentParser::~ArgumentParser() = default;

// Only the addresses are kept, so both streams must outlive the parses that write to them.
void ArgumentParser::set_output(std::ostream& out, std::ostream& err) {
  out_ = &out;
  err_ = &err;
}

Argument& ArgumentParser::add_argument(std::vector<std::string> option_strings) {
  if (option_strings.empty()) throw std::invalid_argument("add_argument() needs at least one option string");
  std::string dest;
  for (const auto& s : option_strings) {
    if (s.size() < 2 || s[0] != '-')
      throw std::invalid_argument("invalid option string '" + s + "': must start with a character '-'");
    if (find_option(s)) throw std::invalid_argument("conflicting option string: " + s);
    // The first long string wins wherever it stands: {"-n", "--dry-run"} gives "dry-run", which
    // becomes "dry_run" below, while {"-v"} falls through to "v".
    if (dest.empty() && s.size() > 2 && s[1] == '-') dest = s.substr(2);
  }
  if (dest.empty()) dest = option_strings.front().substr(option_strings.front()[1] == '-' ? 2 : 1);
  for (char& c : dest)
    if (c == '-') c = '_';
  actions_.push_back(std::make_unique<Argument>(std::move(option_strings), dest));
  Argument* a = actions_.back().get();
  // The parameter has been moved from, so the argument's own list is read. The raw pointers in
  // option_map_ stay valid because actions_ moves only its unique_ptrs when it grows.
  for (const auto& s : a->option_strings_) {
    option_map_.emplace_back(s, a);
    // Once an option such as "-1" exists, parse_optional() no longer takes unknown words like "-5"
    // for plain arguments.
    if (looks_negative_number(s)) has_negative_number_options_ = true;
  }
  return *a;
}

Argument& ArgumentParser::add_subparsers(const std::string& dest, bool required) {
  for (const auto& a : actions_)
    if (a->action_ == ArgAction::SubCommands) throw std::logic_error("cannot have multiple subparser arguments");
  // The empty list of option strings is what makes is_optional() false and the argument
  // positional.
  actions_.push_back(std::make_unique<Argument>(std::vector<std::string>{}, dest));
  Argument* a = actions_.back().get();
  a->action_ = ArgAction::SubCommands;
  a->required_ = required;
  // Sub-command parsers call themselves "{prog} {positionals before} {name}".
  a->sub_prog_prefix_ = prog_;
  for (const auto& other : actions_)
    if (!other->is_optional() && other.get() != a && !other->is_hidden())
      a->sub_prog_prefix_ += " " + format_invocation(*other);
  return *a;
}

// Exact matches only, null when there is none; shortened forms are resolved by
// Run::option_prefix_matches().
const Argument* ArgumentParser::find_option(const std::string& option_string) const {
  for (const auto& [s, a] : option_map_)
    if (s == option_string) return a;
  return nullptr;
}

int ArgumentParser::layout_width() {
  int columns = 0;
  if (const char* env = std::getenv("COLUMNS")) {
    // COLUMNS=100 gives a width of 98; zero, negative, unreadable values and those from 100000 up
    // fall back to 80 and give 78.
    if (auto n = parse_int(env); n && *n > 0 && *n < 100000) columns = static_cast<int>(*n);
  }
  if (columns <= 0) columns = 80;
  return columns - 2;
}

std::string ArgumentParser::format_usage() const { return HelpFormatter(*this, layout_width()).usage(); }
std::string ArgumentParser::format_help() const { return HelpFormatter(*this, layout_width()).help(); }

// Runs on the parser that reports the error, so a mistake inside a sub-command's words shows that
// sub-command's usage and name.
void ArgumentParser::fail(const Streams& streams, const std::string& message) const {
  *streams.err << format_usage() << prog_ << ": error: " << message << "\n";
  streams.err->flush();
  throw ParseExit{2};
}

// One parse of one parser: classifies the words, then consumes options and
// positionals from left to right as the original does.
class ArgumentParser::Run {
 public:
  struct OptionMatch {
    const Argument* action;  // null: looks like an option, but none of ours
    std::string option_string;
    std::optional<std::string> explicit_arg;
  };

  Run(const ArgumentParser& parser, const std::vector<std::string>& args, const Streams& streams,
      ArgRecord& record, std::vector<std::string>& extras)
      : p_(parser), args_(args), streams_(streams), record_(record), extras_(extras) {}

  void run() {
    // Seeding the defaults first gives each destination an entry, in order of definition, even if
    // its option never appears.
    for (const auto& a : p_.actions_)
      if (!a->dest_.empty() && !record_.contains(a->dest_)) record_.set(a->dest_, a->default_);
    for (const auto& a : p_.actions_)
      if (!a->is_optional()) positionals_.push_back(a.get());
    // Has to come before any consuming, which reads pattern_ and options_. All words are
    // classified first, so an ambiguous option is reported even when "-h" stands before it.
    classify();

    size_t start = 0;
    const size_t count = args_.size();
    while (true) {
      // Finds the next option at or after start. Options inside words already consumed by a
      // sub-command lie before start and are skipped.
      auto next = options_.lower_bound(start);
      if (next == options_.end()) break;
      size_t next_option = next->first;
      if (start != next_option) {
        // Words in front of the option are offered to the positionals first; when some are taken,
        // the search starts again behind them.
        size_t end = consume_positionals(start);
        if (end > start) {
          start = end;
          continue;
        }
      }
      // No positional wanted these words, so they become leftovers. For "x -v" without
      // sub-commands, "x" goes to extras_ and start moves from 0 to 1.
      if (!options_.count(start)) {
        extras_.insert(extras_.end(), args_.begin() + start, args_.begin() + next_option);
        start = next_option;
      }
      start = consume_optional(start);
    }
    size_t stop = consume_positionals(start);
    extras_.insert(extras_.end(), args_.begin() + std::min(stop, count), args_.end());

    // Judged by seen_, not by the record, so a default value does not satisfy a required argument.
    // A sub-command has already parsed its own words by now, so its errors are reported before
    // this one.
    std::vector<std::string> missing;
    for (const auto& a : p_.actions_)
      if (a->required_ && !seen_.count(a.get())) missing.push_back(a->display_name());
    if (!missing.empty()) {
      std::string names;
      for (size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
      throw ArgumentError{nullptr, "the following arguments are required: " + names};
    }
    extras_.insert(extras_.end(), sub_extras_.begin(), sub_extras_.end());
  }

 private:
  // Pattern letters: 'O' an option, 'A' an argument, '-' the first "--".
  void classify() {
    bool rest_positional = false;
    for (size_t i = 0; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      // After the first "--" even words with a leading dash, and a second "--", count as
      // arguments.
      if (rest_positional) {
        pattern_ += 'A';
      } else if (arg == "--") {
        pattern_ += '-';
        rest_positional = true;
      } else if (auto match = parse_optional(arg)) {
        options_.emplace(i, std::move(*match));
        pattern_ += 'O';
      } else {
        pattern_ += 'A';
      }
    }
  }

  // Returns nothing for a plain argument. The order of the tests matters: an exact match comes
  // first, so "--out" is not ambiguous beside "--output".
  std::optional<OptionMatch> parse_optional(const std::string& arg) const {
    if (arg.empty() || arg[0] != '-') return std::nullopt;
    if (const Argument* a = p_.find_option(arg)) return OptionMatch{a, arg, std::nullopt};
    // A lone "-" is an ordinary argument; this also guarantees the second character that
    // option_prefix_matches() reads.
    if (arg.size() == 1) return std::nullopt;
    // Splits at the first "=", so "--out=a=b" carries "a=b", and "-n=3" carries "3" rather than
    // "=3".
    if (size_t eq = arg.find('='); eq != std::string::npos) {
      std::string option = arg.substr(0, eq);
      if (const Argument* a = p_.find_option(option)) return OptionMatch{a, option, arg.substr(eq + 1)};
    }
    std::vector<OptionMatch> matches = option_prefix_matches(arg);
    if (matches.size() > 1) {
      std::string names;
      for (size_t i = 0; i < matches.size(); ++i) names += (i ? ", " : "") + matches[i].option_string;
      throw ArgumentError{nullptr, "ambiguous option: " + arg + " could match " + names};
    }
    if (matches.size() == 1) return matches.front();
    if (looks_negative_number(arg) && !p_.has_negative_number_options_) return std::nullopt;
    if (arg.find(' ') != std::string::npos) return std::nullopt;
    // Kept as an option without an action; consume_optional() moves it to the leftovers.
    return OptionMatch{nullptr, arg, std::nullopt};
  }

  // Long options match by prefix (the value after "=" split off); a short
  // option matches its first two characters, the rest being its value.
  std::vector<OptionMatch> option_prefix_matches(const std::string& arg) const {
    std::vector<OptionMatch> result;
    if (arg[1] == '-') {
      std::string prefix = arg;
      std::optional<std::string> explicit_arg;
      if (size_t eq = arg.find('='); eq != std::string::npos) {
        prefix = arg.substr(0, eq);
        explicit_arg = arg.substr(eq + 1);
      }
      // Counts option strings, not arguments: with "--color" and "--colour" on one argument,
      // "--col" is still ambiguous.
      for (const auto& [s, a] : p_.option_map_)
        if (s.compare(0, prefix.size(), prefix) == 0) result.push_back({a, s, explicit_arg});
    } else {
      std::string short_prefix = arg.substr(0, 2);
      std::string short_explicit = arg.substr(2);
      // "-ofile" matches "-o" with the value "file". A longer single-dash option can also be
      // shortened, so "-fo" matches "-foo" without a value and is ambiguous if "-f" exists too.
      for (const auto& [s, a] : p_.option_map_) {
        if (s == short_prefix)
          result.push_back({a, s, short_explicit});
        else if (s.compare(0, arg.size(), arg) == 0)
          result.push_back({a, s, std::nullopt});
      }
    }
    return result;
  }

  // Handles the option word at start, with its value or its cluster of flags, and returns the
  // index of the first word not used.
  size_t consume_optional(size_t start) {
    OptionMatch m = options_.at(start);
    const Argument* action = m.action;
    std::string option_string = m.option_string;
    std::optional<std::string> explicit_arg = m.explicit_arg;
    struct Pending {
      const Argument* action;
      std::vector<std::string> values;
    };
    // Actions wait until the whole word is understood, so "-hx" with an unknown "-x" reports an
    // error instead of printing help.
    std::vector<Pending> pending;
    size_t stop = start + 1;
    while (true) {
      // Possible in the first round only, since later letters of a cluster are checked when they
      // are looked up.
      if (!action) {
        extras_.push_back(args_[start]);
        return start + 1;
      }
      if (explicit_arg) {
        if (action->nargs() == 0 && option_string[1] != '-' && !explicit_arg->empty()) {
          // "-sd": a flag followed by more single-letter options.
          pending.push_back({action, {}});
          // With a flag "-v" and an option "-o" that takes a value, "-vofile" queues "-v", then
          // goes round again with "-o" and "file". For "-vo" nothing is left over, so "-o" takes
          // its value from the next word.
          option_string = std::string("-") + (*explicit_arg)[0];
          std::optional<std::string> rest;
          if (explicit_arg->size() > 1) rest = explicit_arg->substr(1);
          const Argument* next = p_.find_option(option_string);
          if (!next) throw ArgumentError{action, "ignored explicit argument " + repr_str(*explicit_arg)};
          action = next;
          explicit_arg = rest;
        } else if (action->nargs() == 1) {
          // An empty value counts as given: "--out=" stores an empty text and does not touch the
          // next word.
          pending.push_back({action, {*explicit_arg}});
          stop = start + 1;
          break;
        } else {
          throw ArgumentError{action, "ignored explicit argument " + repr_str(*explicit_arg)};
        }
      } else {
        size_t first = start + 1;
        size_t n = static_cast<size_t>(action->nargs());
        // The next word must be classified as an argument: another option, a "--" or the end of
        // the line is an error, while "-5" is accepted unless the parser has number-like options.
        if (n == 1 && (first >= pattern_.size() || pattern_[first] != 'A'))
          throw ArgumentError{action, "expected one argument"};
        pending.push_back({action, std::vector<std::string>(args_.begin() + first, args_.begin() + first + n)});
        stop = first + n;
        break;
      }
    }
    for (const auto& p : pending) take_action(*p.action, p.values);
    return stop;
  }

  // Only sub-commands are positional here: they take the first argument
  // word and everything after it.
  size_t consume_positionals(size_t start) {
    if (positionals_.empty()) return start;
    size_t i = start;
    while (i < pattern_.size() && pattern_[i] == '-') ++i;
    if (i >= pattern_.size() || pattern_[i] != 'A') return start;
    const Argument* action = positionals_.front();
    // Removed so that the sub-command argument is consumed at most once per parse.
    positionals_.erase(positionals_.begin());
    take_action(*action, std::vector<std::string>(args_.begin() + start, args_.end()));
    // Claiming everything ends the loop in run(), which leaves options behind the sub-command's
    // name to the nested parser.
    return args_.size();
  }

  void take_action(const Argument& action, const std::vector<std::string>& values) {
    // Noted for the check of required arguments at the end of run().
    seen_.insert(&action);
    switch (action.action_) {
      case ArgAction::Help:
        *streams_.out << p_.format_help();
        streams_.out->flush();
        // Leaves the parse at once, so missing required arguments are not reported after a help
        // request. parse_known() lets this pass, as it catches ArgumentError only.
        throw ParseExit{0};
      case ArgAction::StoreConst:
        record_.set(action.dest_, action.const_);
        return;
      case ArgAction::Store:
        // An option that stores has nargs() 1, and consume_optional() then queues exactly one
        // value, so front() exists.
        record_.set(action.dest_, convert(action, values.front()));
        return;
      case ArgAction::SubCommands:
        run_sub_command(action, values);
        return;
    }
  }

  ArgValue convert(const Argument& action, const std::string& text) const {
    if (action.type_ == ArgType::Text) return text;
    if (auto n = parse_int(text)) return *n;
    throw ArgumentError{&action, "invalid int value: " + repr_str(text)};
  }

  void run_sub_command(const Argument& action, const std::vector<std::string>& values) {
    const std::string& name = values.front();
    const ArgumentParser* sub = nullptr;
    // Sub-command names must be written in full; unlike long options they are not matched by
    // prefix.
    for (const auto& s : action.sub_commands_)
      if (s.name == name) sub = s.parser.get();
    if (!sub) {
      std::string choices;
      for (size_t i = 0; i < action.sub_commands_.size(); ++i)
        choices += (i ? ", " : "") + repr_str(action.sub_commands_[i].name);
      throw ArgumentError{&action, "invalid choice: " + repr_str(name) + " (choose from " + choices + ")"};
    }
    record_.set(action.dest_, name);
    // The nested parser fills a record of its own, defaults included. The merge below therefore
    // lets its values replace outer ones of the same name, even when the nested option was not
    // given.
    ArgRecord sub_record;
    std::vector<std::string> rest(values.begin() + 1, values.end());
    // Errors in these words are written and turned into ParseExit in there, so they never reach
    // this Run as ArgumentError. Unknown words come back in sub_extras_.
    sub->parse_known(rest, streams_, sub_record, sub_extras_);
    for (const auto& [dest, value] : sub_record.items()) record_.set(dest, value);
  }

  // Run holds references to its inputs and results, so it must not outlive the parse_known() call
  // that creates it.
  const ArgumentParser& p_;
  const std::vector<std::string>& args_;
  const Streams& streams_;
  ArgRecord& record_;
  std::vector<std::string>& extras_;
  std::vector<std::string> sub_extras_;
  std::string pattern_;
  // Keyed by word index and ordered, which run() needs for lower_bound().
  std::map<size_t, OptionMatch> options_;
  std::vector<const Argument*> positionals_;
  std::set<const Argument*> seen_;
};

// Leaves unrecognized words in extras without failing, so that the caller decides what they mean.
void ArgumentParser::parse_known(const std::vector<std::string>& args, const Streams& streams, ArgRecord& record,
                                 std::vector<std::string>& extras) const {
  try {
    Run(*this, args, streams, record, extras).run();
  } catch (const ArgumentError& e) {
    fail(streams, e.text());
  }
}

ArgRecord ArgumentParser::parse_args(const std::vector<std::string>& args) const {
  Streams streams{out_, err_};
  ArgRecord record;
  std::vector<std::string> extras;
  parse_known(args, streams, record, extras);
  // Leftovers are judged only at the top level, so a sub-command's unknown words are reported with
  // the usage and name of the top-level parser.
  if (!extras.empty()) {
    std::string words;
    for (size_t i = 0; i < extras.size(); ++i) words += (i ? " " : "") + extras[i];
    fail(streams, "unrecognized arguments: " + words);
  }
  return record;
}

// Only ParseExit becomes a status; other exceptions pass through to the caller.
ParseOutcome ArgumentParser::parse(const std::vector<std::string>& args) const {
  try {
    return {parse_args(args), 0};
  } catch (const ParseExit& e) {
    return {std::nullopt, e.status};
  }
}

}  // namespace common
