/*
 * Builds and runs the six-camera CPU stitcher. LUTHI6CPU_InitFromFile reads band sizes from two
 * LUT configurations and run tables from a MAB6 file, rejects runs that leave their camera's or
 * camera pair's area, unpacks the packed weight map into a 16-bit blend map and moves everything
 * into a MergerCPUOB6. LUTHI6CPU_Exec then builds six gain ramps from the gains, writes each
 * camera's single-camera runs with ramped luma and copied chroma, and afterwards writes each
 * pair's blend runs through LUTCPU_SeamLuma. LUTHI6CPU_Release frees the tables; the remaining
 * helpers report a LUT file's camera count, map group slots to cameras and copy calibration
 * points.
 */
#include "surround/cpu_merger_six.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/lut_config.h"
#include "frame/log.h"
#include "surround/calibration_services.h"
#include "frame/placing_record.h"
#include "frame/read_open.h"

namespace {

// Half-open output rectangle: rows [rowBegin, rowEnd) and columns [colBegin, colEnd).
struct Area {
  int32_t rowBegin, rowEnd, colBegin, colEnd;
};

// Camera k's output rectangle, consistent with LUTHI6CPU_CameraOrigin: front and back are
// full-width top and bottom bands of group A, and the side cameras are full-height left and right
// bands of A (k 2, 3) or B (k 4, 5). With H = 1000 and a bottom band of 300, the back camera
// covers rows 700 to 999.
Area CameraArea(const MergerCPUOB6* o, int32_t k) {
  const int32_t W = o->outWidth, H = o->outHeight;
  const int32_t* a = o->bandSizesA;
  const int32_t* b = o->bandSizesB;
  switch (k) {
    case 0: return Area{0, a[0], 0, W};
    case 1: return Area{H - a[1], H, 0, W};
    case 2: return Area{0, H, 0, a[2]};
    case 3: return Area{0, H, W - a[3], W};
    case 4: return Area{0, H, 0, b[2]};
    default: return Area{0, H, W - b[3], W};
  }
}

// Blend pair p mixes cameras kPairFirst[p] and kPairSecond[p]. The first camera's weight is the
// blend map's high byte, and in the blend pass it alone supplies chroma.
constexpr int32_t kPairFirst[6] = {0, 0, 1, 1, 2, 3};
constexpr int32_t kPairSecond[6] = {2, 3, 4, 5, 4, 5};

// A run covers columns [col, col + length) of one row, so it counts as inside only when that whole
// span fits the rectangle.
bool Inside(const CPUStitchRun& r, const Area& a) {
  return r.row >= a.rowBegin && r.row < a.rowEnd && r.col >= a.colBegin && r.col + r.length <= a.colEnd;
}

// The result is empty (begin not below end) when the two areas do not overlap, and then no run
// with a positive length is inside it.
Area Intersect(const Area& x, const Area& y) {
  return Area{std::max(x.rowBegin, y.rowBegin), std::min(x.rowEnd, y.rowEnd), std::max(x.colBegin, y.colBegin),
              std::min(x.colEnd, y.colEnd)};
}

// Averages an RGB gain triple into 8.8 fixed point, so a gain of 1.0 gives 256; NaN or
// non-positive gains give 0.
int32_t FixedGain(const float* t) {
  const float g = 256.0f * (t[0] + t[1] + t[2]) / 3.0f;
  // Keeps a source byte times a ramp value inside 32 unsigned bits.
  if (!(g > 0.0f)) return 0;
  // The largest ramp value is 255 x 65535, and 255 times that is 4261413375, just under 2^32.
  if (g > 65535.0f) return 65535;
  return static_cast<int32_t>(g);
}

bool LoadBands(const char* path, int32_t bands[4]) {
  LutConfigInfo info;
  CameraParamSet params;
  if (path == nullptr || LoadLUTConfig(&info, &params, path, nullptr) == 0) {
    AvmLog("LUTHI6CPU_InitFromFile LoadParam Failed %s \n", path != nullptr ? path : "(null)");
    return false;
  }
  for (int k = 0; k < 4; ++k) bands[k] = static_cast<int32_t>(info.bandSizes[k]);
  return true;
}

inline uint8_t Clamp255(uint32_t v) { return static_cast<uint8_t>(v > 255 ? 255 : v); }

}  // namespace

