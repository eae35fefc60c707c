// A libbz2 decompressor for data of several concatenated bzip2 streams.
// libbz2 stops at the end of each stream and has no reset, so the next
// stream needs a new decoder; start() makes one that goes on where the last
// stopped, the input and output positions of `bs` kept.
#pragma once

#include <bzlib.h>

namespace nrv_assist {

class Bzip2Stream {
 public:
  Bzip2Stream() = default;
  ~Bzip2Stream() { end(); }
  Bzip2Stream(const Bzip2Stream&) = delete;
  Bzip2Stream& operator=(const Bzip2Stream&) = delete;

  // Ends the current decoder, if any, and starts one for a new stream at
  // bs.next_in; false when libbz2 cannot start it.
  bool start();
  void end();
  bool active() const { return active_; }

  bz_stream bs{};

 private:
  bool active_ = false;
};

}  // namespace nrv_assist
