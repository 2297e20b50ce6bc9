/*
 * Measures and models that the moving-object detector takes of byte images. MOD_RoadModelUpdate
 * labels each block pixel as road background or foreground, testing it against the previous frame
 * and a per-row reference grey level. It then rebuilds that reference from the background means of
 * nearby rows, ready for the next update. The contrast functions share one histogram cost: the
 * summed absolute grey difference from a level to every pixel. MOD_ContrastMap stretches that cost
 * to bytes over all 256 levels, while MOD_ContrastMapF stretches it to floats over the pixels
 * present. MOD_Entropy2D builds its joint histogram on the output of MOD_BoxMean5.
 */
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "pipeline/mod_core.h"

namespace {

bool Usable(const ImageU8* img) {
  return img != nullptr && img->data != nullptr && img->width > 0 && img->height > 0;
}

}  // namespace

void MOD_RoadModelUpdate(MODBlockTracker* tracker, const ImageU8* current, const ImageU8* previous) {
  // Needs the tracker's background, foreground and row vectors at the tracker's size. The size
  // test below turns away images that do not match it.
  if (tracker == nullptr || !Usable(current) || !Usable(previous)) return;
  const int32_t w = tracker->width, h = tracker->height;
  if (w < 1 || h < 1 || current->width != w || current->height != h || previous->width != w ||
      previous->height != h)
    return;
  // Sums of this update only: accumulated over the frames they would
  // overflow within the hour and the reference would stop following the road.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* c = current->data + static_cast<size_t>(y) * w;
    const uint8_t* p = previous->data + static_cast<size_t>(y) * w;
    uint8_t* bg = tracker->background.data + static_cast<size_t>(y) * w;
    uint8_t* fg = tracker->foreground.data + static_cast<size_t>(y) * w;
    // A reference of 0 stands for no row estimate yet. In that case stillness against the previous
    // frame decides on its own.
    const int32_t ref = tracker->rowRef[y] & 0xFF;
    int32_t sum = 0, count = 0;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = c[x];
      // Example with ref 100: a pixel of 110 that was 105 before is still (5 < 18) and near the
      // road (10 < 31). It goes to background as 100 and counts toward the row mean.
      const bool still = std::abs(v - p[x]) < 18;
      const bool background = ref != 0 ? (still && std::abs(v - ref) < 31) : still;
      if (background) {
        fg[x] = 0;
        bg[x] = static_cast<uint8_t>(ref != 0 ? ref : v);
        sum += v;
        ++count;
      } else {
        // A pixel that is not background keeps its own value in both images.
        fg[x] = bg[x] = static_cast<uint8_t>(v);
      }
    }
    tracker->rowSum[y] = sum;
    tracker->rowCount[y] = count;
  }
  // Mean background over rows y-25 .. y+25, edge rows repeated, in one
  // sliding window.
  auto at = [h](int32_t r) { return r < 0 ? 0 : (r >= h ? h - 1 : r); };
  // The window for row 0 is rows -25..25, clamped. With h = 3 that counts row 0 26 times, row 1
  // once and row 2 24 times.
  int64_t s = 0, n = 0;
  for (int32_t r = -25; r <= 25; ++r) {
    s += tracker->rowSum[at(r)];
    n += tracker->rowCount[at(r)];
  }
  for (int32_t y = 0; y < h; ++y) {
    // A row whose window held no background pixel gets reference 0, which puts it back on the
    // stillness-only test at the next update.
    tracker->rowRef[y] = n > 0 ? static_cast<int32_t>(s / n) : 0;
    // Moves the window from rows y-25..y+25 to y-24..y+26 before the next row reads it.
    s += tracker->rowSum[at(y + 26)] - tracker->rowSum[at(y - 25)];
    n += tracker->rowCount[at(y + 26)] - tracker->rowCount[at(y - 25)];
  }
}

void MOD_ContrastMap(const ImageU8* image, ImageU8* out) {
  if (!Usable(image) || !Usable(out) || out->width != image->width || out->height != image->height) return;
  const size_t n = static_cast<size_t>(image->width) * image->height;
  int64_t hist[256] = {0};
  for (size_t i = 0; i < n; ++i) ++hist[image->data[i]];
  // Cost of every grey level, 0..255, whether present or not: the range runs
  // up to the cost of the far end of the scale, so a picture of few grey
  // levels is not stretched to full contrast (its small changes would pass
  // for motion).
  float cost[256];
  float lo = 0.0f, hi = 0.0f;
  for (int v = 0; v < 256; ++v) {
    float c = 0.0f;
    // cost[v] is the sum over all pixels of |v - pixel|. Example: two pixels of 10 and 30 give
    // cost[20] = 20 and cost[0] = 40.
    for (int u = 0; u < 256; ++u) c += static_cast<float>(v > u ? v - u : u - v) * static_cast<float>(hist[u]);
    cost[v] = c;
    if (v == 0 || c < lo) lo = c;
    if (v == 0 || c > hi) hi = c;
  }
  uint8_t lut[256] = {0};
  if (hi > lo)
    for (int v = 0; v < 256; ++v) lut[v] = static_cast<uint8_t>((cost[v] - lo) * 255.0f / (hi - lo));
  for (size_t i = 0; i < n; ++i) out->data[i] = lut[image->data[i]];
}

