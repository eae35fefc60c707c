// liblzma raw decoders: LZMA (with the unpacked size known, so a branch
// filter on top can flush), LZMA2, and the branch and Delta filters. A filter
// that follows some other coder runs over its input wrapped as LZMA2
// "uncompressed" chunks.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "CodecSource.h"

namespace nrv_assist {

class LzmaCoder : public CodecSource {
 public:
  enum class Coder { kLzma, kLzma2, kNone };

  struct Filter {
    lzma_vli id = LZMA_VLI_UNKNOWN;  // LZMA_VLI_UNKNOWN: no filter
    std::vector<std::uint8_t> props;
  };

  // `coder_size` is the size the LZMA coder itself unpacks (the same as
  // `out_size` for the size-keeping filters); kNone means `input` carries the
  // filter's input as it is.
  LzmaCoder(std::string method, std::unique_ptr<ByteSource> input, std::uint64_t out_size, Coder coder,
              const std::vector<std::uint8_t>& coder_props, const Filter& filter);
  ~LzmaCoder() override;

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override;

 private:
  lzma_stream strm_ = LZMA_STREAM_INIT;
  lzma_options_lzma lzma_{};
  lzma_options_bcj bcj_{};
  lzma_options_delta delta_{};
  bool ended_ = false;
};

}  // namespace nrv_assist
