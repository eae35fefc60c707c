// A controller on a temporary working folder for the controller's tests:
// a real logger, downloader and command runner behind a test shell handle.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "NrvConsole.h"
#include "NrvCtrl.h"
#include "NrvFileDL.h"
#include "NrvLogger.h"
#include "NrvShellHandle.h"

namespace ctrltest {

namespace fs = std::filesystem;

inline std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_text(const fs::path& p, const std::string& text) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A shell script that the tests run as a program.
inline void write_script(const fs::path& p, const std::string& body) {
  write_text(p, "#!/bin/sh\n" + body);
  fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// Makes a fresh temporary folder the working folder for the test's life.
class TempWorkdir {
 public:
  TempWorkdir() {
    char tmpl[] = "/tmp/zk_ctrl_XXXXXX";
    dir_ = fs::path(mkdtemp(tmpl));
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  ~TempWorkdir() {
    std::error_code ec;
    fs::current_path(old_, ec);
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
  fs::path old_;
};

class TestShell : public nrv::NrvShellHandle {
 public:
  TestShell() : console_(log_), dl_(*this) {}
  nrv::NrvLogger& nrv_log() override { return log_; }
  nrv::NrvFileDL& nrv_download() override { return dl_; }
  nrv::NrvConsole& nrv_console() override { return console_; }
  nrv::Value load_data_from_yaml(const std::string&, const std::optional<std::string>&) override {
    return nrv::Value();
  }
  // Everything logged so far.
  std::string logged() const { return read_text(log_.log_path()); }

 private:
  nrv::NrvLogger log_;
  nrv::NrvConsole console_;
  nrv::NrvFileDL dl_;
};

// The folders of one controller inside the working folder: toolchains/ and
// the program (driver) folder prog/.
struct CtrlSetup {
  TempWorkdir work;
  TestShell shell;
  std::unique_ptr<nrv::NrvCtrl> ctrl;

  explicit CtrlSetup(const std::string& os_type = "Linux") {
    const fs::path root = work.path();
    fs::create_directories(root / "toolchains");
    fs::create_directories(root / "prog");
    nrv::Value env{nrv::Map{}};
    env.set("OS_TYPE", os_type);
    env.set("DOWNLOAD_PATH", (root / "download").string());
    env.set("TOOLCHAIN_PATH", (root / "toolchains").string());
    env.set("SERVER_SETTING_PATH", (root / "prog" / "conf" / "server_setting.xml").string());
    env.set("GIT_EXEC_PATH", (root / "toolchains" / "{toolchain_ver}" / "git").string());
    env.set("GIT_TEMPLATE_DIR", (root / "toolchains" / "{toolchain_ver}" / "git" / "templates").string());
    env.set("PATH", (root / "toolchains" / "{toolchain_ver}" / "bin").string());
    env.set("PYTHONHOME", (root / "toolchains" / "{toolchain_ver}" / "python").string());
    env.set("PYTHONPATH", (root / "toolchains" / "{toolchain_ver}" / "python" / "lib").string());
    env.set("ZEPHYR_SDK_INSTALL_DIR", (root / "toolchains" / "{toolchain_ver}" / "sdk").string());
    env.set("DRIVER_PATH", (root / "prog").string());
    env.set("DEBUG", false);
    env.set("INFO_FILE", "info.yml");
    ctrl = std::make_unique<nrv::NrvCtrl>(shell, env);
  }

  fs::path root() const { return work.path(); }
  fs::path prog() const { return work.path() / "prog"; }
};

}  // namespace ctrltest
