/*
 * Decodes a run of Brotli streams, each with or without a frame header in front, into one
 * continuous output. At each stream start up to four bytes are read ahead into head_ to look for
 * the header; if there is none, they are fed to the decoder before the rest of the input buffer. A
 * decoder instance lives for one stream, so a null dec_ means that the next stream has yet to be
 * started.
 */
#include "BrotliCoder.h"

#include <algorithm>
#include <cstring>

namespace nrv_assist {

namespace {
constexpr std::uint8_t kFrameMagic[4] = {0x50, 0x2A, 0x4D, 0x18};
constexpr std::size_t kFrameHeader = 16;
}  // namespace

BrotliCoder::BrotliCoder(std::unique_ptr<ByteSource> input, std::uint64_t out_size)
    : CodecSource("Brotli", std::move(input), out_size) {}

BrotliCoder::~BrotliCoder() {
  if (dec_) BrotliDecoderDestroyInstance(dec_);
}

// Tops head_ up to `upto` bytes, across buffer refills if needed. It stops short at the end of
// input, so callers check the size they got.
void BrotliCoder::take_head(std::size_t upto) {
  while (head_.size() < upto && fill()) {
    const std::size_t n = std::min(upto - head_.size(), in_avail_);
    head_.insert(head_.end(), in_, in_ + n);
    in_ += n;
    in_avail_ -= n;
  }
}

// Reads a frame header if there is one; false at the end of the data.
bool BrotliCoder::start_stream() {
  // A tiny stream may have ended inside the bytes read ahead.
  head_.erase(head_.begin(), head_.begin() + static_cast<std::ptrdiff_t>(head_pos_));
  head_pos_ = 0;
  take_head(4);
  if (head_.empty()) return false;
  if (head_.size() == 4 && std::memcmp(head_.data(), kFrameMagic, 4) == 0) {
    take_head(kFrameHeader);
    if (head_.size() < kFrameHeader) fail("frame header is truncated");
    const std::uint32_t frame_size = head_[4] | (head_[5] << 8) | (head_[6] << 16) | (head_[7] << 24);
    // The size field counts what follows the first 8 bytes, hence 8 for a 16-byte header. The
    // compressed size and the size hint are not used.
    if (frame_size != 8 || head_[12] != 'B' || head_[13] != 'R') fail("frame header is invalid");
    head_.clear();
  }
  dec_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!dec_) fail("decoder cannot get its memory");
  return true;
}

std::size_t BrotliCoder::produce(std::uint8_t* buf, std::size_t size) {
  std::size_t avail_out = size;
  std::uint8_t* next_out = buf;
  // Runs until something is written, since returning 0 would tell the caller that the data has
  // ended.
  while (avail_out == size) {
    if (!dec_ && !start_stream()) return 0;
    const std::uint8_t* next_in;
    std::size_t avail_in;
    const bool from_head = head_pos_ < head_.size();
    if (from_head) {
      next_in = head_.data() + head_pos_;
      avail_in = head_.size() - head_pos_;
    } else if (more_output_) {
      // Output still held by the decoder comes first.
      next_in = nullptr;
      avail_in = 0;
    } else {
      if (!fill()) fail("data ends early");
      next_in = in_;
      avail_in = in_avail_;
    }
    const std::size_t before = avail_in;
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(dec_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    more_output_ = r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    if (from_head) {
      // Whatever the decoder left unread stays in the source it came from, for the next round or
      // the next stream.
      head_pos_ += before - avail_in;
    } else if (before > 0) {
      in_ += before - avail_in;
      in_avail_ -= before - avail_in;
    }
    if (r == BROTLI_DECODER_RESULT_ERROR)
      fail(std::string("data is corrupt (") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(dec_)) + ")");
    if (r == BROTLI_DECODER_RESULT_SUCCESS) {
      BrotliDecoderDestroyInstance(dec_);
      dec_ = nullptr;
    }
  }
  return size - avail_out;
}

}  // namespace nrv_assist
