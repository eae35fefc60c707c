// The 7z reader end to end: every fixture archive against the reference
// tree, archives made once by p7zip for the methods and edge cases the
// reference fixtures do not reach (tests/fixtures/sevenzip), and damaged or
// hostile archives.
#include "SevenZip.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using nrv_assist::ExtractError;
using zktest::TempDir;

namespace {

const fs::path kFixtures = zktest::kSourceDir / "tests/fixtures/archives";
// Archives made with p7zip 16.02; tests/fixtures/sevenzip/README.md says how.
const fs::path kMade = zktest::kSourceDir / "tests/fixtures/sevenzip";

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& data) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void extract(const fs::path& archive, const fs::path& dst) {
  nrv_assist::Placement placement(dst.string());
  nrv_assist::extract_7z(archive.string(), placement);
}

std::string extract_error(const fs::path& archive, const fs::path& dst) {
  try {
    extract(archive, dst);
  } catch (const ExtractError& e) {
    return e.what();
  }
  return "(no error)";
}

void put_le32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Recomputes both header CRCs after the header bytes were patched.
void fix_header_crcs(std::vector<std::uint8_t>& b) {
  if (b.size() < 32) return;
  std::uint64_t off = 0, size = 0;
  for (int i = 7; i >= 0; --i) off = (off << 8) | b[12 + i];
  for (int i = 7; i >= 0; --i) size = (size << 8) | b[20 + i];
  if (b.size() < 32 || off > b.size() - 32 || size > b.size() - 32 - off) return;
  put_le32(b, 28, static_cast<std::uint32_t>(crc32(0, b.data() + 32 + off, static_cast<uInt>(size))));
  put_le32(b, 8, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 20)));
}

std::vector<std::uint8_t> utf16(const std::string& ascii) {
  std::vector<std::uint8_t> out;
  for (char c : ascii) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

// Replaces the stored name `from` by `to` (same length) in a plain header.
void patch_name(std::vector<std::uint8_t>& b, const std::string& from, const std::string& to) {
  ASSERT_EQ(from.size(), to.size());
  const auto f = utf16(from), t = utf16(to);
  const auto it = std::search(b.begin(), b.end(), f.begin(), f.end());
  ASSERT_NE(it, b.end()) << "name not found: " << from;
  std::copy(t.begin(), t.end(), it);
  fix_header_crcs(b);
}

// A 7z variable-length number.
std::vector<std::uint8_t> num(std::uint64_t v) {
  int n = 0;
  while (n < 8 && v >= (std::uint64_t{1} << (7 * (n + 1)))) ++n;
  std::vector<std::uint8_t> out;
  if (n == 8) {
    out.push_back(0xFF);
  } else {
    out.push_back(static_cast<std::uint8_t>(((0xFF00u >> n) & 0xFF) | (v >> (8 * n))));
  }
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// Bytes put together from pieces: single bytes, numbers and byte runs.
struct Bytes {
  std::vector<std::uint8_t> b;
  Bytes& operator()(std::initializer_list<std::uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
  Bytes& n(std::uint64_t v) {
    const auto e = num(v);
    b.insert(b.end(), e.begin(), e.end());
    return *this;
  }
  Bytes& repeat(const std::vector<std::uint8_t>& v, std::size_t times) {
    b.reserve(b.size() + v.size() * times);
    for (std::size_t i = 0; i < times; ++i) b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
};

// A whole archive around packed data and a plain header.
std::vector<std::uint8_t> raw_archive(const std::vector<std::uint8_t>& pack, const std::vector<std::uint8_t>& header) {
  std::vector<std::uint8_t> b = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4, 0, 0, 0, 0};
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(std::uint64_t{pack.size()} >> (8 * i)));
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<std::uint8_t>(std::uint64_t{header.size()} >> (8 * i)));
  b.resize(32);
  b.insert(b.end(), pack.begin(), pack.end());
  b.insert(b.end(), header.begin(), header.end());
  fix_header_crcs(b);
  return b;
}

// A plain archive of one unpacked file, under any stored name.
std::vector<std::uint8_t> one_file_archive(const std::string& name, const std::vector<std::uint8_t>& data) {
  const auto name16 = utf16(name);
  Bytes h;
  h({0x01, 0x04, 0x06, 0x00}).n(1)({0x09}).n(data.size())({0x00});                  // one packed stream
  h({0x07, 0x0B}).n(1)({0x00, 0x01, 0x01, 0x00, 0x0C}).n(data.size())({0x00, 0x00});  // one Copy folder
  h({0x05}).n(1)({0x11}).n(1 + name16.size() + 2)({0x00});
  h.b.insert(h.b.end(), name16.begin(), name16.end());
  h({0x00, 0x00, 0x00, 0x00});  // the name's end, end of files, end of header
  return raw_archive(data, h.b);
}

// Lists a folder tree (names, types, contents) to prove it is unchanged.
std::string snapshot(const fs::path& dir) {
  std::ostringstream out;
  std::vector<std::string> lines;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    std::string line = fs::relative(p, dir).string();
    if (fs::is_symlink(it->symlink_status())) {
      line += " -> " + fs::read_symlink(p).string();
    } else if (fs::is_regular_file(it->symlink_status())) {
      const auto data = read_bytes(p);
      line += " = " + std::string(data.begin(), data.end());
    }
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) out << l << "\n";
  return out.str();
}

