// The extract sub-command: chooses the archive reader by file name and
// unpacks the archive into a folder through Placement.
#pragma once

#include <string>

namespace nrv_assist {

// Returns the exit status (0 success, 1 failure); writes its messages to
// standard error. A failure to create `dst` is not caught (it propagates).
int cmd_extract(const std::string& src, const std::string& dst);

// The last component of `src` (after its last "/" or "\" and a drive such
// as "C:"), lower-cased.
std::string archive_basename(const std::string& src);
// The last extension of a basename (".gz" of "x.tar.gz"); empty when there
// is no dot, or only dots come before the last one.
std::string archive_extension(const std::string& basename);

}  // namespace nrv_assist
