// The fast-boot demo: its three files in the current directory.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/log.h"
#include "pipeline/fast_boot_image.h"
#include "toolkit/bmp_file.h"
#include "toolkit/matrix_alloc.h"
#include "toolkit/pixel_formats.h"

namespace {

// The demo's own names; relative names on this system.
const char* const kDemoImageName = "d:\\fastboot.krv";
const char* const kDemoFrameName = "d:\\krv0";
const char* const kDemoOutName = "d:\\xxx4.bmp";

std::vector<std::string>* DemoLogLines() {
  static std::vector<std::string> lines;
  return &lines;
}
void DemoCaptureLine(const char* line) { DemoLogLines()->push_back(line); }

// A small image: a 16 x 12 screen, a 10-wide bird's-eye part, an 8 x 6 quad
// frame of 4 x 3 cameras, a 4 x 3 car picture at row 2 and a 6 x 4 picture
// under the camera view.
FastBootImage DemoImage() {
  FastBootImage m;
  m.W = 16;
  m.H = 12;
  m.Wb = 10;
  m.Hb = 8;
  m.QW = 8;
  m.QH = 6;
  m.P = 2;
  m.Q = 1.5f;
  m.CW = 4;
  m.CH = 3;
  m.lut.resize(static_cast<size_t>(m.Wb) * m.H);
  for (int32_t r = 0; r < m.H; ++r)
    for (int32_t c = 0; c < m.Wb; ++c) {
      const uint32_t sx = static_cast<uint32_t>((3 * c + r) % m.QW), sy = static_cast<uint32_t>((r + 2 * c) % m.QH);
      m.lut[static_cast<size_t>(r) * m.Wb + c] = (sx << 16) | sy;
    }
  m.lut[5] = kFastBootNoSource;
  m.lut[17] = (static_cast<uint32_t>(m.QW) << 16) | 1u;  // beyond the frame
  m.picture1.resize(static_cast<size_t>(m.CW) * m.CH * 2);
  for (size_t i = 0; i < m.picture1.size(); ++i) m.picture1[i] = static_cast<uint8_t>(10 + 7 * i);
  m.picture2.resize(static_cast<size_t>(m.W - m.Wb) * (m.H - m.Hb) * 2);
  for (size_t i = 0; i < m.picture2.size(); ++i) m.picture2[i] = static_cast<uint8_t>(250 - 5 * i);
  return m;
}

// A UYVY quad frame; the rear camera (top-right quadrant) one colour.
constexpr uint8_t kDemoRearU = 90, kDemoRearY = 200, kDemoRearV = 170;
std::vector<uint8_t> DemoFrame(const FastBootImage& m) {
  std::vector<uint8_t> f(static_cast<size_t>(m.QW) * m.QH * 2);
  for (int32_t y = 0; y < m.QH; ++y)
    for (int32_t x = 0; x < m.QW; ++x) {
      uint8_t* p = &f[(static_cast<size_t>(y) * m.QW + x) * 2];
      const bool rear = x >= m.QW / 2 && y < m.QH / 2;
      p[0] = rear ? ((x & 1) ? kDemoRearV : kDemoRearU) : static_cast<uint8_t>(60 + 11 * x + 3 * y);
      p[1] = rear ? kDemoRearY : static_cast<uint8_t>(30 + 20 * x + 9 * y);
    }
  return f;
}

// The screen worked out from the image's rules: grey; each bird's-eye pixel
// the luma of its source and the chroma (U at even, V at odd screen columns)
// of its source pair; the rear camera in 80 % of the 6-wide side area (4
// columns), 3 rows by the camera's 4:3, centred: columns 11..14, rows 4..6;
// the car picture centred over the bird's-eye part (column 2) at row P and
// the second picture at (Wb, Hb).
std::vector<uint8_t> DemoExpectedScreen(const FastBootImage& m, const std::vector<uint8_t>& f) {
  std::vector<uint8_t> s(static_cast<size_t>(m.W) * m.H * 2, 128);
  auto at = [&](int32_t x, int32_t y) { return &s[(static_cast<size_t>(y) * m.W + x) * 2]; };
  for (int32_t r = 0; r < m.H; ++r)
    for (int32_t c = 0; c < m.Wb; ++c) {
      const uint32_t e = m.lut[static_cast<size_t>(r) * m.Wb + c];
      const int32_t sx = static_cast<int32_t>(e >> 16), sy = static_cast<int32_t>(e & 0xFFFF);
      if (sx >= m.QW || sy >= m.QH) continue;
      const size_t pair = (static_cast<size_t>(sy) * m.QW + (sx & ~1)) * 2;
      at(c, r)[0] = f[pair + ((c & 1) ? 2 : 0)];
      at(c, r)[1] = f[(static_cast<size_t>(sy) * m.QW + sx) * 2 + 1];
    }
  for (int32_t y = 4; y <= 6; ++y)
    for (int32_t x = 11; x <= 14; ++x) {
      at(x, y)[0] = (x & 1) ? kDemoRearV : kDemoRearU;
      at(x, y)[1] = kDemoRearY;
    }
  for (int32_t y = 0; y < m.CH; ++y)
    for (int32_t x = 0; x < m.CW; ++x)
      for (int b = 0; b < 2; ++b) at(2 + x, m.P + y)[b] = m.picture1[(static_cast<size_t>(y) * m.CW + x) * 2 + b];
  for (int32_t y = 0; y < m.H - m.Hb; ++y)
    for (int32_t x = 0; x < m.W - m.Wb; ++x)
      for (int b = 0; b < 2; ++b)
        at(m.Wb + x, m.Hb + y)[b] = m.picture2[(static_cast<size_t>(y) * (m.W - m.Wb) + x) * 2 + b];
  return s;
}

class FastBootDemoTest : public ::testing::Test {
 protected:
  std::string saved_, dir_;
  AvmLogSink previous_ = nullptr;
  void SetUp() override {
    char buf[4096];
    ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
    saved_ = buf;
    char tmpl[] = "/tmp/avmfbdemoXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    DemoLogLines()->clear();
    previous_ = AvmLog_SetSink(DemoCaptureLine);
  }
  void TearDown() override {
    AvmLog_SetSink(previous_);
    EXPECT_EQ(chdir(saved_.c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static void WriteBytes(const char* name, const std::vector<uint8_t>& bytes) {
    FILE* f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    fclose(f);
  }
  bool Logged(const char* name) const {
    for (const std::string& l : *DemoLogLines())
      if (l.find("FastBoot_Demo") != std::string::npos && l.find(name) != std::string::npos) return true;
    return false;
  }
};

}  // namespace

TEST_F(FastBootDemoTest, SavesTheRenderedScreen) {
  const FastBootImage m = DemoImage();
  ASSERT_EQ(FastBoot_Save(&m, kDemoImageName), 1);
  const std::vector<uint8_t> frame = DemoFrame(m);
  WriteBytes(kDemoFrameName, frame);
  ASSERT_EQ(FastBoot_Demo(), 1);
  const std::vector<uint8_t> want = DemoExpectedScreen(m, frame);
  // The render itself, then the saved picture.
  std::vector<uint8_t> screen(want.size());
  ASSERT_EQ(FastBoot_Render(&m, frame.data(), screen.data()), 1);
  EXPECT_EQ(screen, want);
  std::vector<uint8_t> rgb(static_cast<size_t>(m.W) * m.H * 3);
  const PackedFrame src{m.W, m.H, const_cast<uint8_t*>(want.data()), m.W * 2};
  const Rgb24Image dst{m.W, m.H, 0, rgb.data(), m.W * 3};
  Yuv_UYVYToRGB24(&src, &dst);
  const Rgb24ImagePtr saved(Bmp_LoadRGB24(kDemoOutName));
  ASSERT_NE(saved, nullptr);
  ASSERT_EQ(saved->width, m.W);
  ASSERT_EQ(saved->height, m.H);
  int differing = 0;
  for (int32_t y = 0; y < m.H; ++y)
    for (int32_t x = 0; x < 3 * m.W; ++x)
      if (saved->data[static_cast<size_t>(y) * saved->stride + x] != rgb[static_cast<size_t>(y) * m.W * 3 + x])
        ++differing;
  EXPECT_EQ(differing, 0);
  EXPECT_FALSE(Logged(""));
}

TEST_F(FastBootDemoTest, MissingOrShortFilesFailWithALogLine) {
  const FastBootImage m = DemoImage();
  const std::vector<uint8_t> frame = DemoFrame(m);
  struct Case {
    const char* what;
    bool image;
    size_t frameBytes;  // 0: no frame file
    bool outBlocked;    // a directory where the picture goes
    const char* logged;
  };
  const Case cases[] = {
      {"no image file", false, frame.size(), false, kDemoImageName},
      {"no frame file", true, 0, false, kDemoFrameName},
      {"frame one byte short", true, frame.size() - 1, false, kDemoFrameName},
      {"picture cannot be written", true, frame.size(), true, kDemoOutName},
  };
  for (const Case& k : cases) {
    std::error_code ec;
    for (const char* n : {kDemoImageName, kDemoFrameName, kDemoOutName}) std::filesystem::remove_all(n, ec);
    DemoLogLines()->clear();
    if (k.image) {
      ASSERT_EQ(FastBoot_Save(&m, kDemoImageName), 1);
    }
    if (k.frameBytes > 0) {
      WriteBytes(kDemoFrameName, std::vector<uint8_t>(frame.begin(), frame.begin() + static_cast<ptrdiff_t>(k.frameBytes)));
    }
    if (k.outBlocked) {
      ASSERT_EQ(mkdir(kDemoOutName, 0700), 0);
    }
    EXPECT_EQ(FastBoot_Demo(), 0) << k.what;
    EXPECT_TRUE(Logged(k.logged)) << k.what;
    if (!k.outBlocked) {
      EXPECT_FALSE(std::filesystem::exists(kDemoOutName)) << k.what;
    }
  }
}
