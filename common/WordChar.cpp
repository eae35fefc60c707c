/*
 * Tells word characters from others, ASCII by direct comparison and the rest by binary search in a
 * table of ranges.
 */
#include "WordChar.h"

#include <algorithm>
#include <iterator>

namespace common {

namespace {

struct Range {
  char32_t first, last;
};

// Must be in ascending order without overlaps, or the search fails.
constexpr Range kWordRanges[] = {
#include "WordCharTable.inc"
};

}  // namespace

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  // Finds the first range starting after c; only the one before it can hold c.
  auto it = std::upper_bound(std::begin(kWordRanges), std::end(kWordRanges), c,
                             [](char32_t v, const Range& r) { return v < r.first; });
  return it != std::begin(kWordRanges) && c <= std::prev(it)->last;
}

}  // namespace common
