// Single steps of the decoder's per-frame and encoder work, run on a decoder
// without threads: the day/night value, the recording overlay, the capture
// mark and the capture pictures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "frame/global_variables.h"
#include "frame/log.h"
#include "pipeline/tvdecoder.h"
#include "testsupport/config_state.h"
#include "testsupport/osd_icons.h"
#include "testsupport/yuv_frame_reference.h"
#include "toolkit/bmp_file.h"
#include "toolkit/pixel_formats.h"

namespace {

uint64_t DecoderStepsAddr(std::vector<uint8_t>& f) { return reinterpret_cast<uintptr_t>(f.data()); }

// A flat frame of the layout: every luma byte y, every chroma byte c.
std::vector<uint8_t> DecoderStepsFlatFrame(int32_t layout, int32_t w, int32_t h, uint8_t y, uint8_t c) {
  if (layout == kLayoutUYVY || layout == kLayoutYUYV) {
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 2);
    for (size_t i = 0; i < f.size(); i += 2) {
      f[i + (layout == kLayoutUYVY ? 0 : 1)] = c;
      f[i + (layout == kLayoutUYVY ? 1 : 0)] = y;
    }
    return f;
  }
  std::vector<uint8_t> f(static_cast<size_t>(w) * h * 3 / 2, c);
  std::fill(f.begin(), f.begin() + static_cast<size_t>(w) * h, y);
  return f;
}

class DecoderStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    d_.reset(new TVDecoderMain);
    d_->width = 160;
    d_->height = 32;
  }
  void Use(int32_t s, std::vector<uint8_t>& frame, uint64_t second = 0) {
    memset(d_->slots[s].values, 0, sizeof d_->slots[s].values);
    d_->slots[s].values[0] = 1;
    d_->slots[s].values[1] = DecoderStepsAddr(frame);
    d_->slots[s].values[4] = second;
  }
  ScopedConfigState state_;
  std::unique_ptr<TVDecoderMain> d_;
};

TEST_F(DecoderStepsTest, FrameBrightnessOfEachLayoutReachesTheNightDebounce) {
  const int32_t layouts[] = {kLayoutUYVY, kLayoutNV12, kLayoutYUYV, kLayoutNV21};
  for (int32_t layout : layouts) {
    SCOPED_TRACE(layout);
    d_->layout = layout;
    std::vector<uint8_t> dark = DecoderStepsFlatFrame(layout, 160, 32, 16, 128);
    std::vector<uint8_t> bright = DecoderStepsFlatFrame(layout, 160, 32, 200, 128);
    // The value is taken from the slot asked for.
    Use(0, dark);
    Use(1, bright);
    EXPECT_EQ(d_->FrameBrightness(0), 1);
    EXPECT_EQ(d_->FrameBrightness(1), 0);
    EXPECT_EQ(d_->FrameBrightness(0), 1);
    EXPECT_EQ(d_->adas.lastRawNight, 1);
  }
  // A layout without a pixel format counts as day.
  d_->layout = 2;
  std::vector<uint8_t> dark = DecoderStepsFlatFrame(kLayoutNV12, 160, 32, 16, 128);
  Use(0, dark);
  EXPECT_EQ(d_->FrameBrightness(0), 0);
  EXPECT_EQ(d_->adas.lastRawNight, 0);

  // Each value goes to the manager's debounce: night on the 81st dark frame.
  d_->layout = kLayoutNV12;
  d_->adas.night = 0;
  d_->adas.agreeCount = 0;
  d_->adas.disagreeCount = 0;
  for (int i = 0; i < 80; ++i) d_->FrameBrightness(0);
  EXPECT_EQ(ADAS_IsNight(&d_->adas), 0);
  d_->FrameBrightness(0);
  EXPECT_EQ(ADAS_IsNight(&d_->adas), 1);
}

