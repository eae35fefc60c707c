/*
 * These tests write small XML files into a temporary folder, open them with the settings reader
 * and compare what it returns, throws or writes back. Lookups take a path that starts below the
 * root element, and text that is absent is told apart from text that is empty. A change is made in
 * the reader's own tree first and the whole file is then rewritten from it, so several tests check
 * both the live object and the file. Parse errors are matched by line and column, which makes the
 * exact bytes of each input matter.
 */
#include "NrvXMLSetting.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "FileError.h"
#include "test_support.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class XmlSettingTest : public ::testing::Test {
 protected:

  // Binary mode keeps the bytes as given, so line ends and invalid characters reach the parser
  // unchanged. A second call with the same name replaces the earlier file.
  std::string write(const std::string& content, const std::string& name = "s.xml") {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }
  // The file's text, line ends as LF (Windows writes CRLF).
  static std::string read(const std::string& path) { return zktest::lf(zktest::read_file(path)); }

  zktest::TempDir tmp_{"nrvxml_test"};
  // Initialised from tmp_, so it must stay declared after it.
  const fs::path dir_ = tmp_.path();
};

// The irregular entries are deliberate: an OS without a name, and two named Linux of which the
// first has an empty UrlPath and a blank InstallPath. The lookup tests depend on them and on the
// exact indentation.
const char* kSettings = R"(<?xml version="1.0" encoding="utf-8"?>
<!-- server settings -->
<Settings>
  <BaseUrl>https://updates.example/base/</BaseUrl>
  <Empty/>
  <Toolchain>
    <OS name="Windows">
      <UrlPath>win/</UrlPath>
      <Nested><Deeper><ZipNameFormat>tc_{version}.zip</ZipNameFormat></Deeper></Nested>
      <InstallPath/>
    </OS>
    <OS>
      <UrlPath>nameless/</UrlPath>
    </OS>
    <OS name="Linux">
      <UrlPath></UrlPath>
      <InstallPath>   </InstallPath>
    </OS>
    <OS name="Linux">
      <UrlPath>linux/second/</UrlPath>
      <UrlPath>linux/third/</UrlPath>
    </OS>
  </Toolchain>
</Settings>
)";

}  // namespace

TEST_F(XmlSettingTest, ValuesAndNames) {
  nrv::NrvXMLSetting xml(write(kSettings));
  EXPECT_EQ(xml.get_value("BaseUrl"), "https://updates.example/base/");
  EXPECT_EQ(xml.get_value("Empty"), std::nullopt);  // no text at all: none, not ""
  // whitespace before the first child counts as text
  EXPECT_EQ(xml.get_value("Toolchain"), "\n    ");
  // One entry per matching element in document order: a missing name attribute gives nullopt and
  // duplicates are kept.
  EXPECT_THAT(xml.get_all_tag_name("Toolchain/OS"),
              ElementsAre("Windows", std::nullopt, "Linux", "Linux"));
  EXPECT_TRUE(xml.get_all_tag_name("Toolchain/Nope").empty());
  EXPECT_TRUE(xml.get_all_tag_name("OS").empty());  // paths start below the root
}

TEST_F(XmlSettingTest, TagValueWalksSubtrees) {
  nrv::NrvXMLSetting xml(write(kSettings));
  struct Case {
    const char* name;
    const char* sub_tag;
    const char* want;
  };
  const Case cases[] = {
      {"Windows", "UrlPath", "win/"},
      {"Windows", "ZipNameFormat", "tc_{version}.zip"},  // two levels down
      {"Windows", "InstallPath", ""},                    // empty element: nothing found
      {"Windows", "OS", "\n      "},                    // the element itself is walked first
      {"Linux", "UrlPath", "linux/second/"},  // first matching element without text is skipped
      {"Linux", "InstallPath", "   "},        // blanks are an answer
      {"Mac", "UrlPath", ""},
      {"windows", "UrlPath", ""},  // names compare exactly
  };
  for (const Case& c : cases)
    EXPECT_EQ(xml.get_tag_value("Toolchain/OS", c.name, c.sub_tag), c.want)
        << c.name << "/" << c.sub_tag;

  // Both Linux elements contribute; the empty UrlPath in the first adds no entry.
  EXPECT_THAT(xml.get_all_tag_value("Toolchain/OS", "Linux", "UrlPath"),
              ElementsAre("linux/second/", "linux/third/"));
  EXPECT_THAT(xml.get_all_tag_value("Toolchain/OS", "Linux", "InstallPath"), ElementsAre("   "));
  EXPECT_TRUE(xml.get_all_tag_value("Toolchain/OS", "Mac", "UrlPath").empty());
}

