// avmhost's frame reader on headers at the ends of their fields: a height
// stored as its most negative value (top-down, with no positive height of
// that size) or a width stored negative is refused with what the header
// says; a top-down picture reads as its bottom-up twin.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/avmhost/host_image.h"

namespace {

namespace fs = std::filesystem;

// A 3 x 2 24-bit bottom-up BMP, rows of 12 bytes from byte 54.
std::vector<uint8_t> HostImageReadBmp24(int32_t width, int32_t height) {
  std::vector<uint8_t> f(54 + 12 * 2, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  f[0] = 'B';
  f[1] = 'M';
  put32(2, static_cast<uint32_t>(f.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  f[26] = 1;
  f[28] = 24;
  for (size_t i = 54; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 7);
  return f;
}

class HostImageRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("host_image_read_" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::vector<uint8_t>& bytes) {
    const std::string path = (dir_ / "frame.bmp").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path dir_;
};

TEST_F(HostImageRead, AHeaderAtTheEndsOfItsFieldsIsRefusedWithWhatItSays) {
  const struct Case {
    int32_t width, height;
    const char* why;
  } cases[] = {
      {3, INT32_MIN, "a 3 x 2147483648 BMP of 24 bits, compression 0: not an uncompressed"},
      {3, -16385, "a 3 x 16385 BMP of 24 bits"},
      {INT32_MIN, 2, "a -2147483648 x 2 BMP of 24 bits"},
      {-3, 2, "a -3 x 2 BMP of 24 bits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string path = Write(HostImageReadBmp24(c.width, c.height));
    for (int channels : {1, 3}) {
      HostImage img;
      std::string why;
      EXPECT_FALSE(HostImage_ReadBmp(path, &img, channels, &why));
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
      EXPECT_TRUE(img.data.empty());
    }
  }
}

TEST_F(HostImageRead, ATopDownPictureReadsAsItsBottomUpTwin) {
  std::vector<uint8_t> up = HostImageReadBmp24(3, 2), down = HostImageReadBmp24(3, -2);
  std::copy(up.begin() + 54, up.begin() + 66, down.begin() + 66);
  std::copy(up.begin() + 66, up.end(), down.begin() + 54);
  for (int channels : {1, 3}) {
    HostImage a, b;
    ASSERT_TRUE(HostImage_ReadBmp(Write(up), &a, channels));
    ASSERT_TRUE(HostImage_ReadBmp(Write(down), &b, channels));
    EXPECT_EQ(b.width, 3);
    EXPECT_EQ(b.height, 2);
    EXPECT_EQ(a.data, b.data);
    // Row 0 is the file's last row of a bottom-up picture: B, G, R of byte 66.
    if (channels == 3) {
      EXPECT_EQ(a.data[0], static_cast<uint8_t>(68 * 7));
    }
  }
}

}  // namespace
