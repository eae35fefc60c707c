/*
 * Runs the command line parsers of the shell and of the helper on argument lists and compares the
 * resulting record, exit status and printed text character by character. Expected results come
 * from two places: reference files, which load_cases turns into cases for check_case, and tables
 * written into the tests themselves. Both go through run, which sends the parser's output into
 * strings, so help and errors can be compared like any other value. Help and usage are wrapped to
 * the COLUMNS variable, so a test that compares their layout has to fix it before parsing.
 */
#include "ArgParse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "NrvAssist.h"
#include "ProgramOptions.h"
#include "ZorvaCLI.h"
#include "test_support.h"

using common::ArgRecord;
using common::ArgumentParser;

namespace {

// The shell's own parsers: the program options and every command's.
std::unique_ptr<ArgumentParser> make_zorvakit_parser() { return nrv::make_program_parser("zorvakit"); }
// Takes the full command name; the reference files leave out the "toolchain_" prefix, which
// ShellParsers adds.
std::unique_ptr<ArgumentParser> make_command_parser(const std::string& command) {
  return nrv::ZorvaCLI::get_arg_parser(command);
}

// Fixes the width that help and usage are wrapped to. Keep it as a named local declared before the
// parsing: a temporary would be destroyed at the end of its own statement.
class Columns {
 public:
  explicit Columns(const char* value) : env_("COLUMNS", value) {}

 private:
  zktest::ScopedEnv env_;
};

struct Outcome {
  // Empty when parsing ended in help (status 0) or in a usage error (status 2), so test it before
  // reading a record.
  std::optional<ArgRecord> args;
  int status = 0;
  std::string out, err;
};

// Gives the parser new streams on each call, so one parser can serve many rows without their texts
// mixing. The streams end with this call: code that parses afterwards without run must call
// set_output first.
Outcome run(ArgumentParser& parser, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  parser.set_output(out, err);
  common::ParseOutcome o = parser.parse(args);
  return {o.args, o.status, out.str(), err.str()};
}

// One "### [label] [args] -> exit=N result=R" case of a reference file.
struct RefCase {
  // The fields stay text as the file has them: exit is "None" when parsing yields a record, else
  // the status number, and result is then compared with the record's repr.
  std::string heading, label;
  std::vector<std::string> args;
  std::string exit, result, out, err;
};

// Reads the quoted word whose opening quote is at s[i] and leaves i just after its closing quote.
// The other kind of quote is plain text inside it: "it's" in double quotes gives it's.
std::string unquote_at(const std::string& s, size_t& i) {
  char q = s[i++];
  std::string v;
  while (i < s.size() && s[i] != q) {
    char c = s[i++];
    if (c != '\\') {
      v += c;
      continue;
    }
    // A backslash before a quote or another backslash yields that character through the default
    // case. \x takes exactly two hex digits, so \x41 gives A. Other escapes lose only their
    // backslash: \r would come out as the letter r.
    char e = s[i++];
    switch (e) {
      case 'n': v += '\n'; break;
      case 't': v += '\t'; break;
      case 'x': v += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)); i += 2; break;
      default: v += e;
    }
  }
  // Without this step the caller would take the closing quote for the start of another word.
  ++i;
  return v;
}

std::vector<RefCase> load_cases(const std::string& file) {
  std::ifstream in(zktest::kSourceDir / "tests/fixtures/argparse" / file);
  // An ASSERT cannot be used in a function that returns a value. A file that does not open gives
  // an empty list, which the callers' ASSERT_FALSE stops at.
  EXPECT_TRUE(in) << file;
  std::vector<RefCase> cases;
  std::string line, *section = nullptr;
  while (std::getline(in, line)) {
    if (line.rfind("### ", 0) == 0) {
      RefCase c;
      c.heading = line;
      size_t open = line.find('[');
      c.label = line.substr(4, open - 4);
      while (!c.label.empty() && c.label.back() == ' ') c.label.pop_back();
      size_t i = open + 1;
      // Quoted words are consumed whole, so a ] inside an argument does not end the list; commas
      // and blanks between words are skipped.
      while (line[i] != ']') {
        if (line[i] == '\'' || line[i] == '"')
          c.args.push_back(unquote_at(line, i));
        else
          ++i;
      }
      // The search starts at the closing bracket, so an argument holding the same words cannot
      // match. The markers are 9 and 8 characters long: in " -> exit=2 result=", res is ex + 10,
      // which leaves one character, "2".
      size_t ex = line.find(" -> exit=", i), res = line.find(" result=", i);
      c.exit = line.substr(ex + 9, res - ex - 9);
      c.result = line.substr(res + 8);
      cases.push_back(c);
      // The pointer leads into an element of cases, which push_back may have moved; it is set
      // again at the next marker.
      section = nullptr;
    } else if (line == "[stdout]") {
      // Lines up to the next marker or heading are the expected text, each given back the newline
      // that getline removed. Blank lines count too.
      section = &cases.back().out;
    } else if (line == "[stderr]") {
      section = &cases.back().err;
    } else if (section) {
      *section += line + "\n";
    }
  }
  return cases;
}

