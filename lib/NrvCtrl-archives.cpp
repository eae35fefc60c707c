// NrvCtrl: toolchain archives: download and installation.
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "NrvCtrl.h"
#include "FsPath.h"
#include "NrvFileDL.h"
#include "NrvLogger.h"

namespace nrv {

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& p) {
  std::error_code ec;
  return fs::exists(common::fs_path(p), ec);
}

// Deletes the file at `p` if anything exists there. A folder, or a file that
// cannot be removed, is an error for the caller.
void remove_existing_file(const std::string& p) {
  if (!exists(p)) return;
  const fs::path path = common::fs_path(p);
  if (fs::is_directory(fs::symlink_status(path)))
    throw fs::filesystem_error("cannot remove", path, std::make_error_code(std::errc::is_a_directory));
  fs::remove(path);
}

// Fills the "{version}" fields of an archive-name template; "{{" and "}}"
// stand for single braces. Any other field or a lone brace is refused.
std::string fill_name_format(const std::string& fmt, const std::string& version) {
  std::string out;
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c == '{') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
        out += '{';
        ++i;
        continue;
      }
      size_t close = fmt.find('}', i);
      if (close == std::string::npos)
        throw NameFormatError("single '{' in archive name format: " + fmt);
      std::string field = fmt.substr(i + 1, close - i - 1);
      if (field != "version")
        throw NameFormatError("unsupported field {" + field + "} in archive name format: " + fmt);
      out += version;
      i = close;
    } else if (c == '}') {
      if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      throw NameFormatError("single '}' in archive name format: " + fmt);
    } else {
      out += c;
    }
  }
  return out;
}

const char* const kNoBaseUrl = "No base URL in the server settings: cannot form a download URL.";

}  // namespace

std::string NrvCtrl::_get_zip_name(const std::string& zorva_ver) const {
  if (!dict_server) throw std::logic_error("no server settings: cannot form an archive name");
  std::string name_fmt = dict_server->name_format;
  static const std::string targz = ".tar.gz";
  if (os_type == "Linux" && name_fmt.size() >= targz.size() &&
      name_fmt.compare(name_fmt.size() - targz.size(), targz.size(), targz) == 0 &&
      version_key(zorva_ver) < _LINUX_TARGZ_MIN_VER)
    name_fmt.replace(name_fmt.size() - targz.size(), targz.size(), ".tar.xz");
  nrv_log.print_log("Using archive format: " + name_fmt);
  std::string name = fill_name_format(name_fmt, zorva_ver);
  // The name is joined to the download folder, where an older copy is
  // deleted: it must stay a plain file name there.
  // (On Windows "C:x.zip" is drive-relative: it has a root name.)
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
      common::fs_path(name).has_root_name())
    throw NameFormatError("archive name is not a plain file name: " + name);
  return name;
}

// Fetches `name` from the update server into the download folder, after
// removing an older copy. True when the file is there afterwards.
bool NrvCtrl::download_from_server(const std::string& name) {
  if (!dict_server->base_url) {
    nrv_log.print_log(kNoBaseUrl);
    return false;
  }
  std::string dst_path = common::path_text(common::fs_path(download_path) / common::fs_path(name));
  std::string src_path = *dict_server->base_url + dict_server->url_path + name;
  remove_existing_file(dst_path);
  std::optional<std::string> filepath = nrv_dl.download(src_path, dst_path);
  if (filepath && !filepath->empty() && exists(*filepath)) return true;
  nrv_log.print_log("Download from " + src_path + " Failed");
  return false;
}

// The archive name of a version, or nullopt after a forced line saying
// why it cannot be formed.
std::optional<std::string> NrvCtrl::archive_name(const std::string& zorva_ver) {
  try {
    return _get_zip_name(zorva_ver);
  } catch (const NameFormatError& e) {
    nrv_log.print_log(std::string("Failed to form the archive name: ") + e.what(), true);
    return std::nullopt;
  }
}

bool NrvCtrl::download_info_file() {
  if (!dict_server) return false;
  return download_from_server(info_file);
}

bool NrvCtrl::download_toolchain(const std::string& zorva_ver) {
  if (!dict_server) return false;
  if (!dict_server->base_url) {
    nrv_log.print_log(kNoBaseUrl);
    return false;
  }
  std::optional<std::string> zip_name = archive_name(zorva_ver);
  if (!zip_name) return false;
  return download_from_server(*zip_name);
}

bool NrvCtrl::install_toolchain(const std::string& zorva_ver) {
  if (!dict_server) return false;
  std::optional<std::string> zip_name = archive_name(zorva_ver);
  if (!zip_name) return false;
  std::string zip_file_path = common::path_text(common::fs_path(download_path) / common::fs_path(*zip_name));
  if (!exists(zip_file_path)) {
    nrv_log.print_log(zip_file_path + " not exist.", true);
    return false;
  }
  if (nrv_dl.extract_file(zip_file_path, toolchain_path)) return true;
  nrv_log.print_log("Unzip " + zip_file_path + " Failed", true);
  return false;
}

}  // namespace nrv
