/*
 * Reads and writes uncompressed 24- and 32-bit Windows bitmaps. On the read side, LoadFile runs
 * OpenForRead, which sizes the file, validates the 54-byte header with ParseHeader and seeks to
 * the pixel rows. It then calls a prepare callback that allocates the result at the checked size,
 * and ReadRows hands each file row to a take callback along with its top-first image row. On the
 * write side, WriteBmp checks the size, opens a WholeFile, writes the headers and then the rows
 * that a fill callback builds from the last image row to the first, and commits only if every
 * write succeeded. Bmp_SaveGrayWithMarks and Bmp_BinarizeGrayInPlace instead build the whole file
 * in memory; the latter rewrites it through WriteWithTrailer so that bytes after the picture are
 * kept.
 */
#include "toolkit/bmp_file.h"
#include "frame/log.h"
#include "frame/whole_file.h"

#include <cstddef>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/matrix_alloc.h"
#include "toolkit/thresholds.h"
#include "frame/read_open.h"

namespace {

// The 14-byte file header plus the 40-byte info header, which WriteBmp writes as these two parts.
constexpr int kHeaderBytes = 54;
// Largest picture the readers take; keeps every index of the result types
// (32-bit sizes, up to 4 floats a pixel) far from overflow.
constexpr int64_t kMaxPixels = int64_t{1} << 28;

// Little-endian read; the top byte is widened to uint32 before its shift so that bit 31 never
// lands in a signed int.
inline uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}
inline void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Bytes per row, padded up to a multiple of 4: bits * width rounded up to whole 32-bit words. For
// example, 24 bits and width 5 give (120 + 31) >> 3 = 18, masked down to 16, which is 15 pixel
// bytes plus 1 pad byte.
inline int64_t RowBytes(int bits, int64_t width) { return ((bits * width + 31) >> 3) & ~int64_t{3}; }

// What a reader takes from a file, checked against what it can read.
struct BmpInfo {
  int32_t width;
  // Always positive; the sign of the stored height is kept in topDown.
  int32_t height;  // absolute
  bool topDown;
  int bits;
  // At least kHeaderBytes and no greater than the file size, as ParseHeader checks.
  int64_t dataOffset;
  int64_t rowBytes;
};

void Malformed(const char* path, const char* why) {
  AvmLog("bmp file %s rejected: %s \n", path, why);
}

// Reads the fields at their fixed offsets in the header (10 data offset, 18 width, 22 height, 28
// bits, 30 compression). Width and height are read as signed 32-bit values and widened to 64 bits,
// so negating a height or multiplying width by height cannot overflow.
bool ParseHeader(const uint8_t* h, int64_t fileSize, const char* path, BmpInfo* info) {
  if (h[0] != 'B' || h[1] != 'M') {
    Malformed(path, "not a bitmap");
    return false;
  }
  const int64_t width = static_cast<int32_t>(Le32(h + 18));
  const int64_t rawHeight = static_cast<int32_t>(Le32(h + 22));
  const int bits = Le16(h + 28);
  const uint32_t compression = Le32(h + 30);
  const int64_t offset = Le32(h + 10);
  if (bits != 24 && bits != 32) {
    Malformed(path, "only 24 and 32 bits a pixel are read");
    return false;
  }
  if (compression != 0) {
    Malformed(path, "compressed");
    return false;
  }
  const int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
  // The limit on width * height bounds every later buffer; width >= 1 also makes rowBytes at least
  // 4, so the division below never divides by zero.
  if (width < 1 || height < 1 || width * height > kMaxPixels) {
    Malformed(path, "bad size");
    return false;
  }
  const int64_t rowBytes = RowBytes(bits, width);
  // Counts how many whole rows fit after the offset, using a division instead of height *
  // rowBytes. For example, a 1000-byte file with offset 54 and 16-byte rows holds 946 / 16 = 59
  // rows, so height 60 is rejected.
  if (offset < kHeaderBytes || offset > fileSize || (fileSize - offset) / rowBytes < height) {
    Malformed(path, "truncated");
    return false;
  }
  info->width = static_cast<int32_t>(width);
  info->height = static_cast<int32_t>(height);
  info->topDown = rawHeight < 0;
  info->bits = bits;
  info->dataOffset = offset;
  info->rowBytes = rowBytes;
  return true;
}

