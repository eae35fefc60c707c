/*
 * Writes strings, lists, byte strings and doubles as the literals a scripting language would
 * print. The string and byte forms share the choice of quote and the ASCII escapes, but only
 * repr_str() decodes UTF-8 and keeps printable characters beyond ASCII. repr_list() is built from
 * repr_str(), while repr_float() takes the shortest digits from std::to_chars and places the point
 * itself. No state is kept between calls.
 */
#include "PyText.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <iterator>
#include <string_view>
#include <system_error>

#include "Utf8.h"

namespace common {

namespace {

// Code points a str repr writes as escapes: controls, separators other than
// the blank, format characters, surrogates, private use, non-characters.
bool is_printable(char32_t cp) {
  struct Range {
    char32_t lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x0000, 0x001F},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},
      {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},
      {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},
      {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
      {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},
      {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x13438}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  // The mask drops the plane and the lowest bit, so one test serves all planes: 0x1FFFF & 0xFFFE
  // is 0xFFFE.
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+xxFFFE and U+xxFFFF
  for (const auto& r : kHidden) {
    // Stopping here needs kHidden sorted and free of overlaps. U+00E9 lies past the first three
    // ranges and below 0x0600, so it is printable.
    if (cp < r.lo) return true;
    if (cp <= r.hi) return false;
  }
  return true;
}

// Double quotes are chosen only when they save an escape: it's becomes "it's". With both kinds in
// the text, single quotes enclose it and ascii_escape() escapes the inner ones.
char pick_quote(std::string_view s) {
  return (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) ? '"'
                                                                                          : '\'';
}

// The escape of an ASCII character shared by str and bytes reprs, or false
// when the character is written as is.
bool ascii_escape(std::string& out, unsigned char c, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return true;
    case '\t': out += "\\t"; return true;
    case '\n': out += "\\n"; return true;
    case '\r': out += "\\r"; return true;
    default: break;
  }
  if (c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
    return true;
  }
  // Bytes from 0x80 up arrive only from repr_bytes(); repr_str() handles them itself.
  if (c < 0x20 || c >= 0x7F) {
    fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
    return true;
  }
  return false;
}

}  // namespace

std::string repr_str(const std::string& s) {
  const char quote = pick_quote(s);
  std::string out(1, quote);
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!ascii_escape(out, c, quote)) out += static_cast<char>(c);
      ++i;
      continue;
    }
    const std::size_t start = i;
    char32_t cp;
    // The branches for a decoded character rely on i now standing past its sequence: they copy
    // from start to i and do not advance i themselves.
    if (!utf8_next(s, i, cp)) {
      // Not UTF-8: show the raw byte.
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", c);
      ++i;
    } else if (is_printable(cp)) {
      out.append(s, start, i - start);
    } else if (cp < 0x100) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(cp));
    } else if (cp < 0x10000) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(cp));
    } else {
      fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(cp));
    }
  }
  out += quote;
  return out;
}

std::string repr_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += repr_str(items[i]);
  }
  out += ']';
  return out;
}

std::string repr_bytes(const std::string& bytes) {
  const char quote = pick_quote(bytes);
  std::string out = "b";
  out += quote;
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (!ascii_escape(out, c, quote)) out += ch;
  }
  out += quote;
  return out;
}

std::string repr_float(double d) {
  // These two have no digits or exponent for the parsing below, so they must leave first.
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out the way the scripting
  // language does: positional for exponents -4..15, otherwise d.ddde+XX.
  char buf[64];
  // The scientific form of a finite number has an "e", which the split below depends on. The
  // longest shortest-form double takes 24 characters, so the buffer suffices.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // Set aside so that digits holds digits alone; it also keeps the sign of negative zero, which
  // gives "-0.0".
  std::string sign;
  if (sci.front() == '-') {
    sign = "-";
    sci.remove_prefix(1);
  }
  const std::size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp = 0;
  std::string_view es = sci.substr(epos + 1);
  // std::from_chars reads a minus sign but rejects a plus.
  if (es.front() == '+') es.remove_prefix(1);
  std::from_chars(es.data(), es.data() + es.size(), exp);

  std::string out = sign;
  // 1e16 has the digits "1" and exponent 16, which gives "1e+16"; the exponent is padded to two
  // digits, as in "1e-05".
  if (exp < -4 || exp >= 16) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    fmt::format_to(std::back_inserter(out), "e{}{:02d}", exp < 0 ? '-' : '+', std::abs(exp));
  } else if (exp < 0) {
    out += "0.";
    // For 0.00012 the digits are "12" and exp is -4, so three zeros follow the point.
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else {
    const std::size_t int_len = static_cast<std::size_t>(exp) + 1;
    // 1500 has the digits "15" and int_len 4: two zeros are added, then ".0" to mark a float. 12.5
    // has "125" and int_len 2, so the point falls after "12".
    if (digits.size() <= int_len) {
      out += digits;
      out.append(int_len - digits.size(), '0');
      out += ".0";
    } else {
      out.append(digits, 0, int_len);
      out += '.';
      out.append(digits, int_len);
    }
  }
  return out;
}

}  // namespace common
