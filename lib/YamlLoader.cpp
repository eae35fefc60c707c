#include "YamlLoader.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>
#include <sstream>
#include <unordered_map>

#include <fmt/format.h>

#include "PyText.h"
#include "Utf8.h"

namespace nrv {

namespace {

constexpr const char* kTagPrefix = "tag:yaml.org,2002:";
// Nesting and alias expansion limits: far above any settings file, low
// enough that a hostile document cannot exhaust the stack or the memory, nor
// make a reader of the loaded data (a log line of a value) do so.
constexpr std::size_t kMaxDepth = 500;
constexpr std::size_t kMaxNodes = 1'000'000;
// Scalar text of the document with every alias expanded.
constexpr std::size_t kMaxBytes = 32u << 20;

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

// Builds plain data from the parser's events. An alias becomes one more
// reference to its anchor's value (no copy), but counts as its whole subtree
// toward the limits, so that what a reader of the result walks or prints stays
// as bounded as the document itself would be without aliases.
class Builder : public YAML::EventHandler {
 public:
  Value take_root() { return root_ ? std::move(root_->value) : Value(); }

  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}

  void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    Built b = start_leaf(mark, 0);
    finish(std::move(b), anchor);
  }

  void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
    auto it = anchors_.find(anchor);
    if (it == anchors_.end()) {
      // The anchor's own node is still open: the alias lies inside it.
      for (const Frame& f : stack_)
        if (f.anchor == anchor) fail_at("found a recursive alias", f.mark);
      fail_at("found an undefined alias", mark);
    }
    const Built& target = it->second;
    if (stack_.size() + target.height > kMaxDepth) fail_at("the document is nested too deeply", mark);
    count(target.nodes, target.bytes, mark);
    finish(Built(target), YAML::NullAnchor);
  }

  void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                const std::string& value) override {
    Built b = start_leaf(mark, value.size());
    b.value = scalar(mark, tag, value);
    b.merge_key = tag == "?" && value == "<<";
    finish(std::move(b), anchor);
  }

  void OnSequenceStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                       YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, "seq", false);
  }
  void OnSequenceEnd() override {
    Frame f = close();
    Built b = f.built_with(Value(std::move(f.items)), *this);
    b.non_map_item = f.non_map_item;
    finish(std::move(b), f.anchor);
  }

  void OnMapStart(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  YAML::EmitterStyle::value) override {
    open(mark, tag, anchor, "map", true);
  }
  void OnMapEnd() override {
    Frame f = close();
    // "<<" merges go before the mapping's own pairs; a later duplicate key
    // keeps the first one's place with the later value.
    Map map;
    std::unordered_map<std::string, std::size_t> index;
    auto add = [&](std::pair<Value, Value>&& kv) {
      if (auto id = key_identity(kv.first)) {
        auto [it, fresh] = index.emplace(std::move(*id), map.size());
        if (!fresh) {
          map[it->second].second = std::move(kv.second);
          return;
        }
      }
      map.push_back(std::move(kv));
    };
    for (auto& kv : f.merged) add(std::move(kv));
    for (auto& kv : f.own) add(std::move(kv));
    finish(f.built_with(Value(std::move(map)), *this), f.anchor);
  }

 private:
  // A finished node: its value, where it starts, and what it counts for.
  struct Built {
    Value value;
    YAML::Mark mark;
    bool merge_key = false;                   // a plain "<<"
    std::optional<YAML::Mark> non_map_item;   // of a sequence: its first item that is no mapping
    std::size_t nodes = 1, bytes = 0;         // expanded size, aliases counted in full
    std::size_t height = 1;                   // expanded nesting depth
  };

  // An open sequence or mapping.
  struct Frame {
    bool is_map;
    YAML::Mark mark;
    YAML::anchor_t anchor;
    std::size_t nodes_before, bytes_before;
    std::size_t child_height = 0;
    List items;
    std::optional<YAML::Mark> non_map_item;
    std::optional<Built> key;  // of a mapping: the key whose value comes next
    Map merged, own;

    Built built_with(Value v, const Builder& b) const {
      Built out;
      out.value = std::move(v);
      out.mark = mark;
      out.nodes = b.nodes_ - nodes_before;
      out.bytes = b.bytes_ - bytes_before;
      out.height = child_height + 1;
      return out;
    }
  };

  void check_depth(const YAML::Mark& mark) {
    if (stack_.size() >= kMaxDepth) fail_at("the document is nested too deeply", mark);
  }

  void count(std::size_t nodes, std::size_t bytes, const YAML::Mark& mark) {
    nodes_ += nodes;
    bytes_ += bytes;
    if (nodes_ > kMaxNodes) fail_at("the document expands to too many nodes", mark);
    if (bytes_ > kMaxBytes) fail_at("the document expands to too much text", mark);
  }

  Built start_leaf(const YAML::Mark& mark, std::size_t bytes) {
    check_depth(mark);
    count(1, bytes, mark);
    Built b;
    b.mark = mark;
    b.bytes = bytes;
    return b;
  }

  void open(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
            const char* kind, bool is_map) {
    check_depth(mark);
    if (!(tag == "?" || tag == "!" || tag.empty() || tag == std::string(kTagPrefix) + kind))
      unknown_tag(tag, mark);
    count(1, 0, mark);
    Frame f{};
    f.is_map = is_map;
    f.mark = mark;
    f.anchor = anchor;
    f.nodes_before = nodes_ - 1;
    f.bytes_before = bytes_;
    stack_.push_back(std::move(f));
  }

  Frame close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    return f;
  }

  // Hands a finished node to the open collection (or makes it the root).
  void finish(Built b, YAML::anchor_t anchor) {
    if (anchor != YAML::NullAnchor) anchors_[anchor] = b;
    if (stack_.empty()) {
      root_ = std::move(b);
      return;
    }
    Frame& f = stack_.back();
    f.child_height = std::max(f.child_height, b.height);
    if (!f.is_map) {
      if (!f.non_map_item && !b.value.is_map()) f.non_map_item = b.mark;
      f.items.push_back(std::move(b.value));
    } else if (!f.key) {
      if (!b.merge_key && (b.value.is_list() || b.value.is_map()))
        fail_at("found unhashable key", b.mark);
      f.key = std::move(b);
    } else if (f.key->merge_key) {
      merge_from(b, f.merged);
      f.key.reset();
    } else {
      f.own.emplace_back(std::move(f.key->value), std::move(b.value));
      f.key.reset();
    }
  }

  static void merge_from(const Built& val, Map& merged) {
    if (val.value.is_map()) {
      const Map& pairs = val.value.as_map();
      merged.insert(merged.end(), pairs.begin(), pairs.end());
    } else if (val.value.is_list()) {
      if (val.non_map_item) fail_at("expected a mapping for merging", *val.non_map_item);
      const List& subs = val.value.as_list();
      for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        merged.insert(merged.end(), it->as_map().begin(), it->as_map().end());
    } else {
      fail_at("expected a mapping or list of mappings for merging", val.mark);
    }
  }

  [[noreturn]] static void unknown_tag(const std::string& tag, const YAML::Mark& mark) {
    fail_at(fmt::format("could not determine a constructor for the tag '{}'", tag), mark);
  }

  static Value scalar(const YAML::Mark& mark, const std::string& tag, const std::string& text) {
    if (tag == "?") return resolve_plain(mark, text);
    if (tag == "!") return Value(text);  // quoted or block scalar
    const std::string prefix = kTagPrefix;
    if (tag.rfind(prefix, 0) != 0) unknown_tag(tag, mark);
    const std::string name = tag.substr(prefix.size());
    if (name == "str" || name == "timestamp") return Value(text);
    if (name == "null") return Value();
    if (name == "bool") {
      if (auto b = construct_bool(text)) return Value(*b);
      fail_at(fmt::format("invalid boolean {}", common::repr_str(text)), mark);
    }
    if (name == "int") {
      if (auto i = construct_int(text)) return Value(*i);
      fail_at(fmt::format("invalid integer {}", common::repr_str(text)), mark);
    }
    if (name == "float") {
      if (auto f = construct_float(text)) return Value(*f);
      fail_at(fmt::format("invalid float {}", common::repr_str(text)), mark);
    }
    if (name == "seq" || name == "map")
      fail_at(fmt::format("expected a {} node, but found a scalar",
                          name == "seq" ? "sequence" : "mapping"),
              mark);
    unknown_tag(tag, mark);  // binary, set, omap, pairs and the like are not plain data here
  }

  static Value resolve_plain(const YAML::Mark& mark, const std::string& text) {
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
      fail_at(fmt::format("integer out of range: {}", text), mark);
    }
    return Value(text);
  }

  std::vector<Frame> stack_;
  std::unordered_map<YAML::anchor_t, Built> anchors_;
  std::optional<Built> root_;
  std::size_t nodes_ = 0, bytes_ = 0;
};

