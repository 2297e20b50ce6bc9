/*
 * Undistorts a lens-model-3 camera picture into a pinhole view of a chosen field of view, roll,
 * shift and mirror, and offers small edge-curve helpers. UndistortCamera_BuildMap projects every
 * eighth output pixel, plus the last row and column, through CameraModel_UndistPointToImage into
 * source coordinates, then hands the sparse map to ViewMap_Repair8. BmpUndistortFile and
 * Rgb24UndistortBuffer each own a pair of width x height float maps, build them through that
 * function and then sample a source picture: bilinear for the grey BMP, nearest pixel for packed
 * 3-byte buffers.
 */
#include "camera/view_utilities.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "camera/camera_model.h"
#include "camera/view_map_repair.h"
#include "camera/view_point_mapping.h"
#include "toolkit/bmp_file.h"
#include "toolkit/sampling.h"

// Example with n = 11 and k = 1: kind 3 at i = 10 gives 10 * (1 + 1^1.5) = 20, while any other
// kind at i = 0 gives j = 10 and 10 - 2 * 10 = -10. In that second form the far end i = n - 1
// stays at n - 1.
float EdgeCurve_Position(int32_t kind, int32_t n, int32_t i, float k) {
  const float nm1 = static_cast<float>(n - 1), fi = static_cast<float>(i);
  if (kind == 3) return fi * (1.0f + std::pow(k * fi / nm1, 1.5f));
  const float j = nm1 - fi;
  return nm1 - (1.0f + std::pow(k * j / nm1, 1.5f)) * j;
}

// Both branches give the displacement as a non-negative size for k >= 0: kind 3 returns position -
// i, any other kind returns i - position. With n = 11 and k = 1, kind 3 at i = 10 and another kind
// at i = 0 both give 10.
float EdgeCurve_Shift(int32_t kind, int32_t n, int32_t i, float k) {
  const float fi = static_cast<float>(i);
  if (kind == 3) return fi * std::pow(k * fi / static_cast<float>(n - 1), 1.5f);
  return fi - EdgeCurve_Position(kind, n, i, k);
}

// The ends stay fixed, since 0 maps to 0 and n - 1 maps to n - 1, and the middle is pulled in.
// Example with n = 11: i = 5 gives 5 * 0.95 = 4.75.
float LinearRamp(int32_t n, int32_t i) {
  const float fi = static_cast<float>(i);
  return fi * (0.9f + 0.1f * fi / static_cast<float>(n - 1));
}

void UndistortCamera_BuildMap(const UndistortCamera* cam, const UndistortShape& shape, Matrix* mx,
                              Matrix* my) {
  const int32_t mirror = shape.mirror;
  const float fovDeg = shape.fovDeg, divisor = shape.divisor, shiftX = shape.shiftX,
              shiftY = shape.shiftY;
  const float verticalScale = shape.verticalScale, rollDeg = shape.rollDeg;
  const int32_t W = mx->cols, H = mx->rows;
  const long n = static_cast<long>(W) * H;
  // Every entry starts as -2, meaning no source. Pixels between the 8-pixel grid keep that value
  // until ViewMap_Repair8 runs, and so do grid pixels whose source falls outside the camera
  // picture.
  for (long i = 0; i < n; ++i) mx->data[i] = my->data[i] = -2.0f;
  if (W < 1 || H < 1) return;
  // The focal length makes half the output width subtend fovDeg / divisor degrees. Example: W =
  // 1280, fovDeg = 45 and divisor = 1 give tan(45 deg) = 1, so f = 640.
  const float f = (static_cast<float>(W) / 2.0f) / std::tan(fovDeg * 0.017453292f / divisor);
  // The principal point comes from the last column of the 3 x 3 K's first two rows, rescaled from
  // the camera picture to the output size and then moved by the caller's shift.
  const float px = static_cast<float>(W) * cam->K.data[2] / static_cast<float>(cam->width) - shiftX;
  const float py = static_cast<float>(H) * cam->K.data[5] / static_cast<float>(cam->height) - shiftY;
  const float roll = rollDeg * 0.017453292f, cs = std::cos(roll), sn = std::sin(roll);
  // The clamp makes the loops land on the last row and column even when the size is not a multiple
  // of 8. Example: H = 20 visits rows 0, 8, 16 and 19.
  auto grid = [](int32_t len, int32_t i) { return i < len - 1 ? i : len - 1; };
  for (int32_t i = 0;; i += 8) {
    const int32_t r = grid(H, i);
    for (int32_t j = 0;; j += 8) {
      const int32_t c = grid(W, j);
      const float dx = static_cast<float>(c) - px;
      const float dy = (static_cast<float>(r) - py) * verticalScale;
      // The pixel offset is rotated by the roll before its angle from the axis is computed.
      const float u = cs * dx - sn * dy, v = cs * dy + sn * dx;
      float cu, cv;
      View_DirectionSplit(u, v, &cu, &cv);
      const float theta = std::atan(std::sqrt(u * u + v * v) / f);
      float sx = -2.0f, sy = -2.0f;
      CameraModel_UndistPointToImage(3, &cam->K, &cam->D, &sx, &sy, 0, theta * divisor, cu, cv);
      // The projection uses the unmirrored column c; mirroring only changes which column the
      // result is stored in.
      const int32_t col = mirror ? W - 1 - c : c;
      const long k = static_cast<long>(r) * W + col;
      // Only sources at least one pixel inside the camera picture are kept.
      if (sx >= 1.0f && sx <= static_cast<float>(cam->width - 1) && sy >= 1.0f &&
          sy <= static_cast<float>(cam->height - 1)) {
        mx->data[k] = sx;
        my->data[k] = sy;
      }
      if (c == W - 1) break;
    }
    if (r == H - 1) break;
  }
  ViewMap_Repair8(mx, my);
}

