// A double-bordered panel around a styled text, as wide as the text plus one
// blank column inside each border, wrapped to fit a console width.
#pragma once

#include <string>
#include <string_view>

namespace nrv {

// Terminal columns taken by one code point (0 for combining marks and
// zero-width characters, 2 for wide East Asian characters and emoji).
int cell_width(char32_t cp);

// The panel's lines, each ended by "\n" but the last. `markup_text` is
// interpreted as in Markup.h; `max_width` is the console width.
std::string render_panel(std::string_view markup_text, int max_width, bool ansi);

}  // namespace nrv