// Opens, checks and positions the file at its pixel rows.
FILE* OpenForRead(const char* path, BmpInfo* info) {
  if (path == nullptr) {
    AvmLog("open file failed %s \n", "(null)");
    return nullptr;
  }
  FILE* f = ReadOpen_FileLogged(path, "rb");
  if (f == nullptr) {
    AvmLog("open file failed %s \n", path);
    return nullptr;
  }
  uint8_t h[kHeaderBytes];
  int64_t size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  if (size < kHeaderBytes || fseek(f, 0, SEEK_SET) != 0 || fread(h, 1, kHeaderBytes, f) != kHeaderBytes) {
    Malformed(path, "truncated header");
    fclose(f);
    return nullptr;
  }
  if (!ParseHeader(h, size, path, info) || fseek(f, static_cast<long>(info->dataOffset), SEEK_SET) != 0) {
    fclose(f);
    return nullptr;
  }
  return f;
}

// Reads every row and hands (image row, row bytes) to take; rows go top
// first for top-down files and bottom first otherwise.
template <class Take>
bool ReadRows(FILE* f, const BmpInfo& info, const char* path, Take take) {
  std::vector<uint8_t> row(static_cast<size_t>(info.rowBytes));
  for (int32_t i = 0; i < info.height; ++i) {
    if (fread(row.data(), 1, row.size(), f) != row.size()) {
      Malformed(path, "short read");
      return false;
    }
    take(info.topDown ? i : info.height - 1 - i, row.data(), info.bits / 8);
  }
  return true;
}

// Opens, reads every row into take and closes; false on any failure.
template <class Prepare, class Take>
bool LoadFile(const char* path, Prepare prepare, Take take) {
  // prepare runs only after the header has passed, so allocations use checked sizes. The file is
  // closed on every path once opened, and callers free whatever prepare allocated when the result
  // is false.
  BmpInfo info;
  FILE* f = OpenForRead(path, &info);
  if (f == nullptr) return false;
  bool ok = prepare(info);
  if (!ok) AvmLog("bmp read %s failed: out of memory for %d x %d \n", path, info.width, info.height);
  if (ok) ok = ReadRows(f, info, path, take);
  fclose(f);
  return ok;
}

// File pixels are stored B, G, R; Rgb_ToY takes R, G, B.
inline uint8_t LumaOf(const uint8_t* bgr) { return Rgb_ToY(bgr[2], bgr[1], bgr[0]); }

// trunc(v * 255 + 0.5) in double precision, negative 0, low 8 bits.
inline uint8_t FloatToByte(float v) {
  // Uses fma so v * 255 + 0.5 is rounded only once. The test !(d > 0) also sends NaN to 0, and the
  // upper bound keeps the int64 conversion in range. For example, 0.5 gives 128.0, which becomes
  // 128; 1.2 gives 306.5, which becomes 306 and keeps its low byte 50.
  const double d = std::fma(static_cast<double>(v), 255.0, 0.5);
  if (!(d > 0.0) || d >= 9.0e18) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(d));
}

// trunc(v * 255), negative 0, low 8 bits.
inline uint8_t FloatToByteTrunc(float v) {
  // Without the + 0.5, 0.5 gives 127.5, which becomes 127.
  const double d = static_cast<double>(v) * 255.0;
  if (!(d > 0.0) || d >= 9.0e18) return 0;
  return static_cast<uint8_t>(static_cast<int64_t>(d));
}

// Writes a positive height, so the file is bottom-up to match WriteBmp's row order. All fields not
// set here stay zero, which includes compression 0. The stored image size is width * bytes per
// pixel * height in uint32.
void FillHeader(uint8_t* h, int32_t width, int32_t height, int bits) {
  std::memset(h, 0, kHeaderBytes);
  const uint32_t imageSize =
      static_cast<uint32_t>(width) * static_cast<uint32_t>(bits / 8) * static_cast<uint32_t>(height);
  h[0] = 'B';
  h[1] = 'M';
  Put32(h + 2, kHeaderBytes + imageSize);
  Put32(h + 10, kHeaderBytes);
  Put32(h + 14, 40);
  Put32(h + 18, static_cast<uint32_t>(width));
  Put32(h + 22, static_cast<uint32_t>(height));
  Put16(h + 26, 1);
  Put16(h + 28, static_cast<uint16_t>(bits));
  Put32(h + 34, imageSize);
}

