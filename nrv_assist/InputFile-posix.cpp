/*
 * Reads a file through a POSIX descriptor that the object owns from construction to destruction.
 * Sequential reads advance the descriptor's own position, while positioned reads leave it alone,
 * so the two can be mixed freely. System failures surface as ExtractError with the path and the
 * errno text.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "Placement.h"

namespace nrv_assist {

InputFile::InputFile(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw ExtractError(fmt::format("cannot open '{}': {}", path, std::strerror(errno)));
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t InputFile::read(void* buf, std::size_t size) {
  while (true) {
    // May return fewer bytes than asked for; 0 means the end of the file. Only a call interrupted
    // by a signal is repeated.
    ssize_t n = ::read(fd_, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw ExtractError(fmt::format("cannot read '{}': {}", path_, std::strerror(errno)));
  }
}

std::size_t InputFile::pread(void* buf, std::size_t size, std::uint64_t offset) {
  std::size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < size) {
    ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
    // End of the file: the caller sees it as a count below `size`, not as an error.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ExtractError(fmt::format("cannot read '{}': {}", path_, std::strerror(errno)));
    }
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::uint64_t InputFile::size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) throw ExtractError(fmt::format("cannot read '{}': {}", path_, std::strerror(errno)));
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace nrv_assist
