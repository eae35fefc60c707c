/*
 * Picks an archive reader from the file name alone and runs it against a Placement on the
 * destination folder. The name is first cut down to a lower-cased basename, and the extension and
 * substring tests work on that, so letter case and folder names never affect the choice. Once the
 * destination exists, anything derived from std::exception that the reader or Placement throws
 * becomes one message on standard error and exit status 1.
 */
#include "Extract.h"

#include <cstdio>
#include <cwctype>
#include <exception>
#include <filesystem>
#include <fmt/format.h>

#include "FsPath.h"
#include "Placement.h"
#include "SevenZip.h"
#include "TarReader.h"
#include "ZipReader.h"

namespace nrv_assist {

namespace {

// Lower-cases text of the locale (UTF-8: main sets it) letter by letter;
// bytes that do not decode are kept (ASCII letters among them lowered).
std::string lower(const std::string& s) {
  std::string out;
  std::mbstate_t in_state{}, out_state{};
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    wchar_t wc;
    std::size_t n = std::mbrtowc(&wc, p, static_cast<std::size_t>(end - p), &in_state);
    // Both error results of mbrtowc, (size_t)-1 and (size_t)-2, are huge as unsigned numbers, so
    // the one comparison with the bytes left catches an invalid sequence and one cut off by the
    // end of the text.
    if (n == 0 || n > static_cast<std::size_t>(end - p)) {  // invalid or NUL
      char c = *p;
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
      // A failed conversion can leave the state half-way through a character; clearing it lets the
      // next byte be decoded afresh.
      in_state = {};
      ++p;
      continue;
    }
    char buf[MB_LEN_MAX];
    std::size_t m = std::wcrtomb(buf, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wc))), &out_state);
    // The lower-case letter has no form in the locale, so the letter's original bytes are kept.
    if (m == static_cast<std::size_t>(-1)) {
      out.append(p, n);
    } else {
      out.append(buf, m);
    }
    p += n;
  }
  return out;
}

void report(const std::string& text) {
  std::string line = "[nrv_assist] " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// A link counts by what it points to.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(common::fs_path(path), ec);
}

}  // namespace

std::string archive_basename(const std::string& src) {
  std::size_t cut = src.find_last_of("/\\");
  std::string name = cut == std::string::npos ? src : src.substr(cut + 1);
  // A drive is still here only when no separator follows it: "C:a.zip" becomes "a.zip", while
  // "C:\x\a.zip" has already lost it in the cut above.
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    name.erase(0, 2);
  return lower(name);
}

std::string archive_extension(const std::string& basename) {
  std::size_t dot = basename.rfind('.');
  if (dot == std::string::npos) return "";
  // For ".gz" the last dot is at 0 and the first other character at 1, so there is no extension;
  // for "a.gz" they are at 1 and 0, giving ".gz". A name of dots alone yields npos and ends here
  // too.
  if (basename.find_first_not_of('.') >= dot) return "";  // only dots before it
  return basename.substr(dot);
}

int cmd_extract(const std::string& src, const std::string& dst) {
  if (!is_regular_file(src)) {
    report(fmt::format("Source file not found: {}", src));
    return 1;
  }
  std::filesystem::create_directories(common::fs_path(dst));  // a failure here is not ours to report
  const std::string basename = archive_basename(src);
  const std::string ext = archive_extension(basename);
  enum class Kind { zip, tar_bz2, tar_gz, tar_xz, seven_zip } kind;
  // The order matters. ".zip" and ".7z" must be the last extension, but the compressed tar tests
  // match anywhere in the name, so "x.tar.gz.1" is read as gzip.
  if (ext == ".zip") {
    kind = Kind::zip;
  } else if (basename.find(".bz2") != std::string::npos) {
    kind = Kind::tar_bz2;
  } else if (basename.find(".gz") != std::string::npos) {
    kind = Kind::tar_gz;
  } else if (basename.find(".xz") != std::string::npos) {
    kind = Kind::tar_xz;
  } else if (ext == ".7z") {
    kind = Kind::seven_zip;
  } else {
    report(fmt::format("Unsupported archive format: {}", ext));
    return 1;
  }
  try {
    Placement placement(dst);
    switch (kind) {
      case Kind::zip: extract_zip(src, placement); break;
      case Kind::tar_bz2: extract_tar(src, Compression::bzip2, placement); break;
      case Kind::tar_gz: extract_tar(src, Compression::gzip, placement); break;
      case Kind::tar_xz: extract_tar(src, Compression::xz, placement); break;
      case Kind::seven_zip: extract_7z(src, placement); break;
    }
    // Reached only when the reader returned without throwing; an exception from this call is
    // reported like one from the reader.
    placement.finish();
  } catch (const std::exception& e) {
    report(fmt::format("Extraction failed for '{}': {}", src, e.what()));
    return 1;
  }
  return 0;
}

}  // namespace nrv_assist