void check_case(ArgumentParser& parser, const RefCase& c) {
  SCOPED_TRACE(c.heading);
  Outcome o = run(parser, c.args);
  EXPECT_EQ(o.out, c.out);
  EXPECT_EQ(o.err, c.err);
  if (c.exit == "None") {
    // Guards the dereference below. A failure leaves only this function, so the caller's loop goes
    // on with the next case.
    ASSERT_TRUE(o.args.has_value());
    EXPECT_EQ(o.args->repr(), c.result);
  } else {
    EXPECT_FALSE(o.args.has_value());
    EXPECT_EQ(std::to_string(o.status), c.exit);
  }
}

TEST(ArgParseReference, ShellParsers) {
  Columns columns("80");
  auto cases = load_cases("option-parser-texts-zorvakit.txt");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    auto parser = c.label == "zorvakit" ? make_zorvakit_parser() : make_command_parser("toolchain_" + c.label);
    check_case(*parser, c);
  }
}

TEST(ArgParseReference, HelperParsers) {
  Columns columns("80");
  auto cases = load_cases("option-parser-texts-nrv_assist.txt");
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) check_case(*nrv_assist::build_parser(), c);
}

TEST(ArgParse, HelperRecordsAndExtractTexts) {
  Columns columns("80");
  auto parser = nrv_assist::build_parser();
  // The first row shows the defaults for retry and timeout. In the third, " +1_0 " must be
  // accepted as an integer even though the later --retry 3 replaces it, since a refused value
  // would leave no record.
  struct Row {
    std::vector<std::string> args;
    std::string record;
  } rows[] = {
      {{"download", "--dst=f", "--url", "u"}, "{'action': 'download', 'url': 'u', 'dst': 'f', 'retry': 2, 'timeout': 1800}"},
      // Negative numbers are values, not options; prefixes and "=" forms.
      {{"download", "--url", "u", "--dst", "-", "--retry", "-1", "--time=-5"},
       "{'action': 'download', 'url': 'u', 'dst': '-', 'retry': -1, 'timeout': -5}"},
      {{"download", "--url", "u", "--dst", "f", "--ret", " +1_0 ", "--retry", "3"},
       "{'action': 'download', 'url': 'u', 'dst': 'f', 'retry': 3, 'timeout': 1800}"},
      {{"extract", "--dst", "d d", "--src", ""}, "{'action': 'extract', 'src': '', 'dst': 'd d'}"},
  };
  for (const auto& row : rows) {
    Outcome o = run(*parser, row.args);
    ASSERT_TRUE(o.args) << row.record << o.err;
    EXPECT_EQ(o.args->repr(), row.record);
    EXPECT_EQ(o.out + o.err, "");
  }

  Outcome help = run(*parser, {"extract", "--help"});
  EXPECT_EQ(help.out,
            "usage: nrv_assist extract [-h] --src ARCHIVE --dst DIR\n"
            "\n"
            "options:\n"
            "  -h, --help     show this help message and exit\n"
            "  --src ARCHIVE  Path to the source archive file.\n"
            "  --dst DIR      Destination directory for extracted contents.\n");
  EXPECT_EQ(help.status, 0);
}

