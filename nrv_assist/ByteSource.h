// A pull stream of bytes: the pack streams of a 7z archive and every decoder
// stage on top of them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nrv_assist {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to `size` bytes into `buf`; returns 0 only at the end of the
  // stream (or when `size` is 0). Throws ExtractError on damaged input.
  virtual std::size_t read(std::uint8_t* buf, std::size_t size) = 0;
};

}  // namespace nrv_assist
