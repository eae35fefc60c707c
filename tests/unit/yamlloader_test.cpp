/*
 * Pins down what the YAML loader makes of its input: which type a scalar gets, how mappings treat
 * order, repeats and merge keys, how aliases share storage, and which errors come out at which
 * position. The tests feed text to load_yaml_text, directly or through scalar_of, and compare the
 * resulting Value or its text form with a literal; the last test goes through load_yaml_file and a
 * temporary folder instead. Bad input is expected to throw, so those tests record a failure right
 * after the call and check the exception in the handler.
 */
#include "YamlLoader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include <fmt/format.h>

#include "PyText.h"
#include "ValueText.h"
#include "test_support.h"

using nrv::Value;
using ::testing::HasSubstr;

namespace {

// Loads the text as the value of a one-key mapping, so that it passes through the whole loader.
// The result is a copy, since doc ends with this call.
Value scalar_of(const std::string& text) {
  const Value doc = nrv::load_yaml_text("v: " + text + "\n");
  return *doc.find("v");
}

}  // namespace

TEST(YamlLoader, TypesScalarsByYaml11Rules) {
  const double inf = std::numeric_limits<double>::infinity();
  // The C++ type of the wanted value names the YAML type: double for a float, std::int64_t for an
  // integer, a string for text left as written. Colons mean base 60: 1:20 is 1*60+20 = 80 and
  // 190:20:30 is 190*3600+20*60+30 = 685230, while 1:60 stays text because 60 is no base-60 digit.
  // A leading 0 means octal, so 017 is 8+7 = 15 and 08 stays text.
  const std::pair<std::string, Value> cases[] = {
      {"26.06", 26.06},
      {"26.06.0", "26.06.0"},
      {"\"26.06.0\"", "26.06.0"},
      {"'yes'", "yes"},
      {"1.10", 1.1},
      {"0.", 0.0},
      {"1.e-2", 0.01},
      {"1.0e+3", 1000.0},
      {"1.0e+400", inf},  // beyond the double range
      {"-1_0.0e+999", -inf},
      {"1.0e-400", 0.0},
      {"1e3", "1e3"},      // a float needs a dot
      {"1.5e3", "1.5e3"},  // and a signed exponent
      {"1_0.5", 10.5},
      {"1:30.5", 90.5},
      {".5", 0.5},
      {"-.5", "-.5"},
      {".inf", inf},
      {"-.inf", -inf},
      {"yes", true},
      {"on", true},
      {"Yes", true},
      {"ON", true},
      {"No", false},
      {"off", false},
      {"tRue", "tRue"},
      {"08", "08"},
      {"08.5", 8.5},
      {"017", std::int64_t{15}},
      {"1:20", std::int64_t{80}},
      {"-1:20", std::int64_t{-80}},
      {"190:20:30", std::int64_t{685230}},
      {"1:60", "1:60"},
      {"0x1F", std::int64_t{31}},
      {"0x_1F", std::int64_t{31}},
      {"0b101", std::int64_t{5}},
      {"0o17", "0o17"},
      {"1_000", std::int64_t{1000}},
      {"+12", std::int64_t{12}},
      {"-0", std::int64_t{0}},
      {"0_", std::int64_t{0}},
      {"9223372036854775807", std::int64_t{9223372036854775807}},
      {"~", nullptr},
      {"null", nullptr},
      {"NULL", nullptr},
      {"", nullptr},
      {"'~'", "~"},
      {"2001-12-14", "2001-12-14"},
      {"12abc", "12abc"},
      {"1 2", "1 2"},
      {"=", "="},
      // standard tags
      {"!!str 12", "12"},
      {"!!str ~", "~"},
      {"!!str", ""},
      {"!!int '0x10'", std::int64_t{16}},
      {"!!float 1", 1.0},
      {"!!bool 'on'", true},
      {"!!null x", nullptr},
      {"! 12", "12"},
      {"|\n  a\n  b\n", "a\nb\n"},
  };
  for (const auto& [text, want] : cases) {
    const Value got = scalar_of(text);
    EXPECT_EQ(got, want) << text << " gave " << nrv::repr_of(got);
  }
  // NaN equals nothing, itself included, so it cannot stand in the table above and needs its own
  // check.
  EXPECT_TRUE(std::isnan(scalar_of(".NaN").as_float()));
}