void MOD_BoxMean5(const ImageU8* image, ImageU8* out) {
  if (!Usable(image) || !Usable(out) || out->width != image->width || out->height != image->height) return;
  const int32_t w = image->width, h = image->height;
  // A padded copy keeps an in-place call correct.
  const int32_t pw = w + 4, ph = h + 4;
  std::vector<uint8_t> pad(static_cast<size_t>(pw) * ph);
  for (int32_t y = 0; y < ph; ++y) {
    const int32_t sy = y - 2 < 0 ? 0 : (y - 2 >= h ? h - 1 : y - 2);
    for (int32_t x = 0; x < pw; ++x) {
      const int32_t sx = x - 2 < 0 ? 0 : (x - 2 >= w ? w - 1 : x - 2);
      pad[static_cast<size_t>(y) * pw + x] = image->data[static_cast<size_t>(sy) * w + sx];
    }
  }
  // Running column sums of five padded rows.
  std::vector<int32_t> col(static_cast<size_t>(pw), 0);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < pw; ++x) col[x] += pad[static_cast<size_t>(y) * pw + x];
  for (int32_t y = 0; y < h; ++y) {
    // The window of output column 0 is padded columns 0..4, that is source columns -2..2 with
    // edges repeated.
    int32_t s = col[0] + col[1] + col[2] + col[3] + col[4];
    uint8_t* o = out->data + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      o[x] = static_cast<uint8_t>(s / 25.0);
      if (x + 5 < pw) s += col[x + 5] - col[x];
    }
    if (y + 1 < h)
      for (int32_t x = 0; x < pw; ++x)
        col[x] += pad[static_cast<size_t>(y + 5) * pw + x] - pad[static_cast<size_t>(y) * pw + x];
  }
}

double MOD_Entropy2D(const ImageU8* image) {
  if (!Usable(image)) return 0.0;
  const size_t n = static_cast<size_t>(image->width) * image->height;
  std::vector<uint8_t> mean(n);
  ImageU8 m{image->width, image->height, mean.data()};
  MOD_BoxMean5(image, &m);
  // 8-bit counters and a fixed divisor: the detector's thresholds (6.6 and
  // 0.5) were set on this measure, so it stays as they expect.
  std::vector<uint8_t> hist(128 * 128, 0);
  // mean >> 1 picks the row and pixel >> 1 the column. A pixel of 201 over a mean of 100 therefore
  // lands in bin 50 * 128 + 100.
  for (size_t i = 0; i < n; ++i) ++hist[static_cast<size_t>(mean[i] >> 1) * 128 + (image->data[i] >> 1)];
  double e = 0.0;
  for (uint8_t c : hist) {
    const double p = c / 16384.0;
    // Bins with p at or below 0.00001 add nothing. The divisor 16384 is the 128 x 128 bin count,
    // whatever the pixel count.
    if (p > 0.00001) e -= p * std::log2(p);
  }
  return e;
}

void MOD_ContrastCost(const ImageU8* image, double* out) {
  if (!Usable(image) || out == nullptr) return;
  const size_t n = static_cast<size_t>(image->width) * image->height;
  int64_t hist[256] = {0};
  for (size_t i = 0; i < n; ++i) ++hist[image->data[i]];
  double cost[256];
  for (int v = 0; v < 256; ++v) {
    int64_t c = 0;
    // The integer sums are exact before the conversion to double. Each pixel receives the cost of
    // its own grey level.
    for (int u = 0; u < 256; ++u) c += static_cast<int64_t>(v > u ? v - u : u - v) * hist[u];
    cost[v] = static_cast<double>(c);
  }
  for (size_t i = 0; i < n; ++i) out[i] = cost[image->data[i]];
}

void MOD_ContrastMapF(const ImageU8* image, float* out) {
  if (!Usable(image) || out == nullptr) return;
  const size_t n = static_cast<size_t>(image->width) * image->height;
  std::vector<double> c(n);
  MOD_ContrastCost(image, c.data());
  // Unlike MOD_ContrastMap, the range covers only the costs of pixels present. The least and most
  // costly levels in the image map to 0 and 1.
  const double lo = *std::min_element(c.begin(), c.end()), hi = *std::max_element(c.begin(), c.end());
  for (size_t i = 0; i < n; ++i) out[i] = hi > lo ? static_cast<float>((c[i] - lo) / (hi - lo)) : 0.0f;
}

double MOD_Entropy(const ImageU8* image) {
  if (!Usable(image)) return 0.0;
  const size_t n = static_cast<size_t>(image->width) * image->height;
  int64_t hist[256] = {0};
  for (size_t i = 0; i < n; ++i) ++hist[image->data[i]];
  double e = 0;
  for (int64_t c : hist)
    if (c > 0) {
      // Probabilities are taken over the pixel count and empty levels are skipped. A single grey
      // value gives 0, and two equal halves give 1 bit.
      const double p = static_cast<double>(c) / n;
      e -= p * std::log2(p);
    }
  return e;
}

double MOD_HistVariance(const ImageU8* image) {
  if (!Usable(image)) return 0.0;
  const size_t n = static_cast<size_t>(image->width) * image->height;
  double s = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const double b = image->data[i] >> 1;
    s += b;
    s2 += b * b;
  }
  const double m = s / n;
  // Population variance E[b^2] - E[b]^2 of the halved values. Example: pixels 0 and 4 give b = 0
  // and 2, mean 1, variance 2 - 1 = 1.
  return s2 / n - m * m;
}

void MOD_RowColumnSums(const ImageU8* image, int32_t* rowSums, int32_t* columnSums) {
  if (!Usable(image)) return;
  const int32_t w = image->width, h = image->height;
  // Either output may be null and is then skipped. A given output is zeroed first, so it covers
  // this image only; rowSums needs h entries and columnSums needs w.
  if (rowSums != nullptr) std::fill(rowSums, rowSums + h, 0);
  if (columnSums != nullptr) std::fill(columnSums, columnSums + w, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t v = image->data[static_cast<size_t>(y) * w + x];
      if (rowSums != nullptr) rowSums[y] += v;
      if (columnSums != nullptr) columnSums[x] += v;
    }
}