int BmpUndistortFile(const char* bmpPath, const char* outPath, const UndistortCamera* cam, int32_t width,
                     int32_t height, int32_t mirror, float fovDeg, float divisor, float shiftX, float shiftY,
                     float verticalScale, float rollDeg) {
  if (width < 1 || height < 1) return 0;
  MatrixPtr src(Bmp_LoadGrayFloat(bmpPath, 0));
  if (src == nullptr) return 0;
  // The vectors own the map storage, and mx and my only point into it, so the vectors must outlive
  // the remap.
  std::vector<float> xs(static_cast<size_t>(width) * height), ys(xs.size());
  Matrix mx{width, height, xs.data()}, my{width, height, ys.data()};
  UndistortCamera_BuildMap(cam, {mirror, fovDeg, divisor, shiftX, shiftY, verticalScale, rollDeg},
                           &mx, &my);
  // Only sources inside the picture are sampled; the rest stay black.
  for (size_t i = 0; i < xs.size(); ++i)
    if (!(xs[i] >= 1.0f && xs[i] <= src->cols - 1 && ys[i] >= 1.0f && ys[i] <= src->rows - 1)) xs[i] = -1.0f;
  MatrixPtr out(Image_RemapBilinearAlloc(src.get(), &mx, &my));
  // The function returns whatever Bmp_SaveFloatPlanes reports.
  const int ok = Bmp_SaveFloatPlanes(out.get(), outPath);
  return ok;
}

void Rgb24UndistortBuffer(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                          const UndistortCamera* cam, int32_t width, int32_t height, int32_t mirror, float fovDeg,
                          float divisor, float shiftX, float shiftY, float verticalScale, float rollDeg) {
  if (src == nullptr || dst == nullptr || width < 1 || height < 1) return;
  std::vector<float> xs(static_cast<size_t>(width) * height), ys(xs.size());
  Matrix mx{width, height, xs.data()}, my{width, height, ys.data()};
  UndistortCamera_BuildMap(cam, {mirror, fovDeg, divisor, shiftX, shiftY, verticalScale, rollDeg},
                           &mx, &my);
  for (size_t i = 0; i < xs.size(); ++i) {
    // std::lround picks the nearest source pixel.
    const long x = std::lround(xs[i]), y = std::lround(ys[i]);
    uint8_t* d = dst + 3 * i;
    // Entries of -2 fail the first two tests, so pixels without a source become black. Only the
    // rounded position is checked against the source size.
    if (xs[i] >= 1.0f && ys[i] >= 1.0f && x < srcWidth && y < srcHeight) {
      // Pixels are packed row-major at 3 bytes each. Output pixel i is written at byte 3 * i.
      const uint8_t* s = src + 3 * (static_cast<size_t>(y) * srcWidth + x);
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    } else {
      d[0] = d[1] = d[2] = 0;
    }
  }
}
