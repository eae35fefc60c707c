/*
 * Checks that an xz file decodes to its original bytes and that extra threads appear only when the
 * file was written in several sized blocks. The test builds patterned data, compresses it with
 * liblzma, writes it to a temporary directory and reads it back through the decoder. Thread use is
 * judged by counting the process's threads before the decoder is built and again while it is still
 * alive.
 */
#include "XzDecoder.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <lzma.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using nrv_assist::XzDecoder;

namespace {

// Compressible bytes that still tell one position from another.
std::string pattern(std::size_t size) {
  std::string data(size, '\0');
  // The first term changes per 4096-byte page, so swapped pages show: byte 0 is 0, while byte 4096
  // is 7 + 1 = 8.
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i / 4096) * 7 + (i % 13));
  return data;
}

// `data` as xz: one block from the one-thread encoder (sizes not recorded,
// as xz -T1 writes), or blocks of `block_size` from the threaded encoder
// (as xz -T0 writes).
std::string compress(const std::string& data, std::uint64_t block_size) {
  lzma_stream xs = LZMA_STREAM_INIT;
  lzma_ret rc;
  if (block_size == 0) {
    rc = lzma_easy_encoder(&xs, 0, LZMA_CHECK_CRC64);
  } else {
    lzma_mt mt{};
    mt.threads = 2;
    mt.block_size = block_size;
    mt.preset = 0;
    mt.check = LZMA_CHECK_CRC64;
    rc = lzma_stream_encoder_mt(&xs, &mt);
  }
  EXPECT_EQ(rc, LZMA_OK);
  // The single lzma_code call below must finish the stream, so the buffer has to hold all output;
  // 3 MiB of input gets 2.5 MiB.
  std::string out(data.size() / 2 + (1 << 20), '\0');
  xs.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  xs.avail_in = data.size();
  xs.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  xs.avail_out = out.size();
  rc = lzma_code(&xs, LZMA_FINISH);
  EXPECT_EQ(rc, LZMA_STREAM_END);
  out.resize(xs.total_out);
  lzma_end(&xs);
  return out;
}

std::size_t thread_count() {
  std::size_t n = 0;
#ifdef _WIN32
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 te{};
  // Thread32First fails unless dwSize is set beforehand.
  te.dwSize = sizeof te;
  // The snapshot covers threads of the whole system, hence the owner check.
  for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te))
    if (te.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  CloseHandle(snap);
#else
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
#endif
  return n;
}

class XzDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = zktest::make_temp_dir("xzdecoder_test");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path root_;
};

TEST_F(XzDecoderTest, FilesOfSeveralBlocksDecodeOnSeveralThreads) {
  if (lzma_cputhreads() < 2) GTEST_SKIP() << "one core: nothing to spread";
  struct Case {
    const char* label;
    std::size_t size;
    std::uint64_t block_size;  // 0: one block, sizes not recorded
    bool threaded;
  };
  // Blocks of 24 MiB are what xz -T0 writes at its default level.
  const Case cases[] = {
      {"one block (xz -T1)", 3 << 20, 0, false},
      {"blocks of 24 MiB (xz -T0)", (48 << 20) + 12345, 24 << 20, true},
  };
  // The second case gives three blocks: two of 24 MiB and a last one of 12345 bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string data = pattern(c.size);
    const fs::path file = root_ / "data.xz";
    {
      // The inner scope closes the stream, flushing the file before the decoder opens it.
      std::ofstream out(file, std::ios::binary);
      const std::string xz = compress(data, c.block_size);
      out.write(xz.data(), static_cast<std::streamsize>(xz.size()));
    }
    // Counted after compress() has returned, because lzma_end has by then ended the encoder's own
    // workers.
    const std::size_t before = thread_count();
    XzDecoder dec(file.string());
    std::string got;
    std::vector<unsigned char> buf(1 << 20);
    while (std::size_t n = dec.decode(buf.data(), buf.size())) got.append(reinterpret_cast<char*>(buf.data()), n);
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of data.
    EXPECT_TRUE(got == data) << "decoded " << got.size() << " of " << data.size() << " bytes";
    // The threaded decoder keeps its workers until it ends.
    EXPECT_EQ(thread_count() > before, c.threaded) << thread_count() << " threads, " << before << " before";
  }
}

}  // namespace
