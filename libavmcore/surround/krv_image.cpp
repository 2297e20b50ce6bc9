/*
 * Packs the stitched view's six float maps into four byte planes twice the output height. It
 * writes them as one interleaved file of four bytes per pixel, after a header and before the
 * configured seam angles, and reads the file back as byte planes or as float matrices scaled to
 * 0..1. KRVImage_Load builds on KRVImage_LoadBytes, and KRVImageMerger_Init builds on
 * KRVImage_Load. Init takes ownership of the four matrices and sizes the RGB buffers from the
 * plane size and the requested input size. A loaded merger must go through KRVImageMerger_Release
 * before Init will accept it again.
 */
#include "surround/krv_image.h"
#include "frame/log.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "frame/global_variables.h"
#include "frame/whole_file.h"
#include "toolkit/matrix_alloc.h"
#include "frame/placing_record.h"
#include "frame/read_open.h"

namespace {

// Low 8 bits of an integer, as the planes store it.
inline uint8_t Low8(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }

// Truncates toward zero, so IntPart(-1.25f) is -1.
inline int32_t IntPart(float s) { return static_cast<int32_t>(s); }
// Keeps the sign of s: Frac(2.75f) is 0.75 and Frac(-1.25f) is -0.25.
inline float Frac(float s) { return s - static_cast<float>(static_cast<int32_t>(s)); }

}  // namespace

void LUT_PackBytePlanes(ImageU8* p0, ImageU8* p1, ImageU8* p2, ImageU8* p3, const Matrix* X1, const Matrix* Y1,
                        const Matrix* X2, const Matrix* Y2, const Matrix* W1, const Matrix* W2, int32_t Wq,
                        int32_t Hq) {
  // Every map is read with X1's size, and the planes with stride W and 2H rows.
  const int32_t W = X1->cols, H = X1->rows;
  if (W < 1 || H < 1 || Wq < 1 || Hq < 1) return;
  // Scales a coordinate range of 0..Wq onto 0..255, with the remainder kept as sub-byte bits. With
  // Wq = 1280, X1 = 640 gives x1 = 127.5: P0 gets 127 and P3 bits 2..7 get 31.
  const float sx = 255.0f / static_cast<float>(Wq);
  const float sy = 255.0f / static_cast<float>(Hq);
  for (int32_t r = 0; r < H; ++r) {
    const size_t up = static_cast<size_t>(r) * W;
    // Row r of the lower half, which holds the second source and W2.
    const size_t lo = static_cast<size_t>(H + r) * W;
    for (int32_t c = 0; c < W; ++c) {
      const size_t k = up + c;
      const float x1 = X1->data[k] * sx, y1 = Y1->data[k] * sy;
      const float x2 = X2->data[k] * sx, y2 = Y2->data[k] * sy;
      // W1 (0..1) is rounded to 5 bits, 0..31. Its top 3 bits go to P2 bits 5..7 and its low 2
      // bits to P3 bits 0..1. For example, W1 = 0.5 gives 16, so P2 gets 4 in bits 5..7 and P3
      // gets 0 in bits 0..1.
      const int32_t w1 = static_cast<int32_t>(W1->data[k] * 31.0f + 0.5f);
      const uint32_t w1u = static_cast<uint32_t>(w1);
      p0->data[up + c] = Low8(IntPart(x1));
      p1->data[up + c] = Low8(IntPart(y1));
      // Upper P2: the y fraction in 31ths in bits 0..4, under the three high weight bits.
      p2->data[up + c] = Low8(static_cast<int32_t>((static_cast<uint32_t>(IntPart(Frac(y1) * 31.0f)) & 31u) |
                                                   (((w1u >> 2) & 7u) << 5)));
      // Upper P3: the x fraction in 63ths (at most 62 because Frac < 1) shifted into bits 2..7,
      // above the two low weight bits.
      p3->data[up + c] =
          Low8(static_cast<int32_t>((w1u & 3u) | (static_cast<uint32_t>(IntPart(Frac(x1) * 63.0f)) << 2)));
      p0->data[lo + c] = Low8(IntPart(x2));
      p1->data[lo + c] = Low8(IntPart(y2));
      // Lower P2 keeps only 4 bits of each fraction: y in bits 0..3 and x in bits 4..7.
      p2->data[lo + c] = Low8(static_cast<int32_t>((static_cast<uint32_t>(IntPart(Frac(y2) * 15.0f)) & 15u) |
                                                   (static_cast<uint32_t>(IntPart(Frac(x2) * 15.0f)) << 4)));
      // The seam ramp W2 (0..1) is rounded to a full byte, 0..255.
      p3->data[lo + c] = Low8(IntPart(W2->data[k] * 255.0f + 0.5f));
    }
  }
}

