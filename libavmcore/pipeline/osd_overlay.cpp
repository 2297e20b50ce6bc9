/*
 * Draws date, time, speed and camera icons onto video frames. BMP icons are loaded as packed Y, U,
 * V triples per pixel, and a Y of 0 marks a transparent pixel. Text becomes glyph indices, and
 * OSD_ComposeGlyphs lays the glyph tiles side by side in an OverlayBuffer whose rows hold
 * kOverlayMaxGlyphs tiles. The blits then copy its opaque pixels into either a planar frame with a
 * half-height interleaved chroma plane or a packed frame of two bytes per pixel. OSD_Init must
 * succeed before OSD_AllocOverlay, since the buffer takes its tile size and valid flag from the
 * state at that moment.
 */
#include "pipeline/osd_overlay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/log.h"
#include "toolkit/bmp_file.h"
#include "toolkit/pixel_formats.h"

namespace {

constexpr const char* kCameraNames[4] = {"front", "back", "left", "right"};

void IconPath(char* out, size_t n, const char* dir, int32_t index) {
  snprintf(out, n, "%s/res/icon_720p_%d.bmp", dir, index);
}

// The tile is clipped to the frame: at x = -3, x0 is 3 and the first three columns are skipped.
// yuv rows are stridePixels pixels of three bytes each.
void BlitRows(uint8_t* frame, int32_t width, int32_t height, const uint8_t* yuv, int32_t stridePixels, int32_t w,
              int32_t h, int32_t x, int32_t y) {
  // In 64 bits: a position near the int limits must not wrap into the frame.
  const int64_t x0 = std::max<int64_t>(0, -static_cast<int64_t>(x)), y0 = std::max<int64_t>(0, -static_cast<int64_t>(y));
  const int64_t x1 = std::min<int64_t>(w, static_cast<int64_t>(width) - x);
  const int64_t y1 = std::min<int64_t>(h, static_cast<int64_t>(height) - y);
  uint8_t* chroma = frame + static_cast<size_t>(width) * height;
  for (int64_t r = y0; r < y1; ++r)
    for (int64_t c = x0; c < x1; ++c) {
      const uint8_t* p = yuv + (static_cast<size_t>(r) * stridePixels + c) * 3;
      if (p[0] == 0) continue;
      const int64_t fx = x + c, fy = y + r;
      frame[static_cast<size_t>(fy) * width + fx] = p[0];
      // Chroma follows the width*height luma plane with one U,V pair per 2x2 block, taken from the
      // tile pixel at even x and y.
      if ((fx & 1) == 0 && (fy & 1) == 0) {
        uint8_t* uv = chroma + static_cast<size_t>(fy / 2) * width + fx;
        uv[0] = p[1];
        uv[1] = p[2];
      }
    }
}

// Glyph indices of the date and time of t, layout A (19) or B (21), at most
// kOverlayMaxGlyphs of them.
int32_t DateGlyphs(int32_t layoutB, time_t t, int32_t* idx) {
  tm lt{};
  localtime_r(&t, &lt);
  char text[64];
  if (layoutB != 0)
    snprintf(text, sizeof text, "%04d\x11\x12%02d\x11\x12%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1,
             lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
  else
    snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
             lt.tm_hour, lt.tm_min, lt.tm_sec);
  int32_t n = 0;
  for (const char* p = text; *p != '\0' && n < kOverlayMaxGlyphs; ++p)
    idx[n++] = *p == '\x11' ? 17 : (*p == '\x12' ? 18 : OSD_GlyphIndex(*p));
  return n;
}

}  // namespace

