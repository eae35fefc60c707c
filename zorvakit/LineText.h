// White space of typed lines and answers: the ASCII blanks and controls
// \t..\r and \x1c..\x1f, and the Unicode spaces and line separators
// (U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
// U+3000) in UTF-8. Bytes that are not valid UTF-8 are never white space.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nrv {

// The length in bytes of the white-space character at `pos`, or 0.
std::size_t blank_at(const std::string& s, std::size_t pos);

// `s` without leading and trailing white space.
std::string strip_blanks(const std::string& s);

// The words of `s` between runs of white space.
std::vector<std::string> split_blanks(const std::string& s);

}  // namespace nrv