// A repeated key keeps the place of its first use and takes the last value, so zeta stays in front
// with 2. Keys that are equal across types count as repeats: 1, true and 1.0 become one entry,
// which keeps the key 1 as first written.
TEST(YamlLoader, MappingsKeepFileOrderAndLastDuplicate) {
  const Value doc = nrv::load_yaml_text(
      "zeta: 1\n"
      "alpha: [a, 'b', {k: v}]\n"
      "26.1: float key\n"
      "1: one\n"
      "zeta: 2\n"
      "true: same as 1\n"
      "1.0: also 1\n");
  EXPECT_EQ(nrv::str_of(doc),
            "{'zeta': 2, 'alpha': ['a', 'b', {'k': 'v'}], 26.1: 'float key', 1: 'also 1'}");
}

// The three added lines give one more entry, not three: k0 overwrites the first entry in place, 7
// is new, and 7.0 equals 7 and just replaces its value. Comparing each new key with all earlier
// ones would take about five billion comparisons here.
TEST(YamlLoader, LargeMappingKeepsOrderAndLastDuplicate) {
  constexpr int kKeys = 100000;
  std::string text;
  for (int i = 0; i < kKeys; ++i) text += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
  text += "k0: last\n7: int\n7.0: float\n";
  const Value doc = nrv::load_yaml_text(text);
  const nrv::Map& map = doc.as_map();
  ASSERT_EQ(map.size(), kKeys + 1u);
  EXPECT_EQ(map[0], std::make_pair(Value("k0"), Value("last")));
  EXPECT_EQ(map[kKeys - 1].first, Value("k" + std::to_string(kKeys - 1)));
  EXPECT_EQ(map[kKeys], std::make_pair(Value(7), Value("float")));
  // exact comparison of a large integer with the nearest float
  EXPECT_EQ(nrv::load_yaml_text("9007199254740993: i\n9007199254740992.0: f\n").as_map().size(), 2u);
  // Two NaN keys are not equal to each other, so neither replaces the other.
  EXPECT_EQ(nrv::load_yaml_text(".nan: a\n.nan: b\n").as_map().size(), 2u);
}

// The order in c comes from laying out the merged pairs before its own: those of *y, then *x, then
// s and p. That gives q 2, r 2, p 1, q 1, s 0, p 9, which the rule for repeated keys turns into q
// 1, r 2, p 9, s 0. So the earlier map of the list wins over the later one, and a key written in
// the mapping itself wins over both.
TEST(YamlLoader, AliasesAndMergeKeys) {
  const Value doc = nrv::load_yaml_text(
      "a: &x {p: 1, q: 1}\n"
      "b: &y {q: 2, r: 2}\n"
      "c:\n"
      "  s: 0\n"
      "  <<: [*x, *y]\n"
      "  p: 9\n"
      "d: *x\n"
      "e: {<<: *y, '<<': text key}\n");
  EXPECT_EQ(nrv::str_of(*doc.find("c")), "{'q': 1, 'r': 2, 'p': 9, 's': 0}");
  EXPECT_EQ(*doc.find("d"), *doc.find("a"));
  // Only a plain << merges; in quotes it is an ordinary text key.
  EXPECT_EQ(nrv::str_of(*doc.find("e")), "{'q': 2, 'r': 2, '<<': 'text key'}");
}

// "name: &name [*prev, *prev, ...]" for each level: `width`^`levels` copies of
// the first value once every alias is expanded.
std::string nested_aliases(const std::string& first, int levels, int width) {
  std::string text = "l0: &l0 " + first + "\n";
  // One level of width 2 adds the line "l1: &l1 [*l0, *l0]". Each level refers only to the one
  // before it, so the text stays short while the expanded data grows by the factor width per
  // level.
  for (int i = 1; i <= levels; ++i) {
    text += fmt::format("l{}: &l{} [", i, i);
    for (int k = 0; k < width; ++k) text += fmt::format("{}*l{}", k ? ", " : "", i - 1);
    text += "]\n";
  }
  return text;
}

