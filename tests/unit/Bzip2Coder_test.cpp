// The 7z BZip2 method on packed data of several concatenated bzip2
// streams: the unpacked bytes are right wherever a stream ends in the
// reader's buffer or in the packed input, and a later stream that is cut
// short or is no bzip2 data fails. (Like every 7z method it stops at the
// unpacked size; changed bytes are the archive's CRCs to find.)
#include "Bzip2Coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "Placement.h"
#include "codec_fixture.h"

using nrv_assist::ExtractError;

namespace zktest {
namespace {

// Packed bytes handed out at most `chunk` at a time.
class Chunks : public nrv_assist::ByteSource {
 public:
  Chunks(Bytes data, std::size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  std::size_t read(std::uint8_t* buf, std::size_t size) override {
    const std::size_t n = std::min({size, chunk_, data_.size() - pos_});
    std::memcpy(buf, data_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  Bytes data_;
  std::size_t chunk_;
  std::size_t pos_ = 0;
};

// Unpacks `out_size` bytes: the first read asks for `first`, later ones
// for `rest`.
Bytes unpack(const Bytes& packed, std::size_t chunk, std::uint64_t out_size, std::size_t first, std::size_t rest) {
  nrv_assist::Bzip2Coder coder(std::make_unique<Chunks>(packed, chunk), out_size);
  Bytes out;
  std::size_t room = first;
  for (;;) {
    const std::size_t at = out.size();
    out.resize(at + room);
    const std::size_t n = coder.read(out.data() + at, room);
    out.resize(at + n);
    if (n == 0) break;
    room = rest;
  }
  return out;
}

struct Concatenated {
  Bytes packed, plain, first_packed;
};

Concatenated concatenated(const std::vector<Bytes>& parts) {
  Concatenated c;
  for (const Bytes& p : parts) {
    const Bytes z = compress(Compression::bzip2, p);
    if (c.first_packed.empty()) c.first_packed = z;
    c.packed.insert(c.packed.end(), z.begin(), z.end());
    c.plain.insert(c.plain.end(), p.begin(), p.end());
  }
  return c;
}

TEST(Bzip2CoderTest, StreamEndsAnywhereInTheReadBuffer) {
  const Concatenated c = concatenated({sample(5000, 1), {}, sample(3001, 2), sample(4000, 3)});
  std::vector<std::size_t> firsts = {1, 2500, 8001, 12001, 20000};
  for (std::size_t k = 4990; k <= 5010; ++k) firsts.push_back(k);
  // The packed input also ends right at, before and after the first
  // stream's end.
  const std::size_t at = c.first_packed.size();
  for (std::size_t chunk : {std::size_t{1}, at - 1, at, at + 1, c.packed.size()}) {
    for (std::size_t first : firsts) {
      for (std::size_t rest : {std::size_t{1}, std::size_t{1000}, std::size_t{3001}, std::size_t{1} << 20}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk) + ", first " + std::to_string(first) + ", rest " +
                     std::to_string(rest));
        ASSERT_TRUE(unpack(c.packed, chunk, c.plain.size(), first, rest) == c.plain);
      }
    }
  }
}

TEST(Bzip2CoderTest, DamageInALaterStreamFails) {
  const Concatenated c = concatenated({sample(5000, 4), sample(5000, 5)});
  const auto at = static_cast<std::ptrdiff_t>(c.first_packed.size());
  Bytes cut(c.packed.begin(), c.packed.begin() + (at + static_cast<std::ptrdiff_t>(c.packed.size())) / 2);
  Bytes garbage(c.packed.begin(), c.packed.begin() + at);
  for (char ch : std::string("garbage! and more of it")) garbage.push_back(static_cast<unsigned char>(ch));
  const std::pair<const char*, Bytes> cases[] = {{"cut", cut}, {"garbage", garbage}};
  for (const auto& [label, packed] : cases) {
    for (std::size_t rest : {std::size_t{1000}, std::size_t{5000}, std::size_t{1} << 20}) {
      SCOPED_TRACE(std::string(label) + ", rest " + std::to_string(rest));
      EXPECT_THROW(unpack(packed, packed.size(), c.plain.size(), rest, rest), ExtractError);
    }
  }
}

}  // namespace
}  // namespace zktest
