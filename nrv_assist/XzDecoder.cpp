#include "XzDecoder.h"

#include <algorithm>
#include <cstdlib>
#include <fmt/format.h>

#include "Placement.h"

namespace nrv_assist {

namespace {
constexpr std::size_t kInSize = 1 << 20;
// Memory the threaded decoder may use before it falls back to fewer
// threads (above it decoding goes on in one thread, it never fails): an
// eighth of the machine's memory, at most 512 MiB. Files of xz -T0 hold
// blocks of 24 MiB and more, each held whole, in and out, by its thread.
constexpr std::uint64_t kThreadingMemoryMax = 512ull << 20;

std::uint64_t threading_memory() { return std::min<std::uint64_t>(lzma_physmem() / 8, kThreadingMemoryMax); }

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

// Whether decoding on several threads pays within the memory budget: the
// threaded decoder holds a whole block, in and out, per thread, so it needs
// blocks whose sizes are recorded (files written by xz -T) and small enough
// for two of them to fit. Judged on the first block.
bool threads_pay(InputFile& in, std::uint64_t budget) {
  unsigned char head[LZMA_STREAM_HEADER_SIZE + LZMA_BLOCK_HEADER_SIZE_MAX];
  std::size_t n = in.pread(head, sizeof head, 0);
  lzma_stream_flags flags;
  if (n < LZMA_STREAM_HEADER_SIZE + 1 || lzma_stream_header_decode(&flags, head) != LZMA_OK) return false;
  const unsigned char* bh = head + LZMA_STREAM_HEADER_SIZE;
  if (bh[0] == 0) return false;  // no block: an empty stream
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  lzma_block block{};
  block.version = 1;
  block.check = flags.check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(bh[0]);
  if (n < LZMA_STREAM_HEADER_SIZE + block.header_size || lzma_block_header_decode(&block, nullptr, bh) != LZMA_OK)
    return false;
  std::uint64_t dict = lzma_raw_decoder_memusage(filters);
  for (std::size_t i = 0; filters[i].id != LZMA_VLI_UNKNOWN; ++i) free(filters[i].options);
  if (block.compressed_size == LZMA_VLI_UNKNOWN || block.uncompressed_size == LZMA_VLI_UNKNOWN ||
      dict == UINT64_MAX)
    return false;
  return 2 * (block.compressed_size + block.uncompressed_size + dict) <= budget;
}

}  // namespace

XzDecoder::XzDecoder(const std::string& path) : in_(path), buf_(new unsigned char[kInSize]) {
  const std::uint64_t budget = threading_memory();
  if (!threads_pay(in_, budget)) {
    lzma_ret rc = lzma_stream_decoder(&xs_, UINT64_MAX, LZMA_CONCATENATED);
    if (rc != LZMA_OK) throw ExtractError(fmt::format("cannot start the xz decoder ({})", xz_error(rc)));
    return;
  }
  lzma_mt mt{};
  mt.flags = LZMA_CONCATENATED;
  mt.threads = std::max<std::uint32_t>(lzma_cputhreads(), 1);  // the cores this process may use
  mt.timeout = 0;
  mt.memlimit_threading = budget;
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
