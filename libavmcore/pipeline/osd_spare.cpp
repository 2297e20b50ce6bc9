// Overlay operations the recording road does not use: icon size and release,
// a blit into packed U Y V Y frames and free text.
#include <algorithm>
#include <cstring>

#include "frame/log.h"
#include "pipeline/osd_overlay.h"
#include "toolkit/bmp_file.h"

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

void OSD_BlitPacked(uint8_t* frame, int32_t width, int32_t height, const OverlayBuffer* b, int32_t x, int32_t y,
                    int32_t widthLimit) {
  if (frame == nullptr || b->valid == 0 || b->width <= 0 || b->glyphWidth <= 0) return;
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
      row[2 * static_cast<size_t>(fx) + 1] = p[0];
      if ((fx & 1) == 0) {
        row[2 * static_cast<size_t>(fx)] = p[1];
        row[2 * static_cast<size_t>(fx) + 2] = p[2];
      }
    }
  }
}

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
