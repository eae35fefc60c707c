// Placement on Windows. Every member is placed below the destination's
// final path, walked component by component: each folder on the way is
// opened by its one name relative to its parent's held handle (so the cost
// of a member does not grow with its depth), without following reparse points (symbolic links, junctions), found
// to be a plain folder, and held open without delete sharing until the walk
// moves elsewhere, so that no folder on the way can be renamed, removed or
// replaced by a link while a member is written below it. A reparse point on
// the way is refused; one where a member goes is removed (the link itself,
// never what it points to) and replaced.
//
// Names are refused as on POSIX (absolute, drive, "..") and, in addition,
// every name Windows cannot hold (MemberPath.h: <>:"|?*, a trailing dot or
// blank, device names such as CON or NUL), so that no member can mean a
// device, a data stream or another file than the one it names.
//
// Symbolic links need developer mode or administrator rights on Windows.
// Where the process may not make them, each link member (and each hard link
// to one) is refused with a line that names it and says why, the other
// members are placed all the same, and the extraction ends with status 1
// (refused_links()): nothing is dropped without a word. Links made here are remembered, so that link
// targets are followed through them when later links are checked; a
// reparse point that the archive did not make is never followed.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <fmt/format.h>
#include <map>
#include <set>
#include <vector>

#include "FsPath.h"
#include "Interrupt.h"
#include "MemberPath.h"
#include "Placement.h"
#include "WinText.h"

namespace nrv_assist {

namespace {

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

std::string sys_error(const std::string& what, const std::string& path, DWORD err) {
  return fmt::format("cannot {} '{}': {}", what, path, common::win_error_text(err));
}

// Seconds since 1970 as a FILETIME (100 ns steps since 1601).
FILETIME file_time(std::int64_t seconds) {
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffffu);
  ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ft;
}

bool is_link(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
bool is_folder(DWORD attrs) { return (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool is_missing(DWORD err) { return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND; }

// Opens the single name `name` in the folder held by `parent`, never
// following a reparse point: the system resolves one component, whatever the
// depth. Names are matched without case, as Windows paths are. Returns
// INVALID_HANDLE_VALUE with `err` set to the Win32 error on failure.
HANDLE open_in(HANDLE parent, const std::string& name, ACCESS_MASK access, ULONG share, ULONG disposition,
               ULONG options, DWORD& err) {
  std::wstring wide = common::widen(name);
  if (wide.size() * sizeof(wchar_t) > 0xfffe) {
    err = ERROR_FILENAME_EXCED_RANGE;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING us;
  us.Buffer = wide.data();
  us.Length = static_cast<USHORT>(wide.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, parent, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = INVALID_HANDLE_VALUE;
  const NTSTATUS st = NtCreateFile(&h, access | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                   options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(st)) {
    err = RtlNtStatusToDosError(st);
    return INVALID_HANDLE_VALUE;
  }
  err = 0;
  return h;
}

// The attributes of what `h` holds. (The basic information alone: the whole
// by-handle information also asks for the volume's, which costs far more.)
bool handle_attributes(HANDLE h, DWORD& attrs) {
  FILE_BASIC_INFO info;
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &info, sizeof info)) return false;
  attrs = info.FileAttributes;
  return true;
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;

// Splits link text as Windows reads it: on "/" and "\".
void push_link_text(std::vector<std::string>& todo, const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '/' || c == '\\')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.push_back(std::move(*it));
}

class WinFileSink : public FileSink {
 public:
  WinFileSink(HANDLE h, std::string member, std::optional<std::int64_t> mtime, bool read_only)
      : h_(h), member_(std::move(member)), mtime_(mtime), read_only_(read_only) {}
  ~WinFileSink() override {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }

  void write(const void* data, std::size_t size) override {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
      DWORD done = 0;
      if (!WriteFile(h_, p, want, &done, nullptr)) throw ExtractError(sys_error("write", member_, GetLastError()));
      p += done;
      size -= done;
    }
    ends_in_hole_ = false;
  }

  // A hole is the file pointer moved on: Windows fills what it passes with
  // zeros (no sparse attribute is set).
  void skip(std::uint64_t size) override {
    LARGE_INTEGER by;
    by.QuadPart = static_cast<LONGLONG>(size);
    if (!SetFilePointerEx(h_, by, nullptr, FILE_CURRENT)) throw ExtractError(sys_error("write", member_, GetLastError()));
    if (size > 0) ends_in_hole_ = true;
  }

  void commit() override {
    if (h_ == INVALID_HANDLE_VALUE) return;
    if (ends_in_hole_ && !SetEndOfFile(h_)) throw ExtractError(sys_error("write", member_, GetLastError()));
    if (mtime_) {
      const FILETIME ft = file_time(*mtime_);
      if (!SetFileTime(h_, nullptr, nullptr, &ft)) throw ExtractError(sys_error("set the time of", member_, GetLastError()));
    }
    if (read_only_) {
      FILE_BASIC_INFO info{};  // zero times: left as they are
      info.FileAttributes = FILE_ATTRIBUTE_READONLY;
      if (!SetFileInformationByHandle(h_, FileBasicInfo, &info, sizeof info))
        throw ExtractError(sys_error("set the attributes of", member_, GetLastError()));
    }
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(h)) throw ExtractError(sys_error("write", member_, GetLastError()));
  }

 private:
  HANDLE h_;
  std::string member_;
  std::optional<std::int64_t> mtime_;
  bool read_only_;
  bool ends_in_hole_ = false;
};

}  // namespace

struct Placement::Impl {
  std::string dst;
  HANDLE dst_handle = INVALID_HANDLE_VALUE;
  std::wstring base;  // the destination's final path, "\\?\" form