TEST_F(DecoderStepsTest, CaptureMarkColouredBySpaceIndexOnPackedFramesOnly) {
  const struct {
    int32_t space;
    uint8_t y, u, v;
  } cases[] = {{1, 49, 109, 184}, {2, 80, 91, 81}, {3, 28, 184, 119}, {0, 125, 128, 128}, {7, 125, 128, 128}};
  const int32_t w = 32, h = 16;
  d_->width = w;
  d_->height = h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.space);
    gv().SpaceIndex = c.space;
    d_->layout = kLayoutUYVY;
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 2, 0x55);
    d_->DrawCaptureMark(f.data());
    for (int32_t r = 0; r < h; ++r)
      for (int32_t b = 0; b < 2 * w; ++b) {
        const uint8_t inMark = (b % 4 == 0) ? c.u : (b % 4 == 2) ? c.v : c.y;
        const uint8_t want = (r < 8 && b < 16) ? inMark : 0x55;
        ASSERT_EQ(f[static_cast<size_t>(r) * 2 * w + b], want) << "row " << r << " byte " << b;
      }
    for (int32_t layout : {kLayoutNV12, kLayoutYUYV, kLayoutNV21}) {
      d_->layout = layout;
      std::vector<uint8_t> g(static_cast<size_t>(w) * h * 2, 0x55);
      d_->DrawCaptureMark(g.data());
      EXPECT_EQ(g, std::vector<uint8_t>(g.size(), 0x55)) << "layout " << layout;
    }
  }
  // A frame narrower than the mark keeps it inside each row.
  gv().SpaceIndex = 1;
  d_->layout = kLayoutUYVY;
  d_->width = 4;
  d_->height = 2;
  std::vector<uint8_t> narrow(4 * 2 * 2 + 8, 0x55);
  d_->DrawCaptureMark(narrow.data());
  EXPECT_EQ(narrow[7], 49);
  EXPECT_EQ(narrow[15], 49);
  EXPECT_EQ(narrow[16], 0x55);
}

// The picture a layout's frame converts to (the toolkit's conversion of
// that layout).
std::vector<uint8_t> DecoderStepsExpectedRgb(int32_t layout, int32_t w, int32_t h, std::vector<uint8_t>& f) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  const Rgb24Image out{w, h, 0, rgb.data(), 3 * w};
  const PackedFrame packed{w, h, f.data(), 2 * w};
  const YuvSemiPlanarFrame planar{w, h, f.data(), f.data() + static_cast<size_t>(w) * h, w};
  switch (layout) {
    case kLayoutUYVY: Yuv_UYVYToRGB24(&packed, &out); break;
    case kLayoutNV12: Yuv_NV12ToRGB24(&planar, &out); break;
    case kLayoutYUYV: Yuv_YUYVToRGB24(&packed, &out); break;
    default: Yuv_NV21ToRGB24(&planar, &out); break;
  }
  return rgb;
}

// Reads a BMP back as rows of 3 x w bytes.
std::vector<uint8_t> DecoderStepsReadBmp(const std::string& path, int32_t* w, int32_t* h) {
  const Rgb24ImagePtr img(Bmp_LoadRGB24(path.c_str()));
  if (img == nullptr) return {};
  *w = img->width;
  *h = img->height;
  std::vector<uint8_t> rows;
  for (int32_t y = 0; y < img->height; ++y)
    rows.insert(rows.end(), img->data + static_cast<size_t>(y) * img->stride,
                img->data + static_cast<size_t>(y) * img->stride + 3 * img->width);
  return rows;
}

// A frame of the layout with a luma ramp across and chroma that differs
// between U and V, so that each layout's byte order shows in the colours.
std::vector<uint8_t> DecoderStepsColourFrame(int32_t layout, int32_t w, int32_t h, int32_t seed) {
  std::vector<uint8_t> f = DecoderStepsFlatFrame(layout, w, h, 0, 0);
  const bool packed = layout == kLayoutUYVY || layout == kLayoutYUYV;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t luma = static_cast<uint8_t>(30 + 10 * x + 3 * y + seed);
      const uint8_t first = static_cast<uint8_t>(90 + 4 * x + seed), second = static_cast<uint8_t>(170 - 3 * y);
      if (packed) {
        uint8_t* px = f.data() + static_cast<size_t>(y) * 2 * w + 2 * x;
        const bool uyvy = layout == kLayoutUYVY;
        px[uyvy ? 1 : 0] = luma;
        px[uyvy ? 0 : 1] = (x % 2 == 0) ? first : second;
      } else {
        f[static_cast<size_t>(y) * w + x] = luma;
        if (y % 2 == 0) f[static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * w + x] = (x % 2 == 0) ? first : second;
      }
    }
  return f;
}

