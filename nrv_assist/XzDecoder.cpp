#include "XzDecoder.h"

#include <algorithm>
#include <fmt/format.h>

#include "Placement.h"

namespace nrv_assist {

namespace {
constexpr std::size_t kInSize = 1 << 20;
// Memory the threaded decoder may use before it falls back to fewer
// threads; above it decoding goes on in one thread, it never fails.
constexpr std::uint64_t kThreadingMemory = 40ull << 20;
constexpr std::uint32_t kMaxThreads = 8;

const char* xz_error(lzma_ret rc) {
  switch (rc) {
    case LZMA_FORMAT_ERROR: return "not xz data";
    case LZMA_OPTIONS_ERROR: return "unsupported xz options";
    case LZMA_DATA_ERROR: return "damaged xz data";
    case LZMA_BUF_ERROR: return "unexpected end of the xz data (truncated file)";
    case LZMA_MEM_ERROR: return "out of memory while decompressing xz data";
    case LZMA_MEMLIMIT_ERROR: return "xz data needs more memory than allowed";
    case LZMA_UNSUPPORTED_CHECK: return "unsupported xz integrity check";
    default: return "xz decoder error";
  }
}
}  // namespace

XzDecoder::XzDecoder(const std::string& path) : in_(path), buf_(new unsigned char[kInSize]) {
  lzma_mt mt{};
  mt.flags = LZMA_CONCATENATED;
  mt.threads = std::clamp<std::uint32_t>(lzma_cputhreads(), 1, kMaxThreads);
  mt.timeout = 0;
  mt.memlimit_threading = kThreadingMemory;
  mt.memlimit_stop = UINT64_MAX;
  lzma_ret rc = lzma_stream_decoder_mt(&xs_, &mt);
  if (rc != LZMA_OK) throw ExtractError(fmt::format("cannot start the xz decoder ({})", xz_error(rc)));
}

XzDecoder::~XzDecoder() { lzma_end(&xs_); }

std::size_t XzDecoder::decode(unsigned char* out, std::size_t cap) {
  throw_pending();
  xs_.next_out = out;
  xs_.avail_out = cap;
  while (xs_.avail_out > 0 && !done_) {
    if (xs_.avail_in == 0 && !eof_) {
      std::size_t n = in_.read(buf_.get(), kInSize);
      xs_.next_in = buf_.get();
      xs_.avail_in = n;
      eof_ = n == 0;
    }
    lzma_ret rc = lzma_code(&xs_, eof_ ? LZMA_FINISH : LZMA_RUN);
    if (rc == LZMA_STREAM_END) {
      done_ = true;
    } else if (rc != LZMA_OK) {
      return fail(xz_error(rc), cap - xs_.avail_out);
    }
  }
  return cap - xs_.avail_out;
}

}  // namespace nrv_assist