// Zero sizes pass. The pixel limit keeps the row buffers and the uint32 header fields of
// FillHeader in range.
bool CheckSize(int64_t width, int64_t height, const char* path) {
  if (width < 0 || height < 0 || width * height > kMaxPixels) {
    AvmLog("bmp write %s rejected: bad size %lld x %lld \n", path, static_cast<long long>(width),
           static_cast<long long>(height));
    return false;
  }
  return true;
}

// The file written whole under a temporary name and renamed once flushed
// and synced; null (message logged) when it cannot be made.
std::unique_ptr<WholeFile> OpenForWrite(const char* path) {
  if (path == nullptr) {
    AvmLog("open file failed %s \n", "(null)");
    return nullptr;
  }
  // The caller must call Finish to decide whether the written file replaces path.
  std::unique_ptr<WholeFile> out(new WholeFile(path));
  if (out->file() != nullptr) return out;
  AvmLog("open file failed %s \n", path);
  return nullptr;
}

// The common writer: headers, then fill(y, row) for image rows from the last
// to the first, each written as one zero-padded row.
template <class Fill>
int WriteBmp(const char* path, int32_t width, int32_t height, int bits, bool hasData, Fill fill) {
  // The size is checked before anything is opened, so a rejected size creates no file.
  if (!CheckSize(width, height, path ? path : "(null)")) return 0;
  const std::unique_ptr<WholeFile> out = OpenForWrite(path);
  if (out == nullptr) return 0;
  if (!hasData) {
    // No pixels: the file is left empty.
    out->Finish(true);
    AvmLog("bmp write %s: no pixels \n", path);
    return 0;
  }
  FILE* f = out->file();
  uint8_t h[kHeaderBytes];
  FillHeader(h, width, height, bits);
  bool ok = fwrite(h, 1, 14, f) == 14 && fwrite(h + 14, 1, 40, f) == 40;
  // Zeroed once. fill writes only the first width * bytes-per-pixel bytes, so the pad bytes at the
  // end stay zero in every row.
  std::vector<uint8_t> row(static_cast<size_t>(RowBytes(bits, width)), 0);
  // The loop runs from the last image row to the first because the file stores the bottom row
  // first; it stops at the first failed write.
  for (int32_t y = height - 1; ok && y >= 0; --y) {
    fill(y, row.data());
    ok = fwrite(row.data(), 1, row.size(), f) == row.size();
  }
  // Finish(false) discards the temporary file, so the file at path is replaced only by a complete
  // one.
  return out->Finish(ok) ? 1 : 0;
}

// Sets B, G and R to the same value, giving a grey pixel.
inline void Grey(uint8_t* p, uint8_t g) { p[0] = p[1] = p[2] = g; }

}  // namespace

Matrix* Bmp_LoadGrayFloat(const char* path, int mode) {
  Matrix* m = nullptr;
  const bool ok = LoadFile(
      path,
      [&](const BmpInfo& info) {
        // Matrix_New takes (cols, rows); the output stores row y top first.
        m = Matrix_New(info.width, info.height);
        return m != nullptr;
      },
      [&](int32_t y, const uint8_t* row, int bpp) {
        float* out = m->data + static_cast<ptrdiff_t>(y) * m->cols;
        for (int32_t x = 0; x < m->cols; ++x) {
          const uint8_t* p = row + static_cast<ptrdiff_t>(x) * bpp;
          int v;
          if (mode == 0)
            v = LumaOf(p);
          else if (mode == 1)
            v = std::max(p[0], std::max(p[1], p[2]));
          else
            v = std::min(p[0], std::min(p[1], p[2]));
          // Every mode yields an integer 0..255 before the division, so results lie in [0, 1].
          out[x] = v / 255.0f;
        }
      });
  if (!ok) {
    Matrix_Delete(m);
    return nullptr;
  }
  return m;
}

