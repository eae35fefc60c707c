// Plain data as read from YAML files: null, bool, integer, float, text,
// list, and mapping (keys kept in file order; keys may be any scalar).
//
// Text, lists and mappings are held through shared storage, so copying a
// Value costs the same whatever it holds, and a YAML alias loads as one more
// reference to its anchor's data instead of a copy of it. Shared storage is
// never changed in place: the mutable accessors first give this Value its own
// copy of the top level (copy on write), so a change made through one Value
// is never seen through another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace nrv {

class Value;
using List = std::vector<Value>;
using Map = std::vector<std::pair<Value, Value>>;

// One reference to shared, copy-on-write storage of a T.
template <class T>
class Shared {
 public:
  explicit Shared(T v) : p_(std::make_shared<T>(std::move(v))) {}
  const T& get() const { return *p_; }
  T& get_mut() {
    if (p_.use_count() > 1) p_ = std::make_shared<T>(*p_);
    return *p_;
  }
  // Whether both refer to the same storage.
  bool same(const Shared& o) const { return p_ == o.p_; }
  friend bool operator==(const Shared& a, const Shared& b) { return a.same(b) || a.get() == b.get(); }

 private:
  std::shared_ptr<T> p_;
};

class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, Text, List, Map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<std::int64_t>(i)) {}
  Value(std::int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(Shared<std::string>(std::string(s))) {}
  Value(std::string s) : v_(Shared<std::string>(std::move(s))) {}
  Value(List l) : v_(Shared<List>(std::move(l))) {}
  Value(Map m) : v_(Shared<Map>(std::move(m))) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_text() const { return kind() == Kind::Text; }
  bool is_list() const { return kind() == Kind::List; }
  bool is_map() const { return kind() == Kind::Map; }

  // Accessors throw std::bad_variant_access on the wrong kind. The mutable
  // ones unshare the top level first.
  bool as_bool() const { return std::get<bool>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_text() const { return std::get<Shared<std::string>>(v_).get(); }
  const List& as_list() const { return std::get<Shared<List>>(v_).get(); }
  List& as_list() { return std::get<Shared<List>>(v_).get_mut(); }
  const Map& as_map() const { return std::get<Shared<Map>>(v_).get(); }
  Map& as_map() { return std::get<Shared<Map>>(v_).get_mut(); }

  // Mapping lookup by a text key (non-text keys never match); nullptr when
  // absent or when this is not a mapping.
  const Value* find(const std::string& key) const {
    if (!is_map()) return nullptr;
    for (const auto& [k, val] : as_map())
      if (k.is_text() && k.as_text() == key) return &val;
    return nullptr;
  }
  Value* find(const std::string& key) {
    if (!is_map()) return nullptr;
    for (auto& [k, val] : as_map())
      if (k.is_text() && k.as_text() == key) return &val;
    return nullptr;
  }
  // Sets (or replaces in place) a text-keyed entry of a mapping.
  void set(const std::string& key, Value val) {
    if (!is_map()) v_ = Shared<Map>(Map{});
    if (Value* cur = find(key)) {
      *cur = std::move(val);
      return;
    }
    as_map().emplace_back(Value(key), std::move(val));
  }

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, std::int64_t, double, Shared<std::string>, Shared<List>, Shared<Map>> v_;
};

}  // namespace nrv
