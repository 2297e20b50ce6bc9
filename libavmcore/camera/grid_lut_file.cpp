/*
 * Stores dense per-pixel source-coordinate maps as a sparse grid file, reads such files back into
 * full maps, cuts a combined four-quadrant map into one strip file per camera, and remaps a BMP
 * through a grid file. Writer and reader derive the same Geometry from width, height and shift.
 * They keep every step-th row and column plus the last one, and pack each sample as two 32-bit
 * words with a whole part and a fraction in fifteenths. The header is six int32 words followed by
 * 76 zero bytes. The reader checks the header and the file size before allocating anything. It
 * fills the samples into zeroed full maps and passes them to ViewMap_ConvertLoaded.
 */
#include "camera/grid_lut_file.h"
#include "frame/log.h"
#include "frame/whole_file.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "camera/view_map_repair.h"
#include "toolkit/bmp_file.h"
#include "toolkit/sampling.h"
#include "frame/read_open.h"

namespace {

// The largest map a view or strip of this system has is a few thousand
// pixels wide; anything far beyond is a corrupt header.
constexpr int32_t kMaxGridSide = 16384;
// 8 is the largest shift, giving a step of 16 << 8 = 4096; anything larger yields step 0, which
// MakeGeometry rejects.
constexpr int32_t kMaxShift = 8;
// A few stored samples can declare a huge map (step 4096 covers 16384 x
// 16384 with 25 of them): the maps a file expands to are bounded too, at
// 4 Mi pixels (a 2560 x 1600 view; every map of this system is smaller).
constexpr int64_t kMaxMapPixels = int64_t{1} << 22;

struct Geometry {
  int32_t step, gridW, gridH, rowBytes;
};

// The sample count is (n - 1) / step + 2: for w = 1280 and step 16 that is 79 + 2 = 81 (0, 16,
// ..., 1264, then 1279). With a non-negative shift, row bytes are (ceil(1280 / 16) + 1) * 8 = 648,
// padded to a multiple of 16 (656). With a negative shift, row bytes are gridW * 8 and unpadded.
// When n - 1 is a multiple of the step, the count is one more than the stored positions.
bool MakeGeometry(int32_t w, int32_t h, int32_t shift, Geometry* g) {
  g->step = GridLUT_StepOfShift(shift);
  if (g->step == 0 || w < 1 || h < 1 || w > kMaxGridSide || h > kMaxGridSide) return false;
  g->gridW = (w - 1) / g->step + 2;
  g->gridH = (h - 1) / g->step + 2;
  if (shift < 0) {
    g->rowBytes = g->gridW * 8;
  } else {
    int32_t bytes = ((w + g->step - 1) / g->step + 1) * 8;
    g->rowBytes = (bytes + 15) / 16 * 16;
  }
  return true;
}

bool IsStored(int32_t i, int32_t n, int32_t step) { return i % step == 0 || i == n - 1; }

// Values not above 1, NaN included, encode as 0, the blank sample. For 10.5 the whole part is 10
// and the fraction is 0.5 * 15 = 7 after truncation, so the word is 167; Decode gives 10 + 7/15 ≈
// 10.467.
uint32_t Encode(float v) {
  if (!(v > 1.0f)) return 0;
  uint32_t whole = static_cast<uint32_t>(v);
  uint32_t frac = static_cast<uint32_t>((v - static_cast<float>(whole)) * 15.0f);
  return (whole << 4) | frac;
}

float Decode(uint32_t e) {
  return static_cast<float>(e >> 4) + static_cast<float>(e & 0xFu) / 15.0f;
}

}  // namespace

int32_t GridLUT_StepOfShift(int32_t shift) {
  if (shift < 0) return 8;
  if (shift > kMaxShift) return 0;
  return 16 << shift;
}

