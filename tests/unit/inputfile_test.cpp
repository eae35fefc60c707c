/*
 * Reads a ten-byte file through InputFile, mixing reads that advance with reads at a given offset,
 * then opens the same path once the file is gone.
 */
#include "InputFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "Placement.h"

namespace fs = std::filesystem;

namespace {

// Sequential reads and positioned reads do not disturb each other.
TEST(InputFile, ReadAndPreadKeepTheirOwnPlaces) {
  const fs::path path = fs::temp_directory_path() / ("inputfile_test_" + std::to_string(std::random_device{}()));
  std::ofstream(path, std::ios::binary) << "0123456789";
  {
    // The inner block destroys the reader before the file is removed.
    nrv_assist::InputFile in(path.string());
    EXPECT_EQ(in.size(), 10u);
    char buf[16] = {};
    ASSERT_EQ(in.read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "012");
    ASSERT_EQ(in.pread(buf, 4, 6), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(in.pread(buf, 8, 8), 2u) << "a read past the end is short";
    EXPECT_EQ(in.pread(buf, 8, 20), 0u);
    // Three of ten bytes were read in sequence, so seven remain; the reads at offsets 6, 8 and 20
    // moved nothing.
    ASSERT_EQ(in.read(buf, 16), 7u);
    EXPECT_EQ(std::string(buf, 7), "3456789");
    EXPECT_EQ(in.read(buf, 16), 0u);
  }
  fs::remove(path);
  try {
    nrv_assist::InputFile missing(path.string());
    ADD_FAILURE() << "opened a missing file";
  } catch (const nrv_assist::ExtractError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos) << e.what();
  }
}

}  // namespace
