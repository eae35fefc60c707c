// An archive file opened for one sequential pass (or for positioned reads),
// read in large blocks with the system told that the access is sequential
// (InputFile-posix.cpp, InputFile-win32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nrv_assist {

class InputFile {
 public:
  // Throws ExtractError when the file cannot be opened.
  explicit InputFile(const std::string& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads up to `size` bytes at the current position; 0 at the end.
  std::size_t read(void* buf, std::size_t size);
  // Reads up to `size` bytes at `offset` without moving the position.
  std::size_t pread(void* buf, std::size_t size, std::uint64_t offset);
  std::uint64_t size() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
  std::uint64_t pos_ = 0;  // read() moves it; pread() leaves it
#else
  int fd_ = -1;
#endif
};

}  // namespace nrv_assist