TEST_F(DecoderStepsTest, SaveImageBmpFileWritesEachLayoutAndTheSecondFrame) {
  const int32_t w = 16, h = 8;
  d_->width = w;
  d_->height = h;
  for (int32_t layout : {kLayoutUYVY, kLayoutNV12, kLayoutYUYV, kLayoutNV21}) {
    SCOPED_TRACE(layout);
    d_->layout = layout;
    std::vector<uint8_t> f = DecoderStepsColourFrame(layout, w, h, 0);
    const std::vector<uint8_t> before = f;
    Use(0, f);
    const std::string path = state_.Path("pic" + std::to_string(layout) + ".bmp");
    ASSERT_EQ(d_->SaveImageBmpFile(0, path.c_str()), 1);
    EXPECT_EQ(f, before);  // the frame itself is left as it was
    int32_t gw = 0, gh = 0;
    EXPECT_EQ(DecoderStepsReadBmp(path, &gw, &gh), DecoderStepsExpectedRgb(layout, w, h, f));
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h);
    EXPECT_FALSE(state_.Exists("pic" + std::to_string(layout) + "_2.bmp"));

    // Grey frame: a grey picture whose brightness follows the luma ramp.
    std::vector<uint8_t> grey = DecoderStepsFlatFrame(layout, w, h, 0, 128);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool packed = layout == kLayoutUYVY || layout == kLayoutYUYV;
        const size_t at = packed ? static_cast<size_t>(y) * 2 * w + 2 * x + (layout == kLayoutUYVY ? 1 : 0)
                                 : static_cast<size_t>(y) * w + x;
        grey[at] = static_cast<uint8_t>(40 + 11 * x);
      }
    Use(0, grey);
    ASSERT_EQ(d_->SaveImageBmpFile(0, state_.Path("grey.bmp").c_str()), 1);
    const std::vector<uint8_t> g = DecoderStepsReadBmp(state_.Path("grey.bmp"), &gw, &gh);
    ASSERT_EQ(g.size(), static_cast<size_t>(w) * h * 3);
    for (int32_t x = 0; x < w; ++x) {
      const uint8_t* p = g.data() + 3 * x;
      EXPECT_EQ(p[0], p[1]) << x;
      EXPECT_EQ(p[1], p[2]) << x;
      if (x > 0) {
        EXPECT_GT(p[0], p[-3]) << x;
      }
    }

    // Six cameras: the second frame, half as high, under "_2.bmp".
    std::vector<uint8_t> second = DecoderStepsColourFrame(layout, w, h / 2, 7);
    Use(1, f, DecoderStepsAddr(second));
    const std::string six = state_.Path("six" + std::to_string(layout) + ".bmp");
    ASSERT_EQ(d_->SaveImageBmpFile(1, six.c_str()), 1);
    EXPECT_EQ(DecoderStepsReadBmp(six, &gw, &gh), DecoderStepsExpectedRgb(layout, w, h, f));
    EXPECT_EQ(DecoderStepsReadBmp(state_.Path("six" + std::to_string(layout) + "_2.bmp"), &gw, &gh),
              DecoderStepsExpectedRgb(layout, w, h / 2, second));
    EXPECT_EQ(gw, w);
    EXPECT_EQ(gh, h / 2);
  }
}