int Bmp_LoadRGBPlanesFloat(const char* path, Matrix** r, Matrix** g, Matrix** b, Matrix** a) {
  Matrix* planes[4] = {nullptr, nullptr, nullptr, nullptr};
  const bool ok = LoadFile(
      path,
      [&](const BmpInfo& info) {
        bool all = true;
        // Four planes for a 32-bit file, three otherwise, so planes[3] is set only when pixels
        // have an alpha byte.
        for (int c = 0; c < (info.bits == 32 ? 4 : 3); ++c) {
          planes[c] = Matrix_New(info.width, info.height);
          all = all && planes[c] != nullptr;
        }
        return all;
      },
      [&](int32_t y, const uint8_t* row, int bpp) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(y) * planes[0]->cols;
        for (int32_t x = 0; x < planes[0]->cols; ++x) {
          const uint8_t* p = row + static_cast<ptrdiff_t>(x) * bpp;
          planes[0]->data[base + x] = p[2] / 255.0f;
          planes[1]->data[base + x] = p[1] / 255.0f;
          planes[2]->data[base + x] = p[0] / 255.0f;
          // p[3] is read only when planes[3] exists, which means bpp is 4.
          if (planes[3]) planes[3]->data[base + x] = p[3] / 255.0f;
        }
      });
  // On failure every plane is freed and set to null, so all outputs receive null.
  if (!ok)
    for (Matrix*& m : planes) {
      Matrix_Delete(m);
      m = nullptr;
    }
  if (r) *r = planes[0];
  if (g) *g = planes[1];
  if (b) *b = planes[2];
  // An alpha plane the caller did not ask for is freed here instead of being leaked.
  if (a)
    *a = planes[3];
  else
    Matrix_Delete(planes[3]);
  return ok ? 1 : 0;
}

ImageU8* Bmp_LoadGrayU8(const char* path) {
  ImageU8* img = nullptr;
  const bool ok = LoadFile(
      path,
      [&](const BmpInfo& info) {
        img = ImageU8_New(info.width, info.height);
        return img != nullptr;
      },
      [&](int32_t y, const uint8_t* row, int bpp) {
        uint8_t* out = img->data + static_cast<ptrdiff_t>(y) * img->width;
        // Only luma is kept; for 32-bit files the fourth byte is ignored.
        for (int32_t x = 0; x < img->width; ++x) out[x] = LumaOf(row + static_cast<ptrdiff_t>(x) * bpp);
      });
  if (!ok) {
    ImageU8_Delete(img);
    return nullptr;
  }
  return img;
}

int Bmp_LoadRGBPlanesU8(const char* path, ImageU8** r, ImageU8** g, ImageU8** b) {
  ImageU8* planes[3] = {nullptr, nullptr, nullptr};
  const bool ok = LoadFile(
      path,
      [&](const BmpInfo& info) {
        bool all = true;
        for (ImageU8*& p : planes) {
          p = ImageU8_New(info.width, info.height);
          all = all && p != nullptr;
        }
        return all;
      },
      [&](int32_t y, const uint8_t* row, int bpp) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(y) * planes[0]->width;
        for (int32_t x = 0; x < planes[0]->width; ++x) {
          const uint8_t* p = row + static_cast<ptrdiff_t>(x) * bpp;
          // Channel order flips from the file's B, G, R to the planes R, G, B.
          planes[0]->data[base + x] = p[2];
          planes[1]->data[base + x] = p[1];
          planes[2]->data[base + x] = p[0];
        }
      });
  if (!ok)
    for (ImageU8*& p : planes) {
      ImageU8_Delete(p);
      p = nullptr;
    }
  if (r) *r = planes[0];
  if (g) *g = planes[1];
  if (b) *b = planes[2];
  return ok ? 1 : 0;
}

Rgb24Image* Bmp_LoadRGB24(const char* path) {
  // The owning pointer frees a half-read image when LoadFile fails; release hands it over only on
  // success.
  Rgb24ImagePtr img;
  const bool ok = LoadFile(
      path,
      [&](const BmpInfo& info) {
        img.reset(Rgb24Image_New(info.width, info.height));
        return img != nullptr;
      },
      [&](int32_t y, const uint8_t* row, int bpp) {
        uint8_t* out = img->data + static_cast<ptrdiff_t>(y) * img->stride;
        // For a 24-bit file the file row already has the image's B, G, R layout, so stride bytes
        // (3 * width) are copied at once; the row buffer holds at least that many.
        if (bpp == 3) {
          std::memcpy(out, row, static_cast<size_t>(img->stride));
          return;
        }
        // For 32 bits each 4-byte pixel is reduced to its first 3 bytes.
        for (int32_t x = 0; x < img->width; ++x) std::memcpy(out + 3 * x, row + 4 * x, 3);
      });
  return ok ? img.release() : nullptr;
}

