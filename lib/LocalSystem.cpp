/*
 * Reads a console width from COLUMNS, with a fallback chosen by the caller, and takes the local
 * time with milliseconds.
 */
#include "LocalSystem.h"

#include <chrono>
#include <cstdlib>

namespace nrv {

int columns_variable(int fallback) {
  if (const char* cols = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long n = std::strtol(cols, &end, 10);
    // Trailing characters, zero, negatives and values from 10000 up give the fallback.
    if (end != cols && *end == '\0' && n > 0 && n < 10000) return static_cast<int>(n);
  }
  return fallback;
}

LocalTime local_now() {
  using namespace std::chrono;
  // One clock reading supplies both the seconds and the milliseconds.
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  LocalTime out;
#ifdef _WIN32
  localtime_s(&out.tm, &secs);
#else
  localtime_r(&secs, &out.tm);
#endif
  out.millis = static_cast<long>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  return out;
}

}  // namespace nrv
