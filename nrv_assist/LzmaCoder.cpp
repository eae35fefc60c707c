#include "LzmaCoder.h"

#include <algorithm>
#include <cstring>

#include "Placement.h"

namespace nrv_assist {

namespace {

std::uint32_t le32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Presents a raw stream as a sequence of LZMA2 uncompressed chunks (the
// first resets the dictionary) followed by the end marker.
class StoredChunks : public ByteSource {
 public:
  explicit StoredChunks(std::unique_ptr<ByteSource> input) : input_(std::move(input)), chunk_(3 + 65536) {}

  std::size_t read(std::uint8_t* buf, std::size_t size) override {
    if (pos_ == end_) {
      if (done_) return 0;
      std::size_t n = 0;
      while (n < 65536) {
        const std::size_t got = input_->read(chunk_.data() + 3 + n, 65536 - n);
        if (got == 0) break;
        n += got;
      }
      if (n == 0) {
        chunk_[0] = 0x00;
        pos_ = 0;
        end_ = 1;
        done_ = true;
      } else {
        chunk_[0] = first_ ? 0x01 : 0x02;
        chunk_[1] = static_cast<std::uint8_t>((n - 1) >> 8);
        chunk_[2] = static_cast<std::uint8_t>(n - 1);
        first_ = false;
        pos_ = 0;
        end_ = 3 + n;
      }
    }
    const std::size_t n = std::min(size, end_ - pos_);
    std::memcpy(buf, chunk_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  std::unique_ptr<ByteSource> input_;
  std::vector<std::uint8_t> chunk_;
  std::size_t pos_ = 0, end_ = 0;
  bool first_ = true, done_ = false;
};

std::unique_ptr<ByteSource> wrap(std::unique_ptr<ByteSource> input, LzmaCoder::Coder coder) {
  if (coder == LzmaCoder::Coder::kNone) return std::make_unique<StoredChunks>(std::move(input));
  return input;
}

}  // namespace

LzmaCoder::LzmaCoder(std::string method, std::unique_ptr<ByteSource> input, std::uint64_t out_size,
                         Coder coder, const std::vector<std::uint8_t>& coder_props, const Filter& filter)
    : CodecSource(std::move(method), wrap(std::move(input), coder), out_size) {
  // The dictionary never needs to exceed what is unpacked.
  const auto dict_for = [&](std::uint64_t dict) {
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(LZMA_DICT_SIZE_MIN, std::min(dict, out_size)));
  };
  lzma_filter chain[3];
  int n = 0;
  if (filter.id != LZMA_VLI_UNKNOWN) {
    chain[n].id = filter.id;
    if (filter.id == LZMA_FILTER_DELTA) {
      delta_.type = LZMA_DELTA_TYPE_BYTE;
      delta_.dist = filter.props.empty() ? 1 : filter.props[0] + 1u;
      if (filter.props.size() > 1) fail("filter properties are invalid");
      chain[n].options = &delta_;
    } else if (filter.props.empty()) {
      chain[n].options = nullptr;
    } else if (filter.props.size() == 4) {
      bcj_.start_offset = le32(filter.props.data());
      chain[n].options = &bcj_;
    } else {
      fail("filter properties are invalid");
    }
    ++n;
  }
  switch (coder) {
    case Coder::kLzma: {
      if (coder_props.size() != 5 || coder_props[0] >= 9 * 5 * 5) fail("properties are invalid");
      unsigned d = coder_props[0];
      lzma_.lc = d % 9;
      d /= 9;
      lzma_.lp = d % 5;
      lzma_.pb = d / 5;
      lzma_.dict_size = dict_for(le32(coder_props.data() + 1));
      lzma_.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
      lzma_.ext_size_low = static_cast<std::uint32_t>(out_size);
      lzma_.ext_size_high = static_cast<std::uint32_t>(out_size >> 32);
      chain[n].id = LZMA_FILTER_LZMA1EXT;
      break;
    }
    case Coder::kLzma2: {
      if (coder_props.size() != 1 || coder_props[0] > 40) fail("properties are invalid");
      const unsigned p = coder_props[0];
      const std::uint64_t dict = p == 40 ? 0xFFFFFFFFu : (std::uint64_t{2} | (p & 1)) << (p / 2 + 11);
      lzma_.dict_size = dict_for(dict);
      chain[n].id = LZMA_FILTER_LZMA2;
      break;
    }
    case Coder::kNone:
      lzma_.dict_size = LZMA_DICT_SIZE_MIN;
      chain[n].id = LZMA_FILTER_LZMA2;
      break;
  }
  chain[n].options = &lzma_;
  ++n;
  chain[n].id = LZMA_VLI_UNKNOWN;
  chain[n].options = nullptr;
  const lzma_ret ret = lzma_raw_decoder(&strm_, chain);
  if (ret == LZMA_MEM_ERROR) fail("decoder cannot get its memory");
  if (ret != LZMA_OK) fail("properties are not supported");
}

LzmaCoder::~LzmaCoder() { lzma_end(&strm_); }

std::size_t LzmaCoder::produce(std::uint8_t* buf, std::size_t size) {
  if (ended_) return 0;
  strm_.next_out = buf;
  strm_.avail_out = size;
  while (strm_.avail_out == size) {
    if (strm_.avail_in == 0) {
      in_avail_ = 0;
      if (fill()) {
        strm_.next_in = in_;
        strm_.avail_in = in_avail_;
      }
    }
    const lzma_ret ret = lzma_code(&strm_, strm_.avail_in == 0 && in_eof_ ? LZMA_FINISH : LZMA_RUN);
    if (ret == LZMA_STREAM_END) {
      ended_ = true;
      break;
    }
    if (ret == LZMA_MEM_ERROR) fail("decoder cannot get its memory");
    if (ret == LZMA_BUF_ERROR) fail("data ends early");
    if (ret != LZMA_OK) fail("data is corrupt");
  }
  return size - strm_.avail_out;
}

}  // namespace nrv_assist
