/*
 * Checks that strings, bytes, lists, floats and nested values are written as Python's repr() and
 * str() write them, and that broken UTF-8 is reported in the words of Python's strict decoder. The
 * tests are mostly tables of an input and its exact expected text, and the loops print that text
 * when a row fails. The last test builds on the same rules, since a nested value mixes quoted
 * strings, floats and containers in one text.
 */
#include "PyText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Utf8.h"
#include "ValueText.h"

using namespace std::string_literals;

TEST(PyText, ReprStr) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"it's", "\"it's\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"both ' and \"", "'both \\' and \"'"},
      {"C:\\zorva\\tool", "'C:\\\\zorva\\\\tool'"},
      {"tab\there\nnl\rcr", "'tab\\there\\nnl\\rcr'"},
      {"\x00\x1f\x7f"s, "'\\x00\\x1f\\x7f'"},
      // printable non-ASCII text is kept, hidden code points are escaped
      {"caf\xc3\xa9 \xe6\xbc\xa2", "'caf\xc3\xa9 \xe6\xbc\xa2'"},
      {"\xf0\x9f\x94\x94 \xe2\x9a\xa0\xef\xb8\x8f", "'\xf0\x9f\x94\x94 \xe2\x9a\xa0\xef\xb8\x8f'"},
      {"\xc2\xa0\xc2\xad\xe2\x80\x8b\xe2\x80\xa8\xef\xbb\xbf", "'\\xa0\\xad\\u200b\\u2028\\ufeff'"},
      {"\xee\x80\x80\xf4\x8f\xbf\xbd", "'\\ue000\\U0010fffd'"},
      // bytes that are not UTF-8 show as raw byte escapes
      {"a\xff" "b\xe2\x82", "'a\\xffb\\xe2\\x82'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(common::repr_str(in), want) << want;
}

TEST(PyText, ReprListAndBytes) {
  EXPECT_EQ(common::repr_list({}), "[]");
  EXPECT_EQ(common::repr_list({"curl", "-o", "it's"}), "['curl', '-o', \"it's\"]");

  // Bytes follow the same quote rule but know no characters: the two bytes of an accented letter,
  // kept by repr_str, become two escapes here.
  const std::pair<std::string, std::string> cases[] = {
      {"", "b''"},
      {"abc", "b'abc'"},
      {"it's", "b\"it's\""},
      {"\"'", "b'\"\\''"},
      {"\x00\xff\x80 \t\n\r\\"s, "b'\\x00\\xff\\x80 \\t\\n\\r\\\\'"},
      {"caf\xc3\xa9", "b'caf\\xc3\\xa9'"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(common::repr_bytes(in), want) << want;
}

TEST(PyText, ReprFloat) {
  // The digits are the fewest that read back as the same double, hence 17 of them for 0.1 + 0.2.
  // Exponents start at 1e16 and below 0.0001, so 1e15 is still written out, and whole numbers
  // without an exponent end in ".0".
  const std::pair<double, std::string> cases[] = {
      {1.1, "1.1"},
      {3.0, "3.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {-12.75, "-12.75"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e16, "1e+16"},
      {1e15, "1000000000000000.0"},
      {1.2345678901234568e+17, "1.2345678901234568e+17"},
      {1e22, "1e+22"},
      {1e-05, "1e-05"},
      {1.5e-07, "1.5e-07"},
      {0.0001, "0.0001"},
      {5e-324, "5e-324"},
      {1.7976931348623157e+308, "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  // Comparing texts also tells -0.0 from 0.0, and lets nan be checked although it equals nothing.
  for (const auto& [in, want] : cases) EXPECT_EQ(common::repr_float(in), want) << want;
}

TEST(Utf8, CheckReportsLikeStrictDecoder) {
  EXPECT_FALSE(common::utf8_check("plain caf\xc3\xa9 \xf0\x9f\x94\x94"));
  // The reported range is the part of the sequence that was still valid: f0 90 41 fails at the
  // third byte and names positions 0-1. A surrogate (ed a0) or a value above U+10FFFF (f4 90)
  // already fails at the second byte, so only the first is named.
  const std::pair<std::string, std::string> cases[] = {
      {"ab\xff", "'utf-8' codec can't decode byte 0xff in position 2: invalid start byte"},
      {"\xc0\xaf", "'utf-8' codec can't decode byte 0xc0 in position 0: invalid start byte"},
      {"\xe2\x41", "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
      {"\xf0\x90\x41",
       "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
      {"\xed\xa0\x80", "'utf-8' codec can't decode byte 0xed in position 0: invalid continuation byte"},
      {"x\xe2\x82", "'utf-8' codec can't decode bytes in position 1-2: unexpected end of data"},
      {"\xf4\x90\x80\x80", "'utf-8' codec can't decode byte 0xf4 in position 0: invalid continuation byte"},
  };
  for (const auto& [in, want] : cases) {
    auto err = common::utf8_check(in);
    ASSERT_TRUE(err) << want;
    EXPECT_EQ(err->message(in), want);
  }
}

TEST(ValueText, StrAndReprOfPlainData) {
  using nrv::Value;
  // The keys are in neither numeric nor type order, so the expected text also fixes that entries
  // appear as inserted.
  const Value nested = nrv::Map{{Value("a"), Value(nrv::List{Value(1), Value(2.0), Value()})},
                                {Value(26.1), Value(true)},
                                {Value(7), Value("it's")}};
  // The two texts differ only for a bare string. Inside a list or map str_of quotes strings as
  // well, as in ['x', {}].
  const std::tuple<Value, std::string, std::string> cases[] = {
      {Value(), "None", "None"},
      {Value(true), "True", "True"},
      {Value(false), "False", "False"},
      {Value(std::int64_t{-15}), "-15", "-15"},
      {Value(1.1), "1.1", "1.1"},
      {Value(3.0), "3.0", "3.0"},
      {Value("26.06.0"), "26.06.0", "'26.06.0'"},
      {Value(nrv::List{}), "[]", "[]"},
      {Value(nrv::List{Value("x"), Value(nrv::Map{})}), "['x', {}]", "['x', {}]"},
      {nested, "{'a': [1, 2.0, None], 26.1: True, 7: \"it's\"}",
       "{'a': [1, 2.0, None], 26.1: True, 7: \"it's\"}"},
  };
  for (const auto& [v, str, repr] : cases) {
    EXPECT_EQ(nrv::str_of(v), str);
    EXPECT_EQ(nrv::repr_of(v), repr);
  }
}
