// Helpers of the placement tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Placement.h"

namespace zktest {

// Writes one file member through `p` and commits it.
inline void write_member(nrv_assist::Placement& p, const std::string& member, const std::string& text,
                         std::optional<std::uint32_t> mode = std::nullopt,
                         std::optional<std::int64_t> mtime = std::nullopt) {
  auto sink = p.create_file(member, mode, mtime);
  sink->write(text.data(), text.size());
  sink->commit();
}

}  // namespace zktest
