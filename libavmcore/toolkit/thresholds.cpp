/*
 * Thresholds and binarizes float images whose values lie in 0 to 1. The global thresholds work on
 * a 256-bin histogram, where each pixel falls in bin round(v·255) kept to 8 bits: an iterative mix
 * of two class means, a percentile, and a maximum of summed class entropies. Each returns its bin
 * divided by 255. The adaptive forms compare each pixel with its box mean. The local-contrast form
 * turns each difference into a byte and picks the byte level so that a wanted share of pixels is
 * marked, all inside one caller-sized work area.
 */
#include "toolkit/thresholds.h"

#include <cstddef>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "toolkit/border_filters.h"
#include "toolkit/image_ops.h"

namespace {

// Float to unsigned by truncation: negative (and NaN) give 0, values past
// the 32-bit range saturate as the target's conversion does.
inline uint32_t ToU32(float x) {
  // Written as !(x > 0) so that NaN also gives 0.
  if (!(x > 0.0f)) return 0;
  if (x >= 4294967296.0f) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(x);
}

// Adding 0.5 before truncating rounds to the nearest bin. The mask wraps values past 1: 1.2 gives
// 306, which wraps to bin 50.
inline uint32_t HistBin(float v) { return ToU32(std::fma(v, 255.0f, 0.5f)) & 255u; }

void Histogram(const Matrix* img, uint32_t hist[256]) {
  std::memset(hist, 0, sizeof(uint32_t) * 256);
  if (img->cols < 1 || img->rows < 1) return;
  const ptrdiff_t n = static_cast<ptrdiff_t>(img->cols) * img->rows;
  for (ptrdiff_t i = 0; i < n; ++i) ++hist[HistBin(img->data[i])];
}

// The iterative threshold as a bin number (0 when it stops at once).
int IterativeBin(const Matrix* img, float a) {
  uint32_t hist[256];
  Histogram(img, hist);
  int lowest = -1, highest = -1;
  for (int i = 0; i < 256; ++i)
    if (hist[i]) {
      if (lowest < 0) lowest = i;
      highest = i;
    }
  // The search starts at the middle of the occupied bins: with bins 10 to 200 in use, t = 10 + 191
  // / 2 = 105. An empty histogram starts at 128, breaks at once and returns 0.
  int t = lowest < 0 ? 128 : lowest + (highest - lowest + 1) / 2;
  // The totals run on over the iterations (they are not reset).
  uint64_t countBelow = 0, sumBelow = 0, countAbove = 0, sumAbove = 0;
  int result = 0;
  // The accumulated totals settle quickly; the cap only guards against an
  // endless alternation.
  for (int iter = 0; iter < 1000; ++iter) {
    for (int i = 0; i < 256; ++i) {
      if (i <= t) {
        countBelow += hist[i];
        sumBelow += static_cast<uint64_t>(i) * hist[i];
      } else {
        countAbove += hist[i];
        sumAbove += static_cast<uint64_t>(i) * hist[i];
      }
    }
    // When either side is empty the loop stops and returns the previous result, which is 0 on the
    // first pass.
    if (countBelow == 0 || countAbove == 0) break;
    const float meanBelow = static_cast<float>(sumBelow) / static_cast<float>(countBelow);
    const float meanAbove = static_cast<float>(sumAbove) / static_cast<float>(countAbove);
    // mix = a·meanAbove + (1 − a)·meanBelow, so a = 0.5 gives the midpoint of the two means.
    const float mix = std::fma(a, meanAbove, (1.0f - a) * meanBelow);
    const int next = static_cast<int>(static_cast<double>(mix) + 0.5);
    result = next;
    if (next == t) break;
    t = next;
  }
  return result;
}

void BinarizeAbove(Matrix* img, double t) {
  if (img->cols < 1 || img->rows < 1) return;
  const ptrdiff_t n = static_cast<ptrdiff_t>(img->cols) * img->rows;
  for (ptrdiff_t i = 0; i < n; ++i) img->data[i] = img->data[i] > t ? 1.0f : 0.0f;
}

}  // namespace

