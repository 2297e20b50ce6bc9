/*
 * Computes colour-correction statistics and brightness scores from one frame per camera instead of
 * one quad frame. Before any size check, the mix-area record and the score grid are rewritten in
 * place into camera coordinates, so every later size comparison is against camera sizes. The
 * statistics path sends each of the eight map pairs to its own camera's frame through
 * ColorCorrect_PairStatsEach, then calls ColorCorrect_RegionStats. The score path reuses
 * ColorCorrect_LumaScore, with the side-camera frames arranged by score area. The checked forms
 * return lumaScore after a step, or 1.0 when no step ran.
 */
#include "surround/color_correct_per_camera.h"

#include <cstddef>

#include "frame/log.h"
#include "frame/checked_int.h"

namespace {

// Frame descriptors of every code must begin with two int32 words, width then height; only these
// are read here.
void FrameSize(const void* frame, int32_t* w, int32_t* h) {
  const int32_t* words = static_cast<const int32_t*>(frame);
  *w = words[0];
  *h = words[1];
}

// Camera (front, back, left, right) of each map pair (tables 2k, 2k + 1):
// the upper pairs of the front overlaps are the front camera's, of the rear
// overlaps the back camera's; the other pairs the side cameras', left-front,
// left-rear, right-front, right-rear.
constexpr int kPairCamera[8] = {0, 0, 1, 1, 2, 2, 3, 3};

// The score from the two side cameras; false (state untouched) when the
// grid is not valid or the frames are not of its camera size.
bool ScoreFromSideCameras(ColorCorrectState* st, int32_t code, const void* left, const void* right,
                          ScoreGridInfo* score) {
  if (st == nullptr || left == nullptr || right == nullptr || score == nullptr || score->valid == 0) return false;
  // The conversion runs before the size check, so even a rejected call leaves the grid in camera
  // coordinates.
  ScoreRegions_ToCameraCoords(score);
  int32_t lw, lh, rw, rh;
  FrameSize(left, &lw, &lh);
  FrameSize(right, &rw, &rh);
  if (lw != score->camW || lh != score->camH || rw != score->camW || rh != score->camH) {
    AvmLog("ColorCorrect_LumaScoreTwoFrames: camera frames %dx%d and %dx%d, score grid for %dx%d\n", lw, lh, rw, rh,
           score->camW, score->camH);
    return false;
  }
  // Slots follow the score areas: areas 1 and 3 read the left camera, areas 2 and 4 the right one.
  const void* const frames[4] = {left, right, left, right};
  ColorCorrect_LumaScore(st, code, frames, score);
  return true;
}

}  // namespace

void ScoreRegions_ToCameraCoords(ScoreGridInfo* g) {
  if (g == nullptr || g->valid == 0 || g->flag == 0) return;
  // The grid stores the camera size: half the quad frame it was built for.
  for (int t = 0; t < 8; ++t) {
    ImageI32& table = g->tables[t];
    // Even tables hold x and lose camW, odd tables hold y and lose camH. For example, with camW
    // 640 an x of 700 becomes 60 and an x of 600 stays.
    const int32_t half = (t % 2 == 0) ? g->camW : g->camH;
    // A table without data counts as having no entries.
    const size_t n = table.data != nullptr ? static_cast<size_t>(table.width) * table.height : 0;
    for (size_t i = 0; i < n; ++i)
      if (table.data[i] >= half) table.data[i] = SaturateToInt32(static_cast<int64_t>(table.data[i]) - half);
  }
  // With the flag cleared, a second call returns at once instead of subtracting again.
  g->flag = 0;
}

void ColorCorrect_FrameStatsTwoFrames(ColorCorrectState* st, int32_t code, const void* const cameras[4],
                                      MixAreaInfo* mix, ScoreGridInfo* score) {
  if (st == nullptr || cameras == nullptr || mix == nullptr || mix->valid == 0) return;
  for (int k = 0; k < 4; ++k)
    if (cameras[k] == nullptr) return;
  int32_t w, h;
  FrameSize(cameras[0], &w, &h);
  // Every camera must match camera 1's size; any mismatch returns with the mix record still in
  // quad coordinates.
  for (int k = 1; k < 4; ++k) {
    int32_t wk, hk;
    FrameSize(cameras[k], &wk, &hk);
    if (wk != w || hk != h) {
      AvmLog("ColorCorrect_FrameStatsTwoFrames: camera %d is %dx%d, camera 1 %dx%d\n", k + 1, wk, hk, w, h);
      return;
    }
  }
  // The record stays converted even if the quad check below rejects it.
  MixAreaInfo_ToCameraCoords(mix);
  if (mix->quadWidth != 2 * w || mix->quadHeight != 2 * h) {
    AvmLog("ColorCorrect_FrameStatsTwoFrames: camera frames %dx%d, mix area for a %dx%d quad\n", w, h,
           mix->quadWidth, mix->quadHeight);
    return;
  }
  int32_t codes[8];
  const void* frames[8];
  for (int k = 0; k < 8; ++k) {
    codes[k] = code;
    // Pairs 0 and 1 read the front frame, 2 and 3 the back, 4 and 5 the left, 6 and 7 the right.
    frames[k] = cameras[kPairCamera[k]];
  }
  float stats[8][24];
  ColorCorrect_PairStatsEach(codes, frames, mix, stats);
  ColorCorrect_RegionStats(st, stats);
  // A failed score leaves the region update already done in place.
  if (score != nullptr && score->valid != 0) ScoreFromSideCameras(st, code, cameras[2], cameras[3], score);
}

void ColorCorrect_LumaScoreTwoFrames(ColorCorrectState* st, int32_t code, const void* left, const void* right,
                                     ScoreGridInfo* score) {
  ScoreFromSideCameras(st, code, left, right, score);
}

float ColorCorrect_LumaScoreChecked(ColorCorrectState* st, int32_t code, const void* frame,
                                    const ScoreGridInfo* score) {
  if (st == nullptr || frame == nullptr || score == nullptr || score->valid == 0) return 1.0f;
  int32_t w, h;
  FrameSize(frame, &w, &h);
  // The grid holds camera size, so a quad frame must be twice it; no conversion happens on this
  // path.
  if (w != 2 * score->camW || h != 2 * score->camH) {
    AvmLog("ColorCorrect_LumaScoreChecked: frame %dx%d, score grid for a %dx%d quad\n", w, h, 2 * score->camW,
           2 * score->camH);
    return 1.0f;
  }
  // All four score areas read the one quad frame.
  const void* const frames[4] = {frame, frame, frame, frame};
  ColorCorrect_LumaScore(st, code, frames, score);
  return st->lumaScore;
}

float ColorCorrect_LumaScoreTwoFramesChecked(ColorCorrectState* st, int32_t code, const void* left,
                                             const void* right, ScoreGridInfo* score) {
  return ScoreFromSideCameras(st, code, left, right, score) ? st->lumaScore : 1.0f;
}

void ColorCorrect_CornerMeans(const float* values, float means[12]) {
  for (int e = 0; e < 4; ++e)
    for (int c = 0; c < 3; ++c) means[3 * e + c] = (values[6 * e + c] + values[6 * e + 3 + c]) / 2.0f;
}

void ColorCorrect_CornerLuma(const float* values, float luma[4]) {
  float means[12];
  ColorCorrect_CornerMeans(values, means);
  for (int e = 0; e < 4; ++e) luma[e] = ColorCorrect_Luma(means + 3 * e);
}
