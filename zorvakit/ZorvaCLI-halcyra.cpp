// The Halcyra SDK commands: the version listing and the west-based
// installation.
#include "ZorvaCLI.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <system_error>

#include "FsPath.h"
#include "HalcyraSdk.h"
#include "Interrupt.h"
#include "NrvCtrl.h"
#include "NrvLogger.h"
#include "ProcessEnvironment.h"
#include "PyText.h"
#include "SdkVersionMap.h"
#include "Subprocess.h"

namespace fs = std::filesystem;

namespace nrv {
namespace {

const std::string WEST_NOT_FOUND =
    "west not found. Please install at least one Norvale toolchain version first "
    "(e.g. 'toolchain_install -v <version>').";

// The result goes to query_tags() as its `cacert`; nullopt selects the system store.
std::optional<std::string> carried_ca_bundle() {
#if ZK_BUNDLE_CACERT
  return common::path_text(common::fs_path(root_path()) / "cacert.pem");
#else
  return std::nullopt;
#endif
}

// A JSON answer that stands for "nothing": null, false, zero, "", [], {}.
bool json_empty(const nlohmann::ordered_json& j) {
  if (j.is_null()) return true;
  if (j.is_boolean()) return !j.get<bool>();
  // Reading as double serves integers and fractions alike, and a large integer may lose digits but
  // does not become zero.
  if (j.is_number()) return j.get<double>() == 0.0;
  if (j.is_string()) return j.get_ref<const std::string&>().empty();
  if (j.is_array() || j.is_object()) return j.empty();
  return false;
}

// A JSON value in the form the scripting language prints it: text as is at
// the top and quoted inside lists and objects, None, True, 1.5, [..], {..}.
std::string json_text(const nlohmann::ordered_json& j, bool quoted = false) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    return quoted ? common::repr_str(s) : s;
  }
  if (j.is_null()) return "None";
  if (j.is_boolean()) return j.get<bool>() ? "True" : "False";
  if (j.is_number_float()) return common::repr_float(j.get<double>());
  if (j.is_number()) return j.dump();
  std::string out;
  if (j.is_array()) {
    // An empty `out` marks the first item. This works because nested text is quoted, so even an
    // empty string adds two characters: ["", 1] gives ['', 1].
    for (const auto& item : j) out += (out.empty() ? "" : ", ") + json_text(item, true);
    return "[" + out + "]";
  }
  for (const auto& [key, item] : j.items())
    out += (out.empty() ? "" : ", ") + common::repr_str(key) + ": " + json_text(item, true);
  return "{" + out + "}";
}

// The "name" member of one tag; anything else is a failure the command
// does not handle.
const nlohmann::ordered_json& tag_name(const nlohmann::ordered_json& tag) {
  // The check has to come first, since operator[] on a const object needs the key to exist.
  if (!tag.is_object() || !tag.contains("name"))
    throw std::runtime_error("the SDK list holds an entry without a tag name: " + tag.dump());
  return tag["name"];
}

// The line is for the log only. Arguments are joined without quoting, while the process itself is
// started from the separate words.
std::string joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

common::Environment environment_copy() {
#ifdef _WIN32
  return copy_process_environment(true);
#else
  return copy_process_environment(false);
#endif
}

// Replaces the value in place when the key is already there, so that this call adds no second
// entry with the same name. Keys are compared with case.
void set_var(common::Environment& env, const std::string& key, const std::string& value) {
  for (auto& [k, v] : env)
    if (k == key) {
      v = value;
      return;
    }
  env.emplace_back(key, value);
}

// Runs west on the shell's console and waits for its end. It shares the
// terminal's process group, so Ctrl-C reaches it too; if it still runs
// then, it is ended before the interrupt goes on.
int run_west(const std::vector<std::string>& argv, const std::string& cwd,
             const std::optional<common::Environment>& env) {
  common::SpawnOptions opts;
  opts.cwd = cwd;
  opts.env = env;
  auto proc = common::Process::start(argv, opts);
  try {
    proc->wait();
  } catch (const common::Interrupted&) {
    // Ctrl-C may have ended west already; the stop sequence is needed only while it still runs.
    if (!proc->poll()) {
      proc->request_stop();
      bool ended = false;
      try {
        // West gets up to one second to end by itself after the request. Another Ctrl-C during
        // this time leaves `ended` false and so leads straight to terminate().
        ended = proc->wait(1.0);
      } catch (const common::Interrupted&) {
      }
      if (!ended) proc->terminate();
      // Waits until the child is really gone, so that west is not left running behind the prompt.
      // Further interrupts are swallowed here, because the first one is still to be passed on.
      while (true) {
        try {
          proc->wait();
          break;
        } catch (const common::Interrupted&) {
        }
      }
    }
    // Rethrows the first interrupt, which the command loop catches; the inner handlers have
    // finished by now.
    throw;
  }
  return proc->returncode();
}

