#include <gtest/gtest.h>

#include "Subprocess.h"

TEST(WinQuote, Arguments) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "a\nb"},  // only blank and tab ask for quotes
      {"say\"hi", "say\\\"hi"},
      {"a\\\"b", "a\\\\\\\"b"},          // backslash before a quote is doubled, plus the escape
      {"C:\\dir\\file", "C:\\dir\\file"},  // other backslashes stay single
      {"C:\\dir\\", "C:\\dir\\"},          // trailing backslashes of an unquoted argument stay
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"C:\\my dir\\\\", "\"C:\\my dir\\\\\\\\\""},
      {"a \"b\" c", "\"a \\\"b\\\" c\""},
      {"\\\\server\\share", "\\\\server\\share"},
      {"'single'", "'single'"},
  };
  for (const auto& c : cases) EXPECT_EQ(common::quote_windows_arg(c.arg), c.quoted) << c.arg;
}

TEST(WinQuote, JoinsWithOneBlank) {
  EXPECT_EQ(common::join_windows_command_line({}), "");
  EXPECT_EQ(common::join_windows_command_line({"taskkill", "/F", "/T", "/PID", "42"}), "taskkill /F /T /PID 42");
  EXPECT_EQ(common::join_windows_command_line({"tasklist", "/FI", "IMAGENAME eq InstQVX.exe"}),
            "tasklist /FI \"IMAGENAME eq InstQVX.exe\"");
  EXPECT_EQ(common::join_windows_command_line({"a", "", "b"}), "a \"\" b");
}
