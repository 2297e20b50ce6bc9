/*
 * Places six model-2 fisheye cameras around the car and turns them into the inputs the stitching
 * code takes. These are grey pictures of a chessboard floor, a LUT object for a camera group, or a
 * lut_config file with lock points. Group 1 uses cameras 0 to 3; group 2 puts the rear side
 * cameras 4 and 5 in the side slots. The constructor writes the process-wide configuration, and
 * MakeGroupLut and WriteGroupConfig read it, so the rig must be built under the configuration
 * those calls are meant to see.
 */
#include "testsupport/six_camera_rig.h"

#include <algorithm>
#include <cstring>

#include "camera/camera_model.h"
#include "camera/lut_config_file.h"
#include "frame/global_variables.h"
#include "frame/matrix_types.h"
#include "surround/lutob.h"
#include "surround/merger_lut.h"

SixCameraRig::SixCameraRig(int32_t cameraWidth, int32_t cameraHeight, int32_t outW, int32_t outH)
    : camW(cameraWidth), camH(cameraHeight) {
  // These writes change the process-wide configuration for everything run after the rig is built.
  GlobalVariables& g = gv();
  g.f0 = 2000;
  g.f3 = outW;
  g.f5 = outH;
  g.f6 = 0;
  // For a 1280 x 720 camera, 720 / 2 / 1.76 gives about 204.5 for D[0]; K keeps unit focal lengths
  // and only centres the picture.
  const float focal = static_cast<float>(std::min(cameraWidth, cameraHeight)) / 2.0f / 1.76f;
  const float hw = carWidth / 2.0f, hl = carLength / 2.0f, q = carLength / 4.0f;
  // Front and back cameras sit 300 mm inside the ends, and side cameras 100 mm inside the sides at
  // a quarter length fore and aft; for 4600 mm the front is at (0, -2000, 800).
  const float pos[6][3] = {{0, -hl + 300, 800},     {0, hl - 300, 900},      {-hw + 100, -q, 1000},
                           {hw - 100, -q, 1000},    {-hw + 100, q, 1000},    {hw - 100, q, 1000}};
  const float out = 300.0f;
  // Each camera looks at a ground point 300 mm further out than itself, which tilts it slightly
  // outward.
  const float look[6][3] = {{0, -hl + 300 - out, 0}, {0, hl - 300 + out, 0}, {-hw + 100 - out, -q, 0},
                            {hw - 100 + out, -q, 0}, {-hw + 100 - out, q, 0}, {hw - 100 + out, q, 0}};
  for (int c = 0; c < 6; ++c) {
    SceneCamera& s = cams[c];
    s.model = 2;
    const float K[9] = {1, 0, cameraWidth / 2.0f, 0, 1, cameraHeight / 2.0f, 0, 0, 1};
    memcpy(s.K, K, sizeof K);
    for (float& d : s.D) d = 0.0f;
    s.D[0] = focal;
    SceneCamera_LookAt(&s, pos[c], look[c]);
  }
}

namespace {

// The rig's camera in slot 0..3 of group 1 (A) or 2 (B).
int GroupSlotCamera(int32_t group, int32_t slot) {
  static const int kSlots[2][4] = {{0, 1, 2, 3}, {0, 1, 4, 5}};
  // Any group other than 2 is treated as group 1, and the slot is clamped to 0..3.
  return kSlots[group == 2 ? 1 : 0][std::min(std::max(slot, 0), 3)];
}

}  // namespace

const SceneCamera& SixCameraRig::GroupCamera(int32_t group, int32_t slot) const {
  return cams[GroupSlotCamera(group, slot)];
}

