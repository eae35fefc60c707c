#include "Deflate64Coder.h"

namespace nrv_assist {

Deflate64Coder::Deflate64Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size)
    : CodecSource("Deflate64", std::move(input), out_size) {
  fail("is not supported yet");
}

std::size_t Deflate64Coder::produce(std::uint8_t*, std::size_t) { return 0; }

}  // namespace nrv_assist