FloatPixelImage* Bmp_LoadRGB24Matrix(const char* path) {
  FloatPixelImagePtr img;
  const bool ok = LoadFile(
      path,
      [&](const BmpInfo& info) {
        img.reset(FloatPixelImage_New(info.width, info.height));
        return img != nullptr;
      },
      [&](int32_t y, const uint8_t* row, int bpp) {
        // Three floats per pixel, so row y starts at y * width * 3.
        float* out = img->data + static_cast<ptrdiff_t>(y) * img->width * 3;
        for (int32_t x = 0; x < img->width; ++x) {
          const uint8_t* p = row + static_cast<ptrdiff_t>(x) * bpp;
          out[3 * x] = p[2] / 255.0f;
          out[3 * x + 1] = p[1] / 255.0f;
          out[3 * x + 2] = p[0] / 255.0f;
        }
      });
  return ok ? img.release() : nullptr;
}

int Bmp_SaveRGB24(const Rgb24Image* img, const char* path) {
  if (img == nullptr) {
    AvmLog("bmp write %s rejected: no image \n", path ? path : "(null)");
    return 0;
  }
  // A nonzero rgbOrder means the data is R, G, B and must be reversed into the file's B, G, R;
  // zero data is copied as is.
  const bool swap = img->rgbOrder != 0;
  return WriteBmp(path, img->width, img->height, 24, img->data != nullptr, [&](int32_t y, uint8_t* row) {
    const uint8_t* in = img->data + static_cast<ptrdiff_t>(y) * img->stride;
    if (!swap) {
      std::memcpy(row, in, 3 * static_cast<size_t>(img->width));
      return;
    }
    for (int32_t x = 0; x < img->width; ++x) {
      row[3 * x] = in[3 * x + 2];
      row[3 * x + 1] = in[3 * x + 1];
      row[3 * x + 2] = in[3 * x];
    }
  });
}

int Bmp_SaveFloatPlanes(const Matrix* m, const char* path) {
  if (m == nullptr) {
    AvmLog("bmp write %s rejected: no image \n", path ? path : "(null)");
    return 0;
  }
  return WriteBmp(path, m->cols, m->rows, 24, m->data != nullptr, [&](int32_t y, uint8_t* row) {
    const float* in = m->data + static_cast<ptrdiff_t>(y) * m->cols;
    // Each float becomes a rounded grey byte via FloatToByte.
    for (int32_t x = 0; x < m->cols; ++x) Grey(row + 3 * x, FloatToByte(in[x]));
  });
}

namespace {

// Shared by the U8, I32 and U16 writers: pixel maps one element of the image's own type to a grey
// byte.
template <class Image, class Pixel>
int SaveGreyImage(const Image* img, const char* path, Pixel pixel) {
  if (img == nullptr) {
    AvmLog("bmp write %s rejected: no image \n", path ? path : "(null)");
    return 0;
  }
  return WriteBmp(path, img->width, img->height, 24, img->data != nullptr, [&](int32_t y, uint8_t* row) {
    const auto* in = img->data + static_cast<ptrdiff_t>(y) * img->width;
    for (int32_t x = 0; x < img->width; ++x) Grey(row + 3 * x, pixel(in[x]));
  });
}

// A null second plane counts as matching, which lets optional planes be omitted. A present plane
// must have the same size and a pixel block.
template <class Plane>
bool SameSize(const Plane* a, const Plane* b) {
  return b == nullptr || (a->width == b->width && a->height == b->height && b->data != nullptr);
}
bool SameSize(const Matrix* a, const Matrix* b) {
  return b == nullptr || (a->cols == b->cols && a->rows == b->rows && b->data != nullptr);
}

}  // namespace

int Bmp_SaveImageU8(const ImageU8* img, const char* path, int twoLevel) {
  return SaveGreyImage(img, path, [twoLevel](uint8_t v) -> uint8_t {
    // With twoLevel, any nonzero byte becomes 255.
    return twoLevel ? (v != 0 ? 255 : 0) : v;
  });
}

int Bmp_SaveImageI32(const ImageI32* img, const char* path, int twoLevel) {
  return SaveGreyImage(img, path, [twoLevel](int32_t v) -> uint8_t {
    // With twoLevel, values of 1 and above become 255 while zero and negatives become 0. Otherwise
    // the low byte is kept, so 300 is written as 44.
    return twoLevel ? (v >= 1 ? 255 : 0) : static_cast<uint8_t>(v);
  });
}

int Bmp_SaveImageU16(const ImageU16* img, const char* path, int twoLevel) {
  return SaveGreyImage(img, path, [twoLevel](uint16_t v) -> uint8_t {
    // With twoLevel, the value is read as int16, so 40000 (int16 -25536) and anything from 0x8000
    // up count as negative and become 0.
    return twoLevel ? (static_cast<int16_t>(v) > 0 ? 255 : 0) : static_cast<uint8_t>(v);
  });
}