  // The folders of the last walk: chain[i] holds comps[0..i] of chain_comps.
  std::vector<std::string> chain_comps;
  std::vector<HANDLE> chain;

  // Links made by this extraction: member path -> stored target.
  std::map<std::string, std::string> links;
  std::map<std::string, std::int64_t> dir_times;
  // Link members the system could not make, and their refusal lines
  // (Placement::refused_links_).
  std::set<std::string> unmade_links;
  std::vector<std::string>* refused = nullptr;

  void refuse_link(const std::string& member, const std::string& rel, const std::string& why) {
    refused->push_back(refusal(member, why));
    unmade_links.insert(rel);
  }

  ~Impl() {
    drop_chain(0);
    if (dst_handle != INVALID_HANDLE_VALUE) CloseHandle(dst_handle);
  }

  void drop_chain(std::size_t keep) {
    while (chain.size() > keep) {
      CloseHandle(chain.back());
      chain.pop_back();
    }
    chain_comps.resize(chain.size());
  }

  std::wstring wpath(const std::vector<std::string>& comps, std::size_t n) const {
    std::wstring p = base;
    for (std::size_t i = 0; i < n; ++i) {
      p += L'\\';
      p += common::widen(comps[i]);
    }
    return p;
  }

  // Opens comps[i] in the folder `parent` as it is (a folder, a file or a
  // reparse point itself), held without delete sharing.
  static HANDLE open_folder(HANDLE parent, const std::string& name, DWORD& err) {
    return open_in(parent, name, kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT,
                   err);
  }

  // Removes whatever sits at comps[0..n): a file, a link (itself), or an
  // empty folder. The walk keeps only the folders above it.
  void remove_entry(const std::vector<std::string>& comps, std::size_t n, const std::string& what) {
    drop_chain(std::min(chain.size(), n - 1));
    const std::wstring path = wpath(comps, n);
    const DWORD attrs = GetFileAttributesW(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
      const DWORD err = GetLastError();
      if (is_missing(err)) return;
      throw ExtractError(sys_error(what, join_components({comps.begin(), comps.begin() + static_cast<long>(n)}), err));
    }
    if ((attrs & FILE_ATTRIBUTE_READONLY) && !is_link(attrs))
      SetFileAttributesW(path.c_str(), attrs & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    const BOOL ok = is_folder(attrs) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!ok && !is_missing(GetLastError()))
      throw ExtractError(sys_error(what, join_components({comps.begin(), comps.begin() + static_cast<long>(n)}), GetLastError()));
  }

