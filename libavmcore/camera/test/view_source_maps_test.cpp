#include "camera/view_source_maps.h"
#include "camera/grid_lut_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <vector>

#include "testsupport/view_test_fixture.h"
#include "camera/view_point_mapping.h"
#include "camera/view_virtual.h"
#include "frame/global_variables.h"
#include "testsupport/config_state.h"
#include "testsupport/lens_table_fixture.h"
#include "toolkit/sampling.h"

namespace {

using namespace view_fixture;

class ViewMapsTest : public RigViewTest {
 protected:
  ViewMapsTest() : RigViewTest("maps_lut_config.krv") {}

  // Ground points of a camera's side of the car, mapped into the view with
  // map(); where the map has four usable neighbours its bilinear source must
  // match the camera's projection. Returns the largest error; *n the count.
  template <typename MapFn>
  float WorstAgreement(int camera, const Matrix& mx, const Matrix& my, MapFn map, int* n,
                       float minRow = 0.0f) {
    float worst = 0.0f;
    *n = 0;
    for (float a = -4000; a <= 4000; a += 250)
      for (float b = 500; b <= 6000; b += 250) {
        float p[3] = {a, b, 0.0f};
        if (camera == 1) p[1] = -2300 - b;
        if (camera == 2) p[1] = 2300 + b;
        if (camera == 3) {
          p[0] = -1000 - b;
          p[1] = a;
        }
        if (camera == 4) {
          p[0] = 1000 + b;
          p[1] = a;
        }
        float X, Y;
        if (map(p, &X, &Y) != 1) continue;
        if (Y < minRow || X > mx.cols - 2 || Y > mx.rows - 2) continue;
        const int c = static_cast<int>(X), r = static_cast<int>(Y);
        bool usable = true;
        for (int dr = 0; dr < 2; ++dr)
          for (int dc = 0; dc < 2; ++dc) {
            const long i = static_cast<long>(r + dr) * mx.cols + c + dc;
            usable = usable && mx.data[i] >= 1.0f && my.data[i] >= 1.0f;
          }
        if (!usable) continue;
        float u, v;
        if (!Project(view->params, camera, p, &u, &v)) continue;
        const float sx = Image_SampleBilinear(&mx, Y, X), sy = Image_SampleBilinear(&my, Y, X);
        worst = std::fmax(worst, std::hypot(sx - u, sy - v));
        ++*n;
      }
    return worst;
  }

