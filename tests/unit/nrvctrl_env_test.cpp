// Per-version overrides, the toolchain environment and its JSON line.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "ctrl_fixture.h"

using namespace zktest;
using nrv::Map;
using nrv::NrvCtrl;
using nrv::Value;

namespace {

// An override mapping {key: {PATH: marker}}.
Value ov(std::initializer_list<std::pair<Value, Value>> entries) {
  // Entries are appended as written, with no check for duplicates. The order counts, since the
  // first constraint that holds wins.
  Map m;
  for (const auto& [k, v] : entries) m.emplace_back(k, v);
  return m;
}
Value path_to(const char* marker) {
  Value m = Map{};
  m.set("PATH", marker);
  return m;
}

// Sets (or, with nullptr, removes) a process environment variable for the
// life of the object.
struct ScopedEnv : zktest::ScopedEnv {
  // A null value has to become nullopt first: building a std::string from a null pointer is
  // undefined.
  ScopedEnv(const char* name, const char* value)
      : zktest::ScopedEnv(name, value ? std::optional<std::string>(value) : std::nullopt) {}
};

// The match is case-sensitive and the first hit wins. The pointer leads into env, so it must not
// outlive it.
const std::string* get(const common::Environment& env, const std::string& name) {
  for (const auto& [k, v] : env)
    if (k == name) return &v;
  return nullptr;
}

class Env : public CtrlTest {
 protected:
  std::unique_ptr<NrvCtrl> with_overrides(Value overrides, const std::string& os = "Linux") {
    return make(os, [&](Value& env) { env.set("TOOLCHAIN_OVERRIDES", overrides); });
  }
  // The PATH marker chosen for a version ("" when none applies).
  std::string chosen(const NrvCtrl& ctrl, const std::string& ver) {
    const Value* p = ctrl._match_override(ver).find("PATH");
    return p ? p->as_text() : "";
  }
};

TEST(OverrideSpec, Parsing) {
  // One literal in the table is split after \xA0, because a hex escape takes in every hex digit
  // that follows and would swallow the 26.
  struct Case {
    const char* key;
    const char *op, *bound;  // op nullptr: not a constraint
  } cases[] = {
      {"<26.05.0", "<", "26.05.0"},  {" <= 26.05.0 ", "<=", "26.05.0"},
      {">=26.05", ">=", "26.05"},    {"==1", "==", "1"},
      {"<=26", "<=", "26"},          {">\t26.1\n", ">", "26.1"},
      {"<=\xC2\xA0" "26.1", "<=", "26.1"},  // a no-break space is white space
      {"=26.05.0", nullptr, nullptr}, {"!=26.05.0", nullptr, nullptr},
      {"<", nullptr, nullptr},        {"< 26 27", nullptr, nullptr},
      {"26.05.0", nullptr, nullptr},  {"=<26", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto spec = NrvCtrl::parse_override_spec(c.key);
    ASSERT_EQ(spec.has_value(), c.op != nullptr) << c.key;
    if (spec) {
      // The longer operator has to win: <=26 is <= with bound 26, not < with bound =26.
      EXPECT_EQ(spec->op, c.op) << c.key;
      EXPECT_EQ(spec->bound, c.bound) << c.key;
    }
  }
}

// The version is first looked for as a key by its exact text, then the constraints are tried in
// order. Text and version keys differ: 26.1.0 does not match 26.01.0 although both give (26, 1,
// 0), and =26.05.0 is no constraint yet still matches itself. Constraints compare keys, so
// 26.05.0_pico is (26, 5, 0) and goes to >=26.05.0.
TEST_F(Env, MatchOverride) {
  struct Case {
    Value overrides;
    const char* ver;
    const char* chosen;
  } cases[] = {
      // An exact key wins wherever it stands.
      {ov({{"<26.05.0", path_to("lt")}, {"26.01.0", path_to("exact")}}), "26.01.0", "exact"},
      // The first constraint that holds wins.
      {ov({{"<26.05.0", path_to("first")}, {"<26.03.0", path_to("second")}}), "26.01.0", "first"},
      // An applicable key with an empty mapping ends the search.
      {ov({{"<26.05.0", Map{}}, {"<26.03.0", path_to("second")}}), "26.01.0", ""},
      {ov({{" <= 26.05.0 ", path_to("le")}}), "26.05.0", "le"},
      {ov({{"=26.05.0", path_to("x")}, {"!=26.05.0", path_to("y")}}), "26.06.0", ""},
      {ov({{"=26.05.0", path_to("self")}}), "=26.05.0", "self"},
      {ov({{"<26.05.0", path_to("lt")}, {">=26.05.0", path_to("ge")}}), "26.05.0_pico", "ge"},
      {ov({{"<26.05.0", path_to("lt")}, {"26.05.0_pico", path_to("exact")}}), "26.05.0_pico", "exact"},
      // No zero filling: 26.05.0 is above 26.05.
      {ov({{"==26.05", path_to("eq")}, {">26.05", path_to("gt")}}), "26.05.0", "gt"},
      {ov({{"26.1.0", path_to("other")}}), "26.01.0", ""},
      // A key the YAML reader typed as a number is compared by its text form.
      {ov({{Value(26.1), path_to("float")}}), "26.1", "float"},
      {ov({{Value(std::int64_t{26}), path_to("int")}}), "26", "int"},
  };
  for (const auto& c : cases) {
    auto ctrl = with_overrides(c.overrides);
    EXPECT_EQ(chosen(*ctrl, c.ver), c.chosen) << c.ver;
  }
}

TEST_F(Env, Resolve) {
  Value m = Map{};
  m.set("PATH", "/o/{toolchain_ver}/{toolchain_ver}");
  // Empty is a value of its own: it replaces the default instead of falling back to it.
  m.set("PYTHONHOME", "");
  auto ctrl = with_overrides(ov({{"<27", m}}));
  EXPECT_EQ(ctrl->_resolve("PATH", "/d", "26.1"), "/o/26.1/26.1");
  EXPECT_EQ(ctrl->_resolve("PYTHONHOME", "/d/{toolchain_ver}", "26.1"), "");
  EXPECT_EQ(ctrl->_resolve("GIT_EXEC_PATH", "/d/{toolchain_ver}", "26.1"), "/d/26.1");
  // Just {toolchain_ver} is replaced, as plain text; other braces stay and are no error, unlike in
  // an archive name.
  EXPECT_EQ(ctrl->_resolve("GIT_EXEC_PATH", "/d/{root}/{other}", "26.1"), "/d/{root}/{other}");
  EXPECT_EQ(ctrl->_resolve("PATH", "/d", "28.0"), "/d");
}

TEST_F(Env, BuildEnvLinux) {
  // build_env starts from the process environment, so these have to be in place before the call:
  // one to extend, one absent, one to drop and one to overwrite.
  ScopedEnv path("PATH", "/usr/bin:/bin");
  ScopedEnv ps1("PS1", nullptr);
  ScopedEnv safe("PYTHONSAFEPATH", "1");
  ScopedEnv zeph("ZEPHYR_TOOLCHAIN_VARIANT", "gnu");
  auto ctrl = make("Linux");
  common::Environment env = ctrl->build_env("26.06.0");
  // The marker keeps a missing name apart from one with an empty value, such as ZORVA_OLD_PS1
  // below.
  auto at = [&](const char* n) { return get(env, n) ? *get(env, n) : std::string("<absent>"); };
  EXPECT_EQ(at("ZORVA_VER"), "26.06.0");
  EXPECT_EQ(at("ZORVA_OLD_PATH"), "/usr/bin:/bin");
  EXPECT_EQ(at("PATH"), "/tc/26.06.0/bin:/usr/bin:/bin");
  EXPECT_EQ(at("GIT_EXEC_PATH"), "/tc/26.06.0/git");
  EXPECT_EQ(at("GIT_TEMPLATE_DIR"), "/tc/26.06.0/tmpl");
  EXPECT_EQ(at("GIT_CONFIG_NOSYSTEM"), "1");
  EXPECT_EQ(at("GIT_ATTR_NOSYSTEM"), "1");
  EXPECT_EQ(at("PYTHONHOME"), "/tc/26.06.0/py");
  EXPECT_EQ(at("PYTHONPATH"), "/tc/26.06.0/py/lib");
  EXPECT_EQ(at("PYTHONSAFEPATH"), "<absent>");
  EXPECT_EQ(at("ZORVA_OLD_PS1"), "");
  EXPECT_EQ(at("PS1"), "(26.06.0) $PS1");
  EXPECT_EQ(at("PROMPT"), "<absent>");
  EXPECT_EQ(at("ZEPHYR_SDK_INSTALL_DIR"), "/tc/26.06.0/sdk");
  EXPECT_EQ(at("ZEPHYR_TOOLCHAIN_VARIANT"), "zephyr");

  // Existing names keep their place; new ones follow in order of writing.
  std::vector<std::string> names;
  for (const auto& [k, v] : env) names.push_back(k);
  // A missing name gets the position past the end and would pass as the right side of EXPECT_LT.
  // The value checks above rule that out.
  auto pos = [&](const char* n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(pos("PATH"), pos("ZORVA_VER"));
  EXPECT_LT(pos("ZEPHYR_TOOLCHAIN_VARIANT"), pos("ZORVA_VER"));
  EXPECT_LT(pos("ZORVA_VER"), pos("ZORVA_OLD_PATH"));
  EXPECT_LT(pos("GIT_CONFIG_NOSYSTEM"), pos("PYTHONHOME"));
  EXPECT_LT(pos("ZORVA_OLD_PS1"), pos("GIT_ATTR_NOSYSTEM"));
  EXPECT_LT(pos("GIT_ATTR_NOSYSTEM"), pos("PS1"));
  EXPECT_LT(pos("PS1"), pos("ZEPHYR_SDK_INSTALL_DIR"));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  // Our own environment is untouched.
  EXPECT_EQ(zktest::get_env("PYTHONSAFEPATH"), "1");
  EXPECT_EQ(zktest::get_env("ZORVA_VER"), std::nullopt);
}

TEST_F(Env, PromptAndPathDefaults) {
  struct Case {
    const char* os;
    const char* prompt_var;
    const char* before;  // nullptr: absent
    const char* prompt;
    const char* old;
  } cases[] = {
      {"Linux", "PS1", "\\u$ ", "(1.2.3) \\u$ ", "\\u$ "},
      {"Linux", "PS1", "", "(1.2.3) ", ""},
      {"Windows", "PROMPT", nullptr, "(1.2.3) $P$G", ""},
      {"Windows", "PROMPT", "", "(1.2.3) ", ""},
      {"Windows", "PROMPT", "$N$G", "(1.2.3) $N$G", "$N$G"},
  };
  // Absent and empty differ for the new prompt but not for the saved one: without PROMPT, Windows
  // gets (1.2.3) $P$G, with an empty PROMPT just the version part, and ZORVA_OLD_PS1 is empty both
  // times. The old prompt is saved under that name on Windows too.
  for (const auto& c : cases) {
    ScopedEnv var(c.prompt_var, c.before);
    ScopedEnv path("PATH", nullptr);
    auto env = make(c.os)->build_env("1.2.3");
    ASSERT_TRUE(get(env, c.prompt_var)) << c.os;
    EXPECT_EQ(*get(env, c.prompt_var), c.prompt) << c.os;
    EXPECT_EQ(*get(env, "ZORVA_OLD_PS1"), c.old) << c.os;
    EXPECT_EQ(*get(env, "ZORVA_OLD_PATH"), "");
    EXPECT_EQ(get(env, "GIT_ATTR_NOSYSTEM") != nullptr, std::string(c.os) == "Linux");
  }
}

// No empty entry (the working folder) in the toolchain's search path.
TEST_F(Env, SearchPathHasNoEmptyEntry) {
  struct Case {
    const char* os;
    const char* prefix;     // override of the PATH template; nullptr: the default
    const char* inherited;  // nullptr: no PATH
    const char* path;
  } cases[] = {
      {"Linux", nullptr, nullptr, "/tc/1.2.3/bin"},
      {"Linux", nullptr, "", "/tc/1.2.3/bin"},
      {"Linux", nullptr, "/bin", "/tc/1.2.3/bin:/bin"},
      {"Linux", "", "/bin", "/bin"},
      {"Linux", "", nullptr, ""},
      {"Windows", nullptr, nullptr, "/tc/1.2.3/bin"},
      {"Windows", nullptr, "C:\\bin", "/tc/1.2.3/bin;C:\\bin"},
      {"Windows", "", "C:\\bin", "C:\\bin"},
  };
  // The separator goes in when both sides have text. On Linux an empty prefix with /bin gives
  // /bin, not :/bin, and no PATH gives /tc/1.2.3/bin without a trailing colon.
  for (const auto& c : cases) {
    ScopedEnv path("PATH", c.inherited);
    Value m = Map{};
    // Without this the override still applies but has no PATH, so the default template is used; an
    // empty prefix is a real override.
    if (c.prefix) m.set("PATH", c.prefix);
    auto env = with_overrides(ov({{"1.2.3", m}}), c.os)->build_env("1.2.3");
    EXPECT_EQ(*get(env, "PATH"), c.path) << c.os << " " << (c.inherited ? c.inherited : "(none)");
    EXPECT_EQ(*get(env, "ZORVA_OLD_PATH"), c.inherited ? c.inherited : "");
  }
}

TEST_F(Env, WindowsNamesAreUpperCaseAndUnique) {
  // PATH is removed before Path is set. On a Windows host both name one variable, and the other
  // order would delete the value again.
  ScopedEnv path("PATH", nullptr);
  ScopedEnv lower("Path", "C:\\bin");
  ScopedEnv mixed("zk_Test_Var", "first");
  ScopedEnv upper("ZK_TEST_VAR", "second");
  auto env = make("Windows")->build_env("1.2.3");
  int paths = 0, vars = 0;
  for (const auto& [k, v] : env) {
    // Both spellings are counted to catch a double entry; the lookups below then prove that the
    // upper-case one remains.
    paths += k == "PATH" || k == "Path";
    vars += k == "ZK_TEST_VAR" || k == "zk_Test_Var";
  }
  EXPECT_EQ(paths, 1);
  EXPECT_EQ(vars, 1);
  EXPECT_EQ(*get(env, "ZORVA_OLD_PATH"), "C:\\bin");
  EXPECT_EQ(*get(env, "PATH"), "/tc/1.2.3/bin;C:\\bin");
  ASSERT_TRUE(get(env, "ZK_TEST_VAR"));
#ifndef _WIN32  // a Windows environment cannot hold two names that differ in case
  // Linux keeps names as they are.
  auto linux_env = make("Linux")->build_env("1.2.3");
  EXPECT_TRUE(get(linux_env, "Path"));
  EXPECT_TRUE(get(linux_env, "zk_Test_Var"));
#endif
}

TEST(EnvJson, Layout) {
  struct Case {
    common::Environment env;
    const char* json;
  } cases[] = {
      {{}, "{}"},
      {{{"A", "1"}, {"B", ""}}, R"({"A": "1", "B": ""})"},
      {{{"P", "C:\\zorva \"x\"/y"}}, R"({"P": "C:\\zorva \"x\"/y"})"},
      {{{"C", "\b\f\n\r\t\x01\x1f\x7f"}}, R"({"C": "\b\f\n\r\t\u0001\u001f\u007f"})"},
      {{{"U", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"}}, R"({"U": "\u00e9\u2014\ud83d\ude00"})"},
      {{{"\xC3\x89", "x"}}, R"({"\u00c9": "x"})"},
      // Bytes that are not UTF-8 come out as the replacement character.
      {{{"BAD", "a\xFFz\xC3"}}, R"({"BAD": "a\ufffdz\ufffd"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(NrvCtrl::env_to_json(c.env), c.json);
}

TEST_F(Env, GetBuildEnvWritesOneLineThatParsesBack) {
  ScopedEnv odd("ZK_ODD", "C:\\a \"q\" \xC3\xA9\xF0\x9F\x98\x80");
  auto ctrl = make("Linux");
  ::testing::internal::CaptureStdout();
  ctrl->get_build_env("26.06.0");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  // The first line break is the last character, so the JSON is on one line.
  EXPECT_EQ(out.find('\n'), out.size() - 1);
  // unsigned char is needed: as signed char, a byte from 0x80 up would be negative and pass.
  for (unsigned char ch : out) EXPECT_LT(ch, 0x80);
  // ordered_json keeps the order of the text. Plain json sorts its keys, and the comparison by
  // index below would fail.
  auto parsed = nlohmann::ordered_json::parse(out);
  common::Environment env = ctrl->build_env("26.06.0");
  // This comes first because env[i] is not bounds-checked. It also catches a name written twice,
  // which parsing would merge into one.
  ASSERT_EQ(parsed.size(), env.size());
  size_t i = 0;
  for (const auto& [k, v] : parsed.items()) {
    EXPECT_EQ(k, env[i].first);
    EXPECT_EQ(v.get<std::string>(), env[i].second);
    ++i;
  }
}

}  // namespace
