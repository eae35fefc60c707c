#include "Ppmd7Coder.h"

#include "Ppmd7Model.h"

namespace nrv_assist {

namespace {
constexpr std::uint32_t kTop = 1u << 24;
constexpr std::uint32_t kMinMemory = 1u << 11;
// The format allows models of up to 4 GiB, but the model fills its memory at
// tens of bytes per decoded byte, so a hostile stream of a few hundred
// megabytes could make us take all of that. Models above 2 GiB are refused.
constexpr std::uint32_t kMaxMemory = 1u << 31;
}  // namespace

Ppmd7Coder::Ppmd7Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size,
                       const std::vector<std::uint8_t>& props)
    : CodecSource("PPMD", std::move(input), out_size), model_(std::make_unique<Ppmd7Model>()) {
  if (props.size() != 5) fail("properties are invalid");
  const unsigned order = props[0];
  const std::uint32_t memory = props[1] | (props[2] << 8) | (props[3] << 16) | (std::uint32_t{props[4]} << 24);
  if (order < 2 || order > 64 || memory < kMinMemory) fail("properties are invalid");
  if (memory > kMaxMemory) fail("model size of " + std::to_string(memory >> 20) + " MiB is not supported");
  if (!model_->allocate(memory)) fail("decoder cannot get its memory");
  model_->init(order);
}

Ppmd7Coder::~Ppmd7Coder() = default;

std::uint8_t Ppmd7Coder::next_byte() {
  if (!fill()) {
    ++overrun_;
    return 0;
  }
  --in_avail_;
  return *in_++;
}

void Ppmd7Coder::normalize() {
  if (range_ < kTop) {
    code_ = (code_ << 8) | next_byte();
    range_ <<= 8;
    if (range_ < kTop) {
      code_ = (code_ << 8) | next_byte();
      range_ <<= 8;
    }
  }
}

std::uint32_t Ppmd7Coder::threshold(std::uint32_t total) { return code_ / (range_ /= total); }

void Ppmd7Coder::decode(std::uint32_t start, std::uint32_t size) {
  code_ -= start * range_;
  range_ *= size;
  normalize();
}

unsigned Ppmd7Coder::decode_bit(std::uint32_t size0, std::uint32_t total) {
  const std::uint32_t bound = (range_ / total) * size0;
  unsigned bit;
  if (code_ < bound) {
    bit = 0;
    range_ = bound;
  } else {
    bit = 1;
    code_ -= bound;
    range_ -= bound;
  }
  normalize();
  return bit;
}

std::size_t Ppmd7Coder::produce(std::uint8_t* buf, std::size_t size) {
  if (!started_) {
    started_ = true;
    if (next_byte() != 0) fail("data is corrupt");
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | next_byte();
    if (code_ == 0xFFFFFFFFu) fail("data is corrupt");
  }
  for (std::size_t i = 0; i < size; ++i) {
    const int sym = model_->decode_symbol(*this);
    if (sym < 0 || overrun_ > 4) fail(sym == -1 || overrun_ > 4 ? "data ends early" : "data is corrupt");
    buf[i] = static_cast<std::uint8_t>(sym);
  }
  return size;
}

}  // namespace nrv_assist
