// File-system failures as the tool reports them: the system's description,
// "[Errno 2] No such file or directory: 'conf/env_conf.yml'".
#pragma once

#include <stdexcept>
#include <string>

namespace nrv {

// The file cannot be opened, read or written. what() is the system's description.
class FileError : public std::runtime_error {
 public:
  FileError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  // The error `code` (an errno value) about `path`.
  static FileError from_errno(int code, const std::string& path);
  int code() const { return code_; }

 private:
  int code_;
};

// The whole content of a file, as bytes. Throws FileError.
std::string read_file_bytes(const std::string& path);

}  // namespace nrv
