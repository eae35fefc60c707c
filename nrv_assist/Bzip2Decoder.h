// bzip2 decoder (libbz2): every stream of a file of concatenated streams,
// each block's and stream's CRC checked.
#pragma once

#include <bzlib.h>

#include <memory>

#include "Decoder.h"
#include "InputFile.h"

namespace nrv_assist {

class Bzip2Decoder : public Decoder {
 public:
  explicit Bzip2Decoder(const std::string& path);
  ~Bzip2Decoder() override;
  std::size_t decode(unsigned char* out, std::size_t cap) override;

 private:
  bool refill();
  bool next_stream();

  InputFile in_;
  std::unique_ptr<unsigned char[]> buf_;
  bz_stream bs_{};
  bool open_ = false;
  bool in_stream_ = true;
  bool done_ = false;
};

}  // namespace nrv_assist
