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

// The file's size against its picture and the size its header states, at
// the edges: up to 4096 bytes past the larger of the two are a writer's
// padding, one byte more is no picture of that header; a file one byte
// short of its picture is cut short. The pixels read are the picture's
// whatever follows them.
TEST_F(HostImageRead, AFileIsTakenUpTo4096BytesPastItsPictureOrItsStatedSize) {
  const std::vector<uint8_t> picture = HostImageReadBmp24(3, 2);  // 78 bytes, its header says 78
  const uint32_t bytes = static_cast<uint32_t>(picture.size());
  const struct Case {
    const char* name;
    uint32_t stated;  // the file size its header states
    uint32_t size;    // the file's
    const char* why;  // the refusal's start, or null when taken
  } cases[] = {
      {"its picture", bytes, bytes, nullptr},
      {"one byte short", bytes, bytes - 1, "cut short: its 3 x 2 pixels need 24 bytes from byte 54, the file holds 77"},
      {"4096 past its picture", bytes, bytes + 4096, nullptr},
      {"4097 past its picture", bytes, bytes + 4097,
       "too long: its 3 x 2 pixels need 24 bytes from byte 54 (its header says a file of 78 bytes), the file holds "
       "4175 bytes"},
      {"a stated size short of its picture, 4096 past the picture", 10, bytes + 4096, nullptr},
      {"a stated size short of its picture, 4097 past the picture", 10, bytes + 4097, "too long: "},
      {"a stated size past its picture, at it", bytes + 10000, bytes + 10000, nullptr},
      {"a stated size past its picture, 4096 past it", bytes + 10000, bytes + 10000 + 4096, nullptr},
      {"a stated size past its picture, 4097 past it", bytes + 10000, bytes + 10000 + 4097,
       "too long: its 3 x 2 pixels need 24 bytes from byte 54 (its header says a file of 10078 bytes), the file "
       "holds 14175 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = picture;
    for (int i = 0; i < 4; ++i) file[2 + i] = static_cast<uint8_t>(c.stated >> (8 * i));
    file.resize(c.size, 0xEE);
    const std::string path = Write(file);
    HostImage img;
    std::string why;
    const bool read = HostImage_ReadBmp(path, &img, 3, &why);
    if (c.why == nullptr) {
      EXPECT_TRUE(read) << why;
      HostImage plain;
      ASSERT_TRUE(HostImage_ReadBmp(Write(picture), &plain, 3));
      EXPECT_EQ(img.data, plain.data);
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
  }
}

// The two-step read judges the header and the file's size at Open, before
// any pixel is read, and gives the picture's size; Read then gives what a
// whole read gives.
TEST_F(HostImageRead, OpenGivesTheSizeBeforeAnyPixelAndReadTheWholeRead) {
  const std::vector<uint8_t> picture = HostImageReadBmp24(3, 2);
  const std::string path = Write(picture);
  HostBmpFile file;
  std::string why;
  ASSERT_TRUE(file.Open(path, &why)) << why;
  EXPECT_EQ(file.width(), 3);
  EXPECT_EQ(file.height(), 2);
  HostImage two, whole;
  ASSERT_TRUE(file.Read(&two, 3, &why)) << why;
  ASSERT_TRUE(HostImage_ReadBmp(path, &whole, 3));
  EXPECT_EQ(two.data, whole.data);
  // A file cut short is refused at Open with the whole read's reason.
  const std::string cut = Write(std::vector<uint8_t>(picture.begin(), picture.end() - 1));
  HostBmpFile shorter;
  std::string wholeWhy;
  EXPECT_FALSE(shorter.Open(cut, &why));
  EXPECT_FALSE(HostImage_ReadBmp(cut, &whole, 3, &wholeWhy));
  EXPECT_EQ(why, wholeWhy);
}

}  // namespace
