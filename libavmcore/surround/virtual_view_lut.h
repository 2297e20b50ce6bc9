#pragma once
// CPU generator of the stitching LUT texture of a virtual camera that orbits
// a target point and looks at it. It sees a bowl around the vehicle (a flat
// elliptical floor and a wall rising as a quarter circle); every output
// pixel gets the one or two cameras that cover its bowl point, with a blend
// weight from the seam angles at the car's corners. Only a grid of samples
// is computed exactly; pixels between samples of one camera are
// interpolated.
//
// World frame: origin at the car box centre on the ground, x to the right,
// y to the back, z downward; mm. Cameras 0 front, 1 back, 2 left, 3 right.
//
// Texture: W x 2H texels; texel (r, c) and (r + H, c) describe pixel
// (r, c). Top: ix | iy << 8 | trunc(fy * 127) << 16 | trunc(fx * 127) << 24,
// bit 31 when the first source's weight is 1; bottom (only without bit 31):
// ix2 | iy2 << 8 | trunc(fy2 * 15) << 16 | trunc(fx2 * 15) << 20 |
// trunc(255 w + 0.5) << 24, with (ix + fx, iy + fy) = source x * 255 / quad
// width, y * 255 / quad height. Empty pair: 0xFF000000, 0.
#include <cstdint>
#include <vector>

#include "camera/camera_model.h"
#include "camera/lut_config_file.h"

constexpr uint32_t kVirtualViewEmptyTop = 0xFF000000u;

struct VirtualViewLUTGen {
  int32_t quadWidth = 0, quadHeight = 0, carWidth = 0, carLength = 0;
  int32_t model[4] = {0, 0, 0, 0};
  int32_t lensSlot[4] = {0, 0, 0, 0};
  CameraParamSet params{};
  float view1 = 0, view2 = 0, view3 = 0, view4 = 0;
  float dirX = 0, dirY = 0, focal = 1, aspect = 1;
  float target[3] = {0, 0, 0};
  float endBowlExtension = 0;
  float bowlA[2] = {0, 0}, bowlB[2] = {0, 0};  // ellipse semi-axes: side bowl, end bowl
  int32_t W = 0, H = 0;
  std::vector<float> x1, y1, x2, y2, weight;  // W x H
  std::vector<uint8_t> mask;                  // camera of the first source, 255 empty
  ProjectPointFn project[4] = {nullptr, nullptr, nullptr, nullptr};
  ProjectionContext ctx[4] = {};
  float offsetX[4] = {}, offsetY[4] = {};  // each camera's image in the quad frame
  float M[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};     // camera to world rotation
  float Minv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // world to camera
  float t0[3] = {0, 0, 0};
  float eye[3] = {0, 0, 0};  // camera centre
  float cornerX[4] = {}, cornerY[4] = {}, seam[4] = {}, blendWidth[4] = {};
  float scaleX = 0, scaleY = 0;      // 255 / quad width, 255 / quad height
  float camWidth = 0, camHeight = 0;  // quad size >> 1
};

// Wall solve of one bowl surface along one ray, lengths relative to the ray
// origin: (t, X, Y) with |t d - (X, Y, h)| = R, (X, Y) on the ellipse
// centred at (cx, cy), and on the radial line of the ray point.
struct VirtualViewSolver {
  float dir[3] = {0, 0, 1};
  float h = 0;  // height (z) of the wall circle's centre
  float a2 = 1, b2 = 1, R = 0;
  float cx = 0, cy = 0;
  float guess[3] = {0, 0, 0};
  int32_t state = 0;  // 0 row start, 1 previous pixel on the floor, 2 on the wall
  float sol[3] = {0, 0, 0};
  int32_t converged = 0;
  float entry[3] = {0, 0, 0};  // last pixel that entered the wall from the floor
  float up[3] = {0, 0, 0};     // start for rays that point upwards
  float upDz = -100.0f;
};

struct VirtualViewTexture {
  uint32_t* data = nullptr;
  int32_t width = 0, height = 0;
};

// Work record of one build: the pixel in hand, where it is written, and the
// solver state carried from pixel to pixel.
struct VirtualViewPixel {
  int32_t row = 0, col = 0, corner = 0;  // corner 0..3: front-left, front-right, back-left, back-right
  float weight = 0;
  VirtualViewTexture texture;
  int32_t xmin = 0, xmax = 0, ymin = 0, ymax = 0;  // car box
  int32_t writeMode = 0;                           // 0 maps and mask, 1 texture
  float t0[3] = {0, 0, 0};
  VirtualViewSolver solver[2];  // side bowl, end bowl
  float side[3] = {0, 0, 0}, end[3] = {0, 0, 0};
};

