/*
 * Draws a double-lined box around marked-up text, measured in terminal cells instead of bytes or
 * characters. render_panel has the markup split into styled glyphs per line, takes the box width
 * from the widest line and the given limit, wraps each line to it, and joins the glyphs into
 * styled runs again for output. Every glyph carries its own width and style, so a line can be cut
 * anywhere without losing either.
 */
#include "Panel.h"

#include <algorithm>
#include <vector>

#include "Markup.h"
#include "Utf8.h"

namespace nrv {

namespace {

struct Range {
  char32_t lo, hi;
};

bool in_ranges(char32_t cp, const Range* begin, const Range* end) {
  for (const Range* r = begin; r != end; ++r) {
    // Relies on the table being sorted with no overlaps: the first range that starts beyond cp
    // ends the search. U+0400 passes the first zero-width range and stops at the second, which
    // starts at U+0483. New entries have to go in at their sorted place.
    if (cp < r->lo) return false;
    if (cp <= r->hi) return true;
  }
  return false;
}

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A},
    {0x064B, 0x065F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E},
    {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F}, {0x2028, 0x202E},
    {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
    {0xFEFF, 0xFEFF}, {0xE0001, 0xE007F}, {0xE0100, 0xE01EF},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18CFF},
    {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
    {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x3FFFD},
};

struct Glyph {
  std::string bytes;
  int width;
  TextStyle style;
  bool blank() const { return bytes == " "; }
};
using GlyphLine = std::vector<Glyph>;

int line_width(const GlyphLine& line) {
  int w = 0;
  for (const Glyph& g : line) w += g.width;
  return w;
}

std::vector<GlyphLine> to_glyph_lines(std::string_view markup_text) {
  // Starting with one line keeps lines.back() valid, and empty text still gives one empty line.
  std::vector<GlyphLine> lines(1);
  for (const StyledRun& run : parse_markup(markup_text)) {
    const std::string& t = run.text;
    for (std::size_t i = 0; i < t.size();) {
      const std::size_t start = i;
      char32_t cp;
      if (!common::utf8_next(t, i, cp)) {
        lines.back().push_back({t.substr(i, 1), 1, run.style});
        ++i;
        continue;
      }
      if (cp == '\n') {
        lines.emplace_back();
      } else if (cp == '\t') {
        const int col = line_width(lines.back());
        // A tab fills up to the next multiple of 8: 5 spaces from column 3, a full 8 from column
        // 8.
        for (int n = 8 - col % 8; n > 0; --n) lines.back().push_back({" ", 1, run.style});
      } else {
        lines.back().push_back({t.substr(start, i - start), cell_width(cp), run.style});
      }
    }
  }
  return lines;
}

void trim_trailing_blanks(GlyphLine& line) {
  while (!line.empty() && line.back().blank()) line.pop_back();
}

// Greedy word wrap; a word wider than the line is cut.
std::vector<GlyphLine> wrap(const GlyphLine& line, int width) {
  std::vector<GlyphLine> out;
  GlyphLine cur;
  int cur_w = 0;
  auto break_line = [&] {
    trim_trailing_blanks(cur);
    out.push_back(std::move(cur));
    cur.clear();
    cur_w = 0;
  };
  std::size_t i = 0;
  while (i < line.size()) {
    std::size_t word_end = i;
    int word_w = 0;
    while (word_end < line.size() && !line[word_end].blank()) word_w += line[word_end++].width;
    // At width 9, "hello big world" fills 9 cells with "hello big"; the blank after it makes 10,
    // so "world" starts a new line and break_line drops that blank.
    if (word_w > 0 && cur_w + word_w > width && !cur.empty()) break_line();
    for (std::size_t k = i; k < word_end; ++k) {
      // Cuts a word wider than the line: abcdefgh at width 3 gives abc, def, gh. The test for an
      // empty line lets a two-cell glyph through at width 1, where breaking could never make room.
      if (cur_w + line[k].width > width && !cur.empty()) break_line();
      cur.push_back(line[k]);
      cur_w += line[k].width;
    }
    i = word_end;
    while (i < line.size() && line[i].blank()) {
      cur.push_back(line[i++]);
      ++cur_w;
    }
  }
  // Blanks at the end of the last line go only as far as they overflow; those that fit are kept.
  while (cur_w > width && !cur.empty() && cur.back().blank()) {
    cur.pop_back();
    --cur_w;
  }
  out.push_back(std::move(cur));
  return out;
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) out += piece;
  return out;
}

}  // namespace

int cell_width(char32_t cp) {
  if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return 0;
  // Neither table starts below U+0300, so common Latin text skips both searches.
  if (cp < 0x300) return 1;
  if (in_ranges(cp, std::begin(kZeroWidth), std::end(kZeroWidth))) return 0;
  if (in_ranges(cp, std::begin(kWide), std::end(kWide))) return 2;
  return 1;
}

std::string render_panel(std::string_view markup_text, int max_width, bool ansi) {
  const std::vector<GlyphLine> lines = to_glyph_lines(markup_text);
  int natural = 0;
  for (const GlyphLine& l : lines) natural = std::max(natural, line_width(l));
  // The 4 cells are two borders and one space beside each. Text 100 wide at a limit of 80 gives an
  // inner width of 76, a rule of 78 and a box of 80.
  const int inner = natural == 0 ? 0 : std::max(1, std::min(natural, max_width - 4));

  std::string out = "\u2554" + repeat("\u2550", inner + 2) + "\u2557\n";
  for (const GlyphLine& logical : lines) {
    for (const GlyphLine& l : wrap(logical, inner)) {
      std::vector<StyledRun> runs;
      for (const Glyph& g : l) {
        // Neighbouring glyphs of equal style are joined, so render_runs gets one run per change of
        // style.
        if (!runs.empty() && runs.back().style == g.style)
          runs.back().text += g.bytes;
        else
          runs.push_back({g.bytes, g.style});
      }
      out += "\u2551 ";
      out += render_runs(runs, ansi);
      // The padding lines up the right border. The lower bound of 0 matters when a two-cell glyph
      // sits in an inner width of 1, as a negative count would become a huge size.
      out.append(static_cast<std::size_t>(std::max(0, inner - line_width(l))), ' ');
      out += " \u2551\n";
    }
  }
  // The last row has no line end; print_box adds it.
  out += "\u255a" + repeat("\u2550", inner + 2) + "\u255d";
  return out;
}

}  // namespace nrv
