/*
 * Reads and writes the camera parameter file, whose offsets come only from N and M through
 * LutConfigLayout_Make. The loader reads the header, the point block, the parameter set, the tail
 * and the band sizes into locals. It checks ranges and finiteness and only then copies them to the
 * outputs. The writer fills a zeroed buffer of the full layout and hands it to WholeFile_Write in
 * one call.
 */
#include "camera/lut_config_file.h"
#include "frame/log.h"
#include "frame/whole_file.h"
#include "frame/placing_record.h"
#include "frame/read_open.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Counts far beyond anything the calibration arrays hold mean a corrupt
// configuration; they would make offsets overflow long before that.
constexpr int kMaxPointsSane = 100000;

// Closes the file on every return path of the loader.
struct FileCloser {
  FILE* f;
  ~FileCloser() {
    if (f) fclose(f);
  }
};

bool ReadExact(FILE* f, void* dst, size_t bytes) { return fread(dst, 1, bytes, f) == bytes; }

// True (and logged) when a read of f failed: an I/O error is no short or
// foreign file, and no default stands in for what it did not read.
bool ReadFailed(FILE* f, const char* path) {
  // Without the error flag, a failed read was a short file, which the caller reports itself.
  if (ferror(f) == 0) return false;
  // A failure that left errno at zero is reported as EIO, so the caller always finds a nonzero
  // errno.
  const int err = errno != 0 ? errno : EIO;
  AvmLog("LoadLUTConfig: cannot read %s: %s\n", path, strerror(err));
  errno = err;
  return true;
}

// Every view, LUT and fit of the cameras computes from these values: one
// that is not a number spreads through all of them.
bool ParamsFinite(const CameraParamSet& ps) {
  auto finite = [](const float* v, int n) {
    for (int i = 0; i < n; ++i)
      if (!std::isfinite(v[i])) return false;
    return true;
  };
  // Each camera holds 9 + 8 + 3 + 3 = 23 values, so 92 are checked in all.
  for (int c = 0; c < 4; ++c)
    if (!finite(ps.K[c], 9) || !finite(ps.D[c], 8) || !finite(ps.R[c], 3) || !finite(ps.T[c], 3)) return false;
  return true;
}

// For example, a stored 0xFFFFFFFF reads as -1 and becomes 0, and 500 with m 6 becomes 6.
int32_t ClampCount(int32_t v, int m) {
  if (v < 0) return 0;
  return v > m ? m : v;
}

}  // namespace

void CameraParamSet_SetHeaders(CameraParamSet* set, CameraParamHeaders* h) {
  for (int c = 0; c < 4; ++c) {
    h->K[c] = Matrix{3, 3, set->K[c]};
    h->D[c] = Matrix{8, 1, set->D[c]};
    h->R[c] = Matrix{3, 1, set->R[c]};
    h->T[c] = Matrix{3, 1, set->T[c]};
  }
}

const char* LutConfigInfo_BadWord(const LutConfigInfo& in) {
  // Words are judged as signed, so 0x80000000 is negative and refused rather than huge.
  auto mm = [](uint32_t v) { return static_cast<int32_t>(v) >= 0 && static_cast<int32_t>(v) <= kLutConfigMaxMm; };
  if (!mm(in.carWidth)) return "carWidth";
  if (!mm(in.carLength)) return "carLength";
  if (!mm(in.carBoxParam)) return "carBoxParam";
  // The overhang alone may be negative, down to -100000.
  const int32_t overhang = static_cast<int32_t>(in.frontOverhang);
  if (overhang < -kLutConfigMaxMm || overhang > kLutConfigMaxMm) return "frontOverhang";
  // Each camera picture is half the quad frame: at least one pixel a side.
  if (in.quadWidth < kLutConfigMinQuadSide || in.quadWidth > kLutConfigMaxQuadSide) return "quadWidth";
  if (in.quadHeight < kLutConfigMinQuadSide || in.quadHeight > kLutConfigMaxQuadSide) return "quadHeight";
  for (uint32_t b : in.bandSizes)
    if (b > kLutConfigMaxBandSize) return "bandSizes";
  return nullptr;
}

