#include "Extract.h"

#include <cstdio>

namespace nrv_assist {

int cmd_extract(const std::string& src, const std::string&) {
  std::fprintf(stderr, "[nrv_assist] Extraction failed for '%s': not implemented\n", src.c_str());
  return 1;
}

}  // namespace nrv_assist