TEST(ArgParse, ErrorTexts) {
  Columns columns("80");
  auto helper = nrv_assist::build_parser();
  // The first line is 64 characters long; " [--timeout SECS]" would make it 81, so that option
  // wraps.
  const std::string download_usage =
      "usage: nrv_assist download [-h] --url URL --dst FILE [--retry N]\n"
      "                           [--timeout SECS]\n";
  const std::string extract_usage = "usage: nrv_assist extract [-h] --src ARCHIVE --dst DIR\n";
  // A command's own parser reports its errors under its own usage. Words left over are reported by
  // the top parser, hence the other usage in the last row, where the "--" is kept in the message.
  struct Row {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"download", "--url", "u"}, download_usage + "nrv_assist download: error: the following arguments are required: --dst\n"},
      {{"download", "--url", "u", "--dst"}, download_usage + "nrv_assist download: error: argument --dst: expected one argument\n"},
      {{"download", "--url", "--dst", "f"}, download_usage + "nrv_assist download: error: argument --url: expected one argument\n"},
      {{"download", "--url", "u", "--dst", "f", "--timeout", "1.5"},
       download_usage + "nrv_assist download: error: argument --timeout: invalid int value: '1.5'\n"},
      {{"download", "--url", "u", "--dst", "f", "--retry=it's"},
       download_usage + "nrv_assist download: error: argument --retry: invalid int value: \"it's\"\n"},
      // A missing required option wins over words nobody knows.
      {{"extract", "--src", "a", "zz"}, extract_usage + "nrv_assist extract: error: the following arguments are required: --dst\n"},
      {{"extract", "--src", "a", "--dst", "b", "zz", "--", "-q"},
       "usage: nrv_assist [-h] {download,extract} ...\nnrv_assist: error: unrecognized arguments: zz -- -q\n"},
  };
  for (const auto& row : rows) {
    Outcome o = run(*helper, row.args);
    EXPECT_FALSE(o.args);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, row.err);
    EXPECT_EQ(o.out, "");
  }

  auto shell = make_zorvakit_parser();
  struct ShellRow {
    std::vector<std::string> args;
    std::string message;
  } shell_rows[] = {
      {{"--de=1"}, "ambiguous option: --de=1 could match --debug, --default_cmd"},
      // Words are classified before anything runs: the ambiguity beats -h.
      {{"-h", "--de"}, "ambiguous option: --de could match --debug, --default_cmd"},
      {{"-s=1"}, "argument -s/--show_log: ignored explicit argument '1'"},
      {{"-sx"}, "argument -s/--show_log: ignored explicit argument 'x'"},
      {{"--show_log="}, "argument -s/--show_log: ignored explicit argument ''"},
      {{"-x", "--", "a"}, "unrecognized arguments: -x -- a"},
  };
  for (const auto& row : shell_rows) {
    Outcome o = run(*shell, row.args);
    EXPECT_EQ(o.status, 2);
    // This usage does not show --debug and --workspace, yet the parser accepts them: ShellRecords
    // sets both, and --de is ambiguous because of --debug.
    EXPECT_EQ(o.err, "usage: zorvakit [-h] [-s] [--default_cmd] [--get_env GET_ENV]\nzorvakit: error: " + row.message + "\n");
  }
}

TEST(ArgParse, ShellRecords) {
  auto shell = make_zorvakit_parser();
  // An option not given is None, while one given an empty value is ''. The second row also covers
  // joined flags (-ds), a shortened name (--work) and -1 as a value.
  struct Row {
    std::vector<std::string> args;
    std::string record;
  } rows[] = {
      {{}, "{'show_log': False, 'debug': False, 'default_cmd': None, 'get_env': None, 'workspace': None}"},
      {{"-ds", "--work", "/x", "--default_cmd=a;b", "--get_env", "-1"},
       "{'show_log': True, 'debug': True, 'default_cmd': 'a;b', 'get_env': '-1', 'workspace': '/x'}"},
      // A value holding a blank is never an option.
      {{"--get_env", "-v 1", "--default_cmd", ""},
       "{'show_log': False, 'debug': False, 'default_cmd': '', 'get_env': '-v 1', 'workspace': None}"},
  };
  for (const auto& row : rows) {
    Outcome o = run(*shell, row.args);
    ASSERT_TRUE(o.args) << o.err;
    EXPECT_EQ(o.args->repr(), row.record);
  }

  auto launch = make_command_parser("toolchain_launch");
  // -nv joins a flag with an option that takes the next word. The last three words all set
  // cmd_file and the last one wins; it is split at its first "=" only, leaving z=w.
  Outcome o = run(*launch, {"-nv", "1", "-f=x", "-fy", "--cmd=z=w"});
  ASSERT_TRUE(o.args) << o.err;
  EXPECT_EQ(o.args->repr(), "{'version': '1', 'cmd_file': 'z=w', 'no_popup': True}");
  EXPECT_EQ(o.args->text("version"), "1");
  EXPECT_TRUE(o.args->flag("no_popup"));
  // The value is stored as text, and integer() does not convert it even though it reads as a
  // number.
  EXPECT_THROW(o.args->integer("version"), std::bad_variant_access);
  EXPECT_THROW(o.args->get("nothing"), std::out_of_range);

  // parse_args() throws instead of returning the status.
  std::ostringstream out, err;
  // The streams of the run call above no longer exist.
  launch->set_output(out, err);
  try {
    launch->parse_args({"-h"});
    ADD_FAILURE() << "no ParseExit";
  } catch (const common::ParseExit& e) {
    EXPECT_EQ(e.status, 0);
  }
  // Only the start of the usage is looked for, because this test does not fix COLUMNS.
  EXPECT_NE(out.str().find("usage: toolchain_launch"), std::string::npos);
}

