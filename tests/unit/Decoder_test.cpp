// The whole-file decoders on files of several concatenated streams (as
// parallel compressors write them), read through output buffers that end at
// every position around a stream's end.
#include "Decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Placement.h"
#include "codec_fixture.h"
#include "test_support.h"

namespace fs = std::filesystem;
using nrv_assist::ExtractError;

namespace zktest {
namespace {

class DecoderTest : public ::testing::TestWithParam<Compression> {
 protected:

  // A file of one stream per part; `plain` gets what it must decode to.
  std::string concatenated(const std::vector<Bytes>& parts, Bytes& plain) {
    const std::string path = (dir_ / "data").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    plain.clear();
    for (const Bytes& p : parts) {
      const Bytes packed = compress(GetParam(), p);
      out.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
      plain.insert(plain.end(), p.begin(), p.end());
    }
    return path;
  }

  TempDir tmp_{"decoder_test"};
  const fs::path dir_ = tmp_.path();
};

// Decodes the whole file: the first call with room for `first` bytes, every
// later one with room for `rest`.
Bytes decode_all(const std::string& path, Compression kind, std::size_t first, std::size_t rest) {
  auto dec = nrv_assist::make_decoder(kind, path);
  Bytes out;
  std::size_t room = first;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + room);
    const std::size_t n = dec->decode(out.data() + at, room);
    EXPECT_LE(n, room);
    out.resize(at + n);
    if (n == 0) break;
    room = rest;
  }
  return out;
}

TEST_P(DecoderTest, StreamEndsAnywhereInTheOutputBuffer) {
  Bytes plain;
  const std::string path = concatenated({sample(5000, 1), sample(3001, 2), {}, sample(4000, 3)}, plain);
  // The first call's buffer ends before, at and after the first stream's
  // end; later ones are small or large enough to span several streams.
  std::vector<std::size_t> firsts = {1, 2500, 8000, 8001, 8002, 12000, 12001, 20000};
  for (std::size_t k = 4990; k <= 5010; ++k) firsts.push_back(k);
  for (std::size_t first : firsts) {
    for (std::size_t rest : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{3001}, std::size_t{1} << 20}) {
      SCOPED_TRACE("first " + std::to_string(first) + ", rest " + std::to_string(rest));
      const Bytes got = decode_all(path, GetParam(), first, rest);
      ASSERT_EQ(got.size(), plain.size());
      ASSERT_TRUE(got == plain);
    }
  }
}

TEST_P(DecoderTest, ManySmallStreams) {
  std::vector<Bytes> parts;
  for (unsigned i = 0; i < 60; ++i) parts.push_back(sample(i * 37 % 500, i));
  Bytes plain;
  const std::string path = concatenated(parts, plain);
  for (std::size_t room : {std::size_t{1}, std::size_t{64}, std::size_t{333}, std::size_t{1} << 16}) {
    SCOPED_TRACE("room " + std::to_string(room));
    EXPECT_TRUE(decode_all(path, GetParam(), room, room) == plain);
  }
}

// Damage in a later stream fails the decode. Before a cut or trailing
// garbage every byte is right; a changed byte is known only at the check
// that ends its stream.
TEST_P(DecoderTest, DamageInALaterStreamFails) {
  Bytes plain;
  const std::string path = concatenated({sample(5000, 6), sample(5000, 7)}, plain);
  const Bytes first = compress(GetParam(), sample(5000, 6));
  Bytes whole;
  {
    std::ifstream in(path, std::ios::binary);
    whole.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Bytes truncated(whole.begin(), whole.end() - 9);
  Bytes flipped = whole;
  flipped[first.size() + (whole.size() - first.size()) / 2] ^= 0x10;
  Bytes garbage = whole;
  for (char c : std::string("garbage!")) garbage.push_back(static_cast<unsigned char>(c));
  const std::pair<const char*, Bytes> cases[] = {{"truncated", truncated}, {"flipped", flipped}, {"garbage", garbage}};
  for (const auto& [label, bytes] : cases) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    for (std::size_t room : {std::size_t{1000}, std::size_t{5000}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(label) + ", room " + std::to_string(room));
      auto dec = nrv_assist::make_decoder(GetParam(), path);
      Bytes out(room);
      std::size_t got = 0;
      bool failed = false;
      try {
        while (std::size_t n = dec->decode(out.data(), room)) {
          ASSERT_LE(got + n, plain.size());
          if (std::string(label) != "flipped") {
            ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n),
                                   plain.begin() + static_cast<std::ptrdiff_t>(got)));
          }
          got += n;
        }
      } catch (const ExtractError&) {
        failed = true;
      }
      EXPECT_TRUE(failed);
    }
  }
}

// A buffer larger than the libraries' 32-bit counters must still be
// reported by what was written into it.
TEST_P(DecoderTest, BufferAbove4GiB) {
  const std::size_t cap = (std::size_t{1} << 32) + 100;
  const LargeBuffer mem(cap);
  if (!mem.data()) GTEST_SKIP() << "no address space for a 4 GiB buffer";
  Bytes plain;
  const std::string path = concatenated({sample(3000, 4), sample(2000, 5)}, plain);
  auto dec = nrv_assist::make_decoder(GetParam(), path);
  unsigned char* out = mem.data();
  std::size_t got = 0;
  while (std::size_t n = dec->decode(out + got, cap - got)) {
    got += n;
    ASSERT_LE(got, plain.size());
  }
  EXPECT_EQ(got, plain.size());
  EXPECT_TRUE(Bytes(out, out + got) == plain);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DecoderTest,
                         ::testing::Values(Compression::bzip2, Compression::gzip, Compression::xz),
                         [](const ::testing::TestParamInfo<Compression>& info) {
                           switch (info.param) {
                             case Compression::bzip2: return "bzip2";
                             case Compression::gzip: return "gzip";
                             case Compression::xz: break;
                           }
                           return "xz";
                         });

}  // namespace
}  // namespace zktest
