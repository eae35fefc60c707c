#include "Charset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "CodePages.h"

namespace {

TEST(CodePages, NamesAsDeclared) {
  const struct {
    const char* name;
    std::optional<unsigned> code_page;
  } cases[] = {
      {"windows-1252", 1252}, {"Windows-1250", 1250}, {"cp1252", 1252},     {"CP437", 437},
      {"ibm850", 850},        {"ISO-8859-1", 28591},  {"iso8859_15", 28605}, {"latin1", 28591},
      {"ISO-8859-13", 28603}, {"UTF-8", 65001},       {"utf8", 65001},      {"Shift_JIS", 932},
      {"EUC-JP", 20932},      {"GBK", 936},           {"Big5", 950},        {"KOI8-R", 20866},
      {"US-ASCII", 20127},    {"ANSI_X3.4-1968", 20127}, {"UTF-16LE", 1200}, {"utf-32be", 12001},
      // Not code pages Windows has, or not names at all.
      {"ISO-8859-12", std::nullopt}, {"ISO-8859-", std::nullopt}, {"cp", std::nullopt},
      {"cp0", std::nullopt},  {"cp123456", std::nullopt}, {"cp12a", std::nullopt},
      {"klingon", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(common::code_page_of(c.name), c.code_page) << c.name;
  EXPECT_EQ(common::code_page_name(1252), "cp1252");
  EXPECT_EQ(common::code_page_name(65001), "utf-8");
}

// Every byte of a single-byte code page decodes exactly when the table of
// gaps says it is defined, and its character encodes back to it: so the
// table matches iconv here, and the Windows conversion refuses what iconv
// refuses.
TEST(Charset, SingleByteGapsAreRefusedBothWays) {
  for (const char* name : {"windows-1252", "windows-1250", "windows-1253", "windows-1255", "cp874", "US-ASCII",
                           "ISO-8859-1", "ISO-8859-7", "ISO-8859-8", "cp857", "KOI8-R"}) {
    const auto cp = common::code_page_of(name);
    ASSERT_TRUE(cp) << name;
    for (int b = 0; b < 256; ++b) {
      const std::string byte(1, static_cast<char>(b));
      std::size_t bad = 99;
      const auto utf8 = common::convert_charset(byte, name, "UTF-8", bad);
      const bool undefined = common::code_page_byte_undefined(*cp, static_cast<unsigned char>(b));
#ifdef _WIN32
      // Windows' tables of these two parts predate their later additions
      // (the euro sign in Greek, the direction marks in Hebrew): fewer bytes
      // decode there, never more.
      if (!undefined && !utf8 && (*cp == 28597 || *cp == 28598)) continue;
#endif
      EXPECT_EQ(!utf8, undefined) << name << " byte " << b;
      if (utf8) {
        EXPECT_EQ(common::convert_charset(*utf8, "UTF-8", name, bad), byte) << name << " byte " << b;
      } else {
        EXPECT_EQ(bad, 0u) << name << " byte " << b;
        // The control character Windows gives such a byte has no form there.
        if (b >= 0x80 && b < 0xa0) {
          const std::string control{'\xc2', static_cast<char>(b)};
          EXPECT_FALSE(common::convert_charset("a" + control, "UTF-8", name, bad)) << name << " byte " << b;
          EXPECT_EQ(bad, 1u);
        }
      }
    }
  }
}

// The same conversions hold whichever system library does them.
TEST(Charset, StrictBothWays) {
  std::size_t bad = 0;
  EXPECT_EQ(common::convert_charset("caf\xe9 \x80", "windows-1252", "UTF-8", bad),
            std::optional<std::string>("caf\xc3\xa9 \xe2\x82\xac"));
  EXPECT_EQ(common::convert_charset("caf\xc3\xa9", "UTF-8", "ISO-8859-1", bad), std::optional<std::string>("caf\xe9"));

  // A character the target lacks: none, at the byte offset of that character.
  EXPECT_FALSE(common::convert_charset("ab\xc3\xa9\xe6\xbc\xa2", "UTF-8", "ISO-8859-1", bad));
  EXPECT_EQ(bad, 4u);
  // No look-alike stands in for it either (a best-fit mapping would give 'A').
  EXPECT_FALSE(common::convert_charset("x\xc4\x80", "UTF-8", "windows-1252", bad));
  EXPECT_EQ(bad, 1u);
  // Bytes that do not decode.
  EXPECT_FALSE(common::convert_charset("ok\xff", "UTF-8", "UTF-16LE", bad));
  EXPECT_EQ(bad, 2u);

  // UTF-16 and UTF-32 in both byte orders, a lone surrogate refused.
  EXPECT_EQ(common::convert_charset(std::string("a\0\x3d\xd8\x00\xde", 6), "UTF-16LE", "UTF-8", bad),
            std::optional<std::string>("a\xf0\x9f\x98\x80"));
  EXPECT_EQ(common::convert_charset(std::string("\0\0\0a\0\x01\xf6\0", 8), "UTF-32BE", "UTF-8", bad),
            std::optional<std::string>("a\xf0\x9f\x98\x80"));
  EXPECT_FALSE(common::convert_charset(std::string("a\0\x00\xdc", 4), "UTF-16LE", "UTF-8", bad));
  EXPECT_EQ(bad, 2u);
  EXPECT_EQ(common::convert_charset("\xe2\x82\xac", "UTF-8", "UTF-16BE", bad), std::optional<std::string>("\x20\xac"));

  EXPECT_FALSE(common::convert_charset("x", "klingon", "UTF-8", bad));
  EXPECT_EQ(bad, std::string::npos);
  EXPECT_FALSE(common::charset_conversion_known("UTF-8", "klingon"));
  EXPECT_TRUE(common::charset_conversion_known("UTF-8", "windows-1252"));
}

}  // namespace
