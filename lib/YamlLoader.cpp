#include "YamlLoader.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "PyText.h"
#include "Utf8.h"

namespace nrv {

namespace {

constexpr const char* kTagPrefix = "tag:yaml.org,2002:";
// Nesting and alias expansion limits: far above any settings file, low
// enough that a hostile document cannot exhaust the stack or the memory.
constexpr std::size_t kMaxDepth = 500;
constexpr std::size_t kMaxNodes = 1'000'000;

[[noreturn]] void fail(const std::string& what, int line, int column) {
  throw YamlError(fmt::format("{} (line {}, column {})", what, line, column), line, column);
}

[[noreturn]] void fail_at(const std::string& what, const YAML::Mark& mark) {
  fail(what, mark.line + 1, mark.column + 1);
}

// The characters a YAML stream may hold (tab, line ends, printable text).
bool allowed_in_stream(char32_t cp) {
  return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0x7E) || cp == 0x85 ||
         (cp >= 0xA0 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

void check_text(const std::string& text) {
  if (auto bad = common::utf8_check(text)) throw YamlEncodingError(bad->message(text));
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    char32_t cp;
    common::utf8_next(text, i, cp);
    if (!allowed_in_stream(cp)) {
      auto [line, column] = common::line_column(text, at);
      fail(fmt::format("unacceptable character #x{:04x}: special characters are not allowed",
                       static_cast<unsigned>(cp)),
           line, column);
    }
  }
}

std::string strip_underscores(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool parse_unsigned(const std::string& digits, int base, std::int64_t& out) {
  if (digits.empty()) return false;
  const char* end = digits.data() + digits.size();
  auto [p, ec] = std::from_chars(digits.data(), end, out, base);
  return ec == std::errc() && p == end && out >= 0;
}

// An integer from its YAML 1.1 text: sign, then 0b / 0x / leading-0 octal /
// base-60 parts joined by ':' / decimal; underscores are ignored.
std::optional<std::int64_t> construct_int(const std::string& text) {
  std::string v = strip_underscores(text);
  if (v.empty()) return std::nullopt;
  bool negative = false;
  if (v[0] == '-' || v[0] == '+') {
    negative = v[0] == '-';
    v.erase(0, 1);
  }
  std::int64_t mag = 0;
  bool ok;
  if (v == "0") {
    ok = true;
  } else if (v.rfind("0b", 0) == 0) {
    ok = parse_unsigned(v.substr(2), 2, mag);
  } else if (v.rfind("0x", 0) == 0) {
    ok = parse_unsigned(v.substr(2), 16, mag);
  } else if (!v.empty() && v[0] == '0') {
    ok = parse_unsigned(v, 8, mag);
  } else if (v.find(':') != std::string::npos) {
    ok = true;
    std::size_t start = 0;
    while (ok) {
      const std::size_t colon = v.find(':', start);
      std::int64_t part = 0;
      ok = parse_unsigned(v.substr(start, colon - start), 10, part);
      if (ok && (mag > (std::numeric_limits<std::int64_t>::max() - part) / 60)) ok = false;
      if (ok) mag = mag * 60 + part;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  } else {
    ok = parse_unsigned(v, 10, mag);
  }
  if (!ok) return std::nullopt;
  return negative ? -mag : mag;
}

// Whether unsigned decimal text ("123.45e+6") that no double can hold is
// beyond the largest double rather than below the smallest.
bool overflows(std::string_view s) {
  const std::size_t e = s.find_first_of("eE");
  const std::string_view mantissa = s.substr(0, e);
  long long exp10 = 0;
  if (e != std::string_view::npos) {
    std::size_t k = e + 1;
    const bool negative = k < s.size() && s[k] == '-';
    if (k < s.size() && (s[k] == '-' || s[k] == '+')) ++k;
    for (; k < s.size(); ++k) exp10 = std::min<long long>(exp10 * 10 + (s[k] - '0'), 1'000'000'000);
    if (negative) exp10 = -exp10;
  }
  std::size_t dot = mantissa.find('.');
  if (dot == std::string_view::npos) dot = mantissa.size();
  const std::size_t first = mantissa.find_first_of("123456789");
  if (first == std::string_view::npos) return false;
  // The value is about 0.d x 10^lead.
  const long long lead = first < dot ? static_cast<long long>(dot - first)
                                     : -static_cast<long long>(first - dot - 1);
  return lead + exp10 > 0;
}

bool parse_double(const std::string& s, double& out) {
  if (s.empty()) return false;
  const char* end = s.data() + s.size();
  auto [p, ec] = std::from_chars(s.data(), end, out, std::chars_format::general);
  if (p != end) return false;
  // Out of range leaves `out` untouched: the value is infinite or zero.
  if (ec == std::errc::result_out_of_range)
    out = overflows(s) ? std::numeric_limits<double>::infinity() : 0.0;
  return ec == std::errc() || ec == std::errc::result_out_of_range;
}

std::optional<double> construct_float(const std::string& text) {
  std::string v = lower(strip_underscores(text));
  if (v.empty()) return std::nullopt;
  double sign = 1;
  if (v[0] == '-' || v[0] == '+') {
    if (v[0] == '-') sign = -1;
    v.erase(0, 1);
  }
  if (v == ".inf") return sign * std::numeric_limits<double>::infinity();
  if (v == ".nan") return std::numeric_limits<double>::quiet_NaN();
  double out = 0;
  if (v.find(':') != std::string::npos) {
    double base = 1;
    std::size_t end = v.size();
    while (true) {
      const std::size_t colon = v.rfind(':', end - 1);
      const std::size_t start = colon == std::string::npos ? 0 : colon + 1;
      double part;
      if (end == 0 || !parse_double(v.substr(start, end - start), part)) return std::nullopt;
      out += part * base;
      base *= 60;
      if (colon == std::string::npos) break;
      end = colon;
    }
    return sign * out;
  }
  if (!parse_double(v, out)) return std::nullopt;
  return sign * out;
}

std::optional<bool> construct_bool(const std::string& text) {
  const std::string v = lower(text);
  if (v == "yes" || v == "true" || v == "on") return true;
  if (v == "no" || v == "false" || v == "off") return false;
  return std::nullopt;
}

// Plain scalars are typed by the YAML 1.1 implicit rules. The matchers
// below are the rules' regular expressions written out as single scans, so
// that a scalar of any length is matched in linear time and constant stack.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Moves `i` past the characters of s[i..] that `ok` accepts.
template <class Pred>
void skip(std::string_view s, std::size_t& i, Pred ok) {
  while (i < s.size() && ok(s[i])) ++i;
}

// ":[0-5]?[0-9]" repeated one or more times from s[i]; stops before the first
// character that cannot continue it.
bool sexagesimal_parts(std::string_view s, std::size_t& i) {
  bool any = false;
  while (i < s.size() && s[i] == ':') {
    std::size_t k = i + 1;
    if (k + 1 < s.size() && s[k] >= '0' && s[k] <= '5' && is_digit(s[k + 1])) {
      k += 2;
    } else if (k < s.size() && is_digit(s[k])) {
      k += 1;
    } else {
      return false;
    }
    i = k;
    any = true;
  }
  return any;
}

bool is_yaml_bool(std::string_view s) {
  static constexpr std::string_view kWords[] = {
      "yes", "Yes", "YES", "no",    "No",    "NO",    "true", "True", "TRUE",
      "false", "False", "FALSE", "on", "On", "ON", "off",  "Off",  "OFF"};
  for (std::string_view w : kWords)
    if (s == w) return true;
  return false;
}

// [-+]?0b[0-1_]+ | [-+]?0[0-7_]+ | [-+]?(?:0|[1-9][0-9_]*) | [-+]?0x[0-9a-fA-F_]+
// | [-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+
bool is_yaml_int(std::string_view s) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  const std::string_view v = s.substr(i);
  if (v.empty()) return false;
  auto all = [&](std::size_t from, auto ok) {
    std::size_t k = from;
    skip(v, k, ok);
    return from < v.size() && k == v.size();
  };
  if (v.substr(0, 2) == "0b") return all(2, [](char c) { return c == '0' || c == '1' || c == '_'; });
  if (v.substr(0, 2) == "0x")
    return all(2, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) || c == '_'; });
  if (v == "0") return true;
  if (v[0] == '0') return all(1, [](char c) { return (c >= '0' && c <= '7') || c == '_'; });
  if (!is_digit(v[0])) return false;
  std::size_t k = 1;
  skip(v, k, [](char c) { return is_digit(c) || c == '_'; });
  if (k == v.size()) return true;
  return sexagesimal_parts(v, k) && k == v.size();
}

// [-+]?(?:[0-9][0-9_]*)\.[0-9_]*(?:[eE][-+][0-9]+)? | \.[0-9][0-9_]*(?:[eE][-+][0-9]+)?
// | [-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\.[0-9_]* | [-+]?\.(?:inf|Inf|INF) | \.(?:nan|NaN|NAN)
bool is_yaml_float(std::string_view s) {
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  const bool sign = !s.empty() && (s[0] == '-' || s[0] == '+');
  const std::string_view v = s.substr(sign ? 1 : 0);
  if (v == ".inf" || v == ".Inf" || v == ".INF") return true;
  auto digits_ = [](char c) { return is_digit(c) || c == '_'; };
  // The optional exponent, then the end.
  auto exponent_then_end = [&](std::size_t k) {
    if (k == v.size()) return true;
    if (v[k] != 'e' && v[k] != 'E') return false;
    if (++k >= v.size() || (v[k] != '-' && v[k] != '+')) return false;
    const std::size_t first = ++k;
    skip(v, k, is_digit);
    return k > first && k == v.size();
  };
  if (v.empty()) return false;
  if (v[0] == '.') {
    if (sign || v.size() < 2 || !is_digit(v[1])) return false;
    std::size_t k = 2;
    skip(v, k, digits_);
    return exponent_then_end(k);
  }
  if (!is_digit(v[0])) return false;
  std::size_t k = 1;
  skip(v, k, digits_);
  if (k < v.size() && v[k] == '.') {
    skip(v, ++k, digits_);
    return exponent_then_end(k);
  }
  if (!sexagesimal_parts(v, k) || k >= v.size() || v[k] != '.') return false;
  skip(v, ++k, digits_);
  return k == v.size();
}

// Dictionary-key identity of a scripting language, as a text: numbers (bool
// included) compare by exact value, text by text. None for NaN, which equals
// no key, itself included.
std::optional<std::string> key_identity(const Value& k) {
  constexpr double kTwo63 = 9223372036854775808.0;
  switch (k.kind()) {
    case Value::Kind::Null: return std::string("z");
    case Value::Kind::Bool: return fmt::format("n{}", k.as_bool() ? 1 : 0);
    case Value::Kind::Int: return fmt::format("n{}", k.as_int());
    case Value::Kind::Float: {
      const double d = k.as_float();
      if (std::isnan(d)) return std::nullopt;
      if (d == std::trunc(d) && d >= -kTwo63 && d < kTwo63)
        return fmt::format("n{}", static_cast<std::int64_t>(d));
      return "f" + common::repr_float(d);
    }
    case Value::Kind::Text: return "s" + k.as_text();
    default: return std::nullopt;  // lists and mappings are refused as keys
  }
}

class Builder {
 public:
  Value build(const YAML::Node& node) {
    if (path_.size() >= kMaxDepth) fail_at("the document is nested too deeply", node.Mark());
    for (const YAML::Node& up : path_)
      if (up.is(node)) fail_at("found a recursive alias", node.Mark());
    if (++count_ > kMaxNodes) fail_at("the document expands to too many nodes", node.Mark());
    path_.push_back(node);
    Value v = build_node(node);
    path_.pop_back();
    return v;
  }