int GridLUT_WriteFile(const Matrix* mapX, const Matrix* mapY, int32_t shift, const char* path) {
  const int32_t w = mapX->cols, h = mapX->rows;
  // An empty map writes no file and returns 0 without logging.
  if (h == 0) return 0;
  Geometry g;
  if (!MakeGeometry(w, h, shift, &g) || path == nullptr) {
    AvmLog("GridLUT_WriteFile: impossible map %d x %d shift %d\n", w, h, shift);
    return 0;
  }
  // The buffer has at least 100 bytes because it also supplies the 76 zero bytes of header
  // padding.
  std::vector<uint8_t> row(static_cast<size_t>(g.rowBytes > 100 ? g.rowBytes : 100), 0);
  WholeFile out(path);
  FILE* f = out.file();
  if (f == nullptr) {
    AvmLog("open file failed %s \n", path);
    return 0;
  }
  // The shift is stored twice, and the reader requires the two copies to match.
  int32_t head[6] = {g.gridW, g.gridH, shift, shift, w, h};
  bool ok = fwrite(head, 4, 6, f) == 6 && fwrite(row.data(), 1, 76, f) == 76;
  // The header declares gridH rows; when H - 1 is a multiple of the step
  // the stored-row rule yields one fewer, and the last row is written again
  // so that the file holds every row it declares.
  int32_t written = 0;
  for (int32_t y = 0; y < h && ok; ++y) {
    if (!IsStored(y, h, g.step)) continue;
    std::fill(row.begin(), row.end(), 0);
    int32_t k = 0;
    for (int32_t x = 0; x < w; ++x) {
      if (!IsStored(x, w, g.step)) continue;
      float vx = mapX->data[static_cast<long>(y) * w + x];
      float vy = mapY->data[static_cast<long>(y) * w + x];
      // A sample is written only when both coordinates exceed 1; otherwise its eight bytes stay
      // zero.
      if (vx > 1.0f && vy > 1.0f) {
        uint32_t pair[2] = {Encode(vx), Encode(vy)};
        memcpy(&row[static_cast<size_t>(8 * k)], pair, 8);
      }
      ++k;
    }
    ok = fwrite(row.data(), 1, static_cast<size_t>(g.rowBytes), f) ==
         static_cast<size_t>(g.rowBytes);
    ++written;
  }
  // The buffer still holds the last stored row, so the padding rows repeat it.
  while (ok && written < g.gridH) {
    ok = fwrite(row.data(), 1, static_cast<size_t>(g.rowBytes), f) ==
         static_cast<size_t>(g.rowBytes);
    ++written;
  }
  ok = out.Finish(ok);
  if (!ok) AvmLog("GridLUT_WriteFile: writing %s failed\n", path);
  return ok ? 1 : 0;
}

int GridLUT_ReadFile(const char* path, Matrix* mapX, Matrix* mapY) {
  if (path == nullptr || mapX == nullptr || mapY == nullptr) return 0;
  FILE* f = ReadOpen_FileLogged(path, "rb");
  if (f == nullptr) {
    AvmLog("open file failed %s \n", path);
    return 0;
  }
  int32_t head[6];
  Geometry g;
  bool ok = fread(head, 4, 6, f) == 6 && head[2] == head[3] &&
            MakeGeometry(head[4], head[5], head[2], &g) && head[0] == g.gridW &&
            head[1] == g.gridH && fseek(f, 76, SEEK_CUR) == 0;
  // The product is taken in 64 bits, so a 16384 x 16384 header cannot overflow before the 4 Mi
  // pixel cap applies.
  if (ok && static_cast<int64_t>(head[4]) * head[5] > kMaxMapPixels) {
    AvmLog("GridLUT_ReadFile: %s declares a %d x %d map, beyond %lld pixels\n", path, head[4], head[5],
           static_cast<long long>(kMaxMapPixels));
    ok = false;
  }
  // The grid rows must be in the file before they are allocated.
  if (ok) {
    // Comparing the bytes left after the header with gridH * rowBytes rejects a truncated or lying
    // file before grid is sized from its header.
    const long start = ftell(f);
    long end = -1;
    if (start >= 0 && fseek(f, 0, SEEK_END) == 0) end = ftell(f);
    ok = end >= start && static_cast<uint64_t>(end - start) >= static_cast<uint64_t>(g.gridH) * g.rowBytes &&
         fseek(f, start, SEEK_SET) == 0;
  }
  std::vector<uint8_t> grid;
  if (ok) {
    grid.resize(static_cast<size_t>(g.gridH) * static_cast<size_t>(g.rowBytes));
    ok = fread(grid.data(), 1, grid.size(), f) == grid.size();
  }
  fclose(f);
  if (!ok) {
    AvmLog("GridLUT_ReadFile: %s is not a valid grid-LUT file\n", path);
    return 0;
  }
  const int32_t w = head[4], h = head[5];
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::unique_ptr<float[]> xs(new (std::nothrow) float[n]);
  std::unique_ptr<float[]> ys(new (std::nothrow) float[n]);
  if (xs == nullptr || ys == nullptr) {
    AvmLog("GridLUT_ReadFile: %s: out of memory for %d x %d maps\n", path, w, h);
    return 0;
  }
  // Pixels between samples stay 0, the blank value, until ViewMap_ConvertLoaded fills in the map.
  std::fill(xs.get(), xs.get() + n, 0.0f);
  std::fill(ys.get(), ys.get() + n, 0.0f);
  // gr counts stored rows only; a padding row the writer repeated is read into grid but never
  // decoded.
  int32_t gr = 0;
  for (int32_t y = 0; y < h; ++y) {
    if (!IsStored(y, h, g.step)) continue;
    const uint8_t* row = &grid[static_cast<size_t>(gr) * static_cast<size_t>(g.rowBytes)];
    int32_t k = 0;
    for (int32_t x = 0; x < w; ++x) {
      if (!IsStored(x, w, g.step)) continue;
      uint32_t pair[2];
      memcpy(pair, row + 8 * k, 8);
      xs[static_cast<size_t>(y) * w + x] = Decode(pair[0]);
      ys[static_cast<size_t>(y) * w + x] = Decode(pair[1]);
      ++k;
    }
    ++gr;
  }
  Matrix mx{w, h, xs.get()}, my{w, h, ys.get()};
  ViewMap_ConvertLoaded(&mx, &my, g.step);
  // The caller frees the blocks with delete[].
  xs.release();
  ys.release();
  *mapX = mx;
  *mapY = my;
  return 1;
}