  float UndistAgreement(int camera, int* n, float minRow = 0.0f) {
    Matrix mx{}, my{};
    const int kind = UndistView_BuildMaps(view, camera, &mx, &my);
    EXPECT_GE(kind, 1);
    UndistViewBlock* b = &view->undist[View_CameraSlot(camera)];
    const float w = WorstAgreement(
        camera, mx, my, [&](const float* p, float* X, float* Y) { return UndistView_Physical2Disp(b, p[0], p[1], p[2], 1, X, Y); },
        n, minRow);
    if (kind == 1) {
      delete[] mx.data;
      delete[] my.data;
    }
    return w;
  }
};

TEST_F(ViewMapsTest, UndistortedViewsAgreeWithTheLensModel) {
  struct Case {
    int camera, type, flip;
    float roll, minRowFrac, tolerance;
  } cases[] = {
      {1, 1, 0, 0.0f, 0.0f, 0.5f},   {2, 1, 1, 8.0f, 0.0f, 0.5f},
      {1, 3, 0, 0.0f, 0.46f, 0.5f},  // above 0.45 H the map bends rows on purpose
      {2, 3, 0, -5.0f, 0.46f, 0.5f},
      // Type 4 bends the angle by a factor that the map takes from the view
      // angle and the mapping from the camera angle: a few pixels apart.
      {1, 4, 0, 0.0f, 0.0f, 3.5f}, {2, 4, 1, 3.0f, 0.0f, 3.5f},
  };
  for (const Case& c : cases) {
    UndistView_SetParam(view, c.camera, 600, 400, c.type, c.flip, 90.0f, 1.3f, 3.0f, -4.0f, 1.0f,
                        c.roll, 0, 0, 0, 0, 0);
    int n = 0;
    const float worst = UndistAgreement(c.camera, &n, c.minRowFrac * 400.0f);
    EXPECT_GT(n, 40) << c.camera << "/" << c.type;
    EXPECT_LT(worst, c.tolerance) << c.camera << "/" << c.type << " over " << n;
  }
}

// A wide view (rays past the picture's edges) shows the picture up to its
// last column and row: every grid sample whose source lies inside the
// picture, those within a pixel of its right and bottom edges included, is
// kept in the maps.
TEST_F(ViewMapsTest, WideUndistortedViewsShowThePictureToItsLastColumnAndRow) {
  for (int type : {1, 3, 4})
    for (int camera : {1, 2}) {
      UndistView_SetParam(view, camera, 600, 400, type, 0, 120.0f, 1.5f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
      Matrix mx{}, my{};
      ASSERT_EQ(UndistView_BuildMaps(view, camera, &mx, &my), 1);
      const UndistViewBlock* b = &view->undist[View_CameraSlot(camera)];
      int edge = 0;
      for (int r = 0;; r += 8) {
        const int rr = std::min(r, mx.rows - 1);
        for (int c = 0;; c += 8) {
          const int cc = std::min(c, mx.cols - 1);
          float sx, sy;
          UndistView_GridSource(b, cc, rr, &sx, &sy);
          const bool inPicture = sx >= 1.0f && sx <= kCamW - 1 && sy >= 1.0f && sy <= kCamH - 1;
          const long i = static_cast<long>(rr) * mx.cols + cc;
          if (inPicture) {
            EXPECT_EQ(mx.data[i], sx) << "type " << type << " camera " << camera << " at " << cc << "," << rr;
            EXPECT_EQ(my.data[i], sy) << "type " << type << " camera " << camera << " at " << cc << "," << rr;
            edge += sx > kCamW - 2 || sy > kCamH - 2;
          }
          if (cc == mx.cols - 1) break;
        }
        if (rr == mx.rows - 1) break;
      }
      EXPECT_GT(edge, 0) << "type " << type << " camera " << camera << ": no sample within a pixel of the edges";
      delete[] mx.data;
      delete[] my.data;
    }
}

TEST_F(ViewMapsTest, CurvedPanoramaAgreesWithTheLensModel) {
  // The panorama maps points back through its coarse row map, whose row
  // correction assumes a fixed slope: it lands within a few pixels of the
  // map, not within the half pixel of the other view types.
  UndistView_SetParam(view, 1, 600, 400, 2, 0, 80.0f, 1.2f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  UndistViewBlock* b = &view->undist[0];
  std::vector<float> errs;
  for (float a = -4000; a <= 4000; a += 250)
    for (float d = 500; d <= 6000; d += 250) {
      const float p[3] = {a, -2300 - d, 0.0f};
      float X, Y, u, v;
      if (UndistView_Physical2Disp(b, p[0], p[1], p[2], 1, &X, &Y) != 1 || X > 598 || Y > 398) continue;
      if (!Project(view->params, 1, p, &u, &v)) continue;
      const float sx = Image_SampleBilinear(&b->mapX, Y, X), sy = Image_SampleBilinear(&b->mapY, Y, X);
      if (sx < 1.0f) continue;
      errs.push_back(std::hypot(sx - u, sy - v));
    }
  ASSERT_GT(errs.size(), 100u);
  std::sort(errs.begin(), errs.end());
  EXPECT_LT(errs[errs.size() / 2], 3.0f);
  EXPECT_LT(errs[errs.size() * 9 / 10], 4.0f);
}

// Rotation matrix (row-major) of a rotation vector: axis times angle.
void CurvedRodrigues(const double v[3], double R[9]) {
  const double th = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double k[3] = {th > 0 ? v[0] / th : 0, th > 0 ? v[1] / th : 0, th > 0 ? v[2] / th : 0};
  const double c = std::cos(th), s = std::sin(th);
  const double cross[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[3 * i + j] = (i == j ? c : 0.0) + (1 - c) * k[i] * k[j] + s * cross[3 * i + j];
}

// Where the front and rear panoramas (view type 2) take each grid pixel
// from, worked out here in double from the panorama's stated rays: column
// and row leave the centre by (pixel - half size) / f with the focal length
// f = height x 0.75 / tan(angle / 1.2), spread by the divisor, turned by the
// row's tilt and met with the plane 800 m out; the source is the camera's
// own projection of that point. The first usable row is searched the same
// way.
TEST_F(ViewMapsTest, CurvedPanoramaSourcesFollowItsFocalLength) {
  struct Case {
    int camera, W, H, flip;
    float fov, divisor, xShift, yShift, hwr, roll;
  };
  const Case cases[] = {
      {1, 600, 400, 0, 80.0f, 1.2f, 0.0f, 0.0f, 1.0f, 0.0f},
      {2, 640, 360, 0, 100.0f, 1.0f, 12.0f, -6.0f, 1.1f, 3.0f},
      {1, 480, 320, 1, 60.0f, 1.4f, -6.0f, 5.0f, 0.9f, -2.0f},
  };
  const double pi = 3.14159265358979323846;
  // The view computes in float: each ray's direction and the plane point
  // 800 m out to a few parts in 1e7, a few 1e-4 px in the picture (2.5e-4 px
  // at most here). A focal length a third short moves sources by tens of px.
  constexpr double kTol = 0.01;
  constexpr double kEdge = 0.05;  // sources this near a bound are left out
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "camera " << c.camera << " " << c.W << " x " << c.H << " angle " << c.fov);
    UndistView_SetParam(view, c.camera, c.W, c.H, 2, c.flip, c.fov, c.divisor, c.xShift, c.yShift, c.hwr, c.roll, 0,
                        0, 0, 0, 0);
    const UndistViewBlock& b = view->undist[c.camera - 1];
    ASSERT_EQ(b.mapX.cols, c.W);
    ASSERT_EQ(b.mapX.rows, c.H);
    // The panorama's set-up: yShift + 20, the ratio x 0.7, camera 2 mirrored
    // the other way from the flip argument.
    const double sign = c.camera == 1 ? 1.0 : -1.0;
    const bool flip = (c.flip != 0) != (c.camera == 2);
    const double hwr = c.hwr * 0.7, focal = c.H * 0.75 / std::tan(c.fov * 0.017453292 / 1.2);
    const double roll = c.roll * 0.017453292;
    const float* T = view->params.T[c.camera - 1];
    double yShift = c.yShift + 20.0;
    const auto source = [&](int col, int row, int firstRow, double* u, double* v) {
      const double q = 1.0 - static_cast<double>(row + firstRow) / (c.H - 1), t = q * q;
      const double ty = ((yShift + hwr * (row - c.H * 0.5) + 0.0001) / focal) * sign;
      const double tx = ((col - c.W * 0.5) + c.xShift + 0.0001) / focal;
      const double rv[3] = {(0.25 * t + 0.25) * pi * sign, roll * sign, 0.0};
      double Q[9];
      CurvedRodrigues(rv, Q);
      const double phi = std::atan(std::hypot(tx, ty)), rho = std::tan(phi * c.divisor);
      const double cu = (tx < 0 ? -1.0 : 1.0) / std::sqrt(ty * ty / (tx * tx) + 1);
      const double cv = (ty < 0 ? -1.0 : 1.0) / std::sqrt(tx * tx / (ty * ty) + 1);
      const double d[3] = {rho * cu, rho * cv / (t + 1), 1.0};
      double qd[3], cT[3];
      for (int i = 0; i < 3; ++i) {
        qd[i] = Q[3 * i] * d[0] + Q[3 * i + 1] * d[1] + Q[3 * i + 2] * d[2];
        cT[i] = Q[3 * i] * T[0] + Q[3 * i + 1] * T[1] + Q[3 * i + 2] * T[2];
      }
      const double lambda = std::fabs((sign * -800000.0 + cT[1]) / qd[1]);
      const float P[3] = {static_cast<float>(lambda * qd[0] - cT[0]), static_cast<float>(lambda * qd[1] - cT[1]),
                          static_cast<float>(lambda * qd[2] - cT[2])};
      float fu, fv;
      const bool ok = Project(view->params, c.camera, P, &fu, &fv);
      *u = fu;
      *v = fv;
      return ok;
    };
    // The first row whose centre column's source lies inside
    // (4, width - 2) x (4, height - 2) of the camera picture.
    const int c0 = flip ? (c.W - 1) - c.W / 2 : c.W / 2;
    int r0 = c.H;
    for (int r = 0; r < c.H && r0 == c.H; ++r) {
      double u, v;
      if (!source(c0, r, 0, &u, &v)) continue;
      const double in = std::min(std::min(u - 4, kCamW - 2 - u), std::min(v - 4, kCamH - 2 - v));
      ASSERT_GT(std::fabs(in), kEdge) << "row " << r;
      if (in > 0) r0 = r;
    }
    ASSERT_LT(r0, c.H / 2);
    EXPECT_EQ(b.firstRow, r0);
    yShift += r0 * hwr;
    int checked = 0, outside = 0;
    double worst = 0;
    for (int r = 0; r < c.H; r = r + 8 < c.H || r == c.H - 1 ? r + 8 : c.H - 1) {
      for (int col = 0; col < c.W; col = col + 8 < c.W || col == c.W - 1 ? col + 8 : c.W - 1) {
        double u = -2, v = -2;
        const bool ok = source(flip ? c.W - 1 - col : col, r, r0, &u, &v);
        const double in = std::min(std::min(u - 1, kCamW - 2 - u), std::min(v - 1, kCamH - 2 - v));
        if (ok && std::fabs(in) < kEdge) continue;
        const float gx = b.mapX.data[r * c.W + col], gy = b.mapY.data[r * c.W + col];
        if (ok && in > 0) {
          worst = std::max(worst, std::hypot(gx - u, gy - v));
          EXPECT_NEAR(gx, u, kTol) << "row " << r << " column " << col;
          EXPECT_NEAR(gy, v, kTol) << "row " << r << " column " << col;
          ++checked;
        } else {
          EXPECT_EQ(gx, -2.0f) << "row " << r << " column " << col;
          EXPECT_EQ(gy, -2.0f) << "row " << r << " column " << col;
          ++outside;
        }
      }
    }
    EXPECT_GT(checked, 500);
    printf("panorama camera %d: %d grid sources within %.2g px, %d outside the picture\n", c.camera, checked, worst,
           outside);
  }
}

TEST_F(ViewMapsTest, VirtualViewsAgreeWithTheLensModel) {
  // World points all around a side camera: where a point maps into the
  // virtual view, the view's source there is the camera's own projection of
  // the point (the plane point it shows lies on the camera's ray through it).
  struct Case {
    int camera, cutType;
  } cases[] = {{3, 16}, {4, 15}, {4, 12}};
  for (const Case& k : cases) {
    CutView_SetParam(view, k.camera, 400, 300, k.cutType, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
    Matrix mx{}, my{};
    ASSERT_EQ(CutView_BuildMaps(view, k.camera, &mx, &my), 1);
    CutViewBlock* c = &view->cut[View_CameraSlot(k.camera)];
    const float* T = view->params.T[k.camera - 1];
    float worst = 0.0f;
    int n = 0;
    for (float el = -1.5f; el <= 1.5f; el += 0.08f)
      for (float az = 0.0f; az < 6.28f; az += 0.08f) {
        const float p[3] = {-T[0] + 3000.0f * std::cos(el) * std::cos(az), -T[1] + 3000.0f * std::cos(el) * std::sin(az),
                            -T[2] + 3000.0f * std::sin(el)};
        float X, Y, u, v;
        if (CutView_Physical2Disp(&X, &Y, c, 1, p[0], p[1], p[2]) != 1) continue;
        if (X > mx.cols - 2 || Y > mx.rows - 2 || !Project(view->params, k.camera, p, &u, &v)) continue;
        const int ci = static_cast<int>(X), ri = static_cast<int>(Y);
        bool usable = true;
        for (int dr = 0; dr < 2; ++dr)
          for (int dc = 0; dc < 2; ++dc) usable = usable && mx.data[(ri + dr) * mx.cols + ci + dc] >= 1.0f;
        if (!usable) continue;
        worst = std::fmax(worst, std::hypot(Image_SampleBilinear(&mx, Y, X) - u, Image_SampleBilinear(&my, Y, X) - v));
        ++n;
      }
    EXPECT_GT(n, 20) << k.cutType;
    EXPECT_LT(worst, 0.5f) << k.cutType << " over " << n;
    delete[] mx.data;
    delete[] my.data;
  }
}

TEST_F(ViewMapsTest, CameraImageToPhysicalInvertsProjection) {
  for (int camera = 1; camera <= 4; ++camera) {
    const float pts[4][3] = {{800, -3500, 0}, {800, 3500, 0}, {-2500, 1200, 0}, {2500, 1200, 0}};
    const float* p = pts[camera - 1];
    float u, v;
    ASSERT_TRUE(Project(view->params, camera, p, &u, &v)) << camera;
    float gx = 0, gy = 0;
    ASSERT_EQ(UndistView_CameraImage2Physical(view, camera, u, v, &gx, &gy), 1) << camera;
    EXPECT_NEAR(gx, p[0], 2.0f);
    EXPECT_NEAR(gy, p[1], 2.0f);
  }
  // A pixel outside the lens field does not reach the ground: outputs
  // untouched.
  float gx = 123, gy = 456;
  EXPECT_EQ(UndistView_CameraImage2Physical(view, 1, 1, 1, &gx, &gy), 0);
  EXPECT_EQ(gx, 123);
}

TEST_F(ViewMapsTest, PointMappingEdges) {
  UndistViewBlock b{};
  b.viewType = 3;
  b.width = 10;
  b.height = 10;
  b.rotation[0] = b.rotation[4] = b.rotation[8] = 1.0f;
  b.translation[2] = 1.0f;
  b.invAngleDivisor = 1.0f;
  b.focal = 1.0f;
  b.heightWidthRatio = 1.0f;
  b.cosRoll = 1.0f;
  float X, Y;
  // The principal point at the last column is outside, at the last row inside.
  b.cx = 9.0f;
  b.cy = 5.0f;
  EXPECT_EQ(UndistView_Physical2Disp(&b, 0, 0, 0, 1, &X, &Y), 0);
  EXPECT_EQ(X, -2.0f);
  EXPECT_EQ(UndistView_Physical2Disp(&b, 0, 0, 0, 0, &X, &Y), 0);
  EXPECT_NEAR(X, 9.0f, 1e-3f);
  b.cx = 5.0f;
  b.cy = 9.0f;
  EXPECT_EQ(UndistView_Physical2Disp(&b, 0, 0, 0, 1, &X, &Y), 1);
  b.viewType = 7;
  X = 77;
  EXPECT_EQ(UndistView_Physical2Disp(&b, 0, 0, 0, 1, &X, &Y), 0);
  EXPECT_EQ(X, 77);
}

TEST_F(ViewMapsTest, LineWalkIsClippedAndCountsWithoutArrays) {
  UndistView_SetParam(view, 1, 600, 400, 3, 0, 100.0f, 1.3f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  std::vector<float> xs(1000), ys(1000);
  const int n = UndistView_Physical2DispLine(view, 1, 0, -1500, -3000, 1500, -3000, 1000, xs.data(), ys.data());
  EXPECT_GT(n, 100);
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(xs[i], -0.5f);
    EXPECT_LT(xs[i], 599.5f);
  }
  EXPECT_EQ(UndistView_Physical2DispLine(view, 1, 0, -1500, -3000, 1500, -3000, 1000, nullptr, nullptr), n);
  EXPECT_EQ(UndistView_Physical2DispLine(view, 1, 0, -1500, -3000, 1500, -3000, 5, xs.data(), ys.data()), 5);
  EXPECT_EQ(UndistView_Physical2DispLine(view, 1, 0, 7, 7, 7, 7, 10, xs.data(), ys.data()), 0);
  // Far-away and overflowing ends walk the 200 m ground limit at most, as
  // long as a walk over exactly that range; unclamped they would walk
  // thousands of times as far. Timed against that walk on the same machine,
  // so the bound holds as well under emulation and the sanitizers.
  const auto seconds = [](auto&& walk) {
    const auto t0 = std::chrono::steady_clock::now();
    walk();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  };
  const double limitWalk = seconds([&] {
    UndistView_Physical2DispLine(view, 1, 0, -200000, -3000, 200000, -3000, 1000, xs.data(), ys.data());
  });
  const double farWalks = seconds([&] {
    UndistView_Physical2DispLine(view, 1, 0, -1e30f, -3000, 1e30f, -3000, 1000, xs.data(), ys.data());
    UndistView_Physical2DispLine(view, 1, 0, -3e9f, -3000, 3e9f, -3001, 1000, nullptr, nullptr);
  });
  EXPECT_LT(farWalks, 8.0 * limitWalk + 0.5) << "the walk over the limit took " << limitWalk << " s";
  EXPECT_EQ(UndistView_Physical2DispLine(view, 1, 0, NAN, 0, 1, 1, 10, nullptr, nullptr), 0);
}

TEST_F(ViewMapsTest, LutIsDeterministicAndZeroOffImage) {
  UndistView_SetParam(view, 2, 320, 200, 1, 0, 100.0f, 1.3f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  std::vector<uint32_t> a(320 * 200, 7u), b(320 * 200, 9u);
  ASSERT_EQ(UndistView_GenerateLUT(view, 2, a.data()), 1);
  ASSERT_EQ(UndistView_GenerateLUT(view, 2, b.data()), 1);
  EXPECT_EQ(a, b);
  // Without hole fill the random generator is left alone.
  srand(4321);
  const int first = rand();
  srand(4321);
  ASSERT_EQ(UndistView_GenerateLUT(view, 2, a.data()), 1);
  EXPECT_EQ(rand(), first);
  Matrix mx{}, my{};
  ASSERT_EQ(UndistView_BuildMaps(view, 2, &mx, &my), 1);
  int zeros = 0, words = 0;
  for (int i = 0; i < 320 * 200; ++i) {
    if (mx.data[i] < 1.0f || my.data[i] < 1.0f) {
      EXPECT_EQ(a[i], 0u);
      ++zeros;
    } else {
      // Camera 2 lies in the right half of the quad frame.
      EXPECT_GE(a[i] & 0xFFu, 127u);
      ++words;
    }
  }
  EXPECT_GT(words, 1000);
  delete[] mx.data;
  delete[] my.data;
  // No builder: result 0, buffer untouched.
  UndistView_SetParam(view, 1, 32, 20, 9, 0, 100.0f, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  std::vector<uint32_t> keep(32 * 20, 5u);
  EXPECT_EQ(UndistView_GenerateLUT(view, 1, keep.data()), 0);
  EXPECT_EQ(WideView_GenerateLUT(view, 1, 32, 20, 3, keep.data(), 1, 0, 0, 0, 0, 1), 0);
  EXPECT_EQ(keep[0], 5u);
}

TEST_F(ViewMapsTest, EveryCutAndWideBuilderProducesSourcesInThePicture) {
  struct Case {
    int camera, cutType;
  } cases[] = {{3, 1}, {4, 2}, {3, 3}, {4, 4}, {3, 6}, {4, 5}, {3, 7}, {3, 11}, {4, 12}, {3, 14}, {4, 15}, {3, 16}, {4, 17}, {3, 18}, {3, 9}};
  for (const Case& c : cases) {
    CutView_SetParam(view, c.camera, 200, 120, c.cutType, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
    Matrix mx{}, my{};
    ASSERT_EQ(CutView_BuildMaps(view, c.camera, &mx, &my), 1);
    int inside = 0;
    for (int i = 0; i < 200 * 120; ++i) {
      const float x = mx.data[i], y = my.data[i];
      if (x >= 1.0f && y >= 1.0f) {
        ++inside;
        EXPECT_LE(x, kCamW - 1.0f);
        EXPECT_LE(y, kCamH - 1.0f);
      }
    }
    RecordProperty("cut" + std::to_string(c.cutType) + "_sources", inside);
    std::vector<uint32_t> lut(200 * 120);
    EXPECT_EQ(CutView_GenerateLUT(view, c.camera, lut.data()), 1);
    delete[] mx.data;
    delete[] my.data;
  }
  for (int mode : {1, 2}) {
    std::vector<uint32_t> lut(400 * 200, 1u);
    ASSERT_EQ(WideView_GenerateLUT(view, 1, 400, 200, mode, lut.data(), 1.0f, 0, 0, 0.0f, 10.0f, 1.0f), 1);
    int valid = 0;
    for (uint32_t w : lut) valid += w != 0;
    EXPECT_GT(valid, 1000) << mode;
  }
}

// The wide views' maps at chosen entries against the world points worked
// here from the fold's and the plane's steps, projected by the camera's
// lens model: the fold (mode 1) on grid rows (multiples of 8 and the last)
// and even columns of the left panel, the centre and the right panel (its
// last column too), the plane (mode 2) on every pixel it holds; the front
// camera (camera 1: tilt -0.342, fold -25 degrees from -30 and +30, the
// height scale times 0.8, the plane 340 ahead of it) and the rear one
// (camera 2: the mirror constants, its plane on the other side). A point
// outside the picture is -2; points on the bounds' edge are left out. The
// panel edges are W / 4 and 3 W / 4 cleared to even columns: at a width of
// 639 (159.75 and 479.25) they fall to 158 and 478.
TEST_F(ViewMapsTest, WideMapsHoldTheWorldPointsOfTheirPanels) {
  constexpr int32_t H = 200;
  const struct {
    int32_t W, cL, cR;
    int32_t cols[11];  // even columns across the three panels, and the last
  } widths[] = {{400, 100, 300, {0, 30, 48, 98, 100, 200, 298, 300, 350, 398, 399}},
                {639, 158, 478, {0, 30, 98, 156, 158, 320, 476, 478, 540, 636, 638}}};
  int32_t W = 0;
  const double f0 = 1.1, f3 = 15, f4 = 12, f5 = 1.3;
  const double camW = kCamW, camH = kCamH;
  const double d2r = 3.14159265358979 / 180.0;
  int checked = 0, outside = 0;
  const auto expect = [&](int camera, const Matrix& mx, const Matrix& my, int32_t r, int32_t c, const double P[3],
                          double lo, double hiX, double hiY, bool strict, const char* what) {
    const float p[3] = {static_cast<float>(P[0]), static_cast<float>(P[1]), static_cast<float>(P[2])};
    float u = -2, v = -2;
    Project(view->params, camera, p, &u, &v);
    const double margin = 0.01;
    const bool nearEdge = std::fabs(u - lo) < margin || std::fabs(u - hiX) < margin || std::fabs(v - lo) < margin ||
                          std::fabs(v - hiY) < margin;
    if (nearEdge) return;
    const bool in = strict ? (u > lo && u < hiX && v > lo && v < hiY) : (u >= lo && u <= hiX && v >= lo && v <= hiY);
    const size_t i = static_cast<size_t>(r) * W + c;
    if (in) {
      EXPECT_NEAR(mx.data[i], u, 0.02) << what << " camera " << camera << " row " << r << " column " << c;
      EXPECT_NEAR(my.data[i], v, 0.02) << what << " camera " << camera << " row " << r << " column " << c;
      ++checked;
    } else {
      EXPECT_EQ(mx.data[i], -2.0f) << what << " camera " << camera << " row " << r << " column " << c;
      EXPECT_EQ(my.data[i], -2.0f) << what << " camera " << camera << " row " << r << " column " << c;
      ++outside;
    }
  };
  for (int run = 0; run < 4; ++run) {  // each width, cameras 1 and 2
    const auto& wd = widths[run / 2];
    const int camera = 1 + run % 2;
    W = wd.W;
    const int32_t cL = wd.cL, cR = wd.cR;
    const int slot = camera - 1;
    // The fold.
    Matrix mx{}, my{};
    ASSERT_EQ(WideView_BuildFoldMaps(view, camera, W, H, static_cast<float>(f0), static_cast<float>(f4),
                                     static_cast<float>(f5), false, &mx, &my),
              1);
    const bool front = camera == 1;
    const double st = front ? -0.34202015 : 0.34202015, leftBase = (front ? -30 : 30) * d2r,
                 rightBase = (front ? 30 : -30) * d2r, foldRate = (front ? -25 : 25) * d2r;
    const double yP = view->params.T[slot][1] + (front ? 340.0 : -340.0), hs = front ? f5 * 0.8 : f5;
    const double kx = f0 * 3047 / W, kz = ((W * hs / H) / 2.2) * kx, kd = 1120.0 / W, h0 = f4 * 10;
    for (int32_t rr : {0, 64, 136, 192, H - 1}) {
      const double tr = std::max(0.0, (0.7 * H - std::min(static_cast<double>(rr), 0.7 * H)) / H);
      const double k1 = std::pow(tr, 1.5) * 0.5 + 0.8, k2 = (1 - std::min(rr, H / 2) / (H - 1.0)) * 0.56;
      const double phi = rr * foldRate / (H - 1), h = h0 + kz * (rr - H);
      for (int32_t c : wd.cols) {
        double X, depth = 0, height = h;
        const char* what = "centre";
        if (c < cL || c >= cR) {
          const int32_t edge = c < cL ? cL : cR;
          const double Xe = k1 * (edge - W / 2.0) * kx, d = k1 * (c - W / 2.0) * kx - Xe;
          const double alpha = c < cL ? phi + leftBase : rightBase - phi;
          X = Xe + std::cos(alpha) * d;
          depth = std::sin(alpha) * d;
          height = h + k2 * std::abs(c - edge) * kd;
          what = c < cL ? "left panel" : "right panel";
        } else {
          X = k1 * (c - W / 2.0) * kx;
        }
        const double P[3] = {X, depth * 0.9396926 - height * st - yP, height * 0.9396926 + st * depth};
        expect(camera, mx, my, rr, c, P, 1.0, camW - 2, camH - 2, true, what);
      }
    }
    delete[] mx.data;
    delete[] my.data;
    // The plane.
    ASSERT_EQ(WideView_BuildPlaneMaps(view, camera, W, H, static_cast<float>(f0), static_cast<float>(f3),
                                      static_cast<float>(f4), static_cast<float>(f5), &mx, &my),
              1);
    const double sign = front ? 1.0 : -1.0;
    const double y = sign * (-(500 - f4 * 10) - view->carBoxLength * 0.5);
    for (int32_t c = 0; c < W; c += 7) {
      const double a = ((c - W * 0.5 + f3) / W) * 1.2;
      const double g = a <= 0 ? std::sqrt(a + 1) - 1 : 1 - std::sqrt(1 - a);
      for (int32_t r = 0; r < H; r += 9) {
        const double P[3] = {(460 / f0) * g * (2400 / (W / 3.1415927)), y, ((H - 1) - r) * -((1280 / f0) * f5 / H)};
        expect(camera, mx, my, r, c, P, 1.0, camW - 2, camH - 2, false, "plane");
      }
    }
    delete[] mx.data;
    delete[] my.data;
  }
  EXPECT_GT(checked, 600);
  EXPECT_GT(outside, 10);
  printf("wide maps: %d entries in the picture, %d outside\n", checked, outside);
}

TEST_F(ViewMapsTest, SavedGridLutReadsBackAsTheMap) {
  UndistView_SetParam(view, 1, 600, 400, 3, 0, 100.0f, 1.3f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  const std::string grid = TempFile("undist_grid.krv");
  ASSERT_EQ(UndistView_SaveGridLUT(view, 1, grid.c_str()), 1);
  Matrix rx{}, ry{}, mx{}, my{};
  ASSERT_EQ(GridLUT_ReadFile(grid.c_str(), &rx, &ry), 1);
  ASSERT_EQ(UndistView_BuildMaps(view, 1, &mx, &my), 1);
  for (int r = 0; r < 400; r += 8)
    for (int c = 0; c < 600; c += 8) {
      const int i = r * 600 + c;
      if (mx.data[i] > 1.0f && my.data[i] > 1.0f) {
        EXPECT_NEAR(rx.data[i], mx.data[i], 0.07f);
      }
    }
  for (float* p : {rx.data, ry.data, mx.data, my.data}) delete[] p;
  unlink(grid.c_str());
}

TEST_F(ViewMapsTest, ZoomMappingIsTheCroppedTurnedPicture) {
  // No crop, no turn: the view is the camera picture scaled to the view.
  UndistView_SetZoominParam(view, 3, 640, 360, 0, 0.0f, 0, 0, 0, 0);
  const float p[3] = {-2500.0f, 400.0f, 0.0f};
  float u, v, X, Y;
  ASSERT_TRUE(Project(view->params, 3, p, &u, &v));
  ASSERT_EQ(UndistView_Physical2DispPoint(view, 3, 1, p[0], p[1], p[2], &X, &Y), 1);
  EXPECT_NEAR(X, u * 639.0f / 1279.0f, 1e-2f);
  EXPECT_NEAR(Y, v * 359.0f / 719.0f, 1e-2f);
  // Crop a quarter on each side and flip: the same point moves accordingly.
  UndistView_SetZoominParam(view, 3, 640, 360, 1, 0.0f, 0.25f, 0.25f, 0.25f, 0.25f);
  float X2, Y2;
  UndistView_Physical2DispPoint(view, 3, 1, p[0], p[1], p[2], &X2, &Y2);
  EXPECT_NEAR(X2, 639.0f * (1.0f - ((u / 1279.0f) * 2.0f - 0.5f)), 1e-2f);
  EXPECT_NEAR(Y2, 359.0f * ((v / 719.0f) * 2.0f - 0.5f), 1e-2f);
  // A zoom point beyond the view: the checked mapping writes (-2, -2), the
  // point call the values.
  const float far[3] = {-1100.0f, -3000.0f, 0.0f};
  float cx, cy;
  if (ZoomView_MapPoint(&cx, &cy, &view->zoom[2], 1, far[0], far[1], far[2]) == 0) {
    EXPECT_EQ(cx, -2.0f);
    UndistView_Physical2DispPoint(view, 3, 1, far[0], far[1], far[2], &cx, &cy);
    EXPECT_NE(cx, -2.0f);
  }
}

TEST_F(ViewMapsTest, TableCutViewsUseTheUserLensTable) {
  ScopedConfigState state;
  gv().CalibLayoutCode = 3;
  gv().CutIfFill = 0;
  EquidistantTable t;
  ASSERT_TRUE(LensTableFixture_WriteUser(state.dir(), t));
  for (int type : {1, 2}) {
    CutView_SetParam(view, 3, 200, 120, type, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
    Matrix mx{}, my{};
    ASSERT_EQ(CutView_BuildMaps(view, 3, &mx, &my), 1);
    int inside = 0;
    for (int i = 0; i < 200 * 120; ++i) inside += mx.data[i] >= 1.0f && my.data[i] >= 1.0f;
    EXPECT_GT(inside, 100) << type;
    delete[] mx.data;
    delete[] my.data;
  }
  ASSERT_NE(gv().userTable1, nullptr);
}

// A table cut view's index belongs to the table it was built over. After
// the table is released and another one loaded, the view's LUT build makes
// it ready again, and the view maps as one set up over the new table. The
// tables are small and the second is loaded straight after the release, so
// that the allocator (without the sanitizers) hands the first table's
// blocks out again: a key by address would take the index as current.
TEST_F(ViewMapsTest, TableCutViewFollowsAReplacedTable) {
  ScopedConfigState state;
  gv().CalibLayoutCode = 3;
  gv().CutIfFill = 0;
  EquidistantTable first, second;
  first.heightPerRadian = second.heightPerRadian = 0.08f;  // 253 angle entries
  second.unitSize = 0.1f;  // the same sizes, a narrower field
  auto mapAll = [](UndistOB* v, int* reported) {
    std::vector<float> out;
    *reported = 0;
    for (int gy = -1500; gy <= 1500; gy += 50)  // beside camera 4
      for (int gx = 0; gx <= 3000; gx += 50) {
        float X = -9.0f, Y = -9.0f;
        *reported += UndistView_Physical2DispPoint(v, 4, 0, gx, gy, 0.0f, &X, &Y);
        out.insert(out.end(), {X, Y});
      }
    return out;
  };
  std::vector<uint32_t> lut(600 * 400);
  for (int type : {1, 2}) {
    GlobalVariables_Release();
    ASSERT_TRUE(LensTableFixture_WriteUser(state.dir(), first));
    CutView_SetParam(view, 4, 600, 400, type, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
    int before = 0;
    const std::vector<float> overFirst = mapAll(view, &before);  // the index built over the first table
    ASSERT_TRUE(LensTableFixture_WriteUser(state.dir(), second));  // read at the next load
    GlobalVariables_Release();
    ASSERT_EQ(CutView_GenerateLUT(view, 4, lut.data()), 1);  // loads the second table
    UndistOB* fresh = UndistOB_Create();
    ASSERT_EQ(Undist4Camera_Init(fresh, path.c_str()), 1);
    CutView_SetParam(fresh, 4, 600, 400, type, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
    int reported = 0, freshReported = 0;
    const std::vector<float> got = mapAll(view, &reported);
    const std::vector<float> want = mapAll(fresh, &freshReported);
    UndistOB_Destroy(fresh);
    EXPECT_GT(freshReported, 50) << type;
    EXPECT_NE(overFirst, want) << type;  // the tables differ where the view looks
    EXPECT_EQ(reported, freshReported) << type;
    EXPECT_EQ(got, want) << type;
  }
}

TEST_F(ViewMapsTest, HoleFillLeavesFewerEmptyWords) {
  UndistView_SetParam(view, 1, 320, 200, 1, 0, 100.0f, 1.3f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  CutView_SetParam(view, 4, 320, 200, 4, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
  auto zeros = [](const std::vector<uint32_t>& v) { return std::count(v.begin(), v.end(), 0u); };
  std::vector<uint32_t> plain(320 * 200), filled(320 * 200), cutPlain(320 * 200), cutFilled(320 * 200);
  ASSERT_EQ(UndistView_GenerateLUT(view, 1, plain.data()), 1);
  ASSERT_EQ(CutView_GenerateLUT(view, 4, cutPlain.data()), 1);
  gv().CutIfFill = 1;
  ASSERT_EQ(UndistView_GenerateLUT(view, 1, filled.data()), 1);
  ASSERT_EQ(CutView_GenerateLUT(view, 4, cutFilled.data()), 1);
  std::vector<uint32_t> wide(320 * 200);
  EXPECT_EQ(WideView_GenerateLUT(view, 2, 320, 200, 2, wide.data(), 1.0f, 0, 0, 0.0f, 10.0f, 1.0f), 1);
  gv().CutIfFill = 0;
  EXPECT_LE(zeros(filled), zeros(plain));
  EXPECT_LE(zeros(cutFilled), zeros(cutPlain));
}

}  // namespace
