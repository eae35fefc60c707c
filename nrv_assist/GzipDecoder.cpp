/*
 * Decodes a gzip file as one continuous byte stream, whatever number of members it holds. Each
 * decode call alternates between inflating the current member and looking for the next, and
 * in_member_ and done_ carry that position from call to call. Errors met while decoding go to fail
 * together with the count of bytes already produced.
 */
#include "GzipDecoder.h"

#include <fmt/format.h>

#include <algorithm>

#include "Placement.h"

namespace nrv_assist {

namespace {
constexpr std::size_t kInSize = 1 << 20;
// zlib counts in 32 bits: a larger buffer is filled in parts.
constexpr std::size_t kMaxOut = 1 << 30;
}

GzipDecoder::GzipDecoder(const std::string& path) : in_(path), buf_(new unsigned char[kInSize]) {
  // Adding 16 makes zlib accept only the gzip wrapper, and inflate then checks the trailer itself.
  if (inflateInit2(&zs_, 16 + MAX_WBITS) != Z_OK) throw ExtractError("cannot start the gzip decoder");
  refill();
  if (zs_.avail_in < 2 || zs_.next_in[0] != 0x1f || zs_.next_in[1] != 0x8b) {
    // The destructor does not run when a constructor throws, so zlib's state is released here.
    // inflateEnd leaves avail_in alone, and the message below can still use it.
    inflateEnd(&zs_);
    throw ExtractError(zs_.avail_in == 0 ? "empty file, not gzip data" : "not gzip data");
  }
}

GzipDecoder::~GzipDecoder() { inflateEnd(&zs_); }

// Overwrites the whole buffer, so it may be called only once avail_in has reached 0.
bool GzipDecoder::refill() {
  std::size_t n = in_.read(buf_.get(), kInSize);
  zs_.next_in = buf_.get();
  zs_.avail_in = static_cast<uInt>(n);
  return n > 0;
}

bool GzipDecoder::next_member() {
  // Another member starts with the gzip magic; zero bytes that pad the file
  // to a block size end it; anything else is not gzip data.
  while (true) {
    if (zs_.avail_in == 0 && !refill()) return false;
    if (zs_.next_in[0] == 0x1f) {
      // Resets the decoder but keeps next_in and avail_in, so the new header is read from the
      // current position.
      inflateReset(&zs_);
      return true;
    }
    while (zs_.avail_in > 0) {
      if (*zs_.next_in != 0) throw ExtractError("damaged gzip data (trailing garbage after the last member)");
      ++zs_.next_in;
      --zs_.avail_in;
    }
  }
}

std::size_t GzipDecoder::decode(unsigned char* out, std::size_t cap) {
  throw_pending();
  const uInt room = static_cast<uInt>(std::min(cap, kMaxOut));
  zs_.next_out = out;
  zs_.avail_out = room;
  const auto produced = [&] { return std::size_t{room - zs_.avail_out}; };
  while (zs_.avail_out > 0 && !done_) {
    if (!in_member_) {
      bool more;
      try {
        more = next_member();
      } catch (const ExtractError& e) {
        return fail(e.what(), produced());
      }
      if (!more) {
        done_ = true;
        break;
      }
      in_member_ = true;
    }
    // Input ran out inside a member, before its trailer was complete.
    if (zs_.avail_in == 0 && !refill()) return fail("unexpected end of the gzip data (truncated file)", produced());
    int rc = inflate(&zs_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      in_member_ = false;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      return fail(fmt::format("damaged gzip data ({})", zs_.msg ? zs_.msg : "error " + std::to_string(rc)),
                  produced());
    }
  }
  return produced();
}

}  // namespace nrv_assist
