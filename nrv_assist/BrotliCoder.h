// Method Brotli (04F71102): libbrotlidec over one plain Brotli stream or the
// multi-threaded form, where each chunk is a skippable frame header (magic
// 0x184D2A50, frame size 8, compressed size, "BR", a 2-byte size hint)
// followed by a Brotli stream of its own.
#pragma once

#include <brotli/decode.h>

#include <vector>

#include "CodecSource.h"

namespace nrv_assist {

class BrotliCoder : public CodecSource {
 public:
  BrotliCoder(std::unique_ptr<ByteSource> input, std::uint64_t out_size);
  ~BrotliCoder() override;

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override;

 private:
  void take_head(std::size_t upto);
  bool start_stream();

  BrotliDecoderState* dec_ = nullptr;
  std::vector<std::uint8_t> head_;  // bytes read ahead at a stream start
  std::size_t head_pos_ = 0;
  bool more_output_ = false;
};

}  // namespace nrv_assist
