// The Newton solves of the TB surfaces, and the forms of the grid casts and
// track mappers built on them: each node or point solves the surface's own
// equations, started as the node and point rules say, where the main forms
// search along the ray or take the closed form.
#include <algorithm>
#include <cmath>
#include <functional>

#include "frame/log.h"
#include "surround/bowl_mesh.h"
#include "surround/bowl_tb.h"
#include "toolkit/matrix_inverse.h"

namespace {

constexpr float kViewFocal = 100.0f;
constexpr double kViewHeight = 11180.0;
constexpr double kFloorExtX = 9400.0;
constexpr double kArcRadius = 2000.0;
constexpr double kFarPoint = 100000.0;
constexpr double kMaxDepth = 14500.0;
constexpr double kLateralLimit = 200.0;

// Residuals f and row-major Jacobian J of one surface system at v.
using SurfaceSystem = std::function<void(const double* v, double* f, double* J)>;

struct NewtonLimits {
  int n;            // 3 or 5 unknowns
  int maxSteps;     // 16, or 32 for the troughs
  double tol;       // squared step that counts as converged
  int absIndex;     // unknown replaced by its absolute value before each step, or -1
};

// Newton's method; the Jacobian is inverted by the toolkit's elimination
// after scaling its rows and columns to unit size (the ellipse row is ~1e-4,
// the line row ~1e5: unscaled, float elimination would lose the step).
// After the last step a squared step below 1.0 still counts as converged.
bool NewtonSolve(const SurfaceSystem& sys, const NewtonLimits& nt, double* v) {
  const int n = nt.n;
  for (int it = 0; it < nt.maxSteps; ++it) {
    if (nt.absIndex >= 0) v[nt.absIndex] = std::fabs(v[nt.absIndex]);
    double f[5], J[25], rs[5], cs[5];
    sys(v, f, J);
    for (int r = 0; r < n; ++r) {
      rs[r] = 0.0;
      for (int c = 0; c < n; ++c) rs[r] = std::max(rs[r], std::fabs(J[r * n + c]));
      if (!(rs[r] > 0.0) || !std::isfinite(rs[r]) || !std::isfinite(f[r])) return false;
      rs[r] = 1.0 / rs[r];
    }
    for (int c = 0; c < n; ++c) {
      cs[c] = 0.0;
      for (int r = 0; r < n; ++r) cs[c] = std::max(cs[c], std::fabs(J[r * n + c] * rs[r]));
      if (!(cs[c] > 0.0)) return false;
      cs[c] = 1.0 / cs[c];
    }
    float inv[25];
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) inv[r * n + c] = static_cast<float>(J[r * n + c] * rs[r] * cs[c]);
    Matrix m{n, n, inv};
    if ((n == 5 ? Mat5_Invert(inv) : Matrix_Invert(&m)) == 0) return false;
    // (Dr J Dc)^-1 = Dc^-1 J^-1 Dr^-1, so J^-1 f = Dc (Dr J Dc)^-1 Dr f.
    double sq = 0.0;
    for (int r = 0; r < n; ++r) {
      double s = 0.0;
      for (int c = 0; c < n; ++c) s += static_cast<double>(inv[r * n + c]) * rs[c] * f[c];
      s = -s * cs[r];
      v[r] += s;
      sq += s * s;
    }
    for (int r = 0; r < n; ++r)
      if (!std::isfinite(v[r])) return false;
    if (sq < nt.tol || (it == nt.maxSteps - 1 && sq < 1.0)) return true;
  }
  return false;
}

// A ray in the ground frame: P(w) = (a w + p0, b w + p1) and the depth below
// the ground w + p2, w the ray's own depth parameter.
struct GroundRay {
  double a, b, p0, p1, p2;
};

