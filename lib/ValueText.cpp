/*
 * Renders a Value as text through two mutually recursive functions. str_of covers each kind, while
 * repr_of differs only in quoting text. Containers format their elements with repr_of, which hands
 * nested containers back to str_of, so text appears bare only at the top level and recursion goes
 * as deep as the nesting.
 */
#include "ValueText.h"

#include <fmt/format.h>

#include "PyText.h"

namespace nrv {

std::string str_of(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return "None";
    case Value::Kind::Bool: return v.as_bool() ? "True" : "False";
    case Value::Kind::Int: return fmt::format("{}", v.as_int());
    case Value::Kind::Float: return common::repr_float(v.as_float());
    case Value::Kind::Text: return v.as_text();
    case Value::Kind::List: {
      std::string out = "[";
      bool first = true;
      for (const Value& item : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        // A list of the text a and the integer 1 gives ['a', 1].
        out += repr_of(item);
      }
      return out + "]";
    }
    case Value::Kind::Map: {
      std::string out = "{";
      bool first = true;
      for (const auto& [key, val] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        out += repr_of(key);
        out += ": ";
        out += repr_of(val);
      }
      return out + "}";
    }
  }
  return {};
}

std::string repr_of(const Value& v) {
  return v.is_text() ? common::repr_str(v.as_text()) : str_of(v);
}

}  // namespace nrv