bool SixCameraRig::Project(int32_t camera, float x, float y, float* u, float* v) const {
  const SceneCamera& cam = cams[camera];
  // Non-const copies for the Matrix wrappers, which take plain pointers while the camera is const.
  float K[9], D[8], r[3], T[3];
  std::copy(cam.K, cam.K + 9, K);
  std::copy(cam.D, cam.D + 8, D);
  std::copy(cam.r, cam.r + 3, r);
  std::copy(cam.T, cam.T + 3, T);
  Matrix mK{3, 3, K}, mD{1, 8, D}, mr{3, 1, r}, mT{1, 3, T};
  ProjectPointFn fn = nullptr;
  ProjectionContext ctx;
  // The model call hands back a projection function and fills its context; the point is projected
  // with z = 0, and a zero result means it falls outside the field.
  CameraModel_ProjectPoint(cam.model, &mr, &mT, &mK, &mD, &fn, &ctx);
  return fn != nullptr && fn(cam.model, &ctx, u, v, cam.slot, x, y, 0.0f) != 0;
}

TargetSpec SixCameraRig::Floor() {
  TargetSpec t;
  t.kind = TargetKind::kChessboard;
  t.squaresX = 20;
  t.squaresY = 30;
  // 20 x 30 squares of 400 mm from (-4000, -6000) cover 8 m by 12 m centred on the car.
  t.squareSize = 400.0f;
  t.margin = 0.0f;
  t.dark = 40;
  t.light = 210;
  t.origin[0] = -4000.0f;
  t.origin[1] = -6000.0f;
  t.origin[2] = 0.0f;
  return t;
}

std::vector<uint8_t> SixCameraRig::Render(int32_t camera) const {
  RenderOptions opt;
  opt.width = camW;
  opt.height = camH;
  opt.supersample = 2;
  opt.background = 100;
  return Scene_RenderGrey(cams[camera], Floor(), opt);
}

void SixCameraRig::RenderFrames(std::vector<uint8_t>* frame1, std::vector<uint8_t>* frame2) const {
  const int32_t qw = 2 * camW;
  // Frame 1 places camera c at column c % 2, row c / 2 (camera 3 at (camW, camH)); frame 2 puts
  // cameras 4 and 5 side by side in one row.
  frame1->assign(static_cast<size_t>(qw) * 2 * camH, 0);
  frame2->assign(static_cast<size_t>(qw) * camH, 0);
  for (int c = 0; c < 6; ++c) {
    const std::vector<uint8_t> pic = Render(c);
    std::vector<uint8_t>* dst = c < 4 ? frame1 : frame2;
    const int32_t ox = (c % 2) * camW, oy = c < 4 ? (c / 2) * camH : 0;
    for (int32_t y = 0; y < camH; ++y)
      memcpy(dst->data() + static_cast<size_t>(oy + y) * qw + ox, pic.data() + static_cast<size_t>(y) * camW, camW);
  }
}

LUTOB* SixCameraRig::MakeGroupLut(int32_t group) const {
  GlobalVariables& g = gv();
  const int32_t savedGroup = g.groupNumber;
  // Swapped in for the LUT calls and restored before returning, so the caller's group setting is
  // unchanged.
  g.groupNumber = group;
  LUTOB* lut = LUTOB_Create();
  LutConfig_Init(&lut->cfg, carWidth, carLength, 0, 500, 2800, 2, 1, 0, 0);
  CameraParamSet_SetHeaders(&lut->params, &lut->poses);
  lut->camW = camW;
  lut->camH = camH;
  for (int c = 0; c < 4; ++c) {
    const SceneCamera& s = GroupCamera(group, c);
    memcpy(lut->params.K[c], s.K, sizeof s.K);
    memcpy(lut->params.D[c], s.D, sizeof s.D);
    memcpy(lut->params.R[c], s.r, sizeof s.r);
    memcpy(lut->params.T[c], s.T, sizeof s.T);
    lut->cornerCounts[c] = 35;
    lut->seamAngles[c] = g.config.seamAngle[c];
  }
  LUT_GenerateMergerLUT(lut, 0, group == 1 ? 2 : 0);
  lut->cfg.groupNumber = group;
  // Half the car length, 2300 mm for 4600.
  lut->cfg.splitLength = carLength / 2;
  // Bands of the run tables: each side of the car rectangle.
  const LutConfig& c = lut->cfg;
  // Rows above and below the car box and columns left and right of it, counted in the X1 map's
  // size.
  lut->bandSizes[0] = c.carTop;
  lut->bandSizes[1] = c.X1.rows - c.carBottom;
  lut->bandSizes[2] = c.carLeft;
  lut->bandSizes[3] = c.X1.cols - c.carRight;
  g.groupNumber = savedGroup;
  return lut;
}

