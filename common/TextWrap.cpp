/*
 * Breaks text into lines that fit a width counted in bytes. The text is first cut into chunks
 * that, joined again, give it back unchanged. wrap_text then takes chunks from a reversed list as
 * long as they fit, and cuts one only when it is longer than a whole line's room. The character
 * tests decide where a word may split, so changing one moves line breaks.
 */
#include "TextWrap.h"

#include <algorithm>
#include <cstring>

namespace common {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// Word characters: letters, digits, "_" and (as a stand-in for non-ASCII
// letters) every byte above 0x7f.
bool is_word(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
         u == '_';
}
// Digits are left out so that a hyphen between numbers, as in "10-20", is no place to split.
bool is_letter(char c) { return is_word(c) && !(c >= '0' && c <= '9'); }
bool is_word_punct(char c) { return is_word(c) || (c != '\0' && std::strchr("!\"'&.,?", c)); }

// Splits into chunks: runs of blanks, words, hyphenated word parts and
// em-dashes ("--" between words), like the module's word separator.
std::vector<std::string> split_chunks(const std::string& s) {
  std::vector<std::string> chunks;
  const size_t n = s.size();
  auto at = [&](size_t k) { return k < n ? s[k] : '\0'; };
  size_t i = 0;
  while (i < n) {
    if (is_space(s[i])) {
      size_t j = i;
      while (j < n && is_space(s[j])) ++j;
      chunks.push_back(s.substr(i, j - i));
      i = j;
      continue;
    }
    // A dash run is a chunk of its own only between words: "a--b" gives "a", "--", "b", while in "
    // --width" the dashes stay with their word.
    if (s[i] == '-' && i > 0 && is_word_punct(s[i - 1])) {
      size_t j = i;
      while (j < n && s[j] == '-') ++j;
      if (j - i >= 2 && j < n && is_word(s[j])) {
        chunks.push_back(s.substr(i, j - i));
        i = j;
        continue;
      }
    }
    size_t j = i + 1;
    for (;; ++j) {
      if (at(j) == '-') {
        // Two letters, or letter-hyphen-letter, must stand on each side: "well-known" splits into
        // "well-" and "known", "e-mail" stays whole.
        bool behind = (j >= 2 && is_letter(s[j - 2]) && is_letter(s[j - 1])) ||
                      (j >= 3 && is_letter(s[j - 3]) && s[j - 2] == '-' && is_letter(s[j - 1]));
        bool ahead = is_letter(at(j + 1)) &&
                     (is_letter(at(j + 2)) || (at(j + 2) == '-' && is_letter(at(j + 3))));
        if (behind && ahead) {
          ++j;  // the hyphen stays with the first part
          break;
        }
      }
      if (j >= n || is_space(s[j])) break;
      if (is_word_punct(s[j - 1]) && s[j] == '-' && at(j + 1) == '-') {
        size_t k = j;
        while (k < n && s[k] == '-') ++k;
        if (k < n && is_word(s[k])) break;
      }
    }
    chunks.push_back(s.substr(i, j - i));
    i = j;
  }
  return chunks;
}

bool blank(const std::string& chunk) {
  return std::all_of(chunk.begin(), chunk.end(), is_space);
}

}  // namespace

std::string collapse_whitespace(const std::string& text) {
  std::string out;
  bool pending = false;
  for (char c : text) {
    if (is_space(c)) {
      pending = true;
      continue;
    }
    // Written only once another character follows, which drops the blanks at both ends.
    if (pending && !out.empty()) out += ' ';
    pending = false;
    out += c;
  }
  return out;
}

std::vector<std::string> wrap_text(const std::string& text, int width, const std::string& initial_indent,
                                   const std::string& subsequent_indent) {
  std::string expanded;
  for (char c : text) expanded += is_space(c) ? ' ' : c;
  std::vector<std::string> chunks = split_chunks(expanded);
  // Reversed so that taking the next chunk is a cheap pop_back.
  std::reverse(chunks.begin(), chunks.end());

  std::vector<std::string> lines;
  while (!chunks.empty()) {
    std::vector<std::string> line;
    int cur = 0;
    const std::string& indent = lines.empty() ? initial_indent : subsequent_indent;
    int room = width - static_cast<int>(indent.size());
    // Leading blanks of the text itself are kept on the first line. A run of blanks is one chunk,
    // so one pop is enough.
    if (!lines.empty() && blank(chunks.back())) chunks.pop_back();
    while (!chunks.empty()) {
      int len = static_cast<int>(chunks.back().size());
      if (cur + len > room) break;
      line.push_back(std::move(chunks.back()));
      chunks.pop_back();
      cur += len;
    }
    if (!chunks.empty() && static_cast<int>(chunks.back().size()) > room) {
      // An overlong word: break it, after a hyphen when one fits.
      int space_left = room < 1 ? 1 : room - cur;
      std::string& chunk = chunks.back();
      size_t end = static_cast<size_t>(space_left);
      if (chunk.size() > end) {
        // With 6 columns left, "ab-12345" is cut into "ab-" and "12345". Hyphens that only lead
        // the word, as in "--abcdefgh", are no place to cut.
        size_t hyphen = space_left > 0 ? chunk.rfind('-', end - 1) : std::string::npos;
        if (hyphen != std::string::npos && hyphen > 0 &&
            chunk.find_first_not_of('-') < hyphen)
          end = hyphen + 1;
      }
      line.push_back(chunk.substr(0, end));
      chunk.erase(0, end);
      if (chunk.empty()) chunks.pop_back();
    }
    if (!line.empty() && blank(line.back())) line.pop_back();
    // Blank text thus gives no lines at all, and the initial indent waits for the first line
    // really written.
    if (!line.empty()) {
      std::string joined = indent;
      for (const auto& part : line) joined += part;
      lines.push_back(std::move(joined));
    }
  }
  return lines;
}

}  // namespace common