// Every size the decoder takes, odd sides included: the frames are exact
// heap blocks of width x height x 3 / 2 (x 2 packed) bytes, the second frame
// of width x height / 2, and the conversion reads nothing past them
// (AddressSanitizer reports a byte too many); the chroma they do not hold
// (a last odd pixel's, a last odd row's) counts as no colour.
TEST_F(DecoderStepsTest, SaveImageBmpFileOfOddAndEvenSizesReadsOnlyTheFrames) {
  struct CaptureSize {
    int32_t w, h;
  };
  const CaptureSize sizes[] = {{1, 1}, {7, 5}, {6, 1}, {33, 17}, {5, 6}, {6, 5}, {8, 6}, {16, 8}, {2, 2}};
  std::mt19937 rng(69);
  for (int32_t layout : {kLayoutUYVY, kLayoutNV12, kLayoutYUYV, kLayoutNV21})
    for (const CaptureSize& z : sizes) {
      SCOPED_TRACE("layout " + std::to_string(layout) + " size " + std::to_string(z.w) + " x " +
                   std::to_string(z.h));
      const int32_t code = Decoder_FormatCode(layout);
      d_->layout = layout;
      d_->width = z.w;
      d_->height = z.h;
      auto frameOf = [&](int32_t h) {
        std::vector<uint8_t> f = DecoderStepsFlatFrame(layout, z.w, h, 0, 0);
        for (uint8_t& b : f) b = static_cast<uint8_t>(rng());
        f.shrink_to_fit();
        return f;
      };
      std::vector<uint8_t> f = frameOf(z.h);
      const std::vector<uint8_t> before = f;
      const bool six = z.h / 2 >= 1;
      std::vector<uint8_t> second = six ? frameOf(z.h / 2) : std::vector<uint8_t>();
      Use(0, f, six ? DecoderStepsAddr(second) : 0);
      const std::string path = state_.Path("odd.bmp");
      ASSERT_EQ(d_->SaveImageBmpFile(0, path.c_str()), 1);
      EXPECT_EQ(f, before);
      int32_t gw = 0, gh = 0;
      EXPECT_EQ(DecoderStepsReadBmp(path, &gw, &gh), yuv_reference::ExpectedBgr(code, z.w, z.h, f));
      EXPECT_EQ(gw, z.w);
      EXPECT_EQ(gh, z.h);
      if (six) {
        EXPECT_EQ(DecoderStepsReadBmp(state_.Path("odd_2.bmp"), &gw, &gh),
                  yuv_reference::ExpectedBgr(code, z.w, z.h / 2, second));
        EXPECT_EQ(gw, z.w);
        EXPECT_EQ(gh, z.h / 2);
      }
    }
}

TEST_F(DecoderStepsTest, SaveImageBmpFileRefusesWhatItCannotWrite) {
  d_->width = 16;
  d_->height = 8;
  d_->layout = kLayoutNV12;
  std::vector<uint8_t> f = DecoderStepsColourFrame(kLayoutNV12, 16, 8, 0);
  Use(0, f);
  // A directory that does not exist, no path, an empty path.
  EXPECT_EQ(d_->SaveImageBmpFile(0, state_.Path("missing/dir/pic.bmp").c_str()), 0);
  EXPECT_FALSE(state_.Exists("missing"));
  EXPECT_EQ(d_->SaveImageBmpFile(0, nullptr), 0);
  EXPECT_EQ(d_->SaveImageBmpFile(0, ""), 0);
  // The second picture cannot be written: the call fails though the first was.
  std::vector<uint8_t> second = DecoderStepsColourFrame(kLayoutNV12, 16, 4, 0);
  Use(1, f, DecoderStepsAddr(second));
  ASSERT_EQ(mkdir(state_.Path("taken_2.bmp").c_str(), 0700), 0);  // a directory in the way
  EXPECT_EQ(d_->SaveImageBmpFile(1, state_.Path("taken.bmp").c_str()), 0);
  EXPECT_TRUE(state_.Exists("taken.bmp"));
  // A layout without a picture writer, and a slot without a frame.
  d_->layout = 2;
  EXPECT_EQ(d_->SaveImageBmpFile(0, state_.Path("rgb.bmp").c_str()), 0);
  EXPECT_FALSE(state_.Exists("rgb.bmp"));
  d_->layout = kLayoutNV12;
  d_->slots[0].values[1] = 0;
  EXPECT_EQ(d_->SaveImageBmpFile(0, state_.Path("none.bmp").c_str()), 0);
  EXPECT_FALSE(state_.Exists("none.bmp"));
  // Later calls are unaffected.
  Use(0, f);
  EXPECT_EQ(d_->SaveImageBmpFile(0, state_.Path("after.bmp").c_str()), 1);
  EXPECT_TRUE(state_.Exists("after.bmp"));
}

