#include "MemberWriter.h"

namespace nrv_assist {

MemberWriter::MemberWriter(std::size_t buffers, std::size_t buffer_size) : buffer_size_(buffer_size) {
  for (std::size_t i = 0; i < buffers; ++i) {
    storage_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size));
    free_.push_back(storage_.back().get());
  }
  thread_ = std::thread([this] { run(); });
}

MemberWriter::~MemberWriter() {
  {
    std::unique_lock<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  sinks_.clear();
}

void MemberWriter::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, nothing left
    const Job job = jobs_.front();
    jobs_.pop_front();
    busy_ = true;
    const bool skip = error_ != nullptr;  // after a failure only buffers are given back
    lock.unlock();
    std::exception_ptr failure;
    if (!skip) {
      try {
        if (job.buf)
          job.sink->write(job.buf, job.n);
        else
          job.sink->commit();
      } catch (...) {  // ExtractError, or Interrupted from a write
        failure = std::current_exception();
      }
    }
    lock.lock();
    if (failure && !error_) error_ = failure;
    if (job.buf)
      free_.push_back(job.buf);
    else
      sinks_.erase(job.sink);
    busy_ = false;
    cv_.notify_all();
  }
}

void MemberWriter::check_error() {
  if (error_) {
    std::exception_ptr e = error_;
    error_ = nullptr;
    std::rethrow_exception(e);
  }
}

FileSink* MemberWriter::adopt(std::unique_ptr<FileSink> sink) {
  std::unique_lock<std::mutex> lock(mu_);
  FileSink* p = sink.get();
  sinks_.emplace(p, std::move(sink));
  return p;
}

std::uint8_t* MemberWriter::buffer() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !free_.empty() || error_; });
  check_error();
  std::uint8_t* b = free_.back();
  free_.pop_back();
  return b;
}

void MemberWriter::write(FileSink* sink, std::uint8_t* buf, std::size_t n) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    jobs_.push_back({sink, buf, n});
  }
  cv_.notify_all();
}

void MemberWriter::give_back(std::uint8_t* buf) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    free_.push_back(buf);
  }
  cv_.notify_all();
}

void MemberWriter::commit(FileSink* sink) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    check_error();
    jobs_.push_back({sink, nullptr, 0});
  }
  cv_.notify_all();
}

void MemberWriter::drain() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return (jobs_.empty() && !busy_) || error_; });
  check_error();
}

}  // namespace nrv_assist
