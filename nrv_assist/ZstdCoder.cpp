#include "ZstdCoder.h"

namespace nrv_assist {

ZstdCoder::ZstdCoder(std::unique_ptr<ByteSource> input, std::uint64_t out_size)
    : CodecSource("Zstd", std::move(input), out_size), ds_(ZSTD_createDStream()) {
  if (!ds_) fail("decoder cannot get its memory");
  // Windows up to 2 GiB, as the compressor allows with its long mode.
  ZSTD_DCtx_setParameter(ds_, ZSTD_d_windowLogMax, 31);
}

ZstdCoder::~ZstdCoder() { ZSTD_freeDStream(ds_); }

std::size_t ZstdCoder::produce(std::uint8_t* buf, std::size_t size) {
  ZSTD_outBuffer out{buf, size, 0};
  while (out.pos == 0) {
    // At the end of input the decoder may still hold output to flush.
    const bool have = fill();
    if (!have && hint_ == 0) return 0;
    ZSTD_inBuffer in{have ? in_ : nullptr, have ? in_avail_ : 0, 0};
    hint_ = ZSTD_decompressStream(ds_, &out, &in);
    in_ += in.pos;
    in_avail_ -= in.pos;
    if (ZSTD_isError(hint_)) fail(std::string("data is corrupt (") + ZSTD_getErrorName(hint_) + ")");
    if (!have && out.pos == 0) fail("data ends early");
  }
  return out.pos;
}

}  // namespace nrv_assist
