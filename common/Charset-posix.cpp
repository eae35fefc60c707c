/*
 * Converts text between named character sets through iconv, returning nothing and the offset of
 * the first bytes that failed, or npos when no conversion could be opened.
 */
#include "Charset.h"

#include <iconv.h>

#include <cerrno>

namespace common {

namespace {

iconv_t open_conversion(const char* from, const char* to) { return iconv_open(to, from); }

bool failed(iconv_t cd) { return cd == reinterpret_cast<iconv_t>(-1); }

}  // namespace

std::optional<std::string> convert_charset(std::string_view in, const char* from, const char* to,
                                           std::size_t& bad_pos) {
  iconv_t cd = open_conversion(from, to);
  if (failed(cd)) {
    bad_pos = std::string_view::npos;
    return std::nullopt;
  }
  std::string out;
  char* src = const_cast<char*>(in.data());
  std::size_t left = in.size();
  char buf[4096];
  bool ok = true;
  while (left > 0) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    const std::size_t rc = iconv(cd, &src, &left, &dst, &room);
    // errno is read at once, before the append below can change it.
    const int err = rc == static_cast<std::size_t>(-1) ? errno : 0;
    out.append(buf, static_cast<std::size_t>(dst - buf));
    // E2BIG only means that buf was full: iconv has advanced src and left, so the loop continues
    // with the rest. Other errors leave src at the offending sequence.
    if (err != 0 && err != E2BIG) {
      ok = false;
      bad_pos = static_cast<std::size_t>(src - in.data());
      break;
    }
  }
  if (ok) {
    char* dst = buf;
    std::size_t room = sizeof buf;
    iconv(cd, nullptr, nullptr, &dst, &room);  // end any shift state
    out.append(buf, static_cast<std::size_t>(dst - buf));
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

bool charset_conversion_known(const char* from, const char* to) {
  iconv_t cd = open_conversion(from, to);
  if (failed(cd)) return false;
  iconv_close(cd);
  return true;
}

}  // namespace common
