// Method Deflate64 (040109): Deflate with a 64 KiB window, length code 285
// carrying 16 extra bits (lengths up to 65538) and distance codes 30 and 31.
// A streaming decoder: output is produced as the caller pulls it.
#pragma once

#include <array>
#include <vector>

#include "CodecSource.h"

namespace nrv_assist {

class Deflate64Coder : public CodecSource {
 public:
  Deflate64Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size);

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override;

 private:
  // A canonical code as a lookup table indexed by the next `bits` input
  // bits (least significant first); entry = symbol << 4 | length.
  struct Huffman {
    std::vector<std::uint16_t> table;
    unsigned bits = 0;
  };

  bool build(Huffman& h, const std::uint8_t* lengths, unsigned n);
  bool need(unsigned n);
  std::uint32_t bits(unsigned n);
  unsigned decode(const Huffman& h);
  void read_block_header();
  void read_dynamic_tables();

  enum class State { kHeader, kStored, kCodes, kDone };
  State state_ = State::kHeader;
  bool last_ = false;
  std::uint64_t bitbuf_ = 0;
  unsigned bitcnt_ = 0;
  std::vector<std::uint8_t> window_;
  std::uint32_t wpos_ = 0;
  std::uint64_t total_ = 0;  // bytes written so far (for distance checks)
  std::uint32_t stored_left_ = 0;
  std::uint32_t copy_len_ = 0;
  std::uint32_t copy_dist_ = 0;
  Huffman lit_, dist_;
};

}  // namespace nrv_assist
