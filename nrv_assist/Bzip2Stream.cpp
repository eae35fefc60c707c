#include "Bzip2Stream.h"

namespace nrv_assist {

bool Bzip2Stream::start() {
  end();
  // Only the decoder's own state is replaced: next_in/avail_in and
  // next_out/avail_out are the caller's and stay as they are.
  active_ = BZ2_bzDecompressInit(&bs, 0, 0) == BZ_OK;
  return active_;
}

void Bzip2Stream::end() {
  if (active_) BZ2_bzDecompressEnd(&bs);
  active_ = false;
}

}  // namespace nrv_assist