// The TBA trough along a ray, unknowns (w, X, Y, r, s): the rim point R =
// (X, Y) on the floor ellipse, on the line from the far point (0, F)
// through P; r the horizontal distance from R to P; the depth r (1 + 0.6
// s^2) with s = Px / A.
SurfaceSystem TroughSystem(const GroundRay& ray, double A, double B, double F) {
  return [=](const double* v, double* f, double* J) {
    const double w = v[0], X = v[1], Y = v[2], r = v[3], s = v[4];
    const double px = ray.a * w + ray.p0, py = ray.b * w + ray.p1, z = w + ray.p2;
    const double ex = px - X, ey = py - Y, slope = 1.0 + 0.6 * s * s;
    f[0] = X * X / (A * A) + Y * Y / (B * B) - 1.0;
    f[1] = px * (Y - F) - (py - F) * X;
    f[2] = ex * ex + ey * ey - r * r;
    f[3] = z - r * slope;
    f[4] = s - px / A;
    const double rows[25] = {0.0, 2.0 * X / (A * A), 2.0 * Y / (B * B), 0.0, 0.0,
                             ray.a * (Y - F) - ray.b * X, -(py - F), px, 0.0, 0.0,
                             2.0 * (ex * ray.a + ey * ray.b), -2.0 * ex, -2.0 * ey, -2.0 * r, 0.0,
                             1.0, 0.0, 0.0, -slope, -1.2 * r * s,
                             -ray.a / A, 0.0, 0.0, 0.0, 1.0};
    std::copy(rows, rows + 25, J);
  };
}

// The TBB cone along a ray, unknowns (w, X, Y): R on the floor ellipse and
// on the line from (0, F) through P (radial: in the vertical plane of a ray
// from above the origin, a Y = b X, which keeps w = 0 from being a root),
// and |P - R| = 2 depth.
SurfaceSystem ConeSystem(const GroundRay& ray, double A, double B, double F, bool radial) {
  return [=](const double* v, double* f, double* J) {
    const double w = v[0], X = v[1], Y = v[2];
    const double px = ray.a * w + ray.p0, py = ray.b * w + ray.p1, z = w + ray.p2;
    const double ex = px - X, ey = py - Y;
    f[0] = X * X / (A * A) + Y * Y / (B * B) - 1.0;
    f[1] = radial ? ray.a * Y - ray.b * X : px * (Y - F) - (py - F) * X;
    f[2] = ex * ex + ey * ey - 4.0 * z * z;
    const double line[3] = {radial ? 0.0 : ray.a * (Y - F) - ray.b * X, radial ? -ray.b : -(py - F),
                            radial ? ray.a : px};
    const double rows[9] = {0.0, 2.0 * X / (A * A), 2.0 * Y / (B * B), line[0], line[1], line[2],
                            2.0 * (ex * ray.a + ey * ray.b) - 8.0 * z, -2.0 * ex, -2.0 * ey};
    std::copy(rows, rows + 9, J);
  };
}

// The TBB arc (arc true) or cylinder beyond the rim along a ray from the
// top view, unknowns (w, X, Y, Qx, Qy): R in the ray's vertical plane, the
// centre Q on R's radial line r / sqrt(5) inside it, at height 2 r /
// sqrt(5); the arc is the circle of radius r about Q, the cylinder the
// vertical one.
SurfaceSystem ArcSystem(double dx, double dy, double H, double A, double B, bool arc) {
  return [=](const double* v, double* f, double* J) {
    const double r = kArcRadius, k = r / std::sqrt(5.0), hQ = 2.0 * r / std::sqrt(5.0);
    const double w = v[0], X = v[1], Y = v[2], qx = v[3], qy = v[4];
    const double rho = std::sqrt(X * X + Y * Y), g = 1.0 - k / rho, r3 = k / (rho * rho * rho);
    const double ex = dx * w - qx, ey = dy * w - qy, zq = arc ? w - H + hQ : 0.0;
    f[0] = X * X / (A * A) + Y * Y / (B * B) - 1.0;
    f[1] = dx * Y - dy * X;
    f[2] = qx - X * g;
    f[3] = qy - Y * g;
    f[4] = ex * ex + ey * ey + zq * zq - r * r;
    const double rows[25] = {0.0, 2.0 * X / (A * A), 2.0 * Y / (B * B), 0.0, 0.0,
                             0.0, -dy, dx, 0.0, 0.0,
                             0.0, -(g + r3 * X * X), -r3 * X * Y, 1.0, 0.0,
                             0.0, -r3 * X * Y, -(g + r3 * Y * Y), 0.0, 1.0,
                             2.0 * (ex * dx + ey * dy + zq), 0.0, 0.0, -2.0 * ex, -2.0 * ey};
    std::copy(rows, rows + 25, J);
  };
}

