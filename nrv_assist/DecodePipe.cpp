/*
 * Passes buffers between a decoding thread and one reader through two queues of indexes, free_ and
 * full_, guarded by mu_. An index in neither queue belongs to the side that took it, so buffer
 * contents are used without the lock.
 */
#include "DecodePipe.h"

namespace nrv_assist {

DecodePipe::DecodePipe(std::unique_ptr<Decoder> decoder, std::size_t chunk, std::size_t depth)
    : decoder_(std::move(decoder)), chunk_(chunk) {
  for (std::size_t i = 0; i < depth; ++i) {
    buffers_.emplace_back(new unsigned char[chunk]);
    free_.push_back(i);
  }
  thread_ = std::thread([this] { run(); });
}

// The thread looks at stop_ only before taking a buffer, so join() may wait until the current
// chunk is decoded.
DecodePipe::~DecodePipe() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void DecodePipe::run() {
  while (true) {
    std::size_t idx;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stop_ || !free_.empty(); });
      if (stop_) return;
      idx = free_.front();
      free_.pop_front();
    }
    unsigned char* buf = buffers_[idx].get();
    std::size_t filled = 0;
    bool end = false;
    std::exception_ptr error;
    try {
      while (filled < chunk_) {
        std::size_t n = decoder_->decode(buf + filled, chunk_ - filled);
        if (n == 0) {
          end = true;
          break;
        }
        filled += n;
      }
    } catch (...) {
      error = std::current_exception();
      end = true;
    }
    {
      // What was decoded before a failure is handed on first, so that the
      // members it holds are still written.
      std::lock_guard<std::mutex> lock(mu_);
      if (filled > 0) full_.emplace_back(idx, filled);
      // Set under the same lock as the last buffer is queued, so the reader cannot see the end
      // without that data.
      if (end) {
        ended_ = true;
        error_ = error;
      }
    }
    cv_.notify_all();
    if (end) return;
  }
}

std::pair<const unsigned char*, std::size_t> DecodePipe::next() {
  std::unique_lock<std::mutex> lock(mu_);
  // The reader is done with the previous buffer only now, when it asks for the next.
  if (held_ != SIZE_MAX) {
    free_.push_back(held_);
    held_ = SIZE_MAX;
    cv_.notify_all();
  }
  cv_.wait(lock, [this] { return !full_.empty() || ended_; });
  if (full_.empty()) {
    if (error_) std::rethrow_exception(error_);
    return {nullptr, 0};
  }
  auto [idx, n] = full_.front();
  full_.pop_front();
  held_ = idx;
  return {buffers_[idx].get(), n};
}

}  // namespace nrv_assist
