#pragma once
// One lens of each of the six models, posed by the lens-model and
// point-mapping tests. Model 3 reads an equidistant lens table of 5 height
// units per radian, so its D[0] = 72 matches model 2's 360 pixels per
// radian.
#include <cstdint>

// The field of the formula models: 100.8 degrees from the axis (rad).
inline constexpr float kLensFieldLimit = 1.7592919f;

struct LensCase {
  const char* name;
  int32_t model;
  float K[9];
  float D[8];
};

inline constexpr LensCase kLensEquisolid{"equisolid", 1, {1.02f, 0.01f, 641.5f, -0.01f, 1, 358.5f, 0, 0, 1},
                                         {380, 2.0f, -0.3f}};
inline constexpr LensCase kLensEquidistant{"equidistant", 2, {0.98f, 0, 639.5f, 0.02f, 1, 361.0f, 0, 0, 1},
                                           {360, 3.0f, -0.5f}};
inline constexpr LensCase kLensTable{"table", 3, {1.0f, 0, 639.5f, 0, 1, 359.5f, 0, 0, 1}, {72}};
inline constexpr LensCase kLensSine{"sine", 4, {1.01f, 0, 640.0f, 0, 1, 360.0f, 0, 0, 1}, {370, 1.5f, 0.2f}};
inline constexpr LensCase kLensSphere{"sphere", 5, {300, 0, 640, 0.8f, 300, 360, 0, 0, 1}, {-0.05f, 0.01f}};
inline constexpr LensCase kLensEquidistantRd{"equidistant_rd", 6, {360, 0, 640, 0, 358, 360, 0, 0, 1},
                                             {0.02f, -0.003f}};