bool InsideFloorEllipse(double x, double y, double A, double B) {
  return B * B * x * x + A * A * y * y < A * A * B * B;
}

// Walk of the TB casts: quadrant q's node (rr, cc) is grid node (o, p)
// from the centre.
struct NodeQuadrant {
  int32_t o0, p0, so, sp;
};
constexpr NodeQuadrant kNodeQuadrants[4] = {{-1, -1, -1, -1}, {0, -1, 1, -1}, {-1, 0, -1, 1}, {0, 0, 1, 1}};

bool CastsQuadrant(int32_t half, int q) { return !((half == 1 && q > 1) || (half == 2 && q < 2)); }

void WriteNode(TBMeshBlock* tb, size_t idx, double dx, double dy, double w) {
  tb->X[idx] = static_cast<float>(dx * w);
  tb->Y[idx] = static_cast<float>(dy * w);
  tb->Z[idx] = static_cast<float>(w - kViewHeight);
}

const NewtonLimits kTroughNewton{5, 32, 0.001, 3};
const NewtonLimits kWallNewton{3, 16, 0.001, -1};
const NewtonLimits kConeNewton{3, 16, 0.001, -1};
const NewtonLimits kArcNewton{5, 16, 0.001, -1};
const NewtonLimits kCylinderNewton{5, 16, 0.0001, -1};

}  // namespace

int32_t TBA_Solve1(double dx, double dy, double A, double B, double v[3]) {
  const SurfaceSystem sys = [=](const double* u, double* f, double* J) {
    f[0] = u[1] * u[1] / (A * A) + u[2] * u[2] / (B * B) - 1.0;
    f[1] = u[1] - dx * u[0];
    f[2] = u[2] - dy * u[0];
    const double rows[9] = {0.0, 2.0 * u[1] / (A * A), 2.0 * u[2] / (B * B), -dx, 1.0, 0.0, -dy, 0.0, 1.0};
    std::copy(rows, rows + 9, J);
  };
  return NewtonSolve(sys, kWallNewton, v) ? 1 : 0;
}

int32_t TBA_Solve2(double dx, double dy, double H, double A, double B, double F, double v[5]) {
  return NewtonSolve(TroughSystem(GroundRay{dx, dy, 0.0, 0.0, -H}, A, B, F), kTroughNewton, v) ? 1 : 0;
}

int32_t TBAT_Solve(double a, double b, const double T[3], double A, double B, double F, double v[5]) {
  return NewtonSolve(TroughSystem(GroundRay{a, b, -T[0], -T[1], -T[2]}, A, B, F), kTroughNewton, v) ? 1 : 0;
}

int32_t TBB_Solve1(double dx, double dy, double H, double A, double B, double v[3]) {
  return NewtonSolve(ConeSystem(GroundRay{dx, dy, 0.0, 0.0, -H}, A, B, 0.0, true), kConeNewton, v) ? 1 : 0;
}

int32_t TBB_Solve2(double dx, double dy, double H, double A, double B, double v[5]) {
  return NewtonSolve(ArcSystem(dx, dy, H, A, B, true), kArcNewton, v) ? 1 : 0;
}

int32_t TBB_Solve3(double dx, double dy, double H, double A, double B, double v[5]) {
  return NewtonSolve(ArcSystem(dx, dy, H, A, B, false), kCylinderNewton, v) ? 1 : 0;
}

int32_t TBBT_Solve(double a, double b, const double T[3], double A, double B, double F, double v[3]) {
  return NewtonSolve(ConeSystem(GroundRay{a, b, -T[0], -T[1], -T[2]}, A, B, F, false), kConeNewton, v) ? 1 : 0;
}