bool SixCameraRig::WriteGroupConfig(int32_t group, const std::string& path) const {
  const GlobalVariables& g = gv();
  // n pairs are filled per camera in arrays sized for m, with the rest left at zero.
  const int32_t n = g.pointsPerCamera, m = g.maxPoints;
  LutConfigFileData d{};
  d.carWidth = carWidth;
  d.carLength = carLength;
  d.carBoxParam = 1200;
  d.model = 2;
  d.groupNumber = group;
  d.splitLength = carLength / 2;
  // The stored point pairs are what a calibration leaves and what the lock
  // fits the cameras to again: floor corners each camera sees, spread over
  // its picture, with the pixels its own pose projects them to.
  std::vector<float> image[4], world[4];
  const TargetSpec floor = Floor();
  // Corners within 8 pixels of the picture's edge are left out.
  constexpr float kMargin = 8.0f;
  for (int c = 0; c < 4; ++c) {
    const int k = GroupSlotCamera(group, c);
    const SceneCamera& cam = cams[k];
    std::vector<float> su, sv, sx, sy;
    // Inner corners only: 19 x 29 = 551 candidates.
    for (int j = 1; j < floor.squaresY; ++j)
      for (int i = 1; i < floor.squaresX; ++i) {
        const float x = floor.origin[0] + i * floor.squareSize,
                    y = floor.origin[1] + j * floor.squareSize;
        float u, v;
        if (!Project(k, x, y, &u, &v) || u < kMargin || v < kMargin || u > camW - kMargin ||
            v > camH - kMargin)
          continue;
        su.push_back(u);
        sv.push_back(v);
        sx.push_back(x);
        sy.push_back(y);
      }
    image[c].assign(static_cast<size_t>(2 * m), 0.0f);
    world[c].assign(static_cast<size_t>(3 * m), 0.0f);
    const size_t seen = su.size(), count = std::min(seen, static_cast<size_t>(n));
    for (size_t p = 0; p < count; ++p) {
      // Spreads the kept points evenly over those seen; with 100 seen and 40 kept, it takes
      // indices 0, 2, 5, 7 and so on. With no corner seen, count is 0 and nothing is stored.
      const size_t q = p * seen / count;
      image[c][2 * p] = sv[q];  // stored (row, column)
      image[c][2 * p + 1] = su[q];
      world[c][3 * p] = sx[q];
      // The world z stays 0, since every point lies on the floor.
      world[c][3 * p + 1] = sy[q];
    }
    // As a calibration leaves it: the stitch treats a camera without corners
    // as absent.
    d.cornerCount[c] = static_cast<int32_t>(count);
    d.image[c] = image[c].data();
    d.world[c] = world[c].data();
    d.seamAngles[c] = g.config.seamAngle[c];
    memcpy(d.params.K[c], cam.K, sizeof cam.K);
    memcpy(d.params.D[c], cam.D, sizeof cam.D);
    memcpy(d.params.R[c], cam.r, sizeof cam.r);
    memcpy(d.params.T[c], cam.T, sizeof cam.T);
  }
  // The stored frame is the quad of four camW x camH pictures.
  d.quadWidth = 2 * camW;
  d.quadHeight = 2 * camH;
  d.frontOverhang = 900;
  d.wheelBase = 2700;
  return LutConfigFile_Write(path.c_str(), d, n, m);
}
