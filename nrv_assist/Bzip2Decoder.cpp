#include "Bzip2Decoder.h"

#include <fmt/format.h>

#include "Placement.h"

namespace nrv_assist {

namespace {
constexpr std::size_t kInSize = 1 << 20;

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
  if (BZ2_bzDecompressInit(&bs_, 0, 0) != BZ_OK) throw ExtractError("cannot start the bzip2 decoder");
  open_ = true;
}

Bzip2Decoder::~Bzip2Decoder() {
  if (open_) BZ2_bzDecompressEnd(&bs_);
}

bool Bzip2Decoder::refill() {
  std::size_t n = in_.read(buf_.get(), kInSize);
  bs_.next_in = reinterpret_cast<char*>(buf_.get());
  bs_.avail_in = static_cast<unsigned>(n);
  return n > 0;
}

bool Bzip2Decoder::next_stream() {
  while (true) {
    if (bs_.avail_in == 0 && !refill()) return false;
    if (bs_.next_in[0] == 'B') {
      char* next = bs_.next_in;
      unsigned avail = bs_.avail_in;
      BZ2_bzDecompressEnd(&bs_);
      open_ = false;
      bs_ = bz_stream{};
      if (BZ2_bzDecompressInit(&bs_, 0, 0) != BZ_OK) throw ExtractError("cannot start the bzip2 decoder");
      open_ = true;
      bs_.next_in = next;
      bs_.avail_in = avail;
      return true;
    }
    while (bs_.avail_in > 0) {
      if (*bs_.next_in != 0) throw ExtractError("damaged bzip2 data (trailing garbage after the last stream)");
      ++bs_.next_in;
      --bs_.avail_in;
    }
  }
}

std::size_t Bzip2Decoder::decode(unsigned char* out, std::size_t cap) {
  throw_pending();
  bs_.next_out = reinterpret_cast<char*>(out);
  bs_.avail_out = static_cast<unsigned>(cap);
  while (bs_.avail_out > 0 && !done_) {
    if (!in_stream_) {
      bool more;
      try {
        more = next_stream();
      } catch (const ExtractError& e) {
        return fail(e.what(), cap - bs_.avail_out);
      }
      if (!more) {
        done_ = true;
        break;
      }
      in_stream_ = true;
    }
    if (bs_.avail_in == 0 && !refill()) return fail("unexpected end of the bzip2 data (truncated file)", cap - bs_.avail_out);
    int rc = BZ2_bzDecompress(&bs_);
    if (rc == BZ_STREAM_END) {
      in_stream_ = false;
    } else if (rc != BZ_OK) {
      return fail(bz_error(rc), cap - bs_.avail_out);
    }
  }
  return cap - bs_.avail_out;
}

}  // namespace nrv_assist
