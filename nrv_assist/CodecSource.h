// Base of every decoder stage: pulls packed bytes from its input through a
// buffer and delivers exactly the unpacked size the archive declares. A
// stream that ends early, or that goes on past that size, fails with
// ExtractError naming the method.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ByteSource.h"

namespace nrv_assist {

class CodecSource : public ByteSource {
 public:
  CodecSource(std::string method, std::unique_ptr<ByteSource> input, std::uint64_t out_size);

  std::size_t read(std::uint8_t* buf, std::size_t size) final;

 protected:
  // Decodes up to `size` bytes (never more than what is still due); returns
  // 0 when the codec's own stream has ended.
  virtual std::size_t produce(std::uint8_t* buf, std::size_t size) = 0;

  // Whether the codec's stream marks its own end, so that one that holds
  // more than the declared size can be told; a method whose stream is cut
  // only by that size says no.
  virtual bool ends_itself() const { return true; }

  // Refills the input buffer when it is empty; false at the end of input.
  bool fill();
  [[noreturn]] void fail(const std::string& what) const;

  const std::string& method() const { return method_; }
  std::uint64_t out_size() const { return out_size_; }

  const std::uint8_t* in_ = nullptr;  // unread input
  std::size_t in_avail_ = 0;
  bool in_eof_ = false;

 private:
  std::string method_;
  std::unique_ptr<ByteSource> input_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // made on first use, not cleared
  std::uint64_t out_size_;
  std::uint64_t left_;
};

}  // namespace nrv_assist
