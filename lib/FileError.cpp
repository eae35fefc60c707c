/*
 * Reads a file whole into memory and turns a failed open or read into a FileError that carries the
 * errno value and a message naming the path.
 */
#include "FileError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "FsPath.h"
#include "PyText.h"

namespace nrv {

FileError FileError::from_errno(int code, const std::string& path) {
  return FileError(code, fmt::format("[Errno {}] {}: {}", code, std::strerror(code),
                                     common::repr_str(path)));
}

std::string read_file_bytes(const std::string& path) {
  std::FILE* f = common::open_file(path, "rb");
  if (!f) throw FileError::from_errno(errno, path);
  std::string data;
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
  // errno is saved before fclose, which may overwrite it.
  const int err = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (err) throw FileError::from_errno(err, path);
  return data;
}

}  // namespace nrv
