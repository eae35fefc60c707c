/*
 * Walks UTF-8 text one code point at a time, either to repair it or to trim it. Decoding advances
 * a copy of the position, and the scan takes it over only after success. strip_white relies on
 * white_space_at for both ends and covers the text in a single forward pass.
 */
#include "Utf8Text.h"

#include "Utf8.h"

namespace nrv {

namespace {

bool is_white(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20) || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

}  // namespace

std::string utf8_replace_invalid(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  std::string_view view(s);
  for (std::size_t pos = 0; pos < s.size();) {
    std::size_t next = pos;
    char32_t cp;
    if (common::utf8_next(view, next, cp)) {
      out.append(s, pos, next - pos);
      pos = next;
    } else {
      // One replacement character per bad sequence, as a strict codec's
      // "replace" handler writes it.
      auto err = common::utf8_check(view.substr(pos));
      out += "\xEF\xBF\xBD";
      // The error's end counts from pos, because the check ran on the suffix. Stepping at least
      // one byte keeps the loop from stalling.
      pos += err && err->end > 0 ? err->end : 1;
    }
  }
  return out;
}

std::size_t white_space_at(const std::string& s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  std::size_t next = pos;
  char32_t cp;
  if (!common::utf8_next(s, next, cp) || !is_white(cp)) return 0;
  return next - pos;
}

std::string strip_white(const std::string& s) {
  std::size_t begin = 0;
  while (std::size_t n = white_space_at(s, begin)) begin += n;
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    if (std::size_t n = white_space_at(s, pos)) {
      pos += n;
      continue;
    }
    std::size_t next = pos;
    char32_t cp;
    pos = common::utf8_next(s, next, cp) ? next : pos + 1;
    // Only non-white characters move end, so inner spaces stay: " a b  " gives begin 1, end 4.
    end = pos;
  }
  return s.substr(begin, end - begin);
}

}  // namespace nrv