// For example, N 4 and M 6 give paramSet 388, quadWidth 756, seamAngles 772, moreImagePoints 788,
// moreWorldPoints 852, frontBlendWidth 948, bandSizes 956 and size 976. Each block ends where the
// next begins.
bool LutConfigLayout_Make(int n, int m, LutConfigLayout* o) {
  if (n < 0 || m < n || m > kMaxPointsSane) return false;
  const long N = n, M = m;
  o->imagePoints = 68;
  o->worldPoints = 68 + 32 * N;
  o->paramSet = 68 + 80 * N;
  o->quadWidth = 436 + 80 * N;
  o->quadHeight = 440 + 80 * N;
  o->frontOverhang = 444 + 80 * N;
  o->wheelBase = 448 + 80 * N;
  o->seamAngles = 452 + 80 * N;
  o->moreImagePoints = 468 + 80 * N;
  o->moreWorldPoints = 468 + 48 * N + 32 * M;
  o->frontBlendWidth = 468 + 80 * M;
  o->rearBlendWidth = 472 + 80 * M;
  o->bandSizes = 476 + 80 * M;
  o->extraParam = 492 + 80 * M;
  o->size = 496 + 80 * M;
  return true;
}

int LoadLUTConfigCounts(LutConfigInfo* info, CameraParamSet* params, const char* path,
                        LutConfigPoints* points, int n, int m) {
  LutConfigLayout lay;
  if (info == nullptr || params == nullptr || path == nullptr) return 0;
  if (!LutConfigLayout_Make(n, m, &lay)) {
    AvmLog("LoadLUTConfig: impossible point counts %d %d\n", n, m);
    return 0;
  }
  // LutConfigPoints holds 43 points per camera, so a larger N would overrun it.
  if (points != nullptr && n > kLutConfigPointCapacity) {
    AvmLog("LoadLUTConfig: %d points per camera do not fit the buffer of %d\n", n,
           kLutConfigPointCapacity);
    return 0;
  }
  Placing_SettleFolderOf(path);  // a set a run left half placed: finished first
  FileCloser fc{ReadOpen_FileLogged(path, "rb")};
  if (fc.f == nullptr) {
    AvmLog("open file failed %s \n", path);
    return 0;
  }
  FILE* f = fc.f;
  // These 68 bytes end exactly at the first point block.
  uint32_t head[17];  // magic and the 64 header bytes at offsets 4..67
  // Cleared so that ReadFailed sees only this read's errno.
  errno = 0;
  const bool headRead = ReadExact(f, head, sizeof head);
  if (ReadFailed(f, path)) return 0;
  if (!headRead || head[0] != kLutConfigMagic) {
    AvmLog("LoadLUTConfig: %s is not a camera parameter file\n", path);
    return 0;
  }

  // Everything goes to locals first: a refused file leaves the outputs as
  // they were.
  LutConfigInfo in{};
  // Defaults for the tail words, used when the file ends after the parameter set.
  in.quadWidth = 1440;
  in.quadHeight = 1152;
  in.frontOverhang = 500;
  in.wheelBase = 3000;
  in.carWidth = head[1];
  in.carLength = head[2];
  in.carBoxParam = head[3];
  in.model = head[4];
  for (int c = 0; c < 4; ++c) in.lensSlot[c] = head[5 + c];
  in.viewRange = head[9];
  in.extraValue = head[10];
  in.groupNumber = head[11];
  in.splitLength = head[12];
  // The counts index the point arrays of every reader: never beyond what
  // the file can hold.
  for (int c = 0; c < 4; ++c)
    in.cornerCount[c] = static_cast<uint32_t>(ClampCount(static_cast<int32_t>(head[13 + c]), m));

  // Holds 20N floats: 8N image values for the four cameras, then 12N world values.
  std::vector<float> pts(static_cast<size_t>(80 * n) / 4);
  if (n > 0 && !ReadExact(f, pts.data(), pts.size() * sizeof(float))) {
    if (!ReadFailed(f, path)) AvmLog("LoadLUTConfig: %s is short\n", path);
    return 0;
  }
  CameraParamSet ps;
  // Read in sequence right after the points, at 68 + 80N.
  if (!ReadExact(f, &ps, sizeof ps)) {
    if (!ReadFailed(f, path)) AvmLog("LoadLUTConfig: %s is short\n", path);
    return 0;
  }
  // The tail was added to the format over time: a file that ends after the
  // parameters keeps the defaults of the words it lacks.
  int32_t tail[4];
  const bool tailRead = ReadExact(f, tail, sizeof tail);
  if (ReadFailed(f, path)) return 0;
  if (tailRead) {
    in.quadWidth = static_cast<uint32_t>(tail[0]);
    in.quadHeight = static_cast<uint32_t>(tail[1]);
    in.frontOverhang = static_cast<uint32_t>(tail[2]);
    in.wheelBase = static_cast<uint32_t>(tail[3]);
  }
  // An implausible wheel base falls back to 3000 instead of refusing the file.
  if (static_cast<int32_t>(in.wheelBase) < 1 || static_cast<int32_t>(in.wheelBase) > 25000)
    in.wheelBase = 3000;
  int32_t end[5];
  // Jumps past the seam angles, extra points and blend widths to the last 20 bytes. A file too
  // short for them keeps zero band sizes.
  const bool endRead = fseek(f, lay.bandSizes, SEEK_SET) == 0 && ReadExact(f, end, sizeof end);
  if (ReadFailed(f, path)) return 0;
  if (endRead) {
    for (int c = 0; c < 4; ++c) in.bandSizes[c] = static_cast<uint32_t>(end[c]);
    in.extraParam = static_cast<uint32_t>(end[4]);
  }

  // Checked after defaults apply, so a missing tail passes with its defaults.
  if (const char* bad = LutConfigInfo_BadWord(in)) {
    AvmLog("LoadLUTConfig: %s has %s out of range, file refused\n", path, bad);
    return 0;
  }
  if (!ParamsFinite(ps)) {
    AvmLog("LoadLUTConfig: %s has a camera parameter that is not a number, file refused\n", path);
    return 0;
  }

  *info = in;
  *params = ps;
  if (points != nullptr && n > 0) {
    for (int c = 0; c < 4; ++c) {
      // Camera c's image pairs start at float 2Nc and its world triples at 8N + 3Nc. For example,
      // N 4 and c 1 give floats 8..15 and 44..55.
      memcpy(points->image[c], &pts[static_cast<size_t>(c) * 2 * n], sizeof(float) * 2 * n);
      memcpy(points->world[c], &pts[static_cast<size_t>(8 * n + c * 3 * n)],
             sizeof(float) * 3 * n);
    }
  }
  return 1;
}

