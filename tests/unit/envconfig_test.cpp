/*
 * Checks how nrv::fill_env_paths turns a YAML document into the environment mapping of one
 * platform. Each test goes through fill(), which parses the text and fills an empty mapping with
 * the root fixed at C:\zorva. The earlier tests read the shared kDoc; the later ones join short
 * text pieces, so that a single detail decides the outcome.
 */
#include "EnvConfig.h"

#include <gtest/gtest.h>

#include "YamlLoader.h"

using nrv::EnvConfigError;
using nrv::Value;

namespace {

// The two Windows entries differ in their values (w1, w2), which shows the entry that won. The
// Linux entry is incomplete, so this document can't be filled for Linux: a matching entry must
// hold all six templates.
const char* kDoc = R"(
DOWNLOAD_PATH: "{root}/dl"
TOOLCHAIN_PATH: "{root}/tc/{root}"
ENV_PATH_LIST:
  - PLATFORM: Windows
    GIT_EXEC_PATH: w1
    GIT_TEMPLATE_DIR: w1
    PATH: w1
    PYTHONHOME: w1
    PYTHONPATH: w1
    ZEPHYR_SDK_INSTALL_DIR: w1
  - PLATFORM: Linux
    GIT_EXEC_PATH: only-linux
  - PLATFORM: Windows
    GIT_EXEC_PATH: '{root}\git\{toolchain_ver}'
    GIT_TEMPLATE_DIR: w2
    PATH: w2
    PYTHONHOME: w2
    PYTHONPATH: w2
    ZEPHYR_SDK_INSTALL_DIR: w2
    EXTRA: ignored
TOOLCHAIN_OVERRIDES:
  "<26.05.0":
    Windows:
      PATH: '{root}\old'
  26.1:
    Linux:
      PATH: x
)";

// Errors pass through to the caller, which the EXPECT_THROW checks below rely on.
Value fill(const std::string& yaml, const std::string& os = "Windows") {
  Value env = nrv::Map{};
  nrv::fill_env_paths(nrv::load_yaml_text(yaml), os, "C:\\zorva", env);
  return env;
}

}  // namespace

TEST(EnvConfig, TemplatesOfTheLastMatchingEntryWithRootReplaced) {
  Value env = fill(kDoc);
  EXPECT_EQ(env.find("DOWNLOAD_PATH")->as_text(), "C:\\zorva/dl");
  EXPECT_EQ(env.find("TOOLCHAIN_PATH")->as_text(), "C:\\zorva/tc/C:\\zorva");
  // Only {root} is replaced at this stage; {toolchain_ver} must survive as it stands.
  EXPECT_EQ(env.find("GIT_EXEC_PATH")->as_text(), "C:\\zorva\\git\\{toolchain_ver}");
  EXPECT_EQ(env.find("ZEPHYR_SDK_INSTALL_DIR")->as_text(), "w2");
  EXPECT_EQ(env.find("EXTRA"), nullptr);
  std::vector<std::string> order;
  for (const auto& [k, v] : env.as_map()) order.push_back(k.as_text());
  // The mapping keeps insertion order, so this also pins the sequence: folders, templates, then
  // overrides.
  EXPECT_EQ(order, (std::vector<std::string>{"DOWNLOAD_PATH", "TOOLCHAIN_PATH", "GIT_EXEC_PATH", "GIT_TEMPLATE_DIR",
                                             "PATH", "PYTHONHOME", "PYTHONPATH", "ZEPHYR_SDK_INSTALL_DIR",
                                             "TOOLCHAIN_OVERRIDES"}));
}

