/*
 * Evens out colour where neighbouring camera views of the surround picture meet. Each frame, band
 * colour statistics are taken for eight table pairs, and four regions each compare two pairs over
 * eight segments and three channels. Segments that differ too much are masked with hysteresis;
 * targets come from the longest unmasked run, the current values step toward them, and their
 * exponentials fill the gain block. Compose expands the gain block into the values record: end
 * triples in the first 24 floats and nine boundary triples for each region. A separate luma score
 * compares the mean of the darker 60% of pixels in two table groups.
 */
#include "surround/color_correct.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "frame/log.h"
#include "frame/smoothing1d.h"
#include "toolkit/bmp_file.h"
#include "toolkit/frame_statistics.h"
#include "toolkit/pixel_formats.h"

namespace {

// Gain takes powf(kE, x), so a current value of 0 means a gain of 1.
constexpr float kE = 2.71828f;
// When the speed is above holdSpeed, regions track with the faster step.
constexpr float kHoldSpeed = 15.0f;
constexpr float kStepFast = 0.032f, kStepSlow = 0.026f;
// Marks segments outside the chosen run; FillInvalidSegments treats anything below -999 as
// invalid.
constexpr float kInvalid = -1000.0f;

// Region r (0..3): first and second pair index (table pair k = tables 2k, 2k+1).
constexpr int kFirstPair[4] = {0, 1, 2, 3};
// Region r compares stats pair kFirstPair[r] with kSecondPair[r], e.g. region index 1 compares
// pairs 1 and 6. Each pair holds 24 floats, laid out channel-major as c*8+s.
constexpr int kSecondPair[4] = {4, 6, 5, 7};

float Gain(float x) { return powf(kE, x); }
float Luma(const float* t) { return ColorCorrect_Luma(t); }

// 69 columns give a step of 10 and 5 or fewer give 1; 99 rows give 2 and fewer than 49 give 1.
int ColStep(int32_t cols) { return cols > 5 ? (cols + 1) / 7 : 1; }
int RowStep(int32_t rows) { return rows >= 49 ? (rows + 1) / 50 : 1; }

// Exclusion masks of one region from P and Q (3 x 8 each).
void ColorCorrect_SegmentMasks(ColorRegionTrack* reg, const float* P, const float* Q,
                               bool excluded[kColorSegments]) {
  // For each segment: cd is the largest per-channel |Q-P|, meanDiff is the difference of the
  // channel means, and spread is the widest channel range within P or within Q. nChan and nMean
  // count the segments that look alike.
  float chanDiff[kColorSegments], meanDiff[kColorSegments], spread[kColorSegments];
  int nChan = 0, nMean = 0;
  for (int s = 0; s < kColorSegments; ++s) {
    float cd = 0.0f, pMin = P[s], pMax = P[s], qMin = Q[s], qMax = Q[s], pSum = 0.0f, qSum = 0.0f;
    for (int c = 0; c < 3; ++c) {
      const float p = P[c * 8 + s], q = Q[c * 8 + s];
      cd = std::max(cd, std::fabs(q - p));
      pMin = std::min(pMin, p);
      pMax = std::max(pMax, p);
      qMin = std::min(qMin, q);
      qMax = std::max(qMax, q);
      pSum += p;
      qSum += q;
    }
    chanDiff[s] = cd;
    meanDiff[s] = std::fabs(pSum / 3.0f - qSum / 3.0f);
    spread[s] = std::max(pMax - pMin, qMax - qMin);
    if (cd < 0.68f) ++nChan;
    if (meanDiff[s] < 0.6f) ++nMean;
  }
  bool anyAbove066 = false, anyAbove047 = false;
  for (int s = 0; s < kColorSegments; ++s) {
    bool out = false;
    uint8_t& A = reg->channelExcluded[s];
    // With fewer than three alike segments the thresholds loosen: a segment is masked at cd ≥ 1.65
    // and freed at ≤ 1.21, instead of > 0.9 and ≤ 0.68.
    if (A != 0) {
      if (chanDiff[s] <= (nChan < 3 ? 1.21f : 0.68f))
        A = 0;
      else
        out = true;
    } else if (nChan < 3 ? chanDiff[s] >= 1.65f : chanDiff[s] > 0.9f) {
      A = 1;
      out = true;
    }
    uint8_t& B = reg->brightnessExcluded[s];
    // Brightness uses the opposite count: with three or more alike means a segment is masked above
    // 0.8 and freed at 0.6. Otherwise it is masked at 1.55 and freed at 1.22.
    if (B != 0) {
      if (meanDiff[s] <= (nMean >= 3 ? 0.6f : 1.22f))
        B = 0;
      else
        out = true;
    } else if (nMean >= 3 ? meanDiff[s] > 0.8f : meanDiff[s] >= 1.55f) {
      B = 1;
      out = true;
    }
    // A segment is excluded while either flag stays set or has just been set.
    excluded[s] = out;
    anyAbove066 = anyAbove066 || spread[s] >= 0.66f;
    anyAbove047 = anyAbove047 || spread[s] > 0.47f;
  }
  // Colourful is set once any spread reaches 0.66 and cleared only when none exceeds 0.47.
  if (reg->colourful == 0 && anyAbove066) reg->colourful = 1;
  else if (reg->colourful != 0 && !anyAbove047) reg->colourful = 0;
}

// A value below -999 becomes the linear interpolation between the nearest
// valid values on each side; with one side only half that value; with none 0.
void FillInvalidSegments(float* v) {
  float in[kColorSegments];
  // Reads from a copy, so filled values never feed later fills. Example: 1, bad, bad, 4 becomes 1,
  // 2, 3, 4, and a leading bad value before 2 becomes 1.
  memcpy(in, v, sizeof in);
  for (int s = 0; s < kColorSegments; ++s) {
    if (in[s] >= -999.0f) continue;
    int l = s - 1, r = s + 1;
    while (l >= 0 && in[l] < -999.0f) --l;
    while (r < kColorSegments && in[r] < -999.0f) ++r;
    const bool hasL = l >= 0, hasR = r < kColorSegments;
    if (hasL && hasR)
      v[s] = in[l] + (in[r] - in[l]) * static_cast<float>(s - l) / static_cast<float>(r - l);
    else if (hasL)
      v[s] = in[l] / 2.0f;
    else if (hasR)
      v[s] = in[r] / 2.0f;
    else
      v[s] = 0.0f;
  }
}

// Picks the longest run of unexcluded segments, keeping the earliest on ties. A run shorter than 3
// zeroes every target, which means gain 1.
void ColorCorrect_RegionTargets(ColorRegionTrack* reg, const float* P, const float* Q,
                                const bool excluded[kColorSegments]) {
  int bestStart = 0, bestLen = 0;
  for (int s = 0; s < kColorSegments;) {
    if (excluded[s]) {
      ++s;
      continue;
    }
    int e = s;
    while (e < kColorSegments && !excluded[e]) ++e;
    if (e - s > bestLen) {
      bestLen = e - s;
      bestStart = s;
    }
    s = e;
  }
  if (bestLen < 3) {
    for (auto& ch : reg->target)
      for (float& t : ch) t = 0.0f;
    return;
  }
  float work[kColorSegments + 4];
  for (int c = 0; c < 3; ++c) {
    float p[kColorSegments], q[kColorSegments];
    memcpy(p, P + c * 8 + bestStart, sizeof(float) * bestLen);
    memcpy(q, Q + c * 8 + bestStart, sizeof(float) * bestLen);
    Smooth1D(p, bestLen, 2, work);
    Smooth1D(q, bestLen, 2, work);
    float mP = 0.0f, mQ = 0.0f;
    for (int i = 0; i < bestLen; ++i) {
      mP += p[i];
      mQ += q[i];
    }
    mP /= static_cast<float>(bestLen);
    mQ /= static_cast<float>(bestLen);
    float dev[kColorSegments];
    for (float& d : dev) d = kInvalid;
    // Each segment's Q-P difference is reduced by half the mean offset: a steady difference of 0.4
    // gives 0.2. Segments outside the run stay invalid until they are filled and smoothed over all
    // eight.
    for (int i = 0; i < bestLen; ++i) dev[bestStart + i] = (q[i] - p[i]) - (mQ - mP) / 2.0f;
    Smooth1D(dev + bestStart, bestLen, 1, work);
    FillInvalidSegments(dev);
    Smooth1D(dev, kColorSegments, 1, work);
    float mean = 0.0f;
    for (int s = 0; s < kColorSegments; ++s) {
      reg->target[c][2 + s] = dev[s];
      mean += dev[s];
    }
    mean /= static_cast<float>(kColorSegments);
    // The two end values are mean and -mean, so their gains e^mean and e^-mean multiply to 1.
    reg->target[c][0] = mean;
    reg->target[c][1] = -mean;
  }
}

// Moves at most step toward the target: 0.1 toward 0.5 with step 0.026 gives 0.126.
float Toward(float current, float target, float step) {
  const float d = target - current;
  return current + std::max(-step, std::min(step, d));
}

void ColorCorrect_TrackRegion(ColorRegionTrack* reg, float step, bool immediate) {
  for (int c = 0; c < 3; ++c) {
    float* cur = reg->current[c];
    const float* tgt = reg->target[c];
    float dMax = -1e30f, dMin = 1e30f;
    for (int s = 0; s < kColorSegments; ++s) {
      const float d = tgt[2 + s] - cur[2 + s];
      dMax = std::max(dMax, d);
      dMin = std::min(dMin, d);
    }
    // When every segment target is more than 0.06 below the current value, all segments shift
    // together by dMax, limited to -kStepFast, which keeps their shape. For example dMax -0.1
    // shifts all by -0.032. The rising case mirrors this, and otherwise each entry steps on its
    // own.
    if (dMax < -0.06f) {
      const float m = std::max(dMax, -kStepFast);
      for (int s = 0; s < kColorSegments; ++s) cur[2 + s] += m;
      cur[0] += std::max(tgt[0] - cur[0], -kStepFast);
      cur[1] += std::min(tgt[1] - cur[1], kStepFast);
    } else if (dMin > 0.06f) {
      const float m = std::min(dMin, kStepFast);
      for (int s = 0; s < kColorSegments; ++s) cur[2 + s] += m;
      cur[0] += std::min(tgt[0] - cur[0], kStepFast);
      cur[1] += std::max(tgt[1] - cur[1], -kStepFast);
    } else {
      for (int i = 0; i < 2 + kColorSegments; ++i) cur[i] = Toward(cur[i], tgt[i], step);
    }
    // Immediate mode overwrites everything with the target after stepping.
    if (immediate)
      for (int i = 0; i < 2 + kColorSegments; ++i) cur[i] = tgt[i];
  }
}

// Places of the end gains in entries 0..3: region -> (float offset of its
// first-end triple, of its second-end triple).
constexpr int kFirstEndAt[4] = {3, 0, 6, 9};    // r1: entry 0 second; r2: entry 0 first; r3: entry 1 first; r4: entry 1 second
constexpr int kSecondEndAt[4] = {15, 18, 12, 21};  // r1: entry 2 second; r2: entry 3 first; r3: entry 2 first; r4: entry 3 second
// Segment boundary triples: entries 4..12 (regions 2 first, 1 second) and
// 13..21 (regions 3 first, 4 second): float offset of b0 of each region.
constexpr int kBoundaryAt[4] = {4 * 6 + 3, 4 * 6, 13 * 6, 13 * 6 + 3};

// Gain triples: the end gains go to their fixed places, and segment s of region r goes to float 24
// + (r*8+s)*3.
void Gains(ColorCorrectState* st, int r) {
  const ColorRegionTrack& reg = st->regions[r];
  for (int c = 0; c < 3; ++c) {
    st->gainBlock[kFirstEndAt[r] + c] = Gain(reg.current[c][0]);
    st->gainBlock[kSecondEndAt[r] + c] = Gain(reg.current[c][1]);
    for (int s = 0; s < kColorSegments; ++s) st->gainBlock[24 + (r * 8 + s) * 3 + c] = Gain(reg.current[c][2 + s]);
  }
}

// Triples (float offsets) a region owns.
int OwnedTriples(int r, int out[11]) {
  // Eleven triples: two end triples plus nine boundary triples spaced 6 floats apart. Region 0
  // owns 3, 15 and 27, 33, and so on up to 75.
  int n = 0;
  out[n++] = kFirstEndAt[r];
  out[n++] = kSecondEndAt[r];
  for (int k = 0; k < 9; ++k) out[n++] = kBoundaryAt[r] + 6 * k;
  return n;
}

void SetOwned(int r, float* values, bool toLuma, float constant) {
  int t[11];
  const int n = OwnedTriples(r, t);
  for (int i = 0; i < n; ++i) {
    // Luma turns a triple grey, dropping its colour correction.
    const float v = toLuma ? Luma(values + t[i]) : constant;
    values[t[i]] = values[t[i] + 1] = values[t[i] + 2] = v;
  }
}

// Values start at 1 and take the 24 end floats. Each region's eight segment gains become nine
// boundary values: midpoints between neighbours, with the two ends extrapolated. For example g0 =
// 1.0 and g1 = 1.2 give b0 = 0.9 and b1 = 1.1.
void Compose(const ColorCorrectState* st, float* values) {
  ColorCorrect_ResetRecord(values);
  memcpy(values, st->gainBlock, sizeof(float) * 24);
  for (int r = 0; r < kColorRegions; ++r)
    for (int c = 0; c < 3; ++c) {
      float g[kColorSegments];
      for (int s = 0; s < kColorSegments; ++s) g[s] = st->gainBlock[24 + (r * 8 + s) * 3 + c];
      float b[9];
      b[0] = 2.0f * g[0] - (g[0] + g[1]) / 2.0f;
      for (int k = 1; k <= 7; ++k) b[k] = (g[k - 1] + g[k]) / 2.0f;
      b[8] = 2.0f * g[7] - (g[6] + g[7]) / 2.0f;
      for (int k = 0; k < 9; ++k) values[kBoundaryAt[r] + 6 * k + c] = b[k];
    }
}

// Mode 1 resets the triples of region indices 2 and 3 to 1, and mode 2 resets indices 0 and 1; any
// other mode changes nothing.
void ApplyRegionMode(int32_t regionMode, float* values) {
  if (regionMode == 1)
    ColorCorrect_ResetValues(values);
  else if (regionMode == 2)
    ColorCorrect_ResetParams(values);
}

}  // namespace