TEST_F(XmlSettingTest, TextIsDecodedAndMerged) {
  nrv::NrvXMLSetting xml(write(
      "<r><a>x &amp; &#233;<!-- gone -->y<![CDATA[<raw>]]>z<child/>tail</a>"
      "<b><![CDATA[]]></b></r>"));
  // Text runs up to the first child element. The comment and the CDATA section do not end it, so
  // the pieces around them join, while "tail" after the child is left out.
  EXPECT_EQ(xml.get_value("a"), "x & \xc3\xa9y<raw>z");
  EXPECT_EQ(xml.get_value("b"), std::nullopt);
}

TEST_F(XmlSettingTest, DeclaredEncodingIsHonoured) {
  nrv::NrvXMLSetting latin(write(
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><v>caf\xe9</v></r>", "latin.xml"));
  EXPECT_EQ(latin.get_value("v"), "caf\xc3\xa9");
  // other single-byte code pages are read too
  nrv::NrvXMLSetting cp1252(write(
      "<?xml version='1.0' encoding = 'Windows-1252' ?>\n<r><v>caf\xe9 \x80</v></r>", "cp.xml"));
  EXPECT_EQ(cp1252.get_value("v"), "caf\xc3\xa9 \xe2\x82\xac");
  // In the second input byte 0x81 has no character in Windows-1252. It follows the three
  // characters of "<r>", hence column 4.
  for (const auto& [text, what] : {
           std::pair<std::string, std::string>{
               "<?xml version=\"1.0\" encoding=\"x-no-such\"?><r/>", "unknown encoding"},
           {"<?xml version=\"1.0\" encoding=\"Windows-1252\"?>\n<r>\x81</r>", "line 2, column 4"},
       }) {
    try {
      nrv::NrvXMLSetting bad(write(text, "bad.xml"));
      ADD_FAILURE() << "accepted: " << text;
    } catch (const nrv::XmlError& e) {
      EXPECT_THAT(e.what(), HasSubstr(what));
    }
  }

  // Builds little-endian UTF-16 with a byte order mark by putting a zero byte after each
  // character, which is right for ASCII input only.
  auto utf16 = [](const std::string& ascii) {
    std::string out = "\xff\xfe";
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  };
  nrv::NrvXMLSetting wide(write(utf16("<r><v>ok</v></r>"), "wide.xml"));
  EXPECT_EQ(wide.get_value("v"), "ok");
  // error positions count characters, not the file's bytes
  try {
    nrv::NrvXMLSetting bad(write(utf16("<r>\n <v>ok</r>"), "wide.xml"));
    FAIL() << "accepted";
  } catch (const nrv::XmlError& e) {
    // In " <v>ok</r>" the space is column 1, "<v>" 2 to 4, "ok" 5 to 6 and "</" 7 to 8, so the
    // mismatched name starts at 9.
    EXPECT_THAT(e.what(), HasSubstr("line 2, column 9"));
  }
}

TEST_F(XmlSettingTest, MissingElementsAndBadFiles) {
  nrv::NrvXMLSetting xml(write(kSettings));
  EXPECT_THROW(xml.get_value("Nothing"), nrv::XmlError);
  EXPECT_THROW(xml.set_value("Toolchain/Nothing", "x"), nrv::XmlError);
  EXPECT_EQ(read(xml.filename()), kSettings);  // nothing written

  try {
    nrv::NrvXMLSetting missing((dir_ / "none.xml").string());
    FAIL() << "no error";
  } catch (const nrv::FileError& e) {
    EXPECT_EQ(e.code(), ENOENT);
    EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
  }

  struct Case {
    std::string text;
    std::string where;
  };
  // A mismatched closing tag is reported at its name, after "</". A leading byte order mark takes
  // no column: in "<r></a>" the "a" is still column 6. A repeated attribute is reported at the
  // start of its tag.
  const Case cases[] = {
      {"<r>\n  <a>\n</r>", "line 3, column 3"},
      {"<r/>\n<second/>", "line 2, column 1"},
      {"", "line 1, column 1"},
      {"<r>\n<v>caf\xe9</v></r>", "line 2, column 7"},
      {"\xef\xbb\xbf<r></a>", "line 1, column 6"},
      // text outside the root element, and an attribute given twice
      {"<r/>\n junk", "line 2, column 2"},
      {"x<r/>", "line 1, column 1"},
      {"<r/><![CDATA[x]]>", "line 1, column 5"},
      {"<r>\n<a n=\"1\" n=\"2\"/></r>", "line 2, column 1"},
  };
  for (const Case& c : cases) {
    try {
      nrv::NrvXMLSetting bad(write(c.text, "bad.xml"));
      // Does not leave the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const nrv::XmlError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.where)) << c.text;
      EXPECT_THAT(e.what(), HasSubstr("bad.xml")) << c.text;
    }
  }
}

TEST_F(XmlSettingTest, SetValueRewritesFileInAscii) {
  const std::string path = write(
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- note -->\n<?pi x?>\n"
      "<r z=\"1\" a=\"&quot;q&quot; &lt;&amp;&gt; caf\xc3\xa9\">\n"
      "  <v>old<k/>tail</v>\n"
      "  <e></e>\n"
      "  <w x=\"tab&#9;nl&#10;\"/>\n"
      "</r>\n");
  nrv::NrvXMLSetting xml(path);
  xml.set_value("v", "new <&> \"q\" \xe6\xbc\xa2\xf0\x9f\x94\x94\nline");
  // The declaration, comment, processing instruction and final line end are not written back. Only
  // the text before the child is replaced; "<k />tail" stays. Characters beyond ASCII become
  // decimal references, such as U+6F22 as &#28450;. Quotes are escaped in attributes only, and
  // tabs and newlines there stay references because a parser would turn raw ones into spaces.
  EXPECT_EQ(read(path),
            "<r z=\"1\" a=\"&quot;q&quot; &lt;&amp;&gt; caf&#233;\">\n"
            "  <v>new &lt;&amp;&gt; \"q\" &#28450;&#128276;\nline<k />tail</v>\n"
            "  <e />\n"
            "  <w x=\"tab&#09;nl&#10;\" />\n"
            "</r>");
  // the reader answers from its own tree, and the file reads back the same
  EXPECT_EQ(xml.get_value("v"), "new <&> \"q\" \xe6\xbc\xa2\xf0\x9f\x94\x94\nline");
  nrv::NrvXMLSetting again(path);
  EXPECT_EQ(again.get_value("v"), xml.get_value("v"));

  // an empty text is present (and kept out of the list of all values)
  xml.set_value("e", "");
  EXPECT_EQ(xml.get_value("e"), "");
  // The file cannot show the difference between empty and absent text: a new reader would get
  // nullopt for this element.
  EXPECT_THAT(read(path), HasSubstr("<e />"));
}

TEST_F(XmlSettingTest, SetValueReportsWriteFailure) {
  const std::string path = write("<r><v>1</v></r>");
  nrv::NrvXMLSetting xml(path);
  fs::remove(path);
  fs::create_directory(path);  // the file's place is now a folder
  EXPECT_THROW(xml.set_value("v", "2"), nrv::FileError);
  // The tree is changed before the write and is not rolled back when that fails.
  EXPECT_EQ(xml.get_value("v"), "2");
}

TEST_F(XmlSettingTest, DeepNestingIsReadAndWrittenWithoutCrashing) {
  // Deep enough that code recursing once per level could exhaust the stack while parsing,
  // searching, writing or destroying the tree.
  constexpr int kDepth = 300000;
  std::string text = "<r><a name=\"n\">";
  // Starts at 1 because the named element above is already the first level.
  for (int i = 1; i < kDepth; ++i) text += "<a>";
  text += "<v>deep</v>";
  for (int i = 0; i < kDepth; ++i) text += "</a>";
  text += "<a name=\"n\"/></r>";
  const std::string path = write(text);
  nrv::NrvXMLSetting xml(path);
  EXPECT_EQ(xml.get_value("a"), std::nullopt);
  EXPECT_EQ(xml.get_tag_value("a", "n", "v"), "deep");
  // Changes only the first matching element; the second "a" stays empty, as the end of the file
  // shows.
  xml.set_value("a", "t");
  const std::string written = read(path);
  EXPECT_EQ(written.substr(0, 19), "<r><a name=\"n\">t<a>");
  EXPECT_NE(written.find("<v>deep</v></a></a>"), std::string::npos);
  EXPECT_EQ(written.substr(written.size() - 22), "</a><a name=\"n\" /></r>");
  nrv::NrvXMLSetting again(path);
  EXPECT_EQ(again.get_value("a"), "t");
}
