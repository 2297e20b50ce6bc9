// Moving-object detector filters on byte images: edge padding, box means,
// the 3 x 3 median with its selection, and the separable binomial smoothing.
#include <algorithm>
#include <vector>

#include "pipeline/mod_core.h"
#include "toolkit/smoothing.h"

namespace {

// Rejects a null header, null pixels or a size below 1 on either axis. Every public filter here
// then returns without writing anything.
bool Usable(const ImageU8* img) {
  return img != nullptr && img->data != nullptr && img->width > 0 && img->height > 0;
}
bool SameSize(const ImageU8* a, const ImageU8* b) { return a->width == b->width && a->height == b->height; }
// Pulls an out-of-range coordinate onto the nearest edge. This is how each filter here repeats its
// edge pixels.
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void MOD_PadReplicateEx(const ImageU8* src, ImageU8* dst, int32_t padX, int32_t padY) {
  // Only the exact padded size is accepted. A negative pad or any size mismatch leaves dst
  // untouched.
  if (!Usable(src) || !Usable(dst) || padX < 0 || padY < 0 || dst->width != src->width + 2 * padX ||
      dst->height != src->height + 2 * padY)
    return;
  for (int32_t y = 0; y < dst->height; ++y) {
    const uint8_t* s = src->data + static_cast<size_t>(Clamp(y - padY, 0, src->height - 1)) * src->width;
    uint8_t* d = dst->data + static_cast<size_t>(y) * dst->width;
    // Example with padX = 2: dst columns 0, 1 and 2 all read src column 0, and dst column width +
    // 3 reads src column width - 1.
    for (int32_t x = 0; x < dst->width; ++x) d[x] = s[Clamp(x - padX, 0, src->width - 1)];
  }
}

void MOD_PadReplicate(const ImageU8* src, ImageU8* dst, int32_t pad) { MOD_PadReplicateEx(src, dst, pad, pad); }

void MOD_BoxMean(const ImageU8* image, ImageU8* out, int32_t a, int32_t b) {
  if (!Usable(image) || !Usable(out) || !SameSize(image, out) || a < 0 || b < 0) return;
  const int32_t w = image->width, h = image->height;
  const int32_t pw = w + 2 * a, ph = h + 2 * b;
  std::vector<uint8_t> pad(static_cast<size_t>(pw) * ph);
  ImageU8 p{pw, ph, pad.data()};
  // The padded copy is taken before any output is written, which is what lets out be image.
  MOD_PadReplicateEx(image, &p, a, b);
  const double area = static_cast<double>(2 * a + 1) * (2 * b + 1);
  // For each padded column, col holds the sum of the 2b + 1 padded rows centred on the current
  // output row. It starts with rows 0..2b, the window of output row 0.
  std::vector<int64_t> col(static_cast<size_t>(pw), 0);
  for (int32_t y = 0; y < 2 * b + 1; ++y)
    for (int32_t x = 0; x < pw; ++x) col[x] += pad[static_cast<size_t>(y) * pw + x];
  for (int32_t y = 0; y < h; ++y) {
    int64_t s = 0;
    // The window for x = 0 covers padded columns 0..2a, that is source columns -a..a. Each step
    // then adds the entering column and drops the leaving one.
    for (int32_t x = 0; x < 2 * a + 1; ++x) s += col[x];
    uint8_t* o = out->data + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      // The division truncates: a 3 x 3 sum of 2298 gives 255, not a rounded 255.33.
      o[x] = static_cast<uint8_t>(s / area);
      if (x + 2 * a + 1 < pw) s += col[x + 2 * a + 1] - col[x];
    }
    // Slides every column sum down one row. This is skipped after the last row, where row y + 2b +
    // 1 would lie past the padded image.
    if (y + 1 < h)
      for (int32_t x = 0; x < pw; ++x)
        col[x] += pad[static_cast<size_t>(y + 2 * b + 1) * pw + x] - pad[static_cast<size_t>(y) * pw + x];
  }
}

void MOD_BoxMean3(const ImageU8* image, ImageU8* out) { MOD_BoxMean(image, out, 1, 1); }

// The padded copy taken first keeps the in-place call correct.
void MOD_BoxMeanInPlace(ImageU8* image, int32_t r) { MOD_BoxMean(image, image, r, r); }

uint8_t MOD_Select(uint8_t* data, int32_t n, int32_t k) {
  if (data == nullptr || n < 1) return 0;
  // An out-of-range k is pulled to the nearest end, so k = -1 returns the smallest byte and k = n
  // the largest.
  k = Clamp(k, 0, n - 1);
  std::nth_element(data, data + k, data + n);
  return data[k];
}

void MOD_Median3(ImageU8* image) {
  if (!Usable(image)) return;
  const int32_t w = image->width, h = image->height;
  // Samples are read from this copy, so each median sees the original neighbours rather than ones
  // already replaced.
  std::vector<uint8_t> copy(image->data, image->data + static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t v[9];
      int k = 0;
      for (int32_t dy = -1; dy <= 1; ++dy)
        for (int32_t dx = -1; dx <= 1; ++dx)
          v[k++] = copy[static_cast<size_t>(Clamp(y + dy, 0, h - 1)) * w + Clamp(x + dx, 0, w - 1)];
      // Index 4 of the nine samples is the median. Because edges repeat, a corner pixel's nine
      // samples contain that pixel four times.
      std::nth_element(v, v + 4, v + 9);
      image->data[static_cast<size_t>(y) * w + x] = v[4];
    }
}

int32_t MOD_SmoothSeparable(const ImageU8* image, ImageU8* out, int32_t radius) {
  if (!Usable(image) || !Usable(out) || !SameSize(image, out) || radius < 0 || radius > 3) return 0;
  const int32_t w = image->width, h = image->height;
  // Row radius of the table supplies taps = 2 * radius + 1 weights, centred on index radius.
  const float* k = GaussTable[radius];
  const int32_t taps = 2 * radius + 1;
  // The row pass goes to a float buffer, so an in-place call reads the
  // source only before the column pass writes.
  std::vector<float> rows(static_cast<size_t>(w) * h);
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = image->data + static_cast<size_t>(y) * w;
    float* d = rows.data() + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      float sum = 0.0f;
      for (int32_t i = 0; i < taps; ++i) sum += k[i] * static_cast<float>(s[Clamp(x + i - radius, 0, w - 1)]);
      d[x] = sum;
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = out->data + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      float sum = 0.0f;
      for (int32_t i = 0; i < taps; ++i)
        sum += k[i] * rows[static_cast<size_t>(Clamp(y + i - radius, 0, h - 1)) * w + x];
      // The float-to-byte conversion truncates, so a smoothed 12.9 becomes 12.
      d[x] = static_cast<uint8_t>(sum);
    }
  }
  return 1;
}