float ColorCorrect_Luma(const float rgb[3]) { return 0.2992f * rgb[0] + 0.5868f * rgb[1] + 0.114f * rgb[2]; }

void ColorCorrect_ResetValues(float values[kColorCorrectValueCount]) {
  SetOwned(2, values, false, 1.0f);
  SetOwned(3, values, false, 1.0f);
}

void ColorCorrect_ResetParams(float values[kColorCorrectFrontFloats]) {
  // Every triple of regions 1 and 2 lies in entries 0..12.
  SetOwned(0, values, false, 1.0f);
  SetOwned(1, values, false, 1.0f);
}

void ColorCorrect_LumaScore(ColorCorrectState* st, int32_t code, const void* const frames[4],
                            const ScoreGridInfo* score) {
  uint32_t h[2][256] = {};
  int32_t n[2] = {0, 0};
  for (int k = 0; k < 4; ++k)
    n[k / 2] += Frame_SumLumaAtMap(&score->tables[2 * k], &score->tables[2 * k + 1], code, frames[k], h[k / 2], 0);
  double mean[2];
  for (int i = 0; i < 2; ++i) {
    if (n[i] <= 0) return;  // nothing seen: the score stays
    // The walk stops once more than 60% of the samples are counted; value 0 adds to the count but
    // not to the sum.
    const int64_t limit = static_cast<int64_t>(0.6 * n[i]);
    int64_t count = h[i][0], sum = 0;
    for (int v = 1; v < 256; ++v) {
      count += h[i][v];
      sum += static_cast<int64_t>(v) * h[i][v];
      if (count > limit) break;
    }
    if (count <= 0 || sum <= 0) return;
    mean[i] = static_cast<double>(sum) / static_cast<double>(count);
  }
  // Equal means give 1/1.12, about 0.893. The score moves by at most 0.02 per call.
  const float ratio = std::min(1.0f, static_cast<float>(mean[0] / mean[1] / 1.12));
  st->lumaScore = Toward(st->lumaScore, ratio, 0.02f);
}

