// A decompressor of one whole file: gzip, bzip2 or xz. decode() fills the
// caller's buffer with the next decompressed bytes; it verifies every
// check the format carries (CRCs, sizes) and throws ExtractError on damaged,
// truncated or differently compressed input.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace nrv_assist {

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Writes up to `cap` bytes to `out`; returns how many, 0 only at the
  // verified end of the data.
  virtual std::size_t decode(unsigned char* out, std::size_t cap) = 0;

 protected:
  // Reports damage found after `produced` good bytes of this call: those
  // are returned first and the failure is thrown by the next call.
  std::size_t fail(const std::string& message, std::size_t produced);
  // Throws a failure that fail() has put off.
  void throw_pending() const;

 private:
  std::string pending_;
};

enum class Compression { gzip, bzip2, xz };

// The decoder for `path` compressed with `kind`; throws ExtractError when the
// file cannot be opened.
std::unique_ptr<Decoder> make_decoder(Compression kind, const std::string& path);

}  // namespace nrv_assist