// ---------------------------------------------------------------------------
// Every 7z fixture gives the reference tree.

// What differs between the reference tree and an extracted folder, links
// not followed: names, entry types, file contents, link targets and the
// owner-execute bit (POSIX). Entries named in `absent` may be missing.
std::vector<std::string> tree_differences(const fs::path& tree, const fs::path& out,
                                          const std::vector<std::string>& absent = {}) {
  struct Entry {
    char kind;  // 'f'ile, 'd'irectory, 'l'ink, 'o'ther
    fs::path path;
  };
  auto scan = [](const fs::path& root) {
    std::map<std::string, Entry> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      const fs::file_status st = it->symlink_status();
      const char kind = fs::is_symlink(st) ? 'l' : fs::is_directory(st) ? 'd' : fs::is_regular_file(st) ? 'f' : 'o';
      const std::u8string rel = fs::relative(it->path(), root).generic_u8string();
      entries[std::string(rel.begin(), rel.end())] = {kind, it->path()};
    }
    return entries;
  };
  const auto a = scan(tree), b = scan(out);
  std::vector<std::string> diffs;
  for (const auto& [rel, ea] : a) {
    const auto it = b.find(rel);
    if (it == b.end()) {
      if (std::find(absent.begin(), absent.end(), rel) == absent.end()) diffs.push_back("missing: " + rel);
      continue;
    }
    const Entry& eb = it->second;
    if (ea.kind != eb.kind) {
      diffs.push_back("type: " + rel + ": " + ea.kind + " in tree, " + eb.kind + " extracted");
    } else if (ea.kind == 'l' && fs::read_symlink(ea.path) != fs::read_symlink(eb.path)) {
      diffs.push_back("link target: " + rel);
    } else if (ea.kind == 'f') {
      if (read_bytes(ea.path) != read_bytes(eb.path)) diffs.push_back("content: " + rel);
#ifndef _WIN32
      auto exec = [](const fs::path& p) { return (fs::status(p).permissions() & fs::perms::owner_exec) != fs::perms::none; };
      if (exec(ea.path) != exec(eb.path)) diffs.push_back("executable bit: " + rel);
#endif
    }
  }
  for (const auto& [rel, eb] : b)
    if (!a.count(rel)) diffs.push_back(std::string("extra: ") + rel);
  return diffs;
}

// The links of the reference tree.
const std::vector<std::string> kTreeLinks = {"links/to_file", "links/to_dir"};