void ColorCorrect_InitState(ColorCorrectState* st, int32_t immediate) {
  // Zeroing leaves no exclusions, with targets and current values at 0, matching the gain block of
  // 1s set below.
  memset(st, 0, sizeof *st);
  st->immediate = immediate;
  st->holdSpeed = kHoldSpeed;
  for (float& g : st->gainBlock) g = 1.0f;
}

void ColorCorrect_ResetRecord(float values[kColorCorrectValueCount]) {
  for (int i = 0; i < kColorCorrectValueCount; ++i) values[i] = 1.0f;
}

void ColorCorrect_PairStats(int32_t code, const void* frame, const MixAreaInfo* mix, float stats[8][24]) {
  int32_t codes[8];
  const void* frames[8];
  for (int k = 0; k < 8; ++k) {
    codes[k] = code;
    frames[k] = frame;
  }
  // All eight pairs read the same frame with the same code.
  ColorCorrect_PairStatsEach(codes, frames, mix, stats);
}

void ColorCorrect_PairStatsEach(const int32_t codes[8], const void* const frames[8], const MixAreaInfo* mix,
                                float stats[8][24]) {
  const ImageI32& a = mix->tables[0];
  const ImageI32& b = mix->tables[4];
  const int aCol = ColStep(a.width), aRow = RowStep(a.height);
  const int bCol = ColStep(b.width), bRow = RowStep(b.height);
  for (int k = 0; k < 8; ++k) {
    // Pairs 0, 1 (front upper), 4, 6 (front others) have size A.
    const bool sizeA = k == 0 || k == 1 || k == 4 || k == 6;
    CalcBandColorStats(&mix->tables[2 * k], &mix->tables[2 * k + 1], codes[k], frames[k], sizeA ? aCol : bCol,
                       sizeA ? aRow : bRow, stats[k]);
  }
}