  // Opens (and holds) the folders comps[0..n), creating missing ones when
  // `create` is set (a file in the way is replaced by the folder); a
  // reparse point on the way is refused. Returns the handle of the last
  // folder (the destination's for n = 0).
  HANDLE open_dir(const std::vector<std::string>& comps, std::size_t n, bool create, const std::string& member) {
    std::size_t same = 0;
    while (same < chain.size() && same < n && chain_comps[same] == comps[same]) ++same;
    drop_chain(same);
    for (std::size_t i = same; i < n; ++i) {
      auto here = [&] { return join_components({comps.begin(), comps.begin() + static_cast<long>(i) + 1}); };
      HANDLE h = INVALID_HANDLE_VALUE;
      for (int attempt = 0; attempt < 3 && h == INVALID_HANDLE_VALUE; ++attempt) {
        DWORD err = 0;
        const HANDLE parent = i == 0 ? dst_handle : chain[i - 1];
        h = open_folder(parent, comps[i], err);
        if (h != INVALID_HANDLE_VALUE) {
          DWORD attrs = 0;
          if (!handle_attributes(h, attrs)) {
            err = GetLastError();
            CloseHandle(h);
            throw ExtractError(sys_error("open folder", here(), err));
          }
          if (is_link(attrs)) {
            CloseHandle(h);
            throw ExtractError(refusal(member, fmt::format("'{}' is a symbolic link or junction", here())));
          }
          if (is_folder(attrs)) break;
          CloseHandle(h);  // a file where a folder goes
          h = INVALID_HANDLE_VALUE;
          if (!create) throw ExtractError(sys_error("open folder", here(), ERROR_DIRECTORY));
          remove_entry(comps, i + 1, "replace");
          continue;
        }
        if (!create || !is_missing(err)) throw ExtractError(sys_error(create ? "create folder" : "open folder", here(), err));
        // A new folder is held from the moment it is made; one that appeared
        // meanwhile is opened and checked on the next attempt.
        h = open_in(parent, comps[i], kFolderAccess, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_CREATE,
                    FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT, err);
        if (h == INVALID_HANDLE_VALUE && err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS)
          throw ExtractError(sys_error("create folder", here(), err));
      }
      if (h == INVALID_HANDLE_VALUE) throw ExtractError(sys_error("create folder", here(), ERROR_ALREADY_EXISTS));
      chain.push_back(h);
      chain_comps.push_back(comps[i]);
    }
    return n == 0 ? dst_handle : chain[n - 1];
  }

  // Attributes of comps[0..n) itself (links not followed), or none. A
  // folder the walk holds answers from its handle; anything else is looked
  // up from the deepest held folder on its way. A lookup leaves the walk as
  // it is.
  std::optional<DWORD> attributes(const std::vector<std::string>& comps, std::size_t n) const {
    DWORD attrs = 0;
    std::size_t same = 0;
    while (same < chain.size() && same < n && chain_comps[same] == comps[same]) ++same;
    if (same == n) {
      const HANDLE held = n == 0 ? dst_handle : chain[n - 1];
      return handle_attributes(held, attrs) ? std::optional<DWORD>(attrs) : std::nullopt;
    }
    std::string rest;
    for (std::size_t i = same; i < n; ++i) {
      if (i > same) rest += '\\';
      rest += comps[i];
    }
    DWORD err = 0;
    HANDLE h = open_in(same == 0 ? dst_handle : chain[same - 1], rest, FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, FILE_OPEN_FOR_BACKUP_INTENT, err);
    if (h == INVALID_HANDLE_VALUE && err == ERROR_FILENAME_EXCED_RANGE) {  // too long for one name: the whole path
      attrs = GetFileAttributesW(wpath(comps, n).c_str());
      if (attrs == INVALID_FILE_ATTRIBUTES) return std::nullopt;
      return attrs;
    }
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    const bool ok = handle_attributes(h, attrs);
    CloseHandle(h);
    if (!ok) return std::nullopt;
    return attrs;
  }

  // Follows the links on the way to the link text `target` read in the
  // folder `dir`: the components it leads to, or none when it leaves the
  // destination, loops, or runs through a reparse point this extraction did
  // not make (its target is not read).
  std::optional<std::vector<std::string>> resolve_inside(const std::vector<std::string>& dir, const std::string& target) {
    return follow_link_way(dir, target, "/\\", [&](const std::vector<std::string>& at, const std::string& name) {
      std::vector<std::string> here = at;
      here.push_back(name);
      if (auto made = links.find(join_components(here)); made != links.end()) return WayStep{WayStep::Link, made->second};
      const auto attrs = attributes(here, here.size());
      if (attrs && is_link(*attrs)) return WayStep{WayStep::Refuse, ""};
      return WayStep{};  // a plain name, or nothing there yet
    });
  }

  std::vector<std::string> checked(const std::string& member) const {
    auto comps = split_member(member);
    check_windows_names(comps, member);
    return comps;
  }
};

Placement::Placement(const std::string& dst) : impl_(std::make_unique<Impl>()) {
  impl_->dst = dst;
  impl_->refused = &refused_links_;
  HANDLE h = CreateFileW(common::fs_path(dst).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw ExtractError(sys_error("open folder", dst, GetLastError()));
  impl_->dst_handle = h;
  // Members go below the folder this handle holds, wherever links led to it.
  std::wstring final_path(1024, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), VOLUME_NAME_DOS);
  if (n >= final_path.size()) {
    final_path.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, final_path.data(), static_cast<DWORD>(final_path.size()), VOLUME_NAME_DOS);
  }
  if (n > 0 && n < final_path.size()) {
    final_path.resize(n);
  } else {
    final_path = std::filesystem::absolute(common::fs_path(dst)).native();
    if (final_path.rfind(L"\\\\", 0) == 0)
      final_path = L"\\\\?\\UNC\\" + final_path.substr(2);
    else if (final_path.rfind(L"\\\\?\\", 0) != 0)
      final_path = L"\\\\?\\" + final_path;
  }
  while (final_path.size() > 7 && (final_path.back() == L'\\' || final_path.back() == L'/')) final_path.pop_back();
  impl_->base = final_path;
}

