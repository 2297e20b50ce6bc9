/*
 * Builds, stores and paints a fast-boot surround screen that needs only one raw quad frame.
 * FastBoot_Build samples the LUT object's stitched maps into one packed source word per bird's-eye
 * pixel and converts two BMP pictures to two-byte UYVY pixels. FastBoot_Save and FastBoot_Load
 * carry that image through an eleven-word header, the LUT and both pictures. FastBoot_Render then
 * paints a screen from the image alone. Build and Load fill a local image and move it into the
 * caller's only on success.
 */
#include "pipeline/fast_boot_image.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/global_variables.h"
#include "frame/log.h"
#include "frame/whole_file.h"
#include "surround/lutob.h"
#include "toolkit/bmp_file.h"
#include "toolkit/frame_savers.h"
#include "toolkit/pixel_formats.h"
#include "frame/read_open.h"

namespace {

// Element counts each block must have, taken in size_t so sides up to kFastBootMaxSide cannot
// overflow int.
size_t LutWords(const FastBootImage& m) { return static_cast<size_t>(m.Wb) * m.H; }
size_t Pic1Bytes(const FastBootImage& m) { return static_cast<size_t>(m.CW) * m.CH * 2; }
size_t Pic2Bytes(const FastBootImage& m) { return static_cast<size_t>(m.W - m.Wb) * (m.H - m.Hb) * 2; }

// Shared gate for built and loaded images: each side lies in 0..kFastBootMaxSide and Wb, Hb fit
// the screen so picture 2's sides are not negative. QW must be even so every pixel pair CopyPixel
// reads lies inside a row.
bool SizesUsable(const FastBootImage& m) {
  auto side = [](int32_t v) { return v >= 0 && v <= kFastBootMaxSide; };
  // P is a row offset on the screen: beyond one side of the largest screen
  // either way the car picture is off the screen anyway.
  const bool rowOk = m.P >= -kFastBootMaxSide && m.P <= kFastBootMaxSide;
  return side(m.W) && side(m.H) && side(m.Wb) && side(m.Hb) && side(m.QW) && side(m.QH) && side(m.CW) &&
         side(m.CH) && rowOk && m.W >= 1 && m.H >= 1 && m.Wb <= m.W && m.Hb <= m.H && (m.QW & 1) == 0;
}

inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// A BMP picture as two-byte YUV pixels; false when it is not w x h.
bool LoadPicture(const char* path, int32_t w, int32_t h, std::vector<uint8_t>* out) {
  const Rgb24ImagePtr img(path != nullptr ? Bmp_LoadRGB24(path) : nullptr);
  if (img == nullptr) {
    AvmLog("FastBoot_Build: cannot read %s\n", path != nullptr ? path : "(null)");
    return false;
  }
  // Pixel data is read as B, G, R bytes along rows of img->stride bytes.
  const bool ok = img->width == w && img->height == h;
  if (!ok) AvmLog("FastBoot_Build: %s is %d x %d, not %d x %d\n", path, img->width, img->height, w, h);
  if (ok) {
    out->resize(static_cast<size_t>(w) * h * 2);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint8_t* p = img->data + static_cast<size_t>(y) * img->stride + 3 * x;
        const int B = p[0], G = p[1], R = p[2];
        // Integer BT.601 studio-range conversion. Each pixel keeps only the chroma its column owns
        // in UYVY, U on even x and V on odd x, so a stored picture copies byte for byte onto an
        // even screen column.
        const int Y = ((66 * R + 129 * G + 25 * B + 128) >> 8) + 16;
        const int C = (x & 1) == 0 ? ((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128
                                   : ((112 * R - 94 * G - 18 * B + 128) >> 8) + 128;
        uint8_t* o = &(*out)[(static_cast<size_t>(y) * w + x) * 2];
        o[0] = static_cast<uint8_t>(Clamp255(C));
        o[1] = static_cast<uint8_t>(Clamp255(Y));
      }
  }
  return ok;
}

// Output pixel (x, y) of a UYVY screen from the source pixel (sx, sy) of a
// UYVY picture: its luma and the chroma byte of the output's parity.
inline void CopyPixel(const uint8_t* src, int32_t srcW, int32_t sx, int32_t sy, uint8_t* dst, int32_t dstW,
                      int32_t x, int32_t y) {
  // The source is read as its whole UYVY pair from the even column sx & ~1: U, even Y, V, odd Y.
  const uint8_t* pair = src + (static_cast<size_t>(sy) * srcW + (sx & ~1)) * 2;
  uint8_t* o = dst + (static_cast<size_t>(y) * dstW + x) * 2;
  // The output keeps its own parity's chroma, so the screen stays valid UYVY whatever the source
  // parity; luma comes from the source's own column.
  o[0] = pair[(x & 1) ? 2 : 0];
  o[1] = pair[(sx & 1) ? 3 : 1];
}

}  // namespace

// The quad size is twice the LUT object's camera size on each side.
int FastBoot_Build(FastBootImage* m, const LUTOB* lut, const char* bmpPath1, const char* bmpPath2) {
  if (m == nullptr || lut == nullptr) return 0;
  const LutConfig& cfg = lut->cfg;
  const GlobalVariables& g = gv();
  FastBootImage t;
  t.W = g.f7;
  t.H = g.f8;
  t.Wb = g.f3;
  t.Hb = t.H;
  // Example: W 1024, Wb 624, H 600 gives 0.2 * 400 = 80, so Hb = 520 after rounding down to a
  // multiple of four and picture 2 is 400 x 80. A 1280 x 480 screen keeps Hb = H, leaving picture
  // 2 no rows.
  if (!(t.W == 1280 && t.H == 480)) t.Hb = (t.H - static_cast<int32_t>(0.2f * static_cast<float>(t.W - t.Wb))) & ~3;
  t.Hb = std::min(std::max(t.Hb, 0), t.H);
  t.QW = 2 * lut->camW;
  t.QH = 2 * lut->camH;
  t.P = cfg.carTop & ~1;
  t.Q = cfg.mmPerPixel;
  // CW is rounded down to a multiple of four, e.g. 157 becomes 156.
  t.CW = std::max(cfg.carRight - cfg.carLeft, 0) & ~3;
  t.CH = std::max(cfg.carBottom - cfg.carTop, 0);
  const Matrix& X1 = cfg.X1;
  // All five maps are indexed with X1's column count, which must equal Wb for LUT rows to line up.
  if (X1.data == nullptr || cfg.Y1.data == nullptr || cfg.X2.data == nullptr || cfg.Y2.data == nullptr ||
      cfg.W1.data == nullptr || X1.cols != t.Wb || !SizesUsable(t)) {
    AvmLog("FastBoot_Build: no stitched maps of %d columns\n", t.Wb);
    return 0;
  }
  // Each word starts as kFastBootNoSource, so rows past the maps' row count and sources outside
  // the quad take nothing from the frame.
  t.lut.assign(LutWords(t), kFastBootNoSource);
  for (int32_t r = 0; r < std::min(t.H, X1.rows); ++r)
    for (int32_t c = 0; c < t.Wb; ++c) {
      const size_t i = static_cast<size_t>(r) * X1.cols + c;
      // The dominant source: the second maps where the corner blend leans
      // towards them.
      const bool second = cfg.W1.data[i] < 0.5f;
      const float x = second ? cfg.X2.data[i] : cfg.X1.data[i], y = second ? cfg.Y2.data[i] : cfg.Y1.data[i];
      // Example: W1 0.3 selects X2/Y2; (812.6, 40.2) rounds to (813, 40) and is stored as 813 <<
      // 16 | 40. Both halves fit 16 bits since QW and QH are at most 8192.
      const long sx = std::lround(x), sy = std::lround(y);
      if (sx < 0 || sy < 0 || sx >= t.QW || sy >= t.QH) continue;
      t.lut[static_cast<size_t>(r) * t.Wb + c] = (static_cast<uint32_t>(sx) << 16) | static_cast<uint32_t>(sy);
    }
  // Each picture must match its area exactly, or nothing reaches *m.
  if (!LoadPicture(bmpPath1, t.CW, t.CH, &t.picture1) ||
      !LoadPicture(bmpPath2, t.W - t.Wb, t.H - t.Hb, &t.picture2))
    return 0;
  *m = std::move(t);
  return 1;
}

int FastBoot_Save(const FastBootImage* m, const char* path) {
  // Nothing is written unless every block has the size the header implies, so FastBoot_Load's
  // length check will accept the file.
  if (m == nullptr || path == nullptr || m->lut.size() != LutWords(*m) || m->picture1.size() != Pic1Bytes(*m) ||
      m->picture2.size() != Pic2Bytes(*m))
    return 0;
  WholeFile out(path);
  FILE* f = out.file();
  if (f == nullptr) return 0;
  int32_t head[11] = {static_cast<int32_t>(kFastBootMagic), m->H, m->W, m->Wb, m->Hb, m->QW, m->QH, m->P, 0, m->CW,
                      m->CH};
  // Q's float bits go into slot 8 unchanged rather than converted.
  memcpy(&head[8], &m->Q, 4);
  bool ok = fwrite(head, sizeof head, 1, f) == 1;
  ok = ok && (m->lut.empty() || fwrite(m->lut.data(), 4, m->lut.size(), f) == m->lut.size());
  ok = ok && (m->picture1.empty() || fwrite(m->picture1.data(), 1, m->picture1.size(), f) == m->picture1.size());
  ok = ok && (m->picture2.empty() || fwrite(m->picture2.data(), 1, m->picture2.size(), f) == m->picture2.size());
  return out.Finish(ok) ? 1 : 0;
}

int FastBoot_Load(FastBootImage* m, const char* path) {
  if (m == nullptr || path == nullptr) return 0;
  FILE* f = ReadOpen_FileLogged(path, "rb");
  if (f == nullptr) return 0;
  int32_t head[11];
  FastBootImage t;
  bool ok = fread(head, sizeof head, 1, f) == 1 && static_cast<uint32_t>(head[0]) == kFastBootMagic;
  if (ok) {
    t.H = head[1];
    t.W = head[2];
    t.Wb = head[3];
    t.Hb = head[4];
    t.QW = head[5];
    t.QH = head[6];
    t.P = head[7];
    memcpy(&t.Q, &head[8], 4);
    t.CW = head[9];
    t.CH = head[10];
    // Sizes are checked before any allocation, so a corrupt header cannot request huge blocks.
    ok = SizesUsable(t);
    if (!ok)
      AvmLog("FastBoot_Load: %s has impossible sizes (screen %d x %d, part %d x %d, quad %d x %d, car %d x %d at row %d), "
             "file refused\n",
             path, t.W, t.H, t.Wb, t.Hb, t.QW, t.QH, t.CW, t.CH, t.P);
  }
  if (ok) {
    // The blocks must be exactly as long as the header says.
    const long start = ftell(f);
    ok = fseek(f, 0, SEEK_END) == 0;
    const long end = ftell(f);
    // The bytes after the header must equal this sum exactly, neither short nor with trailing
    // data. Reading then resumes at start.
    const unsigned long long need = 4ull * LutWords(t) + Pic1Bytes(t) + Pic2Bytes(t);
    ok = ok && start >= 0 && end >= start && static_cast<unsigned long long>(end - start) == need &&
         fseek(f, start, SEEK_SET) == 0;
  }
  if (ok) {
    t.lut.resize(LutWords(t));
    t.picture1.resize(Pic1Bytes(t));
    t.picture2.resize(Pic2Bytes(t));
    ok = (t.lut.empty() || fread(t.lut.data(), 4, t.lut.size(), f) == t.lut.size()) &&
         (t.picture1.empty() || fread(t.picture1.data(), 1, t.picture1.size(), f) == t.picture1.size()) &&
         (t.picture2.empty() || fread(t.picture2.data(), 1, t.picture2.size(), f) == t.picture2.size());
  }
  fclose(f);
  if (!ok) return 0;
  *m = std::move(t);
  return 1;
}

void FastBoot_Free(FastBootImage* m) {
  if (m == nullptr) return;
  *m = FastBootImage();
}

// out must hold W x H x 2 bytes and frame QW x QH x 2. Each picture is painted only when its size
// matches, so an image with just a LUT still renders.
int FastBoot_Render(const FastBootImage* m, const uint8_t* frame, uint8_t* out) {
  if (m == nullptr || frame == nullptr || out == nullptr || m->W < 1 || m->H < 1 ||
      m->lut.size() != LutWords(*m))
    return 0;
  const int32_t W = m->W, H = m->H;
  // 128 in every byte gives mid grey with neutral chroma wherever nothing else paints.
  memset(out, 128, static_cast<size_t>(W) * H * 2);
  for (int32_t r = 0; r < H; ++r)
    for (int32_t c = 0; c < m->Wb; ++c) {
      const uint32_t e = m->lut[static_cast<size_t>(r) * m->Wb + c];
      const int32_t sx = static_cast<int32_t>(e >> 16), sy = static_cast<int32_t>(e & 0xFFFF);
      if (e == kFastBootNoSource || sx >= m->QW || sy >= m->QH) continue;
      CopyPixel(frame, m->QW, sx, sy, out, W, c, r);
    }
  // The rear camera (top-right quadrant) mirrored, 80 % of the area beside
  // the bird's-eye part, centred.
  const int32_t aw = W - m->Wb, cw = m->QW / 2, ch = m->QH / 2;
  if (aw > 0 && cw > 0 && ch > 0) {
    // Example: aw 400, quadrant 720 x 480, H 600 gives dw 320 and dh min(480, 213) = 213, placed
    // at Wb + 40, row 193.
    const int32_t dw = aw * 4 / 5, dh = std::min(H * 4 / 5, dw * ch / std::max(cw, 1));
    const int32_t x0 = m->Wb + (aw - dw) / 2, y0 = (H - dh) / 2;
    for (int32_t y = 0; y < dh; ++y)
      for (int32_t x = 0; x < dw; ++x) {
        // Mirrored: x 0 reads column QW - 1 and x dw - 1 reads near column cw; rows come from the
        // top half.
        const int32_t sx = cw + (cw - 1 - x * cw / std::max(dw, 1)), sy = y * ch / std::max(dh, 1);
        CopyPixel(frame, m->QW, sx, sy, out, W, x0 + x, y0 + y);
      }
  }
  // Pixels falling outside the screen are dropped, so P may put the car partly off screen.
  auto lay = [&](const std::vector<uint8_t>& pic, int32_t pw, int32_t ph, int32_t x0, int32_t y0) {
    for (int32_t y = 0; y < ph; ++y) {
      if (y0 + y < 0 || y0 + y >= H) continue;
      for (int32_t x = 0; x < pw; ++x) {
        if (x0 + x < 0 || x0 + x >= W) continue;
        memcpy(out + (static_cast<size_t>(y0 + y) * W + x0 + x) * 2, &pic[(static_cast<size_t>(y) * pw + x) * 2], 2);
      }
    }
  };
  // The car is centred across the bird's-eye part at an even column so its U/V bytes meet matching
  // screen parity, e.g. Wb 624 and CW 156 give 234. Both pictures go over the camera views.
  if (m->picture1.size() == Pic1Bytes(*m)) lay(m->picture1, m->CW, m->CH, ((m->Wb - m->CW) / 2) & ~1, m->P);
  if (m->picture2.size() == Pic2Bytes(*m)) lay(m->picture2, m->W - m->Wb, m->H - m->Hb, m->Wb, m->Hb);
  return 1;
}

int FastBoot_Demo() {
  const char* const imagePath = "d:\\fastboot.krv";
  const char* const framePath = "d:\\krv0";
  const char* const outPath = "d:\\xxx4.bmp";
  FastBootImage image;
  if (FastBoot_Load(&image, imagePath) != 1) {
    AvmLog("FastBoot_Demo: cannot load %s\n", imagePath);
    return 0;
  }
  // The frame file is raw two-byte pixels with no header; an empty quad counts as unreadable.
  const size_t frameBytes = static_cast<size_t>(image.QW) * image.QH * 2;
  std::vector<uint8_t> frame(frameBytes);
  FILE* f = ReadOpen_FileLogged(framePath, "rb");
  const bool read = f != nullptr && frameBytes > 0 && fread(frame.data(), 1, frameBytes, f) == frameBytes;
  if (f != nullptr) fclose(f);
  if (!read) {
    AvmLog("FastBoot_Demo: cannot read a %d x %d frame from %s\n", image.QW, image.QH, framePath);
    return 0;
  }
  std::vector<uint8_t> out(static_cast<size_t>(image.W) * image.H * 2);
  if (FastBoot_Render(&image, frame.data(), out.data()) != 1) {
    AvmLog("FastBoot_Demo: cannot render %s\n", imagePath);
    return 0;
  }
  const PackedFrame screen{image.W, image.H, out.data(), image.W * 2};
  if (Bmp_SaveFrameUYVY(&screen, outPath) == 0) {
    AvmLog("FastBoot_Demo: cannot save %s\n", outPath);
    return 0;
  }
  return 1;
}
