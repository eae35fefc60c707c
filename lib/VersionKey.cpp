/*
 * Turns version text into a list of digit strings and orders such lists. Both ways of building a
 * key store parts without leading zeros, and compare_digits depends on that form. The two
 * orderings share it and differ only in how they treat keys of unequal length.
 */
#include "VersionKey.h"

#include "ValueText.h"

namespace nrv {

namespace {

const std::string kZero = "0";

// Numbers as normalised digit strings: the longer is the larger.
std::strong_ordering compare_digits(const std::string& a, const std::string& b) {
  // With no leading zeros, "10" beats "9" by length, where a plain text compare would put "9"
  // first.
  if (a.size() != b.size()) return a.size() <=> b.size();
  int c = a.compare(b);
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::string part_number(const std::string& ver, size_t begin, size_t end) {
  size_t digits_end = begin;
  while (digits_end < end && ver[digits_end] >= '0' && ver[digits_end] <= '9') ++digits_end;
  // Stops at the last digit, so "007" gives "7" and "00" still gives "0".
  size_t first = begin;
  while (first + 1 < digits_end && ver[first] == '0') ++first;
  if (first == digits_end) return kZero;
  return ver.substr(first, digits_end - first);
}

}  // namespace

VersionKey::VersionKey(std::initializer_list<std::uint64_t> parts) {
  for (std::uint64_t p : parts) parts_.push_back(std::to_string(p));
}

VersionKey VersionKey::of(const std::string& ver) {
  VersionKey key;
  size_t begin = 0;
  for (;;) {
    size_t dot = ver.find('.', begin);
    size_t end = dot == std::string::npos ? ver.size() : dot;
    // An empty part also adds "0": "1." becomes (1, 0), and empty text becomes (0,).
    key.parts_.push_back(part_number(ver, begin, end));
    if (dot == std::string::npos) break;
    begin = dot + 1;
  }
  return key;
}

VersionKey VersionKey::of(const Value& ver) {
  if (!ver.is_text()) throw NotVersionText("not a version text: " + repr_of(ver));
  return of(ver.as_text());
}

std::string VersionKey::str() const {
  std::string out = "(";
  for (size_t i = 0; i < parts_.size(); ++i) {
    if (i) out += ", ";
    out += parts_[i];
  }
  // A single part prints with a trailing comma, as in (5,).
  if (parts_.size() == 1) out += ",";
  return out + ")";
}

std::strong_ordering operator<=>(const VersionKey& a, const VersionKey& b) {
  size_t n = std::min(a.parts_.size(), b.parts_.size());
  for (size_t i = 0; i < n; ++i) {
    auto c = compare_digits(a.parts_[i], b.parts_[i]);
    if (c != 0) return c;
  }
  return a.parts_.size() <=> b.parts_.size();
}

std::strong_ordering compare_zero_filled(const VersionKey& a, const VersionKey& b) {
  size_t n = std::max(a.parts().size(), b.parts().size());
  for (size_t i = 0; i < n; ++i) {
    const std::string& x = i < a.parts().size() ? a.parts()[i] : kZero;
    const std::string& y = i < b.parts().size() ? b.parts()[i] : kZero;
    auto c = compare_digits(x, y);
    if (c != 0) return c;
  }
  // Keys equal here can still differ under operator==, such as (1, 0) and (1, 0, 0).
  return std::strong_ordering::equal;
}

}  // namespace nrv