void TBA_CastGridAlt(TBMeshBlock* tb, int32_t half, float W, float L) {
  const int32_t cols = tb->cols, rows = tb->rows;
  const double H = kViewHeight, A = kFloorExtX + W / 2, B = 3400.0 + L / 2;
  enum { kNone, kTrough, kWall };
  for (int q = 0; q < 4; ++q) {
    if (!CastsQuadrant(half, q)) continue;
    const NodeQuadrant& Q = kNodeQuadrants[q];
    const double F = q < 2 ? kFarPoint : -kFarPoint, Yr = q < 2 ? -B : B;
    int state = kNone;
    double prev[5] = {H, 0, 0, 0, 0}, rowStart[5] = {H, 0, 0, 0, 0}, lastZ = 0.0;
    for (int32_t rr = 0; rr < rows / 2; ++rr) {
      const int32_t p = Q.p0 + rr * Q.sp;
      for (int32_t cc = 0; cc < cols / 2; ++cc) {
        const int32_t o = Q.o0 + cc * Q.so;
        const size_t idx = static_cast<size_t>(p + rows / 2) * cols + (o + cols / 2);
        double dx = 0.0, dy = 0.0;
        Bowl_NodeRay(1, o, p, kViewFocal, &dx, &dy);
        const double gx = dx * H, gy = dy * H;
        if (!InsideFloorEllipse(gx, gy, A, B)) {
          double v[3] = {H, gx, gy};
          if (state == kWall) std::copy(prev, prev + 3, v);
          if (TBA_Solve1(dx, dy, A, B, v) == 0) {
            AvmLog("TBA Error1 %d %d %d %f \n", q, rr, cc, 0.0);
            break;  // the rest of this row stays unwritten
          }
          state = kWall;
          prev[0] = v[0];
          prev[1] = v[1];
          prev[2] = v[2];
          prev[3] = 0.0;
          prev[4] = dx * v[0] / A;
          WriteNode(tb, idx, dx, dy, v[0]);
          continue;
        }
        const auto inWindow = [&](const double* v) {
          const double z = v[0] - H;
          return z > 0.0 && z < kMaxDepth && std::fabs(dy * v[0]) - std::fabs(v[2]) < kLateralLimit;
        };
        double v[5];
        bool taken = false;
        if (state != kNone) {
          std::copy(cc == 0 ? rowStart : prev, (cc == 0 ? rowStart : prev) + 5, v);
          if (TBA_Solve2(dx, dy, H, A, B, F, v) != 0 && v[0] - H > 0.0 && (cc == 0 || v[0] - H < lastZ)) taken = true;
        }
        if (!taken) {
          // Multi-start search; the first solve inside the depth window wins,
          // else the last converged one.
          const double starts[5][4] = {{H, gx, Yr, 1000},
                                       {H, gx + 2500, Yr + 25, 1000},
                                       {H, gx - 2500, Yr - 25, 1000},
                                       {-H, gx + 2500, Yr + 25, 200},
                                       {-H, gx - 2500, Yr - 25, 200}};
          bool converged = false;
          for (const auto& s : starts) {
            double t[5] = {s[0], s[1], s[2], s[3], gx / A};
            if (TBA_Solve2(dx, dy, H, A, B, F, t) == 0) continue;
            std::copy(t, t + 5, v);
            converged = true;
            if (inWindow(t)) break;
          }
          if (!converged) {
            AvmLog("TBA Error1 %d %d %d %f \n", q, rr, cc, 0.0);
            continue;
          }
        }
        if (cc == 0) std::copy(v, v + 5, rowStart);
        state = kTrough;
        std::copy(v, v + 5, prev);
        lastZ = v[0] - H;
        if (!inWindow(v)) AvmLog("TBA Error1 %d %d %d %f \n", q, rr, cc, lastZ);
        WriteNode(tb, idx, dx, dy, v[0]);
      }
      state = kTrough;
    }
  }
}

