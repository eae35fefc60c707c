// Method BZip2: libbz2, accepting concatenated streams.
#pragma once

#include "Bzip2Stream.h"
#include "CodecSource.h"

namespace nrv_assist {

class Bzip2Coder : public CodecSource {
 public:
  Bzip2Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size);

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override;

 private:
  Bzip2Stream bz_;
};

}  // namespace nrv_assist
