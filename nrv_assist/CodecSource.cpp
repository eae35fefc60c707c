/*
 * Holds a decoder stage to its declared output size and feeds it packed input. read() asks
 * produce() for no more than is still due, and produce() in turn calls fill() for input.
 */
#include "CodecSource.h"

#include <algorithm>

#include "Placement.h"

namespace nrv_assist {

namespace {
constexpr std::size_t kInputBuffer = 1 << 17;
}

CodecSource::CodecSource(std::string method, std::unique_ptr<ByteSource> input, std::uint64_t out_size)
    : method_(std::move(method)), input_(std::move(input)), out_size_(out_size), left_(out_size) {}

std::size_t CodecSource::read(std::uint8_t* buf, std::size_t size) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size, left_));
  if (want == 0) return 0;
  const std::size_t got = produce(buf, want);
  if (got == 0) fail("data ends early");
  left_ -= got;
  // Asking for one byte more shows whether the stream really ends here, and lets the codec read on
  // to its end mark. An empty output returns earlier, without touching the input.
  if (left_ == 0 && ends_itself()) {
    std::uint8_t more;
    if (produce(&more, 1) != 0) fail("data is longer than its recorded size");
  }
  return got;
}

bool CodecSource::fill() {
  if (in_avail_ > 0) return true;
  if (in_eof_) return false;
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kInputBuffer);
  const std::size_t n = input_->read(buffer_.get(), kInputBuffer);
  if (n == 0) {
    in_eof_ = true;
    return false;
  }
  in_ = buffer_.get();
  in_avail_ = n;
  return true;
}

void CodecSource::fail(const std::string& what) const {
  throw ExtractError(method_ + " " + what);
}

}  // namespace nrv_assist