void ColorCorrect_RegionStats(ColorCorrectState* st, const float stats[8][24]) {
  // All masks are computed before any tracking. The step is chosen once per frame, then each
  // region goes through targets, tracking and gains.
  bool excluded[kColorRegions][kColorSegments];
  for (int r = 0; r < kColorRegions; ++r)
    ColorCorrect_SegmentMasks(&st->regions[r], stats[kFirstPair[r]], stats[kSecondPair[r]], excluded[r]);
  const float step = st->speed > st->holdSpeed ? kStepFast : kStepSlow;
  for (int r = 0; r < kColorRegions; ++r) {
    ColorCorrect_RegionTargets(&st->regions[r], stats[kFirstPair[r]], stats[kSecondPair[r]], excluded[r]);
    ColorCorrect_TrackRegion(&st->regions[r], step, st->immediate != 0);
    Gains(st, r);
  }
}

void ColorCorrect_FrameStats(ColorCorrectState* st, int32_t code, const void* frame, const MixAreaInfo* mix,
                             const ScoreGridInfo* score) {
  float stats[8][24];
  ColorCorrect_PairStats(code, frame, mix, stats);
  ColorCorrect_RegionStats(st, stats);
  if (score == nullptr || score->valid == 0) return;
  // The score grid holds quad coordinates of its own camera size: only a
  // frame of that size may be read through it.
  const int32_t* size = static_cast<const int32_t*>(frame);
  if (2 * score->camW == size[0] && 2 * score->camH == size[1]) {
    const void* const frames[4] = {frame, frame, frame, frame};
    ColorCorrect_LumaScore(st, code, frames, score);
  }
}

