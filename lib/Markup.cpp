/*
 * Turns text with style tags into styled runs, then renders the runs as plain text or with ANSI
 * escape codes. The parser keeps a stack of open styles and collects characters until a tag
 * changes the stack; the renderer needs only the finished runs. Brackets that form no accepted tag
 * stay in the text as they are.
 */
#include "Markup.h"

#include <iterator>
#include <utility>

namespace nrv {

namespace {

std::optional<fmt::terminal_color> colour_named(std::string_view name) {
  using C = fmt::terminal_color;
  static constexpr std::pair<std::string_view, C> kColours[] = {
      {"black", C::black},
      {"red", C::red},
      {"green", C::green},
      {"yellow", C::yellow},
      {"blue", C::blue},
      {"magenta", C::magenta},
      {"cyan", C::cyan},
      {"white", C::white},
      {"bright_black", C::bright_black},
      {"bright_red", C::bright_red},
      {"bright_green", C::bright_green},
      {"bright_yellow", C::bright_yellow},
      {"bright_blue", C::bright_blue},
      {"bright_magenta", C::bright_magenta},
      {"bright_cyan", C::bright_cyan},
      {"bright_white", C::bright_white},
  };
  for (const auto& [n, c] : kColours)
    if (n == name) return c;
  return std::nullopt;
}

// The style that an opening tag body ("bold yellow", "bold ") stands for.
std::optional<TextStyle> opening_tag(std::string_view body) {
  constexpr std::string_view kBold = "bold ";
  // The trailing space is required: "bold " is a tag, while "bold" alone remains text.
  if (body.substr(0, kBold.size()) != kBold) return std::nullopt;
  const std::string_view colour = body.substr(kBold.size());
  TextStyle style;
  style.bold = true;
  if (colour.empty()) return style;
  style.color = colour_named(colour);
  // An unknown colour rejects the whole tag, so "[bold pink]" is printed literally.
  if (!style.color) return std::nullopt;
  return style;
}

// Combines the open styles from outermost to innermost: bold accumulates and the last colour wins.
// "bold red" with "bold " inside it stays red; with "bold blue" inside it turns blue.
TextStyle effective(const std::vector<TextStyle>& open) {
  TextStyle out;
  for (const TextStyle& s : open) {
    out.bold = out.bold || s.bold;
    if (s.color) out.color = s.color;
  }
  return out;
}

// Longer than any tag body the parser accepts ("bold bright_magenta").
constexpr std::size_t kMaxTagBody = 32;

}  // namespace

std::vector<StyledRun> parse_markup(std::string_view text) {
  std::vector<StyledRun> runs;
  std::vector<TextStyle> open;
  std::string pending;
  // Must run before the stack changes, because the pending text takes the style of the tags open
  // at this moment. Neighbouring runs of equal style are merged, so "[bold red]a[/][bold red]b[/]"
  // yields the single run "ab".
  auto flush = [&] {
    if (pending.empty()) return;
    TextStyle style = effective(open);
    if (!runs.empty() && runs.back().style == style)
      runs.back().text += pending;
    else
      runs.push_back({std::move(pending), style});
    // Needed on both paths: appending leaves the text in place, and a moved-from string has no
    // guaranteed content.
    pending.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '[') {
      // A tag is short: look for its end only that far, so that text full of
      // brackets takes linear time.
      const std::size_t close = text.substr(0, i + 1 + kMaxTagBody + 1).find(']', i + 1);
      if (close != std::string_view::npos) {
        const std::string_view body = text.substr(i + 1, close - i - 1);
        // With nothing open, "[/]" is ordinary text, which also keeps pop_back off an empty stack.
        if (body == "/" && !open.empty()) {
          flush();
          open.pop_back();
          i = close + 1;
          continue;
        }
        if (auto style = opening_tag(body)) {
          flush();
          open.push_back(*style);
          i = close + 1;
          continue;
        }
      }
    }
    pending += text[i++];
  }
  // Text after the last tag is still pending; a tag left unclosed styles it to the end.
  flush();
  return runs;
}

std::string render_runs(const std::vector<StyledRun>& runs, bool ansi) {
  std::string out;
  for (const StyledRun& run : runs) {
    if (!ansi || run.style.plain()) {
      out += run.text;
      continue;
    }
    fmt::text_style ts = run.style.bold ? fmt::emphasis::bold : fmt::text_style();
    if (run.style.color) ts |= fmt::fg(*run.style.color);
    // Close the style before every line end so that no escape code spans lines.
    std::size_t start = 0;
    // For "a\nb" this emits styled "a", a bare newline, then styled "b". Empty lines get no codes,
    // and text ending in a newline finishes with an empty piece that writes nothing.
    while (start <= run.text.size()) {
      std::size_t nl = run.text.find('\n', start);
      const std::size_t end = nl == std::string::npos ? run.text.size() : nl;
      if (end > start)
        fmt::format_to(std::back_inserter(out), ts, "{}",
                       std::string_view(run.text).substr(start, end - start));
      if (nl == std::string::npos) break;
      out += '\n';
      start = nl + 1;
    }
  }
  return out;
}

}  // namespace nrv
