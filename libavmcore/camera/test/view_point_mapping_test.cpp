// Camera pixel to the ground: pixels of directions above the horizon do not
// reach it, pixels of ground points return those points. Ground truth comes
// from rendering known directions through each lens model at a known pose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "camera/camera_model.h"
#include "camera/rotation.h"
#include "camera/test/lens_cases.h"
#include "camera/view_object.h"
#include "camera/view_point_mapping.h"
#include "frame/lens_table.h"
#include "testsupport/config_state.h"
#include "testsupport/lens_table_fixture.h"
#include "testsupport/scene_renderer.h"

namespace {

constexpr int kSkyPicW = 1280, kSkyPicH = 720;
constexpr float kSkyUntouched = 777.0f;

struct SkyLens {
  LensCase lens;
  float tablePerRadian;  // the lens table's height units per radian (model 3)
};

// Beside one lens of each model: a lens table in real units, 1.2 mm per
// radian with 400 pixels per mm, whose first entry serves the radii below
// 0.5 um, 0.2 px around the principal point; and a pinhole-like sphere
// (mirror offset 0, wide picture), which projects points far behind its
// image plane onto the side of their mirror images.
const SkyLens kSkyLenses[] = {
    {kLensEquisolid, 0.0f},
    {kLensEquidistant, 0.0f},
    {kLensTable, 5.0f},
    {{"table_mm", 3, {1.0f, 0, 640.3f, 0, 1, 359.8f, 0, 0, 1}, {400}}, 1.2f},
    {kLensSine, 0.0f},
    {kLensSphere, 0.0f},
    {kLensEquidistantRd, 0.0f},
    {{"sphere_pinhole", 5, {100, 0, 640, 0.0f, 100, 360, 0, 0, 1}, {}}, 0.0f},
};

// Two poses, one per world convention: a camera 1.2 m up in a world with z
// up, tilted 20 degrees down; and the rigs' front camera 0.9 m up in a world
// with z down, tilted 24 degrees down.
struct SkyPose {
  const char* name;
  float pos[3], at[3], up[3];
  float upSign;  // world z of "up"
};
const SkyPose kSkyPoses[] = {
    {"zup", {100, -200, 1200}, {300, 3000, 0}, {0, 0, 1}, 1.0f},
    {"zdown", {0, -2300, -900}, {0, -4300, 0}, {0, 0, -1}, -1.0f},
};

struct SkyCase {
  int lens, pose;
  int ground, caught, groundPast90, caughtPast90;  // least counts of the sweep
};

void PrintTo(const SkyCase& c, std::ostream* os) { *os << kSkyLenses[c.lens].lens.name << "_" << kSkyPoses[c.pose].name; }

struct SkyCounts {
  int ground = 0;        // ground pixels mapped to their points
  int groundRefused = 0; // ground pixels the lens model's ray flags as unusable
  int skyCaught = 0;     // sky pixels the ray road alone would put on the ground
  int sky = 0;           // sky pixels
  int groundBeyond90 = 0, skyCaughtBeyond90 = 0;
};

class SkyPixelTest : public ::testing::TestWithParam<SkyCase> {
 protected:
  void SetUp() override {
    lens_ = &kSkyLenses[GetParam().lens];
    EquidistantTable t;
    t.heightDegrees = 100.8f;  // the table's field ends where the formula models' fields end
    if (lens_->tablePerRadian > 0.0f) t.heightPerRadian = lens_->tablePerRadian;
    ASSERT_TRUE(LensTableFixture_Write(state_.dir(), 7, t));
    LensTableFixture_Install(state_.dir(), 7);
    ASSERT_NE(LensTable_Current()->heightTable, nullptr);
    pose_ = &kSkyPoses[GetParam().pose];
    SceneCamera cam;
    SceneCamera_LookAt(&cam, pose_->pos, pose_->at, pose_->up);
    view_ = UndistOB_Create();
    view_->model[0] = static_cast<uint32_t>(lens_->lens.model);
    view_->lensSlot[0] = 0;
    std::copy(lens_->lens.K, lens_->lens.K + 9, view_->params.K[0]);
    std::copy(lens_->lens.D, lens_->lens.D + 8, view_->params.D[0]);
    std::copy(cam.r, cam.r + 3, view_->params.R[0]);
    std::copy(cam.T, cam.T + 3, view_->params.T[0]);
    RodriguesArr(cam.r, R_, nullptr);
  }
  void TearDown() override { UndistOB_Destroy(view_); }