 private:
  Value build_node(const YAML::Node& node) {
    const std::string& tag = node.Tag();
    switch (node.Type()) {
      case YAML::NodeType::Null:
      case YAML::NodeType::Undefined:
        if (tag.empty() || tag == "?" || tag == "!" || tag == std::string(kTagPrefix) + "null")
          return Value();
        if (tag == std::string(kTagPrefix) + "str") return Value("");
        return scalar(node, "");
      case YAML::NodeType::Scalar: return scalar(node, node.Scalar());
      case YAML::NodeType::Sequence: {
        check_collection_tag(node, "seq");
        List items;
        for (const YAML::Node& item : node) items.push_back(build(item));
        return items;
      }
      case YAML::NodeType::Map: {
        check_collection_tag(node, "map");
        std::vector<std::pair<Value, Value>> pairs;
        collect_pairs(node, pairs);
        Map map;
        std::unordered_map<std::string, std::size_t> index;
        for (auto& [k, v] : pairs) {
          if (auto id = key_identity(k)) {
            auto [it, fresh] = index.emplace(std::move(*id), map.size());
            if (!fresh) {
              map[it->second].second = std::move(v);
              continue;
            }
          }
          map.emplace_back(std::move(k), std::move(v));
        }
        return map;
      }
    }
    return Value();
  }

