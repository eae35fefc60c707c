// gzip decoder (zlib): every member of a multi-member file, each member's
// CRC-32 and length trailer checked.
#pragma once

#include <zlib.h>

#include <memory>

#include "Decoder.h"
#include "InputFile.h"

namespace nrv_assist {

class GzipDecoder : public Decoder {
 public:
  explicit GzipDecoder(const std::string& path);
  ~GzipDecoder() override;
  std::size_t decode(unsigned char* out, std::size_t cap) override;

 private:
  bool refill();
  // After a member: true when another member follows, false at the end.
  bool next_member();

  InputFile in_;
  std::unique_ptr<unsigned char[]> buf_;
  z_stream zs_{};
  bool in_member_ = true;
  bool done_ = false;
};

}  // namespace nrv_assist