void ColorCorrect_UpdateFrame(ColorCorrectState* st, int32_t code, const void* frame, const MixAreaInfo* mix,
                              const ScoreGridInfo* score) {
  const int32_t* size = static_cast<const int32_t*>(frame);
  // A missing, invalid or differently sized mix area leaves the state untouched.
  if (mix == nullptr || mix->valid == 0 || mix->quadWidth != size[0] || mix->quadHeight != size[1]) return;
  ColorCorrect_FrameStats(st, code, frame, mix, score);
}

void ColorCorrect_SetHold(ColorCorrectState* st, int32_t mode, float speed) {
  st->mode[0] = mode;
  st->speed = speed;
  // mode[0] is stored here but not read in this code.
  if (speed > 0.0f) st->holdSpeed = kHoldSpeed;
}

void ColorCorrect_ApplyValues(const ColorCorrectState* st, float values[kColorCorrectValueCount]) {
  Compose(st, values);
  for (int r = 0; r < kColorRegions; ++r)
    if (st->regions[r].colourful != 0) SetOwned(r, values, true, 0.0f);
  ApplyRegionMode(st->regionMode, values);
}

void ColorCorrect_ComputeLuma(const ColorCorrectState* st, float values[kColorCorrectValueCount]) {
  Compose(st, values);
  for (int r = 0; r < kColorRegions; ++r) SetOwned(r, values, true, 0.0f);
  ApplyRegionMode(st->regionMode, values);
}

