/*
 * Decompresses a file of concatenated bzip2 streams into the caller's buffer, going from one
 * stream to the next within a call. The constructor starts the first decoder; in_stream_ then
 * tells whether decode() is inside a stream or must ask next_stream() for another. Input positions
 * live in bz_.bs and carry over between streams. Damage found after some good output is reported
 * by the following call.
 */
#include "Bzip2Decoder.h"

#include <algorithm>

#include "Placement.h"

namespace nrv_assist {

namespace {
constexpr std::size_t kInSize = 1 << 20;
// libbz2 counts in 32 bits: a larger buffer is filled in parts.
constexpr std::size_t kMaxOut = 1 << 30;

const char* bz_error(int rc) {
  switch (rc) {
    case BZ_DATA_ERROR_MAGIC: return "not bzip2 data";
    case BZ_DATA_ERROR: return "damaged bzip2 data (integrity check failed)";
    case BZ_MEM_ERROR: return "out of memory while decompressing bzip2 data";
    default: return "damaged bzip2 data";
  }
}
}  // namespace

Bzip2Decoder::Bzip2Decoder(const std::string& path) : in_(path), buf_(new unsigned char[kInSize]) {
  if (!bz_.start()) throw ExtractError("cannot start the bzip2 decoder");
}

// Overwrites the whole buffer, so it may be called only when avail_in is 0.
bool Bzip2Decoder::refill() {
  std::size_t n = in_.read(buf_.get(), kInSize);
  bz_.bs.next_in = reinterpret_cast<char*>(buf_.get());
  bz_.bs.avail_in = static_cast<unsigned>(n);
  return n > 0;
}

bool Bzip2Decoder::next_stream() {
  // Another stream starts with its magic; zero bytes that pad the file to a
  // block size end it; anything else is not bzip2 data.
  bz_stream& bs = bz_.bs;
  while (true) {
    if (bs.avail_in == 0 && !refill()) return false;
    // The byte is only looked at, not consumed: the new decoder has to read the full magic itself.
    if (bs.next_in[0] == 'B') {
      if (!bz_.start()) throw ExtractError("cannot start the bzip2 decoder");
      return true;
    }
    while (bs.avail_in > 0) {
      if (*bs.next_in != 0) throw ExtractError("damaged bzip2 data (trailing garbage after the last stream)");
      ++bs.next_in;
      --bs.avail_in;
    }
  }
}

std::size_t Bzip2Decoder::decode(unsigned char* out, std::size_t cap) {
  throw_pending();
  bz_stream& bs = bz_.bs;
  const unsigned room = static_cast<unsigned>(std::min(cap, kMaxOut));
  bs.next_out = reinterpret_cast<char*>(out);
  bs.avail_out = room;
  const auto produced = [&] { return std::size_t{room - bs.avail_out}; };
  // Ends with a full buffer or at the end of the file, so a stream without output does not make
  // the call return 0.
  while (bs.avail_out > 0 && !done_) {
    if (!in_stream_) {
      bool more;
      try {
        more = next_stream();
      } catch (const ExtractError& e) {
        return fail(e.what(), produced());
      }
      if (!more) {
        done_ = true;
        break;
      }
      in_stream_ = true;
    }
    // Inside a stream its end mark is still to come, so running out of input here means
    // truncation.
    if (bs.avail_in == 0 && !refill()) return fail("unexpected end of the bzip2 data (truncated file)", produced());
    int rc = BZ2_bzDecompress(&bs);
    if (rc == BZ_STREAM_END) {
      in_stream_ = false;
    } else if (rc != BZ_OK) {
      return fail(bz_error(rc), produced());
    }
  }
  return produced();
}

}  // namespace nrv_assist
