// Moving-object detector thresholds: the iterative intermeans threshold of a
// histogram and the two-dimensional Otsu threshold of a byte image.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/log.h"
#include "pipeline/mod_core.h"

// Starts at the middle of the occupied range and moves t to the mean of the two class means until
// t stops changing or 256 rounds pass. Counts only at 10 and 50 give t=30 at once. Null, empty or
// all-zero input yields 0.
int32_t MOD_IsodataThreshold(const int32_t* hist, int32_t n) {
  if (hist == nullptr || n < 1) return 0;
  int32_t a = 0, b = n - 1;
  while (a < n && hist[a] == 0) ++a;
  while (b > a && hist[b] == 0) --b;
  if (a >= n) return 0;
  int32_t t = (a + b) / 2;
  for (int iter = 0; iter < 256; ++iter) {
    double s0 = 0, c0 = 0, s1 = 0, c1 = 0;
    for (int32_t i = 0; i < n; ++i) {
      if (i < t) {
        s0 += static_cast<double>(i) * hist[i];
        c0 += hist[i];
      } else {
        s1 += static_cast<double>(i) * hist[i];
        c1 += hist[i];
      }
    }
    // A threshold that empties a class ends the search with the current t.
    if (c0 == 0 || c1 == 0) break;
    const int32_t next = static_cast<int32_t>((s0 / c0 + s1 / c1) / 2);
    if (next == t) break;
    t = next;
  }
  return t;
}

// Pairs each pixel with its MOD_BoxMean5 value. For each (s, t), class 0 holds pixels whose mean
// is at most s and whose value is at most t, and the score is the trace of the between-class
// scatter. Returns the best trace, or -1 for an unusable image.
double MOD_Otsu2DValue(const ImageU8* image, int32_t* s, int32_t* t) {
  if (image == nullptr || image->data == nullptr || image->width < 1 || image->height < 1) return -1.0;
  const int32_t w = image->width, h = image->height;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<uint8_t> mean(n);
  ImageU8 m{w, h, mean.data()};
  MOD_BoxMean5(image, &m);
  std::vector<int64_t> hist(256 * 256, 0);  // [mean][pixel]
  for (size_t i = 0; i < n; ++i) ++hist[static_cast<size_t>(mean[i]) * 256 + image->data[i]];
  // Class sums in integers: pairs that split the pixels alike get the very
  // same trace, so the first of them wins whatever the rounding.
  int64_t totalMean = 0, totalPixel = 0;
  for (size_t i = 0; i < n; ++i) {
    totalMean += mean[i];
    totalPixel += image->data[i];
  }
  const double N = static_cast<double>(n);
  const double mT = static_cast<double>(totalMean) / N, pT = static_cast<double>(totalPixel) / N;
  // Column sums over the mean rows 0..s, then running sums along the pixel axis.
  int64_t colCount[256] = {0}, colMean[256] = {0}, colPixel[256] = {0};
  double best = 0.0;
  int32_t bestS = 0, bestT = 0;
  // After row si, colCount[ti] counts pixels with mean at most si and value ti; the inner running
  // sums then extend that to value at most ti.
  for (int32_t si = 0; si < 256; ++si) {
    const int64_t* row = &hist[static_cast<size_t>(si) * 256];
    for (int32_t ti = 0; ti < 256; ++ti) {
      colCount[ti] += row[ti];
      colMean[ti] += row[ti] * si;
      colPixel[ti] += row[ti] * ti;
    }
    int64_t count = 0, sumMean = 0, sumPixel = 0;
    for (int32_t ti = 0; ti < 256; ++ti) {
      count += colCount[ti];
      sumMean += colMean[ti];
      sumPixel += colPixel[ti];
      // Skipping splits with an empty class keeps w0*(1-w0) away from zero.
      if (count == 0 || count == static_cast<int64_t>(n)) continue;
      const double w0 = static_cast<double>(count) / N;
      const double a = mT * w0 - static_cast<double>(sumMean) / N;
      const double b = pT * w0 - static_cast<double>(sumPixel) / N;
      const double tr = (a * a + b * b) / (w0 * (1.0 - w0));
      // The strict comparison keeps the first maximum. If no split scores above 0, s and t stay 0.
      if (tr > best) {
        best = tr;
        bestS = si;
        bestT = ti;
      }
    }
  }
  if (s != nullptr) *s = bestS;
  if (t != nullptr) *t = bestT;
  return best;
}

int32_t MOD_Otsu2D(const ImageU8* image, int32_t* s, int32_t* t) {
  int32_t bs = 0, bt = 0;
  const double tr = MOD_Otsu2DValue(image, &bs, &bt);
  if (tr < 0.0) return -1;
  AvmLog(" Get Max tr=%f, (%d, %d)\n", tr, bs, bt);
  if (s != nullptr) *s = bs;
  if (t != nullptr) *t = bt;
  return 0;
}