bool LutConfigFile_Write(const char* path, const LutConfigFileData& d, int n, int m) {
  LutConfigLayout lay;
  if (path == nullptr || !LutConfigLayout_Make(n, m, &lay)) return false;
  // Zero-filled, so gaps and null point arrays are written as zeros.
  std::vector<uint8_t> buf(static_cast<size_t>(lay.size), 0);
  auto put = [&](long off, const void* src, size_t bytes) {
    memcpy(&buf[static_cast<size_t>(off)], src, bytes);
  };
  auto put32 = [&](long off, int32_t v) { put(off, &v, 4); };
  put32(0, static_cast<int32_t>(kLutConfigMagic));
  put32(4, d.carWidth);
  put32(8, d.carLength);
  put32(12, d.carBoxParam);
  put32(16, static_cast<int32_t>(d.model));
  for (int c = 0; c < 4; ++c) put32(20 + 4 * c, static_cast<int32_t>(d.lensSlot[c]));
  put32(36, d.viewRange);
  put32(40, d.extraValue);
  put32(44, d.groupNumber);
  put32(48, d.splitLength);
  // The corner counts fill bytes 52..67, completing the header the loader reads.
  for (int c = 0; c < 4; ++c) put32(52 + 4 * c, d.cornerCount[c]);
  for (int c = 0; c < 4; ++c) {
    if (d.image[c]) {
      put(lay.imagePoints + 8L * n * c, d.image[c], 8u * n);
      // Points past N go to the second block, each camera's part M - N points long.
      put(lay.moreImagePoints + 8L * (m - n) * c, d.image[c] + 2 * n, 8u * (m - n));
    }
    if (d.world[c]) {
      put(lay.worldPoints + 12L * n * c, d.world[c], 12u * n);
      put(lay.moreWorldPoints + 12L * (m - n) * c, d.world[c] + 3 * n, 12u * (m - n));
    }
  }
  put(lay.paramSet, &d.params, sizeof d.params);
  put32(lay.quadWidth, d.quadWidth);
  put32(lay.quadHeight, d.quadHeight);
  put32(lay.frontOverhang, d.frontOverhang);
  put32(lay.wheelBase, d.wheelBase);
  put(lay.seamAngles, d.seamAngles, sizeof d.seamAngles);
  put32(lay.frontBlendWidth, d.frontBlendWidth);
  put32(lay.rearBlendWidth, d.rearBlendWidth);
  put(lay.bandSizes, d.bandSizes, sizeof d.bandSizes);
  put32(lay.extraParam, d.extraParam);

  // WholeFile_Write is given the whole buffer at once.
  if (WholeFile_Write(path, buf.data(), buf.size())) return true;
  AvmLog("LutConfigFile_Write: writing %s failed\n", path);
  return false;
}

