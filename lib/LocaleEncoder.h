// Strict conversion of UTF-8 text to the character set of the user's locale
// (the log file is written in it). A C or POSIX locale writes UTF-8.
#pragma once

#include <optional>
#include <string>

namespace nrv {

class LocaleEncoder {
 public:
  // The character set of the locale that the environment selects.
  LocaleEncoder();
  // A named character set ("ISO-8859-1"; "UTF-8").
  explicit LocaleEncoder(std::string codeset);

  // `utf8` in the target character set, or none with `error` set when it is
  // not valid UTF-8 or holds a character the set cannot represent.
  std::optional<std::string> encode(const std::string& utf8, std::string& error) const;

  const std::string& codeset() const { return codeset_; }

 private:
  std::string codeset_;
  bool utf8_ = true;
};

}  // namespace nrv
