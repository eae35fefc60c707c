/*
 * Lets a decoder put off an error until its good bytes are delivered, and picks the decoder for a
 * format. A decoder's decode() has to call throw_pending() first, or the failure is lost.
 */
#include "Decoder.h"

#include "Bzip2Decoder.h"
#include "Placement.h"
#include "GzipDecoder.h"
#include "XzDecoder.h"

namespace nrv_assist {

std::size_t Decoder::fail(const std::string& message, std::size_t produced) {
  if (produced == 0) throw ExtractError(message);
  pending_ = message;
  return produced;
}

void Decoder::throw_pending() const {
  if (!pending_.empty()) throw ExtractError(pending_);
}

std::unique_ptr<Decoder> make_decoder(Compression kind, const std::string& path) {
  switch (kind) {
    case Compression::gzip: return std::make_unique<GzipDecoder>(path);
    case Compression::bzip2: return std::make_unique<Bzip2Decoder>(path);
    case Compression::xz: break;
  }
  return std::make_unique<XzDecoder>(path);
}

}  // namespace nrv_assist