int KRVImage_Save(const ImageU8* p0, const ImageU8* p1, const ImageU8* p2, const ImageU8* p3,
                  const int32_t pair1[2], const int32_t pair2[2], const char* path) {
  // The pair pointers are read without a check.
  if (p0 == nullptr || p1 == nullptr || p2 == nullptr || p3 == nullptr || path == nullptr) return 0;
  const int32_t W = p0->width, H2 = p0->height;
  // A non-positive side gives zero pixels, and the file then holds only the header and the angles.
  const size_t pixels = (W > 0 && H2 > 0) ? static_cast<size_t>(W) * static_cast<size_t>(H2) : 0;
  std::vector<uint8_t> buf(pixels * 4);
  const ImageU8* planes[4] = {p0, p1, p2, p3};
  // Interleaves the planes: byte k of each four-byte pixel comes from plane k, read with that
  // plane's own width as row stride.
  for (int32_t r = 0; r < H2 && W > 0; ++r) {
    uint8_t* out = &buf[static_cast<size_t>(r) * W * 4];
    for (int k = 0; k < 4; ++k) {
      const uint8_t* in = planes[k]->data + static_cast<size_t>(r) * planes[k]->width;
      for (int32_t c = 0; c < W; ++c) out[4 * c + k] = in[c];
    }
  }
  WholeFile out(path);
  FILE* f = out.file();
  if (f == nullptr) {
    AvmLog("create KRVImage failed ");
    return 0;
  }
  const GlobalVariables& g = gv();
  // Seven 32-bit words in host order. Each pair is written second word first, and
  // KRVImage_LoadBytes swaps them back.
  const int32_t head[7] = {static_cast<int32_t>(kKRVImageMagic), W, H2, pair1[1], pair1[0], pair2[1], pair2[0]};
  bool ok = fwrite(head, sizeof head, 1, f) == 1;
  // The write comes before "&& ok", so later writes are still attempted after a failure while the
  // failure is kept.
  if (!buf.empty()) ok = fwrite(buf.data(), 1, buf.size(), f) == buf.size() && ok;
  // The seam angles follow the pixels. The loaders neither read nor require them.
  ok = fwrite(g.config.seamAngle, sizeof g.config.seamAngle, 1, f) == 1 && ok;
  // Finish receives the write result and returns the final status.
  ok = out.Finish(ok);
  if (!ok) AvmLog("KRVImage_Save: writing %s failed\n", path);
  return ok ? 1 : 0;
}

int KRVImage_LoadBytes(const char* path, std::vector<uint8_t> planes[4], int32_t* width, int32_t* height2,
                       int32_t pair1[2], int32_t pair2[2]) {
  if (path == nullptr || planes == nullptr || width == nullptr || height2 == nullptr) return 0;
  Placing_SettleFolderOf(path);  // a set a run left half placed: finished first
  FILE* f = ReadOpen_FileLogged(path, "rb");
  if (f == nullptr) return 0;
  int32_t head[7];
  // Reads the whole 28-byte header in one call. A short file fails here.
  const bool headOk = fread(head, sizeof head, 1, f) == 1;
  if (!headOk || static_cast<uint32_t>(head[0]) != kKRVImageMagic) {
    AvmLog("KRVImage_Load: %s is not a KRVImage file\n", path);
    fclose(f);
    return 0;
  }
  const int32_t W = head[1], H2 = head[2];
  // Both halves of the planes belong to one output pixel, so the height is
  // even; anything else (or a size no file of ours has) is a corrupt header.
  if (W < 1 || H2 < 2 || (H2 & 1) != 0 || W > kKRVImageMaxSide || H2 > 2 * kKRVImageMaxSide) {
    AvmLog("KRVImage_Load: %s has impossible size %d x %d\n", path, W, H2);
    fclose(f);
    return 0;
  }
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H2);
  // The pixels must be in the file before anything is allocated for them.
  const long start = ftell(f);
  long end = -1;
  // If ftell or the seek fails, end stays -1 and the check below rejects the file.
  if (start >= 0 && fseek(f, 0, SEEK_END) == 0) end = ftell(f);
  // Needs 4 bytes per pixel after the header. For example, W = 4 and H2 = 2 need 32 bytes. On
  // success the seek returns to the first pixel.
  if (end < start || static_cast<uint64_t>(end - start) < 4ull * n || fseek(f, start, SEEK_SET) != 0) {
    AvmLog("KRVImage_Load: %s is shorter than its %d x %d pixels\n", path, W, H2);
    fclose(f);
    return 0;
  }
  std::vector<uint8_t> read[4];
  try {
    // A bad_alloc returns 0 before any output is touched.
    for (std::vector<uint8_t>& p : read) p.resize(n);
  } catch (const std::bad_alloc&) {
    fclose(f);
    return 0;
  }
  // Split into the planes a slice at a time: the file's interleaved pixels
  // are never held whole beside them.
  constexpr size_t kSlice = 16384;
  // Holds at most 16384 pixels. For n = 20000 the loop runs twice, with m = 16384 and then m =
  // 3616.
  std::vector<uint8_t> slice(4 * std::min(n, kSlice));
  bool bodyOk = true;
  for (size_t i = 0; i < n && bodyOk; i += kSlice) {
    const size_t m = std::min(kSlice, n - i);
    // Counts whole four-byte pixels, so a partial pixel at the end counts as short.
    bodyOk = fread(slice.data(), 4, m, f) == m;
    for (size_t j = 0; j < m && bodyOk; ++j)
      for (int k = 0; k < 4; ++k) read[k][i + j] = slice[4 * j + k];
  }
  fclose(f);
  if (!bodyOk) {
    AvmLog("KRVImage_Load: %s is shorter than its %d x %d pixels\n", path, W, H2);
    return 0;
  }
  // Outputs are written only after every check passed, so a failure leaves the caller's vectors
  // and sizes as they were.
  for (int k = 0; k < 4; ++k) planes[k].swap(read[k]);
  *width = W;
  *height2 = H2;
  // Undoes the writer's order: head[3] is pair1[1].
  pair1[1] = head[3];
  pair1[0] = head[4];
  pair2[1] = head[5];
  pair2[0] = head[6];
  return 1;
}