TEST(YamlLoader, AliasesShareTheirAnchorsData) {
  const Value doc = nrv::load_yaml_text(nested_aliases("'" + std::string(1000, 'x') + "'", 3, 10));
  const nrv::List& l3 = doc.find("l3")->as_list();
  ASSERT_EQ(l3.size(), 10u);
  // one storage for the anchor and each of its aliases, at every level
  EXPECT_EQ(&l3[9].as_list(), &doc.find("l2")->as_list());
  // Addresses are compared, not contents: separate copies with equal text would pass a comparison
  // of values.
  EXPECT_EQ(&l3[9].as_list()[9].as_list()[9].as_text(), &doc.find("l0")->as_text());

  // a change through one copy is seen through no other
  Value copy = doc;
  // A write that went straight into shared storage would also show up in doc and in the sibling
  // aliases, which the checks below look at one by one.
  copy.find("l1")->as_list()[0] = Value("changed");
  copy.find("l3")->as_list()[0].as_list()[0].as_list().clear();
  EXPECT_EQ(doc.find("l1")->as_list()[0], *doc.find("l0"));
  EXPECT_EQ(doc.find("l3")->as_list()[0].as_list()[0].as_list().size(), 10u);
  EXPECT_EQ(l3[1].as_list()[0].as_list().size(), 10u);
  // Within the copy, l2 holds aliases of l1, yet the change made to l1 must not reach them.
  EXPECT_EQ(copy.find("l2")->as_list()[0].as_list()[0], *doc.find("l0"));
}

TEST(YamlLoader, AliasExpansionIsBoundedWithoutBuildingIt) {
  const std::pair<std::string, std::string> cases[] = {
      // 10^5 copies of 10 KB: a gigabyte of text
      {nested_aliases("'" + std::string(10000, 'x') + "'", 5, 10), "too much text"},
      // 10^9 small scalars
      {nested_aliases("x", 9, 10), "too many nodes"},
      // two nestings of 300 that only an alias puts one inside the other
      {"a: &a " + std::string(300, '[') + std::string(300, ']') + "\nb: " +
           std::string(300, '[') + "*a" + std::string(300, ']') + "\n",
       "nested too deeply"},
  };
  // Each case has to fail at its own limit, so the message is checked and not just the exception
  // type. ADD_FAILURE lets the loop go on to the next case, where FAIL would leave the test.
  for (const auto& [text, what] : cases) {
    try {
      nrv::load_yaml_text(text);
      ADD_FAILURE() << "accepted: " << what;
    } catch (const nrv::YamlError& e) {
      EXPECT_THAT(e.what(), HasSubstr(what));
    }
  }
}

// Input without content loads as null instead of failing, whether it is empty, a comment or a bare
// document marker.
TEST(YamlLoader, DocumentCount) {
  EXPECT_TRUE(nrv::load_yaml_text("").is_null());
  EXPECT_TRUE(nrv::load_yaml_text("# only a comment\n").is_null());
  EXPECT_TRUE(nrv::load_yaml_text("---\n").is_null());
  // A UTF-8 byte order mark is dropped and does not become part of the first key.
  EXPECT_EQ(nrv::load_yaml_text("\xef\xbb\xbfk: v\n"), Value(nrv::Map{{"k", "v"}}));
  try {
    nrv::load_yaml_text("a: 1\n---\nb: 2\n");
    FAIL() << "second document accepted";
  } catch (const nrv::YamlError& e) {
    EXPECT_THAT(e.what(), HasSubstr("single document"));
    // This is the line where the content of the second document starts, not the line of its "---"
    // marker, which is 2.
    EXPECT_EQ(e.line(), 3);
  }
  // yaml-cpp reads a stray "," as an endless run of empty documents
  for (const char* text : {",", "- a\n,\n"}) {
    try {
      nrv::load_yaml_text(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const nrv::YamlError& e) {
      EXPECT_THAT(e.what(), HasSubstr("single document")) << text;
    }
  }
}

// Lines and columns count from 1: in "k: !foo bar" the tag follows the key, the colon and a blank,
// hence column 4.
TEST(YamlLoader, ErrorsNameLineAndColumn) {
  struct Case {
    std::string text;
    std::string what;
    int line, column;
  };
  // The literal with \x01 is written in two pieces because b is a hex digit and would otherwise be
  // read as part of the escape.
  const Case cases[] = {
      {"a: [1\nb: 2\n", "end of sequence flow not found", 2, 2},
      {"a: 1\nb: !!python/object:os.system x\n",
       "could not determine a constructor for the tag 'tag:yaml.org,2002:python/object:os.system'",
       2, 4},
      {"k: !foo bar\n", "could not determine a constructor for the tag '!foo'", 1, 4},
      {"k: !!binary aGk=\n", "tag:yaml.org,2002:binary", 1, 4},
      {"k: !!int 1.5\n", "invalid integer '1.5'", 1, 4},
      {"k: !!bool maybe\n", "invalid boolean", 1, 4},
      {"k: !!map [1]\n", "could not determine a constructor", 1, 4},
      {"k: 99999999999999999999\n", "integer out of range", 1, 4},
      {"? [1, 2]\n: v\n", "found unhashable key", 1, 3},
      {"a: &r [*r]\n", "recursive alias", 1, 4},
      {"k: a\x01" "b\n", "unacceptable character #x0001", 1, 5},
      {"k: <<: x\n", "illegal map value", 1, 6},
  };
  for (const Case& c : cases) {
    try {
      nrv::load_yaml_text(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const nrv::YamlError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.what)) << c.text;
      EXPECT_THAT(e.what(), HasSubstr("line " + std::to_string(e.line()))) << c.text;
      EXPECT_EQ(e.line(), c.line) << c.text;
      EXPECT_EQ(e.column(), c.column) << c.text;
    }
  }
  // deep nesting is an error, not a crash
  try {
    nrv::load_yaml_text(std::string(20000, '[') + std::string(20000, ']'));
    ADD_FAILURE() << "deep nesting accepted";
  } catch (const nrv::YamlError& e) {
    EXPECT_THAT(e.what(), HasSubstr("nested too deeply"));
  }
}

