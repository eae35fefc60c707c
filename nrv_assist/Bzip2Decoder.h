// bzip2 decoder (libbz2): every stream of a file of concatenated streams,
// each block's and stream's CRC checked.
#pragma once

#include <memory>

#include "Bzip2Stream.h"
#include "Decoder.h"
#include "InputFile.h"

namespace nrv_assist {

class Bzip2Decoder : public Decoder {
 public:
  explicit Bzip2Decoder(const std::string& path);
  std::size_t decode(unsigned char* out, std::size_t cap) override;

 private:
  bool refill();
  // After a stream: true when another one starts, false at the end.
  bool next_stream();

  InputFile in_;
  std::unique_ptr<unsigned char[]> buf_;
  Bzip2Stream bz_;
  bool in_stream_ = true;
  bool done_ = false;
};

}  // namespace nrv_assist
