#include "MethodId.h"

#include <algorithm>
#include <cstring>

#include "Bzip2Coder.h"
#include "BrotliCoder.h"
#include "CodecSource.h"
#include "Deflate64Coder.h"
#include "InflateCoder.h"
#include "Ppmd7Coder.h"
#include "ZstdCoder.h"

namespace nrv_assist {

namespace {

struct Method {
  std::uint64_t id;
  const char* name;
  MethodId::Kind kind;
  lzma_vli filter;
};

constexpr lzma_vli kNoFilter = LZMA_VLI_UNKNOWN;

const Method kMethods[] = {
    {0x00, "Copy", MethodId::Kind::kOther, kNoFilter},
    {0x03, "Delta", MethodId::Kind::kFilter, LZMA_FILTER_DELTA},
    {0x04, "BCJ", MethodId::Kind::kFilter, LZMA_FILTER_X86},
    {0x05, "PPC", MethodId::Kind::kFilter, LZMA_FILTER_POWERPC},
    {0x06, "IA64", MethodId::Kind::kFilter, LZMA_FILTER_IA64},
    {0x07, "ARM", MethodId::Kind::kFilter, LZMA_FILTER_ARM},
    {0x08, "ARMT", MethodId::Kind::kFilter, LZMA_FILTER_ARMTHUMB},
    {0x09, "SPARC", MethodId::Kind::kFilter, LZMA_FILTER_SPARC},
    {0x0A, "ARM64", MethodId::Kind::kOther, kNoFilter},
    {0x0B, "RISCV", MethodId::Kind::kOther, kNoFilter},
    {0x21, "LZMA2", MethodId::Kind::kLzma2, kNoFilter},
    {0x030101, "LZMA", MethodId::Kind::kLzma, kNoFilter},
    {0x03030103, "BCJ", MethodId::Kind::kFilter, LZMA_FILTER_X86},
    {0x0303011B, "BCJ2", MethodId::Kind::kOther, kNoFilter},
    {0x03030205, "PPC", MethodId::Kind::kFilter, LZMA_FILTER_POWERPC},
    {0x03030401, "IA64", MethodId::Kind::kFilter, LZMA_FILTER_IA64},
    {0x03030501, "ARM", MethodId::Kind::kFilter, LZMA_FILTER_ARM},
    {0x03030701, "ARMT", MethodId::Kind::kFilter, LZMA_FILTER_ARMTHUMB},
    {0x03030805, "SPARC", MethodId::Kind::kFilter, LZMA_FILTER_SPARC},
    {0x030401, "PPMD", MethodId::Kind::kOther, kNoFilter},
    {0x040108, "Deflate", MethodId::Kind::kOther, kNoFilter},
    {0x040109, "Deflate64", MethodId::Kind::kOther, kNoFilter},
    {0x040202, "BZip2", MethodId::Kind::kOther, kNoFilter},
    {0x04F71101, "Zstd", MethodId::Kind::kOther, kNoFilter},
    {0x04F71102, "Brotli", MethodId::Kind::kOther, kNoFilter},
    {0x04F71104, "LZ4", MethodId::Kind::kOther, kNoFilter},
    {0x04F71105, "LZ5", MethodId::Kind::kOther, kNoFilter},
    {0x04F71106, "Lizard", MethodId::Kind::kOther, kNoFilter},
    {0x06F10701, "7zAES", MethodId::Kind::kOther, kNoFilter},
};

const Method* find(const std::vector<std::uint8_t>& id) {
  if (id.empty() || id.size() > 8) return nullptr;
  std::uint64_t v = 0;
  for (std::uint8_t b : id) v = (v << 8) | b;
  for (const Method& m : kMethods)
    if (m.id == v) return &m;
  return nullptr;
}

// Method 00: the packed bytes are the data.
class CopyDecoder : public CodecSource {
 public:
  using CodecSource::CodecSource;

 protected:
  std::size_t produce(std::uint8_t* buf, std::size_t size) override {
    if (!fill()) return 0;
    const std::size_t n = std::min(size, in_avail_);
    std::memcpy(buf, in_, n);
    in_ += n;
    in_avail_ -= n;
    return n;
  }
};

}  // namespace

MethodId::Kind MethodId::kind(const std::vector<std::uint8_t>& id) {
  const Method* m = find(id);
  return m ? m->kind : Kind::kOther;
}

std::string MethodId::name(const std::vector<std::uint8_t>& id) {
  if (const Method* m = find(id)) return m->name;
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (std::uint8_t b : id) {
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s.empty() ? "(empty id)" : s;
}

lzma_vli MethodId::lzma_filter(const std::vector<std::uint8_t>& id) {
  const Method* m = find(id);
  return m ? m->filter : kNoFilter;
}

std::unique_ptr<ByteSource> MethodId::make_decoder(const SevenZipCoder& coder, std::unique_ptr<ByteSource> input,
                                                   std::uint64_t size) {
  const Method* m = find(coder.id);
  if (!m) return nullptr;
  switch (m->id) {
    case 0x00:
      return std::make_unique<CopyDecoder>(m->name, std::move(input), size);
    case 0x030401:
      return std::make_unique<Ppmd7Coder>(std::move(input), size, coder.props);
    case 0x040108:
      return std::make_unique<InflateCoder>(std::move(input), size);
    case 0x040109:
      return std::make_unique<Deflate64Coder>(std::move(input), size);
    case 0x040202:
      return std::make_unique<Bzip2Coder>(std::move(input), size);
    case 0x04F71101:
      return std::make_unique<ZstdCoder>(std::move(input), size);
    case 0x04F71102:
      return std::make_unique<BrotliCoder>(std::move(input), size);
    default:
      return nullptr;
  }
}

}  // namespace nrv_assist
