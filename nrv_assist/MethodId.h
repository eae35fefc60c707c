// 7z method ids: what each coder is, its name in messages, and the decoder
// stage for the methods that do not run inside liblzma.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ByteSource.h"
#include "SevenZipHeader.h"

namespace nrv_assist {

class MethodId {
 public:
  enum class Kind { kLzma, kLzma2, kFilter, kOther };

  static Kind kind(const std::vector<std::uint8_t>& id);
  // "LZMA2", "BCJ2", "7zAES", ... or the id in hex for an unknown method.
  static std::string name(const std::vector<std::uint8_t>& id);
  // The liblzma filter id of a branch or Delta filter.
  static lzma_vli lzma_filter(const std::vector<std::uint8_t>& id);
  // The decoder stage of a kOther method, or null when it is unsupported.
  static std::unique_ptr<ByteSource> make_decoder(const SevenZipCoder& coder, std::unique_ptr<ByteSource> input,
                                                  std::uint64_t size);
};

}  // namespace nrv_assist
