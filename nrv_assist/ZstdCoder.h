// Method Zstandard (04F71101): libzstd; it skips the skippable frames that
// the multi-threaded form puts before each chunk itself.
#pragma once

#include <zstd.h>

#include "CodecSource.h"

namespace nrv_assist {

class ZstdCoder : public CodecSource {
 public:
  ZstdCoder(std::unique_ptr<ByteSource> input, std::uint64_t out_size);
  ~ZstdCoder() override;

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override;

 private:
  ZSTD_DStream* ds_;
  std::size_t hint_ = 1;  // 0 once a frame has just ended
};

}  // namespace nrv_assist
