/*
 * Inflates Deflate64 data block by block as a state machine that can stop whenever the caller's
 * buffer is full. A block header leads to stored bytes or to Huffman codes, and the end of a block
 * leads back to the next header, until the last block is done. Input passes through a bit buffer,
 * lowest bit first. Output also goes into a 64 KiB window, from which matches are copied, even
 * across calls.
 */
#include "Deflate64Coder.h"

#include <algorithm>
#include <cstring>

namespace nrv_assist {

namespace {

constexpr std::uint32_t kWindow = 1u << 16;
constexpr unsigned kMaxBits = 15;

// Base values, to which the extra bits are added. The last length code has base 3 and 16 extra
// bits, so it covers 3 to 65538.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last distance code reaches 49153 + 16383 = 65536, exactly the window size.
constexpr std::uint16_t kDistBase[32] = {1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
                                         49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
                                         2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                         7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

}  // namespace

Deflate64Coder::Deflate64Coder(std::unique_ptr<ByteSource> input, std::uint64_t out_size)
    : CodecSource("Deflate64", std::move(input), out_size), window_(kWindow) {}

// Loads whole bytes above the bits already held; false when the input ends first, with the bits so
// far kept.
bool Deflate64Coder::need(unsigned n) {
  while (bitcnt_ < n) {
    if (!fill()) return false;
    bitbuf_ |= static_cast<std::uint64_t>(*in_) << bitcnt_;
    ++in_;
    --in_avail_;
    bitcnt_ += 8;
  }
  return true;
}

std::uint32_t Deflate64Coder::bits(unsigned n) {
  if (n == 0) return 0;
  if (!need(n)) fail("data ends early");
  const std::uint32_t v = static_cast<std::uint32_t>(bitbuf_ & ((std::uint64_t{1} << n) - 1));
  bitbuf_ >>= n;
  bitcnt_ -= n;
  return v;
}

// Makes a lookup table indexed by the next h.bits input bits; an entry holds the symbol above a
// 4-bit code length. Lengths {1, 2, 2} give the codes 0, 10 and 11: symbol 0 fills entries 0 and
// 2, symbol 1 entry 1, symbol 2 entry 3.
bool Deflate64Coder::build(Huffman& h, const std::uint8_t* lengths, unsigned n) {
  unsigned count[kMaxBits + 1] = {};
  unsigned max_len = 0;
  for (unsigned i = 0; i < n; ++i) {
    ++count[lengths[i]];
    max_len = std::max<unsigned>(max_len, lengths[i]);
  }
  // Unused symbols have length 0 and must not shift the first code of length 1.
  count[0] = 0;
  int left = 1;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    // Counts the codes still free at this length. Incomplete sets pass, and their unused entries
    // stay 0, which decode() rejects.
    left = left * 2 - static_cast<int>(count[len]);
    if (left < 0) return false;  // over-subscribed
  }
  h.bits = std::max(1u, max_len);
  h.table.assign(std::size_t{1} << h.bits, 0);  // 0: no code (length 0)
  unsigned next[kMaxBits + 2] = {};
  unsigned code = 0;
  for (unsigned len = 1; len <= kMaxBits; ++len) {
    code = (code + count[len - 1]) << 1;
    next[len] = code;
  }
  for (unsigned sym = 0; sym < n; ++sym) {
    const unsigned len = lengths[sym];
    if (len == 0) continue;
    unsigned c = next[len]++;
    unsigned rev = 0;
    // Codes are sent from their highest bit but the buffer is read from its lowest, so the index
    // needs the code reversed.
    for (unsigned i = 0; i < len; ++i, c >>= 1) rev = (rev << 1) | (c & 1);
    // The bits above a short code belong to what follows, so each of their values gets the same
    // entry.
    for (unsigned k = rev; k < h.table.size(); k += 1u << len)
      h.table[k] = static_cast<std::uint16_t>(sym << 4 | len);
  }
  return true;
}

unsigned Deflate64Coder::decode(const Huffman& h) {
  need(h.bits);  // near the end fewer bits may remain: the code decides
  const std::uint16_t e = h.table[bitbuf_ & ((1u << h.bits) - 1)];
  const unsigned len = e & 15;
  if (len == 0) fail("data is corrupt (bad code)");
  // Missing bits read as zero in the lookup, so a match may rest on bits that never arrived.
  if (len > bitcnt_) fail("data ends early");
  bitbuf_ >>= len;
  bitcnt_ -= len;
  return e >> 4;
}

void Deflate64Coder::read_dynamic_tables() {
  const unsigned hlit = bits(5) + 257, hdist = bits(5) + 1, hclen = bits(4) + 4;
  if (hlit > 288) fail("data is corrupt (bad table)");
  std::uint8_t cl[19] = {};
  for (unsigned i = 0; i < hclen; ++i) cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
  Huffman clh;
  if (!build(clh, cl, 19)) fail("data is corrupt (bad table)");
  std::uint8_t lengths[288 + 32] = {};
  unsigned i = 0;
  // Both sets of lengths form one sequence, so a repeat may run from the literal lengths into the
  // distance lengths.
  while (i < hlit + hdist) {
    const unsigned sym = decode(clh);
    if (sym < 16) {
      lengths[i++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    unsigned repeat;
    std::uint8_t value = 0;
    if (sym == 16) {
      if (i == 0) fail("data is corrupt (bad table)");
      value = lengths[i - 1];
      repeat = 3 + bits(2);
    } else if (sym == 17) {
      repeat = 3 + bits(3);
    } else {
      repeat = 11 + bits(7);
    }
    if (i + repeat > hlit + hdist) fail("data is corrupt (bad table)");
    while (repeat--) lengths[i++] = value;
  }
  if (lengths[256] == 0) fail("data is corrupt (no end code)");
  if (!build(lit_, lengths, hlit) || !build(dist_, lengths + hlit, hdist)) fail("data is corrupt (bad table)");
}

void Deflate64Coder::read_block_header() {
  if (last_) {
    state_ = State::kDone;
    return;
  }
  last_ = bits(1) != 0;
  switch (bits(2)) {
    case 0: {
      // Stored data starts at a byte edge. Input is loaded in whole bytes, so the remainder is the
      // unread part of the current one: with 13 bits held, 5 are dropped.
      bits(bitcnt_ % 8);
      const std::uint32_t len = bits(16), nlen = bits(16);
      if ((len ^ 0xFFFF) != nlen) fail("data is corrupt (bad stored block)");
      stored_left_ = len;
      state_ = State::kStored;
      break;
    }
    case 1: {
      std::uint8_t lengths[288 + 32];
      std::memset(lengths, 8, 144);
      std::memset(lengths + 144, 9, 112);
      std::memset(lengths + 256, 7, 24);
      std::memset(lengths + 280, 8, 8);
      std::memset(lengths + 288, 5, 32);
      build(lit_, lengths, 288);
      build(dist_, lengths + 288, 32);
      state_ = State::kCodes;
      break;
    }
    case 2:
      read_dynamic_tables();
      state_ = State::kCodes;
      break;
    default:
      fail("data is corrupt (bad block type)");
  }
}

std::size_t Deflate64Coder::produce(std::uint8_t* buf, std::size_t size) {
  std::size_t out = 0;
  const auto put = [&](std::uint8_t b) {
    buf[out++] = b;
    window_[wpos_] = b;
    wpos_ = (wpos_ + 1) & (kWindow - 1);
    ++total_;
  };
  while (out < size) {
    // A match longer than the room left in `buf` is finished by later calls before another symbol
    // is read.
    if (copy_len_ > 0) {
      const std::size_t n = std::min<std::size_t>(copy_len_, size - out);
      // Copied byte by byte because a match may overlap its own output: distance 1 repeats the
      // last byte. At distance 65536 the byte read is the one put() then overwrites.
      for (std::size_t k = 0; k < n; ++k) put(window_[(wpos_ - copy_dist_) & (kWindow - 1)]);
      copy_len_ -= static_cast<std::uint32_t>(n);
      continue;
    }
    switch (state_) {
      case State::kDone:
        return out;
      case State::kHeader:
        read_block_header();
        break;
      case State::kStored:
        if (stored_left_ == 0) {
          state_ = State::kHeader;
          break;
        }
        // Taken through the bit buffer, which may already hold bytes of the stored data.
        put(static_cast<std::uint8_t>(bits(8)));
        --stored_left_;
        break;
      case State::kCodes: {
        const unsigned sym = decode(lit_);
        if (sym < 256) {
          put(static_cast<std::uint8_t>(sym));
        } else if (sym == 256) {
          state_ = State::kHeader;
        } else {
          // The fixed table also has codes for 286 and 287, which stand for no length.
          if (sym > 285) fail("data is corrupt (bad length code)");
          const unsigned lc = sym - 257;
          copy_len_ = kLengthBase[lc] + bits(kLengthExtra[lc]);
          const unsigned dc = decode(dist_);
          if (dc >= 32) fail("data is corrupt (bad distance code)");
          copy_dist_ = kDistBase[dc] + bits(kDistExtra[dc]);
          // Before the window has filled, a distance beyond total_ would reach bytes that were
          // never written.
          if (copy_dist_ > total_ || copy_dist_ > kWindow) fail("data is corrupt (distance too far back)");
        }
        break;
      }
    }
  }
  return out;
}

}  // namespace nrv_assist
