// Version keys: the integers of the dot-separated parts of a version text
// ("26.05.0_pico" -> (26, 5, 0); a part without leading digits counts 0).
//
// Each integer is held as its decimal digits without leading zeros ("0" for
// zero), so a digit run of any length is kept and compared exactly: no
// overflow, no saturation.
//
// Two comparisons exist and are kept apart on purpose:
//   operator<=>          plain tuple order; a key that begins a longer one is
//                        the smaller: (26, 5) < (26, 5, 0)
//   compare_zero_filled  the shorter key is padded with zeros:
//                        (1, 0, 9) == (1, 0, 9, 0)
#pragma once

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "Value.h"

namespace nrv {

// A value that should be a version text is not text (a YAML number, none).
class NotVersionText : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VersionKey {
 public:
  VersionKey() = default;
  VersionKey(std::initializer_list<std::uint64_t> parts);

  // The key of a version text; never fails.
  static VersionKey of(const std::string& ver);
  static VersionKey of(const char* ver) { return of(std::string(ver)); }
  // The key of plain data: throws NotVersionText unless `ver` is text.
  static VersionKey of(const Value& ver);

  const std::vector<std::string>& parts() const { return parts_; }
  // "(26, 5, 0)"
  std::string str() const;

  friend std::strong_ordering operator<=>(const VersionKey& a, const VersionKey& b);
  friend bool operator==(const VersionKey& a, const VersionKey& b) { return a.parts_ == b.parts_; }

 private:
  std::vector<std::string> parts_;
};

// Compares two keys position by position, the shorter padded with zeros.
std::strong_ordering compare_zero_filled(const VersionKey& a, const VersionKey& b);

}  // namespace nrv
