// Shared test fixture: a temporary working folder with a real logger and a
// shell handle around it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "NrvConsole.h"
#include "NrvFileDL.h"
#include "NrvLogger.h"
#include "NrvShellHandle.h"
#include "test_support.h"

namespace zktest {

namespace fs = std::filesystem;

// An executable shell script (POSIX: for tests of what a shell does).
inline void write_script(const fs::path& p, const std::string& body) {
  write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
}

// A fresh temporary folder that is also the working folder while it lives.
class TempWorkDir {
 public:
  TempWorkDir() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~TempWorkDir() {
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempDir dir_{"zk-ctrl"};
  fs::path old_;
};

// A handle with a real logger and console; no YAML reading.
class BasicHandle : public nrv::NrvShellHandle {
 public:
  BasicHandle() : console_(log_) {}
  nrv::NrvLogger& nrv_log() override { return log_; }
  nrv::NrvFileDL& nrv_download() override { return *dl_; }
  nrv::NrvConsole& nrv_console() override { return console_; }
  nrv::Value load_data_from_yaml(const std::string&, const std::optional<std::string>&) override {
    throw std::logic_error("no YAML reading in this test");
  }
  void set_downloader(nrv::NrvFileDL& dl) { dl_ = &dl; }

 private:
  nrv::NrvLogger log_;
  nrv::NrvConsole console_;
  nrv::NrvFileDL* dl_ = nullptr;
};

// What an action wrote: standard error, and the log file's new text.
struct Output {
  std::string err;
  std::string log;
  // Forced log: in the file and on the console (console logging is off).
  bool forced(const std::string& msg) const { return in_log(msg) && shown(msg); }
  // Log: in the file only.
  bool logged_only(const std::string& msg) const { return in_log(msg) && !shown(msg); }
  bool in_log(const std::string& msg) const { return log.find(as_logged(msg)) != std::string::npos; }
  // The log file holds each "/" as this platform's separator.
  static std::string as_logged(std::string msg) {
#ifdef _WIN32
    for (char& c : msg)
      if (c == '/') c = '\\';
#endif
    return msg;
  }
  bool shown(const std::string& msg) const { return err.find(msg) != std::string::npos; }
};

// A test in its own working folder with a handle of type `Handle`.
template <class Handle>
class WorkTest : public ::testing::Test {
 protected:
  fs::path root() const { return work.path(); }

  template <class F>
  Output capture(F&& f) {
    const fs::path path = u8path(handle.nrv_log().log_path());
    const auto before = fs::exists(path) ? read_file(path).size() : 0;
    ::testing::internal::CaptureStderr();
    try {
      f();
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    Output out;
    out.err = lf(::testing::internal::GetCapturedStderr());
    out.log = lf(log_text_as_utf8(read_file(path).substr(before)));
    return out;
  }

  TempWorkDir work;
  Handle handle;
};

}  // namespace zktest
