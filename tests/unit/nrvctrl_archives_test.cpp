// Archive names, URLs, and the download and install steps (with a fake
// downloader).
#include "ctrl_fixture.h"

using namespace zktest;
using nrv::NrvCtrl;

namespace {

// Drives archive naming, download and install against the fake downloader dl, with settings
// written under root(). Results are judged from three sides: the return value or exception, the
// captured output, and what is left behind, namely dl.calls and the files in the download and
// toolchains folders. A test sets the flags and hooks of dl before the call they should affect.
class Archives : public CtrlTest {
 protected:
  // The file has to be written before make(), because the controller takes its settings in when it
  // is built. The arguments go into the XML unescaped, so a text with & or < would change the
  // document.
  std::unique_ptr<NrvCtrl> with_settings(const std::string& os, const std::string& base,
                                         const std::string& url_path, const std::string& fmt) {
    write_settings("<S><BaseUrl>" + base + "</BaseUrl><Toolchain><OS name=\"" + os +
                   "\"><UrlPath>" + url_path + "</UrlPath><ZipNameFormat>" + fmt +
                   "</ZipNameFormat></OS></Toolchain></S>");
    return make(os);
  }
  std::string dl_path(const std::string& name) { return (root() / "download" / name).string(); }
};

TEST_F(Archives, ZipNames) {
  // A null logged means the row makes no claim about the log, not that nothing is logged.
  struct Case {
    const char *os, *fmt, *ver, *name, *logged;
  } cases[] = {
      {"Linux", "z-{version}.tar.gz", "26.04.2", "z-26.04.2.tar.xz", "z-{version}.tar.xz"},
      {"Linux", "z-{version}.tar.gz", "26.5", "z-26.5.tar.xz", "z-{version}.tar.xz"},
      {"Linux", "z-{version}.tar.gz", "26.05.0", "z-26.05.0.tar.gz", "z-{version}.tar.gz"},
      {"Linux", "z-{version}.tar.gz", "26.05.0_pico", "z-26.05.0_pico.tar.gz", nullptr},
      {"Linux", "z-{version}.tar.gz", "27.01.0", "z-27.01.0.tar.gz", nullptr},
      {"Windows", "z-{version}.tar.gz", "26.04.2", "z-26.04.2.tar.gz", nullptr},
      {"Linux", "z-{version}.TAR.GZ", "26.04.2", "z-26.04.2.TAR.GZ", nullptr},
      {"Linux", "z-{version}.zip", "26.04.2", "z-26.04.2.zip", nullptr},
      {"Linux", "{version}-{version}{{x}}.zip", "26.06.0", "26.06.0-26.06.0{x}.zip", nullptr},
  };
  // The rows show when the suffix changes: on Linux, with a lower-case .tar.gz, a version below
  // 26.05.0 gets .tar.xz. 26.5 counts as below, since its key (26, 5) is shorter than (26, 5, 0).
  // Windows, .TAR.GZ and .zip keep their suffix, and doubled braces come out as single ones.
  for (const auto& c : cases) {
    auto ctrl = with_settings(c.os, "http://h/", "p/", c.fmt);
    std::string name;
    Output out = capture([&] { name = ctrl->_get_zip_name(c.ver); });
    EXPECT_EQ(name, c.name) << c.fmt << " " << c.ver;
    if (c.logged) {
      EXPECT_TRUE(out.logged_only(std::string("Using archive format: ") + c.logged)) << out.log;
    }
  }
}

TEST_F(Archives, TemplatesItCannotFillAreRefused) {
  // Accepted are the bare {version} field and doubled braces. These have another field name, a
  // position, a conversion, a width or a brace without its partner.
  for (const char* fmt : {"z-{ver}.zip", "z-{0}.zip", "z-{}.zip", "z-{version!r}.zip",
                          "z-{version:>9}.zip", "z-{version.zip", "z-}.zip", "z-{version}}.zip"}) {
    auto ctrl = with_settings("Linux", "http://h/", "p/", fmt);
    EXPECT_THROW(capture([&] { ctrl->_get_zip_name("26.06.0"); }), nrv::NameFormatError) << fmt;
    // The naming error stops at these two methods: they turn the exception into false and a forced
    // line.
    Output out = capture([&] {
      EXPECT_FALSE(ctrl->download_toolchain("26.06.0"));
      EXPECT_FALSE(ctrl->install_toolchain("26.06.0"));
    });
    EXPECT_TRUE(out.forced("Failed to form the archive name: ")) << fmt;
  }
  // Checked after the loop, so it covers all eight templates: the name is formed before the
  // downloader is asked for anything.
  EXPECT_TRUE(dl.calls.empty());
  // A version that would lead out of the download folder.
  auto ctrl = with_settings("Linux", "http://h/", "p/", "{version}.zip");
  // ../victim fills the template to ../victim.zip, which seen from the download folder is this
  // file. It would vanish if the step that deletes an old copy ran before the name check.
  write_file(root() / "victim.zip", "keep");
  Output out = capture([&] { EXPECT_FALSE(ctrl->download_toolchain("../victim")); });
  EXPECT_TRUE(out.forced("archive name is not a plain file name"));
  EXPECT_TRUE(fs::exists(root() / "victim.zip"));
  EXPECT_TRUE(dl.calls.empty());
}

TEST_F(Archives, DownloadToolchain) {
  auto ctrl = with_settings("Windows", "http://h/base/", "win/", "z-{version}.zip");
  write_file(dl_path("z-26.06.0.zip"), "old copy");
  EXPECT_TRUE(ctrl->download_toolchain("26.06.0"));
  ASSERT_EQ(dl.calls.size(), 1u);
  EXPECT_EQ(dl.calls[0], (FakeDL::Call{"download", "http://h/base/win/z-26.06.0.zip",
                                       dl_path("z-26.06.0.zip")}));
  EXPECT_EQ(read_file(dl_path("z-26.06.0.zip")), "data");

  // The old copy is gone even when the download fails.
  dl.download_ok = false;
  Output out = capture([&] { EXPECT_FALSE(ctrl->download_toolchain("26.06.0")); });
  EXPECT_FALSE(fs::exists(dl_path("z-26.06.0.zip")));
  EXPECT_TRUE(out.logged_only("Download from http://h/base/win/z-26.06.0.zip Failed"));

  // Success reported without a file is a failure, also when an older copy
  // was there: that copy is deleted before the download starts.
  dl.download_ok = true;
  dl.create_file = false;
  write_file(dl_path("z-26.06.0.zip"), "old copy");
  EXPECT_FALSE(capture([&] { EXPECT_FALSE(ctrl->download_toolchain("26.06.0")); }).log.empty());
  EXPECT_FALSE(fs::exists(dl_path("z-26.06.0.zip")));

  // A folder where the archive should go: the failure reaches the caller.
  fs::create_directory(dl_path("z-26.07.0.zip"));
  // The folder is empty, so fs::remove alone would delete it without an error. The test asks for
  // an exception instead, not a false return.
  EXPECT_THROW(ctrl->download_toolchain("26.07.0"), fs::filesystem_error);
}

// What curl wrote before a failure or Ctrl-C is no download.
TEST_F(Archives, FailedDownloadLeavesNoPartialFile) {
  auto ctrl = with_settings("Linux", "http://h/", "l/", "z-{version}.tar.gz");
  // The target path is taken from the newest entry of dl.calls, so the fake has to record a call
  // before it runs this hook.
  dl.on_download = [&] { write_file(dl.calls.back().b, "part"); };
  dl.download_ok = false;
  Output out = capture([&] {
    EXPECT_FALSE(ctrl->download_info_file());
    EXPECT_FALSE(ctrl->download_toolchain("26.06.0"));
  });
  EXPECT_TRUE(out.logged_only("Download from http://h/l/info.yml Failed"));
  EXPECT_FALSE(fs::exists(dl_path("info.yml")));
  EXPECT_FALSE(fs::exists(dl_path("z-26.06.0.tar.gz")));

  // The init-capture copies the present hook before the assignment replaces it. Calling
  // dl.on_download from inside the new hook would make it call itself without end.
  dl.on_download = [&, part = dl.on_download] {
    part();
    throw common::Interrupted{};
  };
  EXPECT_THROW(ctrl->download_info_file(), common::Interrupted);
  EXPECT_FALSE(fs::exists(dl_path("info.yml")));
}

TEST_F(Archives, UrlIsPlainConcatenation) {
  auto ctrl = with_settings("Windows", "http://h", "win", "z-{version}.zip");
  EXPECT_TRUE(ctrl->download_info_file());
  EXPECT_TRUE(ctrl->download_toolchain("1.2.3"));
  ASSERT_EQ(dl.calls.size(), 2u);
  EXPECT_EQ(dl.calls[0], (FakeDL::Call{"download", "http://hwininfo.yml", dl_path("info.yml")}));
  EXPECT_EQ(dl.calls[1].a, "http://hwinz-1.2.3.zip");
}

TEST_F(Archives, DownloadInfoFile) {
  auto ctrl = with_settings("Linux", "http://h/", "l/", "z-{version}.tar.gz");
  // A stale file must not outlive a failed download, or later version queries would answer from
  // old data.
  write_file(dl_path("info.yml"), "stale");
  dl.download_ok = false;
  Output out = capture([&] { EXPECT_FALSE(ctrl->download_info_file()); });
  EXPECT_FALSE(fs::exists(dl_path("info.yml")));
  EXPECT_TRUE(out.logged_only("Download from http://h/l/info.yml Failed"));
  dl.download_ok = true;
  EXPECT_TRUE(ctrl->download_info_file());
}

TEST_F(Archives, NoSettingsOrNoBaseUrl) {
  auto none = make();
  Output out = capture([&] {
    EXPECT_FALSE(none->download_info_file());
    EXPECT_FALSE(none->download_toolchain("26.06.0"));
    EXPECT_FALSE(none->install_toolchain("26.06.0"));
  });
  EXPECT_EQ(out.log, "");
  EXPECT_EQ(out.err, "");
  // Naming an archive needs the settings: a call without them is an error
  // for the caller, not a read of settings that are not there.
  EXPECT_THROW(none->_get_zip_name("26.06.0"), std::logic_error);

  // An OS element makes these settings count as present, but an empty BaseUrl counts as none.
  // Unlike the case above, this one is reported in the log.
  write_settings(R"(<S><BaseUrl></BaseUrl><Toolchain><OS name="Linux"/></Toolchain></S>)");
  auto no_base = make();
  // The base URL is checked before the old file is deleted, so a download that cannot start costs
  // nothing.
  write_file(dl_path("info.yml"), "kept");
  out = capture([&] {
    EXPECT_FALSE(no_base->download_info_file());
    EXPECT_FALSE(no_base->download_toolchain("26.06.0"));
  });
  EXPECT_TRUE(out.logged_only("No base URL in the server settings"));
  EXPECT_TRUE(fs::exists(dl_path("info.yml")));
  EXPECT_TRUE(dl.calls.empty());
}

TEST_F(Archives, InstallToolchain) {
  auto ctrl = with_settings("Linux", "http://h/", "l/", "z-{version}.tar.gz");
  Output out = capture([&] { EXPECT_FALSE(ctrl->install_toolchain("26.06.0")); });
  EXPECT_TRUE(out.forced(dl_path("z-26.06.0.tar.gz") + " not exist."));
  EXPECT_TRUE(dl.calls.empty());

  write_file(dl_path("z-26.06.0.tar.gz"), "archive");
  EXPECT_TRUE(ctrl->install_toolchain("26.06.0"));
  // The target is the common toolchains folder, not one named after the version, so the archive
  // has to bring its own version folder.
  EXPECT_EQ(dl.calls.back(), (FakeDL::Call{"extract", dl_path("z-26.06.0.tar.gz"),
                                           (root() / "toolchains").string()}));
  dl.extract_ok = false;
  out = capture([&] { EXPECT_FALSE(ctrl->install_toolchain("26.06.0")); });
  EXPECT_TRUE(out.forced("Unzip " + dl_path("z-26.06.0.tar.gz") + " Failed"));
  // The archive stays after a failed extraction, so install can be tried again without a download.
  EXPECT_TRUE(fs::exists(dl_path("z-26.06.0.tar.gz")));
}

// An extraction that fails half-way (a damaged archive, Ctrl-C) takes back
// what it added to the toolchain folder, and only that.
TEST_F(Archives, FailedInstallLeavesNothingItAdded) {
  auto ctrl = with_settings("Linux", "http://h/", "l/", "z-{version}.tar.gz");
  write_file(dl_path("z-26.06.0.tar.gz"), "archive");
  const fs::path tc = root() / "toolchains";
  write_file(tc / "26.05.0" / "bin" / "gcc", "older version");
  write_file(tc / "notes.txt", "mine");
  fs::create_directories(root() / "outside");
  write_file(root() / "outside" / "keep", "keep");
  dl.on_extract = [&] {
    write_file(tc / "26.06.0" / "bin" / "gcc", "half");
    // untouched() makes no claim about this file: it sits in a folder that was there before, and
    // the clean-up is checked for new top-level entries.
    write_file(tc / "26.05.0" / "bin" / "new", "into an existing folder");
    if (zktest::can_make_symlinks()) {  // links to a folder outside: removed, never followed
      fs::create_directory_symlink(root() / "outside", tc / "26.06.0" / "link");
      fs::create_directory_symlink(root() / "outside", tc / "stray");
    } else {
      write_file(tc / "stray", "a new top-level file");
    }
  };
  auto untouched = [&] {
    EXPECT_EQ(read_file(tc / "26.05.0" / "bin" / "gcc"), "older version");
    EXPECT_EQ(read_file(tc / "notes.txt"), "mine");
    EXPECT_EQ(read_file(root() / "outside" / "keep"), "keep");
    // symlink_status looks at the link itself. A plain fs::exists follows it and would report a
    // leftover link with a missing target as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tc / "26.06.0")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(tc / "stray")));
    EXPECT_FALSE(ctrl->toolchain_installed("26.06.0"));
    EXPECT_TRUE(ctrl->toolchain_installed("26.05.0"));
  };

  dl.extract_ok = false;
  Output out = capture([&] { EXPECT_FALSE(ctrl->install_toolchain("26.06.0")); });
  EXPECT_TRUE(out.forced("Unzip " + dl_path("z-26.06.0.tar.gz") + " Failed"));
  EXPECT_FALSE(out.in_log("Failed to remove"));
  untouched();

  // Ctrl-C during the extraction: the same clean-up, and the interrupt
  // goes on to the caller.
  dl.on_extract = [&, make = dl.on_extract] {
    // make is the captured copy of the earlier hook here and hides the fixture's make().
    make();
    throw common::Interrupted{};
  };
  // Removed by hand so that the second run starts from the same tree as the first.
  fs::remove(tc / "26.05.0" / "bin" / "new");
  EXPECT_THROW(ctrl->install_toolchain("26.06.0"), common::Interrupted);
  untouched();

  // A successful extraction keeps everything.
  dl.on_extract = [&] { write_file(tc / "26.06.0" / "bin" / "gcc", "whole"); };
  dl.extract_ok = true;
  EXPECT_TRUE(ctrl->install_toolchain("26.06.0"));
  EXPECT_EQ(read_file(tc / "26.06.0" / "bin" / "gcc"), "whole");
}

}  // namespace