int LUTHI6CPU_InitFromFile(MergerCPUOB6* o, const char* mab6Path, const char* lutConfigPathA,
                           const char* lutConfigPathB, int32_t userValue, int32_t* outWidth, int32_t* outHeight) {
  if (o == nullptr) return 0;
  if (o->loaded) return 1;
  int32_t bandsA[4], bandsB[4];
  // Group B's configuration is read first; if it fails, A is not read at all.
  if (!LoadBands(lutConfigPathB, bandsB) || !LoadBands(lutConfigPathA, bandsA)) return 0;
  MAB6FileData mab;
  if (mab6Path == nullptr || MAB6File_Read(mab6Path, &mab) == 0) return 0;
  // Everything is built in this temporary and moved into *o only at the end, so a failed call
  // leaves *o as it was.
  MergerCPUOB6 t;
  t.outWidth = mab.width;
  t.outHeight = mab.height;
  t.userValue = userValue;
  for (int k = 0; k < 4; ++k) {
    // A band wider than the output would place a picture outside it.
    t.bandSizesA[k] = std::min(std::max(bandsA[k], 0), k < 2 ? mab.height : mab.width);
    t.bandSizesB[k] = std::min(std::max(bandsB[k], 0), k < 2 ? mab.height : mab.width);
  }
  // The pictures hold nothing beyond their camera's area: a run that leaves
  // it would read past them.
  for (int k = 0; k < 6; ++k) {
    const Area a = CameraArea(&t, k);
    for (const CPUStitchRun& r : mab.tables[k])
      if (r.length > 0 && !Inside(r, a)) {
        AvmLog("LUTHI6CPU_InitFromFile %s: a run of camera %d leaves its area\n", mab6Path, k + 1);
        return 0;
      }
    // Blend runs must lie where both cameras of the pair have picture.
    const Area both = Intersect(CameraArea(&t, kPairFirst[k]), CameraArea(&t, kPairSecond[k]));
    for (const CPUStitchRun& r : mab.tables[6 + k])
      if (r.length > 0 && !Inside(r, both)) {
        AvmLog("LUTHI6CPU_InitFromFile %s: a run of blend pair %d leaves its cameras' areas\n", mab6Path, k + 1);
        return 0;
      }
  }
  const int32_t W = t.outWidth, H = t.outHeight;
  t.blendMap.assign(static_cast<size_t>(W) * H, 0);
  for (int32_t r = 0; r < H; ++r) {
    const size_t rowStart = MAB_WeightMapRowStart(W, r);
    // Columns are unpacked two at a time, so with an odd width the last column is never filled and
    // keeps 0.
    for (int32_t c = 0; c + 1 < W; c += 2) {
      // Each pair of output columns shares three packed bytes, starting c / 2 x 3 bytes into the
      // row.
      const uint8_t* p = &mab.weightMap[rowStart + static_cast<size_t>(c / 2) * 3];
      const size_t i = static_cast<size_t>(r) * W + c;
      // Bits 1 to 7 of p[0] and p[1] are the two ramp positions. Bit 0 of each is the top bit of a
      // 5-bit weight whose low four bits are p[2]'s high nibble for the first pixel and low nibble
      // for the second. For p = {0x81, 0x40, 0xA3} this gives 0x1A80 (weight 26, position 0x80)
      // and 0x0340 (weight 3, position 0x40).
      t.blendMap[i] = static_cast<uint16_t>((p[0] & 0xFE) | ((((p[0] & 1) << 4) | (p[2] >> 4)) << 8));
      t.blendMap[i + 1] = static_cast<uint16_t>((p[1] & 0xFE) | ((((p[1] & 1) << 4) | (p[2] & 15)) << 8));
    }
  }
  for (int k = 0; k < 6; ++k) {
    // The run tables are moved rather than copied; mab is not used again.
    t.singleRuns[k] = std::move(mab.tables[k]);
    t.blendRuns[k] = std::move(mab.tables[6 + k]);
  }
  t.loaded = 1;
  *o = std::move(t);
  if (outWidth != nullptr) *outWidth = W;
  if (outHeight != nullptr) *outHeight = H;
  return 1;
}

