/*
 * Checks the OSD overlay code against reference results computed separately: a pixel-by-pixel loop
 * for the packed blit, glyph composition for date, number and text drawing, a corner table for
 * positioning, and integer BT.601 arithmetic for icon loading. The fixture writes a synthetic icon
 * set of 8 x 12 glyphs into a scoped config directory and only then initialises the shared
 * OSDState, from which every test allocates its overlay buffers. The character-to-glyph helpers
 * mirror the glyph table, so drawn and composed buffers can be compared byte for byte.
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

// Glyph cell size in pixels; every overlay width in these tests is a whole number of cells.
constexpr int32_t kSpareGW = 8, kSpareGH = 12;

// Glyph index of a character, written out from the glyph table.
int32_t SpareGlyph(char c) {
  // Digits take glyphs 0 to 9 and the characters of `others` follow from 10 in their order, so 'K'
  // is 10 + 4 = 14. Any unlisted character, such as 'x' or '?', falls back to 10, the same glyph
  // as a blank.
  if (c >= '0' && c <= '9') return c - '0';
  const std::string others = " -:/KMh.";
  const size_t at = others.find(c);
  return at == std::string::npos ? 10 : 10 + static_cast<int32_t>(at);
}

std::vector<int32_t> SpareGlyphs(const std::string& text) {
  std::vector<int32_t> g;
  for (char c : text) g.push_back(SpareGlyph(c));
  return g;
}

class OsdSpareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The icons must be on disk before OSD_Init reads the directory; a failed ASSERT here stops
    // the test before it uses an uninitialised state.
    ASSERT_TRUE(OsdIcons_Write(state_.dir(), kSpareGW, kSpareGH, 20, 10));
    ASSERT_EQ(OSD_Init(&osd_, state_.dir().c_str()), 0);
  }
  // Produces the 19 characters "YYYY-MM-DD hh:mm:ss" in local time, so the expected glyphs follow
  // the same time zone as the drawing code.
  std::string DateText(time_t t) const {
    tm lt{};
    localtime_r(&t, &lt);
    char s[96];
    snprintf(s, sizeof s, "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour,
             lt.tm_min, lt.tm_sec);
    return s;
  }
  // A buffer of `glyphs` glyphs of varied pixels, about a quarter of them transparent.
  OverlayBuffer NoiseBuffer(int32_t glyphs) const {
    OverlayBuffer b;
    OSD_AllocOverlay(&osd_, &b);
    // The width is set after allocation, but the loop fills the whole allocated yuv, so noise also
    // lies beyond the width and shows whether a blit reads past it.
    b.width = glyphs * kSpareGW;
    // Fixed seed and linear congruential steps make the buffer identical on every run.
    uint32_t s = 12345;
    for (size_t i = 0; i < b.yuv.size(); i += 3) {
      s = s * 1103515245u + 12345u;
      // One draw in four makes luma 0, which marks a transparent pixel; the rest get luma 1 to
      // 255, so any nonzero luma is opaque.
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
TEST_F(OsdSpareTest, PackedBlitMatchesAPixelByPixelLoop) {
  constexpr int32_t W = 64, H = 24;
  const OverlayBuffer b = NoiseBuffer(5);
  // Overlay rows are laid out for kOverlayMaxGlyphs glyphs, so the row stride does not depend on
  // b.width.
  const int32_t stride = kSpareGW * kOverlayMaxGlyphs;
  const struct {
    int32_t x, y, limit;
  } cases[] = {{0, 0, 0},  {3, 5, 0},   {-5, -3, 17}, {50, 20, 0},  {7, 1, 40},
               {2, 2, 100}, {-100, 0, 0}, {10, 30, 0}, {-39, -11, 0}, {63, 23, 1},
               {INT_MIN, 0, 0}, {0, INT_MIN, 0}, {INT_MAX, INT_MAX, 0}, {INT_MIN + 3, 5, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " limit " << c.limit);
    std::vector<uint8_t> frame(W * H * 2), expect(W * H * 2);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = expect[i] = static_cast<uint8_t>(i * 7 + 3);
    // A limit of 0 or one not below the width means the full width: limit 17 clips to 17 columns,
    // while limit 100 on a 40-pixel buffer gives 40.
    const int32_t lim = c.limit > 0 && c.limit < b.width ? c.limit : b.width;
    for (int32_t fy = 0; fy < H; ++fy)
      for (int32_t fx = 0; fx < W; ++fx) {
        // 64-bit arithmetic keeps fx - INT_MIN and similar differences from overflowing for the
        // extreme offsets.
        const int64_t col = static_cast<int64_t>(fx) - c.x, row = static_cast<int64_t>(fy) - c.y;
        if (col < 0 || col >= lim || row < 0 || row >= b.height) continue;
        const uint8_t* p = &b.yuv[(static_cast<size_t>(row) * stride + col) * 3];
        if (p[0] == 0) continue;
        uint8_t* q = &expect[(static_cast<size_t>(fy) * W + fx) * 2];
        // The packed frame has two bytes per pixel with luma in the odd byte. An even frame column
        // writes its U into its own even byte and its V into the next pixel's even byte, so chroma
        // comes only from overlay pixels on even frame columns.
        q[1] = p[0];
        if (fx % 2 == 0) {
          q[0] = p[1];
          q[2] = p[2];
        }
      }
    OSD_BlitPacked(frame.data(), W, H, &b, c.x, c.y, c.limit);
    ASSERT_EQ(frame, expect);

    // The semi-planar blit covers the same luma pixels with the same values.
    if (c.limit > 0 && c.limit % kSpareGW != 0) continue;
    std::vector<uint8_t> planar(W * H * 3 / 2, 0), packed(W * H * 2, 0);
    OSD_BlitPlanar(planar.data(), W, H, &b, c.x, c.y, 0, lim / kSpareGW);
    OSD_BlitPacked(packed.data(), W, H, &b, c.x, c.y, c.limit);
    // The first W * H bytes of the planar buffer are its luma plane, compared with the odd bytes
    // of the packed frame.
    for (int32_t i = 0; i < W * H; ++i) ASSERT_EQ(planar[i], packed[2 * i + 1]) << i;
  }
}

TEST_F(OsdSpareTest, PackedBlitRefusesOddWidthsAndEmptyBuffers) {
  const OverlayBuffer b = NoiseBuffer(2);
  // An odd width cannot hold whole two-pixel pairs; every byte starts at 77, so any write would
  // show.
  std::vector<uint8_t> frame(63 * 10 * 2 + 2, 77);
  OSD_BlitPacked(frame.data(), 63, 10, &b, 0, 0, 0);
  for (uint8_t v : frame) ASSERT_EQ(v, 77);
  // A default buffer and a zero-glyph buffer must both leave the frame untouched.
  OverlayBuffer none;
  OSD_BlitPacked(frame.data(), 62, 10, &none, 0, 0, 0);
  OverlayBuffer empty = NoiseBuffer(0);
  OSD_BlitPacked(frame.data(), 62, 10, &empty, 0, 0, 0);
  for (uint8_t v : frame) ASSERT_EQ(v, 77);
}

TEST_F(OsdSpareTest, DateTimeNumberIsLayoutAThenABlankAndThreeDigits) {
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
    ASSERT_EQ(OSD_DrawDateTimeNumberAt(&osd_, &got, c.number, t), 0);
    // 19 date characters, a blank and three digits give the 23 glyphs checked below.
    const std::vector<int32_t> g = SpareGlyphs(DateText(t) + " " + c.digits);
    ASSERT_EQ(g.size(), 23u);
    OSD_ComposeGlyphs(&osd_, &want, g.data(), static_cast<int32_t>(g.size()));
    EXPECT_EQ(got.width, 23 * kSpareGW);
    EXPECT_EQ(got.height, kSpareGH);
    // The whole yuv is compared, including the area past the drawn width.
    EXPECT_EQ(got.yuv, want.yuv);
  }
  for (int32_t bad : {-1, 1000, INT_MAX, INT_MIN}) {
    OverlayBuffer b;
    OSD_AllocOverlay(&osd_, &b);
    // Drawing the date first leaves a nonzero width, so the check below shows that a rejected
    // number resets the width to 0.
    OSD_DrawDateTimeAt(&osd_, &b, 0, t);
    EXPECT_EQ(OSD_DrawDateTimeNumberAt(&osd_, &b, bad, t), -1) << bad;
    EXPECT_EQ(b.width, 0) << bad;
  }
}

TEST_F(OsdSpareTest, TextIsDrawnAsItsComposedGlyphs) {
  constexpr int32_t W = 640, H = 360;
  // A short text: the same frame as its glyphs composed and blitted.
  const std::string text = "12:30 45.6KM/h x";
  std::vector<uint8_t> got(W * H * 3 / 2, 0), want(W * H * 3 / 2, 0);
  OSD_DrawText(got.data(), W, H, &osd_, text.c_str(), 21, 33);
  OverlayBuffer b;
  OSD_AllocOverlay(&osd_, &b);
  const std::vector<int32_t> g = SpareGlyphs(text);
  OSD_ComposeGlyphs(&osd_, &b, g.data(), static_cast<int32_t>(g.size()));
  OSD_BlitPlanar(want.data(), W, H, &b, 21, 33, 0, kOverlayMaxGlyphs);
  EXPECT_EQ(got, want);

  // Longer than a buffer holds: every glyph still lands in its place.
  const std::string longText = "0123456789-:/KMh. 0123456789-:?";
  std::vector<uint8_t> frame(W * H * 3 / 2, 0);
  OSD_DrawText(frame.data(), W, H, &osd_, longText.c_str(), 5, 100);
  const std::vector<int32_t> lg = SpareGlyphs(longText);
  for (size_t k = 0; k < lg.size(); ++k) {
    // Column 1 of glyph k in the luma plane at row 100; the synthetic icons are transparent in
    // column 0 and carry OsdIcon_Luma in column 1.
    const size_t at = static_cast<size_t>(100) * W + 5 + k * kSpareGW;
    EXPECT_EQ(frame[at + 1], OsdIcon_Luma(lg[k])) << "glyph " << k;
    EXPECT_EQ(frame[at], 0) << "transparent column " << k;
  }
  // Column 1 of the cell after the last glyph stays 0, so no extra glyph is drawn.
  EXPECT_EQ(frame[static_cast<size_t>(100) * W + 5 + lg.size() * kSpareGW + 1], 0);

  // Clipped at both sides; nothing for a null text or an overlay without icons.
  std::vector<uint8_t> small(64 * 32 * 3 / 2, 0);
  // At x = -20, glyphs 0 and 1 fall wholly off the left edge and glyph 2 is cut.
  OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), -20, 30);
  EXPECT_EQ(small[30 * 64 + 5], OsdIcon_Luma(lg[3]));  // glyph 3 starts at x = 4
  // Overhanging positions at the right and bottom; these calls only have to stay within the
  // buffer.
  OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), 60, -5);
  OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), INT_MAX - 3, 0);
  // Every following position lies wholly outside the frame, so the buffer must keep this snapshot.
  const std::vector<uint8_t> before = small;
  for (int32_t far : {INT_MIN, INT_MIN + 7, INT_MAX}) {
    OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), far, 0);
    OSD_DrawText(small.data(), 64, 32, &osd_, longText.c_str(), 0, far);
  }
  EXPECT_EQ(small, before);
  std::vector<uint8_t> untouched(64 * 32 * 3 / 2, 0);
  OSD_DrawText(untouched.data(), 64, 32, &osd_, nullptr, 0, 0);
  // A state that was never initialised has no icons, so nothing is drawn.
  OSDState none;
  OSD_DrawText(untouched.data(), 64, 32, &none, "123", 0, 0);
  for (uint8_t v : untouched) ASSERT_EQ(v, 0);
}

TEST_F(OsdSpareTest, PositionFollowsTheCornerBits) {
  // 640 x 360 frame, a 200 x 12 block, margins 16 and 10.
  const struct {
    // Bit 0x40 selects the bottom and 0x80 the right; other bits are ignored, so 0x1A acts as 0
    // and 0x60 as 0x40. Right and bottom give 423 and 337, one less than 640 - 200 - 16 = 424 and
    // 360 - 12 - 10 = 338.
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
void SpareYuv(int r, int g, int b, uint8_t out[3]) {
  // Only all-zero black gets luma 0; (0, 0, 1) gives (25 + 128) >> 8 = 0, plus 16, so it stays
  // opaque at 16.
  out[0] = (r | g | b) == 0 ? 0 : static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
  out[1] = static_cast<uint8_t>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
  out[2] = static_cast<uint8_t>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
}

TEST_F(OsdSpareTest, IconSizeLoadAndFree) {
  // 3 x 2 pixels, top row first: black, white, red / (0, 0, 1), green, blue.
  const int rgb[6][3] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 0, 1}, {0, 255, 0}, {0, 0, 255}};
  std::vector<uint8_t> px(18);
  for (int i = 0; i < 6; ++i) {
    // BMP pixel bytes are stored blue, green, red, so each triple is written in reverse.
    px[i * 3] = static_cast<uint8_t>(rgb[i][2]);
    px[i * 3 + 1] = static_cast<uint8_t>(rgb[i][1]);
    px[i * 3 + 2] = static_cast<uint8_t>(rgb[i][0]);
  }
  // Row stride 9 is three pixels of three bytes each.
  Rgb24Image img{3, 2, 0, px.data(), 9};
  const std::string path = state_.dir() + "/icon.bmp";
  ASSERT_EQ(Bmp_SaveRGB24(&img, path.c_str()), 1);

  int32_t w = 0, h = 0;
  EXPECT_EQ(OSD_ReadIconSize(path.c_str(), &w, &h), 0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  OSDIcon icon;
  ASSERT_EQ(OSD_LoadIcon(path.c_str(), &icon, &w, &h), 0);
  // Six pixels of Y, U and V bytes.
  ASSERT_EQ(icon.yuv.size(), 18u);
  for (int i = 0; i < 6; ++i) {
    uint8_t e[3];
    SpareYuv(rgb[i][0], rgb[i][1], rgb[i][2], e);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(icon.yuv[i * 3 + k], e[k]) << "pixel " << i << " byte " << k;
  }
  // Known values: white Y 235, red Y 82 U 90 V 240, the nearly black pixel opaque.
  EXPECT_EQ(icon.yuv[3], 235);
  EXPECT_EQ(icon.yuv[6], 82);
  EXPECT_EQ(icon.yuv[7], 90);
  EXPECT_EQ(icon.yuv[8], 240);
  EXPECT_EQ(icon.yuv[9], 16);

  // Missing and truncated files: -1, sizes 0, the icon as it was.
  const std::string cut = state_.dir() + "/cut.bmp";
  std::filesystem::copy_file(path, cut);
  // Cut to 60 bytes, which ends inside the pixel data.
  std::filesystem::resize_file(cut, 60);
  for (const std::string& bad : {state_.dir() + "/none.bmp", cut}) {
    w = h = 5;
    EXPECT_EQ(OSD_ReadIconSize(bad.c_str(), &w, &h), -1) << bad;
    // The sum checks that both outputs were reset to 0.
    EXPECT_EQ(w + h, 0);
    w = h = 5;
    EXPECT_EQ(OSD_LoadIcon(bad.c_str(), &icon, &w, &h), -1) << bad;
    EXPECT_EQ(w + h, 0);
    // A failed load keeps the pixels from the earlier successful load.
    EXPECT_EQ(icon.yuv.size(), 18u);
  }

  OSD_FreeIcon(&icon);
  EXPECT_TRUE(icon.yuv.empty());
  // Capacity 0 shows the memory was released, not merely cleared.
  EXPECT_EQ(icon.yuv.capacity(), 0u);
  // Frees every glyph of the state and marks it uninitialised.
  OSD_FreeIcons(&osd_);
  EXPECT_EQ(osd_.initialised, 0);
  for (const OSDIcon& g : osd_.glyphs) EXPECT_TRUE(g.yuv.empty());
}

}  // namespace
