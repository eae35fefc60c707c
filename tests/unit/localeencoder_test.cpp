#include "LocaleEncoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The names the log file's character set goes by on Windows ("cp" and the
// ANSI code page; "utf-8"), converted strictly there as here.
TEST(LocaleEncoder, AnsiCodePageNames) {
  std::string error;
  nrv::LocaleEncoder ansi("cp1252");
  EXPECT_EQ(ansi.encode("caf\xc3\xa9 \xe2\x82\xac\r\n", error), std::optional<std::string>("caf\xe9 \x80\r\n"));
  EXPECT_FALSE(ansi.encode("ok \xe6\xbc\xa2", error));
  EXPECT_EQ(error, "'cp1252' codec can't encode character '\\u6f22' in position 3");

  nrv::LocaleEncoder utf8("utf-8");
  EXPECT_EQ(utf8.encode("\xe6\xbc\xa2", error), std::optional<std::string>("\xe6\xbc\xa2"));
}

}  // namespace