void LUTHI6CPU_BuildRamps(const float gains[24], const float* extra, int32_t ramps[6][256]) {
  int32_t G[9], X[5] = {0, 0, 0, 0, 0};
  for (int j = 1; j <= 8; ++j) G[j] = FixedGain(gains + 3 * (j - 1));
  if (extra != nullptr)
    for (int j = 1; j <= 4; ++j) X[j] = FixedGain(extra + 3 * (j - 1));
  for (int32_t i = 0; i < 256; ++i) {
    // Each ramp mixes two fixed-point gains by position i: entry 0 is 255 times the second gain
    // and entry 255 is 255 times the first.
    ramps[0][i] = i * G[1] + (255 - i) * G[2];
    ramps[1][i] = i * G[3] + (255 - i) * G[4];
    if (extra == nullptr) {
      // Without extra gains, the left-rear and right-rear cameras reuse the left-front and
      // right-front ramps.
      ramps[2][i] = ramps[4][i] = i * G[5] + (255 - i) * G[6];
      ramps[3][i] = ramps[5][i] = i * G[7] + (255 - i) * G[8];
    } else {
      // With extra gains, p reaches 255 at i = 128, while q stays 0 up to i = 129 and then rises
      // from 1 at i = 130 to 63 at i = 255. Ramps 2 and 5 therefore reach X1 and X4 by mid-range,
      // while ramps 3 and 4 stay mostly X3 and X2.
      const int32_t p = std::min(2 * i, 255);
      const int32_t q = i > 129 ? (i - 128) >> 1 : 0;
      ramps[2][i] = (255 - p) * G[6] + p * X[1];
      ramps[3][i] = (255 - q) * X[3] + q * G[7];
      ramps[4][i] = (255 - q) * X[2] + q * G[5];
      ramps[5][i] = (255 - p) * G[8] + p * X[4];
    }
  }
}

void LUTHI6CPU_CameraOrigin(const MergerCPUOB6* o, int32_t k, int32_t* row, int32_t* col) {
  *row = 0;
  *col = 0;
  if (o == nullptr) return;
  // Cameras 0, 2 and 4 keep origin (0, 0); only back, right-front and right-rear are offset.
  if (k == 1) *row = o->outHeight - o->bandSizesA[1];
  if (k == 3) *col = o->outWidth - o->bandSizesA[3];
  if (k == 5) *col = o->outWidth - o->bandSizesB[3];
}

