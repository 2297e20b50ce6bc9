#pragma once
// Colour-correction statistics and scores per camera: the forms that read
// one frame per camera instead of the quad frame (with the score grid's
// conversion to camera coordinates), the brightness scores that report their
// result, and the per-camera means of the record's end entries.
#include <cstdint>

#include "surround/color_correct.h"
#include "surround/mix_area_info.h"
#include "surround/score_grid_info.h"

// Turns a valid score grid still in quad coordinates into per-camera
// coordinates in place: x at least the camera width loses the camera width,
// y at least the camera height loses the camera height (every table); the
// flag is cleared, so a second call changes nothing.
void ScoreRegions_ToCameraCoords(ScoreGridInfo* scoreRegions);

// The per-frame statistics from one frame per camera (front, back, left,
// right; descriptors of one code and one size, beginning with width and
// height). The mix-area record is first turned into camera coordinates in
// place; then, when its quad size is twice the camera size, the statistics
// of the eight pairs, the region update and, with a valid score grid, the
// score from the side cameras (ColorCorrect_LumaScoreTwoFrames). Otherwise
// the state stays as it was (a log line says why).
void ColorCorrect_FrameStatsTwoFrames(ColorCorrectState* state, int32_t code, const void* const cameras[4],
                                      MixAreaInfo* mixArea, ScoreGridInfo* scoreRegions);
// The brightness score from the two side cameras' frames (the score areas
// lie in them: 1 and 3 in the left camera, 2 and 4 in the right one). The
// grid is first turned into camera coordinates in place; frames of another
// size than the grid's camera size leave the state as it was.
void ColorCorrect_LumaScoreTwoFrames(ColorCorrectState* state, int32_t code, const void* leftCamera,
                                     const void* rightCamera, ScoreGridInfo* scoreRegions);
// The score steps that report their result: lumaScore after the step, or
// 1.0 (and no step) when the grid is missing or not valid, or does not fit
// the frames. The quad form takes the quad frame the grid was built for.
float ColorCorrect_LumaScoreChecked(ColorCorrectState* state, int32_t code, const void* frame,
                                    const ScoreGridInfo* scoreRegions);
float ColorCorrect_LumaScoreTwoFramesChecked(ColorCorrectState* state, int32_t code, const void* leftCamera,
                                             const void* rightCamera, ScoreGridInfo* scoreRegions);

// Per camera of entries 0..3 of a record (top-left, top-right, bottom-left,
// bottom-right camera) the mean of the entry's two triples: means[3e + c].
// values needs only the first 24 floats (the state's gainBlock works too).
void ColorCorrect_CornerMeans(const float* values, float means[12]);
// The luma of each of those four means.
void ColorCorrect_CornerLuma(const float* values, float luma[4]);
