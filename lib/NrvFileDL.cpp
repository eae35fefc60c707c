/*
 * Runs the external helper program for the two jobs of the class, fetching a URL and unpacking an
 * archive. Both calls build an argument list through NrvCtrl, log what they are about to do, pass
 * the list to run_helper and judge the outcome by exit status 0. A helper that cannot start or
 * ends with another status becomes a log line and an empty or false result, while an interrupt
 * passes through to the caller once the helper has been dealt with.
 */
#include "NrvFileDL.h"

#include "Interrupt.h"
#include "NrvCtrl.h"
#include "NrvLogger.h"
#include "NrvShellHandle.h"
#include "Subprocess.h"
#include "Utf8Text.h"

namespace nrv {

namespace {

const char* const kNotFound = "nrv_assist not found. Ensure it is deployed alongside zorvakit.";

std::string last_component(const std::string& path) {
#ifdef _WIN32
  size_t cut = path.find_last_of("/\\");
#else
  size_t cut = path.rfind('/');
#endif
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

// Only a reference to the logger is kept, so the logger behind the handle has to outlive this
// object.
NrvFileDL::NrvFileDL(NrvShellHandle& handle) : nrv_log(handle.nrv_log()) {}

NrvFileDL::HelperResult NrvFileDL::run_helper(const std::vector<std::string>& argv) {
  common::SpawnOptions options;
  options.stdout_mode = common::Stream::Pipe;
  options.stderr_mode = common::Stream::Pipe;
  auto proc = common::Process::start(argv, options);
  try {
    proc->wait();
  } catch (const common::Interrupted&) {
    // The helper may have ended on its own by now, so it is polled first; if it still runs, it
    // gets up to five seconds to end after terminate().
    if (!proc->poll()) {
      proc->terminate();
      try {
        proc->wait(5.0);
      } catch (const common::Interrupted&) {
        // A second Ctrl-C while the helper is ending: the first one travels on.
      }
    }
    throw;
  }
  return {proc->returncode(), strip_white(utf8_replace_invalid(proc->err()))};
}

std::optional<std::string> NrvFileDL::download(const std::string& url,
                                               const std::optional<std::string>& filepath) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string becomes the
  // name; a/b/tool.zip gives tool.zip.
  std::string dst = filepath && !filepath->empty() ? *filepath : url.substr(url.rfind('/') + 1);
  auto argv = NrvCtrl::build_helper_cmd(
      "download", {"--url", url, "--dst", dst, "--retry", std::to_string(DOWNLOAD_RETRY),
                   "--timeout", std::to_string(DL_TIMEOUT)});
  nrv_log.print_log("Downloading " + url + " ...");
  try {
    HelperResult r = run_helper(argv);
    if (r.status == 0) {
      nrv_log.print_log("Download to " + dst);
      return dst;
    }
    std::string line = "Download from " + url + " failed";
    if (!r.err.empty()) line += ": " + r.err;
    nrv_log.print_log(line);
  } catch (const common::ProgramNotFound&) {
    nrv_log.print_log(kNotFound);
  } catch (const common::OSError& e) {
    nrv_log.print_log(std::string("OS error during download: ") + e.what());
  }
  return std::nullopt;
}

bool NrvFileDL::extract_file(const std::string& src, const std::string& dst) {
  auto argv = NrvCtrl::build_helper_cmd("extract", {"--src", src, "--dst", dst});
  nrv_log.print_log("Extracting " + last_component(src) + " ...");
  try {
    HelperResult r = run_helper(argv);
    if (r.status == 0) return true;
    nrv_log.print_log("Failed to extract " + src + ": " + (r.err.empty() ? "unknown error" : r.err),
                      true);
  } catch (const common::ProgramNotFound&) {
    nrv_log.print_log(kNotFound);
  } catch (const common::OSError& e) {
    nrv_log.print_log("Failed to extract " + src + ": " + e.what());
  }
  return false;
}

}  // namespace nrv