void TBB_CastGridAlt(TBMeshBlock* tb, int32_t half, float W, float L) {
  const int32_t cols = tb->cols, rows = tb->rows;
  const double H = kViewHeight, A = kFloorExtX + W / 2, B = 5200.0 + L / 2;
  const double hQ = 2.0 * kArcRadius / std::sqrt(5.0);
  enum { kNone, kCone, kArc };
  for (int q = 0; q < 4; ++q) {
    if (!CastsQuadrant(half, q)) continue;
    const NodeQuadrant& Q = kNodeQuadrants[q];
    int state = kNone;
    double prev[5] = {H, 0, 0, 0, 0};
    for (int32_t rr = 0; rr < rows / 2; ++rr) {
      const int32_t p = Q.p0 + rr * Q.sp;
      bool cylinder = false;
      for (int32_t cc = 0; cc < cols / 2; ++cc) {
        const int32_t o = Q.o0 + cc * Q.so;
        const size_t idx = static_cast<size_t>(p + rows / 2) * cols + (o + cols / 2);
        double dx = 0.0, dy = 0.0;
        Bowl_NodeRay(1, o, p, kViewFocal, &dx, &dy);
        const double gx = dx * H, gy = dy * H;
        if (InsideFloorEllipse(gx, gy, A, B)) {
          // Start: the previous cone point inside the window, else the
          // rim point on the floor hit's radial line and the cone's depth
          // below the floor hit (at the ground the depth derivative of the
          // cone equation vanishes for steep rays).
          const double rim = 1.0 / std::sqrt(gx * gx / (A * A) + gy * gy / (B * B));
          const double fresh[3] = {H + (rim - 1.0) * std::sqrt(gx * gx + gy * gy) / 2, gx * rim, gy * rim};
          double v[3] = {fresh[0], fresh[1], fresh[2]};
          if (state == kCone) std::copy(prev, prev + 3, v);
          const bool ok = TBB_Solve1(dx, dy, H, A, B, v) != 0;
          const bool window = ok && v[0] - H > 0.0 && v[0] - H < kMaxDepth &&
                              std::fabs(dy * v[0]) - std::fabs(v[2]) < kLateralLimit;
          const double* start = fresh;
          if (!window) {
            v[0] = start[0];
            v[1] = start[1] + 25.0;
            v[2] = start[2] + 25.0;
            const bool again = TBB_Solve1(dx, dy, H, A, B, v) != 0;
            if (!again) {
              AvmLog("TBB Error1 %d %d %d %f \n", q, rr, cc, 0.0);
              continue;
            }
            if (v[0] - H < 0.0) v[0] = start[0];  // above the ground: back to the start depth
            AvmLog("TBB Error1 %d %d %d %f \n", q, rr, cc, v[0] - H);
          }
          state = window ? kCone : kNone;
          std::copy(v, v + 3, prev);
          WriteNode(tb, idx, dx, dy, v[0]);
          continue;
        }
        // Start: the previous arc point, else the floor hit with the rim and
        // centre guesses one unit off it.
        double start[5] = {H, gx + 1.0, gy + 1.0, gx + 1.0, gy + 1.0};
        if (state == kArc) std::copy(prev, prev + 5, start);
        double v[5];
        std::copy(start, start + 5, v);
        bool taken = false;
        if (!cylinder) {
          const bool ok = TBB_Solve2(dx, dy, H, A, B, v) != 0;
          const double z = v[0] - H, out2 = dx * v[0] * dx * v[0] + dy * v[0] * dy * v[0];
          // The arc runs from the rim (z = 0) up to Q's height, beyond the rim.
          taken = ok && z <= 1e-3 && z >= -hQ && out2 >= (v[1] * v[1] + v[2] * v[2]) * (1.0 - 1e-9);
          // A solve that met the circle above Q's height starts the
          // cylinder's; else the previous arc point or, at the rim's first
          // node, the ground with R and Q on the radial line (a centre guess
          // next to G would make the cylinder's depth derivative vanish).
          if (!ok && state == kArc) {
            std::copy(prev, prev + 5, v);
          } else if (!ok) {
            const double rho = std::sqrt(gx * gx + gy * gy);
            const double rim = 1.0 / std::sqrt(gx * gx / (A * A) + gy * gy / (B * B));
            const double inner = rim - kArcRadius / std::sqrt(5.0) / rho;
            const double geo[5] = {H, gx * rim, gy * rim, gx * inner, gy * inner};
            std::copy(geo, geo + 5, v);
          }
        } else {
          std::copy(prev, prev + 5, v);
        }
        if (!taken) {
          // The cylinder's side beyond Q, above Q's height.
          taken = TBB_Solve3(dx, dy, H, A, B, v) != 0 && v[0] - H <= -hQ + 1e-3 &&
                  (dx * v[3] + dy * v[4]) * v[0] <= dx * dx * v[0] * v[0] + dy * dy * v[0] * v[0];
          if (taken) cylinder = true;
        }
        if (!taken) {
          AvmLog("TBB Error1 %d %d %d %f \n", q, rr, cc, v[0] - H);
          continue;
        }
        state = kArc;
        std::copy(v, v + 5, prev);
        WriteNode(tb, idx, dx, dy, v[0]);
      }
      state = kCone;
    }
  }
}

