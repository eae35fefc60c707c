#pragma once

#include <vector>

#include "CodecSource.h"

namespace nrv_assist {

class Ppmd7Coder : public CodecSource {
 public:
  Ppmd7Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size, const std::vector<std::uint8_t>& props);

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override;
};

}  // namespace nrv_assist
