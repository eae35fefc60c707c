// Strict character-set conversion on Windows: MultiByteToWideChar and
// WideCharToMultiByte with the flags that refuse what they cannot map, the
// code page found from the name (CodePages.h). UTF-16 and UTF-32 have no
// code page those calls accept, so they are converted here.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "Charset.h"

#include <cstdint>
#include "CodePages.h"
#include "Utf8.h"

namespace common {

namespace {

struct Codec {
  unsigned code_page = 0;
  int unit = 0;  // 2 or 4 for UTF-16 / UTF-32, 0 for a code page
  bool big_endian = false;
};

std::optional<Codec> codec_of(const char* name) {
  const auto cp = code_page_of(name);
  if (!cp) return std::nullopt;
  switch (*cp) {
    case kCodePageUtf16Le: return Codec{*cp, 2, false};
    case kCodePageUtf16Be: return Codec{*cp, 2, true};
    case kCodePageUtf32Le: return Codec{*cp, 4, false};
    case kCodePageUtf32Be: return Codec{*cp, 4, true};
    default: break;
  }
  if (!IsValidCodePage(*cp)) return std::nullopt;
  return Codec{*cp, 0, false};
}

std::uint32_t unit_at(std::string_view in, std::size_t i, const Codec& c) {
  std::uint32_t v = 0;
  for (int k = 0; k < c.unit; ++k) {
    const auto b = static_cast<unsigned char>(in[i + static_cast<std::size_t>(c.big_endian ? k : c.unit - 1 - k)]);
    v = (v << 8) | b;
  }
  return v;
}

void put_unit(std::string& out, std::uint32_t v, const Codec& c) {
  for (int k = 0; k < c.unit; ++k) {
    const int shift = 8 * (c.big_endian ? c.unit - 1 - k : k);
    out += static_cast<char>((v >> shift) & 0xff);
  }
}

// Whether `bytes` holds a byte that the code page leaves undefined (Windows
// maps most of those to control characters; the strict codec refuses them).
bool has_undefined_byte(std::string_view bytes, const Codec& c) {
  for (char b : bytes)
    if (code_page_byte_undefined(c.code_page, static_cast<unsigned char>(b))) return true;
  return false;
}

// One character of `in` at `i` as UTF-16; its length in bytes, 0 when the
// bytes there do not decode.
std::size_t decode_one(std::string_view in, std::size_t i, const Codec& c, std::wstring& out) {
  if (c.unit == 2) {
    if (i + 2 > in.size()) return 0;
    const std::uint32_t u = unit_at(in, i, c);
    if (u >= 0xdc00 && u <= 0xdfff) return 0;
    if (u < 0xd800 || u > 0xdbff) {
      out += static_cast<wchar_t>(u);
      return 2;
    }
    if (i + 4 > in.size()) return 0;
    const std::uint32_t low = unit_at(in, i + 2, c);
    if (low < 0xdc00 || low > 0xdfff) return 0;
    out += static_cast<wchar_t>(u);
    out += static_cast<wchar_t>(low);
    return 4;
  }
  if (c.unit == 4) {
    if (i + 4 > in.size()) return 0;
    const std::uint32_t cp = unit_at(in, i, c);
    if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    if (cp < 0x10000) {
      out += static_cast<wchar_t>(cp);
    } else {
      out += static_cast<wchar_t>(0xd800 + ((cp - 0x10000) >> 10));
      out += static_cast<wchar_t>(0xdc00 + ((cp - 0x10000) & 0x3ff));
    }
    return 4;
  }
  // A code page: the shortest run of bytes that converts is one character.
  if (code_page_byte_undefined(c.code_page, static_cast<unsigned char>(in[i]))) return 0;
  for (std::size_t len = 1; len <= 4 && i + len <= in.size(); ++len) {
    wchar_t w[4];
    const int n = MultiByteToWideChar(c.code_page, MB_ERR_INVALID_CHARS, in.data() + i, static_cast<int>(len), w, 4);
    if (n > 0) {
      out.append(w, static_cast<std::size_t>(n));
      return len;
    }
  }
  return 0;
}

// Whole-text decoding in one call where the system can; none when it fails.
std::optional<std::wstring> decode_fast(std::string_view in, const Codec& c) {
  if (c.unit != 0) return std::nullopt;
  if (c.code_page == kCodePageUtf8 && utf8_check(in)) return std::nullopt;  // surrogates, overlong forms
  if (in.empty()) return std::wstring();
  if (has_undefined_byte(in, c)) return std::nullopt;
  const int n = MultiByteToWideChar(c.code_page, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(c.code_page, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()), w.data(), n);
  return w;
}

// `w` in the code page, or none when a character has no exact form there.
std::optional<std::string> encode(const std::wstring& w, const Codec& c) {
  std::string out;
  if (c.unit != 0) {
    for (std::size_t i = 0; i < w.size(); ++i) {
      std::uint32_t u = static_cast<std::uint16_t>(w[i]);
      if (c.unit == 4 && u >= 0xd800 && u <= 0xdbff && i + 1 < w.size()) {
        const std::uint32_t low = static_cast<std::uint16_t>(w[i + 1]);
        if (low >= 0xdc00 && low <= 0xdfff) {
          u = 0x10000 + ((u - 0xd800) << 10) + (low - 0xdc00);
          ++i;
        }
      }
      put_unit(out, u, c);
    }
    return out;
  }
  if (w.empty()) return out;
  // UTF-8 and GB18030 take only WC_ERR_INVALID_CHARS; a few stateful code
  // pages take no flags at all. Every other one is told to map nothing to
  // a look-alike and to say when it used its default character.
  const bool unicode = c.code_page == kCodePageUtf8 || c.code_page == 54936;
  const bool stateful = (c.code_page >= 50220 && c.code_page <= 57011) || c.code_page == 65000 || c.code_page == 42;
  const DWORD flags = unicode ? WC_ERR_INVALID_CHARS : stateful ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used = (unicode || stateful) ? nullptr : &used_default;
  const int n = WideCharToMultiByte(c.code_page, flags, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, used);
  if (n <= 0 || used_default) return std::nullopt;
  out.assign(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(c.code_page, flags, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, used);
  if (used_default || has_undefined_byte(out, c)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> convert_charset(std::string_view in, const char* from, const char* to,
                                           std::size_t& bad_pos) {
  const auto src = codec_of(from);
  const auto dst = codec_of(to);
  if (!src || !dst) {
    bad_pos = std::string_view::npos;
    return std::nullopt;
  }
  if (auto wide = decode_fast(in, *src))
    if (auto out = encode(*wide, *dst)) return out;
  // Character by character, to find the first one that does not convert.
  std::string out;
  for (std::size_t i = 0; i < in.size();) {
    std::wstring one;
    const std::size_t len = decode_one(in, i, *src, one);
    std::optional<std::string> piece;
    if (len > 0) piece = encode(one, *dst);
    if (!piece) {
      bad_pos = i;
      return std::nullopt;
    }
    out += *piece;
    i += len;
  }
  return out;
}

bool charset_conversion_known(const char* from, const char* to) {
  return codec_of(from) && codec_of(to);
}

}  // namespace common
