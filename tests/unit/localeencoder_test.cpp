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

TEST(LocaleEncoder, StrictConversion) {
  std::string error;
  nrv::LocaleEncoder latin("ISO-8859-1");
  EXPECT_EQ(latin.encode("caf\xc3\xa9", error), std::optional<std::string>("caf\xe9"));
  EXPECT_FALSE(latin.encode("ab \xe6\xbc\xa2", error));
  EXPECT_EQ(error, "'ISO-8859-1' codec can't encode character '\\u6f22' in position 3");
  EXPECT_FALSE(latin.encode("x\xff", error));

#ifdef _WIN32
  for (const char* cs : {"UTF-8"}) {
#else
  for (const char* cs : {"UTF-8", "ANSI_X3.4-1968"}) {  // the C locale writes UTF-8 too
#endif
    nrv::LocaleEncoder enc(cs);
    EXPECT_EQ(enc.encode("\xe6\xbc\xa2", error), std::optional<std::string>("\xe6\xbc\xa2"));
    EXPECT_FALSE(enc.encode("\xe6\xbc", error));
  }
}

}  // namespace
