#include "Bzip2Coder.h"

#include <algorithm>

namespace nrv_assist {

Bzip2Coder::Bzip2Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size)
    : CodecSource("BZip2", std::move(input), out_size) {
  start();
}

Bzip2Coder::~Bzip2Coder() {
  if (active_) BZ2_bzDecompressEnd(&bz_);
}

void Bzip2Coder::start() {
  bz_ = bz_stream{};
  if (BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) fail("decoder cannot start");
  active_ = true;
}

std::size_t Bzip2Coder::produce(std::uint8_t* buf, std::size_t size) {
  const unsigned want = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  bz_.next_out = reinterpret_cast<char*>(buf);
  bz_.avail_out = want;
  while (bz_.avail_out == want) {
    // At the end of input the decoder may still hold part of a block.
    const bool have = fill();
    if (!have && !active_) break;
    if (!active_) start();  // a further stream follows
    bz_.next_in = have ? const_cast<char*>(reinterpret_cast<const char*>(in_)) : nullptr;
    bz_.avail_in = have ? static_cast<unsigned>(std::min<std::size_t>(in_avail_, 1u << 30)) : 0;
    const unsigned before = bz_.avail_in;
    const int ret = BZ2_bzDecompress(&bz_);
    in_ += before - bz_.avail_in;
    in_avail_ -= before - bz_.avail_in;
    if (ret == BZ_STREAM_END) {
      BZ2_bzDecompressEnd(&bz_);
      active_ = false;
      break;
    }
    if (ret == BZ_MEM_ERROR) fail("decoder cannot get its memory");
    if (ret != BZ_OK) fail("data is corrupt");
    if (!have && bz_.avail_out == want) fail("data ends early");
  }
  return want - bz_.avail_out;
}

}  // namespace nrv_assist
