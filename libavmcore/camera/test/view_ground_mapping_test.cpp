// Ground point to view pixel, judged by the view's own picture. A view shows
// at each display pixel the camera pixel its source maps hold there, so a
// ground point lies where the maps hold its camera pixel. Over a grid of
// ground points around the car, in front of and behind every camera: a
// point reported inside must sit on a pixel that has a source, that source
// must lead back to the ground, and it must be the point's own camera pixel
// to within the pixel's footprint; a point behind the camera is refused; a
// point the picture clearly shows is reported. Lines behind a camera draw
// nothing, and every pixel a line draws shows ground.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "camera/rotation.h"
#include "camera/view_object.h"
#include "camera/view_point_mapping.h"
#include "camera/view_source_maps.h"
#include "testsupport/view_test_fixture.h"

namespace {

using namespace view_fixture;

enum class Kind { kUndist, kZoom, kCut };

struct ViewCase {
  const char* name;
  Kind kind;
  int camera, type;  // zoom: 1 for a window wider than the picture
  float angle;  // undistorted: view angle; cut: focal reference; zoom: turn
  float divisor;
  // How far, in half pixels (see ViewMaps::HalfPixel), the reported pixel's
  // source may stand from the point's camera pixel: 1 covers the way to
  // the nearest pixel. The compressed view
  // (type 4) takes its compression from the camera's angle where its builder
  // takes it from the view's, which moves a point by up to about a pixel;
  // the cut views place a point from their own eye rather than through the
  // camera.
  double slack;
};

void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

// Source maps of one view: the camera pixel every display pixel shows.
struct ViewMaps {
  int w = 0, h = 0;
  std::vector<float> x, y;
  float least = 1.0f;  // the builders' maps take sources from (1, 1) on
  bool Source(int c, int r, float* sx, float* sy) const {
    if (c < 0 || r < 0 || c >= w || r >= h) return false;
    const size_t i = static_cast<size_t>(r) * w + c;
    *sx = x[i];
    *sy = y[i];
    return *sx >= least && *sy >= least;
  }
  // How far a point within half a pixel of pixel (c, r) along each axis can
  // stand from the pixel's source: half the longest step to a neighbour's
  // source along the rows plus half along the columns.
  double HalfPixel(int c, int r) const {
    float sx, sy;
    if (!Source(c, r, &sx, &sy)) return 0.0;
    double along[2] = {0.0, 0.0};
    const int nb[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
    for (int k = 0; k < 4; ++k) {
      float nx, ny;
      if (Source(c + nb[k][0], r + nb[k][1], &nx, &ny))
        along[k / 2] = std::max(along[k / 2], std::hypot(static_cast<double>(nx) - sx, static_cast<double>(ny) - sy));
    }
    return 0.5 * (along[0] + along[1]);
  }
};

// Depth of a ground point in front of the rig's camera, over its distance:
// the cosine of its angle off the camera's axis.
double AxisCosine(int camera, double gx, double gy) {
  const SceneCamera cam = RigCamera(camera);
  float R[9];
  RodriguesArr(cam.r, R, nullptr);
  double v[3];
  for (int i = 0; i < 3; ++i) v[i] = R[3 * i] * (gx + cam.T[0]) + R[3 * i + 1] * (gy + cam.T[1]) + R[3 * i + 2] * cam.T[2];
  return v[2] / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

constexpr int kGridStep = 250, kGridEnd = 12000;

class GroundMappingTest : public RigViewTest, public ::testing::WithParamInterface<ViewCase> {
 protected:
  GroundMappingTest() : RigViewTest("ground_mapping.krv") {}

  void SetUpView(const ViewCase& c) {
    if (c.kind == Kind::kUndist)
      UndistView_SetParam(view, c.camera, 600, 400, c.type, 0, c.angle, c.divisor, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
    else if (c.kind == Kind::kCut)
      CutView_SetParam(view, c.camera, 600, 400, c.type, c.angle, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
    else if (c.type == 0)
      UndistView_SetZoominParam(view, c.camera, 600, 400, 0, c.angle, 0.05f, 0.1f, 0.1f, 0.05f);
    else  // a window reaching past the picture on every side
      UndistView_SetZoominParam(view, c.camera, 600, 400, 1, c.angle, -0.15f, -0.2f, -0.1f, -0.25f);
  }

  // The builders' maps; the zoom view shows the camera picture itself, so
  // its source is the inverse of its window transform, worked out here.
  ViewMaps MapsOf(const ViewCase& c) {
    ViewMaps m;
    if (c.kind == Kind::kZoom) {
      const ZoomViewBlock& z = view->zoom[View_CameraSlot(c.camera)];
      m.w = z.width;
      m.h = z.height;
      m.x.resize(static_cast<size_t>(m.w) * m.h);
      m.y.resize(m.x.size());
      for (int r = 0; r < m.h; ++r)
        for (int col = 0; col < m.w; ++col) {
          const double u = static_cast<double>(col) / (m.w - 1), V = static_cast<double>(r) / (m.h - 1);
          const double U = z.flip ? 1.0 - u : u;
          const double a = (U + z.leftN) / z.invSpanX - 0.5, b = (V + z.topN) / z.invSpanY - 0.5;
          // a = cos x' - sin y', b = sin x' + cos y'
          const double xp = z.cosA * a + z.sinA * b, yp = -z.sinA * a + z.cosA * b;
          const double sx = xp / z.invSrcW + z.srcCx, sy = yp / z.invSrcH + z.srcCy;
          // A turned window reaches past the picture: no source there.
          const bool onPicture = sx >= 0.0 && sy >= 0.0 && sx <= z.srcWidth - 1 && sy <= z.srcHeight - 1;
          m.x[static_cast<size_t>(r) * m.w + col] = onPicture ? static_cast<float>(sx) : -2.0f;
          m.y[static_cast<size_t>(r) * m.w + col] = onPicture ? static_cast<float>(sy) : -2.0f;
        }
      m.least = 0.0f;
      return m;
    }
    Matrix mx{0, 0, nullptr}, my{0, 0, nullptr};
    const int rc = c.kind == Kind::kUndist ? UndistView_BuildMaps(view, c.camera, &mx, &my)
                                           : CutView_BuildMaps(view, c.camera, &mx, &my);
    if (rc == 0) return m;
    m.w = mx.cols;
    m.h = mx.rows;
    m.x.assign(mx.data, mx.data + static_cast<size_t>(m.w) * m.h);
    m.y.assign(my.data, my.data + static_cast<size_t>(m.w) * m.h);
    if (rc == 1) {
      delete[] mx.data;
      delete[] my.data;
    }
    return m;
  }

  // The builder's own source of a pixel, for the maps' interpolation between
  // their grid samples (the zoom view's maps are exact).
  bool ExactSource(const ViewCase& c, int ix, int iy, float* sx, float* sy) {
    const int slot = View_CameraSlot(c.camera);
    if (c.kind == Kind::kUndist) return UndistView_GridSource(&view->undist[slot], ix, iy, sx, sy);
    if (c.kind == Kind::kCut && c.type <= 3) return CutView_GridSource(&view->cut[slot], ix, iy, sx, sy);
    return false;
  }
};

TEST_P(GroundMappingTest, PointsLieWhereTheViewShowsThem) {
  const ViewCase c = GetParam();
  SetUpView(c);
  const ViewMaps maps = MapsOf(c);
  ASSERT_GT(maps.w, 0);
  CameraParamSet params;
  FillParams(&params);
  const int zoom = c.kind == Kind::kZoom ? 1 : 0;

  // Display pixels by the camera pixel they show, to find the points the
  // picture shows.
  const int bw = kCamW + 2, bh = kCamH + 2;
  std::vector<std::vector<int>> byCameraPixel(static_cast<size_t>(bw) * bh);
  // Only pixels inside what the view covers count (all four neighbours
  // have sources): at its edges a pixel's footprint reaches past it.
  for (int r = 2; r < maps.h - 2; ++r)
    for (int col = 2; col < maps.w - 3; ++col) {
      float sx, sy, nx, ny;
      if (!maps.Source(col, r, &sx, &sy) || sx >= kCamW || sy >= kCamH) continue;
      if (!maps.Source(col - 1, r, &nx, &ny) || !maps.Source(col + 1, r, &nx, &ny) ||
          !maps.Source(col, r - 1, &nx, &ny) || !maps.Source(col, r + 1, &nx, &ny))
        continue;
      byCameraPixel[static_cast<size_t>(sy) * bw + static_cast<size_t>(sx)].push_back(r * maps.w + col);
    }

  int inside = 0, behind = 0, shownRefused = 0;
  std::vector<std::string> faults;
  auto fault = [&](int gx, int gy, const std::string& what) {
    if (faults.size() < 8) faults.push_back("(" + std::to_string(gx) + ", " + std::to_string(gy) + ") " + what);
  };
  for (int gy = -kGridEnd; gy <= kGridEnd; gy += kGridStep)
    for (int gx = -kGridEnd; gx <= kGridEnd; gx += kGridStep) {
      float X = -9.0f, Y = -9.0f;
      const int got = UndistView_Physical2DispPoint(view, c.camera, zoom, static_cast<float>(gx),
                                                    static_cast<float>(gy), 0.0f, &X, &Y);
      const float ground[3] = {static_cast<float>(gx), static_cast<float>(gy), 0.0f};
      float pu = -2.0f, pv = -2.0f;
      Project(params, c.camera, ground, &pu, &pv);
      const double cosine = AxisCosine(c.camera, gx, gy);
      if (cosine <= 0.0) {
        ++behind;
        if (got != 0 || X != -2.0f || Y != -2.0f) fault(gx, gy, "behind the camera, not refused");
        continue;
      }
      if (got == 1) {
        ++inside;
        const int ix = static_cast<int>(std::floor(X + 0.5f)), iy = static_cast<int>(std::floor(Y + 0.5f));
        float sx, sy, bx, by;
        if (!maps.Source(ix, iy, &sx, &sy)) {
          fault(gx, gy, "on a hole at (" + std::to_string(X) + ", " + std::to_string(Y) + ")");
          continue;
        }
        // A pixel a hair inside 90 degrees off the axis can show a source
        // just past it, which the camera pixel to ground call refuses.
        if (UndistView_CameraImage2Physical(view, c.camera, sx, sy, &bx, &by) != 1 && cosine > 0.01) {
          fault(gx, gy, "on the sky at (" + std::to_string(X) + ", " + std::to_string(Y) + ")");
          continue;
        }
        float ex = sx, ey = sy;
        ExactSource(c, ix, iy, &ex, &ey);
        const double interp = std::hypot(static_cast<double>(ex) - sx, static_cast<double>(ey) - sy);
        const double off = std::hypot(static_cast<double>(pu) - sx, static_cast<double>(pv) - sy);
        if (off > c.slack * maps.HalfPixel(ix, iy) + interp + 0.01)
          fault(gx, gy, "at (" + std::to_string(X) + ", " + std::to_string(Y) + "), whose source stands " +
                            std::to_string(off) + " px off its camera pixel");
        continue;
      }
      // Not reported: the picture must not clearly show it, away from the
      // view's edges (within a quarter pixel of a pixel's source). A point
      // on the camera's 90-degree plane counts as behind it.
      if (cosine < 1e-4 || !(pu >= 0.0f && pv >= 0.0f && pu < kCamW && pv < kCamH)) continue;
      bool shown = false;
      for (int dy = -1; dy <= 1 && !shown; ++dy)
        for (int dx = -1; dx <= 1 && !shown; ++dx) {
          const int bx = static_cast<int>(pu) + dx, by = static_cast<int>(pv) + dy;
          if (bx < 0 || by < 0 || bx >= bw || by >= bh) continue;
          for (int p : byCameraPixel[static_cast<size_t>(by) * bw + bx]) {
            const double half = maps.HalfPixel(p % maps.w, p / maps.w);
            if (std::hypot(maps.x[p] - pu, maps.y[p] - pv) < 0.5 * half) shown = true;
          }
        }
      if (shown) {
        ++shownRefused;
        fault(gx, gy, "shown by the picture, not reported");
      }
    }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  EXPECT_EQ(shownRefused, 0);
  // The sweep reaches both halves.
  EXPECT_GT(inside, 50);
  EXPECT_GT(behind, 1000);

  // Ground lines across the grid: none behind the camera draws a pixel, and
  // every pixel drawn shows ground.
  std::vector<float> lx(4000), ly(4000);
  for (int k = -kGridEnd; k <= kGridEnd; k += 2000)
    for (int across = 0; across < 2; ++across) {
      const float a0 = across ? static_cast<float>(k) : -kGridEnd, b0 = across ? -kGridEnd : static_cast<float>(k);
      const float a1 = across ? static_cast<float>(k) + 300.0f : kGridEnd,
                  b1 = across ? kGridEnd : static_cast<float>(k) + 300.0f;
      const int n = UndistView_Physical2DispLine(view, c.camera, zoom, a0, b0, a1, b1, 4000, lx.data(), ly.data());
      const bool lineBehind = AxisCosine(c.camera, a0, b0) <= 0.0 && AxisCosine(c.camera, a1, b1) <= 0.0;
      if (lineBehind) {
        EXPECT_EQ(n, 0) << "line " << a0 << "," << b0 << " - " << a1 << "," << b1;
      }
      for (int i = 0; i < n; ++i) {
        // One of the pixels around the point shows ground. Where the line
        // crosses the plane at 90 degrees off the camera's axis, or the
        // camera picture's edge, a pixel's footprint reaches past it: there
        // a source two pixels toward the principal point shows ground.
        bool ground = false;
        for (int k = 0; k < 4 && !ground; ++k) {
          const int ix = std::clamp(static_cast<int>(std::floor(lx[i])) + (k & 1), 0, maps.w - 1);
          const int iy = std::clamp(static_cast<int>(std::floor(ly[i])) + k / 2, 0, maps.h - 1);
          float sx, sy, gx, gy;
          if (!maps.Source(ix, iy, &sx, &sy)) continue;
          const float* K = params.K[c.camera - 1];
          const float dx = K[2] - sx, dy = K[5] - sy, d = std::max(std::hypot(dx, dy), 1.0f);
          ground = UndistView_CameraImage2Physical(view, c.camera, sx, sy, &gx, &gy) == 1 ||
                   UndistView_CameraImage2Physical(view, c.camera, sx + 2.0f * dx / d, sy + 2.0f * dy / d, &gx,
                                                   &gy) == 1;
        }
        if (!ground) {
          ADD_FAILURE() << "line " << a0 << "," << b0 << " - " << a1 << "," << b1 << " draws (" << lx[i] << ", "
                        << ly[i] << "), which shows no ground";
          break;
        }
      }
    }
}

const ViewCase kCases[] = {
    {"cam1_type1_65", Kind::kUndist, 1, 1, 65, 1.0f, 1.0},
    {"cam2_type1_65", Kind::kUndist, 2, 1, 65, 1.0f, 1.0},
    {"cam1_type1_40", Kind::kUndist, 1, 1, 40, 1.0f, 1.0},
    {"cam1_type1_85", Kind::kUndist, 1, 1, 85, 1.0f, 1.0},
    {"cam2_type1_65_divisor_1_3", Kind::kUndist, 2, 1, 65, 1.3f, 1.0},
    {"cam1_type1_60_divisor_0_8", Kind::kUndist, 1, 1, 60, 0.8f, 1.0},
    {"cam1_type3_65", Kind::kUndist, 1, 3, 65, 1.0f, 1.0},
    {"cam2_type3_85", Kind::kUndist, 2, 3, 85, 1.0f, 1.0},
    {"cam1_type4_65", Kind::kUndist, 1, 4, 65, 1.0f, 2.5},
    {"cam2_type4_65", Kind::kUndist, 2, 4, 65, 1.0f, 2.5},
    {"cam1_type2_100", Kind::kUndist, 1, 2, 100, 1.0f, 1.0},
    {"cam1_type2_90", Kind::kUndist, 1, 2, 90, 1.0f, 1.0},
    {"cam1_type2_65", Kind::kUndist, 1, 2, 65, 1.0f, 1.0},
    {"cam1_type2_40", Kind::kUndist, 1, 2, 40, 1.0f, 1.0},
    {"cam2_type2_65", Kind::kUndist, 2, 2, 65, 1.0f, 1.0},
    {"cam1_zoom", Kind::kZoom, 1, 0, 0.0f, 1.0f, 1.0},
    {"cam2_zoom_turned", Kind::kZoom, 2, 0, 0.3f, 1.0f, 1.0},
    {"cam3_zoom", Kind::kZoom, 3, 0, 0.0f, 1.0f, 1.0},
    {"cam1_zoom_past_the_picture", Kind::kZoom, 1, 1, 0.1f, 1.0f, 1.0},
    {"cam4_zoom_turned", Kind::kZoom, 4, 0, -0.2f, 1.0f, 1.0},
    {"cam3_cut3", Kind::kCut, 3, 3, 0.5f, 1.0f, 2.0},
    {"cam4_cut3", Kind::kCut, 4, 3, 0.5f, 1.0f, 2.0},
    {"cam3_cut16", Kind::kCut, 3, 16, 1.0f, 1.0f, 2.0},
    {"cam4_cut16", Kind::kCut, 4, 16, 2.0f, 1.0f, 2.0},
};

INSTANTIATE_TEST_SUITE_P(Views, GroundMappingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ViewCase>& i) { return std::string(i.param.name); });

}  // namespace