std::string home_folder() {
#ifdef _WIN32
  if (auto h = common::get_env("USERPROFILE"); h && !h->empty()) return *h;
#else
  // An unset or empty HOME falls through to the user's entry in the password database. An empty
  // result tells _find_west() to skip the home folder.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
#endif
  return "";
}

// Gives texts such as "[Errno 13] Permission denied: '/work'", with the number and message taken
// from the error code.
std::string os_error_text(const std::error_code& ec, const std::string& path) {
  return "[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": '" + path + "'";
}

// The permission bits and modification time of `src`, given to `dst`.
void copy_bits_and_times(const fs::path& src, const fs::path& dst) {
  fs::permissions(dst, fs::status(src).permissions(), fs::perm_options::replace);
  fs::last_write_time(dst, fs::last_write_time(src));
}

// Copies one file with its permission bits and time stamps, replacing an
// existing destination file.
void copy_file_with_times(const fs::path& src, const fs::path& dst) {
  fs::copy_file(src, dst, fs::copy_options::overwrite_existing);
  copy_bits_and_times(src, dst);
}

// Copies a folder tree into `dst`, which must not exist yet. Links are
// followed; an entry that fails does not stop the others, and the copy
// fails at its end when any did.
void copy_tree(const fs::path& src, const fs::path& dst, std::vector<std::string>& errors) {
  // create_directory() reports an existing folder only by its result.
  if (!fs::create_directory(dst))
    throw fs::filesystem_error("cannot create directory", dst, std::make_error_code(std::errc::file_exists));
  // A failure to list the folder is not caught at this level. For a subfolder it becomes one entry
  // in the parent's error list, while for the top folder it reaches the caller as an exception.
  for (const auto& entry : fs::directory_iterator(src)) {
    fs::path to = dst / entry.path().filename();
    try {
      // is_directory() looks through links, so a link to a folder is copied as a real folder with
      // its contents.
      if (fs::is_directory(entry.path()))
        copy_tree(entry.path(), to, errors);
      else
        copy_file_with_times(entry.path(), to);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  try {
    // The folder's own attributes come last. Adding entries would change its modification time
    // again, and a read-only mode set earlier could stop the entries from being created.
    copy_bits_and_times(src, dst);
  } catch (const std::exception& e) {
    errors.push_back(e.what());
  }
}

}  // namespace

CmdResult ZorvaCLI::do_halcyra_list(const std::string& arg) {
  // For the command loop false and nullopt both mean "go on"; only true ends it.
  if (!parse_args("halcyra_list", arg)) return false;
  const std::set<std::string> installed = halcyra::installed_versions(zorva_path);
  NrvLogger& log = nrv_log();
  log.print_box("Halcyra SDK Version List");

  // Starts as an empty list so that a failed query takes the same path as an empty answer: the
  // error is logged, the GitHub section reports no versions, and the installed ones still appear
  // under [Local Only].
  nlohmann::ordered_json tags = nlohmann::ordered_json::array();
  halcyra::TagQuery q = halcyra::query_tags(halcyra::GITHUB_API, carried_ca_bundle(), ZK_SDK_NET_TIMEOUT);
  switch (q.status) {
    case halcyra::TagQuery::Status::Ok: tags = q.body; break;
    case halcyra::TagQuery::Status::FetchFailed: log.print_log("Failed to fetch SDK list: " + q.error, true); break;
    case halcyra::TagQuery::Status::ParseFailed: log.print_log("Failed to parse SDK list: " + q.error, true); break;
  }

  std::set<std::string> listed;
  log.print_log("[GitHub]", true);
  if (json_empty(tags)) {
    log.print_log("  (no versions found on GitHub)", true);
  } else {
    // An answer that is not empty but has another shape, such as an object with an error message,
    // is refused here before the loop reads it as tags.
    if (!tags.is_array()) throw std::runtime_error("the SDK list is not a list of tags: " + tags.dump());
    for (const auto& tag : tags) {
      const auto& name = tag_name(tag);
      // A name that is not text is shown as a value; it never equals an
      // installed version's text.
      std::string mark;
      if (name.is_string()) {
        const auto& text = name.get_ref<const std::string&>();
        // Remembers each name the host offers; the installed versions not found in this set form
        // the local list below.
        listed.insert(text);
        if (installed.count(text)) mark = " [Installed: " + halcyra::dir_name(text) + "]";
      }
      log.print_log("  " + json_text(name) + mark, true);
    }
  }

  std::vector<std::string> local_only;
  for (const auto& ver : installed)  // std::set: character-code order
    if (!listed.count(ver)) local_only.push_back(ver);
  if (local_only.empty()) return std::nullopt;
  log.print_log("[Local Only]", true);
  // The internal SDK normally ends up here, shown as "internal [Installed: zephyrproject]",
  // because dir_name() maps that version to its own folder name.
  for (const auto& ver : local_only) log.print_log("  " + ver + " [Installed: " + halcyra::dir_name(ver) + "]", true);
  return std::nullopt;
}

// Looks for west in order of preference: PATH, then .local/bin in the home folder, then the
// installed toolchains from newest to oldest. The first executable file wins, and nullopt means
// that none was found or that the toolchain versions could not be read.
std::optional<std::string> ZorvaCLI::_find_west() {
  if (auto on_path = halcyra::find_on_path("west")) return on_path;
  if (std::string home = home_folder(); !home.empty()) {
    std::string local = common::path_text(common::fs_path(home) / ".local" / "bin" / "west");
    if (halcyra::is_executable_file(local)) return local;
  }
  std::vector<std::pair<sdkmap::Tuple, std::string>> keyed;
  try {
    for (const std::string& ver : nrv_ctrl().get_cur_toolchain_version()) {
      auto key = sdkmap::version_tuple(ver);
      if (!key) return std::nullopt;  // a name that does not read as integers: no toolchain search
      keyed.emplace_back(*key, ver);
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // Sorts by number, newest first, so 26.10.0 comes before 26.9.0, which text order would reverse.
  // Names with equal numbers, such as 26.05.0 and 26.5.0, keep the order in which they were
  // reported.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return sdkmap::compare(a.first, b.first) > 0; });
  for (const auto& [key, ver] : keyed) {
    std::string candidate =
        common::path_text(common::fs_path(toolchain_path) / common::fs_path(ver) / "python" / "Scripts" / "west.exe");
    if (halcyra::is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

// Checks the arguments and the workspace, skips an existing installation, then runs west init in
// the workspace root. The internal SDK takes a second stage in _setup_internal_links(). Failures
// that are handled here are logged and give false.
CmdResult ZorvaCLI::do_halcyra_install(const std::string& arg) {
  auto args = parse_args("halcyra_install", arg);
  if (!args) return false;
  NrvLogger& log = nrv_log();
  if (!args->version) {
    log.print_log("Version information cannot be empty.", true);
    return false;
  }
  const std::string version = *args->version;
  if (zorva_path.empty()) {
    log.print_log("Workspace path is not configured.", true);
    return false;
  }
  std::error_code ec;
  if (!fs::is_directory(common::fs_path(zorva_path), ec)) {
    // is_directory() may have left an error in ec for a missing path. This call sets ec anew, so
    // the test below sees only the outcome of the creation.
    fs::create_directories(common::fs_path(zorva_path), ec);
    if (ec) {
      log.print_log("Failed to create workspace directory: " + os_error_text(ec, zorva_path), true);
      return false;
    }
  }

  const bool internal = version == "internal";
  const std::string folder = internal ? halcyra::INTERNAL_DIR : halcyra::dir_name(version);
  const std::string manifest = internal ? halcyra::INTERNAL_URL : halcyra::GITHUB_URL;
  log.print_box(internal ? "Install Internal Halcyra SDK" : "Install Halcyra SDK " + version);

  const std::string install_path = common::path_text(common::fs_path(zorva_path) / common::fs_path(folder));
  // The target folder is the mark of an installation, the same one the version listing goes by.
  // The test comes before the search for west, so a repeated install succeeds even without west.
  if (fs::is_directory(common::fs_path(install_path), ec)) {
    log.print_log("Halcyra SDK '" + version + "' is already installed at " + install_path +
                      ". Skipping installation.",
                  true);
    return std::nullopt;
  }

  auto west = _find_west();
  if (!west) {
    log.print_log(WEST_NOT_FOUND, true);
    return false;
  }
  // For version 26.06.0 the words are init -m <url> --mr 26.06.0 Halcyra-26.06.0. The internal SDK
  // names no revision and so takes what west chooses by default.
  std::vector<std::string> argv = {*west, "init", "-m", manifest};
  if (!internal) {
    argv.push_back("--mr");
    argv.push_back(version);
  }
  // The folder is given relative to the working folder, which run_west() sets to the workspace
  // root, so the result lands at install_path.
  argv.push_back(folder);

  common::Environment env = environment_copy();
  if (internal && !args->user.empty()) {
    // Git hands GIT_SSH_COMMAND to a shell, so the user name must stay one word there; "dev.user"
    // needs no quotes and gives "ssh -l dev.user". The variable is set in the copy, so this
    // process keeps its own environment.
    set_var(env, "GIT_SSH_COMMAND", "ssh -l " + halcyra::shell_quote(args->user));
    log.print_log("SSH username: " + args->user, true);
  }
  log.print_log("Running: " + joined(argv), true);
  log.print_log("Install path: " + install_path, true);

  int status;
  // An OSError means that west could not be run, whereas a nonzero status means that it ran and
  // reported failure; the two are logged differently.
  try {
    status = run_west(argv, zorva_path, env);
  } catch (const common::OSError& e) {
    log.print_log(std::string("Failed to run west init: ") + e.what(), true);
    return false;
  }
  if (status != 0) {
    log.print_log("west init failed.", true);
    return false;
  }
  if (internal && !_setup_internal_links(install_path)) return false;
  log.print_log("Halcyra SDK installed successfully at " + install_path + ".", true);
  return std::nullopt;
}

// Makes nrv_jenkins the manifest folder of the fresh workspace. The order matters: the manifest
// files are copied first, the old .west is removed next, and only then can west init -l read the
// new manifest and write its settings. The files are real copies, so later changes in
// norvale-internal do not show in nrv_jenkins.
bool ZorvaCLI::_setup_internal_links(const std::string& zephyrproject_path) {
  NrvLogger& log = nrv_log();
  const fs::path root = common::fs_path(zephyrproject_path);
  const fs::path jenkins = root / "nrv_jenkins";
  log.print_box("Setup Internal Halcyra SDK");

  log.print_log("Creating nrv_jenkins directory ...", true);
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(jenkins, ec);
  if (ec) {
    log.print_log("Failed to create nrv_jenkins directory: " + os_error_text(ec, common::path_text(jenkins)), true);
    return false;
  }

  const fs::path source = root / "norvale-internal";
  struct Item {
    const char* label;
    bool tree;
  };
  for (const Item& item : {Item{"west.yml", false}, Item{"submanifests", true}}) {
    const fs::path src = source / item.label;
    const fs::path dst = jenkins / item.label;
    log.print_log("Copying: " + common::path_text(src) + " -> " + common::path_text(dst), true);
    try {
      if (!item.tree) {
        copy_file_with_times(src, dst);
      } else {
        // Tested before copy_tree(), which creates its destination first. A missing source would
        // otherwise leave an empty submanifests folder behind, and the next attempt would fail
        // because the destination exists.
        if (!fs::is_directory(src))
          throw fs::filesystem_error("not a folder", src, std::make_error_code(std::errc::not_a_directory));
        std::vector<std::string> errors;
        copy_tree(src, dst, errors);
        // Failures of single entries come back in the list and not as an exception. They are
        // joined into one, so that the handler below reports them like the failure of a single
        // file.
        if (!errors.empty()) {
          std::string all;
          for (const auto& e : errors) all += (all.empty() ? "" : "; ") + e;
          throw std::runtime_error(all);
        }
      }
    } catch (const std::exception& e) {
      log.print_log(std::string("Failed to copy ") + item.label + ": " + e.what(), true);
      // Returning here leaves the existing .west in place, since it is removed only after both
      // copies have succeeded.
      return false;
    }
  }

  const fs::path west_dir = root / ".west";
  // symlink_status() looks at the entry itself, so a link whose target is gone is found too. West
  // refuses to initialise a workspace that already has a .west folder.
  if (fs::exists(fs::symlink_status(west_dir, ec))) {
    log.print_log("Removing old .west directory: " + common::path_text(west_dir), true);
    fs::remove_all(west_dir, ec);
    if (ec) {
      log.print_log("Failed to remove .west directory: " + os_error_text(ec, common::path_text(west_dir)), true);
      return false;
    }
  }

  auto west = _find_west();
  if (!west) {
    log.print_log(WEST_NOT_FOUND, true);
    return false;
  }
  // With -l west uses a manifest folder already on disk and takes that folder's parent as the
  // workspace, so .west is created anew in the root.
  std::vector<std::string> argv = {*west, "init", "-l", "nrv_jenkins"};
  log.print_log("Running: " + joined(argv), true);
  int status;
  try {
    // Nothing is cloned in this step, so the SSH user name from the first init is not passed on.
    status = run_west(argv, zephyrproject_path, std::nullopt);
  } catch (const common::OSError& e) {
    log.print_log(std::string("Failed to run west init -l: ") + e.what(), true);
    return false;
  }
  if (status != 0) {
    log.print_log("west init -l nrv_jenkins failed.", true);
    return false;
  }
  return true;
}

}  // namespace nrv
