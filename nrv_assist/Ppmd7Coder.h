// Method PPMd (030401): PPMd variant H with the range coder of 7z. The
// properties give the model order and its memory size; the model lives in
// one block of that size, as the encoder's did, so that both restart at the
// same points.
#pragma once

#include <memory>
#include <vector>

#include "CodecSource.h"

namespace nrv_assist {

class Ppmd7Model;

class Ppmd7Coder : public CodecSource {
 public:
  Ppmd7Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size, const std::vector<std::uint8_t>& props);
  ~Ppmd7Coder() override;

  // The range decoder that the model pulls its input through.
  std::uint32_t threshold(std::uint32_t total);
  void decode(std::uint32_t start, std::uint32_t size);
  unsigned decode_bit(std::uint32_t size0, std::uint32_t total);

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override;
  // The stream has no end mark in 7z: the unpacked size alone ends it.
  bool ends_itself() const override { return false; }

 private:
  std::uint8_t next_byte();
  void normalize();

  std::unique_ptr<Ppmd7Model> model_;
  bool started_ = false;
  std::uint32_t range_ = 0xFFFFFFFF;
  std::uint32_t code_ = 0;
  unsigned overrun_ = 0;  // bytes asked for past the end of input
};

}  // namespace nrv_assist
