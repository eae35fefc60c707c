// The toolchain-to-Zephyr-SDK rules of conf/zephyr_sdk_version.yml: an
// ordered list of {constraint, zephyr_sdk} mappings, the first covering
// rule wins.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Value.h"

namespace nrv::sdkmap {

// One integer part of a version tuple, kept exactly (no size limit):
// sign and digits without leading zeros ("0" for zero).
struct Part {
  bool negative = false;
  std::string digits;
  friend bool operator==(const Part&, const Part&) = default;
};
using Tuple = std::vector<Part>;

// Splits at every "." and reads each part as a decimal integer (blanks
// around it and a leading sign allowed). Nullopt when a part is not such an
// integer (empty, letters, "26.05.0_pico").
std::optional<Tuple> version_tuple(const std::string& text);

// Plain tuple comparison: element by element, a tuple that begins a longer
// one is the smaller. Returns <0, 0, >0.
int compare(const Tuple& a, const Tuple& b);

// The operator table, tried in this order: "<=", ">=", "==", "<", ">".
using Op = std::function<bool(const Tuple&, const Tuple&)>;
const std::vector<std::pair<std::string, Op>>& sdk_ops();

// The `zephyr_sdk` value of the first rule that covers `toolchain_ver`, or
// nullopt (no rule covers it, the version is unreadable, or the covering
// rule has no `zephyr_sdk`).
std::optional<Value> match(const List& rules, const std::string& toolchain_ver);

}  // namespace nrv::sdkmap