Placement::~Placement() = default;

std::string Placement::checked_relative(const std::string& member) const {
  return join_components(impl_->checked(member));
}

void Placement::make_dir(const std::string& member, std::optional<std::uint32_t>, std::optional<std::int64_t> mtime) {
  // Folder permission bits have no Windows form worth keeping: a read-only
  // folder attribute means nothing to Windows itself.
  auto comps = impl_->checked(member);
  if (comps.empty()) return;  // the destination itself: left as it is
  const std::size_t n = comps.size();
  impl_->open_dir(comps, n - 1, true, member);
  if (const auto attrs = impl_->attributes(comps, n); attrs && (is_link(*attrs) || !is_folder(*attrs)))
    impl_->remove_entry(comps, n, "replace");  // a link or file where the folder goes
  impl_->open_dir(comps, n, true, member);
  if (mtime) impl_->dir_times[join_components(comps)] = *mtime;
}

std::unique_ptr<FileSink> Placement::create_file(const std::string& member, std::optional<std::uint32_t> mode,
                                                 std::optional<std::int64_t> mtime) {
  auto comps = impl_->checked(member);
  if (comps.empty()) throw ExtractError(refusal(member, "not a file name"));
  const std::string rel = join_components(comps);
  const std::size_t n = comps.size();
  DWORD err = 0;
  auto create = [&] {
    HANDLE parent = impl_->open_dir(comps, n - 1, true, member);
    return open_in(parent, comps[n - 1], GENERIC_WRITE | FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, FILE_CREATE,
                   FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, err);
  };
  HANDLE h = create();
  if (h == INVALID_HANDLE_VALUE) {
    if (err != ERROR_FILE_EXISTS && err != ERROR_ALREADY_EXISTS && err != ERROR_ACCESS_DENIED)
      throw ExtractError(sys_error("create", rel, err));
    impl_->remove_entry(comps, n, "replace");
    impl_->links.erase(rel);
    h = create();
  }
  if (h == INVALID_HANDLE_VALUE) throw ExtractError(sys_error("create", rel, err));
  impl_->links.erase(rel);
  // A member without its owner's write bit becomes a read-only file.
  const bool read_only = mode && (*mode & 0200) == 0;
  return std::make_unique<WinFileSink>(h, rel, mtime, read_only);
}

void Placement::make_symlink(const std::string& member, const std::string& target) {
  auto comps = impl_->checked(member);
  if (comps.empty()) throw ExtractError(refusal(member, "not a link name"));
  const std::vector<std::string> dir(comps.begin(), comps.end() - 1);
  link_destination(dir, target, member);  // the checks of the text alone
  std::vector<std::string> target_names;
  {
    std::vector<std::string> parts;
    push_link_text(parts, target);
    for (auto& p : parts)
      if (!p.empty() && p != "." && p != "..") target_names.push_back(p);
  }
  if (auto why = std::find_if(target_names.begin(), target_names.end(),
                              [](const std::string& p) { return windows_name_problem(p).has_value(); });
      why != target_names.end())
    throw ExtractError(refusal(member, fmt::format("link target '{}': {}", target, *windows_name_problem(*why))));
  const auto leads_to = impl_->resolve_inside(dir, target);
  if (!leads_to)
    throw ExtractError(refusal(member, fmt::format("link target '{}' leads outside the destination", target)));

  const std::string rel = join_components(comps);
  const std::size_t n = comps.size();
  impl_->open_dir(comps, n - 1, true, member);
  // Windows links are made for a folder or for a file; a target that is not
  // there yet is taken for a file.
  const auto target_attrs = impl_->attributes(*leads_to, leads_to->size());
  DWORD flags = (target_attrs && is_folder(*target_attrs)) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
  std::wstring text = common::widen(target);
  std::replace(text.begin(), text.end(), L'/', L'\\');
  const std::wstring path = impl_->wpath(comps, n);
  auto make = [&] {
    if (CreateSymbolicLinkW(path.c_str(), text.c_str(), flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) return DWORD(0);
    DWORD err = GetLastError();
    // Windows before developer mode existed does not know the flag.
    if (err == ERROR_INVALID_PARAMETER && CreateSymbolicLinkW(path.c_str(), text.c_str(), flags)) return DWORD(0);
    if (err == ERROR_INVALID_PARAMETER) err = GetLastError();
    return err;
  };
  DWORD err = make();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) {
    impl_->remove_entry(comps, n, "replace");
    impl_->open_dir(comps, n - 1, true, member);
    err = make();
  }
  if (err == ERROR_PRIVILEGE_NOT_HELD) {
    impl_->refuse_link(member, rel, fmt::format("symbolic links cannot be made here (Windows allows them with developer "
                                         "mode or administrator rights): {}",
                                         common::win_error_text(err)));
    return;
  }
  if (err != 0) throw ExtractError(refusal(member, sys_error("create link", rel, err)));
  // A system that only pretends (wine's stub reports success and makes
  // nothing) must not lose the member without a word either.
  if (const auto made = impl_->attributes(comps, n); !made || !is_link(*made)) {
    impl_->refuse_link(member, rel, "symbolic links cannot be made here (the system made none)");
    return;
  }
  impl_->links[rel] = target;
}