TEST(ArgParse, HelpWrapsLongTexts) {
  Columns columns("80");
  Outcome o = run(*make_command_parser("halcyra_install"), {"--help"});
  // Help texts start at column 24. "  -u USER, --user USER  " fills exactly 24 characters and
  // keeps its help beside it; the -v entry is longer, so its help starts on the next line.
  EXPECT_EQ(o.out,
            "usage: halcyra_install [-h] -v VERSION [-u USER]\n"
            "\n"
            "Install a specific Halcyra SDK version (use 'internal' for the internal SDK).\n"
            "\n"
            "options:\n"
            "  -h, --help            show this help message and exit\n"
            "  -v VERSION, --version VERSION\n"
            "                        SDK version to install (e.g. 26.06.0) or 'internal'\n"
            "                        for the internal SDK\n"
            "  -u USER, --user USER  SSH username for the internal SDK (e.g. dev.user).\n"
            "                        Sets GIT_SSH_COMMAND=-l <user> for the west init\n"
            "                        clone.\n");

  o = run(*make_command_parser("show_version"), {"-h"});
  EXPECT_EQ(o.out,
            "usage: show_version [-h]\n\nShow version of the tool.\n\noptions:\n"
            "  -h, --help  show this help message and exit\n");
  o = run(*make_command_parser("frob"), {"x"});
  EXPECT_EQ(o.err, "usage: frob [-h]\nfrob: error: unrecognized arguments: x\n");
}

TEST(ArgParse, NarrowTerminal) {
  Columns columns("30");
  Outcome o = run(*nrv_assist::build_parser(), {"-h"});
  // At this width the help column moves in to 8, and descriptions go below their names, even below
  // the short "-h, --help".
  EXPECT_EQ(o.out,
            "usage: nrv_assist [-h]\n"
            "                  {download,extract}\n"
            "                  ...\n"
            "\n"
            "Norvale helper utility for\n"
            "file download and\n"
            "extraction.\n"
            "\n"
            "positional arguments:\n"
            "  {download,extract}\n"
            "    download\n"
            "        Download a URL to a\n"
            "        local file using\n"
            "        curl.\n"
            "    extract\n"
            "        Extract a zip /\n"
            "        tar.gz / tar.bz2 /\n"
            "        tar.xz / 7z archive.\n"
            "\n"
            "options:\n"
            "  -h, --help\n"
            "        show this help\n"
            "        message and exit\n");
}

TEST(ArgParse, RefusesBadDefinitions) {
  ArgumentParser p("p");
  // Refused because the parser already defines --help itself. The next two are a name without a
  // dash and no name at all.
  EXPECT_THROW(p.add_argument({"--help"}), std::invalid_argument);
  EXPECT_THROW(p.add_argument({"x"}), std::invalid_argument);
  EXPECT_THROW(p.add_argument({}), std::invalid_argument);
  // The long name is preferred to the short one before it, with its inner dash turned into an
  // underscore. These calls also show that the parser still accepts definitions after refusing
  // some.
  EXPECT_EQ(p.add_argument({"-q", "--dry-run"}).dest_name(), "dry_run");
  EXPECT_EQ(p.add_argument({"-k"}).dest_name(), "k");
}

}  // namespace
