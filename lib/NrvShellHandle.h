// What the components see of the shell object: its logger, downloader and
// command runner, and its YAML file reader. ZorvaCLI implements it; tests
// implement it with fakes.
#pragma once

#include <optional>
#include <string>

#include "Value.h"

namespace nrv {

class NrvLogger;
class NrvFileDL;
class NrvConsole;

class NrvShellHandle {
 public:
  virtual ~NrvShellHandle() = default;
  virtual NrvLogger& nrv_log() = 0;
  virtual NrvFileDL& nrv_download() = 0;
  virtual NrvConsole& nrv_console() = 0;
  // Reads the YAML file and returns its document, or its top-level entry
  // under `label` when a non-empty label is given. Failures propagate.
  virtual Value load_data_from_yaml(const std::string& filename,
                                    const std::optional<std::string>& label = std::nullopt) = 0;
};

}  // namespace nrv
