// Strict character-set conversion: iconv on POSIX, the code-page calls of
// Windows (Charset-win32.cpp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// `in` converted from the character set `from` to `to`; none when a
// sequence cannot be converted (`bad_pos` = its byte offset in `in`) or when
// the system knows no such conversion (`bad_pos` = npos).
std::optional<std::string> convert_charset(std::string_view in, const char* from, const char* to,
                                           std::size_t& bad_pos);

// True when the system can convert from `from` to `to`.
bool charset_conversion_known(const char* from, const char* to);

}  // namespace common
