// Controller construction and the server settings.
#include "ctrl_fixture.h"
#include "NrvXMLSetting.h"

using namespace zktest;
using nrv::Value;

namespace {

class Settings : public CtrlTest {};

TEST_F(Settings, ConstructorCopiesTheConfiguration) {
  auto ctrl = make("Linux", [](Value& env) { env.as_map().erase(env.as_map().end() - 1); });
  EXPECT_EQ(ctrl->os_type, "Linux");
  EXPECT_EQ(ctrl->download_path, (root() / "download").string());
  EXPECT_EQ(ctrl->info_file_path, (root() / "download" / "info.yml").string());
  EXPECT_EQ(ctrl->path, "/tc/{toolchain_ver}/bin");
  EXPECT_FALSE(ctrl->debug_mode);
  // No TOOLCHAIN_OVERRIDES: an empty mapping of its own.
  EXPECT_EQ(ctrl->toolchain_overrides, Value(nrv::Map{}));
  EXPECT_EQ(&ctrl->nrv_log, &handle.nrv_log());
  EXPECT_EQ(&ctrl->nrv_dl, &dl);
  // No settings file: empty settings, nothing written.
  EXPECT_FALSE(ctrl->dict_server);
}

TEST_F(Settings, MissingKeyNamesIt) {
  for (const char* key : {"OS_TYPE", "DOWNLOAD_PATH", "PATH", "DEBUG", "INFO_FILE",
                          "ZEPHYR_SDK_INSTALL_DIR", "DRIVER_PATH"}) {
    try {
      make("Linux", [&](Value& env) {
        std::erase_if(env.as_map(), [&](const auto& kv) { return kv.first == Value(key); });
      });
      ADD_FAILURE() << key;
    } catch (const std::out_of_range& e) {
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
    }
  }
}

TEST_F(Settings, ReadsTheCurrentSystemsElement) {
  write_settings(kSettings);
  auto win = make("Windows");
  ASSERT_TRUE(win->dict_server);
  const auto& s = *win->dict_server;
  EXPECT_EQ(s.toolchain_list, (std::vector<std::optional<std::string>>{"Windows", "Linux"}));
  EXPECT_EQ(s.base_url, "http://srv.example/");
  EXPECT_EQ(s.url_path, "win/");
  EXPECT_EQ(s.ins_path, "C:\\tc");
  EXPECT_EQ(s.name_format, "zorva-{version}.zip");
  EXPECT_EQ(make("Linux")->dict_server->url_path, "linux/");
  // A system without an element: empty texts, the base URL still read.
  auto other = make("Solaris");
  EXPECT_EQ(other->dict_server->base_url, "http://srv.example/");
  EXPECT_EQ(other->dict_server->url_path, "");
  EXPECT_EQ(other->dict_server->name_format, "");
}

TEST_F(Settings, ValueRules) {
  // The second "Windows" element supplies the path the first lacks; blanks
  // stay part of a value; an empty BaseUrl is none; an OS without a name.
  write_settings(R"(<S><BaseUrl/><Toolchain>
    <OS name="Windows"><ZipNameFormat>a-{version}.zip</ZipNameFormat></OS>
    <OS name="Windows"><Deep><UrlPath> /tools/ </UrlPath></Deep></OS>
    <OS/></Toolchain></S>)");
  auto ctrl = make("Windows");
  ASSERT_TRUE(ctrl->dict_server);
  EXPECT_EQ(ctrl->dict_server->base_url, std::nullopt);
  EXPECT_EQ(ctrl->dict_server->url_path, " /tools/ ");
  EXPECT_EQ(ctrl->dict_server->name_format, "a-{version}.zip");
  EXPECT_EQ(ctrl->dict_server->toolchain_list,
            (std::vector<std::optional<std::string>>{"Windows", "Windows", std::nullopt}));
}

TEST_F(Settings, AbsentAndBrokenFiles) {
  // No OS element counts as no settings, silently.
  write_settings("<S><BaseUrl>http://x/</BaseUrl><Toolchain/></S>");
  Output out = capture([&] { EXPECT_FALSE(make()->dict_server); });
  EXPECT_EQ(out.err, "");
  EXPECT_EQ(out.log, "");
  // OS elements without BaseUrl, and XML that is not well-formed: the
  // reader's failure propagates.
  write_settings(R"(<S><Toolchain><OS name="Linux"/></Toolchain></S>)");
  EXPECT_THROW(make(), nrv::XmlError);
  write_settings("<S><BaseUrl>");
  EXPECT_THROW(make(), nrv::XmlError);
}

}  // namespace
