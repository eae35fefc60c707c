// Inline style markup of console texts. Only the tags the tool prints are
// interpreted: "[bold <colour>]", "[bold ]" (bold, no colour) and "[/]"
// (closes the style opened last). Any other bracket text, and a "[/]" with
// nothing open, is ordinary text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/color.h>

namespace nrv {

struct TextStyle {
  bool bold = false;
  std::optional<fmt::terminal_color> color;
  bool plain() const { return !bold && !color; }
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

// A piece of text shown in one style.
struct StyledRun {
  std::string text;
  TextStyle style;
};

// Splits `text` into runs. Nested styles: bold stays on while any open tag
// asks for it; of the colours the innermost open one wins.
std::vector<StyledRun> parse_markup(std::string_view text);

// The runs as terminal output: with `ansi`, each styled stretch between line
// ends is wrapped in escape codes; without, the bare text.
std::string render_runs(const std::vector<StyledRun>& runs, bool ansi);

inline std::string render_markup(std::string_view text, bool ansi) {
  return render_runs(parse_markup(text), ansi);
}

}  // namespace nrv