void Placement::make_hardlink(const std::string& member, const std::string& target) {
  auto comps = impl_->checked(member);
  if (comps.empty()) throw ExtractError(refusal(member, "not a link name"));
  std::vector<std::string> tcomps;
  try {
    tcomps = impl_->checked(target);
  } catch (const ExtractError&) {
    throw ExtractError(refusal(member, fmt::format("hard link target '{}' leads outside the destination", target)));
  }
  if (tcomps.empty()) throw ExtractError(refusal(member, "hard link to the destination folder"));
  if (tcomps == comps) return;
  const std::string trel = join_components(tcomps);
  if (impl_->unmade_links.count(trel)) {
    impl_->refuse_link(member, join_components(comps), fmt::format("hard link target '{}' is a symbolic link that could not be made", target));
    return;
  }
  if (auto made = impl_->links.find(trel); made != impl_->links.end()) {
    // A link to a symbolic link: its text would mean something else in
    // another folder, so it becomes a checked symbolic link of its own.
    const std::string text = made->second;
    make_symlink(member, text);
    return;
  }
  const std::string rel = join_components(comps);
  auto missing = [&] { return ExtractError(refusal(member, fmt::format("hard link target '{}' does not exist", target))); };
  try {
    impl_->open_dir(tcomps, tcomps.size() - 1, false, member);
  } catch (const ExtractError&) {
    throw missing();
  }
  const auto attrs = impl_->attributes(tcomps, tcomps.size());
  if (!attrs) throw missing();
  if (is_link(*attrs)) throw ExtractError(refusal(member, fmt::format("hard link target '{}' is a symbolic link", target)));
  if (is_folder(*attrs)) throw ExtractError(refusal(member, fmt::format("hard link target '{}' is a folder", target)));
  const std::wstring tpath = impl_->wpath(tcomps, tcomps.size());

  const std::size_t n = comps.size();
  impl_->open_dir(comps, n - 1, true, member);
  const std::wstring path = impl_->wpath(comps, n);
  if (CreateHardLinkW(path.c_str(), tpath.c_str(), nullptr)) {
    impl_->links.erase(rel);
    return;
  }
  DWORD err = GetLastError();
  if (err != ERROR_ALREADY_EXISTS && err != ERROR_FILE_EXISTS) throw ExtractError(sys_error("create link", rel, err));
  impl_->remove_entry(comps, n, "replace");
  impl_->links.erase(rel);
  impl_->open_dir(comps, n - 1, true, member);
  if (!CreateHardLinkW(path.c_str(), tpath.c_str(), nullptr)) throw ExtractError(sys_error("create link", rel, GetLastError()));
}

void Placement::finish() {
  // Deepest folders first: a folder's time changes when something is made in it.
  for (auto it = impl_->dir_times.rbegin(); it != impl_->dir_times.rend(); ++it) {
    const std::vector<std::string> comps = split_member(it->first);
    HANDLE h;
    try {
      h = impl_->open_dir(comps, comps.size(), false, it->first);
    } catch (const ExtractError&) {
      continue;  // replaced by a later member
    }
    const FILETIME ft = file_time(it->second);
    if (!SetFileTime(h, nullptr, nullptr, &ft)) throw ExtractError(sys_error("set the time of", it->first, GetLastError()));
  }
  impl_->drop_chain(0);
  impl_->dir_times.clear();
}

}  // namespace nrv_assist