// Outputs are zeroed first, so a failed load reports 0x0 and returns -1. rgbOrder picks which byte
// is red. Pure black gets Y 0 and therefore draws as transparent.
int32_t OSD_LoadIcon(const char* path, OSDIcon* icon, int32_t* w, int32_t* h) {
  *w = *h = 0;
  const Rgb24ImagePtr img(path != nullptr ? Bmp_LoadRGB24(path) : nullptr);
  if (img == nullptr) return -1;
  *w = img->width;
  *h = img->height;
  icon->yuv.resize(static_cast<size_t>(img->width) * img->height * 3);
  for (int32_t y = 0; y < img->height; ++y)
    for (int32_t x = 0; x < img->width; ++x) {
      const uint8_t* p = img->data + static_cast<size_t>(y) * img->stride + 3 * x;
      const int r = img->rgbOrder ? p[0] : p[2], g = p[1], b = img->rgbOrder ? p[2] : p[0];
      uint8_t* o = &icon->yuv[(static_cast<size_t>(y) * img->width + x) * 3];
      o[0] = (r | g | b) == 0 ? 0 : Rgb_ToY(r, g, b);
      o[1] = Rgb_ToU(r, g, b);
      o[2] = Rgb_ToV(r, g, b);
    }
  return 0;
}

int32_t OSD_ReadIconSize(const char* path, int32_t* w, int32_t* h) {
  *w = *h = 0;
  // The whole file goes through the checked reader: icons are small, and a
  // size is only worth having from a file whose pixels are all there.
  const Rgb24ImagePtr img(path != nullptr ? Bmp_LoadRGB24(path) : nullptr);
  if (img == nullptr) return -1;
  *w = img->width;
  *h = img->height;
  return 0;
}

void OSD_FreeIcon(OSDIcon* icon) { std::vector<uint8_t>().swap(icon->yuv); }

// Characters without a glyph fall back to 10, the space.
int32_t OSD_GlyphIndex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  switch (c) {
    case ' ': return 10;
    case '-': return 11;
    case ':': return 12;
    case '/': return 13;
    case 'K': return 14;
    case 'M': return 15;
    case 'h': return 16;
    case '.': return 17;
    default: return 10;
  }
}

// The blank glyph loads first and fixes the glyph size; without it Init fails with the state
// cleared. Any other glyph that fails to load or differs in size takes a copy of the blank's
// pixels, so every tile is gw by gh.
int32_t OSD_Init(OSDState* osd, const char* dir) {
  OSD_FreeIcons(osd);
  char path[512];
  IconPath(path, sizeof path, dir, kBlankGlyph);
  int32_t gw = 0, gh = 0;
  OSDIcon blank;
  if (OSD_LoadIcon(path, &blank, &gw, &gh) != 0 || gw <= 0 || gh <= 0) {
    AvmLog("Init OSD Failed \n ");
    return -1;
  }
  osd->glyphWidth = gw;
  osd->glyphHeight = gh;
  for (int32_t i = 0; i < kGlyphCount; ++i) {
    osd->glyphs[i].index = i;
    if (i == kBlankGlyph) {
      osd->glyphs[i].yuv = blank.yuv;
      continue;
    }
    IconPath(path, sizeof path, dir, i);
    int32_t w = 0, h = 0;
    if (OSD_LoadIcon(path, &osd->glyphs[i], &w, &h) != 0 || w != gw || h != gh) osd->glyphs[i].yuv = blank.yuv;
  }
  bool camsOk = true;
  // Camera icons must all load and share the first icon's size. The loop stops at the first
  // failure, which only clears cameraIconsValid and does not fail Init.
  for (int k = 0; k < 4 && camsOk; ++k) {
    snprintf(path, sizeof path, "%s/res/icon_720p_%s.bmp", dir, kCameraNames[k]);
    int32_t w = 0, h = 0;
    osd->cameras[k].index = k;
    camsOk = OSD_LoadIcon(path, &osd->cameras[k], &w, &h) == 0 && w > 0 && h > 0;
    if (k == 0) {
      osd->cameraWidth = w;
      osd->cameraHeight = h;
    } else if (w != osd->cameraWidth || h != osd->cameraHeight) {
      camsOk = false;
    }
  }
  osd->cameraIconsValid = camsOk ? 1 : 0;
  osd->initialised = 1;
  AvmLog("Init OSD OK \n ");
  return 0;
}

void OSD_FreeIcons(OSDState* osd) {
  for (OSDIcon& g : osd->glyphs) OSD_FreeIcon(&g);
  for (OSDIcon& c : osd->cameras) OSD_FreeIcon(&c);
  *osd = OSDState{};
}