namespace {

// What the track mappers share: the ray of ground point (x, y) from the
// camera at (-T0, -T1, -T2), the floor ellipse and the far point.
struct TrackSurface {
  double T0, T1, T2, A, B, F, Yr;
  GroundRay Ray(double x, double y) const {
    const double a = (T0 + x) / T2, b = (T1 + y) / T2;
    return GroundRay{a, b, -T0, -T1, -T2};
  }
  bool InWindow(const GroundRay& ray, const double* v) const {
    const double z = v[0] - T2;
    return z > -500.0 && z < 4200.0 && std::fabs(ray.b * v[0] - T1) - std::fabs(v[2]) < kLateralLimit;
  }
};

TrackSurface TrackSurfaceOf(const D3DGrid* grid, int32_t camera, double extY) {
  const float* T = grid->params.T[camera == 1 ? 0 : 1];
  TrackSurface t{};
  t.T0 = T[0];
  t.T1 = T[1];
  t.T2 = T[2];
  t.A = kFloorExtX + grid->carW / 2;
  t.B = extY + grid->carL / 2;
  t.F = camera == 1 ? kFarPoint : -kFarPoint;
  t.Yr = camera == 2 ? t.B : -t.B;
  return t;
}

void WriteTrackPoint(const GroundRay& ray, const double* v, int32_t i, float* outX, float* outY, float* outZ) {
  outX[i] = static_cast<float>(ray.a * v[0] + ray.p0);
  outY[i] = static_cast<float>(ray.b * v[0] + ray.p1);
  outZ[i] = static_cast<float>(v[0] + ray.p2);
}

bool TrackArgsValid(const D3DGrid* grid, int32_t n, const float* x, const float* y, const float* outX,
                    const float* outY, const float* outZ) {
  return grid != nullptr && grid->ready != 0 && n >= 1 && x != nullptr && y != nullptr && outX != nullptr &&
         outY != nullptr && outZ != nullptr;
}

}  // namespace