int Bmp_SaveOverlayFloat(const Matrix* r, const Matrix* g, const Matrix* b, const char* path) {
  if (r == nullptr || !SameSize(r, g) || !SameSize(r, b)) {
    AvmLog("bmp write %s rejected: missing plane or planes of different sizes \n", path ? path : "(null)");
    return 0;
  }
  return WriteBmp(path, r->cols, r->rows, 24, r->data != nullptr, [&](int32_t y, uint8_t* row) {
    const ptrdiff_t base = static_cast<ptrdiff_t>(y) * r->cols;
    for (int32_t x = 0; x < r->cols; ++x) {
      // A missing G or B plane writes 0 for that channel; R always comes from r.
      row[3 * x] = b ? FloatToByte(b->data[base + x]) : 0;
      row[3 * x + 1] = g ? FloatToByte(g->data[base + x]) : 0;
      row[3 * x + 2] = FloatToByte(r->data[base + x]);
    }
  });
}

int Bmp_SaveOverlayU8(const ImageU8* r, const ImageU8* g, const ImageU8* b, const char* path) {
  if (r == nullptr || !SameSize(r, g) || !SameSize(r, b)) {
    AvmLog("bmp write %s rejected: missing plane or planes of different sizes \n", path ? path : "(null)");
    return 0;
  }
  return WriteBmp(path, r->width, r->height, 24, r->data != nullptr, [&](int32_t y, uint8_t* row) {
    const ptrdiff_t base = static_cast<ptrdiff_t>(y) * r->width;
    for (int32_t x = 0; x < r->width; ++x) {
      row[3 * x] = b ? b->data[base + x] : 0;
      row[3 * x + 1] = g ? g->data[base + x] : 0;
      row[3 * x + 2] = r->data[base + x];
    }
  });
}

int Bmp_SaveRGBA32(const ImageU8* r, const ImageU8* g, const ImageU8* b, const ImageU8* a,
                   const char* path) {
  // All four planes are required here; a 32-bit row holds B, G, R, A per pixel.
  if (r == nullptr || g == nullptr || b == nullptr || a == nullptr || !SameSize(r, g) ||
      !SameSize(r, b) || !SameSize(r, a)) {
    AvmLog("bmp write %s rejected: missing plane or planes of different sizes \n", path ? path : "(null)");
    return 0;
  }
  return WriteBmp(path, r->width, r->height, 32, r->data != nullptr, [&](int32_t y, uint8_t* row) {
    const ptrdiff_t base = static_cast<ptrdiff_t>(y) * r->width;
    for (int32_t x = 0; x < r->width; ++x) {
      row[4 * x] = b->data[base + x];
      row[4 * x + 1] = g->data[base + x];
      row[4 * x + 2] = r->data[base + x];
      row[4 * x + 3] = a->data[base + x];
    }
  });
}

int Bmp_SaveGrayU8(int width, int height, int stride, const uint8_t* data, const char* path) {
  // stride is the byte distance between source rows; it is checked only when width is positive,
  // since CheckSize rejects negative widths.
  if (width > 0 && stride < width) {
    AvmLog("bmp write %s rejected: stride %d below width %d \n", path ? path : "(null)", stride, width);
    return 0;
  }
  return WriteBmp(path, width, height, 24, data != nullptr, [&](int32_t y, uint8_t* row) {
    const uint8_t* in = data + static_cast<ptrdiff_t>(y) * stride;
    for (int32_t x = 0; x < width; ++x) Grey(row + 3 * x, in[x]);
  });
}

int Bmp_SaveRGBFloat(const FloatPixelImage* img, const char* path) {
  if (img == nullptr) {
    AvmLog("bmp write %s rejected: no image \n", path ? path : "(null)");
    return 0;
  }
  return WriteBmp(path, img->width, img->height, 24, img->data != nullptr, [&](int32_t y, uint8_t* row) {
    const float* in = img->data + static_cast<ptrdiff_t>(y) * img->width * 3;
    for (int32_t x = 0; x < img->width; ++x) {
      // This writer truncates without rounding (FloatToByteTrunc), unlike the grey float writers.
      row[3 * x] = FloatToByteTrunc(in[3 * x + 2]);
      row[3 * x + 1] = FloatToByteTrunc(in[3 * x + 1]);
      row[3 * x + 2] = FloatToByteTrunc(in[3 * x]);
    }
  });
}

