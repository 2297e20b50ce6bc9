/*
 * Saves camera frames in several YUV layouts and RGB565, and float pictures, as BMP files. Each
 * frame is first converted into a temporary B, G, R block, or into a block of clipped floats, and
 * that block is passed to Bmp_SaveRGB24 or Bmp_SaveFloatPlanes. The single-frame savers check
 * their input with BadFrame and hand a conversion lambda to SaveConverted. The quad savers first
 * join four half-size pictures into one buffer. The last three functions size a frame from its
 * format code and build a padded copy, so that the converters read only inside memory the copy
 * holds.
 */
#include "toolkit/frame_savers.h"
#include "frame/log.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Logs and returns true for a null frame or a negative side. A side of 0 passes and gives an empty
// picture. A null path is logged as "(null)".
bool BadFrame(const void* frame, int w, int h, const char* path) {
  if (frame == nullptr || w < 0 || h < 0) {
    AvmLog("frame save %s rejected: no frame or bad size \n", path ? path : "(null)");
    return true;
  }
  return false;
}

// Converts into a temporary B, G, R picture of w x h and saves it.
template <class Convert>
int SaveConverted(int w, int h, const char* path, Convert convert) {
  // When w or h is 0 the vector is empty, so `none` is used instead and the image never points at
  // null.
  std::vector<uint8_t> block(static_cast<size_t>(w) * h * 3);
  uint8_t none[3] = {0, 0, 0};
  Rgb24Image rgb{w, h, 0, block.empty() ? none : block.data(), 3 * w};
  convert(&rgb);
  return Bmp_SaveRGB24(&rgb, path);
}

// Scaled, clipped-above copy of n floats read through value(i).
template <class Value>
int SaveScaled(int w, int h, const char* path, float scale, Value value) {
  std::vector<float> block(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < block.size(); ++i) {
    // Only values above 1.0 are clipped; negative values pass unchanged. With scale 0.5, a value
    // of 3.0 gives 1.5 and is stored as 1.0, while 1.0 is stored as 0.5.
    const float v = scale * value(i);
    block[i] = v > 1.0f ? 1.0f : v;
  }
  // An empty picture still has a (zero-sized) pixel block: it is saved as
  // a header-only file, not refused as a missing one.
  float none = 0.0f;
  Matrix m{w, h, block.empty() ? &none : block.data()};
  return Bmp_SaveFloatPlanes(&m, path);
}

// Joins four semi-planar pictures into one buffer of w * h luma bytes followed by w * h / 2 chroma
// bytes, then converts the joined frame with `convert`.
template <class Convert>
int SaveQuadSemiPlanar(int width, int height, const char* path, const uint8_t* const pics[4],
                       Convert convert) {
  if (width < 0 || height < 0 || !pics[0] || !pics[1] || !pics[2] || !pics[3]) {
    AvmLog("frame save %s rejected: missing picture or bad size \n", path ? path : "(null)");
    return 0;
  }
  // Odd sizes keep the quadrants at width / 2 x height / 2 in a joined
  // picture of twice that; the spare column or row is dropped.
  const int qw = width / 2, qh = height / 2;
  // With width 641 and height 481: qw is 320, qh is 240, and the joined picture is 640 x 480, or
  // 460800 bytes.
  const int w = 2 * qw, h = 2 * qh;
  std::vector<uint8_t> joined(static_cast<size_t>(w) * h * 3 / 2, 0);
  for (int k = 0; k < 4; ++k) Quad_PutSemiPlanar(pics[k], joined.data(), qw, qh, k, 0);
  // Chroma starts right after the w * h luma bytes, and both planes use stride w.
  YuvSemiPlanarFrame frame{w, h, joined.data(), joined.data() + static_cast<size_t>(w) * h, w};
  return SaveConverted(w, h, path, [&](Rgb24Image* rgb) { convert(&frame, rgb); });
}

}  // namespace

// The six single-frame savers share one pattern. The lambda captures the frame by reference and
// writes the converted pixels into SaveConverted's temporary block.
int Bmp_SaveFrameI420(const YuvPlanarFrame* frame, const char* path) {
  if (BadFrame(frame, frame ? frame->width : 0, frame ? frame->height : 0, path)) return 0;
  return SaveConverted(frame->width, frame->height, path, [&](Rgb24Image* rgb) { Yuv_I420ToRGB24(frame, rgb); });
}

int Bmp_SaveFrameNV12(const YuvSemiPlanarFrame* frame, const char* path) {
  if (BadFrame(frame, frame ? frame->width : 0, frame ? frame->height : 0, path)) return 0;
  return SaveConverted(frame->width, frame->height, path, [&](Rgb24Image* rgb) { Yuv_NV12ToRGB24(frame, rgb); });
}

