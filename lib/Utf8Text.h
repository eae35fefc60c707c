// Text helpers on top of common/Utf8.h: decoding with replacement, and
// white-space stripping by the Unicode white-space set (the set a scripting
// language's strip() removes).
#pragma once

#include <cstddef>
#include <string>

namespace nrv {

// `s` with every invalid sequence replaced by U+FFFD.
std::string utf8_replace_invalid(const std::string& s);

// Byte length of the white-space character at `pos`, 0 when there is none.
std::size_t white_space_at(const std::string& s, std::size_t pos);

// `s` without white space at both ends.
std::string strip_white(const std::string& s);

}  // namespace nrv
