/*
 * Reads a file through a Win32 handle, with the sequential position kept in pos_ instead of in the
 * handle. Sequential reads are built on the positioned one, which loops until the request is
 * filled or the file ends. Failures surface as ExtractError with the system's text.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>

#include <fmt/format.h>

#include "FsPath.h"
#include "InputFile.h"
#include "Placement.h"
#include "WinText.h"

namespace nrv_assist {

namespace {

// ReadFile takes at most a DWORD's worth at once.
constexpr std::size_t kMaxChunk = 1u << 30;

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
  // The share flags let other processes read, write, rename or delete the file while it is open
  // here.
  HANDLE h = CreateFileW(common::fs_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    throw ExtractError(fmt::format("cannot open '{}': {}", path, common::win_error_text(GetLastError())));
  handle_ = h;
}

InputFile::~InputFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::size_t InputFile::read(void* buf, std::size_t size) {
  // At most 1 GiB is read per call, so a larger request comes back short even before the end of
  // the file.
  const std::size_t n = pread(buf, std::min(size, kMaxChunk), pos_);
  pos_ += n;
  return n;
}

std::size_t InputFile::pread(void* buf, std::size_t size, std::uint64_t offset) {
  // Every read names its offset, so read() and pread() never disturb each
  // other through the handle's own file pointer.
  std::size_t done = 0;
  char* p = static_cast<char*>(buf);
  while (done < size) {
    OVERLAPPED at{};
    const std::uint64_t where = offset + done;
    // The 64-bit position is split into two halves: 0x100000010 gives Offset 0x10 and OffsetHigh
    // 1.
    at.Offset = static_cast<DWORD>(where & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min(size - done, kMaxChunk));
    if (!ReadFile(static_cast<HANDLE>(handle_), p + done, want, &got, &at)) {
      const DWORD err = GetLastError();
      // With an explicit offset, ReadFile reports a start at or past the end as this error; it is
      // a normal end, and the bytes gathered so far are returned.
      if (err == ERROR_HANDLE_EOF) break;
      throw ExtractError(fmt::format("cannot read '{}': {}", path_, common::win_error_text(err)));
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::uint64_t InputFile::size() const {
  LARGE_INTEGER n;
  if (!GetFileSizeEx(static_cast<HANDLE>(handle_), &n))
    throw ExtractError(fmt::format("cannot read '{}': {}", path_, common::win_error_text(GetLastError())));
  return static_cast<std::uint64_t>(n.QuadPart);
}

}  // namespace nrv_assist