// The buffer is zero-filled, so unused tile area stays transparent; valid copies initialised as it
// stands at this moment.
void OSD_AllocOverlay(const OSDState* osd, OverlayBuffer* b) {
  b->glyphWidth = osd->glyphWidth;
  b->height = osd->glyphHeight;
  b->width = 0;
  b->yuv.assign(static_cast<size_t>(osd->glyphWidth) * kOverlayMaxGlyphs * osd->glyphHeight * 3, 0);
  b->valid = osd->initialised;
}

void OSD_FreeOverlay(OverlayBuffer* b) { *b = OverlayBuffer{}; }

void OSD_ComposeGlyphs(const OSDState* osd, OverlayBuffer* b, const int32_t* indices, int32_t count) {
  // A buffer sized for another glyph width gets width 0 and nothing is copied into it.
  if (osd->initialised == 0 || b->valid == 0 || b->glyphWidth != osd->glyphWidth) {
    b->width = 0;
    return;
  }
  count = std::max(0, std::min(count, kOverlayMaxGlyphs));
  const int32_t gw = osd->glyphWidth, gh = osd->glyphHeight, stride = gw * kOverlayMaxGlyphs;
  for (int32_t g = 0; g < count; ++g) {
    const int32_t idx = indices[g] >= 0 && indices[g] < kGlyphCount ? indices[g] : kBlankGlyph;
    const std::vector<uint8_t>& src = osd->glyphs[idx].yuv;
    for (int32_t r = 0; r < gh; ++r)
      memcpy(&b->yuv[(static_cast<size_t>(r) * stride + g * gw) * 3], &src[static_cast<size_t>(r) * gw * 3],
             static_cast<size_t>(gw) * 3);
  }
  // width is in pixels; OSD_BlitPlanar recovers the glyph count as width / glyphWidth.
  b->width = count * gw;
}

void OSD_DrawDateTimeAt(const OSDState* osd, OverlayBuffer* b, int32_t layoutB, time_t t) {
  int32_t idx[kOverlayMaxGlyphs];
  const int32_t n = DateGlyphs(layoutB, t, idx);
  OSD_ComposeGlyphs(osd, b, idx, n);
}

int32_t OSD_DrawDateTimeNumberAt(const OSDState* osd, OverlayBuffer* b, int32_t number, time_t t) {
  if (number < 0 || number > 999) {
    AvmLog("OSD_DrawDateTimeNumber: number %d outside 0..999\n", number);
    b->width = 0;
    return -1;
  }
  // Four spare slots hold a blank and three digits with leading zeros, so 7 gives 0, 0, 7.
  // ComposeGlyphs keeps only the first kOverlayMaxGlyphs, so the number shows only when the date
  // leaves room.
  int32_t idx[kOverlayMaxGlyphs + 4];
  int32_t n = DateGlyphs(0, t, idx);
  idx[n++] = kBlankGlyph;
  idx[n++] = number / 100;
  idx[n++] = number / 10 % 10;
  idx[n++] = number % 10;
  OSD_ComposeGlyphs(osd, b, idx, n);
  return 0;
}

int32_t OSD_DrawDateTimeNumber(const OSDState* osd, OverlayBuffer* b, int32_t number) {
  return OSD_DrawDateTimeNumberAt(osd, b, number, time(nullptr));
}

void OSD_DrawDateTime(const OSDState* osd, OverlayBuffer* b, int32_t layoutB) {
  OSD_DrawDateTimeAt(osd, b, layoutB, time(nullptr));
}

void OSD_DrawSpeed(const OSDState* osd, OverlayBuffer* b, int32_t mode, int32_t speed, int32_t distance) {
  char text[64] = "";
  // Bit 2 of mode adds the speed and bit 8 the distance. Speed 60 and distance 12 give "60KM/h
  // 12KM", which is 11 glyphs; with neither bit set the width stays 0.
  const bool s = (mode & 2) != 0, d = (mode & 8) != 0;
  if (s && d)
    snprintf(text, sizeof text, "%dKM/h %dKM", speed, distance);
  else if (s)
    snprintf(text, sizeof text, "%dKM/h", speed);
  else if (d)
    snprintf(text, sizeof text, "%dKM", distance);
  int32_t idx[kOverlayMaxGlyphs];
  int32_t n = 0;
  for (const char* p = text; *p != '\0' && n < kOverlayMaxGlyphs; ++p) idx[n++] = OSD_GlyphIndex(*p);
  OSD_ComposeGlyphs(osd, b, idx, n);
}

