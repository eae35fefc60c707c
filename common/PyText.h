// Texts in the forms a scripting language prints values in, for messages:
// quoted literals, list form, byte literals, and the plain text form of
// plain data ("None", "True", 1.1 as "1.1").
#pragma once

#include <string>
#include <vector>

namespace common {

// 'abc' / "it's" with \\, \', \t, \n, \r and \xNN escapes of a str repr.
std::string repr_str(const std::string& s);
// ['a', 'b'] — items as repr_str, separated by ", ".
std::string repr_list(const std::vector<std::string>& items);
// b'...' — bytes literal; bytes outside printable ASCII as \xNN (lower-case).
std::string repr_bytes(const std::string& bytes);
// Shortest round-trip text of a float as a scripting language prints it
// (1.1 -> "1.1", 1e16 -> "1e+16", 3.0 -> "3.0", inf -> "inf").
std::string repr_float(double d);

}  // namespace common
