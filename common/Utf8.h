// UTF-8 checks and decoding, with the same strictness and error texts as a
// scripting language's strict UTF-8 codec (no surrogates, no overlong forms,
// nothing above U+10FFFF).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace common {

// Why a byte sequence is not valid UTF-8.
struct Utf8Error {
  std::size_t start;   // offset of the first bad byte
  std::size_t end;     // one past the last byte of the bad sequence
  std::string reason;  // "invalid start byte", "invalid continuation byte", "unexpected end of data"
  // "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"
  std::string message(std::string_view text) const;
};

// Decodes the code point at s[i] and moves i past it. On a bad sequence
// returns false and leaves i unchanged.
bool utf8_next(std::string_view s, std::size_t& i, char32_t& cp);

// The first decoding error of `s`, or none when it is valid UTF-8.
std::optional<Utf8Error> utf8_check(std::string_view s);

inline bool is_valid_utf8(std::string_view s) { return !utf8_check(s); }

// 1-based line and column (counted in characters) of byte offset `pos` of
// UTF-8 text.
std::pair<int, int> line_column(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of `cp` to `out`.
void utf8_append(std::string& out, char32_t cp);

}  // namespace common
