// The process environment as an ordered copy, in UTF-8.
#pragma once

#include <string>
#include <vector>

#include "Subprocess.h"

namespace nrv {

// The "NAME=value" entries of the process environment in its own order.
std::vector<std::string> environment_entries();

// The process environment in its own order; with `windows_names` the names
// are upper case and one entry remains per name (at the first place, the
// last value), as Windows treats names without regard to case.
common::Environment copy_process_environment(bool windows_names);

}  // namespace nrv
