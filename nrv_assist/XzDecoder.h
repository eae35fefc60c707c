// xz decoder (liblzma): concatenated streams and stream padding, every
// integrity check verified; files of several blocks decode on several
// threads.
#pragma once

#include <lzma.h>

#include <memory>

#include "Decoder.h"
#include "InputFile.h"

namespace nrv_assist {

class XzDecoder : public Decoder {
 public:
  explicit XzDecoder(const std::string& path);
  ~XzDecoder() override;
  std::size_t decode(unsigned char* out, std::size_t cap) override;

 private:
  InputFile in_;
  std::unique_ptr<unsigned char[]> buf_;
  lzma_stream xs_ = LZMA_STREAM_INIT;
  bool eof_ = false;
  bool done_ = false;
};

}  // namespace nrv_assist