int KRVImage_Load(const char* path, Matrix** out0, Matrix** out1, Matrix** out2, Matrix** out3,
                  int32_t pair1[2], int32_t pair2[2]) {
  std::vector<uint8_t> bytes[4];
  int32_t W = 0, H2 = 0, p1[2], p2[2];
  if (KRVImage_LoadBytes(path, bytes, &W, &H2, p1, p2) == 0) return 0;
  const size_t n = static_cast<size_t>(W) * static_cast<size_t>(H2);
  // Each matrix is W by H2. The merger reads cols as the width and rows / 2 as the output height.
  Matrix* out[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int k = 0; k < 4; ++k) {
    out[k] = Matrix_New(W, H2);
    if (out[k] == nullptr) {
      // Frees the matrices already made, so a failed load hands nothing to the caller.
      for (int j = 0; j < k; ++j) Matrix_Delete(out[j]);
      return 0;
    }
    float* d = out[k]->data;
    const uint8_t* b = bytes[k].data();
    // Maps byte 0 to 0.0 and byte 255 to 1.0.
    for (size_t i = 0; i < n; ++i) d[i] = static_cast<float>(b[i]) / 255.0f;
  }
  *out0 = out[0];
  *out1 = out[1];
  *out2 = out[2];
  *out3 = out[3];
  // The pairs are copied only once all four matrices exist.
  pair1[0] = p1[0];
  pair1[1] = p1[1];
  pair2[0] = p2[0];
  pair2[1] = p2[1];
  return 1;
}

int KRVImageMerger_Init(KRVImageMerger* m, const char* path, int32_t width, int32_t height) {
  // Returns 0 on every path, so only m->loaded tells a caller whether Init succeeded.
  if (m == nullptr || m->loaded != 0) return 0;
  Matrix* planes[4];
  int32_t p1[2], p2[2];
  if (KRVImage_Load(path, &planes[0], &planes[1], &planes[2], &planes[3], p1, p2) == 0) {
    AvmLog("KRVImageMerger_Init: cannot load %s\n", path != nullptr ? path : "(null)");
    return 0;
  }
  // Held here until every buffer exists: a failed allocation frees them.
  MatrixPtr owned[4];
  for (int k = 0; k < 4; ++k) owned[k].reset(planes[k]);
  // A negative input size becomes 0, which gives an empty input buffer.
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  // The planes stack two halves, so 640 x 960 planes give a 640 x 480 output and an outRGB of
  // 921600 bytes.
  const int32_t outWidth = planes[0]->cols, outHeight = planes[0]->rows / 2;
  std::vector<uint8_t> outRGB(static_cast<size_t>(outWidth) * outHeight * 3);
  std::vector<uint8_t> inRGB(static_cast<size_t>(width) * height * 3);
  // Ownership passes to the record only after both buffers were allocated. Nothing after this
  // point can fail.
  for (int k = 0; k < 4; ++k) m->planes[k] = owned[k].release();
  m->pair1[0] = p1[0];
  m->pair1[1] = p1[1];
  m->pair2[0] = p2[0];
  m->pair2[1] = p2[1];
  m->inWidth = width;
  m->inHeight = height;
  m->outWidth = outWidth;
  m->outHeight = outHeight;
  m->outRGB = std::move(outRGB);
  m->inRGB = std::move(inRGB);
  m->loaded = 1;
  return 0;
}

int KRVImageMerger_Release(KRVImageMerger* m) {
  if (m == nullptr || m->loaded == 0) return 0;
  // Assigning an empty vector gives up the storage, which clear() would keep.
  m->outRGB = std::vector<uint8_t>();
  m->inRGB = std::vector<uint8_t>();
  for (auto& p : m->planes) {
    // Each slot is nulled so that no freed matrix stays reachable from the record.
    Matrix_Delete(p);
    p = nullptr;
  }
  m->loaded = 0;
  return 0;
}
