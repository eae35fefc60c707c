/*
 * Checks how an SDK is chosen for a version, and how shell words and folder names are formed.
 * version_tuple turns a version into numbers, compare orders two of them, and match goes through
 * the rules in order and gives the SDK of the first one that covers the version. The matching
 * tests build their rules with rule() and mostly read the answer through sdk_for().
 */
#include "SdkVersionMap.h"

#include <gtest/gtest.h>

#include "HalcyraSdk.h"

using nrv::List;
using nrv::Map;
using nrv::Value;
namespace sdkmap = nrv::sdkmap;

namespace {
// An absent argument leaves its key out, while Value(nullptr) stores the key with a null value;
// the tests use both.
Value rule(std::optional<Value> constraint, std::optional<Value> sdk) {
  Value r = Map{};
  if (constraint) r.set("constraint", *constraint);
  if (sdk) r.set("zephyr_sdk", *sdk);
  return r;
}

std::optional<std::string> sdk_for(const List& rules, const std::string& ver) {
  auto v = sdkmap::match(rules, ver);
  // No match and a value that is not text both come back as nullopt here.
  if (!v || !v->is_text()) return std::nullopt;
  return v->as_text();
}
}  // namespace

TEST(SdkVersionMap, VersionTuple) {
  EXPECT_TRUE(sdkmap::version_tuple("26.06.0"));
  EXPECT_EQ(*sdkmap::version_tuple("26.06.0"), *sdkmap::version_tuple("26.6.0"));
  EXPECT_EQ(*sdkmap::version_tuple(" +26 . 6 .0 "), *sdkmap::version_tuple("26.6.0"));
  // Unicode spaces (ideographic, no-break) are blanks too.
  EXPECT_EQ(*sdkmap::version_tuple("\u300026.\u00a06.0"), *sdkmap::version_tuple("26.6.0"));
  // Blanks are accepted around a number but not inside one, and no part may be empty or carry a
  // suffix.
  for (const char* bad : {"26.05.0_pico", "", "26..0", "a.b.c", "26.06.", "1 2.3"})
    EXPECT_FALSE(sdkmap::version_tuple(bad)) << bad;
  // Arbitrarily long digit runs compare exactly.
  auto big = *sdkmap::version_tuple("123456789012345678901234567890.1");
  auto bigger = *sdkmap::version_tuple("123456789012345678901234567891.0");
  // The first parts differ only in their 30th digit, and the second parts point the other way. A
  // comparison that lost that digit would give the opposite sign.
  EXPECT_LT(sdkmap::compare(big, bigger), 0);
  EXPECT_LT(sdkmap::compare(*sdkmap::version_tuple("-1"), *sdkmap::version_tuple("0")), 0);
  // A missing part does not count as zero: the shorter version comes first.
  EXPECT_LT(sdkmap::compare(*sdkmap::version_tuple("26.6"), *sdkmap::version_tuple("26.6.0")), 0);
}

TEST(SdkVersionMap, RuleMatching) {
  List split = {rule(Value("<26.05.0"), Value("0.16.8")), rule(Value(">=26.05.0"), Value("0.17.0"))};
  EXPECT_EQ(sdk_for(split, "26.04.2"), "0.16.8");
  EXPECT_EQ(sdk_for(split, "26.05.0"), "0.17.0");
  EXPECT_EQ(sdk_for(split, "26.06.0"), "0.17.0");
  // This version has no tuple, so neither constraint covers it.
  EXPECT_EQ(sdk_for(split, "26.05.0_pico"), std::nullopt);

  struct Case {
    const char* constraint;
    const char* version;
    bool matches;
  } cases[] = {
      {"==26.06.0", "26.06", false},  {"< 26.06.0", "26.06", true},
      {"<=26.06", "26.06.0", false},  {">= 26.06.0", "26.06.0", true},
      {" >=26.06.0", "26.06.0", false}, {"26.06.0", "26.06.0", false},
      {"=> 26.06.0", "26.06.0", false}, {"!= 26.06.0", "27.0.0", false},
      {">= abc", "26.06.0", false},   {"<=26.06.0", "26.06.0", true},
      {">26.06.0", "26.06.1", true},  {"<=26.6.0", "26.06.0", true},
  };
  for (const auto& c : cases) {
    // The second rule covers everything, so "fallback" shows that the search went on past the
    // first. "<=26.06" misses 26.06.0 because the longer version is the greater one.
    List rules = {rule(Value(c.constraint), Value("hit")), rule(std::nullopt, Value("fallback"))};
    EXPECT_EQ(sdk_for(rules, c.version), c.matches ? "hit" : "fallback")
        << c.constraint << " vs " << c.version;
  }
}

TEST(SdkVersionMap, RulesWithoutConstraintOrSdk) {
  EXPECT_EQ(sdk_for({rule(std::nullopt, Value("all"))}, "1.2.3"), "all");
  EXPECT_EQ(sdk_for({rule(Value(nullptr), Value("all"))}, "1.2.3"), "all");
  EXPECT_EQ(sdk_for({rule(Value(""), Value("all"))}, "1.2.3"), "all");
  // A covering rule without zephyr_sdk ends the search with nothing.
  List rules = {rule(Value(">=1.0.0"), std::nullopt), rule(std::nullopt, Value("later"))};
  // match is asked directly, to show that it gives no value at all and does not go on to "later".
  EXPECT_FALSE(sdkmap::match(rules, "1.2.3").has_value());
  EXPECT_EQ(sdk_for({}, "1.2.3"), std::nullopt);
}

TEST(HalcyraSdk, ShellQuoteAndFolders) {
  EXPECT_EQ(nrv::halcyra::shell_quote("dev.user"), "dev.user");
  EXPECT_EQ(nrv::halcyra::shell_quote("a@b%c+d=e:f,g/h-i_j"), "a@b%c+d=e:f,g/h-i_j");
  // A single quote cannot stand inside single quotes, so the quoting is closed, an escaped quote
  // added, and the quoting opened again.
  EXPECT_EQ(nrv::halcyra::shell_quote("o'neil;$x"), "'o'\\''neil;$x'");
  // Without the quotes an empty argument would vanish from the command line.
  EXPECT_EQ(nrv::halcyra::shell_quote(""), "''");
  EXPECT_EQ(nrv::halcyra::shell_quote("caf\xc3\xa9"), "'caf\xc3\xa9'");
  EXPECT_EQ(nrv::halcyra::dir_name("internal"), "zephyrproject");
  EXPECT_EQ(nrv::halcyra::dir_name("26.06.0"), "Halcyra-26.06.0");
  EXPECT_EQ(nrv::halcyra::dir_name(""), "Halcyra-");
}
