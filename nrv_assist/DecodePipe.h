// Runs a Decoder on a thread of its own, a few large buffers ahead of the
// reader, so that decompressing and writing the members overlap. The
// decoder's failure reaches the reader at the point where its data ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "Decoder.h"

namespace nrv_assist {

class DecodePipe {
 public:
  explicit DecodePipe(std::unique_ptr<Decoder> decoder, std::size_t chunk = 1 << 20, std::size_t depth = 4);
  ~DecodePipe();
  DecodePipe(const DecodePipe&) = delete;
  DecodePipe& operator=(const DecodePipe&) = delete;

  // The next decoded bytes, valid until the following call; size 0 at the
  // verified end. Rethrows the decoder's failure.
  std::pair<const unsigned char*, std::size_t> next();

 private:
  void run();

  std::unique_ptr<Decoder> decoder_;
  std::size_t chunk_;
  std::vector<std::unique_ptr<unsigned char[]>> buffers_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::size_t> free_;
  std::deque<std::pair<std::size_t, std::size_t>> full_;  // buffer, bytes
  bool ended_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::size_t held_ = SIZE_MAX;  // buffer the reader is working on
  std::thread thread_;
};

}  // namespace nrv_assist
