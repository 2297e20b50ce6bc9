/*
 * Exercises the on-screen overlay against glyph and camera icons that the fixture writes into a
 * scratch directory and loads with OSD_Init. Date and speed texts are composed into overlay
 * buffers and then blitted onto frames. The frames are either semi-planar (a luma plane followed
 * by interleaved chroma at half height, W*H*3/2 bytes) or packed (two bytes per pixel, with luma
 * in the odd byte). Each check compares a frame byte with OsdIcon_Luma of the expected glyph.
 * Placement is chosen by mode bits: content bits, corner bits, a two-line layout and a
 * four-quadrant layout.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/osd_overlay.h"
#include "testsupport/config_state.h"
#include "testsupport/osd_icons.h"
#include "toolkit/bmp_file.h"
#include "toolkit/pixel_formats.h"

namespace {

// Glyph cell of 8 x 12 on a 640 x 360 frame; the expected offsets below are multiples of these,
// e.g. a 19-glyph date is 152 pixels wide.
constexpr int32_t kGW = 8, kGH = 12, kOsdW = 640, kOsdH = 360;

// Glyph index of a character, written out from the glyph table.
int32_t DrawingGlyph(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // The order of this string fixes indices 10 to 17 (' ' is 10, '.' is 17); a character not found
  // here also becomes 10, the blank, as GlyphIndexTable checks with 'x'.
  const std::string others = " -:/KMh.";
  const size_t at = others.find(c);
  return at == std::string::npos ? 10 : 10 + static_cast<int32_t>(at);
}

// Maps a whole string so that a drawn line can be compared glyph by glyph.
std::vector<int32_t> DrawingGlyphs(const std::string& text) {
  std::vector<int32_t> g;
  for (char c : text) g.push_back(DrawingGlyph(c));
  return g;
}

// The date line as the overlay writes it, in local time.
std::string OsdDateText(time_t t) {
  tm lt{};
  // The expected text depends on the machine's time zone; tm_year counts from 1900 and tm_mon from
  // 0, hence the corrections below.
  localtime_r(&t, &lt);
  char s[96];
  // Always 19 characters ("YYYY-MM-DD hh:mm:ss"), which is why layout 0 gives date_.width of 19 *
  // kGW.
  snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
           lt.tm_min, lt.tm_sec);
  return s;
}

class OsdOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes 8 x 12 glyphs and 20 x 10 camera icons; OSD_Init must load them before any draw can
    // produce pixels.
    ASSERT_TRUE(OsdIcons_Write(state_.dir(), kGW, kGH, 20, 10));
    ASSERT_EQ(OSD_Init(&osd_, state_.dir().c_str()), 0);
    OSD_AllocOverlay(&osd_, &date_);
    OSD_AllocOverlay(&osd_, &speed_);
    // Zeroed so that every untouched pixel, luma or chroma, reads 0.
    frame_.assign(static_cast<size_t>(kOsdW) * kOsdH * 3 / 2, 0);
  }
  // Expect the glyphs at (x, y), checked on the second column of each (the first is transparent).
  void ExpectText(int32_t x, int32_t y, const std::vector<int32_t>& glyphs) {
    for (size_t k = 0; k < glyphs.size(); ++k) {
      // The +1 skips the glyph's transparent first column, which the next check expects still to
      // be 0.
      const int32_t px = x + static_cast<int32_t>(k) * kGW + 1;
      EXPECT_EQ(frame_[static_cast<size_t>(y) * kOsdW + px], OsdIcon_Luma(glyphs[k])) << "glyph " << k << " at " << px;
      EXPECT_EQ(frame_[static_cast<size_t>(y) * kOsdW + px - 1], 0) << "transparent column " << k;
    }
  }
  ScopedConfigState state_;
  OSDState osd_;
  OverlayBuffer date_, speed_;
  std::vector<uint8_t> frame_;
  // A fixed instant, so the date text is the same on every run in one time zone.
  const time_t t_ = 1700000000;
};

TEST_F(OsdOverlayTest, GlyphIndexTable) {
  const struct {
    char c;
    int32_t index;
  } cases[] = {{'0', 0}, {'9', 9}, {' ', 10}, {'-', 11}, {':', 12}, {'/', 13}, {'K', 14}, {'M', 15}, {'h', 16}, {'.', 17}, {'x', 10}};
  for (const auto& c : cases) EXPECT_EQ(OSD_GlyphIndex(c.c), c.index) << c.c;
}

TEST_F(OsdOverlayTest, ModesPlaceDateAndSpeedTexts) {
  const struct {
    int32_t mode;
    std::string speedText;
  } cases[] = {{1, ""}, {2, "35KM/h"}, {10, "35KM/h 1200KM"}, {8, "1200KM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    frame_.assign(frame_.size(), 0);
    OSD_DrawDateTimeAt(&osd_, &date_, 0, t_);
    OSD_DrawSpeed(&osd_, &speed_, c.mode, 35, 1200);
    EXPECT_EQ(date_.width, 19 * kGW);
    EXPECT_EQ(speed_.width, static_cast<int32_t>(c.speedText.size()) * kGW);
    OSD_DrawOverlay(frame_.data(), kOsdW, kOsdH, &osd_, &date_, &speed_, c.mode, 16, 16);
    ExpectText(16, 16, DrawingGlyphs(OsdDateText(t_)));
    // The speed starts one blank glyph after the date: 16 + 152 + 8 = 176.
    if (!c.speedText.empty()) ExpectText(16 + 19 * kGW + kGW, 16, DrawingGlyphs(c.speedText));
    // Nothing right of the text block and no chroma at odd positions.
    const int32_t end = 16 + 19 * kGW + (c.speedText.empty() ? 0 : kGW + speed_.width);
    EXPECT_EQ(frame_[16 * kOsdW + end + 1], 0);
    const uint8_t* uv = frame_.data() + kOsdW * kOsdH;
    uint8_t c3[3];
    OsdIcon_Colour(DrawingGlyphs(OsdDateText(t_))[1], c3);
    // Chroma row 8 covers luma rows 16 and 17; byte 16 + 8 + 2 = 26 is the U of the pair at luma
    // columns 26 and 27, inside the date's second glyph, and byte 27 is its V.
    EXPECT_EQ(uv[8 * kOsdW + 16 + kGW + 2], Rgb_ToU(c3[0], c3[1], c3[2]));
    EXPECT_EQ(uv[8 * kOsdW + 16 + kGW + 3], Rgb_ToV(c3[0], c3[1], c3[2]));
  }
}

TEST_F(OsdOverlayTest, CornersTwoLineAndQuadModes) {
  OSD_DrawDateTimeAt(&osd_, &date_, 0, t_);
  OSD_DrawSpeed(&osd_, &speed_, 0xC2, 5, 0);
  OSD_DrawOverlay(frame_.data(), kOsdW, kOsdH, &osd_, &date_, &speed_, 0xC2, 16, 16);
  // The corner block counts date and speed glyphs without a separator; bottom right puts it at 640
  // - 1 - 192 - 16 = 431 and y = 360 - 1 - 12 - 16 = 331.
  const int32_t blockW = 19 * kGW + 5 * kGW;  // "5KM/h"
  ExpectText(kOsdW - 1 - blockW - 16, kOsdH - 1 - kGH - 16, DrawingGlyphs(OsdDateText(t_)));

  frame_.assign(frame_.size(), 0);
  // Mode 0x20 splits the date over two lines: its first 10 glyphs at the margin, then the 8 time
  // glyphs (skipping the blank at index 10) one glyph right and 1.5 glyph heights lower, y = 16 +
  // 12 + 6 = 34.
  OSD_DrawOverlay(frame_.data(), kOsdW, kOsdH, &osd_, &date_, &speed_, 0x20, 16, 16);
  const std::vector<int32_t> all = DrawingGlyphs(OsdDateText(t_));
  ExpectText(16, 16, std::vector<int32_t>(all.begin(), all.begin() + 10));
  ExpectText(16 + kGW, 16 + kGH + kGH / 2, std::vector<int32_t>(all.begin() + 11, all.end()));
  EXPECT_EQ(frame_[16 * kOsdW + 16 + 10 * kGW + 1], 0);  // no time or speed on the first line

  frame_.assign(frame_.size(), 0);
  OSD_DrawOverlay(frame_.data(), kOsdW, kOsdH, &osd_, &date_, &speed_, 0xE0, 16, 16);
  // Mode 0xE0 repeats the date in each quadrant, 9 glyphs (72 pixels) right and 6 rows down from
  // the quadrant's origin.
  for (int q = 0; q < 4; ++q) ExpectText((q % 2) * kOsdW / 2 + 9 * kGW, (q / 2) * kOsdH / 2 + kGH / 2, all);
}

TEST_F(OsdOverlayTest, DateLayoutBHas21Glyphs) {
  OSD_DrawDateTimeAt(&osd_, &date_, 1, t_);
  // Layout 1 gives two more glyphs than layout 0's 19.
  EXPECT_EQ(date_.width, 21 * kGW);
}

TEST_F(OsdOverlayTest, CameraIconsAroundTheCentreOnlyWhenAllFourLoaded) {
  OSD_DrawDateTimeAt(&osd_, &date_, 0, t_);
  OSD_DrawSpeed(&osd_, &speed_, 16, 0, 0);
  OSD_DrawOverlay(frame_.data(), kOsdW, kOsdH, &osd_, &date_, &speed_, 16, 16, 16);
  const int32_t w = 20, h = 10;
  // The 20 x 10 icons are set around the centre (320, 180): top left at (290, 165), top right at
  // (330, 165), the lower two at y = 185; icon indices 19 to 22.
  const int32_t at[4][2] = {{kOsdW / 2 - w - w / 2, kOsdH / 2 - h - h / 2}, {kOsdW / 2 + w / 2, kOsdH / 2 - h - h / 2},
                            {kOsdW / 2 - w - w / 2, kOsdH / 2 + h / 2}, {kOsdW / 2 + w / 2, kOsdH / 2 + h / 2}};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(frame_[static_cast<size_t>(at[k][1]) * kOsdW + at[k][0] + 1], OsdIcon_Luma(19 + k)) << k;

  ScopedConfigState other;
  // With one camera icon missing, Init still returns 0 but cameraIconsValid stays 0, and no icon
  // is drawn at the first position.
  ASSERT_TRUE(OsdIcons_Write(other.dir(), kGW, kGH, 20, 10, 2));  // no "left"
  OSDState osd;
  ASSERT_EQ(OSD_Init(&osd, other.dir().c_str()), 0);
  EXPECT_EQ(osd.cameraIconsValid, 0);
  frame_.assign(frame_.size(), 0);
  OSD_DrawOverlay(frame_.data(), kOsdW, kOsdH, &osd, &date_, &speed_, 16, 16, 16);
  EXPECT_EQ(frame_[static_cast<size_t>(at[0][1]) * kOsdW + at[0][0] + 1], 0);
}

TEST_F(OsdOverlayTest, MissingGlyphTenMeansNoOverlay) {
  ScopedConfigState empty;
  OSDState osd;
  // With no icon files at all, Init fails; every later draw on that state must leave the whole
  // frame at 0.
  EXPECT_EQ(OSD_Init(&osd, empty.dir().c_str()), -1);
  EXPECT_EQ(osd.initialised, 0);
  OverlayBuffer b;
  OSD_AllocOverlay(&osd, &b);
  OSD_DrawDateTimeAt(&osd, &b, 0, t_);
  OSD_DrawOverlay(frame_.data(), kOsdW, kOsdH, &osd, &b, &b, 1, 16, 16);
  for (uint8_t v : frame_) ASSERT_EQ(v, 0);
}

TEST_F(OsdOverlayTest, LongTextsAreCappedAndBlitsClipped) {
  // Any integer: the text is cut to the buffer's glyph count.
  OSD_DrawSpeed(&osd_, &speed_, 10, -2147483647 - 1, 2147483647);
  EXPECT_EQ(speed_.width, kOverlayMaxGlyphs * kGW);
  EXPECT_EQ(speed_.yuv.size(), static_cast<size_t>(kOverlayMaxGlyphs) * kGW * kGH * 3);
  // Blits past every edge of a small frame stay inside it (the sanitizer build checks).
  std::vector<uint8_t> small(64 * 32 * 3 / 2, 0);
  OSD_DrawDateTimeAt(&osd_, &date_, 1, t_);
  // Offsets from far outside the 64 x 32 frame to its last pixel on each side.
  for (int32_t x : {-500, -3, 0, 40, 63, 500})
    for (int32_t y : {-50, -5, 0, 25, 31, 100}) OSD_BlitPlanar(small.data(), 64, 32, &speed_, x, y, 0, kOverlayMaxGlyphs);
  OSD_DrawOverlay(small.data(), 64, 32, &osd_, &date_, &speed_, 0xDA, 16, 16);
  OSD_DrawOverlay(small.data(), 64, 32, &osd_, &date_, &speed_, 0xF0, 16, 16);
  // The sum plus one is never 0; this only reads the corner bytes, while out-of-frame writes are
  // left to the sanitizer build.
  EXPECT_NE(small[0] + small[64 * 31 + 63] + 1, 0);
}

}  // namespace

// Packed blits, free text, the date-and-number line, the corner rule and
// single icons.
namespace {

constexpr int32_t kDrawGW = 8, kDrawGH = 12;

class OsdDrawingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(OsdIcons_Write(state_.dir(), kDrawGW, kDrawGH, 20, 10));
    ASSERT_EQ(OSD_Init(&osd_, state_.dir().c_str()), 0);
  }
  // A buffer of `glyphs` glyphs of varied pixels, about a quarter of them transparent.
  OverlayBuffer NoiseBuffer(int32_t glyphs) const {
    OverlayBuffer b;
    OSD_AllocOverlay(&osd_, &b);
    // The width is set by hand, without composing, so the blits see exactly this many glyph
    // columns.
    b.width = glyphs * kDrawGW;
    // A fixed linear congruential seed gives the same bytes on every run.
    uint32_t s = 12345;
    for (size_t i = 0; i < b.yuv.size(); i += 3) {
      s = s * 1103515245u + 12345u;
      // Luma 0 marks a transparent pixel (when the top byte mod 4 is 0); otherwise luma is 1 to
      // 255, so an opaque pixel is never 0.
      b.yuv[i] = (s >> 24) % 4 == 0 ? 0 : static_cast<uint8_t>(1 + (s >> 16) % 255);
      b.yuv[i + 1] = static_cast<uint8_t>(s >> 8);
      b.yuv[i + 2] = static_cast<uint8_t>(s >> 12);
    }
    return b;
  }
  ScopedConfigState state_;
  OSDState osd_;
};

// Every frame pixel looks up the overlay pixel over it, if any.
TEST_F(OsdDrawingTest, PackedBlitMatchesAPixelByPixelLoop) {
  constexpr int32_t W = 64, H = 24;
  const OverlayBuffer b = NoiseBuffer(5);
  // Buffer rows are always kOverlayMaxGlyphs glyphs wide, whatever the width, so the reference
  // indexes with this stride.
  const int32_t stride = kDrawGW * kOverlayMaxGlyphs;
  const struct {
    int32_t x, y, limit;
  } cases[] = {{0, 0, 0},  {3, 5, 0},   {-5, -3, 17}, {50, 20, 0},  {7, 1, 40},
               {2, 2, 100}, {-100, 0, 0}, {10, 30, 0}, {-39, -11, 0}, {63, 23, 1},
               {INT_MIN, 0, 0}, {0, INT_MIN, 0}, {INT_MAX, INT_MAX, 0}, {INT_MIN + 3, 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " limit " << c.limit);
    std::vector<uint8_t> frame(W * H * 2), expect(W * H * 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = expect[i] = static_cast<uint8_t>(i * 7 + 3);
    // A limit of 0, or one not below the width, draws the whole width; e.g. limit 17 draws 17 of
    // 40 columns, and limit 100 draws all 40.
    const int32_t lim = c.limit > 0 && c.limit < b.width ? c.limit : b.width;
    for (int32_t fy = 0; fy < H; ++fy)
      for (int32_t fx = 0; fx < W; ++fx) {
        // int64_t so that fx minus INT_MIN cannot overflow.
        const int64_t col = static_cast<int64_t>(fx) - c.x, row = static_cast<int64_t>(fy) - c.y;
        if (col < 0 || col >= lim || row < 0 || row >= b.height) continue;
        const uint8_t* p = &b.yuv[(static_cast<size_t>(row) * stride + col) * 3];
        if (p[0] == 0) continue;
        uint8_t* q = &expect[(static_cast<size_t>(fy) * W + fx) * 2];
        q[1] = p[0];
        // Only even columns also write chroma: U into byte 0 and V into byte 2 of the pixel pair.
        if (fx % 2 == 0) {
          q[0] = p[1];
          q[2] = p[2];
        }
      }
    OSD_BlitPacked(frame.data(), W, H, &b, c.x, c.y, c.limit);
    ASSERT_EQ(frame, expect);

    // The semi-planar blit covers the same luma pixels with the same values.
    if (c.limit > 0 && c.limit % kDrawGW != 0) continue;
    std::vector<uint8_t> planar(W * H * 3 / 2, 0), packed(W * H * 2, 0);
    OSD_BlitPlanar(planar.data(), W, H, &b, c.x, c.y, 0, lim / kDrawGW);
    OSD_BlitPacked(packed.data(), W, H, &b, c.x, c.y, c.limit);
    for (int32_t i = 0; i < W * H; ++i) ASSERT_EQ(planar[i], packed[2 * i + 1]) << i;
  }
}

TEST_F(OsdDrawingTest, PackedBlitRefusesOddWidthsAndEmptyBuffers) {
  const OverlayBuffer b = NoiseBuffer(2);
  std::vector<uint8_t> frame(63 * 10 * 2 + 2, 77);
  // An odd frame width of 63 must leave the frame unchanged; the default buffer and a zero-width
  // buffer are refused the same way.
  OSD_BlitPacked(frame.data(), 63, 10, &b, 0, 0, 0);
  for (uint8_t v : frame) ASSERT_EQ(v, 77);
  OverlayBuffer none;
  OSD_BlitPacked(frame.data(), 62, 10, &none, 0, 0, 0);
  OverlayBuffer empty = NoiseBuffer(0);
  OSD_BlitPacked(frame.data(), 62, 10, &empty, 0, 0, 0);
  for (uint8_t v : frame) ASSERT_EQ(v, 77);
}

TEST_F(OsdDrawingTest, DateTimeNumberIsLayoutAThenABlankAndThreeDigits) {
  const time_t t = 1700000000;
  const struct {
    int32_t number;
    std::string digits;
  } cases[] = {{0, "000"}, {7, "007"}, {42, "042"}, {999, "999"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    OverlayBuffer got, want;
    OSD_AllocOverlay(&osd_, &got);
    OSD_AllocOverlay(&osd_, &want);
    // The number follows the date as a blank plus three zero-padded digits: 19 + 1 + 3 = 23
    // glyphs.
    ASSERT_EQ(OSD_DrawDateTimeNumberAt(&osd_, &got, c.number, t), 0);
    const std::vector<int32_t> g = DrawingGlyphs(OsdDateText(t) + " " + c.digits);
    ASSERT_EQ(g.size(), 23u);
    OSD_ComposeGlyphs(&osd_, &want, g.data(), static_cast<int32_t>(g.size()));
    EXPECT_EQ(got.width, 23 * kDrawGW);
    EXPECT_EQ(got.height, kDrawGH);
    EXPECT_EQ(got.yuv, want.yuv);
  }
  // A number outside 0 to 999 returns -1 and leaves width 0, even though a date was drawn into the
  // buffer just before.
  for (int32_t bad : {-1, 1000, INT_MAX, INT_MIN}) {
    OverlayBuffer b;
    OSD_AllocOverlay(&osd_, &b);
    OSD_DrawDateTimeAt(&osd_, &b, 0, t);
    EXPECT_EQ(OSD_DrawDateTimeNumberAt(&osd_, &b, bad, t), -1) << bad;
    EXPECT_EQ(b.width, 0) << bad;
  }
}

TEST_F(OsdDrawingTest, TextIsDrawnAsItsComposedGlyphs) {
  constexpr int32_t W = 640, H = 360;
  // A short text: the same frame as its glyphs composed and blitted.
  const std::string text = "12:30 45.6KM/h x";
  std::vector<uint8_t> got(W * H * 3 / 2, 0), want(W * H * 3 / 2, 0);
  // Free text must give exactly the frame that composing its glyphs and blitting them at (21, 33)
  // gives.
  OSD_DrawText(got.data(), W, H, &osd_, text.c_str(), 21, 33);
  OverlayBuffer b;
  OSD_AllocOverlay(&osd_, &b);
  const std::vector<int32_t> g = DrawingGlyphs(text);
  OSD_ComposeGlyphs(&osd_, &b, g.data(), static_cast<int32_t>(g.size()));
  OSD_BlitPlanar(want.data(), W, H, &b, 21, 33, 0, kOverlayMaxGlyphs);
  EXPECT_EQ(got, want);

  // Longer than a buffer holds: every glyph still lands in its place.
  const std::string longText = "0123456789-:/KMh. 0123456789-:?";
  std::vector<uint8_t> frame(W * H * 3 / 2, 0);
  OSD_DrawText(frame.data(), W, H, &osd_, longText.c_str(), 5, 100);
  const std::vector<int32_t> lg = DrawingGlyphs(longText);
  for (size_t k = 0; k < lg.size(); ++k) {
    const size_t at = static_cast<size_t>(100) * W + 5 + k * kDrawGW;
    EXPECT_EQ(frame[at + 1], OsdIcon_Luma(lg[k])) << "glyph " << k;
    EXPECT_EQ(frame[at], 0) << "transparent column " << k;
  }
  // Nothing is drawn past the last glyph.
  EXPECT_EQ(frame[static_cast<size_t>(100) * W + 5 + lg.size() * kDrawGW + 1], 0);

  // Clipped at both sides; nothing for a null text or an overlay without icons.
  std::vector<uint8_t> small(64 * 32 * 3 / 2, 0);
  OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), -20, 30);
  // At x = -20, glyph 3 starts at -20 + 24 = 4, so its second column is 5.
  EXPECT_EQ(small[30 * 64 + 5], OsdIcon_Luma(lg[3]));  // glyph 3 starts at x = 4
  OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), 60, -5);
  OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), INT_MAX - 3, 0);
  const std::vector<uint8_t> before = small;
  // From these positions every glyph lies off the frame, so the frame must stay as it was.
  for (int32_t far : {INT_MIN, INT_MIN + 7, INT_MAX}) {
    OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), far, 0);
    OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), 0, far);
  }
  EXPECT_EQ(small, before);
  std::vector<uint8_t> untouched(64 * 32 * 3 / 2, 0);
  OSD_DrawText(untouched.data(), 64, 32, &osd_, nullptr, 0, 0);
  OSDState none;
  OSD_DrawText(untouched.data(), 64, 32, &none, "123", 0, 0);
  for (uint8_t v : untouched) ASSERT_EQ(v, 0);
}

TEST_F(OsdDrawingTest, PositionFollowsTheCornerBits) {
  // 640 x 360 frame, a 200 x 12 block, margins 16 and 10.
  const struct {
    int32_t mode, x, y;
  } cases[] = {{0, 16, 10},     {0x40, 16, 337}, {0x80, 423, 10}, {0xC0, 423, 337},
               {0x1A, 16, 10},  {0xDA, 423, 337}, {0x60, 16, 337}};
  for (const auto& c : cases) {
    int32_t x = -1, y = -1;
    OSD_Position(c.mode, 640, 360, 200, 12, 16, 10, &x, &y);
    EXPECT_EQ(x, c.x) << c.mode;
    EXPECT_EQ(y, c.y) << c.mode;
  }
}

// Luma and chroma by the integer BT.601 rule, pure black transparent.
void DrawingYuv(int r, int g, int b, uint8_t out[3]) {
  // Pure black gives Y 0 so that it reads as transparent; any other colour gets at least 16.
  out[0] = (r | g | b) == 0 ? 0 : static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  out[1] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  out[2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

TEST_F(OsdDrawingTest, IconSizeLoadAndFree) {
  // 3 x 2 pixels, top row first: black, white, red / (0, 0, 1), green, blue.
  const int rgb[6][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 1}, {0, 255, 0}, {0, 0, 255}};
  std::vector<uint8_t> px(18);
  for (int i = 0; i < 6; ++i) {
    // BMP rows store blue, green, red, hence the reversed order.
    px[i * 3] = static_cast<uint8_t>(rgb[i][2]);
    px[i * 3 + 1] = static_cast<uint8_t>(rgb[i][1]);
    px[i * 3 + 2] = static_cast<uint8_t>(rgb[i][0]);
  }
  // Row stride 9 = 3 pixels times 3 bytes.
  Rgb24Image img{3, 2, 0, px.data(), 9};
  const std::string path = state_.dir() + "/icon.bmp";
  ASSERT_EQ(Bmp_SaveRGB24(&img, path.c_str()), 1);

  int32_t w = 0, h = 0;
  EXPECT_EQ(OSD_ReadIconSize(path.c_str(), &w, &h), 0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  OSDIcon icon;
  ASSERT_EQ(OSD_LoadIcon(path.c_str(), &icon, &w, &h), 0);
  ASSERT_EQ(icon.yuv.size(), 18u);
  for (int i = 0; i < 6; ++i) {
    uint8_t e[3];
    DrawingYuv(rgb[i][0], rgb[i][1], rgb[i][2], e);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(icon.yuv[i * 3 + k], e[k]) << "pixel " << i << " byte " << k;
  }
  // Known values: white Y 235, red Y 82 U 90 V 240, the nearly black pixel opaque.
  EXPECT_EQ(icon.yuv[3], 235);
  EXPECT_EQ(icon.yuv[6], 82);
  EXPECT_EQ(icon.yuv[7], 90);
  EXPECT_EQ(icon.yuv[8], 240);
  // (0, 0, 1) gives Y 16 rather than 0, so only exact black becomes transparent.
  EXPECT_EQ(icon.yuv[9], 16);

  // Missing and truncated files: -1, sizes 0, the icon as it was.
  const std::string cut = state_.dir() + "/cut.bmp";
  std::filesystem::copy_file(path, cut);
  // 60 bytes is shorter than the header plus the pixel data, so reading it must fail.
  std::filesystem::resize_file(cut, 60);
  for (const std::string& bad : {state_.dir() + "/none.bmp", cut}) {
    w = h = 5;
    EXPECT_EQ(OSD_ReadIconSize(bad.c_str(), &w, &h), -1) << bad;
    EXPECT_EQ(w + h, 0);
    w = h = 5;
    EXPECT_EQ(OSD_LoadIcon(bad.c_str(), &icon, &w, &h), -1) << bad;
    EXPECT_EQ(w + h, 0);
    // A failed load keeps the icon's earlier 18 bytes.
    EXPECT_EQ(icon.yuv.size(), 18u);
  }

  OSD_FreeIcon(&icon);
  EXPECT_TRUE(icon.yuv.empty());
  // Capacity 0 shows the memory was released, not only cleared.
  EXPECT_EQ(icon.yuv.capacity(), 0u);
  OSD_FreeIcons(&osd_);
  // Freeing the icons also marks the state as uninitialised.
  EXPECT_EQ(osd_.initialised, 0);
  for (const OSDIcon& g : osd_.glyphs) EXPECT_TRUE(g.yuv.empty());
}

}  // namespace
