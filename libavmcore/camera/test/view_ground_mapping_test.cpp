// Ground point to view pixel, judged by the view's own picture. A view shows
// at each display pixel the camera pixel its source maps hold there, so a
// ground point lies where the maps hold its camera pixel (the lens model's
// projection of the point). Over a grid of ground points around the car, in
// front of and beside every camera, up to the lens's field (past 90 degrees
// off the camera's axis): a point reported inside must sit on a pixel that
// has a source, and that source must be the point's own camera pixel to
// within the pixel's footprint; a point outside the lens's field is
// refused; a point the picture clearly shows is reported. A cut view with
// its own eye refuses a point behind that eye, writing no mirrored values.
// Lines outside the lens's field draw nothing, and every pixel a line draws
// shows the line.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "camera/camera_model.h"
#include "camera/lut_config_file.h"
#include "camera/rotation.h"
#include "camera/view_object.h"
#include "camera/view_point_index.h"
#include "camera/view_point_mapping.h"
#include "camera/view_source_maps.h"
#include "frame/global_variables.h"
#include "testsupport/config_state.h"
#include "testsupport/lens_table_fixture.h"
#include "testsupport/six_camera_rig.h"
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
  // the nearest pixel. A view whose formula is an approximation (type 4
  // takes its compression from the camera's angle where its builder takes
  // it from the view's, a cut view places a point from its own eye, a cy
  // lift or warps enter the builder's lens model) keeps its formula's point
  // within 2 display pixels of where the maps show it: 2 to 3 here.
  double slack;
  float rx = 0, ry = 0, rz = 0;  // cut: turn (degrees)
  float lift = 0;                // undistorted type 1: cy lift
  float warp = 0;                // undistorted: side, upper, lower and linear warps
  int band = 0;  // at least this many points past 90 degrees off the camera's axis are reported
  int reported = 50;  // more than this many points are reported
  int group = 0;  // 1 or 2: the six-camera sample's group file a or b in place of the rig's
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
double AxisCosine(const CameraParamSet& ps, int camera, double gx, double gy) {
  const float* r = ps.R[camera - 1];
  const float* T = ps.T[camera - 1];
  float R[9];
  RodriguesArr(r, R, nullptr);
  double v[3];
  for (int i = 0; i < 3; ++i) v[i] = R[3 * i] * (gx + T[0]) + R[3 * i + 1] * (gy + T[1]) + R[3 * i + 2] * T[2];
  return v[2] / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The lens model's own projection of a world point: false outside its
// field.
bool LensPixel(const CameraParamSet& ps, int camera, float x, float y, float* u, float* v) {
  const int s = camera - 1;
  Matrix R{3, 1, const_cast<float*>(ps.R[s])}, T{3, 1, const_cast<float*>(ps.T[s])};
  Matrix K{3, 3, const_cast<float*>(ps.K[s])}, D{8, 1, const_cast<float*>(ps.D[s])};
  ProjectPointFn fn = nullptr;
  ProjectionContext ctx;
  CameraModel_ProjectPoint(2, &R, &T, &K, &D, &fn, &ctx);
  *u = *v = -2.0f;
  return fn != nullptr && fn(2, &ctx, u, v, camera <= 2 ? 0 : 1, x, y, 0.0f) == 1;
}

// Inverse of the bilinear map of one pixel square of the maps (corners
// (c, r), (c + 1, r), (c, r + 1), (c + 1, r + 1)): whether it holds (u, v).
bool SquareHolds(const float (&q)[4][2], double u, double v) {
  // Closed form: a quadratic in the row fraction.
  const double e[2] = {q[1][0] - q[0][0], q[1][1] - q[0][1]}, f[2] = {q[2][0] - q[0][0], q[2][1] - q[0][1]};
  const double g[2] = {q[0][0] - q[1][0] + q[3][0] - q[2][0], q[0][1] - q[1][1] + q[3][1] - q[2][1]};
  const double h[2] = {u - q[0][0], v - q[0][1]};
  auto cross = [](const double* a, const double* b) { return a[0] * b[1] - a[1] * b[0]; };
  const double k2 = cross(g, f), k1 = cross(e, f) + cross(h, g), k0 = cross(h, e);
  std::vector<double> rows;
  if (std::fabs(k2) < 1e-12 * (std::fabs(k1) + std::fabs(k0) + 1e-300)) {
    if (k1 != 0.0) rows.push_back(-k0 / k1);
  } else if (k1 * k1 - 4 * k0 * k2 >= 0.0) {
    const double w = std::sqrt(k1 * k1 - 4 * k0 * k2);
    rows = {(-k1 - w) / (2 * k2), (-k1 + w) / (2 * k2)};
  }
  for (double b : rows) {
    const double dx = e[0] + g[0] * b, dy = e[1] + g[1] * b;
    const double a = std::fabs(dx) >= std::fabs(dy) ? (h[0] - f[0] * b) / dx : (h[1] - f[1] * b) / dy;
    if (a >= 0.0 && a <= 1.0 && b >= 0.0 && b <= 1.0) return true;
  }
  return false;
}

constexpr int kGridStep = 250, kGridEnd = 12000;

class GroundMappingTest : public RigViewTest, public ::testing::WithParamInterface<ViewCase> {
 protected:
  GroundMappingTest() : RigViewTest("ground_mapping.krv") {}

  // The view object made again from the six-camera rig's group file as the
  // sample writes it, set up as the sample's configuration does (the lock
  // in force); ps receives the cameras the file describes.
  void UseSixGroup(int group, CameraParamSet* ps) {
    gv().CalibLayoutCode = 1;
    const SixCameraRig rig(640, 360, gv().f3, gv().f5);
    const std::string file = TempFile("six_group_mapping.krv");
    ASSERT_TRUE(rig.WriteGroupConfig(group, file));
    UndistOB_Destroy(view);
    view = UndistOB_Create();
    ASSERT_EQ(Undist4Camera_Init(view, file.c_str()), 1);
    unlink(file.c_str());
    for (int k = 0; k < 4; ++k) {
      const SceneCamera& cam = rig.GroupCamera(group, k);
      memcpy(ps->K[k], cam.K, sizeof cam.K);
      memcpy(ps->D[k], cam.D, sizeof cam.D);
      memcpy(ps->R[k], cam.r, sizeof cam.r);
      memcpy(ps->T[k], cam.T, sizeof cam.T);
    }
  }

  void SetUpView(const ViewCase& c) {
    if (c.kind == Kind::kUndist)
      UndistView_SetParam(view, c.camera, 600, 400, c.type, 0, c.angle, c.divisor, 0, 0, 1.0f, 0, c.warp, c.warp,
                          c.warp, c.warp, c.lift);
    else if (c.kind == Kind::kCut)
      CutView_SetParam(view, c.camera, 600, 400, c.type, c.angle, 0, 0, 1.0f, c.rx, c.ry, c.rz, 0, 0, 0);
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
  CameraParamSet params;
  FillParams(&params);
  if (c.group != 0) {
    ASSERT_NO_FATAL_FAILURE(UseSixGroup(c.group, &params));
  }
  SetUpView(c);
  const ViewMaps maps = MapsOf(c);
  ASSERT_GT(maps.w, 0);
  const int zoom = c.kind == Kind::kZoom ? 1 : 0;

  // Pixel squares of the maps by the camera pixels their bilinear map
  // covers, to find the points the picture shows. Only squares inside what
  // the view covers count (all four corners have sources, two pixels from
  // the view's edges), and only squares that show something clearly: one
  // that spans more than a few camera pixels smears a stretch of the
  // picture (where a turned view's rays leave the ground).
  constexpr float kSmear = 16.0f;
  const int bw = kCamW + 2, bh = kCamH + 2;
  std::vector<std::vector<int>> byCameraPixel(static_cast<size_t>(bw) * bh);
  auto square = [&](int col, int r, float (&q)[4][2]) {
    return maps.Source(col, r, &q[0][0], &q[0][1]) && maps.Source(col + 1, r, &q[1][0], &q[1][1]) &&
           maps.Source(col, r + 1, &q[2][0], &q[2][1]) && maps.Source(col + 1, r + 1, &q[3][0], &q[3][1]);
  };
  for (int r = 2; r < maps.h - 3; ++r)
    for (int col = 2; col < maps.w - 3; ++col) {
      float q[4][2];
      if (!square(col, r, q)) continue;
      float lx = 1e30f, hx = -1e30f, ly = 1e30f, hy = -1e30f;
      for (const auto& e : q) {
        lx = std::min(lx, e[0]);
        hx = std::max(hx, e[0]);
        ly = std::min(ly, e[1]);
        hy = std::max(hy, e[1]);
      }
      if (hx - lx > kSmear || hy - ly > kSmear) continue;
      for (int by = static_cast<int>(ly); by <= std::min(static_cast<int>(hy), bh - 1); ++by)
        for (int bx = static_cast<int>(lx); bx <= std::min(static_cast<int>(hx), bw - 1); ++bx)
          byCameraPixel[static_cast<size_t>(by) * bw + bx].push_back(r * maps.w + col);
    }

  int inside = 0, beyond = 0, band = 0;
  std::vector<std::string> faults;
  auto fault = [&](int gx, int gy, const std::string& what) {
    if (faults.size() < 8) faults.push_back("(" + std::to_string(gx) + ", " + std::to_string(gy) + ") " + what);
  };
  const bool eyeView = c.kind == Kind::kCut && c.type == 3;
  const CutViewBlock& cut = view->cut[View_CameraSlot(c.camera)];
  for (int gy = -kGridEnd; gy <= kGridEnd; gy += kGridStep)
    for (int gx = -kGridEnd; gx <= kGridEnd; gx += kGridStep) {
      float X = -9.0f, Y = -9.0f;
      const int got = UndistView_Physical2DispPoint(view, c.camera, zoom, static_cast<float>(gx),
                                                    static_cast<float>(gy), 0.0f, &X, &Y);
      float pu = -2.0f, pv = -2.0f;
      if (!LensPixel(params, c.camera, static_cast<float>(gx), static_cast<float>(gy), &pu, &pv)) {
        ++beyond;
        if (got != 0 || X != -2.0f || Y != -2.0f) fault(gx, gy, "outside the lens's field, not refused");
        continue;
      }
      const double cosine = AxisCosine(params, c.camera, gx, gy);
      // Past the angle where the view's rays stop its formula mirrors the
      // point through the centre: refused, no mirrored values.
      const double quarterTurn = 2.0 * std::atan(1.0) + 1e-4;
      if (c.kind == Kind::kUndist && (c.type == 1 || c.type == 3) && got != 1 &&
          std::acos(std::clamp(cosine, -1.0, 1.0)) / c.divisor >= quarterTurn && (X != -2.0f || Y != -2.0f)) {
        fault(gx, gy, "past the view's rays, written as (" + std::to_string(X) + ", " + std::to_string(Y) + ")");
      }
      if (eyeView && got != 1) {
        // Behind the view's own eye the eye's projection mirrors the point:
        // refused, no mirrored values.
        const float* M = cut.rotationInv;
        const double depth = M[6] * gx + M[7] * gy + cut.origin[2];
        if (depth <= 0.0 && (X != -2.0f || Y != -2.0f))
          fault(gx, gy, "behind the view's eye, written as (" + std::to_string(X) + ", " + std::to_string(Y) + ")");
      }
      if (got == 1) {
        ++inside;
        if (cosine <= 0.0) ++band;
        const int ix = static_cast<int>(std::floor(X + 0.5f)), iy = static_cast<int>(std::floor(Y + 0.5f));
        float sx, sy, bx, by;
        if (!maps.Source(ix, iy, &sx, &sy)) {
          fault(gx, gy, "on a hole at (" + std::to_string(X) + ", " + std::to_string(Y) + ")");
          continue;
        }
        // A pixel a hair inside 90 degrees off the axis can show a source
        // just past it, which the camera pixel to ground call refuses, and
        // where a turned view's rays leave the ground a pixel beside the
        // horizon shows sky: one of the pixels around the point shows ground.
        // Past 90 degrees the lens's projection alone judges.
        bool ground = cosine <= 0.01;
        for (int q = 0; q < 4 && !ground; ++q) {
          float gx2, gy2;
          if (maps.Source(static_cast<int>(std::floor(X)) + (q & 1), static_cast<int>(std::floor(Y)) + q / 2, &gx2, &gy2))
            ground = UndistView_CameraImage2Physical(view, c.camera, gx2, gy2, &bx, &by) == 1;
        }
        if (!ground) {
          fault(gx, gy, "on the sky at (" + std::to_string(X) + ", " + std::to_string(Y) + ")");
          continue;
        }
        // The point's camera pixel lies within the footprint of the pixel it
        // is reported on, or of another pixel around the point (where a
        // pixel's footprint is a smear, the point's own pixel may hold the
        // smear's near end).
        double off = 1e30;
        bool near = false;
        for (int q = -1; q < 4 && !near; ++q) {
          const int px = q < 0 ? ix : static_cast<int>(std::floor(X)) + (q & 1);
          const int py = q < 0 ? iy : static_cast<int>(std::floor(Y)) + q / 2;
          float qx, qy;
          if (!maps.Source(px, py, &qx, &qy)) continue;
          float ex = qx, ey = qy;
          ExactSource(c, px, py, &ex, &ey);
          const double interp = std::hypot(static_cast<double>(ex) - qx, static_cast<double>(ey) - qy);
          const double d = std::hypot(static_cast<double>(pu) - qx, static_cast<double>(pv) - qy);
          off = std::min(off, d);
          near = d <= c.slack * maps.HalfPixel(px, py) + interp + 0.01;
        }
        if (!near)
          fault(gx, gy, "at (" + std::to_string(X) + ", " + std::to_string(Y) + "), whose source stands " +
                            std::to_string(off) + " px off its camera pixel");
        continue;
      }
      // Not reported: no pixel square of the picture may show its camera
      // pixel.
      if (!(pu >= 0.0f && pv >= 0.0f && pu < kCamW && pv < kCamH)) continue;
      bool shown = false;
      for (int p : byCameraPixel[static_cast<size_t>(pv) * bw + static_cast<size_t>(pu)]) {
        float q[4][2];
        if (square(p % maps.w, p / maps.w, q) && SquareHolds(q, pu, pv)) {
          shown = true;
          break;
        }
      }
      if (shown) fault(gx, gy, "shown by the picture, not reported");
    }
  EXPECT_TRUE(faults.empty()) << ::testing::PrintToString(faults);
  // The sweep reaches both sides of the lens's field.
  EXPECT_GT(inside, c.reported);
  EXPECT_GT(beyond, c.group != 0 ? 300 : 1000);  // the six-camera rig's cameras look almost straight down
  if (c.band > 0) {
    EXPECT_GE(band, c.band) << "points past 90 degrees off the camera's axis reported";
  }

  // Ground lines across the grid: none outside the lens's field draws a
  // pixel, and every pixel drawn shows a point of its line (the lens's
  // projection of the line, sampled every 5 mm, passes within the pixel's
  // footprint of the source of one of the pixels around the point).
  std::vector<float> lx(4000), ly(4000);
  for (int k = -kGridEnd; k <= kGridEnd; k += 2000)
    for (int across = 0; across < 2; ++across) {
      const float a0 = across ? static_cast<float>(k) : -kGridEnd, b0 = across ? -kGridEnd : static_cast<float>(k);
      const float a1 = across ? static_cast<float>(k) + 300.0f : kGridEnd,
                  b1 = across ? kGridEnd : static_cast<float>(k) + 300.0f;
      const int n = UndistView_Physical2DispLine(view, c.camera, zoom, a0, b0, a1, b1, 4000, lx.data(), ly.data());
      // The line's camera pixels in cells of 8 pixels.
      constexpr int kCell = 8, cw = kCamW / kCell + 1, ch = kCamH / kCell + 1;
      std::vector<std::vector<std::pair<float, float>>> lineCells(static_cast<size_t>(cw) * ch);
      bool lineSeen = false;
      const int samples = 2 * kGridEnd / 5;
      for (int i = 0; i <= samples; ++i) {
        const float t = static_cast<float>(i) / samples;
        float u, v;
        if (!LensPixel(params, c.camera, a0 + t * (a1 - a0), b0 + t * (b1 - b0), &u, &v)) continue;
        lineSeen = true;
        const int cx = static_cast<int>(std::floor(u / kCell)), cy = static_cast<int>(std::floor(v / kCell));
        if (cx >= 0 && cy >= 0 && cx < cw && cy < ch) lineCells[static_cast<size_t>(cy) * cw + cx].emplace_back(u, v);
      }
      auto nearLine = [&](float sx, float sy, double reach) {
        const int r = static_cast<int>(std::ceil(reach / kCell));
        const int cx = static_cast<int>(sx / kCell), cy = static_cast<int>(sy / kCell);
        for (int y = std::max(0, cy - r); y <= std::min(ch - 1, cy + r); ++y)
          for (int x = std::max(0, cx - r); x <= std::min(cw - 1, cx + r); ++x)
            for (const auto& uv : lineCells[static_cast<size_t>(y) * cw + x])
              if (std::hypot(uv.first - sx, uv.second - sy) <= reach) return true;
        return false;
      };
      if (!lineSeen) {
        EXPECT_EQ(n, 0) << "line " << a0 << "," << b0 << " - " << a1 << "," << b1;
      }
      for (int i = 0; i < n; ++i) {
        bool onLine = false;
        for (int q = 0; q < 4 && !onLine; ++q) {
          const int ix = std::clamp(static_cast<int>(std::floor(lx[i])) + (q & 1), 0, maps.w - 1);
          const int iy = std::clamp(static_cast<int>(std::floor(ly[i])) + q / 2, 0, maps.h - 1);
          float sx, sy;
          if (!maps.Source(ix, iy, &sx, &sy)) continue;
          // The line call keeps a point up to a pixel and a half outside
          // the view (it rounds toward zero): its reach grows by that.
          const double outside = std::max({0.0, -static_cast<double>(lx[i]), lx[i] - (maps.w - 1.0),
                                           -static_cast<double>(ly[i]), ly[i] - (maps.h - 1.0)});
          const double hp = maps.HalfPixel(ix, iy);
          onLine = nearLine(sx, sy, std::max(2.0, 2.0 * c.slack * hp) + 2.0 * outside * hp);
        }
        if (!onLine) {
          ADD_FAILURE() << "line " << a0 << "," << b0 << " - " << a1 << "," << b1 << " draws (" << lx[i] << ", "
                        << ly[i] << "), which shows no point of it";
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
    // Rays past 90 degrees off the camera's axis: the view shows the
    // picture's sides.
    {"cam2_type1_100_divisor_1_5", Kind::kUndist, 2, 1, 100, 1.5f, 1.0, 0, 0, 0, 0, 0, 20},
    // The lifted principal point and the warps enter the builder's lens
    // model and ray shaping.
    {"cam1_type1_65_lift_20", Kind::kUndist, 1, 1, 65, 1.0f, 3.0, 0, 0, 0, 20},
    {"cam2_type1_65_lift_minus_30", Kind::kUndist, 2, 1, 65, 1.0f, 3.0, 0, 0, 0, -30},
    {"cam1_type1_65_warps", Kind::kUndist, 1, 1, 65, 1.0f, 3.0, 0, 0, 0, 0, 1},
    {"cam1_type3_65", Kind::kUndist, 1, 3, 65, 1.0f, 1.0},
    {"cam2_type3_85", Kind::kUndist, 2, 3, 85, 1.0f, 1.0},
    {"cam2_type3_65_warps", Kind::kUndist, 2, 3, 65, 1.0f, 3.0, 0, 0, 0, 0, 1},
    {"cam1_type4_65", Kind::kUndist, 1, 4, 65, 1.0f, 2.5},
    {"cam2_type4_65", Kind::kUndist, 2, 4, 65, 1.0f, 2.5},
    {"cam1_type4_120_divisor_2", Kind::kUndist, 1, 4, 120, 2.0f, 2.5},
    {"cam1_type2_100", Kind::kUndist, 1, 2, 100, 1.0f, 1.0},
    {"cam1_type2_90", Kind::kUndist, 1, 2, 90, 1.0f, 1.0},
    {"cam1_type2_65", Kind::kUndist, 1, 2, 65, 1.0f, 1.0},
    {"cam1_type2_40", Kind::kUndist, 1, 2, 40, 1.0f, 1.0},
    {"cam2_type2_65", Kind::kUndist, 2, 2, 65, 1.0f, 1.0},
    {"cam1_zoom", Kind::kZoom, 1, 0, 0.0f, 1.0f, 1.0, 0, 0, 0, 0, 0, 20},
    {"cam2_zoom_turned", Kind::kZoom, 2, 0, 0.3f, 1.0f, 1.0},
    {"cam3_zoom", Kind::kZoom, 3, 0, 0.0f, 1.0f, 1.0, 0, 0, 0, 0, 0, 20},
    {"cam1_zoom_past_the_picture", Kind::kZoom, 1, 1, 0.1f, 1.0f, 1.0},
    {"cam4_zoom_turned", Kind::kZoom, 4, 0, -0.2f, 1.0f, 1.0},
    {"cam3_cut3", Kind::kCut, 3, 3, 0.5f, 1.0f, 2.0},
    {"cam4_cut3", Kind::kCut, 4, 3, 0.5f, 1.0f, 2.0},
    // Longer focal references reach the horizon, where the view's sphere
    // leaves the ground.
    {"cam3_cut3_focal_1_5", Kind::kCut, 3, 3, 1.5f, 1.0f, 2.0},
    {"cam4_cut3_focal_2", Kind::kCut, 4, 3, 2.0f, 1.0f, 2.0},
    // Turned views, up to one turned away from its camera, whose eye has
    // ground behind it.
    {"cam4_cut3_turned_50_20_0", Kind::kCut, 4, 3, 1.0f, 1.0f, 2.0, 50, 20, 0},
    {"cam4_cut3_turned_90_0_0", Kind::kCut, 4, 3, 1.0f, 1.0f, 2.0, 90, 0, 0},
    {"cam4_cut3_turned_120_0_0", Kind::kCut, 4, 3, 1.0f, 1.0f, 2.0, 120, 0, 0},
    // Turned up to the sky: the view's rays leave the ground, no pixel
    // shows it clearly.
    {"cam4_cut3_turned_0_120_0", Kind::kCut, 4, 3, 1.0f, 1.0f, 2.0, 0, 120, 0, 0, 0, 0, -1},
    {"cam3_cut3_turned_minus_90_0_0", Kind::kCut, 3, 3, 1.0f, 1.0f, 2.0, -90, 0, 0},
    {"cam3_cut3_turned_160_0_0", Kind::kCut, 3, 3, 1.0f, 1.0f, 2.0, 160, 0, 0, 0, 0, 0, -1},
    {"cam3_cut3_turned_0_minus_90_0", Kind::kCut, 3, 3, 1.0f, 1.0f, 2.0, 0, -90, 0},
    {"cam3_cut16", Kind::kCut, 3, 16, 1.0f, 1.0f, 2.0},
    {"cam4_cut16", Kind::kCut, 4, 16, 2.0f, 1.0f, 2.0},
    {"cam4_cut14_turned_30_0_0", Kind::kCut, 4, 14, 3.0f, 1.0f, 2.0, 30, 0, 0},
    // The six-camera sample's configurations: a with the front side
    // cameras, b with the rear ones.
    {"six_a_cam1_type1_65", Kind::kUndist, 1, 1, 65, 1.0f, 1.0, 0, 0, 0, 0, 0, 0, 50, 1},
    {"six_a_cam2_type2_90", Kind::kUndist, 2, 2, 90, 1.0f, 1.0, 0, 0, 0, 0, 0, 0, 50, 1},
    {"six_a_cam1_type4_65", Kind::kUndist, 1, 4, 65, 1.0f, 2.5, 0, 0, 0, 0, 0, 0, 50, 1},
    {"six_a_cam4_cut3_focal_1_8_turned_140_0_0", Kind::kCut, 4, 3, 1.8f, 1.0f, 2.0, 140, 0, 0, 0, 0, 0, 50, 1},
    {"six_a_cam4_zoom", Kind::kZoom, 4, 0, 0.0f, 1.0f, 1.0, 0, 0, 0, 0, 0, 0, 50, 1},
    {"six_b_cam2_type1_85", Kind::kUndist, 2, 1, 85, 1.0f, 1.0, 0, 0, 0, 0, 0, 0, 50, 2},
    // Its top rows put the point up to 1.2 half pixels from the maps' source.
    {"six_b_cam2_type3_65", Kind::kUndist, 2, 3, 65, 1.0f, 2.0, 0, 0, 0, 0, 0, 0, 50, 2},
    // Near its horizon (a display pixel spans 8 camera pixels) the eye's
    // point stands up to 3.3 half pixels from the maps' source: within the
    // 2 display pixels of an approximate formula.
    {"six_b_cam4_cut3_focal_1_2_turned_minus_110_0_0", Kind::kCut, 4, 3, 1.2f, 1.0f, 4.0, -110, 0, 0, 0, 0, 0, 50,
     2},
    {"six_b_cam3_cut3", Kind::kCut, 3, 3, 0.5f, 1.0f, 2.0, 0, 0, 0, 0, 0, 0, 50, 2},
    {"six_b_cam1_zoom_turned", Kind::kZoom, 1, 0, 0.3f, 1.0f, 1.0, 0, 0, 0, 0, 0, 0, 50, 2},
};

INSTANTIATE_TEST_SUITE_P(Views, GroundMappingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ViewCase>& i) { return std::string(i.param.name); });

// A view set up again (new values, a refused set-up in between, a view
// emptied for its size) maps every ground point as the same view set up
// once on a fresh object: nothing the mapping keeps from the set-up is
// left from the earlier one.
class ViewSetUpAgainTest : public RigViewTest {
 protected:
  ViewSetUpAgainTest() : RigViewTest("set_up_again.krv") {}
};

TEST_F(ViewSetUpAgainTest, MapsAsAFreshSetUp) {
  using SetUp = void (*)(UndistOB*);
  struct Case {
    const char* name;
    int camera;
    std::vector<SetUp> before;
    SetUp last;
  } cases[] = {
      {"turned cut view, then unturned", 4,
       {[](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 3, 1.0f, 0, 0, 1.0f, 50, 20, 0, 0, 0, 0); }},
       [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 3, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
      {"cut type 3, then 16", 4,
       {[](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 3, 0.5f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
       [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 16, 2.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
      {"cut view, refused set-up, cut view", 3,
       {[](UndistOB* v) { CutView_SetParam(v, 3, 600, 400, 3, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); },
        [](UndistOB* v) { CutView_SetParam(v, 3, 600, 400, 3, 0.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
       [](UndistOB* v) { CutView_SetParam(v, 3, 600, 400, 3, 1.5f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
      {"cut type 14 turned, then 16", 4,
       {[](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 14, 3.0f, 0, 0, 1.0f, 30, 0, 0, 0, 0, 0); }},
       [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 16, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
      {"cy lift, then none", 1,
       {[](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 20); }},
       [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
      {"type 3, then type 1 with warps", 2,
       {[](UndistOB* v) { UndistView_SetParam(v, 2, 600, 400, 3, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
       [](UndistOB* v) { UndistView_SetParam(v, 2, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 1, 1, 1, 1, 0); }},
      {"panorama at two view angles", 1,
       {[](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 2, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
       [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 2, 0, 90, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
      // The panorama keeps its maps when only a value it does not use
      // changes (at this angle its first row shows the picture, so the
      // set-up moves no value), and must still make its index ready for
      // the new values.
      {"panorama, then only its side warp changed", 1,
       {[](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 2, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
       [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 2, 0, 65, 1, 0, 0, 1, 0, 1, 0, 0, 0, 0); }},
      {"the same undistorted view twice", 1,
       {[](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
       [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
      {"the same virtual view twice", 4,
       {[](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 16, 2.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
       [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 16, 2.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
      {"view emptied for its size, then set up", 2,
       {[](UndistOB* v) { UndistView_SetParam(v, 2, 600, 400, 1, 0, 100, 1.5f, 0, 0, 1, 0, 0, 0, 0, 0, 0); },
        [](UndistOB* v) { UndistView_SetEmpty(v, 2); }},
       [](UndistOB* v) { UndistView_SetParam(v, 2, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
  };
  // Each sequence twice: with no mapping call between the set-ups, and with
  // one after each (which builds what the view keeps for its values).
  for (const Case& c : cases)
    for (bool mapBetween : {false, true}) {
      for (SetUp s : c.before) {
        s(view);
        float X, Y;
        if (mapBetween) UndistView_Physical2DispPoint(view, c.camera, 0, 0.0f, 3000.0f, 0.0f, &X, &Y);
      }
      c.last(view);
      UndistOB* fresh = UndistOB_Create();
      ASSERT_EQ(Undist4Camera_Init(fresh, path.c_str()), 1);
      c.last(fresh);
      int differ = 0, reported = 0;
      for (int gy = -kGridEnd; gy <= kGridEnd; gy += 2 * kGridStep)
        for (int gx = -kGridEnd; gx <= kGridEnd; gx += 2 * kGridStep) {
          float x0 = -9, y0 = -9, x1 = -9, y1 = -9;
          const int a = UndistView_Physical2DispPoint(view, c.camera, 0, gx, gy, 0.0f, &x0, &y0);
          const int b = UndistView_Physical2DispPoint(fresh, c.camera, 0, gx, gy, 0.0f, &x1, &y1);
          reported += b;
          differ += a != b || std::memcmp(&x0, &x1, sizeof x0) != 0 || std::memcmp(&y0, &y1, sizeof y0) != 0;
        }
      UndistOB_Destroy(fresh);
      EXPECT_GT(reported, 50) << c.name << (mapBetween ? ", mapped between" : "");
      EXPECT_EQ(differ, 0) << c.name << (mapBetween ? ", mapped between" : "");
    }
}

// The cut views of types 1 and 2 project through the user lens table, which
// the first call that needs it loads. A view set up before that maps every
// ground point as the same view set up after it: the view's maps are those
// of the table as loaded, and so is the mapping.
TEST_F(ViewSetUpAgainTest, TableCutViewSetUpBeforeItsTableLoadsMapsAsOneSetUpAfter) {
  ScopedConfigState state;  // no table loaded yet
  gv().CalibLayoutCode = 3;
  gv().CutIfFill = 0;
  EquidistantTable t;
  ASSERT_TRUE(LensTableFixture_WriteUser(state.dir(), t));
  for (int type : {1, 2}) {
    for (float focal : {0.5f, 1.0f}) {
      GlobalVariables_Release();  // the table unloaded again
      ASSERT_EQ(gv().userTable1, nullptr);
      UndistOB* early = UndistOB_Create();
      ASSERT_EQ(Undist4Camera_Init(early, path.c_str()), 1);
      CutView_SetParam(early, 4, 600, 400, type, focal, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
      float X, Y;
      UndistView_Physical2DispPoint(early, 4, 0, 0.0f, 3000.0f, 0.0f, &X, &Y);
      ASSERT_NE(gv().userTable1, nullptr);
      UndistOB* late = UndistOB_Create();
      ASSERT_EQ(Undist4Camera_Init(late, path.c_str()), 1);
      CutView_SetParam(late, 4, 600, 400, type, focal, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0);
      int differ = 0, reported = 0;
      for (int gy = -kGridEnd; gy <= kGridEnd; gy += kGridStep / 5)
        for (int gx = -kGridEnd; gx <= kGridEnd; gx += kGridStep / 5) {
          float x0 = -9, y0 = -9, x1 = -9, y1 = -9;
          const int a = UndistView_Physical2DispPoint(early, 4, 0, gx, gy, 0.0f, &x0, &y0);
          const int b = UndistView_Physical2DispPoint(late, 4, 0, gx, gy, 0.0f, &x1, &y1);
          reported += b;
          differ += a != b || std::memcmp(&x0, &x1, sizeof x0) != 0 || std::memcmp(&y0, &y1, sizeof y0) != 0;
        }
      UndistOB_Destroy(early);
      UndistOB_Destroy(late);
      EXPECT_GT(reported, 5) << type << " " << focal;  // these views show a patch beside the camera
      EXPECT_EQ(differ, 0) << type << " " << focal;
    }
  }
}

// What a view keeps for its values. A caller may issue the same set-up
// every frame: the view keeps the index its first call built. A new
// calibration changes what the index was built from, so the same set-up
// after it builds the index again and maps as a fresh view of that
// calibration.
struct KeptView {
  const char* name;
  int camera;
  void (*setUp)(UndistOB*);
};
const KeptView kKeptViews[] = {
    {"type 1", 1, [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 1, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
    {"type 4", 2, [](UndistOB* v) { UndistView_SetParam(v, 2, 600, 400, 4, 0, 87, 0.98f, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
    {"panorama", 1, [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 2, 0, 100, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
    {"cut type 3", 4, [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 3, 1.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
    {"cut type 16", 4, [](UndistOB* v) { CutView_SetParam(v, 4, 600, 400, 16, 2.0f, 0, 0, 1.0f, 0, 0, 0, 0, 0, 0); }},
};

const ViewPointIndex* IndexOf(UndistOB* v, int camera) {
  const int slot = View_CameraSlot(camera);
  return camera <= 2 ? UndistView_PointIndex(&v->undist[slot]) : CutView_PointIndex(&v->cut[slot]);
}

std::shared_ptr<ViewPointIndexSlot> SlotOf(UndistOB* v, int camera) {
  const int slot = View_CameraSlot(camera);
  return camera <= 2 ? v->undist[slot].pointIndex : v->cut[slot].pointIndex;
}

// Ground points of the coarse grid that two views map differently (bit for
// bit), and how many the second reports.
int Differences(UndistOB* a, UndistOB* b, int camera, int* reported) {
  int differ = 0;
  *reported = 0;
  for (int gy = -kGridEnd; gy <= kGridEnd; gy += 2 * kGridStep)
    for (int gx = -kGridEnd; gx <= kGridEnd; gx += 2 * kGridStep) {
      float x0 = -9, y0 = -9, x1 = -9, y1 = -9;
      const int ra = UndistView_Physical2DispPoint(a, camera, 0, gx, gy, 0.0f, &x0, &y0);
      const int rb = UndistView_Physical2DispPoint(b, camera, 0, gx, gy, 0.0f, &x1, &y1);
      *reported += rb;
      differ += ra != rb || std::memcmp(&x0, &x1, sizeof x0) != 0 || std::memcmp(&y0, &y1, sizeof y0) != 0;
    }
  return differ;
}

TEST_F(ViewSetUpAgainTest, SameValuesKeepTheIndexANewCalibrationBuildsItAgain) {
  // The rig with every camera moved 150 mm sideways and 40 mm down.
  const std::string moved = TempFile("set_up_again_moved.krv");
  {
    const GlobalVariables& g = gv();
    LutConfigFileData d{};
    d.carWidth = 1800;
    d.carLength = 4600;
    d.carBoxParam = 1200;
    d.model = 2;
    d.lensSlot[2] = 1;
    d.lensSlot[3] = 1;
    FillParams(&d.params);
    for (int c = 0; c < 4; ++c) {
      // T = -R C: moving the centre by dC moves T by -R dC.
      float R[9];
      RodriguesArr(d.params.R[c], R, nullptr);
      const float dC[3] = {150.0f, 0.0f, 40.0f};
      for (int i = 0; i < 3; ++i) d.params.T[c][i] -= R[3 * i] * dC[0] + R[3 * i + 1] * dC[1] + R[3 * i + 2] * dC[2];
    }
    d.quadWidth = 2 * kCamW;
    d.quadHeight = 2 * kCamH;
    d.frontOverhang = 900;
    d.wheelBase = 2700;
    ASSERT_TRUE(LutConfigFile_Write(moved.c_str(), d, g.pointsPerCamera, g.maxPoints));
  }
  for (const KeptView& k : kKeptViews) {
    ASSERT_EQ(Undist4Camera_Init(view, path.c_str()), 1);
    k.setUp(view);
    ASSERT_NE(IndexOf(view, k.camera), nullptr) << k.name;
    // Held here, so that a new slot cannot take the same address.
    const std::shared_ptr<ViewPointIndexSlot> first = SlotOf(view, k.camera);
    k.setUp(view);
    EXPECT_EQ(SlotOf(view, k.camera).get(), first.get()) << k.name << ": the same values set up again";
    EXPECT_TRUE(first->built.load()) << k.name;
    // Another calibration, the same set-up values.
    ASSERT_EQ(Undist4Camera_Init(view, moved.c_str()), 1);
    k.setUp(view);
    UndistOB* fresh = UndistOB_Create();
    ASSERT_EQ(Undist4Camera_Init(fresh, moved.c_str()), 1);
    k.setUp(fresh);
    int reported = 0;
    EXPECT_EQ(Differences(view, fresh, k.camera, &reported), 0) << k.name << ": after a new calibration";
    EXPECT_GT(reported, 50) << k.name;
    UndistOB_Destroy(fresh);
  }
  unlink(moved.c_str());
}

// A view whose LUT was built first takes its index from the LUT build's
// grid samples (no sampling of its own): the index holds the same samples,
// and the view maps as one whose first call sampled it.
TEST_F(ViewSetUpAgainTest, LutFirstIndexTakesTheLutsSamples) {
  const KeptView views[] = {
      kKeptViews[0], kKeptViews[1], kKeptViews[3], kKeptViews[4],
      {"type 3", 1, [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 3, 0, 65, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }},
  };
  for (const KeptView& k : views) {
    k.setUp(view);
    const int slot = View_CameraSlot(k.camera);
    ViewPointIndexSlot* kept = k.camera <= 2 ? view->undist[slot].pointIndex.get() : view->cut[slot].pointIndex.get();
    ASSERT_NE(kept, nullptr) << k.name;
    std::vector<uint32_t> lut(600 * 400);
    ASSERT_EQ(k.camera <= 2 ? UndistView_GenerateLUT(view, k.camera, lut.data())
                            : CutView_GenerateLUT(view, k.camera, lut.data()),
              1);
    ASSERT_NE(kept->samples, nullptr) << k.name << ": the LUT build keeps its grid samples";
    const float* lutSamples = kept->samples->sx.data();
    const ViewPointIndex* a = IndexOf(view, k.camera);
    ASSERT_NE(a, nullptr) << k.name;
    EXPECT_EQ(kept->samples, nullptr) << k.name;
    EXPECT_EQ(a->sx.data(), lutSamples) << k.name << ": the index takes the LUT build's samples";
    UndistOB* fresh = UndistOB_Create();
    ASSERT_EQ(Undist4Camera_Init(fresh, path.c_str()), 1);
    k.setUp(fresh);
    const ViewPointIndex* b = IndexOf(fresh, k.camera);
    ASSERT_NE(b, nullptr) << k.name;
    EXPECT_TRUE(a->sx == b->sx && a->sy == b->sy && a->kept == b->kept) << k.name;
    EXPECT_TRUE(a->bucketFirst == b->bucketFirst && a->cells == b->cells && a->crowded == b->crowded) << k.name;
    int reported = 0;
    EXPECT_EQ(Differences(view, fresh, k.camera, &reported), 0) << k.name;
    EXPECT_GT(reported, 50) << k.name;
    UndistOB_Destroy(fresh);
  }
}

// The panorama's set-up builds its maps and keeps their grid samples for
// the index. A LUT build with hole filling on fills the view's own maps in
// place (holes take their neighbours' sources): the index still takes the
// samples as the set-up built them, and the view maps as a fresh one.
TEST_F(ViewSetUpAgainTest, PanoramaIndexTakesTheSetUpsSamples) {
  const int32_t fill = gv().CutIfFill;
  gv().CutIfFill = 1;
  auto setUp = [](UndistOB* v) { UndistView_SetParam(v, 1, 600, 400, 2, 0, 100, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0); };
  setUp(view);
  ViewPointIndexSlot* kept = view->undist[0].pointIndex.get();
  ASSERT_NE(kept, nullptr);
  ASSERT_NE(kept->samples, nullptr) << "the set-up keeps its grid samples";
  const float* setUpSamples = kept->samples->sx.data();
  std::vector<uint32_t> lut(600 * 400);
  ASSERT_EQ(UndistView_GenerateLUT(view, 1, lut.data()), 1);
  const ViewPointIndex* a = IndexOf(view, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->sx.data(), setUpSamples) << "the index takes the set-up's samples";
  gv().CutIfFill = 0;
  UndistOB* fresh = UndistOB_Create();
  ASSERT_EQ(Undist4Camera_Init(fresh, path.c_str()), 1);
  setUp(fresh);
  const ViewPointIndex* b = IndexOf(fresh, 1);
  ASSERT_NE(b, nullptr);
  // Holes the fill could take: the case shows a fault only where there are some.
  ASSERT_GT(std::count(b->kept.begin(), b->kept.end(), 0), 100);
  EXPECT_TRUE(a->sx == b->sx && a->sy == b->sy && a->kept == b->kept);
  EXPECT_TRUE(a->bucketFirst == b->bucketFirst && a->cells == b->cells && a->crowded == b->crowded);
  int reported = 0;
  EXPECT_EQ(Differences(view, fresh, 1, &reported), 0);
  EXPECT_GT(reported, 50);
  UndistOB_Destroy(fresh);
  gv().CutIfFill = fill;
}

// Place against every cell of the index. Of the cells that enclose a camera
// point, Place answers with the one nearest the display point asked for (on
// a folding view two folds show the same camera pixel), or with the first
// by row and column when none is asked for; the buckets that find its
// candidates miss none (where small cells crowd towards a panorama's
// horizon they are split finer).
class PlaceTest : public RigViewTest {
 protected:
  PlaceTest() : RigViewTest("place.krv") {}

  struct Enclosing {
    size_t cell;
    double x, y;
  };
  // Every clear cell that encloses (u, v), in cell order, with the display
  // point it puts (u, v) at.
  static std::vector<Enclosing> AllEnclosing(const ViewPointIndex& g, double u, double v) {
    std::vector<Enclosing> out;
    const int cellCols = g.cols - 1, cellRows = g.rows - 1;
    for (int r = 0; r < cellRows; ++r)
      for (int c = 0; c < cellCols; ++c) {
        const size_t cell = static_cast<size_t>(r) * cellCols + c;
        if (!g.clear[cell]) continue;
        const size_t i0 = static_cast<size_t>(r) * g.cols + c;
        const size_t idx[4] = {i0, i0 + 1, i0 + g.cols, i0 + g.cols + 1};
        double p[4][2];
        double lx = 1e30, hx = -1e30, ly = 1e30, hy = -1e30;
        for (int q = 0; q < 4; ++q) {
          p[q][0] = g.sx[idx[q]];
          p[q][1] = g.sy[idx[q]];
          lx = std::min(lx, p[q][0]);
          hx = std::max(hx, p[q][0]);
          ly = std::min(ly, p[q][1]);
          hy = std::max(hy, p[q][1]);
        }
        if (u < lx - 0.01 || u > hx + 0.01 || v < ly - 0.01 || v > hy + 0.01) continue;
        double a, b;
        if (!ViewPointIndex_InvertCell(p, u, v, &a, &b)) continue;
        // Only a true inverse: the cell's bilinear map takes (a, b) to (u, v).
        const double mx = (1 - a) * (1 - b) * p[0][0] + a * (1 - b) * p[1][0] + (1 - a) * b * p[2][0] + a * b * p[3][0];
        const double my = (1 - a) * (1 - b) * p[0][1] + a * (1 - b) * p[1][1] + (1 - a) * b * p[2][1] + a * b * p[3][1];
        if (std::hypot(mx - u, my - v) > 1e-3) continue;
        const double c0 = std::min(c * g.step, g.width - 1), c1 = std::min((c + 1) * g.step, g.width - 1);
        const double r0 = std::min(r * g.step, g.height - 1), r1 = std::min((r + 1) * g.step, g.height - 1);
        out.push_back({cell, c0 + a * (c1 - c0), r0 + b * (r1 - r0)});
      }
    return out;
  }

  // Camera points at the centres of every `every`-th clear cell of rows
  // firstRow to lastRow, asked for near the cell's own display centre.
  // Returns how many of them more than one cell encloses.
  int Check(const ViewPointIndex& g, int every, int firstRow, int lastRow, const char* name) {
    int several = 0, n = 0, checked = 0;
    const int cellCols = g.cols - 1;
    for (int r = firstRow; r <= lastRow && r < g.rows - 1; ++r)
      for (int c = 0; c < cellCols; ++c) {
        if (!g.clear[static_cast<size_t>(r) * cellCols + c] || n++ % every != 0) continue;
        const size_t i0 = static_cast<size_t>(r) * g.cols + c;
        const double u = 0.25 * (g.sx[i0] + g.sx[i0 + 1] + g.sx[i0 + g.cols] + g.sx[i0 + g.cols + 1]);
        const double v = 0.25 * (g.sy[i0] + g.sy[i0 + 1] + g.sy[i0 + g.cols] + g.sy[i0 + g.cols + 1]);
        const float nx = static_cast<float>(std::min(c * g.step, g.width - 1) + 0.5 * g.step);
        const float ny = static_cast<float>(std::min(r * g.step, g.height - 1) + 0.5 * g.step);
        const float fu = static_cast<float>(u), fv = static_cast<float>(v);
        const std::vector<Enclosing> all = AllEnclosing(g, fu, fv);
        if (all.empty()) continue;
        ++checked;
        several += all.size() > 1;
        double nearest = 1e30;
        for (const Enclosing& e : all) nearest = std::min(nearest, std::hypot(e.x - nx, e.y - ny));
        float X = -9, Y = -9;
        EXPECT_TRUE(ViewPointIndex_Place(g, fu, fv, true, nx, ny, &X, &Y)) << name << " cell " << r << " " << c;
        EXPECT_LE(std::hypot(X - nx, Y - ny), nearest + 0.01) << name << " cell " << r << " " << c;
        EXPECT_TRUE(ViewPointIndex_Place(g, fu, fv, false, 0.0f, 0.0f, &X, &Y)) << name << " cell " << r << " " << c;
        EXPECT_LE(std::hypot(X - all.front().x, Y - all.front().y), 0.01) << name << " cell " << r << " " << c;
      }
    EXPECT_GT(checked, 100) << name;
    return several;
  }
};

TEST_F(PlaceTest, NearestEnclosingCellFoundThroughTheBuckets) {
  // A type-4 view at 170 degrees over divisor 2 folds: parts of the picture
  // are shown twice, up to tens of pixels apart.
  UndistView_SetParam(view, 1, 600, 400, 4, 0, 170, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0);
  const ViewPointIndex* fold = UndistView_PointIndex(&view->undist[0]);
  ASSERT_NE(fold, nullptr);
  EXPECT_GT(Check(*fold, 3, 0, 1 << 20, "folding type 4"), 20);
  // A wide panorama: towards its horizon (its top rows) about a hundred small
  // cells meet within a pixel.
  UndistView_SetParam(view, 1, 2048, 64, 2, 0, 100, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0);
  const ViewPointIndex* wide = UndistView_PointIndex(&view->undist[0]);
  ASSERT_NE(wide, nullptr);
  ASSERT_FALSE(wide->crowded.empty());
  Check(*wide, 2, 0, 6, "wide panorama");
}


// Grid samples of a view of cols x rows cells, grid step `step`, every
// sample kept: display point (x, y) shows camera point (x0 + ax x + bx y +
// 0.004 x y, y0 + ay x + by y + 0.003 x x), sheared and mildly bent.
ViewGridSamples BentGrid(int cols, int rows, int step, float x0, float ax, float bx, float y0, float ay, float by) {
  ViewGridSamples s;
  s.width = cols * step + 1;
  s.height = rows * step + 1;
  s.step = step;
  for (int r = 0; r <= rows; ++r)
    for (int c = 0; c <= cols; ++c) {
      const float x = static_cast<float>(step * c), y = static_cast<float>(step * r);
      s.sx.push_back(x0 + ax * x + bx * y + 0.004f * x * y);
      s.sy.push_back(y0 + ay * x + by * y + 0.003f * x * x);
      s.kept.push_back(1);
    }
  return s;
}

// A small view of small cells on a large camera (a zoomed-in virtual view
// on a large frame): its index keeps a bucket count of a few hundred to a
// cell rather than spreading millions over the frame, which every set-up
// would fill; the cells then crowd a few buckets, and Place still finds
// every one.
TEST_F(PlaceTest, SmallViewOnALargeCameraKeepsFewBuckets) {
  // 33 x 25 display pixels, grid step 2: 16 x 12 cells, each about a camera
  // pixel across, in the middle of an 8192 x 8192 frame.
  const std::shared_ptr<ViewPointIndex> g =
      ViewPointIndex_FromSamples(BentGrid(16, 12, 2, 4100.0f, 0.6f, 0.2f, 3900.0f, -0.1f, 0.5f), 8192, 8192);
  ASSERT_NE(g, nullptr);
  const size_t cells = 16 * 12;
  EXPECT_LE(g->bucketFirst.size(), 512 * cells);
  Check(*g, 1, 0, 12, "small view on a large camera");
}


// A caller walking many nearby points (the line call) passes Place a memo
// of the cells the last points lay clearly outside of: every answer stays
// the one Place gives without it. The walk creeps across cell edges in steps
// far smaller than Place's margin, so a memo that passes a cell over for a
// point within the margin of it (or one not close enough to where the cell
// was found clear) answers differently.
TEST(PlaceMemoTest, AnswersAsWithoutTheMemo) {
  // A 65 x 65 view, grid step 8: 8 x 8 cells, sheared hard (each cell's box
  // takes in much of its neighbours along the row).
  const std::shared_ptr<ViewPointIndex> g =
      ViewPointIndex_FromSamples(BentGrid(8, 8, 8, 100.0f, 0.9f, 2.5f, 80.0f, -0.2f, 1.1f), 640, 480);
  ASSERT_NE(g, nullptr);
  ViewPointPlaceMemo memo;
  int found = 0, steps = 0;
  for (int line = 0; line < 3; ++line) {
    // Across the columns' edges, square to them and against the order of
    // the cells, a few ten-thousandths of a pixel a step: each cell is
    // found clear of the points while they lie in the next one, and then
    // takes them.
    const double u0 = 200.0 + 9.0 * line, v0 = 110.0 + 7.0 * line, du = -2.2e-4, dv = 1e-4;
    for (int i = 0; i < 20000; ++i, ++steps) {
      const float u = static_cast<float>(u0 + du * i), v = static_cast<float>(v0 + dv * i);
      float X0 = -9, Y0 = -9, X1 = -9, Y1 = -9;
      const bool a = ViewPointIndex_Place(*g, u, v, false, 0.0f, 0.0f, &X0, &Y0);
      const bool b = ViewPointIndex_Place(*g, u, v, false, 0.0f, 0.0f, &X1, &Y1, &memo);
      found += a;
      ASSERT_EQ(a, b) << "step " << i << " of line " << line;
      ASSERT_EQ(std::memcmp(&X0, &X1, sizeof X0), 0) << "step " << i << " of line " << line;
      ASSERT_EQ(std::memcmp(&Y0, &Y1, sizeof Y0), 0) << "step " << i << " of line " << line;
    }
  }
  EXPECT_GT(found, steps / 3);
}

// A cell that smears as a whole (one sample runs far off, as where a turned
// view's rays leave the ground for the sky) shows its part of the picture
// clearly by its other corners: Place finds a camera pixel the maps show on
// a display pixel square spanning at most 16 camera pixels, and refuses one
// they show only on squares spanning more.
TEST(SmearCellTest, PlacesOnlyWhereADisplayPixelShowsClearly) {
  // A 17 x 9 view, grid step 8: two cells. The left one spans a camera
  // pixel per display pixel; the right one's last sample lies 300 and 200
  // camera pixels off.
  ViewGridSamples s;
  s.width = 17;
  s.height = 9;
  s.step = 8;
  const int xs[3] = {0, 8, 16}, ys[2] = {0, 8};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      const bool far = r == 1 && c == 2;
      s.sx.push_back(100.0f + static_cast<float>(xs[c]) + (far ? 300.0f : 0.0f));
      s.sy.push_back(100.0f + static_cast<float>(ys[r]) + (far ? 200.0f : 0.0f));
      s.kept.push_back(1);
    }
  const std::vector<float> sx = s.sx, sy = s.sy;
  const std::shared_ptr<ViewPointIndex> g = ViewPointIndex_FromSamples(std::move(s), 640, 480);
  ASSERT_NE(g, nullptr);
  // The right cell's map, as the maps repair it between its samples.
  auto at = [&](double X, double Y, double* u, double* v) {
    const double a = (X - 8.0) / 8.0, b = Y / 8.0;
    const int i[4] = {1, 2, 4, 5};
    double w[4] = {(1 - a) * (1 - b), a * (1 - b), (1 - a) * b, a * b};
    *u = *v = 0.0;
    for (int q = 0; q < 4; ++q) {
      *u += w[q] * sx[i[q]];
      *v += w[q] * sy[i[q]];
    }
  };
  // The span of the square between display pixels (x, y) and (x + 1, y + 1).
  auto span = [&](int x, int y) {
    double lx = 1e30, hx = -1e30, ly = 1e30, hy = -1e30;
    for (int q = 0; q < 4; ++q) {
      double u, v;
      at(x + (q & 1), y + q / 2, &u, &v);
      lx = std::min(lx, u);
      hx = std::max(hx, u);
      ly = std::min(ly, v);
      hy = std::max(hy, v);
    }
    return std::max(hx - lx, hy - ly);
  };
  ASSERT_GT(span(15, 7), 64.0);
  // The squares nearest the limit on either side (along the rows and the
  // diagonal): the clearest smear and the most smeared clear square.
  int clearX = -1, clearY = -1, smearX = -1, smearY = -1;
  for (int y = 0; y < 8; ++y)
    for (int x = 8; x < 16; ++x) {
      const double d = span(x, y);
      if (d <= 16.0 && d > 8.0 && (clearX < 0 || d > span(clearX, clearY))) {
        clearX = x;
        clearY = y;
      }
      if (d > 16.0 && d <= 32.0 && (smearX < 0 || d < span(smearX, smearY))) {
        smearX = x;
        smearY = y;
      }
    }
  ASSERT_GE(clearX, 0);
  ASSERT_GE(smearX, 0);
  struct Case {
    const char* what;
    double X, Y;
    bool shown;
  };
  const Case cases[] = {
      {"by the near corner", 9.5, 0.5, true},
      {"on the clear square nearest the limit", clearX + 0.5, clearY + 0.5, true},
      {"on the smeared square nearest the limit", smearX + 0.5, smearY + 0.5, false},
      {"by the far corner", 15.5, 7.5, false},
      {"in the clear cell", 4.25, 3.5, true},
  };
  for (const Case& c : cases) {
    double u, v;
    if (c.X >= 8.0) {
      at(c.X, c.Y, &u, &v);
    } else {
      u = 100.0 + c.X;
      v = 100.0 + c.Y;
    }
    for (bool near : {false, true}) {
      float X = -9.0f, Y = -9.0f;
      const bool placed = ViewPointIndex_Place(*g, static_cast<float>(u), static_cast<float>(v), near, 12.0f, 4.0f,
                                               &X, &Y);
      EXPECT_EQ(placed, c.shown) << c.what << " (" << c.X << ", " << c.Y << ")";
      if (placed && c.shown) {
        EXPECT_NEAR(X, c.X, 1e-3) << c.what;
        EXPECT_NEAR(Y, c.Y, 1e-3) << c.what;
      }
    }
  }
}

}  // namespace
