/*
 * Recognises white space in UTF-8 text and builds trimming and word splitting on that one test.
 * Both functions walk the string forwards, advancing by the length blank_at() returns for a blank
 * and by one byte otherwise, so a multi-byte blank is dropped whole.
 */
#include "LineText.h"

#include <string_view>

namespace nrv {
namespace {

constexpr std::string_view UNICODE_BLANKS[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

}  // namespace

std::size_t blank_at(const std::string& s, std::size_t pos) {
  if (pos >= s.size()) return 0;
  const char c = s[pos];
  if (c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f')) return 1;
  // Every sequence begins with a lead byte, never with a continuation
  // byte, so a match cannot start inside another character.
  const std::string_view rest = std::string_view(s).substr(pos);
  // No entry is the beginning of another, so the order of the table does not matter.
  for (std::string_view blank : UNICODE_BLANKS)
    if (rest.substr(0, blank.size()) == blank) return blank.size();
  return 0;
}

std::string strip_blanks(const std::string& s) {
  std::size_t begin = 0;
  while (std::size_t n = blank_at(s, begin)) begin += n;
  std::size_t end = begin;  // just after the last character that is no blank
  // The scan runs forwards because a blank is recognised from its first byte. In "a b  " the inner
  // blank moves only pos, the b sets end to 3, and the trailing blanks leave it there.
  for (std::size_t pos = begin; pos < s.size();) {
    if (std::size_t n = blank_at(s, pos)) {
      pos += n;
    } else {
      end = ++pos;
    }
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string> split_blanks(const std::string& s) {
  std::vector<std::string> words;
  std::string cur;
  for (std::size_t pos = 0; pos < s.size();) {
    if (std::size_t n = blank_at(s, pos)) {
      // The test for empty makes a run of blanks count as one gap.
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
      pos += n;
    } else {
      cur.push_back(s[pos++]);
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  return words;
}

}  // namespace nrv
