// Method Deflate: zlib's raw inflate.
#pragma once

#include <zlib.h>

#include "CodecSource.h"

namespace nrv_assist {

class InflateCoder : public CodecSource {
 public:
  InflateCoder(std::unique_ptr<ByteSource> input, std::uint64_t out_size);
  ~InflateCoder() override;

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override;

 private:
  z_stream z_{};
  // Set once the final block has ended; later produce calls then return 0 without calling inflate
  // again.
  bool ended_ = false;
};

}  // namespace nrv_assist
