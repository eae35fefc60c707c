// The downloader: hands every download and every archive extraction to the
// helper program nrv_assist, waits for it (no time limit of its own) and
// turns its exit status into a result and log lines.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace nrv {

class NrvLogger;
class NrvShellHandle;

class NrvFileDL {
 public:
  static constexpr int DOWNLOAD_RETRY = 2;  // attempts in all per download
  static constexpr int DL_TIMEOUT = 1800;   // seconds per attempt

  explicit NrvFileDL(NrvShellHandle& handle);
  virtual ~NrvFileDL() = default;
  NrvFileDL(const NrvFileDL&) = delete;
  NrvFileDL& operator=(const NrvFileDL&) = delete;

  // Downloads `url` to `filepath` (absent or empty: the URL's last segment
  // in the current folder). Returns the destination path when the helper
  // reports success (whether the file is there is the caller's check),
  // none otherwise. Ctrl-C ends the helper and passes on.
  virtual std::optional<std::string> download(const std::string& url,
                                              const std::optional<std::string>& filepath = std::nullopt);

  // Unpacks the archive `src` into the folder `dst`.
  virtual bool extract_file(const std::string& src, const std::string& dst);

  NrvLogger& nrv_log;

 private:
  struct HelperResult {
    int status;
    std::string err;  // standard error, decoded and stripped
  };
  // Starts the helper and waits for it. Throws common::ProgramNotFound or
  // common::OSError; common::Interrupted after ending the helper.
  HelperResult run_helper(const std::vector<std::string>& argv);
};

}  // namespace nrv