void OSD_BlitPlanar(uint8_t* frame, int32_t width, int32_t height, const OverlayBuffer* b, int32_t x, int32_t y,
                    int32_t firstGlyph, int32_t glyphs) {
  if (b->valid == 0 || b->width <= 0 || b->glyphWidth <= 0) return;
  // Draws from firstGlyph onward, limited to the glyphs composed: with 19 composed, first 11 and a
  // count of 8 draw glyphs 11 to 18.
  const int32_t total = b->width / b->glyphWidth;
  firstGlyph = std::max(0, firstGlyph);
  glyphs = std::min(glyphs, total - firstGlyph);
  if (glyphs <= 0) return;
  const int32_t stride = b->glyphWidth * kOverlayMaxGlyphs;
  BlitRows(frame, width, height, &b->yuv[static_cast<size_t>(firstGlyph) * b->glyphWidth * 3], stride,
           glyphs * b->glyphWidth, b->height, x, y);
}

void OSD_BlitPacked(uint8_t* frame, int32_t width, int32_t height, const OverlayBuffer* b, int32_t x, int32_t y,
                    int32_t widthLimit) {
  if (frame == nullptr || b->valid == 0 || b->width <= 0 || b->glyphWidth <= 0) return;
  // Packed rows are width*2 bytes with chroma shared by pixel pairs, so an odd width is refused.
  if ((width & 1) != 0) {
    AvmLog("OSD_BlitPacked: odd frame width %d\n", width);
    return;
  }
  const int32_t w = widthLimit > 0 ? std::min(widthLimit, b->width) : b->width;
  const int32_t stride = b->glyphWidth * kOverlayMaxGlyphs;
  const int64_t x0 = std::max<int64_t>(0, -static_cast<int64_t>(x)), y0 = std::max<int64_t>(0, -static_cast<int64_t>(y));
  const int64_t x1 = std::min<int64_t>(w, static_cast<int64_t>(width) - x);
  const int64_t y1 = std::min<int64_t>(b->height, static_cast<int64_t>(height) - y);
  for (int64_t r = y0; r < y1; ++r) {
    uint8_t* row = frame + static_cast<size_t>(y + r) * width * 2;
    for (int64_t c = x0; c < x1; ++c) {
      const uint8_t* p = &b->yuv[(static_cast<size_t>(r) * stride + c) * 3];
      if (p[0] == 0) continue;
      const int64_t fx = x + c;
      // Y sits in each pixel's second byte. An even pixel also writes U before its Y and V into
      // the first byte of its odd neighbour.
      row[2 * static_cast<size_t>(fx) + 1] = p[0];
      if ((fx & 1) == 0) {
        row[2 * static_cast<size_t>(fx)] = p[1];
        row[2 * static_cast<size_t>(fx) + 2] = p[2];
      }
    }
  }
}

void OSD_BlitCameraIcon(uint8_t* frame, int32_t width, int32_t height, const uint8_t* yuv, int32_t iconW,
                        int32_t iconH, int32_t x, int32_t y) {
  // Camera icons are stored without padding, so their stride equals their width.
  BlitRows(frame, width, height, yuv, iconW, iconW, iconH, x, y);
}