int LUTHI6CPU_Exec(const MergerCPUOB6* o, const uint8_t* const cameras[6][2], const int32_t cameraPitches[6][2],
                   const CPUMergerOutput* out, const int32_t pitches[2], const float gains[24],
                   const float* extraGains) {
  if (o == nullptr || !o->loaded || cameras == nullptr || cameraPitches == nullptr || out == nullptr ||
      out->luma == nullptr || out->chroma == nullptr || pitches == nullptr || gains == nullptr)
    return 0;
  for (int k = 0; k < 6; ++k)
    if (cameras[k][0] == nullptr || cameras[k][1] == nullptr) return 0;
  int32_t ramps[6][256];
  // The ramps are rebuilt from the gains on every call, so they never persist in the object.
  LUTHI6CPU_BuildRamps(gains, extraGains, ramps);
  const int32_t W = o->outWidth;
  const uint16_t* cell = o->blendMap.data();
  const int32_t lumaPitch = pitches[0], chromaPitch = pitches[1];
  int32_t originRow[6], originCol[6];
  for (int k = 0; k < 6; ++k) LUTHI6CPU_CameraOrigin(o, k, &originRow[k], &originCol[k]);

  for (int k = 0; k < 6; ++k) {
    const int32_t* R = ramps[k];
    const int32_t ly = cameraPitches[k][0], cy = cameraPitches[k][1];
    for (const CPUStitchRun& run : o->singleRuns[k]) {
      const int32_t r = run.row, a = run.col, b = run.col + run.length;
      if (a >= b) continue;
      const size_t base = static_cast<size_t>(r) * W;
      // Picture row r and column c are at src[c].
      const uint8_t* src = cameras[k][0] + static_cast<ptrdiff_t>(r - originRow[k]) * ly - originCol[k];
      uint8_t* dst = out->luma + static_cast<size_t>(r) * lumaPitch;
      auto onePixel = [&](int32_t c) {
        // The blend map's low byte picks the ramp entry and the product is shifted down by 16:
        // with gain 1.0 at the ramp's end (255 x 256), a source of 200 gives 200 x 65280 >> 16 =
        // 199.
        dst[c] = Clamp255((static_cast<uint32_t>(src[c]) * static_cast<uint32_t>(R[cell[base + c] & 255])) >> 16);
      };
      // Groups of four step the gain linearly; the first group and the
      // run's last group use their own rule (see the four-camera stitch).
      const int32_t g0 = (a + 3) & ~3, last = (b - 1) & ~3;
      for (int32_t c = a; c < std::min(g0, b); ++c) onePixel(c);
      for (int32_t g = g0; g < last; g += 4) {
        const size_t i = base + g;
        int32_t s, step;
        if (g == g0) {
          s = R[cell[i + 4] & 255];
          step = 0;
        } else {
          s = R[cell[i] & 255];
          // The step is truncated toward zero, so a group can end up to three short of the next
          // group's starting value.
          step = (R[cell[i + 4] & 255] - s) / 4;
        }
        uint8_t px[4];
        for (int32_t j = 0; j < 4; ++j)
          px[j] = Clamp255((static_cast<uint32_t>(src[g + j]) * static_cast<uint32_t>(s + j * step)) >> 16);
        memcpy(dst + g, px, 4);
      }
      // For a run shorter than a group, head and tail overlap (a = 5 and b = 7 give last = 4), so
      // columns 5 and 6 are written twice with the same value.
      for (int32_t c = std::max(last, a); c < b; ++c) onePixel(c);
      // Chroma is half height, so only even output rows write it. Each interleaved two-byte pair
      // is copied unchanged, with no gain, for the even columns of the run.
      if ((r & 1) == 0) {
        const uint8_t* csrc = cameras[k][1] + static_cast<ptrdiff_t>((r - originRow[k]) >> 1) * cy;
        uint8_t* cdst = out->chroma + static_cast<size_t>(r >> 1) * chromaPitch;
        for (int32_t c = a + (a & 1); c < b; c += 2)
          memcpy(cdst + 2 * static_cast<size_t>(c >> 1), csrc + 2 * static_cast<ptrdiff_t>((c - originCol[k]) >> 1), 2);
      }
    }
  }

  // Blend runs are written after all single-camera runs, so wherever both cover a pixel, the
  // blended value is the one left.
  for (int p = 0; p < 6; ++p) {
    const int e = kPairFirst[p], s = kPairSecond[p];
    const int32_t* Re = ramps[e];
    const int32_t* Rs = ramps[s];
    for (const CPUStitchRun& run : o->blendRuns[p]) {
      const int32_t r = run.row, a = run.col, b = run.col + run.length;
      if (a >= b) continue;
      const size_t base = static_cast<size_t>(r) * W;
      const uint8_t* se = cameras[e][0] + static_cast<ptrdiff_t>(r - originRow[e]) * cameraPitches[e][0] - originCol[e];
      const uint8_t* ss = cameras[s][0] + static_cast<ptrdiff_t>(r - originRow[s]) * cameraPitches[s][0] - originCol[s];
      uint8_t* dst = out->luma + static_cast<size_t>(r) * lumaPitch;
      // Summed in 64 bits: exact at any gain (a 32-bit sum wraps past a gain
      // of about 8.07).
      for (int32_t c = a; c < b; ++c) {
        // Both cameras take the ramp entry at the same low-byte position; the high byte is the
        // first camera's weight.
        const uint32_t lo = cell[base + c] & 255u, wa = cell[base + c] >> 8;
        dst[c] = LUTCPU_SeamLuma(se[c], static_cast<uint32_t>(Re[lo]), ss[c], static_cast<uint32_t>(Rs[lo]), wa);
      }
      if ((r & 1) == 0) {
        // Chroma in the seams is taken from the pair's first camera only.
        const uint8_t* csrc = cameras[e][1] + static_cast<ptrdiff_t>((r - originRow[e]) >> 1) * cameraPitches[e][1];
        uint8_t* cdst = out->chroma + static_cast<size_t>(r >> 1) * chromaPitch;
        for (int32_t c = a + (a & 1); c < b; c += 2)
          memcpy(cdst + 2 * static_cast<size_t>(c >> 1), csrc + 2 * static_cast<ptrdiff_t>((c - originCol[e]) >> 1), 2);
      }
    }
  }
  return 1;
}