// A capture's picture sent to standard output's own file (/dev/stdout, a
// shell's >> or a group around the caller) that fails part way, at a file
// size limit with SIGXFSZ ignored as on a full disk: the file holds its
// earlier bytes alone, and the next line written through the descriptor
// follows them with no hole. Without the limit the picture lies whole
// between them.
TEST_F(DecoderStepsTest, ACapturePictureThroughStandardOutputsOwnFileThatFailsLeavesTheFileAsItWas) {
  d_->width = 16;
  d_->height = 8;  // a picture of 54 + 16 x 8 x 3 bytes
  d_->layout = kLayoutNV12;
  std::vector<uint8_t> f = DecoderStepsColourFrame(kLayoutNV12, 16, 8, 0);
  Use(0, f);
  ASSERT_EQ(d_->SaveImageBmpFile(0, state_.Path("plain.bmp").c_str()), 1);
  const std::string picture = state_.ReadFile("plain.bmp");
  ASSERT_EQ(picture.size(), 54u + 16 * 8 * 3);
  const std::string earlier = "previous\n";
  const off_t e = static_cast<off_t>(earlier.size());
  const struct Case {
    const char* name;
    bool append;      // >> f, else the descriptor's offset at the file's end
    rlim_t limit;     // file size limit, 0 none
    int outcome;      // 0 written, else the write's errno
    std::string after;
  } cases[] = {
      {"appended, no limit", true, 0, 0, earlier + picture + "tail\n"},
      {"appended, past a limit", true, static_cast<rlim_t>(e) + 200, EFBIG, earlier + "tail\n"},
      {"at the offset, past a limit", false, static_cast<rlim_t>(e) + 200, EFBIG, earlier + "tail\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state_.WriteFile("g", earlier);
    const std::string g = state_.Path("g");
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(60);  // a child that hangs ends, and fails the case
      signal(SIGXFSZ, SIG_IGN);
      AvmLog_SetSink([](const char*) {});  // the library's lines stay out of the file
      const int fd = open(g.c_str(), O_WRONLY | (c.append ? O_APPEND : 0));
      if (fd < 0 || dup2(fd, 1) != 1 || (!c.append && lseek(1, 0, SEEK_END) != e)) _exit(100);
      const rlimit lim{c.limit, c.limit};
      if (c.limit != 0 && setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(100);
      errno = 0;
      const int outcome = d_->SaveImageBmpFile(0, "/dev/stdout") == 1 ? 0 : errno;
      _exit(write(1, "tail\n", 5) == 5 ? outcome : 101);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), c.outcome);
    const std::string all = state_.ReadFile("g");
    EXPECT_EQ(all.size(), c.after.size());
    EXPECT_TRUE(all == c.after) << "the file holds " << all.size() << " bytes";
  }
}

constexpr int32_t kDecoderStepsGW = 8, kDecoderStepsGH = 12;

class DecoderOverlayTest : public DecoderStepsTest {
 protected:
  void SetUp() override {
    DecoderStepsTest::SetUp();
    ASSERT_TRUE(OsdIcons_Write(state_.dir(), kDecoderStepsGW, kDecoderStepsGH, 20, 10));
    ASSERT_EQ(OSD_Init(&d_->osd, state_.dir().c_str()), 0);
    OSD_AllocOverlay(&d_->osd, &d_->dateOverlay);
    OSD_AllocOverlay(&d_->osd, &d_->speedOverlay);
    d_->width = kW;
    d_->height = kH;
  }
  uint8_t Luma(const std::vector<uint8_t>& f, int32_t x, int32_t y) { return f[static_cast<size_t>(y) * kW + x]; }
  // Glyph k of a text drawn at (x, y), read on its second column (the first
  // is transparent).
  uint8_t GlyphAt(const std::vector<uint8_t>& f, int32_t x, int32_t y, int32_t k) {
    return Luma(f, x + k * kDecoderStepsGW + 1, y);
  }
  static constexpr int32_t kW = 400, kH = 96;
};