// Text is drawn in chunks of kOverlayMaxGlyphs glyphs through a temporary buffer, each chunk
// placed after the previous one. Drawing stops once a chunk would start at or past the right edge.
void OSD_DrawText(uint8_t* frame, int32_t width, int32_t height, const OSDState* osd, const char* text, int32_t x,
                  int32_t y) {
  if (frame == nullptr || text == nullptr || osd->initialised == 0) return;
  OverlayBuffer line;
  OSD_AllocOverlay(osd, &line);
  int32_t idx[kOverlayMaxGlyphs];
  const size_t len = strlen(text);
  for (size_t start = 0; start < len; start += kOverlayMaxGlyphs) {
    const int32_t n = static_cast<int32_t>(std::min<size_t>(kOverlayMaxGlyphs, len - start));
    for (int32_t k = 0; k < n; ++k) idx[k] = OSD_GlyphIndex(text[start + k]);
    OSD_ComposeGlyphs(osd, &line, idx, n);
    const int64_t at = x + static_cast<int64_t>(start) * osd->glyphWidth;
    if (at >= width) break;
    OSD_BlitPlanar(frame, width, height, &line, static_cast<int32_t>(at), y, 0, n);
  }
}

// Bit 0x80 aligns to the right edge and 0x40 to the bottom: width 1280, block 300 and margin 20
// give x = 1280-1-300-20 = 959.
void OSD_Position(int32_t mode, int32_t width, int32_t height, int32_t blockW, int32_t blockH, int32_t marginX,
                  int32_t marginY, int32_t* x, int32_t* y) {
  *x = (mode & 0x80) != 0 ? width - 1 - blockW - marginX : marginX;
  *y = (mode & 0x40) != 0 ? height - 1 - blockH - marginY : marginY;
}

void OSD_DrawOverlay(uint8_t* frame, int32_t width, int32_t height, const OSDState* osd, const OverlayBuffer* date,
                     const OverlayBuffer* speed, int32_t mode, int32_t marginX, int32_t marginY) {
  if (osd->initialised == 0 || frame == nullptr) return;
  const int32_t gw = osd->glyphWidth;
  const int32_t all = kOverlayMaxGlyphs;
  // With all three bits of 0xE0 set, the frame is treated as four quadrants, each getting date and
  // speed nine glyph widths in and half a glyph height down.
  if ((mode & 0xE0) == 0xE0) {
    const int32_t ox[4] = {0, width / 2, 0, width / 2}, oy[4] = {0, 0, height / 2, height / 2};
    for (int q = 0; q < 4; ++q) {
      const int32_t x = ox[q] + 9 * gw, y = oy[q] + date->height / 2;
      OSD_BlitPlanar(frame, width, height, date, x, y, 0, all);
      OSD_BlitPlanar(frame, width, height, speed, x + date->width + gw, y, 0, all);
    }
  } else {
    int32_t x = 0, y = 0;
    OSD_Position(mode, width, height, date->width + speed->width, date->height, marginX, marginY, &x, &y);
    // Bit 0x20 alone splits layout A over two lines. Glyphs 0 to 9 hold the date, and glyphs 11 to
    // 18, the time, go one glyph to the right and one and a half glyph heights down.
    if ((mode & 0xE0) == 0x20) {
      OSD_BlitPlanar(frame, width, height, date, x, y, 0, 10);
      OSD_BlitPlanar(frame, width, height, date, x + gw, y + date->height + date->height / 2, 11, 8);
    } else {
      OSD_BlitPlanar(frame, width, height, date, x, y, 0, all);
      OSD_BlitPlanar(frame, width, height, speed, x + date->width + gw, y, 0, all);
    }
  }
  // Bit 16 puts the icons in a 2x2 grid around the centre, front and back above, left and right
  // below, each half an icon from the centre. Width 1280 and icon width 100 give x 490 and 690.
  if ((mode & 16) != 0 && osd->cameraIconsValid != 0) {
    const int32_t w = osd->cameraWidth, h = osd->cameraHeight;
    const int32_t fx = width / 2 - w - w / 2, bx = width / 2 + w / 2;
    const int32_t ty = height / 2 - h - h / 2, by = height / 2 + h / 2;
    const int32_t at[4][2] = {{fx, ty}, {bx, ty}, {fx, by}, {bx, by}};
    for (int k = 0; k < 4; ++k) OSD_BlitCameraIcon(frame, width, height, osd->cameras[k].yuv.data(), w, h, at[k][0], at[k][1]);
  }
}