int Bmp_SaveFrameNV21(const YuvSemiPlanarFrame* frame, const char* path) {
  if (BadFrame(frame, frame ? frame->width : 0, frame ? frame->height : 0, path)) return 0;
  return SaveConverted(frame->width, frame->height, path, [&](Rgb24Image* rgb) { Yuv_NV21ToRGB24(frame, rgb); });
}

int Bmp_SaveFrameYUYV(const PackedFrame* frame, const char* path) {
  if (BadFrame(frame, frame ? frame->width : 0, frame ? frame->height : 0, path)) return 0;
  return SaveConverted(frame->width, frame->height, path, [&](Rgb24Image* rgb) { Yuv_YUYVToRGB24(frame, rgb); });
}

int Bmp_SaveFrameUYVY(const PackedFrame* frame, const char* path) {
  if (BadFrame(frame, frame ? frame->width : 0, frame ? frame->height : 0, path)) return 0;
  return SaveConverted(frame->width, frame->height, path, [&](Rgb24Image* rgb) { Yuv_UYVYToRGB24(frame, rgb); });
}

int Bmp_SaveFrameRGB565(const PackedFrame* frame, const char* path) {
  if (BadFrame(frame, frame ? frame->width : 0, frame ? frame->height : 0, path)) return 0;
  return SaveConverted(frame->width, frame->height, path, [&](Rgb24Image* rgb) { Rgb565_ToRGB24(frame, rgb); });
}

int Bmp_SaveQuadrantUYVY(const PackedFrame* frame, const char* path, int cameraMask) {
  if (BadFrame(frame, frame ? frame->width : 0, frame ? frame->height : 0, path)) return 0;
  if (cameraMask == 0 || cameraMask == 15) return Bmp_SaveFrameUYVY(frame, path);
  // The lowest set bit of 0..2 picks the quadrant. Mask 6 gives 1, mask 5 gives 0, and mask 8
  // gives 3.
  const int q = (cameraMask & 1) ? 0 : (cameraMask & 2) ? 1 : (cameraMask & 4) ? 2 : 3;
  const int qw = frame->width / 2, qh = frame->height / 2;
  // Quadrants sit qw pixels (2 * qw bytes) right and qh rows down.
  ptrdiff_t offset = 0;
  // UYVY holds 2 bytes a pixel, so a right-hand quadrant starts 2 * qw bytes into the row. For a
  // 1280 x 720 frame with stride 2560 and q = 3, the offset is 1280 + 360 * 2560.
  if (q == 1 || q == 3) offset += 2 * static_cast<ptrdiff_t>(qw);
  if (q == 2 || q == 3) offset += static_cast<ptrdiff_t>(qh) * frame->stride;
  // The quadrant keeps the full frame's stride, so each of its rows steps over the other
  // quadrant's half of the row.
  PackedFrame part{qw, qh, frame->data + offset, frame->stride};
  return SaveConverted(qw, qh, path, [&](Rgb24Image* rgb) { Yuv_UYVYToRGB24(&part, rgb); });
}

int Bmp_SaveQuadNV12(int width, int height, const char* path, const uint8_t* p0, const uint8_t* p1,
                     const uint8_t* p2, const uint8_t* p3) {
  const uint8_t* const pics[4] = {p0, p1, p2, p3};
  return SaveQuadSemiPlanar(width, height, path, pics, Yuv_NV12ToRGB24);
}

int Bmp_SaveQuadNV21(int width, int height, const char* path, const uint8_t* p0, const uint8_t* p1,
                     const uint8_t* p2, const uint8_t* p3) {
  const uint8_t* const pics[4] = {p0, p1, p2, p3};
  return SaveQuadSemiPlanar(width, height, path, pics, Yuv_NV21ToRGB24);
}

int Bmp_SaveQuadUYVY(int width, int height, const char* path, const uint8_t* p0, const uint8_t* p1,
                     const uint8_t* p2, const uint8_t* p3) {
  const uint8_t* const pics[4] = {p0, p1, p2, p3};
  if (width < 0 || height < 0 || !p0 || !p1 || !p2 || !p3) {
    AvmLog("frame save %s rejected: missing picture or bad size \n", path ? path : "(null)");
    return 0;
  }
  const int qw = width / 2, qh = height / 2;
  const int w = 2 * qw, h = 2 * qh;
  // Packed 4:2:2 takes 2 bytes a pixel, so each joined row is 2 * w bytes long.
  std::vector<uint8_t> joined(static_cast<size_t>(w) * h * 2, 0);
  for (int k = 0; k < 4; ++k) Quad_PutPacked422(pics[k], joined.data(), qw, qh, k);
  PackedFrame frame{w, h, joined.data(), 2 * w};
  return SaveConverted(w, h, path, [&](Rgb24Image* rgb) { Yuv_UYVYToRGB24(&frame, rgb); });
}