int Bmp_SaveGrayWithMarks(const Matrix* m, int n, const float* xs, const float* ys,
                          const uint8_t* colours, const char* path) {
  // Entries are in file byte order B, G, R, so index 1, {0, 0, 255}, is red and index 4, {255, 0,
  // 0}, is blue.
  static const uint8_t kColours[8][3] = {{255, 255, 255}, {0, 0, 255},   {0, 255, 255}, {0, 255, 0},
                                         {255, 0, 0},     {221, 160, 221}, {255, 0, 255}, {255, 255, 0}};
  if (m == nullptr || (n > 0 && (xs == nullptr || ys == nullptr || colours == nullptr))) {
    AvmLog("bmp write %s rejected: no image or marks \n", path ? path : "(null)");
    return 0;
  }
  const char* name = path ? path : "(null)";
  if (!CheckSize(m->cols, m->rows, name)) return 0;
  const std::unique_ptr<WholeFile> out = OpenForWrite(path);
  if (out == nullptr) return 0;
  // Commits an empty file and reports 0, like WriteBmp when there is no pixel block.
  if (m->data == nullptr) {
    out->Finish(true);
    AvmLog("bmp write %s: no pixels \n", path);
    return 0;
  }
  const int32_t w = m->cols, h = m->rows;
  const int64_t rowBytes = RowBytes(24, w);
  // Whole file in memory: headers, then rows bottom-up.
  std::vector<uint8_t> file(static_cast<size_t>(kHeaderBytes + rowBytes * h), 0);
  FillHeader(file.data(), w, h, 24);
  // Maps image row y (top first) to file row h - 1 - y.
  auto pixel = [&](int32_t x, int32_t y) {
    return file.data() + kHeaderBytes + (h - 1 - y) * rowBytes + 3 * static_cast<int64_t>(x);
  };
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) Grey(pixel(x, y), FloatToByte(m->data[static_cast<ptrdiff_t>(y) * w + x]));
  for (int i = 0; i < n; ++i) {
    // Filters out NaN and values outside (-1, 2e9) before the int32 conversion. Values in (-1, 0)
    // truncate to 0 and are still accepted.
    if (!(xs[i] > -1.0f && ys[i] > -1.0f && xs[i] < 2.0e9f && ys[i] < 2.0e9f)) continue;
    const int32_t x = static_cast<int32_t>(xs[i]), y = static_cast<int32_t>(ys[i]);
    const uint8_t c = colours[i];
    // The mark also touches (x + 1, y) and (x, y - 1), so both must be inside the image. For
    // example, with w = 10, x = 9 is skipped, as is any mark with y = 0.
    if (c > 7 || x < 0 || x + 1 >= w || y < 1 || y >= h) continue;
    for (uint8_t* p : {pixel(x, y), pixel(x, y - 1), pixel(x + 1, y)}) std::memcpy(p, kColours[c], 3);
  }
  // The whole buffer is written in a single fwrite, and Finish commits it only if every byte was
  // written.
  return out->Finish(fwrite(file.data(), 1, file.size(), out->file()) == file.size()) ? 1 : 0;
}