float Image_IterativeThreshold(const Matrix* img, float a) {
  return static_cast<float>(IterativeBin(img, a) / 255.0);
}

void Image_BinarizeIterative(Matrix* img, float a) {
  const int t = IterativeBin(img, a);
  BinarizeAbove(img, t / 255.0);
}

float Image_PercentileThreshold(const Matrix* img, float p) {
  uint32_t hist[256];
  Histogram(img, hist);
  // target = ⌊cols·p·rows⌋. With 100 pixels and p = 0.5 it is 50, and the first bin whose running
  // count passes 50 is returned. If no bin up to 254 passes it, the result is 1.
  const int64_t target = static_cast<int64_t>(static_cast<float>(img->cols) * p * static_cast<float>(img->rows));
  int64_t sum = 0;
  for (int i = 0; i < 255; ++i) {
    sum += hist[i];
    if (sum > target) return static_cast<float>(i / 255.0);
  }
  return 1.0f;
}

float Image_EntropyThreshold(const Matrix* img) {
  uint32_t counts[256];
  Histogram(img, counts);
  double hist[256];
  for (int i = 0; i < 256; ++i) hist[i] = counts[i];
  const float total = static_cast<float>(img->cols) * static_cast<float>(img->rows);
  double best = 0.0;
  int bestT = 0;
  for (int t = 0; t < 256; ++t) {
    // p1 starts at 0.1 so that an empty lower class does not divide by zero. The +1 inside the log
    // keeps empty bins out of log 0.
    float p1 = 0.1f;
    for (int i = 0; i <= t; ++i) p1 += static_cast<float>(hist[i]);
    double h1 = 0.0;
    for (int i = 0; i <= t; ++i) h1 += -(hist[i] / p1) * std::log((hist[i] + 1.0) / p1);
    double h2 = 0.0;
    if (t < 255) {
      // p2 is the total minus p1, including its 0.1 offset. At t = 255 the upper class is empty
      // and h2 stays 0.
      const float p2 = total - p1;
      for (int i = t + 1; i < 256; ++i) h2 += -(hist[i] / p2) * std::log((hist[i] + 1.0) / p2);
    }
    const double score = h1 + h2;
    // best starts at 0, so if no score is positive the threshold is bin 0.
    if (score > best) {
      best = score;
      bestT = t;
    }
  }
  return static_cast<float>(bestT / 255.0);
}

void Image_Binarize(Matrix* img, float t) {
  if (img->cols < 1 || img->rows < 1) return;
  const ptrdiff_t n = static_cast<ptrdiff_t>(img->cols) * img->rows;
  for (ptrdiff_t i = 0; i < n; ++i) img->data[i] = img->data[i] > t ? 1.0f : 0.0f;
}

void Image_AdaptiveThreshold(Matrix* img, int32_t k, float offset) {
  if (img->cols < 1 || img->rows < 1) return;
  const ptrdiff_t n = static_cast<ptrdiff_t>(img->cols) * img->rows;
  // Left uninitialised: the box mean writes every element.
  std::unique_ptr<float[]> mean(new float[static_cast<size_t>(n)]);
  Image_AdaptiveThresholdBuffered(img, k, offset, mean.get());
}

