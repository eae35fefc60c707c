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

namespace entry_names_detail {
// One of an entry's names as UTF-8: on Windows its wide form, converted and
// kept until the next call for the same name; elsewhere the plain form.
template <const char* (*Plain)(archive_entry*), const wchar_t* (*Wide)(archive_entry*)>
inline const char* utf8_name([[maybe_unused]] archive_entry* e) {
#ifdef _WIN32
  const wchar_t* wide = Wide(e);
  if (!wide) return nullptr;
  static std::string slot;
  slot = common::narrow(wide);
  return slot.c_str();
#else
  return Plain(e);
#endif
}
}  // namespace entry_names_detail

// Tells a reader how to take names stored without a character set.
inline void read_names_as_utf8([[maybe_unused]] archive* a) {
#ifdef _WIN32
  archive_read_set_options(a, "hdrcharset=UTF-8");
#endif
}

inline const char* entry_pathname(archive_entry* e) {
  return entry_names_detail::utf8_name<archive_entry_pathname, archive_entry_pathname_w>(e);
}

inline const char* entry_symlink(archive_entry* e) {
  return entry_names_detail::utf8_name<archive_entry_symlink, archive_entry_symlink_w>(e);
}

inline const char* entry_hardlink(archive_entry* e) {
  return entry_names_detail::utf8_name<archive_entry_hardlink, archive_entry_hardlink_w>(e);
}

}  // namespace nrv_assist