void LUTHI6CPU_Release(MergerCPUOB6* o) {
  if (o == nullptr || !o->loaded) return;
  // Swapping with an empty vector releases the capacity, not just the contents.
  std::vector<uint16_t>().swap(o->blendMap);
  for (auto& l : o->singleRuns) std::vector<CPUStitchRun>().swap(l);
  for (auto& l : o->blendRuns) std::vector<CPUStitchRun>().swap(l);
  o->loaded = 0;
}

int32_t LUTFile_GetCameraCount(const char* path) {
  Placing_SettleFolderOf(path);  // a set a run left half placed: finished first
  FILE* f = path != nullptr ? ReadOpen_FileLogged(path, "rb") : nullptr;
  if (f == nullptr) return 0;
  uint8_t b[4];
  const bool ok = fread(b, 1, 4, f) == 4;
  fclose(f);
  if (!ok) return 0;
  // The first four bytes are read as a little-endian magic; a file shorter than four bytes gives
  // 0.
  const uint32_t magic = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return magic == kMABMagic ? 4 : (magic == kMAB6Magic ? 6 : 0);
}

int32_t CameraSlotTable(int32_t group, int32_t slot) {
  // Group 0 uses front, back, left-front and right-front; group 1 replaces the side cameras with
  // left-rear and right-rear. Anything out of range gives -1.
  static const int32_t kSlots[2][4] = {{0, 1, 2, 3}, {0, 1, 4, 5}};
  if (group < 0 || group > 1 || slot < 0 || slot > 3) return -1;
  return kSlots[group][slot];
}

void LUTSix_MergeHelper(float* yA, float* xA, float* yB, float* xB, int32_t fixedCount) {
  auto copyGroup = [&](int32_t group, int32_t slot, float* ys, float* xs) {
    if (ys == nullptr || xs == nullptr) return;
    // pts holds interleaved x, y pairs and starts zeroed, so when fixedCount forces the count, any
    // points the call did not fill are copied as 0.
    float pts[2 * kBlockCalib6Points] = {};
    int32_t n = BlockCalib6_GetGroupPoints(group, slot, pts);
    // A non-zero fixedCount overrides whatever count the calibration returned.
    if (fixedCount != 0) n = kBlockCalib6Points;
    if (n < 1) return;
    n = std::min(n, kBlockCalib6Points);
    for (int32_t i = 0; i < n; ++i) {
      // Slot s (1 to 4) fills the s-th block of kSixCornerSlot floats in each array.
      xs[kSixCornerSlot * (slot - 1) + i] = pts[2 * i];
      ys[kSixCornerSlot * (slot - 1) + i] = pts[2 * i + 1];
    }
  };
  for (int32_t slot = 1; slot <= 4; ++slot) copyGroup(0, slot, yA, xA);
  for (int32_t slot = 1; slot <= 4; ++slot) copyGroup(1, slot, yB, xB);
  // Slot 2 of group 1 is copied a second time into group A's arrays, replacing what group A's own
  // slot 2 call wrote.
  copyGroup(1, 2, yA, xA);
}