class FixtureTest : public ::testing::TestWithParam<std::string> {
 protected:
  static void SetUpTestSuite() {
    ref_ = new TempDir("sevenzip_test");
    const fs::path tree = ref_->path() / "tree";
    fs::copy(kFixtures / "tree", tree, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    for (auto& e : fs::recursive_directory_iterator(tree))
      if (!fs::is_symlink(e.symlink_status()))
        fs::permissions(e.path(), fs::perms::owner_write, fs::perm_options::add);
    // A checkout keeps neither the empty folder nor the hard link; the links
    // may have come out as files holding their target.
    fs::create_directories(tree / "empty_dir");
    // Where no links can be made they are left out (wine may even have
    // copied a link to a folder as the folder).
    for (const std::string& link : kTreeLinks) {
      if (!zktest::can_make_symlinks()) {
        fs::remove_all(tree / link);
        continue;
      }
      if (fs::is_symlink(fs::symlink_status(tree / link))) continue;
      const auto target = read_bytes(tree / link);
      fs::remove(tree / link);
      fs::create_symlink(std::string(target.begin(), target.end()), tree / link);
    }
  }
  static void TearDownTestSuite() {
    delete ref_;
    ref_ = nullptr;
  }
  static TempDir* ref_;
};

TempDir* FixtureTest::ref_ = nullptr;

std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kFixtures)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".7z") == 0) names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(FixtureTest, ExtractsTheReferenceTree) {
  TempDir out("sevenzip_test");
  if (zktest::can_make_symlinks()) {
    ASSERT_NO_THROW(extract(kFixtures / GetParam(), out.path()));
    EXPECT_EQ(tree_differences(ref_->path() / "tree", out.path()), std::vector<std::string>{}) << GetParam();
  } else {
    // Where no link can be made, each link member is refused by name and
    // every other member is in place.
    nrv_assist::Placement placement(out.path().string());
    ASSERT_NO_THROW(nrv_assist::extract_7z((kFixtures / GetParam()).string(), placement));
    placement.finish();
    ASSERT_FALSE(placement.refused_links().empty());
    for (const std::string& why : placement.refused_links()) EXPECT_THAT(why, ::testing::HasSubstr("links/"));
    EXPECT_EQ(tree_differences(ref_->path() / "tree", out.path(), kTreeLinks), std::vector<std::string>{})
        << GetParam();
  }
}

INSTANTIATE_TEST_SUITE_P(Archives, FixtureTest, ::testing::ValuesIn(fixture_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string n = info.param.substr(0, info.param.size() - 3);
                           for (char& c : n)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// ---------------------------------------------------------------------------
// Methods with our own decoders, on data of known content.

// Text-like data with repeats both near and far (beyond 32 KiB), so that
// Deflate64's long distances and lengths occur.
std::vector<std::uint8_t> sample_data(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"toolchain ", "firmware ", "flash ", "the ", "board ", "zephyr ", "\n", "0x1F ",
                                "sdk ",       "west ",     "build "};
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> block;
  for (int i = 0; i < 6000; ++i) {
    const char* w = words[rng() % 11];
    block.insert(block.end(), w, w + std::strlen(w));
  }
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:  // a long literal run from the block
        out.insert(out.end(), block.begin(), block.end());
        break;
      case 1:  // random bytes
        for (int i = 0; i < 3000; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case 2: {  // a copy from far back
        if (out.size() > 70000) {
          const std::size_t from = out.size() - 40000 - rng() % 25000;
          for (std::size_t i = 0; i < 20000; ++i) out.push_back(out[from + i]);
        }
        break;
      }
      default:  // one byte repeated: lengths far above 258
        out.insert(out.end(), 70000, static_cast<std::uint8_t>('a' + rng() % 26));
        break;
    }
  }
  out.resize(size);
  return out;
}

struct MethodCase {
  const char* name;
  const char* switches;
  std::size_t size;
};

// Test names carry the case's name, not its bytes (which change from build
// to build).
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.name; }

class MethodTest : public ::testing::TestWithParam<MethodCase> {};

