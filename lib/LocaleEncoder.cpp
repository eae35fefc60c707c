#include "LocaleEncoder.h"

#include <cctype>

#include <fmt/format.h>

#include "Charset.h"
#include "LocalSystem.h"
#include "Utf8.h"

namespace nrv {

namespace {

bool writes_utf8(const std::string& codeset) {
  std::string cs = codeset;
  for (char& c : cs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The C/POSIX locale reports plain ASCII; text is written as UTF-8 there.
  return cs.empty() || cs == "UTF-8" || cs == "UTF8" || cs == "ANSI_X3.4-1968" ||
         cs == "ASCII" || cs == "US-ASCII";
}

}  // namespace

LocaleEncoder::LocaleEncoder() : LocaleEncoder(locale_codeset()) {}

LocaleEncoder::LocaleEncoder(std::string codeset) : codeset_(std::move(codeset)) {
  // A character set the system does not know is written as UTF-8 rather than
  // losing every record.
  utf8_ = writes_utf8(codeset_) || !common::charset_conversion_known("UTF-8", codeset_.c_str());
}

std::optional<std::string> LocaleEncoder::encode(const std::string& utf8,
                                                 std::string& error) const {
  if (auto bad = common::utf8_check(utf8)) {
    error = bad->message(utf8);
    return std::nullopt;
  }
  if (utf8_) return utf8;

  std::size_t pos = 0;
  if (auto out = common::convert_charset(utf8, "UTF-8", codeset_.c_str(), pos)) return out;
  std::size_t chars = 0, k = 0;
  char32_t cp = 0;
  while (k < pos && common::utf8_next(utf8, k, cp)) ++chars;
  k = pos;
  common::utf8_next(utf8, k, cp);
  const unsigned u = static_cast<unsigned>(cp);
  error = fmt::format("'{}' codec can't encode character '{}' in position {}", codeset_,
                      u < 0x10000 ? fmt::format("\\u{:04x}", u) : fmt::format("\\U{:08x}", u),
                      chars);
  return std::nullopt;
}

}  // namespace nrv