TEST(EnvConfig, EveryOverrideKeyKeptInFileOrder) {
  const Value env = fill(kDoc);
  const Value& ov = *env.find("TOOLCHAIN_OVERRIDES");
  // Fatal on purpose, since the lines below index both entries.
  ASSERT_EQ(ov.as_map().size(), 2u);
  EXPECT_EQ(ov.as_map()[0].first, Value("<26.05.0"));
  // The platform level is gone: the Windows mapping sits directly under the version key.
  EXPECT_EQ(ov.as_map()[0].second, Value(nrv::Map{{Value("PATH"), Value("C:\\zorva\\old")}}));
  // A key with nothing for this platform keeps its place, with an empty
  // mapping, and keeps the kind the file gave it.
  EXPECT_EQ(ov.as_map()[1].first, Value(26.1));
  EXPECT_EQ(ov.as_map()[1].second, Value(nrv::Map{}));
}

TEST(EnvConfig, NoPlatformEntryStillGivesTheFolders) {
  Value env = fill(kDoc, "Plan9");
  EXPECT_NE(env.find("DOWNLOAD_PATH"), nullptr);
  EXPECT_EQ(env.find("PATH"), nullptr);
}

TEST(EnvConfig, AbsentOrEmptyOverridesGiveAnEmptyMapping) {
  const std::string base = "DOWNLOAD_PATH: d\nTOOLCHAIN_PATH: t\nENV_PATH_LIST: []\n";
  // An empty list counts as no overrides, while a filled one is refused in the next test.
  for (const char* tail : {"", "TOOLCHAIN_OVERRIDES:\n", "TOOLCHAIN_OVERRIDES: {}\n", "TOOLCHAIN_OVERRIDES: []\n"}) {
    SCOPED_TRACE(tail);
    // find() points into the temporary result, so the comparison has to stay within this one
    // expression.
    EXPECT_EQ(*fill(base + tail).find("TOOLCHAIN_OVERRIDES"), Value(nrv::Map{}));
  }
}

TEST(EnvConfig, DocumentsOfTheWrongShape) {
  // Lacks ZEPHYR_SDK_INSTALL_DIR: used alone it is the missing key case, and with that line
  // appended as 5 only the value's type is wrong.
  const std::string entry =
      "  - PLATFORM: Windows\n    GIT_EXEC_PATH: a\n    GIT_TEMPLATE_DIR: a\n    PATH: a\n"
      "    PYTHONHOME: a\n    PYTHONPATH: a\n";
  const std::string base = "DOWNLOAD_PATH: d\nTOOLCHAIN_PATH: t\nENV_PATH_LIST:\n";
  // With no platform entries to fail on, only the appended overrides can cause the error.
  const std::string no_list = "DOWNLOAD_PATH: d\nTOOLCHAIN_PATH: t\nENV_PATH_LIST: []\n";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no DOWNLOAD_PATH", "TOOLCHAIN_PATH: t\nENV_PATH_LIST: []\n"},
      {"TOOLCHAIN_PATH not text", "DOWNLOAD_PATH: d\nTOOLCHAIN_PATH: [t]\nENV_PATH_LIST: []\n"},
      {"ENV_PATH_LIST not a list", "DOWNLOAD_PATH: d\nTOOLCHAIN_PATH: t\nENV_PATH_LIST: x\n"},
      {"entry without PLATFORM", base + "  - PATH: a\n"},
      {"matching entry misses a key", base + entry},
      {"template not text", base + entry + "    ZEPHYR_SDK_INSTALL_DIR: 5\n"},
      {"overrides not a mapping", no_list + "TOOLCHAIN_OVERRIDES: [a]\n"},
      {"override value not a mapping", no_list + "TOOLCHAIN_OVERRIDES:\n  '1.0': x\n"},
      {"platform entry not a mapping", no_list + "TOOLCHAIN_OVERRIDES:\n  '1.0':\n    Windows:\n"},
      {"override template not text", no_list + "TOOLCHAIN_OVERRIDES:\n  '1.0':\n    Windows:\n      PATH: 1\n"},
  };
  for (const auto& [name, yaml] : cases) {
    SCOPED_TRACE(name);
    EXPECT_THROW(fill(yaml), EnvConfigError);
  }
}