// Each archive holds data.bin = sample_data(size, 7) and small.txt, its first
// 1000 bytes, compressed by p7zip with the case's switches.
TEST_P(MethodTest, ExtractsWhatP7zipPacked) {
  const MethodCase& c = GetParam();
  TempDir work("sevenzip_test");
  ASSERT_NO_THROW(extract(kMade / (std::string("method_") + c.name + ".7z"), work.path()));
  const auto data = sample_data(c.size, 7);
  EXPECT_TRUE(read_bytes(work.path() / "data.bin") == data);
  EXPECT_TRUE(read_bytes(work.path() / "small.txt") == std::vector<std::uint8_t>(data.begin(), data.begin() + 1000));
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, MethodTest,
    ::testing::Values(MethodCase{"Deflate64", "-m0=Deflate64 -mx=9", 600000},
                      MethodCase{"Deflate64_fast", "-m0=Deflate64 -mx=1", 300000},
                      MethodCase{"PPMd_o2_mem1m", "-m0=PPMd:o=2:mem=1m", 400000},
                      MethodCase{"PPMd_o6_mem16m", "-m0=PPMd:o=6:mem=16m", 400000},
                      // Small memory against much data: the model restarts.
                      MethodCase{"PPMd_o32_mem1m", "-m0=PPMd:o=32:mem=1m", 2000000},
                      MethodCase{"PPMd_o8_mem64k", "-m0=PPMd:o=8:mem=64k", 500000},
                      MethodCase{"PPMd_o16_mem64m_solid", "-m0=PPMd:o=16:mem=64m -ms=on", 1000000},
                      MethodCase{"ARM_after_PPMd", "-m0=ARM -m1=PPMd", 200000},
                      MethodCase{"Delta_after_BZip2", "-m0=Delta:2 -m1=BZip2", 200000},
                      MethodCase{"LZMA_with_end_marker", "-m0=LZMA:eos", 200000}),
    [](const ::testing::TestParamInfo<MethodCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Damaged and hostile archives fail with ExtractError and write nothing
// outside the destination.

class HostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(base() / "dst");
    fs::create_directories(base() / "outside");
    write_bytes(base() / "outside/sentinel", {'o', 'k'});
    fs::create_directories(base() / "src");
  }
  fs::path base() const { return tmp_.path(); }
  fs::path dst() const { return base() / "dst"; }
  fs::path src() const { return base() / "src"; }
  // Everything outside dst is as it was.
  void expect_outside_untouched() {
    EXPECT_EQ(snapshot(base() / "outside"), "sentinel = ok\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(base() / "evil")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(fs::temp_directory_path() / "sevenzip_evil")));
  }
  TempDir tmp_;
};

TEST_F(HostileTest, RefusesNamesThatLeaveTheDestination) {
  const std::string outside_abs = (base() / "outside/evil").string();
  const std::vector<std::string> hostile = {"../outside/evil", "../evil", outside_abs, "dir/../../evil",
                                            "C:\\evil"};
  for (const std::string& name : hostile) {
    SCOPED_TRACE(name);
    write_bytes(base() / "h.7z", one_file_archive(name, {'x'}));
    EXPECT_NE(extract_error(base() / "h.7z", dst()), "(no error)");
    expect_outside_untouched();
  }
  // The same archive with a plain name extracts.
  write_bytes(base() / "h.7z", one_file_archive("evil", {'x'}));
  ASSERT_NO_THROW(extract(base() / "h.7z", base() / "src"));
  EXPECT_EQ(read_bytes(base() / "src/evil"), std::vector<std::uint8_t>{'x'});
  EXPECT_TRUE(fs::is_empty(dst()));
}

TEST_F(HostileTest, RefusesLinksOutOfTheDestination) {
  // "up" -> "../outside", "abs" -> "/etc"
  for (const char* archive : {"link_up.7z", "link_abs.7z"}) {
    SCOPED_TRACE(archive);
    EXPECT_NE(extract_error(kMade / archive, dst()), "(no error)");
    expect_outside_untouched();
  }
}

TEST_F(HostileTest, NeverWritesThroughALinkItExtracts) {
  // A link inside dst pointing at a folder, and a file member behind it:
  // the folder "d", the link "ln" -> "d" and the file "ln_file".
  auto bytes = read_bytes(kMade / "link_then_file.7z");
  patch_name(bytes, "ln_file", "ln/evil");
  write_bytes(base() / "w.7z", bytes);
  extract_error(base() / "w.7z", dst());
  EXPECT_FALSE(fs::exists(dst() / "d/evil"));
  expect_outside_untouched();
}

TEST_F(HostileTest, DamagedArchivesFailCleanly) {
  // a.txt (5000 bytes "abcdefgh\n"...) and b.txt (the same reversed), Copy, plain header.
  const auto good = read_bytes(kMade / "copy_two_files.7z");
  ASSERT_GT(good.size(), 10000u);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* message;  // a part of the error text
  };
  std::vector<Case> cases;
  auto flip = [&](std::size_t at) {
    auto b = good;
    b[at] ^= 0x01;
    return b;
  };
  cases.push_back({"not 7z", {'P', 'K', 3, 4}, "not a 7z archive"});
  cases.push_back({"start header CRC", flip(14), "start header CRC"});
  cases.push_back({"header CRC", flip(good.size() - 20), "CRC mismatch"});
  cases.push_back({"file data", flip(40), "CRC mismatch in a.txt"});
  cases.push_back({"truncated data", std::vector<std::uint8_t>(good.begin(), good.begin() + 2000), "end of archive"});
  {
    // The header claims a next header far past the end of the file.
    auto b = good;
    b[12 + 5] = 0x40;
    put_le32(b, 8, static_cast<std::uint32_t>(crc32(0, b.data() + 12, 20)));
    cases.push_back({"next header past the end", b, "end of archive"});
  }
  {
    // A pack size larger than the file, with valid CRCs.
    auto b = good;
    std::uint64_t off = 0;
    for (int i = 7; i >= 0; --i) off = (off << 8) | b[12 + i];
    // Header: 01 04 06 <pack pos> <num pack streams> 09 <size> ...
    const std::size_t h = 32 + static_cast<std::size_t>(off);
    ASSERT_EQ(b[h], 0x01);
    ASSERT_EQ(b[h + 2], 0x06);
    ASSERT_EQ(b[h + 3], 0x00);  // pack position
    ASSERT_EQ(b[h + 5], 0x09);
    // the first size is a two-byte number (10000 bytes): make it 0x3FFF
    ASSERT_EQ(b[h + 6] & 0xC0, 0x80);
    b[h + 6] = 0xBF;
    b[h + 7] = 0xFF;
    fix_header_crcs(b);
    cases.push_back({"pack size past the end", b, "end of archive"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(base() / "bad.7z", c.bytes);
    EXPECT_NE(extract_error(base() / "bad.7z", dst()).find(c.message), std::string::npos)
        << extract_error(base() / "bad.7z", dst());
  }
  expect_outside_untouched();
}

TEST_F(HostileTest, UnsupportedMethodsAreNamed) {
  // bin/selftest of the reference tree, with the BCJ2 filter, and encrypted.
  EXPECT_NE(extract_error(kMade / "bcj2.7z", dst()).find("unsupported method BCJ2"), std::string::npos);
  EXPECT_NE(extract_error(kMade / "aes.7z", dst()).find("unsupported method 7zAES"), std::string::npos);
}

// Headers whose counts would make the parsed header take gigabytes, and
// parts that come twice or out of order, are refused before they are read.
TEST_F(HostileTest, HeaderCountsAndOrderAreChecked) {
  // One Copy folder holding "x": pack info, then the folder.
  const auto pack_info = [](std::size_t n) { return Bytes{}({0x06, 0x00}).n(n)({0x09}).repeat({0x01}, n)({0x00}).b; };
  const auto folders = [](std::size_t n) {
    return Bytes{}({0x07, 0x0B}).n(n)({0x00}).repeat({0x01, 0x01, 0x00}, n)({0x0C}).repeat({0x01}, n)({0x00}).b;
  };
  const auto cat = [](std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<std::uint8_t> file_x = {0x05, 0x01, 0x11, 0x05, 0x00, 'x', 0x00, 0x00, 0x00, 0x00};
  const std::vector<std::uint8_t> main = {0x01, 0x04};
  const std::vector<std::uint8_t> end = {0x00};

  // 64 chained Copy coders per folder; bind pair i feeds coder i from coder i + 1.
  Bytes chain;
  chain({0x40}).repeat({0x01, 0x00}, 64);
  for (std::uint8_t i = 0; i < 63; ++i) chain({i, static_cast<std::uint8_t>(i + 1)});
  const std::size_t chains = (1u << 21) / 64 + 1;
  Bytes many_coders;
  many_coders({0x07, 0x0B}).n(chains)({0x00}).repeat(chain.b, chains)({0x0C}).repeat({0x01}, 64 * chains)({0x00});

  const std::size_t subs = (1u << 21) + 1;
  Bytes many_subs;
  many_subs({0x08, 0x0D}).n(subs)({0x09}).repeat({0x00}, subs - 1)({0x00});

  const std::size_t files = (1u << 21) + 1;
  Bytes many_files;
  many_files({0x05}).n(files)({0x19}).n(4 * files).repeat({0x00}, 4 * files)({0x00});

  struct Case {
    const char* what;
    std::vector<std::uint8_t> header;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"folders", cat({main, pack_info((1u << 20) + 1), folders((1u << 20) + 1), end, end, end}), "too many folders"},
      {"coders", cat({main, pack_info(chains), many_coders.b, end, end}), "too many coders"},
      {"substreams", cat({main, pack_info(1), folders(1), many_subs.b, end, end}), "too many substreams"},
      {"files", cat({{0x01}, many_files.b, end}), "too many files"},
      {"folders twice", cat({main, pack_info(1), folders(1), folders(1), end, file_x, end}),
       "unexpected property in streams"},
      {"streams twice", cat({main, pack_info(1), folders(1), end, {0x04}, pack_info(1), end, file_x, end}),
       "unexpected property in header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(base() / "h.7z", raw_archive({'x'}, c.header));
    EXPECT_NE(extract_error(base() / "h.7z", dst()).find(c.message), std::string::npos)
        << extract_error(base() / "h.7z", dst());
  }
  // The same pieces in their place make a good archive.
  write_bytes(base() / "h.7z", raw_archive({'x'}, cat({main, pack_info(1), folders(1), end, file_x, end})));
  ASSERT_NO_THROW(extract(base() / "h.7z", dst()));
  EXPECT_EQ(read_bytes(dst() / "x"), std::vector<std::uint8_t>{'x'});
}

// One folder of one coder (no properties) over `pack`, declaring `unpack`
// bytes, holding the files `names`: the first ones `sizes` long, the last
// one the rest. `folder_crc` is stored when given; the files carry none.
std::vector<std::uint8_t> one_folder(const std::vector<std::uint8_t>& method, const std::vector<std::uint8_t>& pack,
                                     std::uint64_t unpack, const std::vector<std::string>& names,
                                     const std::vector<std::uint64_t>& sizes = {},
                                     std::optional<std::uint32_t> folder_crc = std::nullopt) {
  Bytes h;
  h({0x01, 0x04, 0x06, 0x00}).n(1)({0x09}).n(pack.size())({0x00});
  h({0x07, 0x0B, 0x01, 0x00, 0x01, static_cast<std::uint8_t>(method.size())});
  h.b.insert(h.b.end(), method.begin(), method.end());
  h({0x0C}).n(unpack);
  if (folder_crc) {
    h({0x0A, 0x01});
    for (int i = 0; i < 4; ++i) h({static_cast<std::uint8_t>(*folder_crc >> (8 * i))});
  }
  h({0x00});
  if (names.size() > 1) {
    h({0x08, 0x0D}).n(names.size())({0x09});
    for (const std::uint64_t size : sizes) h.n(size);
    h({0x00});
  }
  h({0x00, 0x05}).n(names.size())({0x11});
  std::vector<std::uint8_t> name_data = {0x00};
  for (const auto& name : names) {
    const auto u = utf16(name);
    name_data.insert(name_data.end(), u.begin(), u.end());
    name_data.insert(name_data.end(), {0x00, 0x00});
  }
  h.n(name_data.size());
  h.b.insert(h.b.end(), name_data.begin(), name_data.end());
  h({0x00, 0x00});
  return raw_archive(pack, h.b);
}

std::vector<std::uint8_t> raw_deflate(const std::string& text) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(text.size() + 64);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A folder whose unpacked data is longer or shorter than it declares, or
// whose CRC does not match, fails; told apart from the same folder declared
// right.
TEST_F(HostileTest, FolderSizesAndCrcsAreChecked) {
  const std::vector<std::uint8_t> copy = {0x00}, deflate = {0x04, 0x01, 0x08};
  const std::string text = "hello, firmware";
  const std::vector<std::uint8_t> raw(text.begin(), text.end());
  const auto crc = static_cast<std::uint32_t>(crc32(0, raw.data(), static_cast<uInt>(raw.size())));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> archive;
    const char* message;  // empty: extracts
  };
  const std::vector<Case> cases = {
      {"Copy longer", one_folder(copy, raw, 5, {"x"}), "Copy data is longer than its recorded size"},
      {"Copy shorter", one_folder(copy, raw, raw.size() + 1, {"x"}), "Copy data ends early"},
      {"Deflate longer", one_folder(deflate, raw_deflate(text), 5, {"x"}), "Deflate data is longer"},
      {"Deflate shorter", one_folder(deflate, raw_deflate(text), raw.size() + 1, {"x"}), "Deflate data ends early"},
      {"solid block CRC", one_folder(copy, raw, raw.size(), {"a", "b"}, {5}, crc ^ 1), "CRC mismatch in a solid block"},
      {"Deflate right", one_folder(deflate, raw_deflate(text), raw.size(), {"x"}), ""},
      {"solid block right", one_folder(copy, raw, raw.size(), {"a", "b"}, {5}, crc), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_bytes(base() / "f.7z", c.archive);
    const std::string error = extract_error(base() / "f.7z", dst());
    if (*c.message)
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
    else
      EXPECT_EQ(error, "(no error)");
  }
  EXPECT_EQ(read_bytes(dst() / "b"), std::vector<std::uint8_t>(raw.begin() + 5, raw.end()));
}

// A PPMd model of up to 2 GiB is taken as stated (its memory is used only
// as the model grows); a larger one is refused rather than allocated.
TEST_F(HostileTest, PpmdModelSizeIsBounded) {
  std::vector<std::uint8_t> text;
  for (int i = 0; i < 5000; ++i) text.push_back(static_cast<std::uint8_t>("abcdefgh\n"[i % 9]));
  // a.txt = text, PPMd order 6 with 1 MiB, plain header.
  const auto good = read_bytes(kMade / "ppmd_one_file.7z");
  // The coder: flags 0x23, id 03 04 01, 5 property bytes (order, memory).
  const std::vector<std::uint8_t> coder = {0x23, 0x03, 0x04, 0x01, 0x05};
  const auto at = std::search(good.begin(), good.end(), coder.begin(), coder.end());
  ASSERT_NE(at, good.end());
  const std::size_t mem_at = static_cast<std::size_t>(at - good.begin()) + coder.size() + 1;
  struct Case {
    std::uint32_t memory;
    const char* message;  // null: extracts
  };
  for (const Case& c : {Case{1u << 31, nullptr}, Case{(1u << 31) + 1, "PPMD model size of 2048 MiB is not supported"},
                        Case{0xFFFFFFDBu, "PPMD model size of 4095 MiB is not supported"}}) {
    SCOPED_TRACE(c.memory);
    auto b = good;
    put_le32(b, mem_at, c.memory);
    fix_header_crcs(b);
    write_bytes(base() / "p.7z", b);
    if (c.message) {
      EXPECT_NE(extract_error(base() / "p.7z", dst()).find(c.message), std::string::npos)
          << extract_error(base() / "p.7z", dst());
    } else {
      ASSERT_NO_THROW(extract(base() / "p.7z", dst()));
      EXPECT_TRUE(read_bytes(dst() / "a.txt") == text);
    }
  }
}

// Links are made after every file, so a file member that shares a link's
// name, or lies below it, is never written through the link.
TEST_F(HostileTest, FileMembersNamedLikeALinkStayPut) {
  // d/t.txt = "orig", ln -> d/t.txt, lp -> d, and lq, lpxx = "evil".
  auto bytes = read_bytes(kMade / "links_and_lookalikes.7z");
  patch_name(bytes, "lq", "ln");      // the same name as the link
  patch_name(bytes, "lpxx", "lp/x");  // below the other link; "lp" is a prefix of it
  write_bytes(base() / "s.7z", bytes);
  extract_error(base() / "s.7z", dst());
  EXPECT_EQ(read_bytes(dst() / "d/t.txt"), (std::vector<std::uint8_t>{'o', 'r', 'i', 'g'}));
  EXPECT_FALSE(fs::exists(dst() / "d/x"));
  expect_outside_untouched();
}

// Random truncations and bit flips never crash, hang or escape: each run
// either succeeds or throws ExtractError.
TEST_F(HostileTest, SurvivesRandomDamage) {
  const std::vector<std::string> archives = {"7z_LZMA2_solid.7z", "7z_BCJ+LZMA.7z",     "7z_PPMd_solid.7z",
                                             "7z_Deflate64_solid.7z", "7z_Copy_solid.7z", "7z_Brotli_framed_solid.7z",
                                             "7z_Zstd_plain_solid.7z", "7z_Delta+BZip2.7z"};
  std::mt19937 rng(1234);
  for (const std::string& name : archives) {
    const auto good = read_bytes(kFixtures / name);
    for (int round = 0; round < 12; ++round) {
      auto b = good;
      if (round % 3 == 0) {
        b.resize(rng() % b.size());
      } else {
        for (int k = 0; k < 1 + round % 4; ++k) b[rng() % b.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
        if (round % 2 == 0) fix_header_crcs(b);  // damage that the header CRC would not catch
      }
      write_bytes(base() / "fuzz.7z", b);
      const fs::path out = base() / "dst" / (name + std::to_string(round));
      fs::create_directories(out);
      try {
        extract(base() / "fuzz.7z", out);
      } catch (const ExtractError&) {
      }
    }
  }
  expect_outside_untouched();
}

}  // namespace
