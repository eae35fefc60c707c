// NrvCtrl: the helper program's command line.
#include <filesystem>

#include "NrvCtrl.h"
#include "FsPath.h"

namespace nrv {

namespace fs = std::filesystem;

namespace {

// Setter and reader share this one object. It is built at first use, so it does not depend on the
// initialization order of other files.
std::optional<std::string>& program_folder_override() {
  static std::optional<std::string> folder;
  return folder;
}

}  // namespace

std::string NrvCtrl::program_folder() {
  if (program_folder_override()) return *program_folder_override();
  return common::path_text(common::fs_path(common::current_executable_path()).parent_path());
}

// Passing std::nullopt brings back the real folder of the executable.
void NrvCtrl::set_program_folder_for_tests(std::optional<std::string> folder) {
  program_folder_override() = std::move(folder);
}

const char* NrvCtrl::helper_file_name() {
#ifdef _WIN32
  return "nrv_assist.exe";
#else
  return "nrv_assist";
#endif
}

std::vector<std::string> NrvCtrl::build_helper_cmd(const std::string& subcommand,
                                                   const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  fs::path beside = common::fs_path(program_folder()) / helper_file_name();
  // With an error code the check does not throw: a path that cannot be examined counts as no
  // regular file, and the bare name is used.
  std::error_code ec;
  if (fs::is_regular_file(beside, ec))
    argv.push_back(common::path_text(beside));
  else
    argv.push_back(helper_file_name());
  argv.push_back(subcommand);
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace nrv
