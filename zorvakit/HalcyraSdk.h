// The Halcyra SDK: folder naming in the workspace root, the scan for
// installed versions, the tag query over HTTPS, and the pieces of the
// west-based installation that need no shell state.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace nrv::halcyra {

extern const std::string GITHUB_API;    // tag list on the public host's REST API
extern const std::string GITHUB_URL;    // public clone URL
extern const std::string INTERNAL_URL;  // internal manifest repository (ssh)
inline const std::string DIR_PREFIX = "Halcyra";
inline const std::string INTERNAL_DIR = "zephyrproject";

// "zephyrproject" for "internal", else "Halcyra-<version>".
std::string dir_name(const std::string& version);

// Versions installed in `zorva_path`: folders "Halcyra-<v>" (links to folders
// count) and "internal" for "zephyrproject". Empty when the root is empty or
// not a folder; a root that cannot be listed throws.
std::set<std::string> installed_versions(const std::string& zorva_path);

// Outcome of the tag query.
struct TagQuery {
  enum class Status { Ok, FetchFailed, ParseFailed } status = Status::Ok;
  std::string error;     // {exc} of the failure line
  nlohmann::ordered_json body;  // the parsed answer when Ok (members in the answer's order)
};

// GET `url` with the Accept and User-Agent headers, redirects followed, the
// user's proxy settings honoured, `net_timeout` seconds on the connection and
// on each wait for data, peer and host verified. `cacert` = the only trusted
// bundle when set, else the system store.
TagQuery query_tags(const std::string& url, const std::optional<std::string>& cacert,
                    long net_timeout);

// One shell word for `text`: as is when it holds only letters, digits and
// @%+=:,./-_ (and is not empty), else in single quotes with inner quotes
// written as '\''.
std::string shell_quote(const std::string& text);

// Whether `path` is a regular file the user may execute.
bool is_executable_file(const std::string& path);

// The first executable `name` in the folders of PATH, or nullopt. A hit in
// a relative folder comes back as an absolute path (it is run from another
// working folder); no PATH means /bin:/usr/bin, an empty PATH no folder.
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace nrv::halcyra