int Bmp_SaveScaledFloat(const Matrix* m, const char* path, float scale) {
  // Null data is accepted only when a side is 0; SaveScaled then points the matrix at its own
  // zero.
  if (m == nullptr || m->cols < 0 || m->rows < 0 || (m->data == nullptr && m->cols > 0 && m->rows > 0)) {
    AvmLog("frame save %s rejected: no picture \n", path ? path : "(null)");
    return 0;
  }
  return SaveScaled(m->cols, m->rows, path, scale, [&](size_t i) { return m->data[i]; });
}

int Bmp_SaveFloatChannel(const FloatPixelImage* img, int channel, const char* path, float scale) {
  if (img == nullptr || channel < 0 || channel > 7 || img->width < 0 || img->height < 0 ||
      (img->data == nullptr && img->width > 0 && img->height > 0)) {
    AvmLog("frame save %s rejected: no picture or bad channel \n", path ? path : "(null)");
    return 0;
  }
  // Each pixel holds 8 floats. Pixel 3, channel 2 is read at index 26.
  return SaveScaled(img->width, img->height, path, scale, [&](size_t i) { return img->data[8 * i + channel]; });
}

namespace {

bool PackedCode(int32_t code) { return code == kPixelFormatYUYV || code == kPixelFormatUYVY; }
bool SemiPlanarCode(int32_t code) { return code == kPixelFormatNV12 || code == kPixelFormatNV21; }

}  // namespace

size_t Frame_Bytes(int32_t formatCode, int32_t width, int32_t height) {
  // A side below 1 gives 0, which the callers below treat as "no layout".
  if (width < 1 || height < 1) return 0;
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (PackedCode(formatCode)) return pixels * 2;
  // Integer division rounds down: NV12 at 5 x 3 gives 15 * 3 / 2 = 22 bytes.
  if (SemiPlanarCode(formatCode)) return pixels * 3 / 2;
  return 0;
}

bool Frame_ConvertsInPlace(int32_t formatCode, int32_t width, int32_t height) {
  // Width must be even for every code, but height must be even only for the semi-planar codes.
  if (Frame_Bytes(formatCode, width, height) == 0 || width % 2 != 0) return false;
  return PackedCode(formatCode) || height % 2 == 0;
}

FrameCopy Frame_CopyForConversion(int32_t formatCode, int32_t width, int32_t height, const uint8_t* frame) {
  FrameCopy c;
  const size_t have = Frame_Bytes(formatCode, width, height);
  // Returns an empty copy with null data and zero sizes.
  if (have == 0 || frame == nullptr) return c;
  // An odd width is rounded up by one (5 becomes 6), so every copied row holds whole chroma pairs.
  const size_t evenWidth = static_cast<size_t>(width) + static_cast<size_t>(width % 2);
  const size_t rows = static_cast<size_t>(height);
  const size_t rowBytes = PackedCode(formatCode) ? 2 * evenWidth : evenWidth;
  const size_t frameRow = PackedCode(formatCode) ? 2 * static_cast<size_t>(width) : static_cast<size_t>(width);
  // An odd height gets an extra chroma row: a height of 3 gives 2.
  const size_t chromaRows = SemiPlanarCode(formatCode) ? (rows + 1) / 2 : 0;
  // For NV12 at 5 x 3: rowBytes is 6 and there are 5 rows, so total is 30 bytes against the
  // frame's 22.
  const size_t total = rowBytes * (rows + chromaRows);
  // With nothrow new, a failed allocation returns a copy whose data is null.
  c.data.reset(new (std::nothrow) uint8_t[total]);
  if (c.data == nullptr) return c;
  // Bytes the frame does not fill, such as the padding column and missing chroma, stay 128.
  std::fill(c.data.get(), c.data.get() + total, static_cast<uint8_t>(128));
  // Row by row, the frame's rows being frameRow bytes long; the last
  // chroma row of an odd height holds what is left of the frame.
  size_t from = 0;
  // Copies frameRow bytes per row until the frame runs out. For NV12 at 5 x 3, rows 0 to 3 take 5
  // bytes each (20 in all), and row 4 takes the last 2.
  for (size_t r = 0; r < rows + chromaRows && from < have; ++r) {
    const size_t n = std::min(frameRow, have - from);
    memcpy(c.data.get() + r * rowBytes, frame + from, n);
    from += n;
  }
  c.width = width;
  c.height = height;
  c.stride = static_cast<int32_t>(rowBytes);
  // Chroma rows follow the luma rows; for packed codes chroma stays null.
  if (SemiPlanarCode(formatCode)) c.chroma = c.data.get() + rowBytes * rows;
  return c;
}
