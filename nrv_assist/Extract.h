// The extract sub-command: chooses the archive reader by file name and
// unpacks the archive into a folder through Placement.
#pragma once

#include <string>

namespace nrv_assist {

// Returns the exit status (0 success, 1 failure); writes its messages to
// standard error. A failure to create `dst` is not caught (it propagates).
int cmd_extract(const std::string& src, const std::string& dst);

}  // namespace nrv_assist