// Reads the LUT configuration (quad size, car, models, camera parameters).
// 1; 0 when it cannot be read or the output size is empty.
int VirtualViewLUTGen_Init(VirtualViewLUTGen* gen, const char* lutConfigPath, int32_t outWidth, int32_t outHeight,
                           float view1, float view2, float view3, float view4);
// Builds the texture (W x 2H texels) with sample spacing sampleStep >= 1
// (pixels between samples are interpolated for 2, 4 and 8 only);
// cameraMatrix (12 floats, world to camera, row-major 3 x 4) may be null. A
// null texture builds nothing but the camera. 1; 0 for a spacing below 1
// (the texture untouched; cameraMatrix is filled all the same).
int VirtualViewLUTGen_Build(VirtualViewLUTGen* gen, int32_t sampleStep, uint32_t* texture, float* cameraMatrix,
                            float focal, float angleA, float angleB, float aspect, float positionX, float positionY,
                            float positionZ, float endBowlExtension);
// Half resolution: spacing 16, texture (W / 2) x 2 (H / 2) texels, texel
// (r / 2, c / 2) for output pixel (r, c) with r and c even. 1; 0 for an
// output smaller than 2 x 2 (cameraMatrix filled all the same).
int VirtualViewLUTGen_BuildHalf(VirtualViewLUTGen* gen, uint32_t* texture, float* cameraMatrix, float focal,
                                float angleA, float angleB, float aspect, float positionX, float positionY,
                                float positionZ, float endBowlExtension);
void VirtualViewLUTGen_Release(VirtualViewLUTGen* gen);

// World point to virtual image offsets from the centre (equidistant
// fisheye); camera-frame depth into depth when given.
void VirtualViewLUTGen_ProjectToView(const VirtualViewLUTGen* gen, float* x, float* y, float* depth, float wx,
                                     float wy, float wz);
// Encodes one pixel's sources into the pixel's texture descriptor at
// row * width + col (second half + width * height).
void VirtualViewLUTGen_WriteTexel(const VirtualViewLUTGen* gen, const VirtualViewPixel* pixel, int32_t row,
                                  int32_t col, float x1, float y1, float x2, float y2, float weight);

// The steps of a build, in their order.
// Rotation, camera centre and matrices from the view direction.
void VirtualViewLUTGen_SetupCamera(VirtualViewLUTGen* gen);
// Allocates the five maps (0.0) and the mask (255) while they are absent.
void VirtualViewLUTGen_AllocMaps(VirtualViewLUTGen* gen);
// Every camera's projection and its offset in the quad frame.
void VirtualViewLUTGen_SetupProjections(VirtualViewLUTGen* gen);
// Corner centres in the virtual image, seam angles and blend widths.
void VirtualViewLUTGen_SetupCorners(VirtualViewLUTGen* gen);
// The two bowl surfaces, the car box and fresh solvers of a work record.
void VirtualViewLUTGen_SetupBowl(VirtualViewLUTGen* gen, float endBowlExtension, VirtualViewPixel* pixel);
// Viewing ray of pixel (row, col) in the world, from the camera centre
// (equidistant fisheye; the angle from the axis held just below a quarter
// turn, at 1.5705 rad, where the rays would otherwise fold back).
void VirtualViewLUTGen_ViewRay(const VirtualViewLUTGen* gen, int32_t row, int32_t col, float d[3]);
// Newton from the solver's guess, at most 16 steps; the last iterate is the
// solution either way. The converged flag (1 when the last step was short).
int VirtualViewLUTGen_SolveWall(VirtualViewSolver* solver);
// Bowl points of both surfaces along d into pixel->side and pixel->end: 0
// found, 1 the floor point lies in the car box, 2 no wall solution.
int VirtualViewLUTGen_IntersectBowl(const VirtualViewLUTGen* gen, VirtualViewPixel* pixel, const float d[3]);
// Sources of the pixel from its bowl points, written by the record's write
// mode. 1 when written; 0 when the pixel stays empty.
int VirtualViewLUTGen_MapPixel(VirtualViewLUTGen* gen, VirtualViewPixel* pixel);
// Seam angle and blend width of corner 0..3 at point P with neighbours q1, q2.
void VirtualViewLUTGen_SeamDirection(int32_t corner, float* seamOut, float* widthOut, float px, float py, float q1x,
                                     float q1y, float q2x, float q2y);
// Blend weight at the pixel's row, column and corner into pixel->weight:
// 0 on the side camera's side of the seam, 1 past the blend width.
void VirtualViewLUTGen_SeamWeight(const VirtualViewLUTGen* gen, VirtualViewPixel* pixel);
