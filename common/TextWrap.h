// Line wrapping with the rules of the scripting world's "textwrap" module
// (the defaults its help layout relies on): words split after hyphens inside
// words, overlong words broken, blanks dropped at line ends. Lengths count
// bytes, which equals characters for the ASCII texts that are wrapped.
#pragma once

#include <string>
#include <vector>

namespace common {

// Runs of ASCII white space become one blank; blanks at both ends go.
std::string collapse_whitespace(const std::string& text);

// The lines of `text` for `width` columns (width >= 1); no line ends.
std::vector<std::string> wrap_text(const std::string& text, int width,
                                   const std::string& initial_indent = "",
                                   const std::string& subsequent_indent = "");

}  // namespace common
