// A libarchive entry's names as UTF-8, as the rest of the program takes
// them. On Windows libarchive's plain and UTF-8 accessors go through the C
// runtime's locale (the ANSI code page, or plain ASCII), which loses every
// name outside it; its wide form does not, so names are taken in UTF-16
// there, and names stored without a character set are read as UTF-8 (as
// main's UTF-8 locale reads them elsewhere). Elsewhere the plain accessors
// also keep names that are not valid UTF-8 as their raw bytes.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <string>

#ifdef _WIN32
#include "WinText.h"
#endif

namespace nrv_assist {

#ifdef _WIN32
namespace entry_names_detail {
// The UTF-8 form of `wide` (none for null), kept in `slot` until the next call.
inline const char* utf8_of(const wchar_t* wide, std::string& slot) {
  if (!wide) return nullptr;
  slot = common::narrow(wide);
  return slot.c_str();
}
}  // namespace entry_names_detail
#endif

// Tells a reader how to take names stored without a character set.
inline void read_names_as_utf8([[maybe_unused]] archive* a) {
#ifdef _WIN32
  archive_read_set_options(a, "hdrcharset=UTF-8");
#endif
}

inline const char* entry_pathname(archive_entry* e) {
#ifdef _WIN32
  static std::string slot;
  return entry_names_detail::utf8_of(archive_entry_pathname_w(e), slot);
#else
  return archive_entry_pathname(e);
#endif
}

inline const char* entry_symlink(archive_entry* e) {
#ifdef _WIN32
  static std::string slot;
  return entry_names_detail::utf8_of(archive_entry_symlink_w(e), slot);
#else
  return archive_entry_symlink(e);
#endif
}

inline const char* entry_hardlink(archive_entry* e) {
#ifdef _WIN32
  static std::string slot;
  return entry_names_detail::utf8_of(archive_entry_hardlink_w(e), slot);
#else
  return archive_entry_hardlink(e);
#endif
}

}  // namespace nrv_assist