void ColorCorrect_Release(ScoreGridInfo* score) {
  ScoreGridInfo_Release(score);
  // With valid at 0, later frames skip the luma score.
  score->valid = 0;
  score->flag = 1;
}

int ColorCorrect_Vell(int32_t mode, const char* imagePath, const char* mixAreaPath,
                      float out[kColorCorrectValueCount]) {
  // The output stays all 1s on every failure.
  ColorCorrect_ResetRecord(out);
  const Rgb24ImagePtr img(imagePath != nullptr ? Bmp_LoadRGB24(imagePath) : nullptr);
  if (img == nullptr) {
    AvmLog("ColorCorrect_Vell: cannot read the picture %s \n", imagePath != nullptr ? imagePath : "(null)");
    return -1;
  }
  const std::unique_ptr<ColorCorrectState> st(new (std::nothrow) ColorCorrectState);
  if (st == nullptr) {
    AvmLog("ColorCorrect_Vell: out of memory for the correction state\n");
    return -1;
  }
  // Immediate mode lets a single picture reach its targets at once.
  ColorCorrect_InitState(st.get(), 1);
  MixAreaInfo mix = MixAreaInfo_Empty();
  if (mixAreaPath != nullptr) MixAreaInfo_Load(&mix, mixAreaPath);
  if (mix.valid == 0) {
    AvmLog("ColorCorrect_Vell: cannot read the mix-area file %s \n", mixAreaPath != nullptr ? mixAreaPath : "(null)");
    return -1;
  }
  // With a size mismatch no statistics are taken, yet the record is still composed from the
  // initial gains and 0 is returned.
  if (img->width == mix.quadWidth && img->height == mix.quadHeight)
    ColorCorrect_FrameStats(st.get(), kPixelFormatRGB24, img.get(), &mix, nullptr);
  // Modes 1 and 3 keep colour gains; every other mode gives grey ones.
  if ((mode & ~2) == 1)
    ColorCorrect_ApplyValues(st.get(), out);
  else
    ColorCorrect_ComputeLuma(st.get(), out);
  AvmLog("ColorCorrect_Vell %d %d %d %d %d \n", mode, img->width, img->height, mix.quadWidth, mix.quadHeight);
  MixAreaInfo_Release(&mix);
  return 0;
}
