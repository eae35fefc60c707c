/*
 * Decodes, checks and writes UTF-8. Decoding and checking both rest on sequence_length, so they
 * accept exactly the same sequences; the checker hands it an error to fill, the decoder only
 * learns that it failed. line_column and utf8_append do not validate their input.
 */
#include "Utf8.h"

#include <fmt/format.h>

namespace common {

namespace {

// Length of the valid sequence starting at s[i], or 0 with `err` filled.
std::size_t sequence_length(std::string_view s, std::size_t i, Utf8Error* err) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t len;
  // Narrowed below to refuse overlong forms after E0 and F0, and code points above U+10FFFF after
  // F4. Third and fourth bytes use the full 80 to BF.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 are left out because they could only begin overlong forms.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    if (err) *err = {i, i + 1, "invalid start byte"};
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) {
      if (err) *err = {i, s.size(), "unexpected end of data"};
      return 0;
    }
    const unsigned char lo_k = k == 1 ? lo : 0x80, hi_k = k == 1 ? hi : 0xBF;
    if (b(i + k) < lo_k || b(i + k) > hi_k) {
      // The offending byte stays outside the range, as it may begin a character itself: E2 28 at
      // offset 0 gives start 0, end 1.
      if (err) *err = {i, i + k, "invalid continuation byte"};
      return 0;
    }
  }
  return len;
}

}  // namespace

std::string Utf8Error::message(std::string_view text) const {
  if (end - start == 1)
    return fmt::format("'utf-8' codec can't decode byte 0x{:02x} in position {}: {}",
                       static_cast<unsigned char>(text[start]), start, reason);
  // end is exclusive, hence the 1 taken off: start 0 and end 2 print as "0-1".
  return fmt::format("'utf-8' codec can't decode bytes in position {}-{}: {}", start, end - 1,
                     reason);
}

// i must be below s.size(): the first byte is read without a bounds test.
bool utf8_next(std::string_view s, std::size_t& i, char32_t& cp) {
  const std::size_t len = sequence_length(s, i, nullptr);
  if (len == 0) return false;
  auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  switch (len) {
    case 1: cp = b(i); break;
    case 2: cp = ((b(i) & 0x1F) << 6) | (b(i + 1) & 0x3F); break;
    // E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
    case 3: cp = ((b(i) & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F); break;
    default:
      cp = ((b(i) & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
           (b(i + 3) & 0x3F);
  }
  i += len;
  return true;
}

std::optional<Utf8Error> utf8_check(std::string_view s) {
  Utf8Error err;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = sequence_length(s, i, &err);
    if (len == 0) return err;
    i += len;
  }
  return std::nullopt;
}

// Continuation bytes (10xxxxxx) do not move the column. A pos past the end gives the position just
// after the last character.
std::pair<int, int> line_column(std::string_view text, std::size_t pos) {
  int line = 1, column = 1;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

// cp must be a valid code point other than a surrogate: 0xD800 would be written as three bytes
// that utf8_check rejects.
void utf8_append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace common
