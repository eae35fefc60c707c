#include "LocaleEncoder.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "Utf8.h"

namespace nrv {

namespace {

std::string environment_codeset() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return "UTF-8";  // unknown locale: C rules
  std::string cs = nl_langinfo_l(CODESET, loc);
  freelocale(loc);
  return cs;
}

bool writes_utf8(std::string cs) {
  for (char& c : cs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The C/POSIX locale reports plain ASCII; text is written as UTF-8 there.
  return cs.empty() || cs == "UTF-8" || cs == "UTF8" || cs == "ANSI_X3.4-1968" ||
         cs == "ASCII" || cs == "US-ASCII";
}

}  // namespace

LocaleEncoder::LocaleEncoder() : codeset_(environment_codeset()) { open(); }

LocaleEncoder::LocaleEncoder(std::string codeset) : codeset_(std::move(codeset)) { open(); }

LocaleEncoder::~LocaleEncoder() {
  if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

void LocaleEncoder::open() {
  utf8_ = writes_utf8(codeset_);
  if (utf8_) return;
  iconv_t cd = iconv_open(codeset_.c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    // A character set iconv does not know: fall back to UTF-8 rather than
    // losing every record.
    utf8_ = true;
    return;
  }
  cd_ = cd;
}

std::optional<std::string> LocaleEncoder::encode(const std::string& utf8,
                                                 std::string& error) const {
  if (auto bad = common::utf8_check(utf8)) {
    error = bad->message(utf8);
    return std::nullopt;
  }
  if (utf8_) return utf8;

  iconv_t cd = static_cast<iconv_t>(cd_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  std::string out;
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  char buf[4096];
  while (in_left > 0) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    const std::size_t rc = iconv(cd, &in, &in_left, &o, &o_left);
    out.append(buf, static_cast<std::size_t>(o - buf));
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    const std::size_t pos = static_cast<std::size_t>(in - utf8.data());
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
  char* o = buf;
  std::size_t o_left = sizeof buf;
  iconv(cd, nullptr, nullptr, &o, &o_left);  // close any shift state
  out.append(buf, static_cast<std::size_t>(o - buf));
  return out;
}

}  // namespace nrv
