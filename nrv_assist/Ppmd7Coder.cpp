#include "Ppmd7Coder.h"

namespace nrv_assist {

Ppmd7Coder::Ppmd7Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size, const std::vector<std::uint8_t>&)
    : CodecSource("PPMD", std::move(input), out_size) {
  fail("is not supported yet");
}

std::size_t Ppmd7Coder::produce(std::uint8_t*, std::size_t) { return 0; }

}  // namespace nrv_assist