namespace {

struct Candidates {
  const Matrix *x1, *y1, *x2, *y2;
  int32_t wc, hc;
  // A point belongs to the quadrant only when its local coordinates lie strictly between 0 and wc
  // - 1 (or hc - 1), so points on the border count as outside.
  bool Inside(float x, float y, int32_t qx, int32_t qy) const {
    float lx = x - static_cast<float>(qx), ly = y - static_cast<float>(qy);
    return lx > 0.0f && lx < static_cast<float>(wc - 1) && ly > 0.0f &&
           ly < static_cast<float>(hc - 1);
  }
  bool Covered(long i, int32_t qx, int32_t qy) const {
    return Inside(x1->data[i], y1->data[i], qx, qy) || Inside(x2->data[i], y2->data[i], qx, qy);
  }
  // Strip value of pixel i for the quadrant at (qx, qy).
  void Value(long i, int32_t qx, int32_t qy, float* ox, float* oy) const {
    // The first candidate map wins when both fall inside; a pixel neither covers gets 0, which
    // Encode writes as blank.
    if (Inside(x1->data[i], y1->data[i], qx, qy)) {
      *ox = x1->data[i] - static_cast<float>(qx);
      *oy = y1->data[i] - static_cast<float>(qy);
    } else if (Inside(x2->data[i], y2->data[i], qx, qy)) {
      *ox = x2->data[i] - static_cast<float>(qx);
      *oy = y2->data[i] - static_cast<float>(qy);
    } else {
      *ox = 0.0f;
      *oy = 0.0f;
    }
  }
};

// One camera's strip: its quadrant's origin (qx, qy) and the rows
// [r0, r0 + rows) x columns [c0, c0 + cols) it covers.
struct Strip {
  int32_t qx, qy, r0, rows, c0, cols;
};

// Writes the strip; false when its file did not land.
bool WriteStrip(const Candidates& cand, const Strip& s, int32_t shift, const char* path,
                std::vector<float>* wx, std::vector<float>* wy) {
  const int32_t qx = s.qx, qy = s.qy, r0 = s.r0, rows = s.rows, c0 = s.c0, cols = s.cols;
  // A strip with no path or no rows or columns counts as written, so a skipped camera does not
  // fail the build.
  if (path == nullptr || rows < 1 || cols < 1) return true;
  const int32_t w = cand.x1->cols;
  // wx and wy are reused by all four strips; assign resizes and zeroes them each time.
  wx->assign(static_cast<size_t>(rows) * cols, 0.0f);
  wy->assign(static_cast<size_t>(rows) * cols, 0.0f);
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c)
      cand.Value(static_cast<long>(r0 + r) * w + c0 + c, qx, qy,
                 &(*wx)[static_cast<size_t>(r) * cols + c], &(*wy)[static_cast<size_t>(r) * cols + c]);
  Matrix mx{cols, rows, wx->data()}, my{cols, rows, wy->data()};
  return GridLUT_WriteFile(&mx, &my, shift, path) != 0;
}

}  // namespace

