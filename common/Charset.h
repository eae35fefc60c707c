// Strict character-set conversion (iconv).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace common {

// `in` converted from the character set `from` to `to`; none when a
// sequence cannot be converted (`bad_pos` = its byte offset in `in`) or when
// iconv knows no such conversion (`bad_pos` = npos).
std::optional<std::string> convert_charset(std::string_view in, const char* from, const char* to,
                                           std::size_t& bad_pos);

// True when iconv can convert from `from` to `to`.
bool charset_conversion_known(const char* from, const char* to);

}  // namespace common
