// Loads one YAML document as plain data (see Value.h). Plain scalars are
// typed by the YAML 1.1 rules of common YAML readers (null, bool
// true/false/yes/no/on/off, integers incl. 0o/0x/sexagesimal, floats);
// quoted scalars are text; timestamps stay text. Only the standard tags are
// accepted; a second document is refused; a duplicate key keeps its last
// value at the first key's place. An alias shares its anchor's data; the
// document is refused when, with its aliases expanded, it would be nested too
// deeply or hold too many nodes or too much text.
#pragma once

#include <stdexcept>
#include <string>

#include "FileError.h"
#include "Value.h"

namespace nrv {

// A YAML syntax or content error (unknown tag, second document, ...).
// what() carries the line and column.
class YamlError : public std::runtime_error {
 public:
  YamlError(const std::string& what, int line, int column)
      : std::runtime_error(what), line_(line), column_(column) {}
  int line() const { return line_; }
  int column() const { return column_; }

 private:
  int line_, column_;
};

// The input is not valid UTF-8 (a different error kind from YamlError).
class YamlEncodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Value load_yaml_text(const std::string& text);
Value load_yaml_file(const std::string& path);  // throws FileError too

}  // namespace nrv