// Refuses a further document at its first node, before any of it is read:
// yaml-cpp reports some malformed texts (",") as an endless run of empty
// documents.
class SecondDocument : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark& mark, YAML::anchor_t) override { refuse(mark); }
  void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { refuse(mark); }
  void OnScalar(const YAML::Mark& mark, const std::string&, YAML::anchor_t, const std::string&) override {
    refuse(mark);
  }
  void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {
    refuse(mark);
  }
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {
    refuse(mark);
  }
  void OnMapEnd() override {}

 private:
  [[noreturn]] static void refuse(const YAML::Mark& mark) {
    fail_at("expected a single document in the stream, but found another document", mark);
  }
};

}  // namespace

Value load_yaml_text(const std::string& text) {
  check_text(text);
  std::istringstream in(text);
  try {
    YAML::Parser parser(in);
    Builder builder;
    if (!parser.HandleNextDocument(builder)) return Value();
    SecondDocument second;
    parser.HandleNextDocument(second);
    return builder.take_root();
  } catch (const YAML::DeepRecursion& e) {
    fail_at("the document is nested too deeply", e.mark);
  } catch (const YAML::Exception& e) {
    fail_at(e.msg, e.mark);
  }
}

Value load_yaml_file(const std::string& path) { return load_yaml_text(read_file_bytes(path)); }

}  // namespace nrv
