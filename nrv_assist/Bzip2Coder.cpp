#include "Bzip2Coder.h"

#include <algorithm>

namespace nrv_assist {

Bzip2Coder::Bzip2Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size)
    : CodecSource("BZip2", std::move(input), out_size) {
  if (!bz_.start()) fail("decoder cannot start");
}

std::size_t Bzip2Coder::produce(std::uint8_t* buf, std::size_t size) {
  bz_stream& bs = bz_.bs;
  const unsigned want = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
  bs.next_out = reinterpret_cast<char*>(buf);
  bs.avail_out = want;
  while (bs.avail_out == want) {
    // At the end of input the decoder may still hold part of a block.
    const bool have = fill();
    if (!have && !bz_.active()) break;
    if (!bz_.active() && !bz_.start()) fail("decoder cannot start");  // a further stream follows
    bs.next_in = have ? const_cast<char*>(reinterpret_cast<const char*>(in_)) : nullptr;
    bs.avail_in = have ? static_cast<unsigned>(std::min<std::size_t>(in_avail_, 1u << 30)) : 0;
    const unsigned before = bs.avail_in;
    const int ret = BZ2_bzDecompress(&bs);
    in_ += before - bs.avail_in;
    in_avail_ -= before - bs.avail_in;
    if (ret == BZ_STREAM_END) {
      // A stream may end before this call wrote anything: go on into the
      // next one, if there is one.
      bz_.end();
      continue;
    }
    if (ret == BZ_MEM_ERROR) fail("decoder cannot get its memory");
    if (ret != BZ_OK) fail("data is corrupt");
    if (!have && bs.avail_out == want) fail("data ends early");
  }
  return want - bs.avail_out;
}

}  // namespace nrv_assist