  Matrix K() { return Matrix{3, 3, view_->params.K[0]}; }
  Matrix D() { return Matrix{8, 1, view_->params.D[0]}; }
  Matrix Rv() { return Matrix{3, 1, view_->params.R[0]}; }
  Matrix T() { return Matrix{3, 1, view_->params.T[0]}; }

  // The pixel of world point p through the lens model (false outside its
  // field or the picture).
  bool Render(const float* p, float* u, float* v) {
    float pt[3] = {p[0], p[1], p[2]}, px[2] = {-2, -2};
    Matrix P{3, 1, pt}, O{2, 1, px}, k = K(), d = D(), r = Rv(), t = T();
    CameraModel_ProjectPoints(lens_->lens.model, &P, &r, &t, &k, &d, &O, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    *u = px[0];
    *v = px[1];
    return px[0] != -2.0f && InPicture(*u, *v);
  }
  // The pixel of a camera-frame direction past the field limit, through the
  // model's angle map (no field limit; equidistant model only).
  bool RenderBeyondField(const double* c, float* u, float* v) {
    const double r = std::hypot(c[0], c[1]);
    Matrix k = K(), d = D();
    CameraModel_UndistPointToImage(lens_->lens.model, &k, &d, u, v, 0, static_cast<float>(std::atan2(r, c[2])),
                                   static_cast<float>(c[0] / r), static_cast<float>(c[1] / r));
    return InPicture(*u, *v);
  }
  static bool InPicture(float u, float v) { return u >= 0 && u < kSkyPicW && v >= 0 && v < kSkyPicH; }

  // The ray road alone: the dispatcher's flag for the pixel.
  float RayFlag(float u, float v) {
    float pix[2] = {u, v}, out[3] = {-1, -1, -1};
    Matrix ip{2, 1, pix}, op{3, 1, out}, k = K(), d = D(), r = Rv(), t = T();
    CameraModel_ImageToRay(lens_->lens.model, &ip, &op, &k, &d, &r, &t, 0, 0.0f);
    return out[2];
  }

  // Directions around the camera on a 2-degree grid of azimuth and
  // elevation, each rendered to a pixel and mapped back.
  SkyCounts Sweep() {
    SkyCounts n;
    const float* C = pose_->pos;
    const float h = std::fabs(C[2]);
    for (int e = -80; e <= 80; e += 2) {
      if (e == 0) continue;
      for (int a = 0; a < 360; a += 2) {
        const double el = e * M_PI / 180.0, az = a * M_PI / 180.0;
        const double w[3] = {std::cos(el) * std::cos(az), std::cos(el) * std::sin(az),
                             pose_->upSign * std::sin(el)};
        double c[3];
        for (int i = 0; i < 3; ++i) c[i] = R_[3 * i] * w[0] + R_[3 * i + 1] * w[1] + R_[3 * i + 2] * w[2];
        const double theta = std::acos(c[2]);
        // Ground points where the direction meets the ground, sky points 2 m out.
        const double s = e < 0 ? h / std::sin(-el) : 2000.0;
        const float P[3] = {static_cast<float>(C[0] + s * w[0]), static_cast<float>(C[1] + s * w[1]),
                            e < 0 ? 0.0f : static_cast<float>(C[2] + s * w[2])};
        // The sphere model images a direction only in front of its mirror
        // point (z + xi > 0 on the unit sphere); its projection formula puts
        // the others onto pixels that look the opposite way.
        if (lens_->lens.model == 5 && c[2] + lens_->lens.K[3] <= 0.01) continue;
        float u, v;
        if (theta <= kLensFieldLimit - 0.01) {
          if (!Render(P, &u, &v)) continue;
        } else if (lens_->lens.model == 6 && theta >= kLensFieldLimit + 0.01) {
          if (!RenderBeyondField(c, &u, &v)) continue;
        } else {
          continue;
        }
        const float flag = RayFlag(u, v);
        float gx = kSkyUntouched, gy = kSkyUntouched;
        const int got = UndistView_CameraImage2Physical(view_, 1, u, v, &gx, &gy);
        const std::string where = "elevation " + std::to_string(e) + " azimuth " + std::to_string(a) + " pixel (" +
                                  std::to_string(u) + ", " + std::to_string(v) + ")";
        if (e > 0) {
          ++n.sky;
          n.skyCaught += flag == 0.0f;
          n.skyCaughtBeyond90 += flag == 0.0f && theta > M_PI / 2;
          EXPECT_EQ(got, 0) << where << " to (" << gx << ", " << gy << ")";
          EXPECT_EQ(gx, kSkyUntouched) << where;
          EXPECT_EQ(gy, kSkyUntouched) << where;
        } else if (flag != 0.0f) {
          // The lens model's own refusal stands, outputs untouched.
          ++n.groundRefused;
          EXPECT_EQ(got, 0) << where;
          EXPECT_EQ(gx, kSkyUntouched) << where;
        } else {
          ++n.ground;
          n.groundBeyond90 += theta > M_PI / 2;
          EXPECT_EQ(got, 1) << where;
          // The ray's angle is good to its single-precision rounding; the
          // table model adds its steps: it renders with its height table,
          // truncated to 1/400 degree (4.4e-5 rad), and maps back with its
          // angle table, rounded to half a step of 0.001 height units.
          // Magnified on the ground by slant^2 / height.
          const double angleError =
              8.0 * FLT_EPSILON + (lens_->lens.model == 3 ? 0.0005 / lens_->tablePerRadian + 4.4e-5 : 0.0);
          const double tol = 0.5 + angleError * s * s / h;
          EXPECT_NEAR(gx, P[0], tol) << where;
          EXPECT_NEAR(gy, P[1], tol) << where;
        }
      }
    }
    return n;
  }

  ScopedConfigState state_;
  const SkyLens* lens_ = nullptr;
  const SkyPose* pose_ = nullptr;
  UndistOB* view_ = nullptr;
  float R_[9];
};

TEST_P(SkyPixelTest, SkyPixelsFailGroundPixelsReturnTheirPoints) {
  const SkyCounts n = Sweep();
  printf("%-15s %-5s ground %5d (past 90 deg %4d), lens-refused %5d; sky %5d, caught %5d (past 90 deg %4d)\n",
         lens_->lens.name, pose_->name, n.ground, n.groundBeyond90, n.groundRefused, n.sky, n.skyCaught,
         n.skyCaughtBeyond90);
  const SkyCase& c = GetParam();
  EXPECT_GT(n.sky, 500);
  EXPECT_GE(n.ground, c.ground);
  EXPECT_GE(n.skyCaught, c.caught);
  EXPECT_GE(n.groundBeyond90, c.groundPast90);
  EXPECT_GE(n.skyCaughtBeyond90, c.caughtPast90);
}

// Pixels at and next to the principal point reach the ground where the
// optical axis meets it. The point of a ray along the axis projects back onto
// the principal point itself, on every pixel's side; the table model's ray is
// along the axis for every radius below half its angle table's first step
// (0.2 px for the table in millimetres).
TEST_P(SkyPixelTest, PixelsAtThePrincipalPointReachTheAxisGroundPoint) {
  const float* C = pose_->pos;
  const double down = -pose_->upSign * R_[8];  // the axis's downward component
  ASSERT_GT(down, 0.3);
  const double s = std::fabs(C[2]) / down;
  const double axis[2] = {C[0] + s * R_[6], C[1] + s * R_[7]};
  const float cu = lens_->lens.K[2], cv = lens_->lens.K[5];
  int mapped = 0;
  for (float d : {0.0f, 0.004f, 0.02f, 0.2f})
    for (int k = 0; k < 8; ++k) {
      const float u = cu + d * std::cos(k * 0.785398f), v = cv + d * std::sin(k * 0.785398f);
      float gx = kSkyUntouched, gy = kSkyUntouched;
      const int got = UndistView_CameraImage2Physical(view_, 1, u, v, &gx, &gy);
      if (RayFlag(u, v) != 0.0f) {
        EXPECT_EQ(got, 0);  // the lens model's own refusal
        continue;
      }
      ++mapped;
      ASSERT_EQ(got, 1) << "offset " << d << " direction " << k;
      // A 0.2 px step is at most 2e-3 rad off the axis (the sphere-pinhole's
      // 100 px per radian): 2e-3 * slant^2 / height on the ground.
      EXPECT_NEAR(gx, axis[0], 2e-3 * s * s / std::fabs(C[2]) + 1.0) << d << " " << k;
      EXPECT_NEAR(gy, axis[1], 2e-3 * s * s / std::fabs(C[2]) + 1.0) << d << " " << k;
    }
  // Models 5 and 6 hand over no downward ray near the axis in the z-down world.
  EXPECT_EQ(mapped, lens_->lens.model <= 4 || pose_->upSign > 0 ? 32 : 0);
}

// A pose that is not a number (set on the object: the camera file reader
// refuses one) gives a ground point that is not one either: the pixel does
// not reach the ground, outputs untouched.
TEST(SkyPixelPose, GroundPointThatIsNotANumberIsRefused) {
  SceneCamera cam;
  const float pos[3] = {0, -2300, -900}, at[3] = {0, -4300, 0}, up[3] = {0, 0, -1};
  SceneCamera_LookAt(&cam, pos, at, up);
  UndistOB* view = UndistOB_Create();
  view->model[0] = 2;
  const float K[9] = {1, 0, 640, 0, 1, 360, 0, 0, 1};
  std::copy(K, K + 9, view->params.K[0]);
  view->params.D[0][0] = 360.0f;
  std::copy(cam.r, cam.r + 3, view->params.R[0]);
  std::copy(cam.T, cam.T + 3, view->params.T[0]);
  float gx = kSkyUntouched, gy = kSkyUntouched;
  EXPECT_EQ(UndistView_CameraImage2Physical(view, 1, 640, 500, &gx, &gy), 1);  // ahead and down
  for (const float bad : {NAN, INFINITY}) {
    view->params.T[0][0] = bad;
    gx = gy = kSkyUntouched;
    EXPECT_EQ(UndistView_CameraImage2Physical(view, 1, 640, 500, &gx, &gy), 0) << bad;
    EXPECT_EQ(gx, kSkyUntouched);
    EXPECT_EQ(gy, kSkyUntouched);
  }
  UndistOB_Destroy(view);
}

// Each lens at each pose, with the least counts the sweep must reach: the
// ground pixels mapped, the sky pixels whose ray alone would have reached
// the ground, and of both those past 90 degrees off the axis. Models 5 and 6
// flag a ray as usable when it goes to lower z, so in the z-down world they
// hand over sky rays and only the equidistant one (whose ray turns round past
// 90 degrees) ground rays.
std::vector<SkyCase> AllSkyCases() {
  return {
      {0, 0, 3000, 1000, 0, 0},   {0, 1, 3000, 1000, 0, 0},  // equisolid
      {1, 0, 3000, 1000, 0, 0},   {1, 1, 3000, 1000, 0, 0},  // equidistant
      {2, 0, 3000, 1000, 0, 0},   {2, 1, 3000, 1000, 0, 0},  // table
      {3, 0, 2000, 500, 0, 0},    {3, 1, 2000, 500, 0, 0},   // table_mm
      {4, 0, 3000, 1000, 0, 0},   {4, 1, 3000, 1000, 0, 0},  // sine
      {5, 0, 3000, 0, 300, 0},    {5, 1, 0, 1000, 0, 300},   // sphere
      {6, 0, 3000, 200, 0, 200},  {6, 1, 200, 1000, 200, 0}, // equidistant_rd
      {7, 0, 3000, 0, 0, 0},      {7, 1, 0, 1000, 0, 0},     // sphere_pinhole
  };
}

INSTANTIATE_TEST_SUITE_P(LensesAndPoses, SkyPixelTest, ::testing::ValuesIn(AllSkyCases()),
                         [](const ::testing::TestParamInfo<SkyCase>& i) {
                           return std::string(kSkyLenses[i.param.lens].lens.name) + "_" + kSkyPoses[i.param.pose].name;
                         });

}  // namespace