// Cameras 1 to 4 take the quadrants at (0, 0), (wc, 0), (0, hc) and (wc, hc) of the combined
// picture. Each strip is the band of rows or columns whose every pixel maps inside its quadrant.
// sizes receives the band widths, or scratch space when the caller passes none.
int GridLUT_BuildAndWrite(int32_t wc, int32_t hc, const Matrix* x1, const Matrix* y1,
                          const Matrix* x2, const Matrix* y2, int32_t shift,
                          const char* pathTop, const char* pathBottom, const char* pathLeft,
                          const char* pathRight, uint32_t* sizes, int32_t sideMode) {
  uint32_t unused[4];
  if (sizes == nullptr) sizes = unused;
  const Candidates cand{x1, y1, x2, y2, wc, hc};
  const int32_t w = x1->cols, h = x1->rows;
  std::vector<float> wx, wy;
  auto rowCovered = [&](int32_t r, int32_t qx, int32_t qy) {
    for (int32_t c = 0; c < w; ++c)
      if (!cand.Covered(static_cast<long>(r) * w + c, qx, qy)) return false;
    return true;
  };
  // sideMode 1 judges columns by the top half of the rows only, and sideMode 2 by the bottom half
  // only.
  int32_t bandTop = 0, bandEnd = h;
  if (sideMode == 1) bandEnd = h / 2;
  if (sideMode == 2) bandTop = h / 2;
  auto colCovered = [&](int32_t c, int32_t qx, int32_t qy) {
    for (int32_t r = bandTop; r < bandEnd; ++r)
      if (!cand.Covered(static_cast<long>(r) * w + c, qx, qy)) return false;
    return true;
  };

  // Top strip, camera 1. An uncovered row at index 1 does not end the scan.
  int32_t topRows = 0;
  for (int32_t r = 0; r < h; ++r) {
    if (rowCovered(r, 0, 0)) continue;
    if (r == 1) continue;
    // Clearing bit 0 rounds down to an even count: a first failing row of 37 gives 36 rows.
    topRows = r & ~1;
    break;
  }
  bool ok = WriteStrip(cand, {0, 0, 0, topRows, 0, w}, shift, pathTop, &wx, &wy);
  sizes[0] = static_cast<uint32_t>(topRows);

  // Bottom strip, camera 2.
  int32_t start = 0;
  for (int32_t r = h - 1; r >= 0; --r) {
    if (!rowCovered(r, wc, 0)) {
      // A failing row r makes the strip start at the even index after r: r = 600 or 601 both give
      // 602. A failing last row can push start past h, which the clamp turns into an empty strip.
      start = (r + 2) & ~1;
      break;
    }
  }
  if (start > h) start = h;
  // ok is combined after the call, so every strip is still written after an earlier one fails.
  ok = WriteStrip(cand, {wc, 0, start, h - start, 0, w}, shift, pathBottom, &wx, &wy) && ok;
  sizes[1] = static_cast<uint32_t>(h - start);

  // Left strip, camera 3.
  int32_t leftCols = 0;
  for (int32_t c = 0; c < w; ++c) {
    if (colCovered(c, 0, hc)) continue;
    if (c == 1) continue;
    // As for the top strip, a failing column 1 does not end the scan, and the count is rounded
    // down to even.
    leftCols = c & ~1;
    break;
  }
  ok = WriteStrip(cand, {0, hc, 0, h, 0, leftCols}, shift, pathLeft, &wx, &wy) && ok;
  sizes[2] = static_cast<uint32_t>(leftCols);

  // Right strip, camera 4.
  start = 0;
  for (int32_t c = w - 1; c >= 0; --c) {
    if (!colCovered(c, wc, hc)) {
      start = (c + 2) & ~1;
      break;
    }
  }
  // A failing last column gives start w or w + 1, clamped to an empty right strip.
  if (start > w) start = w;
  ok = WriteStrip(cand, {wc, hc, 0, h, start, w - start}, shift, pathRight, &wx, &wy) && ok;
  sizes[3] = static_cast<uint32_t>(w - start);
  // sizes are filled even when a write fails; only the return value reports failures.
  return ok ? 1 : 0;
}

int GridLUT_ApplyToBmp(const char* gridPath, const char* bmpPath, const char* outPath) {
  Matrix mx{0, 0, nullptr}, my{0, 0, nullptr};
  if (GridLUT_ReadFile(gridPath, &mx, &my) == 0) return 0;
  // The unique_ptrs take the read maps, so they are freed with delete[] on every return path.
  const std::unique_ptr<float[]> ownX(mx.data), ownY(my.data);
  MatrixPtr src(Bmp_LoadGrayFloat(bmpPath, 0));
  int ok = 0;
  if (src != nullptr) {
    // Decoded coordinates come from a file: anything outside the picture
    // is no source rather than a read beyond it, and so are the blank
    // (below 1) points.
    const long n = static_cast<long>(mx.cols) * mx.rows;
    const float maxX = static_cast<float>(src->cols - 1), maxY = static_cast<float>(src->rows - 1);
    for (long i = 0; i < n; ++i)
      if (!(mx.data[i] >= 1.0f && mx.data[i] <= maxX && my.data[i] >= 1.0f && my.data[i] <= maxY))
        mx.data[i] = -1.0f;
    MatrixPtr out(Image_RemapBilinearAlloc(src.get(), &mx, &my));
    // The result is 0 when the BMP cannot be loaded, and otherwise whatever the save returns.
    ok = Bmp_SaveFloatPlanes(out.get(), outPath);
  }
  return ok;
}
