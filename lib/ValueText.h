// Text forms of plain data, as the tool's messages show values:
// str_of: None, True/False, 15, 1.1, the text itself, [..] / {..} reprs.
// repr_of: like str_of but text is quoted ('a').
#pragma once

#include <string>

#include "Value.h"

namespace nrv {

std::string str_of(const Value& v);
std::string repr_of(const Value& v);

}  // namespace nrv
