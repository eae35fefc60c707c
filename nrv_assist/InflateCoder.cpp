/*
 * Inflates raw Deflate data piece by piece for CodecSource, taking input from the in_ and
 * in_avail_ window that fill() provides. Each produce call returns as soon as it has some output.
 */
#include "InflateCoder.h"

#include <algorithm>

namespace nrv_assist {

InflateCoder::InflateCoder(std::unique_ptr<ByteSource> input, std::uint64_t out_size)
    : CodecSource("Deflate", std::move(input), out_size) {
  // Negative window bits select raw Deflate with a 32 KiB window: no header is expected and no
  // checksum is verified.
  if (inflateInit2(&z_, -15) != Z_OK) fail("decoder cannot start");
}

InflateCoder::~InflateCoder() { inflateEnd(&z_); }

std::size_t InflateCoder::produce(std::uint8_t* buf, std::size_t size) {
  if (ended_) return 0;
  const uInt want = static_cast<uInt>(std::min<std::size_t>(size, 1u << 30));
  z_.next_out = buf;
  z_.avail_out = want;
  // Repeats until at least one byte comes out, since inflate may take input, such as a block
  // header, without producing any.
  while (z_.avail_out == want) {
    // At the end of input the decoder may still hold a match to copy.
    const bool have = fill();
    z_.next_in = const_cast<Bytef*>(have ? in_ : nullptr);
    z_.avail_in = have ? static_cast<uInt>(std::min<std::size_t>(in_avail_, 1u << 30)) : 0;
    const uInt before = z_.avail_in;
    const int ret = inflate(&z_, Z_NO_FLUSH);
    in_ += before - z_.avail_in;
    in_avail_ -= before - z_.avail_in;
    if (ret == Z_STREAM_END) {
      ended_ = true;
      break;
    }
    if (ret == Z_MEM_ERROR) fail("decoder cannot get its memory");
    if (ret != Z_OK && ret != Z_BUF_ERROR) fail("data is corrupt");
    // Without input and without new output, nothing can move the stream forward, so it was cut
    // short.
    if (!have && z_.avail_out == want) fail("data ends early");
  }
  return want - z_.avail_out;
}

}  // namespace nrv_assist
