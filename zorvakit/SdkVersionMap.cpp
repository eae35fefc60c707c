/*
 * Picks an SDK entry for a toolchain version by testing the version against an ordered rule list.
 * match() turns the version and each operator's operand into tuples of integers through
 * version_tuple(), and the operator table judges them with compare(). Numbers stay as sign and
 * digit text throughout, so a long part cannot overflow.
 */
#include "SdkVersionMap.h"

#include "LineText.h"

namespace nrv::sdkmap {
namespace {

std::optional<Part> read_int(const std::string& text) {
  const std::string s = strip_blanks(text);
  std::size_t b = 0, e = s.size();
  Part p;
  if (b < e && (s[b] == '+' || s[b] == '-')) {
    p.negative = s[b] == '-';
    ++b;
  }
  // A blank part or a lone sign has no digits and is refused, which is how "1..2" and "1." fail.
  if (b == e) return std::nullopt;
  for (std::size_t i = b; i < e; ++i)
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  while (b + 1 < e && s[b] == '0') ++b;
  // At least one digit is kept, so "007" becomes "7" and "000" becomes "0".
  p.digits = s.substr(b, e - b);
  // Zero has one form only; otherwise "-0" would compare as less than "0".
  if (p.digits == "0") p.negative = false;
  return p;
}

int compare_part(const Part& a, const Part& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int mag;
  // Without leading zeros the longer number is the greater, so "10" beats "9"; text order decides
  // only between equal lengths.
  if (a.digits.size() != b.digits.size())
    mag = a.digits.size() < b.digits.size() ? -1 : 1;
  else
    mag = a.digits.compare(b.digits) < 0 ? -1 : (a.digits == b.digits ? 0 : 1);
  return a.negative ? -mag : mag;
}

// Truthiness of a plain value, as the rules file's "empty" means it.
bool is_empty(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return true;
    case Value::Kind::Bool: return !v.as_bool();
    case Value::Kind::Int: return v.as_int() == 0;
    case Value::Kind::Float: return v.as_float() == 0.0;
    case Value::Kind::Text: return v.as_text().empty();
    case Value::Kind::List: return v.as_list().empty();
    case Value::Kind::Map: return v.as_map().empty();
  }
  return false;
}

}  // namespace

std::optional<Tuple> version_tuple(const std::string& text) {
  Tuple t;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    auto part = read_int(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (!part) return std::nullopt;
    t.push_back(*part);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return t;
}

int compare(const Tuple& a, const Tuple& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = compare_part(a[i], b[i])) return c;
  // The shared parts are equal here, so length decides: 26.5 comes before 26.5.0.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// The two-character operators must come before "<" and ">". Otherwise "<=2.0" would match "<" and
// leave "=2.0", which is no version.
const std::vector<std::pair<std::string, Op>>& sdk_ops() {
  static const std::vector<std::pair<std::string, Op>> ops = {
      {"<=", [](const Tuple& a, const Tuple& b) { return compare(a, b) <= 0; }},
      {">=", [](const Tuple& a, const Tuple& b) { return compare(a, b) >= 0; }},
      {"==", [](const Tuple& a, const Tuple& b) { return compare(a, b) == 0; }},
      {"<", [](const Tuple& a, const Tuple& b) { return compare(a, b) < 0; }},
      {">", [](const Tuple& a, const Tuple& b) { return compare(a, b) > 0; }},
  };
  return ops;
}

std::optional<Value> match(const List& rules, const std::string& toolchain_ver) {
  auto tc_ver = version_tuple(toolchain_ver);
  // An unreadable version ends the search before the rules are looked at, so even a rule without a
  // constraint does not cover it.
  if (!tc_ver) return std::nullopt;
  auto sdk_of = [](const Value& rule) -> std::optional<Value> {
    if (const Value* v = rule.find("zephyr_sdk")) return *v;
    return std::nullopt;
  };
  for (const Value& rule : rules) {
    if (!rule.is_map()) continue;  // not a rule
    const Value* constraint = rule.find("constraint");
    // A missing or empty constraint covers every readable version, so rules placed after such a
    // rule are not reached.
    if (!constraint || is_empty(*constraint)) return sdk_of(rule);
    if (!constraint->is_text()) continue;
    const std::string& text = constraint->as_text();
    for (const auto& [op, holds] : sdk_ops()) {
      if (text.compare(0, op.size(), op) != 0) continue;
      auto target = version_tuple(text.substr(op.size()));
      if (target && holds(*tc_ver, *target)) return sdk_of(rule);
      break;  // the first operator that fits decides
    }
  }
  return std::nullopt;
}

}  // namespace nrv::sdkmap