void TBAT_MapPointsAlt(const D3DGrid* grid, int32_t camera, int32_t n, const float* x, const float* y, float* outX,
                       float* outY, float* outZ) {
  if (!TrackArgsValid(grid, n, x, y, outX, outY, outZ)) return;
  const TrackSurface tr = TrackSurfaceOf(grid, camera, 3400.0);
  const double camT[3] = {tr.T0, tr.T1, tr.T2};
  double prev[5] = {0, 0, 0, 0, 0};
  bool havePrev = false;
  for (int32_t i = 0; i < n; ++i) {
    const GroundRay ray = tr.Ray(x[i], y[i]);
    double v[5] = {0, 0, 0, 0, 0};
    bool found = false;
    if (havePrev) {
      std::copy(prev, prev + 5, v);
      found = TBAT_Solve(ray.a, ray.b, camT, tr.A, tr.B, tr.F, v) != 0 && tr.InWindow(ray, v);
    }
    double last[5] = {};  // read only when converged; zeroed for -O3's warning
    bool converged = false;
    const double x0 = ray.a * tr.T2 - tr.T0, T2 = tr.T2, Yr = tr.Yr;
    const double starts[9][4] = {{-T2, x0 - 12500, Yr - 25, 1000}, {-T2, x0 + 12500, Yr + 25, 1000},
                                 {-T2, x0 - 2500, Yr - 25, 1000},  {-T2, x0 + 2500, Yr + 25, 1000},
                                 {T2, x0 - 2500, Yr - 25, 200},    {T2, x0 + 2500, Yr + 25, 200},
                                 {T2, x0 - 12500, Yr - 25, 200},   {T2, x0 + 12500, Yr + 25, 200},
                                 {T2, x0, Yr, 10000}};
    for (int k = 0; k < 9 && !found; ++k) {
      double t[5] = {starts[k][0], starts[k][1], starts[k][2], starts[k][3], x0 / tr.A};
      if (TBAT_Solve(ray.a, ray.b, camT, tr.A, tr.B, tr.F, t) == 0) continue;
      std::copy(t, t + 5, last);
      converged = true;
      if (tr.InWindow(ray, t)) {
        std::copy(t, t + 5, v);
        found = true;
      }
    }
    if (!found) {
      AvmLog("TBAT Error %f %f \n", converged ? last[0] - tr.T2 : 0.0,
             converged ? std::fabs(ray.b * last[0] - tr.T1) - std::fabs(last[2]) : 0.0);
      outX[i] = x[i];
      outY[i] = y[i];
      outZ[i] = 0.0f;
      continue;
    }
    std::copy(v, v + 5, prev);
    havePrev = true;
    WriteTrackPoint(ray, v, i, outX, outY, outZ);
  }
}

void TBBT_MapPointsAlt(const D3DGrid* grid, int32_t camera, int32_t n, const float* x, const float* y, float* outX,
                       float* outY, float* outZ) {
  if (!TrackArgsValid(grid, n, x, y, outX, outY, outZ)) return;
  const TrackSurface tr = TrackSurfaceOf(grid, camera, 5200.0);
  const double camT[3] = {tr.T0, tr.T1, tr.T2};
  double prev[3] = {0, 0, 0};
  bool havePrev = false;
  for (int32_t i = 0; i < n; ++i) {
    const GroundRay ray = tr.Ray(x[i], y[i]);
    const double x0 = ray.a * tr.T2 - tr.T0;
    double v[3] = {tr.T2, x0, tr.Yr}, last[3] = {0, 0, 0};
    if (havePrev) std::copy(prev, prev + 3, v);
    bool found = TBBT_Solve(ray.a, ray.b, camT, tr.A, tr.B, tr.F, v) != 0, converged = found;
    if (found) std::copy(v, v + 3, last);
    found = found && tr.InWindow(ray, v);
    // Then the floor start and four shifted ones, at the ground's depth and
    // once more at the opposite one.
    const double shifts[5][2] = {{0, 0}, {12500, 25}, {-12500, -25}, {2500, 25}, {-2500, -25}};
    for (double depth : {tr.T2, -tr.T2}) {
      for (int k = 0; k < 5 && !found; ++k) {
        double t[3] = {depth, x0 + shifts[k][0], tr.Yr + shifts[k][1]};
        if (TBBT_Solve(ray.a, ray.b, camT, tr.A, tr.B, tr.F, t) == 0) continue;
        std::copy(t, t + 3, last);
        converged = true;
        if (tr.InWindow(ray, t)) {
          std::copy(t, t + 3, v);
          found = true;
        }
      }
    }
    if (!found) {
      AvmLog("TBBT Error %f %f \n", converged ? last[0] - tr.T2 : 0.0,
             converged ? std::fabs(ray.b * last[0] - tr.T1) - std::fabs(last[2]) : 0.0);
      if (!converged) {
        outX[i] = x[i];
        outY[i] = y[i];
        outZ[i] = 0.0f;
        continue;
      }
      std::copy(last, last + 3, v);
    }
    std::copy(v, v + 3, prev);
    havePrev = true;
    WriteTrackPoint(ray, v, i, outX, outY, outZ);
  }
}

