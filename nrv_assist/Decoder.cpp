#include "Decoder.h"

#include "Bzip2Decoder.h"
#include "GzipDecoder.h"
#include "XzDecoder.h"

namespace nrv_assist {

std::unique_ptr<Decoder> make_decoder(Compression kind, const std::string& path) {
  switch (kind) {
    case Compression::gzip: return std::make_unique<GzipDecoder>(path);
    case Compression::bzip2: return std::make_unique<Bzip2Decoder>(path);
    case Compression::xz: break;
  }
  return std::make_unique<XzDecoder>(path);
}

}  // namespace nrv_assist