  void check_collection_tag(const YAML::Node& node, const char* kind) {
    const std::string& tag = node.Tag();
    if (tag == "?" || tag == "!" || tag.empty() || tag == std::string(kTagPrefix) + kind) return;
    unknown_tag(node);
  }

  [[noreturn]] static void unknown_tag(const YAML::Node& node) {
    fail_at(fmt::format("could not determine a constructor for the tag '{}'", node.Tag()),
            node.Mark());
  }

  // The pairs of a mapping in order, with "<<" merge keys replaced by the
  // pairs of the merged mappings (placed before the mapping's own pairs).
  void collect_pairs(const YAML::Node& node, std::vector<std::pair<Value, Value>>& out) {
    std::vector<std::pair<Value, Value>> merged, own;
    for (auto it = node.begin(); it != node.end(); ++it) {
      const YAML::Node& key = it->first;
      const YAML::Node& val = it->second;
      if (key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<") {
        merge_from(val, merged);
        continue;
      }
      Value k = build(key);
      if (k.is_list() || k.is_map()) fail_at("found unhashable key", key.Mark());
      own.emplace_back(std::move(k), build(val));
    }
    out.insert(out.end(), std::make_move_iterator(merged.begin()),
               std::make_move_iterator(merged.end()));
    out.insert(out.end(), std::make_move_iterator(own.begin()),
               std::make_move_iterator(own.end()));
  }

