// Writes member data on a thread of its own, so that decoding the next
// chunk overlaps the file system's work on the last one. A few fixed
// buffers bound the memory; a failure of the writer surfaces in the calling
// thread at the next call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "Placement.h"

namespace nrv_assist {

class MemberWriter {
 public:
  MemberWriter(std::size_t buffers, std::size_t buffer_size);
  // Finishes the queued work (failures then are dropped) and closes every
  // sink that was not committed.
  ~MemberWriter();

  std::size_t buffer_size() const { return buffer_size_; }
  // Takes over a sink; the returned handle is valid until the writer ends.
  FileSink* adopt(std::unique_ptr<FileSink> sink);
  // A free buffer (waits for one).
  std::uint8_t* buffer();
  // Queues the first `n` bytes of `buf` (from buffer()) for `sink`.
  void write(FileSink* sink, std::uint8_t* buf, std::size_t n);
  // Gives back a buffer that is not to be written.
  void give_back(std::uint8_t* buf);
  // Queues the commit; the sink is closed and dropped after it.
  void commit(FileSink* sink);
  // Waits until everything queued is done.
  void drain();

 private:
  struct Job {
    FileSink* sink;
    std::uint8_t* buf;  // null: commit
    std::size_t n;
  };
  void run();
  void check_error();  // with mu_ held

  std::size_t buffer_size_;
  std::vector<std::unique_ptr<std::uint8_t[]>> storage_;
  std::vector<std::uint8_t*> free_;
  std::unordered_map<FileSink*, std::unique_ptr<FileSink>> sinks_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  std::exception_ptr error_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
};

}  // namespace nrv_assist