TEST_F(DecoderOverlayTest, DrawOverlayComposesAndDrawsByTheMode) {
  // Glyph positions of the date texts that do not depend on the time:
  // layout A "yyyy-mm-dd hh:mm:ss", layout B "yyyy./mm./dd hh:mm:ss" (18
  // after each '.').
  const std::vector<std::pair<int32_t, int32_t>> fixedA = {{4, 11}, {7, 11}, {10, 10}, {13, 12}, {16, 12}};
  const std::vector<std::pair<int32_t, int32_t>> fixedB = {{4, 17}, {5, 18}, {8, 17}, {9, 18}, {12, 10}, {15, 12}, {18, 12}};
  const struct {
    int32_t mode, speed, distance;
    bool layoutB;
    std::vector<int32_t> speedGlyphs;  // "35KM/h" = 3 5 K M / h
  } cases[] = {
      {1, 35, 0, false, {}},
      {2, 35, 0, false, {3, 5, 14, 15, 13, 16}},
      {10, 7, 1200, false, {7, 14, 15, 13, 16, 10, 1, 2, 0, 0, 14, 15}},
      {6, 42, 0, true, {4, 2, 14, 15, 13, 16}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    d_->layout = kLayoutNV12;
    d_->osdMode = c.mode;
    d_->vehicleSpeed = c.speed;
    d_->distanceKm = c.distance;
    std::vector<uint8_t> other(static_cast<size_t>(kW) * kH * 3 / 2, 0);
    std::vector<uint8_t> f(other.size(), 0);
    Use(0, other);
    Use(1, f);
    d_->DrawOverlay(1);
    EXPECT_EQ(other, std::vector<uint8_t>(other.size(), 0)) << "another slot's frame was drawn into";
    const int32_t dateGlyphs = c.layoutB ? 21 : 19;
    // The date text at the top-left, 16 pixels from the edges.
    EXPECT_EQ(Luma(f, 16, 16), 0);
    EXPECT_EQ(GlyphAt(f, 16, 16, 0), OsdIcon_Luma(2));  // the first digit of the year
    for (const auto& g : c.layoutB ? fixedB : fixedA) EXPECT_EQ(GlyphAt(f, 16, 16, g.first), OsdIcon_Luma(g.second));
    EXPECT_EQ(Luma(f, 17, 15), 0);
    EXPECT_EQ(Luma(f, 17, 16 + kDecoderStepsGH), 0);
    // The speed text one glyph width after the date; nothing after it.
    const int32_t speedX = 16 + dateGlyphs * kDecoderStepsGW + kDecoderStepsGW;
    for (size_t k = 0; k < c.speedGlyphs.size(); ++k)
      EXPECT_EQ(GlyphAt(f, speedX, 16, static_cast<int32_t>(k)), OsdIcon_Luma(c.speedGlyphs[k])) << "glyph " << k;
    const int32_t end = c.speedGlyphs.empty() ? 16 + dateGlyphs * kDecoderStepsGW
                                              : speedX + static_cast<int32_t>(c.speedGlyphs.size()) * kDecoderStepsGW;
    for (int32_t x = end; x < kW; ++x) ASSERT_EQ(Luma(f, x, 16), 0) << x;
  }

  // No overlay: the mode that turns it off, and frames other than NV12.
  const struct {
    int32_t mode, layout;
  } none[] = {{65535, kLayoutNV12}, {1, kLayoutNV21}, {1, kLayoutUYVY}, {2, kLayoutYUYV}};
  for (const auto& c : none) {
    SCOPED_TRACE(c.mode);
    d_->osdMode = c.mode;
    d_->layout = c.layout;
    std::vector<uint8_t> f(static_cast<size_t>(kW) * kH * 2, 0);
    Use(0, f);
    d_->DrawOverlay(0);
    EXPECT_EQ(f, std::vector<uint8_t>(f.size(), 0)) << "layout " << c.layout;
  }
}

}  // namespace