// Code that recursed once per character could exhaust the stack on these scalars of 300000
// characters and more.
TEST(YamlLoader, VeryLongScalarsAreTypedWithoutCrashing) {
  const std::string digits(300000, '1');
  EXPECT_THROW(scalar_of(digits), nrv::YamlError);  // integer out of range
  EXPECT_NEAR(scalar_of("1." + digits).as_float(), 1.1111111111111112, 1e-15);
  // Digits that are out of range as an integer overflow to infinity when they lead a base-60
  // float.
  EXPECT_EQ(scalar_of(digits + ":30.5").as_float(), std::numeric_limits<double>::infinity());
  const std::string text = digits + "x";
  EXPECT_EQ(scalar_of(text), Value(text));
  // Underscores are dropped from a number however many there are, which leaves 12.
  EXPECT_EQ(scalar_of("1_" + std::string(300000, '_') + "2"), Value(std::int64_t{12}));
}

TEST(YamlLoader, InvalidUtf8IsAnEncodingError) {
  try {
    // The position counts bytes from 0: the six bytes before 0xe9 take 0 to 5. 0xe9 opens a
    // three-byte sequence, and the line break after it is no continuation byte.
    nrv::load_yaml_text("k: caf\xe9\n");
    FAIL() << "accepted";
  } catch (const nrv::YamlEncodingError& e) {
    EXPECT_STREQ(e.what(),
                 "'utf-8' codec can't decode byte 0xe9 in position 6: invalid continuation byte");
  }
  // The byte 0xff occurs nowhere in valid UTF-8, so text that opens with a UTF-16 byte order mark
  // is refused too.
  EXPECT_THROW(nrv::load_yaml_text("\xff\xfek\x00:\x00"), nrv::YamlEncodingError);
}

TEST(YamlLoader, FileErrors) {
  namespace fs = std::filesystem;
  const zktest::TempDir tmp("yamlloader_test");
  const fs::path dir = tmp.path();
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // the loader opens it.
  std::ofstream(dir / "ok.yml") << "toolchain_ver: [26.06.0, '26.05.0_pico']\n";
  EXPECT_EQ(nrv::str_of(nrv::load_yaml_file((dir / "ok.yml").string())),
            "{'toolchain_ver': ['26.06.0', '26.05.0_pico']}");
  const std::string missing = (dir / "missing.yml").string();
  try {
    nrv::load_yaml_file(missing);
    FAIL() << "no error";
  } catch (const nrv::FileError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_EQ(std::string(e.what()), "[Errno 2] No such file or directory: " + common::repr_str(missing));
  }
  try {
    nrv::load_yaml_file(dir.string());
    FAIL() << "no error";
  } catch (const nrv::FileError& e) {
#ifdef _WIN32
    EXPECT_EQ(e.code(), EACCES);  // Windows refuses to open a folder as a file
#else
    // On Linux a folder can be opened for reading and it is the read that fails, so checking the
    // open alone would miss this case.
    EXPECT_EQ(e.code(), EISDIR);
#endif
  }
}