  void merge_from(const YAML::Node& val, std::vector<std::pair<Value, Value>>& merged) {
    auto pairs_of = [&](const YAML::Node& m) {
      Value built = build(m);
      return std::move(built.as_map());
    };
    if (val.IsMap()) {
      for (auto& p : pairs_of(val)) merged.push_back(std::move(p));
    } else if (val.IsSequence()) {
      std::vector<Map> subs;
      for (const YAML::Node& sub : val) {
        if (!sub.IsMap()) fail_at("expected a mapping for merging", sub.Mark());
        subs.push_back(pairs_of(sub));
      }
      for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        for (auto& p : *it) merged.push_back(std::move(p));
    } else {
      fail_at("expected a mapping or list of mappings for merging", val.Mark());
    }
  }

  Value scalar(const YAML::Node& node, const std::string& text) {
    const std::string& tag = node.Tag();
    if (tag == "?") return resolve_plain(node, text);
    if (tag == "!") return Value(text);  // quoted or block scalar
    const std::string prefix = kTagPrefix;
    if (tag.rfind(prefix, 0) != 0) unknown_tag(node);
    const std::string name = tag.substr(prefix.size());
    if (name == "str" || name == "timestamp") return Value(text);
    if (name == "null") return Value();
    if (name == "bool") {
      if (auto b = construct_bool(text)) return Value(*b);
      fail_at(fmt::format("invalid boolean {}", common::repr_str(text)), node.Mark());
    }
    if (name == "int") {
      if (auto i = construct_int(text)) return Value(*i);
      fail_at(fmt::format("invalid integer {}", common::repr_str(text)), node.Mark());
    }
    if (name == "float") {
      if (auto f = construct_float(text)) return Value(*f);
      fail_at(fmt::format("invalid float {}", common::repr_str(text)), node.Mark());
    }
    if (name == "seq" || name == "map")
      fail_at(fmt::format("expected a {} node, but found a scalar",
                          name == "seq" ? "sequence" : "mapping"),
              node.Mark());
    unknown_tag(node);  // binary, set, omap, pairs and the like are not plain data here
  }

  static Value resolve_plain(const YAML::Node& node, const std::string& text) {
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
      return Value();
    const char c = text[0];
    const bool numeric_start = (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
    const bool bool_start = std::strchr("yYnNtTfFoO", c) != nullptr;
    if (bool_start && is_yaml_bool(text)) return Value(*construct_bool(text));
    if (numeric_start && is_yaml_float(text)) {
      if (auto f = construct_float(text)) return Value(*f);
    }
    if (numeric_start && is_yaml_int(text)) {
      if (auto i = construct_int(text)) return Value(*i);
      fail_at(fmt::format("integer out of range: {}", text), node.Mark());
    }
    return Value(text);
  }

  std::vector<YAML::Node> path_;
  std::size_t count_ = 0;
};

}  // namespace

Value load_yaml_text(const std::string& text) {
  check_text(text);
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(text);
  } catch (const YAML::DeepRecursion& e) {
    fail_at("the document is nested too deeply", e.mark);
  } catch (const YAML::Exception& e) {
    fail_at(e.msg, e.mark);
  }
  if (docs.empty()) return Value();
  if (docs.size() > 1) fail_at("expected a single document in the stream, but found another document", docs[1].Mark());
  try {
    return Builder().build(docs[0]);
  } catch (const YAML::Exception& e) {
    fail_at(e.msg, e.mark);
  }
}

Value load_yaml_file(const std::string& path) { return load_yaml_text(read_file_bytes(path)); }

}  // namespace nrv
