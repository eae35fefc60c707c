#include "Utf8Text.h"

#include <cstdint>

namespace nrv {

namespace {

// Decodes one character at `pos`; returns its length, 0 for an invalid
// sequence.
std::size_t decode(const std::string& s, std::size_t pos, std::uint32_t& cp) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  std::uint32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

bool is_white(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

bool utf8_valid(const std::string& s) {
  std::uint32_t cp;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t n = decode(s, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string utf8_replace_invalid(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::uint32_t cp;
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t n = decode(s, pos, cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++pos;
    } else {
      out.append(s, pos, n);
      pos += n;
    }
  }
  return out;
}

std::size_t white_space_at(const std::string& s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  std::uint32_t cp;
  std::size_t n = decode(s, pos, cp);
  return n != 0 && is_white(cp) ? n : 0;
}

std::string strip_white(const std::string& s) {
  std::size_t begin = 0;
  while (std::size_t n = white_space_at(s, begin)) begin += n;
  // Find the end: the position after the last non-white character.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    std::size_t n = white_space_at(s, pos);
    if (n) {
      pos += n;
    } else {
      std::uint32_t cp;
      std::size_t len = decode(s, pos, cp);
      pos += len ? len : 1;
      end = pos;
    }
  }
  return s.substr(begin, end - begin);
}

}  // namespace nrv