// mean must hold cols·rows floats. The box mean is written into it before any pixel is replaced.
void Image_AdaptiveThresholdBuffered(Matrix* img, int32_t k, float offset, float* mean) {
  if (img->cols < 1 || img->rows < 1) return;
  const ptrdiff_t n = static_cast<ptrdiff_t>(img->cols) * img->rows;
  Matrix m{img->cols, img->rows, mean};
  Image_BoxMean(img, &m, k, k);
  const int K = static_cast<int>(static_cast<double>(offset) * 255.0 + 0.5);
  float table[768];
  // Entry i stands for a difference d = (i + 0.5) / 256 − 1. With offset 0.1, K = 26 and the
  // entries from 230 up are 1, so pixels at or above about mean − 0.0996 become 1 and the rest
  // become 0.
  for (int i = 0; i < 768; ++i) table[i] = (i - 255 > -K) ? 1.0f : 0.0f;
  for (ptrdiff_t i = 0; i < n; ++i) {
    const double idx = (static_cast<double>(img->data[i] - mean[i]) + 1.0) * 256.0 - 0.5;
    // Pixels outside 0..1 would index past the table: clamp.
    int index;
    // NaN also takes index 0.
    if (!(idx > 0.0))
      index = 0;
    else if (idx >= 767.0)
      index = 767;
    else
      index = static_cast<int>(idx);
    img->data[i] = table[index];
  }
}

int64_t Image_LocalContrastWorkSize(int width, int height, int k) {
  if (width < 1 || height < 1) return 0;
  const int64_t n = static_cast<int64_t>(width) * height;
  const int64_t scratch = static_cast<int64_t>(width + 2 * k) * (height + 2 * k);
  // The size is n mean floats (4n bytes) and n contrast bytes, rounded up to 16, plus the box
  // filter's padded image of floats. For 10 × 10 with k = 2: 500 rounds up to 512, plus 4 · 14 ·
  // 14 = 784, giving 1296. It must match the offsets computed below.
  return ((4 * n + n + 15) & ~int64_t{15}) + 4 * scratch;
}

void Image_LocalContrastThreshold(const Matrix* img, ImageU8* dst, uint8_t* work, int32_t k,
                                  float scale, float low, float fraction) {
  const int32_t w = img->cols, h = img->rows;
  // The marks are written by pixel index: a mask of another size would be
  // overrun.
  if (w < 1 || h < 1 || dst->width != w || dst->height != h) return;
  const ptrdiff_t n = static_cast<ptrdiff_t>(w) * h;
  // Work area: the mean image, the contrast bytes, then (aligned) the box
  // filter's padded copy.
  float* mean = reinterpret_cast<float*>(work);
  uint8_t* contrast = work + 4 * n;
  float* scratch = reinterpret_cast<float*>(work + ((4 * n + n + 15) & ~ptrdiff_t{15}));
  Matrix m{w, h, mean};
  Image_BoxMeanBuffered(img, &m, k, k, scratch);
  uint32_t hist[256] = {0};
  const float gain = 127.0f / scale;
  for (ptrdiff_t i = 0; i < n; ++i) {
    // A difference equal to scale maps to 254. Differences below −scale clamp to 0, while those
    // past 128/127 of scale wrap through the mask.
    const uint8_t d = static_cast<uint8_t>(ToU32(std::fma(img->data[i] - mean[i], gain, 127.0f)) & 255u);
    contrast[i] = d;
    ++hist[d];
  }
  // low maps to a contrast bin: low = 0.5 gives 63 + 127 = 190.
  const int lowBin = static_cast<int>(static_cast<double>(low) * 127.0) + 127;
  const int64_t target = static_cast<int64_t>(static_cast<float>(w) * fraction * static_cast<float>(h));
  int level;
  // The scan counts from bin 254 downward until the count reaches the target. If the target is
  // never reached, the level is lowBin − 1, so every bin from lowBin up is marked. Only bins
  // strictly above the level are marked, so level 254 marks bin 255 alone.
  if (lowBin > 254 || target <= hist[254]) {
    level = 254;
  } else {
    level = lowBin - 1;
    int64_t running = hist[254];
    for (int bin = 253; bin >= lowBin; --bin) {
      running += hist[bin];
      if (running >= target) {
        level = bin;
        break;
      }
    }
  }
  // The mask is cleared first because the loop below writes only the marked pixels.
  ImageU8_Fill(dst, 0);
  for (ptrdiff_t i = 0; i < n; ++i)
    if (contrast[i] > level) dst->data[i] = 1;
}
