// Test fixture for the controller: a handle with the real YAML loader, a
// downloader fake that records its calls, and a test installation.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "NrvCtrl.h"
#include "YamlLoader.h"
#include "dl_fixture.h"

namespace zktest {

// A handle whose YAML reader is the real loader.
class FakeHandle : public BasicHandle {
 public:
  nrv::Value load_data_from_yaml(const std::string& filename,
                                 const std::optional<std::string>& label) override {
    ++yaml_loads;
    nrv::Value doc = nrv::load_yaml_file(filename);
    if (!label || label->empty()) return doc;
    if (!doc.is_map()) throw std::runtime_error("document is not a mapping");
    const nrv::Value* v = doc.find(*label);
    if (!v) throw std::out_of_range(*label);
    return *v;
  }
  int yaml_loads = 0;
};

// Records the calls; `download` creates the file unless told otherwise.
class FakeDL : public nrv::NrvFileDL {
 public:
  explicit FakeDL(nrv::NrvShellHandle& h) : nrv::NrvFileDL(h) {}
  std::optional<std::string> download(const std::string& url,
                                      const std::optional<std::string>& filepath) override {
    calls.push_back({"download", url, filepath.value_or("")});
    if (on_download) on_download();
    if (!download_ok) return std::nullopt;
    if (create_file) write_file(*filepath, "data");
    return filepath;
  }
  bool extract_file(const std::string& src, const std::string& dst) override {
    calls.push_back({"extract", src, dst});
    if (on_extract) on_extract();
    return extract_ok;
  }
  struct Call {
    std::string op, a, b;
    bool operator==(const Call&) const = default;
  };
  std::vector<Call> calls;
  bool download_ok = true, create_file = true, extract_ok = true;
  std::function<void()> on_download, on_extract;  // what the helper does on disk
};

// The environment configuration of a test installation under `root`.
inline nrv::Value dict_env(const fs::path& root, const std::string& os_type = "Linux") {
  nrv::Value env = nrv::Map{};
  env.set("OS_TYPE", os_type);
  env.set("ZORVA_PATH", root.string());
  env.set("SERVER_SETTING_PATH", (root / "server_setting.xml").string());
  env.set("DEBUG", false);
  env.set("DRIVER_PATH", root.string());
  env.set("INFO_FILE", "info.yml");
  env.set("DOWNLOAD_PATH", (root / "download").string());
  env.set("TOOLCHAIN_PATH", (root / "toolchains").string());
  env.set("GIT_EXEC_PATH", "/tc/{toolchain_ver}/git");
  env.set("GIT_TEMPLATE_DIR", "/tc/{toolchain_ver}/tmpl");
  env.set("PATH", "/tc/{toolchain_ver}/bin");
  env.set("PYTHONHOME", "/tc/{toolchain_ver}/py");
  env.set("PYTHONPATH", "/tc/{toolchain_ver}/py/lib");
  env.set("ZEPHYR_SDK_INSTALL_DIR", "/tc/{toolchain_ver}/sdk");
  env.set("TOOLCHAIN_OVERRIDES", nrv::Map{});
  return env;
}

// A working folder with a logger, a fake downloader and the folders of a
// test installation.
class CtrlTest : public WorkTest<FakeHandle> {
 protected:
  CtrlTest() : dl(handle) {
    handle.set_downloader(dl);
    fs::create_directories(root() / "download");
    fs::create_directories(root() / "toolchains");
  }

  std::unique_ptr<nrv::NrvCtrl> make(const std::string& os_type = "Linux",
                                     std::function<void(nrv::Value&)> edit = nullptr) {
    nrv::Value env = dict_env(root(), os_type);
    if (edit) edit(env);
    return std::make_unique<nrv::NrvCtrl>(handle, env);
  }

  void write_settings(const std::string& xml) { write_file(root() / "server_setting.xml", xml); }

  FakeDL dl;
};

inline const char* kSettings = R"(<?xml version="1.0" encoding="utf-8"?>
<Settings>
  <BaseUrl>http://srv.example/</BaseUrl>
  <Toolchain>
    <OS name="Windows"><UrlPath>win/</UrlPath><InstallPath>C:\tc</InstallPath><ZipNameFormat>zorva-{version}.zip</ZipNameFormat></OS>
    <OS name="Linux"><UrlPath>linux/</UrlPath><InstallPath>/opt/tc</InstallPath><ZipNameFormat>zorva-{version}.tar.gz</ZipNameFormat></OS>
  </Toolchain>
</Settings>
)";

}  // namespace zktest