namespace {

// Writes content, then the bytes of source from content's end to size (a
// bitmap's trailer), as the whole file path. The trailer goes through a
// bounded buffer straight from source, where the new file is another file
// than source; a file written in place (one open on standard output, a
// removed file reached through /proc) would be written over or cut before
// its trailer is read, so there the trailer is read whole first.
bool WriteWithTrailer(const char* path, const std::vector<uint8_t>& content, FILE* source, int64_t size) {
  // source is positioned at the end of content, so trailer counts the bytes still to be copied
  // from there; it may be 0.
  const int64_t trailer = size - static_cast<int64_t>(content.size());
  std::vector<uint8_t> held;
  auto readTrailer = [&] {
    held.resize(static_cast<size_t>(trailer));
    if (trailer == 0 || fread(held.data(), 1, held.size(), source) == held.size()) return true;
    Malformed(path, "short read");
    return false;
  };
  struct stat from;
  if (fstat(fileno(source), &from) != 0) {
    Malformed(path, "short read");
    return false;
  }
  // A link count of 0 means source no longer has a name, so its trailer is read before path is
  // opened for writing.
  if (from.st_nlink == 0 && !readTrailer()) return false;
  WholeFile out(path);
  if (out.file() == nullptr) {
    AvmLog("write file failed %s \n", path);
    return false;
  }
  struct stat to;
  const int outFd = fileno(out.file());
  // True only when the output is shown to be a different inode from source. A failed fstat counts
  // as "not elsewhere", so the trailer is then buffered first.
  const bool elsewhere = from.st_nlink > 0 && outFd >= 0 && fstat(outFd, &to) == 0 &&
                         (to.st_dev != from.st_dev || to.st_ino != from.st_ino);
  if (from.st_nlink > 0 && !elsewhere && !readTrailer()) return false;
  bool ok = fwrite(content.data(), 1, content.size(), out.file()) == content.size();
  if (elsewhere) {
    uint8_t chunk[65536];
    for (int64_t left = trailer; ok && left > 0;) {
      // Copies at most 64 KiB per pass, so memory does not grow with the trailer's length.
      const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(sizeof chunk)));
      if (fread(chunk, 1, want, source) != want) {
        Malformed(path, "short read");
        return false;  // unfinished: the earlier file stays
      }
      ok = fwrite(chunk, 1, want, out.file()) == want;
      left -= static_cast<int64_t>(want);
    }
  } else if (trailer > 0) {
    ok = ok && fwrite(held.data(), 1, held.size(), out.file()) == held.size();
  }
  // Finish(false) drops the new file, leaving the one at path as it was.
  if (!out.Finish(ok)) {
    AvmLog("write file failed %s \n", path);
    return false;
  }
  return true;
}

}  // namespace

int Bmp_BinarizeGrayInPlace(const char* path) {
  if (path == nullptr) {
    AvmLog("open file failed %s \n", "(null)");
    return 0;
  }
  // The new file is written beside the old one, then renamed over it, so a
  // failure leaves the original untouched.
  FILE* f = ReadOpen_FileLogged(path, "rb");
  if (f == nullptr) {
    AvmLog("open file failed %s \n", path);
    return 0;
  }
  // The header first, then the bytes up to its picture's end; bytes after
  // the picture (padding, a trailer) are copied over as they are, through a
  // bounded buffer: memory stays at the picture's size however long the file.
  std::vector<uint8_t> file(kHeaderBytes);
  int64_t size = -1;
  if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
  // The same size and header checks as OpenForRead, repeated here because this function needs the
  // header bytes themselves.
  if (size < kHeaderBytes || fseek(f, 0, SEEK_SET) != 0 || fread(file.data(), 1, kHeaderBytes, f) != kHeaderBytes) {
    fclose(f);
    Malformed(path, "truncated header");
    return 0;
  }
  BmpInfo info;
  if (!ParseHeader(file.data(), size, path, &info)) {
    fclose(f);
    return 0;
  }
  // ParseHeader ensured that height * rowBytes bytes fit after the offset, so pictureEnd <= size.
  const int64_t pictureEnd = info.dataOffset + static_cast<int64_t>(info.height) * info.rowBytes;
  file.resize(static_cast<size_t>(pictureEnd));
  // Reads the gap between the header and the data offset as well, so those bytes are written back
  // unchanged.
  const size_t rest = file.size() - kHeaderBytes;
  if (fread(file.data() + kHeaderBytes, 1, rest, f) != rest) {
    fclose(f);
    Malformed(path, "short read");
    return 0;
  }
  const int bpp = info.bits / 8;
  // Maps image row y (top first) to its file row for either row order.
  auto pixel = [&](int32_t x, int32_t y) {
    const int64_t fileRow = info.topDown ? y : info.height - 1 - y;
    return file.data() + info.dataOffset + fileRow * info.rowBytes + static_cast<int64_t>(x) * bpp;
  };
  std::vector<float> grey(static_cast<size_t>(info.width) * info.height);
  for (int32_t y = 0; y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x)
      grey[static_cast<size_t>(y) * info.width + x] = LumaOf(pixel(x, y)) / 255.0f;
  // Wraps the grey buffer without copying it; the binarisation writes its result into grey.
  Matrix m{info.width, info.height, grey.data()};
  Image_BinarizeIterative(&m, 0.5f);
  for (int32_t y = 0; y < info.height; ++y)
    for (int32_t x = 0; x < info.width; ++x)
      Grey(pixel(x, y), FloatToByte(grey[static_cast<size_t>(y) * info.width + x]));

  // f is still positioned at pictureEnd, where WriteWithTrailer starts reading the trailer.
  const bool written = WriteWithTrailer(path, file, f, size);
  fclose(f);
  return written ? 1 : 0;
}
