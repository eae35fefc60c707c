// The part of the environment configuration that comes from a loaded
// conf/env_conf.yml document.
#pragma once

#include <stdexcept>
#include <string>

#include "Value.h"

namespace nrv {

// The environment configuration cannot be built from conf/env_conf.yml.
class EnvConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The truth of plain data as the configuration reads it: null, false, 0,
// "" and empty collections count as nothing.
bool truthy(const Value& v);

// Writes DOWNLOAD_PATH, TOOLCHAIN_PATH, the six templates of the last
// ENV_PATH_LIST entry for `os_type` and TOOLCHAIN_OVERRIDES (one entry per
// key of the file, an empty mapping where it has nothing for `os_type`)
// into `env`, every "{root}" replaced by `workspace_root`. Throws
// EnvConfigError for a document of the wrong shape.
void fill_env_paths(const Value& doc, const std::string& os_type, const std::string& workspace_root,
                    Value& env);

}  // namespace nrv
