// Shared test data for the decoders: sample bytes and their gzip, bzip2 or
// xz form, made with the libraries themselves.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "Decoder.h"

namespace zktest {

using Bytes = std::vector<unsigned char>;
using nrv_assist::Compression;

// Bytes that compress somewhat but where a misplaced byte always shows.
inline Bytes sample(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<unsigned char>(rng() % 7 == 0 ? rng() : 'a' + i % 13);
  return out;
}

inline Bytes compress(Compression kind, const Bytes& in) {
  Bytes out(in.size() + in.size() / 50 + 1024);
  switch (kind) {
    case Compression::bzip2: {
      unsigned n = static_cast<unsigned>(out.size());
      char none = 0;  // libbz2 refuses a null source even when it is empty
      char* src = in.empty() ? &none : const_cast<char*>(reinterpret_cast<const char*>(in.data()));
      EXPECT_EQ(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &n, src,
                                         static_cast<unsigned>(in.size()), 1, 0, 0),
                BZ_OK);
      out.resize(n);
      break;
    }
    case Compression::gzip: {
      z_stream zs{};
      EXPECT_EQ(deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
      zs.next_in = const_cast<Bytef*>(in.data());
      zs.avail_in = static_cast<uInt>(in.size());
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
      out.resize(zs.total_out);
      deflateEnd(&zs);
      break;
    }
    case Compression::xz: {
      std::size_t pos = 0;
      EXPECT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, in.data(), in.size(), out.data(), &pos,
                                        out.size()),
                LZMA_OK);
      out.resize(pos);
      break;
    }
  }
  return out;
}

}  // namespace zktest
