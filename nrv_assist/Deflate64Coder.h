#pragma once

#include <vector>

#include "CodecSource.h"

namespace nrv_assist {

class Deflate64Coder : public CodecSource {
 public:
  Deflate64Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size);

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override;
};

}  // namespace nrv_assist
